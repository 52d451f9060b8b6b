#include "framework/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "support/eventually.hpp"

using namespace std::chrono_literals;
using quillet::fw::BlockingPool;
using quillet::testing_support::eventually;

TEST(BlockingPool, JobsThatWaitNeverHoldBackAJobThatCanRunUpToTheCeiling) {
    BlockingPool pool(/*kept=*/2, /*most=*/4, /*idle=*/50ms);
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> waiting{0};
    for (int i = 0; i < 3; ++i)
        pool.submit([&, released] {
            ++waiting;
            released.wait();
        });
    ASSERT_TRUE(eventually([&] { return waiting == 3; }));  // past the two kept threads

    std::promise<void> quick;
    pool.submit([&] { quick.set_value(); });
    EXPECT_EQ(quick.get_future().wait_for(2s), std::future_status::ready);

    // At the ceiling a job waits in order for a free thread.
    pool.submit([&, released] {
        ++waiting;
        released.wait();
    });
    ASSERT_TRUE(eventually([&] { return waiting == 4; }));
    std::atomic<bool> queued_ran{false};
    pool.submit([&] { queued_ran = true; });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(queued_ran);
    EXPECT_EQ(pool.threads(), 4u);

    release.set_value();
    EXPECT_TRUE(eventually([&] { return queued_ran.load(); }));
    // The threads above the kept ones end after their idle spell.
    EXPECT_TRUE(eventually([&] { return pool.threads() == 2; }));
}

TEST(BlockingPool, EndingLetsQueuedJobsFinish) {
    std::atomic<int> ran{0};
    {
        BlockingPool pool(1, 1);
        for (int i = 0; i < 20; ++i)
            pool.submit([&] {
                std::this_thread::sleep_for(1ms);
                ++ran;
            });
    }
    EXPECT_EQ(ran, 20);
}
