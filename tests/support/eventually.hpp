#pragma once
// Waiting in tests for what another thread brings about.
#include <chrono>
#include <functional>
#include <thread>

namespace quillet::testing_support {

// Whether the condition holds within the limit: asked every 2 ms, and once more at the end.
inline bool eventually(const std::function<bool()>& holds,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (holds()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return holds();
}

}  // namespace quillet::testing_support
