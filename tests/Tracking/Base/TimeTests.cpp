// Timestamps, the load time, stopwatches, the wall clock and random helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <string>

#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitTime.h"
#include "tests/support/KitWallClock.h"

namespace VRIX
{
namespace
{
TEST(KitTime, TimestampConversions)
{
    const KitTimestamp t = KitTimestamp::fromSeconds(1.5);
    EXPECT_EQ(t.toNanoseconds(), 1500000000);
    EXPECT_DOUBLE_EQ(t.toMilliseconds(), 1500.0);
    EXPECT_DOUBLE_EQ(t.toSeconds(), 1.5);
    // 2.9 ns keeps its whole nanoseconds, 2, instead of rounding to 3.
    EXPECT_EQ(KitTimestamp::fromSeconds(1e-9 * 2.9).toNanoseconds(), 2) << "truncated";

    KitTimestamp u;
    u.setSeconds(-0.25);
    EXPECT_EQ(u.toNanoseconds(), -250000000);
    u.assign(t.toNanoseconds());
    EXPECT_TRUE(u == t);

    const KitTimestamp load = GetLoadTimestamp();
    // The load time is the zero point, so its own distance from it is exactly 0.
    EXPECT_EQ(load.secondsSinceLoad(), 0.0);
    EXPECT_DOUBLE_EQ(GetLoadTimeSeconds(), load.toSeconds());
    const KitTimestamp later = KitTimestamp::now();
    EXPECT_GE(later.secondsSinceLoad(), 0.0);
    EXPECT_FALSE(later < load);
}

TEST(KitStopwatch, RunningFlagSelectsLiveOrStoredTime)
{
    orvex::test::KitWallClock clock;
    KitStopwatch stopwatch;
    EXPECT_EQ(stopwatch.elapsedMilliseconds(true), 0.0f);
    clock.Set(100, 0);
    stopwatch.start();
    clock.Set(100, 250000);
    // Set() takes seconds and microseconds: 100.25 s less 100 s is 250000. The argument true asks
    // for the live run, false for the stored time, which is still 0 before a stop.
    EXPECT_EQ(stopwatch.elapsedMicroseconds(true), 250000u);
    EXPECT_EQ(stopwatch.elapsedMicroseconds(false), 0u);
    clock.Set(101, 200000);
    stopwatch.stop();
    EXPECT_EQ(stopwatch.elapsedMilliseconds(true), 0.0f) << "not running";
    EXPECT_FLOAT_EQ(stopwatch.elapsedMilliseconds(false), 1200.0f);
    EXPECT_FLOAT_EQ(stopwatch.elapsedSeconds(), 1.2f);

    // Stopping a stopped stopwatch keeps the stored time.
    clock.Set(200, 0);
    stopwatch.stop();
    EXPECT_EQ(stopwatch.elapsedMicroseconds(), 1200000u);

    // Without reset the next run adds to it; a copy takes the stored time.
    stopwatch.start(false);
    clock.Set(200, 300000);
    stopwatch.stop();
    // 1200000 stored earlier plus 300000 from this run.
    EXPECT_EQ(stopwatch.elapsedMicroseconds(), 1500000u);
    KitStopwatch copy(stopwatch);
    EXPECT_EQ(copy.elapsedMicroseconds(), 1500000u);
    stopwatch.start(true);
    EXPECT_EQ(stopwatch.elapsedMicroseconds(), 0u);
    copy.clearElapsed();
    EXPECT_EQ(copy.elapsedMicroseconds(), 0u);
}

TEST(KitTime, WallClock)
{
    const uint64_t milliseconds = GetEpochMilliseconds();
    // The two readings are taken one after the other, in milliseconds and in seconds; the slack of
    // 5 s covers the time between them.
    EXPECT_NEAR(milliseconds / 1000.0, GetEpochTime(), 5.0);
    EXPECT_LE(std::abs(GetUtcOffsetSeconds()), 14 * 3600);
    const KitString date = GetUtcDateString();
    EXPECT_NE(std::string(date.c_str()).find(" GMT"), std::string::npos) << date.c_str();

    // The local time as the map packages stamp it: one of the seconds
    // around the call, formatted here by the C library.
    const std::time_t before = std::time(nullptr);
    KitString local("unchanged");
    FormatLocalTime(local);
    const std::time_t after = std::time(nullptr);
    bool matched = false;
    // A second may tick over during the call, so the seconds from before to after are tried until
    // one matches.
    for (std::time_t t = before; t <= after && !matched; ++t)
    {
        std::tm parts;
        char text[32];
        localtime_r(&t, &parts);
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
        matched = std::string(text) == local.c_str();
    }
    EXPECT_TRUE(matched) << local.c_str();
    // Fourteen digits and five separators make 19 characters.
    EXPECT_EQ(std::string(local.c_str()).size(), 19u);
}

TEST(KitTime, RandomScaling)
{
    SeedRandom(12345);
    for (int i = 0; i < 1000; ++i)
    {
        EXPECT_EQ(RandomBelow(1), 0);
        EXPECT_EQ(RandomRange(5, 5), 5);
        const int32_t r = RandomBelow(10);
        EXPECT_TRUE(r >= 0 && r < 10) << r;
        // The upper bound is left out: -3 to 3 may come, 4 may not. An empty range such as (5, 5)
        // above gives its bound.
        const int32_t s = RandomRange(-3, 4);
        EXPECT_TRUE(s > -4 && s < 4) << s;
    }
    SeedRandom(7);
    const int32_t first = RandomBelow(1000000);
    // Seeding with 7 again restarts the sequence, so the first draw repeats.
    SeedRandom(7);
    EXPECT_EQ(RandomBelow(1000000), first);
    // Leaves the generator on a clock seed, so later draws in the process do not follow the fixed
    // one.
    SeedRandomFromClock();
}
}
}
