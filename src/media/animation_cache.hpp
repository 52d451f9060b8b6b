#pragma once
// The read side of the animation cache and its commands: the sync (download, else the newest
// cached version), the newest cached version of a pet, and an action's frames as PNG data URLs.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/auth_state.hpp"
#include "base/result.hpp"
#include "framework/app.hpp"
#include "media/install_limits.hpp"
#include "media/installed_animation.hpp"
#include "net/client_profiles.hpp"

namespace quillet::media {

// Command: downloads and installs the pet's animation; when that gives nothing or fails, answers
// the newest cached version. A failure with nothing cached emits the progress stage "failed".
Result<std::optional<InstalledAnimation>> sync_custom_pet_animations(
    const net::ClientProfiles& clients, const InstallLimits& limits, const fw::AppHandle& app,
    const std::shared_ptr<account::AuthState>& auth, const std::string& pet_identity_id);

// Command: the newest cached version of the pet (its id trimmed), without the network.
Result<std::optional<InstalledAnimation>> load_cached_custom_pet_animations(
    const fw::AppHandle& app, const std::string& pet_identity_id);

// The version folder of the pet with the greatest name by bytes (staging folders, links and
// files left out), read with read_installed_animation; fails only when the application data
// folder cannot be resolved. An install that the program left between two of its moves (a
// staged whole set, an action's frames set aside) is put back before the folders are read.
Result<std::optional<InstalledAnimation>> load_latest_cached_animation(
    fw::App& app, const std::string& pet_identity_id);

// Command: the frames of one action, "data:image/png;base64,..." in the order of their names.
// Runs on the event loop: it reads only what the limits allow and never waits on a file.
Result<std::vector<std::string>> load_custom_pet_animation_frames(
    const InstallLimits& limits, const fw::AppHandle& app, const std::string& pet_identity_id,
    const std::string& animation_version, const std::string& action);

// The data URL of every file in order; the first unreadable file's text: the system's, "not a
// regular file" for anything else (never opened to wait on it), "file too large" for a frame
// past limits.max_frame_bytes, "frames exceed <n> bytes" past limits.max_action_bytes together,
// or frame_picture_fault's for a file that is no PNG picture within limits.max_frame_side.
Result<std::vector<std::string>> read_frame_data_urls(
    const std::vector<std::filesystem::path>& files, const InstallLimits& limits);

}  // namespace quillet::media
