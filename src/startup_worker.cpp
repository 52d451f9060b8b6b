#include "startup_worker.hpp"

namespace quillet {

void run_startup_worker(fw::AppHandle app, account::AuthState auth) {
    // 1. The saved sign-in, from the folder the setup hook recorded (if any).
    // TODO(cloud): account::restore_local_auth(auth);
    auth.mark_restore_finished();
    // 2. The animation-ready stream is started here once it exists.
    (void)app;
}

}  // namespace quillet
