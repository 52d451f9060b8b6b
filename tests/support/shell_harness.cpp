/*
 * Builds the program's application on the memory backend, sharing one MemoryWorld between the
 * harness and that backend. The roaming and local folders are set on the world before the App is
 * constructed, and the program values are then managed onto the App. The accessors copy world
 * state under the world's mutex.
 */
#include "support/shell_harness.hpp"

#include <gtest/gtest.h>

#include "shell/managed_values.hpp"

namespace quillet::testing_support {

ShellHarness::ShellHarness(fw::AppContext context, SetupOptions options)
    : setup(std::move(options)) {
    auto memory = std::make_unique<fw::memory::MemoryBackend>(world);
    // The App takes ownership of the backend, so this raw pointer stays valid only as long as app
    // does.
    backend = memory.get();
    world->roaming = roaming.path();
    world->local = roaming.path() / "local";
    app = std::make_shared<fw::App>(std::move(memory), std::move(context));
    manage_program_values(*app, auth, setup);
    // Takes the DockState that manage_program_values registered, so tests share the managed
    // instance.
    dock = app->state<DockState>();
}

void ShellHarness::create_windows() {
    for (const auto& config : app->context().windows) ASSERT_TRUE(app->build_window(config));
}

// Returns a copy made under the lock; operator[] inserts an empty record for an unknown label.
fw::memory::MemoryWorld::WindowRecord ShellHarness::window(const std::string& label) {
    std::lock_guard lock(world->mutex);
    return world->windows[label];
}

std::vector<std::string> ShellHarness::log() {
    std::lock_guard lock(world->mutex);
    return world->log;
}

std::vector<std::string> ShellHarness::log_with_prefix(const std::string& prefix) {
    std::vector<std::string> out;
    // Filters a locked snapshot, so the lock is not held while matching.
    for (auto& entry : log())
        if (entry.starts_with(prefix)) out.push_back(entry);
    return out;
}

std::vector<std::string> ShellHarness::event_names(const std::string& label) {
    std::vector<std::string> names;
    for (auto& [name, payload] : fw::memory::events_received(*world, label)) names.push_back(name);
    return names;
}

}  // namespace quillet::testing_support
