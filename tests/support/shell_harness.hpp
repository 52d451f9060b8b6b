#pragma once
// The program's application on the memory backend: its own configuration, whose three windows
// are created hidden, the managed states, a roaming folder of its own, and the test thread
// acting as the event loop.
#include <memory>
#include <string>
#include <vector>

#include "account/auth_state.hpp"
#include "ai_chat/chat_state.hpp"
#include "config/app_config.hpp"
#include "framework/app.hpp"
#include "framework/memory/memory_backend.hpp"
#include "shell/dock_state.hpp"
#include "shell/setup_app.hpp"
#include "support/files.hpp"

namespace quillet::testing_support {

struct ShellHarness {
    std::shared_ptr<fw::memory::MemoryWorld> world = std::make_shared<fw::memory::MemoryWorld>();
    fw::memory::MemoryBackend* backend = nullptr;
    std::shared_ptr<fw::App> app;
    TempDir roaming;
    account::AuthState auth;
    // What the program's modules are built with, managed as start-up manages it.
    SetupOptions setup;
    std::shared_ptr<DockState> dock;  // the managed one

    // Builds the application with the program's managed values, setup's settings among them;
    // the roaming folder resolves.
    explicit ShellHarness(fw::AppContext context = config::create_app_context(),
                          SetupOptions setup = {});

    // Creates the configured windows as App::run would, without running the loop.
    void create_windows();

    fw::memory::MemoryWorld::WindowRecord window(const std::string& label);
    // The log entries that start with prefix, in order.
    std::vector<std::string> log_with_prefix(const std::string& prefix);
    std::vector<std::string> log();
    // Event names a window's page received, in order.
    std::vector<std::string> event_names(const std::string& label);
};

}  // namespace quillet::testing_support
