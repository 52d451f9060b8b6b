#include "shell/startup.hpp"

#include <cstdio>
#include <exception>
#include <optional>

#include "account/auth_state.hpp"
#include "framework/threads.hpp"
#include "shell/command_bridge.hpp"
#include "shell/managed_values.hpp"

namespace quillet {

int run(RunOptions options) {
    // 1-2. The guard. Any bind failure means another holder: pass the word on and end.
    auto listener = bind_single_instance(options.port);
    if (!listener) {
        notify_running_instance(options.port);
        return 0;
    }

    // 3. The sign-in slots, empty; the setup hook and the commands share them.
    account::AuthState auth;

    // 5. The application context, on a thread of its own with an 8 MiB stack.
    std::optional<Result<fw::AppContext>> built;
    auto started = options.setup.spawner.run_and_join(
        "app-context",
        [&] {
            try {
                built = options.build_context();
            } catch (const std::exception& e) {
                built = fail(e.what());
            }
        },
        kContextThreadStack);
    if (!started) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n",
                     started.error().c_str());
        return 101;
    }
    if (!built || !*built) {
        std::fprintf(stderr, "failed to build the application context%s%s\n", built ? ": " : "",
                     built ? built->error().c_str() : "");
        return 101;
    }

    // 4, 6. The application with its registrations, then the event loop.
    fw::AppHandle app;
    try {
        auto backend = options.make_backend();
        if (!backend) {
            std::fprintf(stderr,
                         "error while running Quillet: the window system is not available\n");
            return 101;
        }
        app = std::make_shared<fw::App>(std::move(backend), std::move(**built));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error while running Quillet: %s\n", e.what());
        return 101;
    }
    manage_program_values(*app, auth, options.setup);
    // The hook runs once; it hands the listener on to the listener thread.
    auto guard = std::make_shared<std::optional<InstanceListener>>(std::move(*listener));
    app->set_setup_hook([auth, guard, setup = options.setup](fw::App& app) -> Status {
        if (!*guard) return fail("setup already ran");
        InstanceListener owned = std::move(**guard);
        guard->reset();
        return setup_app(app, auth, std::move(owned), setup);
    });
    app->set_command_handler(bridge::dispatch_invoke);
    if (options.on_app_built) options.on_app_built(app);

    try {
        return app->run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error while running Quillet: %s\n", e.what());
        return 101;
    }
}

}  // namespace quillet
