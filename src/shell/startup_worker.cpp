#include "shell/startup_worker.hpp"

#include "account/token_store.hpp"
#include "framework/threads.hpp"
#include "media/animation_events.hpp"

namespace quillet {

void run_startup_worker(fw::AppHandle app, account::AuthState auth, fw::Spawner spawner,
                        net::ClientProfiles clients) {
    // 1. The saved sign-in, from the folder the setup hook recorded (if any). This also marks
    // the restore finished, so that commands waiting for it go on.
    account::restore_local_auth(auth);
    // 2. The animation-ready stream, on a thread of its own that runs for the life of the
    // process. Should the thread not start, the program goes on without announcements.
    (void)spawner.detached("animation-events",
                           [app = std::move(app), auth = std::move(auth), clients] {
                               media::animation_events_thread(app, auth, clients);
                           });
}

}  // namespace quillet
