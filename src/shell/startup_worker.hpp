#pragma once
// The start-up worker: restores the saved sign-in beside the event loop, then starts the
// stream that announces finished custom animations.
#include "account/auth_state.hpp"
#include "framework/app.hpp"
#include "framework/threads.hpp"
#include "net/client_profiles.hpp"

namespace quillet {

// Thread body. Restores the saved sign-in (whatever it finds, the restore is then marked
// finished so that commands waiting for it go on), starts the animation-ready stream's thread
// (started by spawner, its client of the clients' animation_events profile) and ends.
void run_startup_worker(fw::AppHandle app, account::AuthState auth, fw::Spawner spawner,
                        net::ClientProfiles clients);

}  // namespace quillet
