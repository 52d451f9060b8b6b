#pragma once
// Threads with a chosen stack size whose creation failure is reported, not thrown.
#include <cstddef>
#include <functional>
#include <string>
#include <utility>

#include "base/result.hpp"

namespace quillet::fw {

// Starts a detached thread. stack_size 0 keeps the system default. The error text is the
// system's description of why the thread could not be created.
Status spawn_detached(std::string name, std::function<void()> body, std::size_t stack_size = 0);

// How a component starts its threads: the system's (spawn_detached) unless whoever creates the
// component passes another, such as one that refuses, to reach the paths that handle a thread
// that cannot be created.
struct Spawner {
    using Start =
        std::function<Status(std::string name, std::function<void()> body, std::size_t stack_size)>;
    // Starts a detached thread; the error text says why it could not be created.
    Start start = spawn_detached;

    Status detached(std::string name, std::function<void()> body,
                    std::size_t stack_size = 0) const {
        return start(std::move(name), std::move(body), stack_size);
    }
    // Runs body on a thread of start's and waits until body has returned.
    Status run_and_join(std::string name, std::function<void()> body, std::size_t stack_size) const;
};

}  // namespace quillet::fw
