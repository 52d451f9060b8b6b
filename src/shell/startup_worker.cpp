#include "shell/startup_worker.hpp"

#include "account/token_store.hpp"

namespace quillet {

void run_startup_worker(fw::AppHandle app, account::AuthState auth) {
    // 1. The saved sign-in, from the folder the setup hook recorded (if any). This also marks
    // the restore finished, so that commands waiting for it go on.
    account::restore_local_auth(auth);
    // 2. The animation-ready stream is started here, with app and auth, once it is built.
    (void)app;
}

}  // namespace quillet
