#pragma once
// Threads with a chosen stack size whose creation failure is reported, not thrown.
#include <cstddef>
#include <functional>
#include <string>

#include "base/result.hpp"

namespace quillet::fw {

// Starts a detached thread. stack_size 0 keeps the system default. The error text is the
// system's description of why the thread could not be created.
Status spawn_detached(std::string name, std::function<void()> body, std::size_t stack_size = 0);

// Runs body on a new thread with the given stack size and waits for it to end.
Status run_on_thread_and_join(std::string name, std::function<void()> body, std::size_t stack_size);

// Test hook: makes the next n thread creations fail with the given text.
void fail_next_thread_spawns(int n, std::string text = "Resource temporarily unavailable");

}  // namespace quillet::fw
