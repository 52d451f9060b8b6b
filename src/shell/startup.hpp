#pragma once
// Process start-up: the single-instance guard on the loopback address, the managed states, the
// setup hook and command handler, the application context built on a thread with an 8 MiB
// stack, and the event loop.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/result.hpp"
#include "framework/app.hpp"
#include "framework/app_context.hpp"
#include "framework/backend.hpp"
#include "shell/setup_app.hpp"
#include "shell/single_instance.hpp"

namespace quillet {

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

struct RunOptions {
    uint16_t port = kSingleInstancePort;
    // Creates the platform backend; called only once this process holds the guard.
    std::function<std::unique_ptr<fw::Backend>()> make_backend;
    // Builds the application context; runs on the 8 MiB configuration thread.
    std::function<Result<fw::AppContext>()> build_context;
    SetupOptions setup;
    // Called with the application once it is built, before the event loop runs.
    std::function<void(const fw::AppHandle&)> on_app_built;
};

// Runs the program; answers the process's exit code: 0 for every normal end (the second
// instance included), 101 for a fatal failure, whose message went to standard error.
int run(RunOptions options);

}  // namespace quillet
