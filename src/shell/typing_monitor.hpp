#pragma once
// The typing-intensity monitor: the framework's key-press source counts key presses anywhere on
// the desktop (never which key), a sampler takes the count once a second, and a detector fires
// "typing-intense" when the last six seconds were intense, at most once every 1200 s.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "base/result.hpp"
#include "framework/app.hpp"
#include "framework/threads.hpp"

namespace quillet {

inline constexpr const char* kTypingIntenseEvent = "typing-intense";

// Key presses seen since the sampler last took the count.
extern std::atomic<std::uint64_t> KEY_DOWN_COUNT;

struct TypingIntensityDetector {
    static constexpr std::size_t kWindow = 6;
    static constexpr std::uint64_t kMinSum = 30;
    static constexpr std::uint64_t kBusySecond = 4;
    static constexpr std::size_t kMinBusySeconds = 4;
    static constexpr std::chrono::seconds kQuietPeriod{1200};

    std::deque<std::uint64_t> samples;  // oldest first, at most kWindow
    std::optional<std::chrono::steady_clock::time_point> last_trigger;
};

// Feeds one second's count; answers whether to fire (and then starts the quiet period and
// empties the samples).
bool observe_typing_second(TypingIntensityDetector& detector, std::uint64_t count,
                           std::chrono::steady_clock::time_point now);

// How the sampler waits and reads the time; the defaults are a 1 s sleep and the steady clock.
struct TypingSamplerTiming {
    std::function<void()> wait_sample_period;
    std::function<std::chrono::steady_clock::time_point()> now;
};

// Starts counting key presses on the framework's source (a desktop without a way to count
// leaves the count at 0, quietly), then the detached sampler thread, and returns at once. The
// only failure is a thread of either that cannot be created: "failed to spawn thread: <system
// text>". The sampler thread is started by spawner.
Status start_typing_monitor(fw::App& app, TypingSamplerTiming timing = {},
                            const fw::Spawner& spawner = {});

}  // namespace quillet
