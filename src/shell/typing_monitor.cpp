#include "shell/typing_monitor.hpp"

#include <memory>
#include <numeric>
#include <thread>

#include "framework/threads.hpp"

namespace quillet {

std::atomic<std::uint64_t> KEY_DOWN_COUNT{0};

namespace {

bool intense(const std::deque<std::uint64_t>& samples) {
    using D = TypingIntensityDetector;
    if (samples.size() != D::kWindow) return false;
    const std::uint64_t sum = std::accumulate(samples.begin(), samples.end(), std::uint64_t{0});
    std::size_t busy = 0;
    for (auto count : samples) busy += count >= D::kBusySecond ? 1 : 0;
    return sum >= D::kMinSum && busy >= D::kMinBusySeconds;
}

// Runs on the sampler thread for the life of the process. The application is held weakly so a
// sampler outliving it (tests, shutdown) ends instead of touching a destroyed application; the
// key-press source lives as long as the sampler.
void run_typing_monitor(std::weak_ptr<fw::App> app, TypingSamplerTiming timing,
                        [[maybe_unused]] std::shared_ptr<fw::KeyPressSource> source) {
    TypingIntensityDetector detector;
    for (;;) {
        timing.wait_sample_period();
        if (app.expired()) return;
        const std::uint64_t count = KEY_DOWN_COUNT.exchange(0);
        const auto now = timing.now();
        if (!observe_typing_second(detector, count, now)) continue;
        auto handle = app.lock();
        if (!handle) return;
        (void)handle->emit(kTypingIntenseEvent, nullptr);
    }
}

}  // namespace

bool observe_typing_second(TypingIntensityDetector& detector, std::uint64_t count,
                           std::chrono::steady_clock::time_point now) {
    detector.samples.push_back(count);
    while (detector.samples.size() > TypingIntensityDetector::kWindow) {
        detector.samples.pop_front();
    }
    if (!intense(detector.samples)) return false;
    if (detector.last_trigger &&
        now - *detector.last_trigger < TypingIntensityDetector::kQuietPeriod) {
        return false;
    }
    detector.last_trigger = now;
    detector.samples.clear();
    return true;
}

Status start_typing_monitor(fw::App& app, TypingSamplerTiming timing, const fw::Spawner& spawner) {
    if (!timing.wait_sample_period) {
        timing.wait_sample_period = [] { std::this_thread::sleep_for(std::chrono::seconds(1)); };
    }
    if (!timing.now) timing.now = [] { return std::chrono::steady_clock::now(); };

    // The source counts on its own thread. A desktop that offers no way to count leaves the
    // count at 0; a counting thread that cannot be created is a failure like the sampler's.
    std::shared_ptr<fw::KeyPressSource> source = app.key_press_source();
    if (source) {
        auto started =
            source->start([] { KEY_DOWN_COUNT.fetch_add(1, std::memory_order_relaxed); });
        if (!started) return fail("failed to spawn thread: " + started.error());
        if (!*started) source.reset();
    }

    std::weak_ptr<fw::App> handle = app.weak_from_this();
    auto spawned = spawner.detached(
        "typing-monitor", [handle, timing = std::move(timing), source = std::move(source)] {
            run_typing_monitor(handle, timing, source);
        });
    if (!spawned) return fail("failed to spawn thread: " + spawned.error());
    return {};
}

}  // namespace quillet
