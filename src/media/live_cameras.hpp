#pragma once
// The camera commands: the camera window, the user's cameras and one camera's stream and
// snapshot addresses, read from the media service.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "account/auth_state.hpp"
#include "base/result.hpp"
#include "framework/app.hpp"
#include "net/client_profiles.hpp"
#include "net/http_client.hpp"
#include "net/json_read.hpp"

namespace quillet::media {

// Largest camera or playback reply read; a longer body counts as malformed.
inline constexpr std::size_t kMaxCameraReplyBytes = 4 * 1024 * 1024;

// Command: shows and focuses the window "live", or builds it when it is gone. Needs a token.
Status open_live_window(const fw::AppHandle& app, const std::shared_ptr<account::AuthState>& auth);

// Command: the user's cameras, [LiveCamera {cameraId, cameraName, online, snapshotUrl}]. Both
// camera calls use the cameras profile of clients.
Result<ojson> list_live_cameras(const net::ClientProfiles& clients,
                                const std::shared_ptr<account::AuthState>& auth);
// Command: CameraPlayback {hlsUrl, snapshotUrl} of one camera.
Result<ojson> get_live_camera_playback(const net::ClientProfiles& clients,
                                       const std::string& camera_id,
                                       const std::shared_ptr<account::AuthState>& auth);

// The two camera calls against the media service at base (the commands use the built-in one)
// with a client of the profile.
Result<ojson> list_live_cameras_at(const net::ClientProfile& profile, const std::string& base,
                                   const account::AuthState& auth);
Result<ojson> get_live_camera_playback_at(const net::ClientProfile& profile,
                                          const std::string& base, const std::string& camera_id,
                                          const account::AuthState& auth);

}  // namespace quillet::media
