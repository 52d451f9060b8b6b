#pragma once
// Downloading and installing a pet's custom animation: reads the pet's manifest from the AI
// service and installs what it offers into the animation cache, action by action
// ("actionBundles") or as a whole set ("frameBundle", once "complete"), which is unpacked into
// a staging folder beside the version folder and swapped in whole.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "account/auth_state.hpp"
#include "base/result.hpp"
#include "framework/app.hpp"
#include "media/install_limits.hpp"
#include "media/installed_animation.hpp"
#include "net/client_profiles.hpp"

namespace quillet::media {

// The staging folder's name of a version: its text after the last "." (not the first
// character) replaced by "downloading", else ".downloading" appended ("3.1" -> "3.downloading",
// "12" -> "12.downloading").
std::string staging_folder_name(std::string_view version);

// Puts in place every staged whole set of the pet folder that the program left between the
// two moves of its swap (the version folder removed or partly removed, the complete staged
// set not yet renamed): such a staging folder holds the version it was staged for and the
// bundle's digest. A complete version folder is left alone; failures are ignored.
void restore_interrupted_whole_set(const std::filesystem::path& pet_folder);

// The installed animation (installed now or found current), none when there is nothing to
// install, or the failure text. pet_identity_id is used as received; emits
// "custom-animation-progress" on the way. The manifest is read with the chat profile of clients,
// the bundles with its animation_downloads profile.
Result<std::optional<InstalledAnimation>> download_custom_animation(
    const net::ClientProfiles& clients, const InstallLimits& limits, fw::App& app,
    const account::AuthState& auth, const std::string& pet_identity_id);

}  // namespace quillet::media
