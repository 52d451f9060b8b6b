#pragma once
// Installing one action of a pet's custom animation from its own zip bundle into a version
// folder V: skipped when V/action-hashes/<A>.sha256 names the same bundle and the frames are
// all there; otherwise downloaded (resuming V/downloads/<A>.zip.part), verified, unpacked into
// V/installing/<A>, counted, and swapped into V/frames/<A> (the old frames wait in
// V/installing/<A>.old until the swap is done).
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "framework/app.hpp"
#include "media/install_limits.hpp"
#include "net/http_client.hpp"
#include "net/json_read.hpp"

namespace quillet::media {

// client: one of the animation_downloads profile; ai_base_url: the AI service's base address;
// limits: the unpacked size and disk room.
Status download_action_bundle(fw::App& app, const net::HttpClient& client,
                              std::string_view ai_base_url, const InstallLimits& limits,
                              const std::string& token, std::string_view pet_identity_id,
                              const std::filesystem::path& version_folder, std::string_view action,
                              const ojson& bundle);

// Puts back the frames of every action whose swap was cut short between its two moves (the
// program ended after V/frames/<A> was moved to V/installing/<A>.old): when V/frames/<A> is
// missing and the ".old" folder holds all its frames, it becomes V/frames/<A> again (the
// frames staged in V/installing/<A> are dropped). Failures are ignored; the action then stays
// missing until it is installed again.
void restore_interrupted_action_swaps(const std::filesystem::path& version_folder);

}  // namespace quillet::media
