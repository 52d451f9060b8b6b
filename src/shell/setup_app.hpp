#pragma once
// The setup hook: runs once when the event loop starts, after the configured windows exist
// (hidden). It records the data folder, starts the media server, the single-instance listener,
// the typing monitor and the start-up worker, builds the tray, pins, places and shows the pet
// window, resets the dock and installs the window handlers.
#include "account/auth_state.hpp"
#include "account/qr_login.hpp"
#include "base/result.hpp"
#include "framework/app.hpp"
#include "framework/threads.hpp"
#include "media/install_limits.hpp"
#include "media/media_server.hpp"
#include "net/client_profiles.hpp"

namespace quillet {

class InstanceListener;

inline constexpr const char* kFailedToSpawnThread = "failed to spawn thread";
inline constexpr const char* kApplicationIcon = "application icon";
inline constexpr const char* kMainWindowMustBeConfigured = "main window must be configured";

// What the program's modules are built with. The spawner starts the threads of start-up (the
// configuration thread and the setup hook's) and the commands' workers; the media server's
// options carry the spawner of its connection threads. The application manages the limits and
// the spawner for the commands.
struct SetupOptions {
    media::MediaServerOptions media_server;
    fw::Spawner spawner;
    net::ClientProfiles clients;
    account::LoginRetry login_retry;
    media::InstallLimits install_limits;
};

// A failure ends start-up: the framework writes "Failed to setup app: error encountered during
// setup hook: " and the text, and ends with 101. A fatal failure (a thread that cannot be
// started, no default icon, no window "main") is reported through App::fatal with its own
// message; the hook then answers a failure as well, which the framework does not report again.
Status setup_app(fw::App& app, const account::AuthState& auth, InstanceListener listener,
                 const SetupOptions& options = {});

}  // namespace quillet
