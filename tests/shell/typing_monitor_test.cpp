#include "shell/typing_monitor.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "framework/threads.hpp"
#include "support/pet_window_harness.hpp"

namespace {

using namespace std::chrono;
using quillet::TypingIntensityDetector;
using quillet::testing_support::PetWindowHarness;
namespace fw = quillet::fw;

const steady_clock::time_point kStart{};

// Feeds counts one second apart from `from`; answers the seconds (1-based) at which it fired.
std::vector<int> feed(TypingIntensityDetector& detector, const std::vector<std::uint64_t>& counts,
                      seconds from = seconds(0)) {
    std::vector<int> fired;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (quillet::observe_typing_second(detector, counts[i], kStart + from + seconds(i + 1))) {
            fired.push_back(static_cast<int>(i + 1));
        }
    }
    return fired;
}

TEST(TypingDetector, NeedsSixSamplesThirtyKeysAndFourBusySeconds) {
    struct Case {
        std::vector<std::uint64_t> counts;
        bool fires;
    };
    for (const auto& [counts, fires] : {
             Case{{5, 5, 5, 5, 5, 5}, true},
             Case{{8, 8, 8, 8, 0, 0}, true},
             Case{{10, 10, 10, 0, 0, 0}, false},
             Case{{30, 0, 0, 0, 0, 0}, false},
             Case{{4, 4, 4, 4, 4, 4}, false},
             Case{{3, 3, 3, 3, 3, 20}, false},
             Case{{100, 100, 100, 100, 100}, false},
         }) {
        TypingIntensityDetector detector;
        EXPECT_EQ(feed(detector, counts).size() == 1, fires) << ::testing::PrintToString(counts);
        EXPECT_LE(detector.samples.size(), 6u);
    }
}

TEST(TypingDetector, WindowRollsOverTheLatestSixSeconds) {
    TypingIntensityDetector detector;
    // Quiet start, then intense typing: fires once the last six seconds are intense.
    EXPECT_EQ(feed(detector, {0, 0, 0, 9, 9, 9, 9, 0}), (std::vector<int>{7}));
}

TEST(TypingDetector, QuietPeriodOfTwentyMinutesAfterAFiring) {
    TypingIntensityDetector detector;
    std::vector<std::uint64_t> fast(1300, 20);
    auto fired = feed(detector, fast);
    // First at the sixth second; none before 1200 s after it; at 1206 s the last six are intense.
    EXPECT_EQ(fired, (std::vector<int>{6, 1206}));
}

TEST(TypingDetector, FiringEmptiesTheSamples) {
    TypingIntensityDetector detector;
    ASSERT_EQ(feed(detector, {9, 9, 9, 9, 9, 9}), (std::vector<int>{6}));
    EXPECT_TRUE(detector.samples.empty());
    // Long after the quiet period, five fresh samples are still not enough.
    EXPECT_TRUE(feed(detector, {9, 9, 9, 9, 9}, seconds(5000)).empty());
    EXPECT_EQ(feed(detector, {9}, seconds(5005)), (std::vector<int>{1}));
}

// A sample clock the test advances by hand.
struct ManualTicks {
    std::mutex mutex;
    std::condition_variable wake;
    int released = 0;
    int taken = 0;
    int sampled = 0;  // the sampler reads the time right after taking the count
    void release(int n = 1) {
        {
            std::lock_guard lock(mutex);
            released += n;
        }
        wake.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return taken < released; });
        ++taken;
    }
    bool sampled_all() {
        std::lock_guard lock(mutex);
        return sampled == released;
    }
    steady_clock::time_point now() {
        std::lock_guard lock(mutex);
        ++sampled;
        return kStart + seconds(taken);
    }
};

struct MonitorFixture : ::testing::Test {
    std::shared_ptr<ManualTicks> ticks = std::make_shared<ManualTicks>();
    std::unique_ptr<PetWindowHarness> h = std::make_unique<PetWindowHarness>();

    quillet::TypingSamplerTiming timing() {
        auto t = ticks;
        return {[t] { t->wait(); }, [t] { return t->now(); }};
    }
    void press(int n) {
        for (int i = 0; i < n; ++i) h->world->key_press();
    }
    void second(int presses) {
        press(presses);
        ticks->release();
        ASSERT_TRUE(h->backend->pump_until([&] { return ticks->sampled_all(); }));
    }
    int intense_events() {
        int n = 0;
        for (const auto& [name, payload] : fw::memory::events_received(*h->world, "main")) {
            EXPECT_EQ(name, "typing-intense");
            EXPECT_TRUE(payload.is_null());
            ++n;
        }
        return n;
    }
    void TearDown() override {
        h.reset();
        ticks->release();  // the sampler wakes, finds the application gone and ends
    }
};

TEST_F(MonitorFixture, BurstOfKeyPressesReachesThePages) {
    quillet::KEY_DOWN_COUNT = 0;
    ASSERT_TRUE(quillet::start_typing_monitor(*h->app, timing()));
    ASSERT_TRUE(h->world->key_press) << "the key-press source was started";
    for (int i = 0; i < 5; ++i) second(6);
    h->backend->pump();
    EXPECT_EQ(intense_events(), 0);
    second(6);
    EXPECT_TRUE(h->backend->pump_until([&] { return intense_events() == 1; }));
    // Fast typing goes on: nothing more inside the quiet period.
    for (int i = 0; i < 12; ++i) second(10);
    h->backend->pump();
    EXPECT_EQ(intense_events(), 1);
}

TEST_F(MonitorFixture, SourceThatCannotStartLeavesTheCountAtZero) {
    h->fail("keys.start", "no display");
    ASSERT_TRUE(quillet::start_typing_monitor(*h->app, timing()));
    EXPECT_FALSE(h->world->key_press);
}

TEST_F(MonitorFixture, ThreadThatCannotBeCreatedIsAFailure) {
    fw::Spawner refusing;
    refusing.start = [](std::string, std::function<void()>, std::size_t) -> quillet::Status {
        return quillet::fail("Resource temporarily unavailable");
    };
    auto started = quillet::start_typing_monitor(*h->app, timing(), refusing);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "failed to spawn thread: Resource temporarily unavailable");

    h->fail("keys.thread", "Resource temporarily unavailable");
    auto key_thread = quillet::start_typing_monitor(*h->app, timing());
    ASSERT_FALSE(key_thread) << "a key-press thread that cannot be created is not dropped";
    EXPECT_EQ(key_thread.error(), "failed to spawn thread: Resource temporarily unavailable");
}

}  // namespace
