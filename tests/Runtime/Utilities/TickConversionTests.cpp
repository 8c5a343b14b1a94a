/*
 * Tests the scaling of clock ticks to nanoseconds by a cached numerator and denominator, which the
 * tests replace through a hook.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "Platform/PlatformTime.h"
#include "Runtime/Utilities/TickConversion.h"

TEST(TickConversion, TimebaseOfThisMachineIsOneToOne)
{
    EXPECT_EQ(0u, TicksToNanoseconds(0));
    EXPECT_EQ(123456789u, TicksToNanoseconds(123456789));
    const uint64_t start = orvex::platform::GetMonotonicTicks();
    const uint64_t end = orvex::platform::GetMonotonicTicks();
    EXPECT_GE(end, start);
}

TEST(TickConversion, OtherTimebaseIsFetchedAgainAfterTheHook)
{
    SetTickTimebaseForTests(125, 3);
    // 24 * 125 / 3 is 1000. For one tick 125 / 3 is cut to 41.
    EXPECT_EQ(1000u, TicksToNanoseconds(24));
    EXPECT_EQ(0u, TicksToNanoseconds(0));
    // Multiplication first, in unsigned 64-bit arithmetic.
    EXPECT_EQ(41u, TicksToNanoseconds(1));

    // The cache holds until the next hook call.
    orvex::platform::SetTimebaseInfoForTests(7, 1);
    // A fresh 7/1 timebase would give 168 here.
    EXPECT_EQ(1000u, TicksToNanoseconds(24));

    SetTickTimebaseForTests(5, 0);
    EXPECT_EQ(0u, TicksToNanoseconds(24)) << "a zero denominator gives 0";

    // Puts back the one-to-one timebase for later tests.
    SetTickTimebaseForTests(1, 1);
    EXPECT_EQ(24u, TicksToNanoseconds(24));
}
