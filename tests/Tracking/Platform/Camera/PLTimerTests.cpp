#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Tracking/Platform/PLTimer.h"

namespace
{
void Count(void* counter)
{
    static_cast<std::atomic<int>*>(counter)->fetch_add(1);
}
}

TEST(PLTimerTest, OneShotTicksOnceAndPeriodicEndsAfterTerminate)
{
    PLTimer never;
    EXPECT_TRUE(never.terminate());  // not scheduled: at once
    EXPECT_FALSE(never.cancel());

    std::atomic<int> ticks{0};
    PLTimer once;
    once.setCb(&Count);
    once.setUserData(&ticks);
    once.scheduleTimer();  // interval 0: 1 ms
    EXPECT_EQ(ticks.load(), 1);
    EXPECT_DOUBLE_EQ(once.interval(), 0.001);
    EXPECT_FALSE(once.isExecuting());

    ticks = 0;
    PLTimer periodic;
    periodic.setCb(&Count);
    periodic.setUserData(&ticks);
    periodic.setInterval(0.002);
    periodic.setPeriodic(1);
    std::thread runner([&] { periodic.scheduleTimer(); });
    while (ticks.load() < 3)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(periodic.terminate());
    const int atEnd = ticks.load();
    runner.join();
    EXPECT_EQ(ticks.load(), atEnd);
    EXPECT_FALSE(periodic.isExecuting());
    EXPECT_FALSE(periodic.cancel());
}
