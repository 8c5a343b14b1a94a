/*
 * Converts floating-point values at and beyond the limits of several integer types and checks that
 * the result is the nearest limit, zero for NaN, or the value cut toward zero.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "Platform/SaturatingCast.h"

using orvex::platform::SaturatingCast;

// The ends of each type, the values just inside them, and the doubles that
// round up to 2^63 and 2^64 (which a plain comparison with the maximum lets
// through).
TEST(SaturatingCast, HoldsEveryValueToTheTypesRange)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(0, SaturatingCast<int32_t>(nan));
    EXPECT_EQ(0u, SaturatingCast<uint64_t>(std::numeric_limits<float>::quiet_NaN()));
    EXPECT_EQ(INT32_MAX, SaturatingCast<int32_t>(inf));
    EXPECT_EQ(INT32_MIN, SaturatingCast<int32_t>(-inf));
    EXPECT_EQ(INT32_MAX, SaturatingCast<int32_t>(2147483647.0));
    EXPECT_EQ(INT32_MAX, SaturatingCast<int32_t>(3e9f));
    // The fraction is dropped, not rounded: rounding would give 2147483647.
    EXPECT_EQ(2147483646, SaturatingCast<int32_t>(2147483646.9));
    EXPECT_EQ(INT32_MIN, SaturatingCast<int32_t>(-2147483648.9));
    EXPECT_EQ(-7, SaturatingCast<int32_t>(-7.9f)) << "toward zero, as a cast";
    EXPECT_EQ(0u, SaturatingCast<uint32_t>(-0.9));
    EXPECT_EQ(0u, SaturatingCast<uint32_t>(-1e30f));
    EXPECT_EQ(UINT32_MAX, SaturatingCast<uint32_t>(4294967295.5));
    // INT64_MAX has no exact double and becomes 2^63, which is already out of range.
    EXPECT_EQ(INT64_MAX, SaturatingCast<int64_t>(9223372036854775808.0));
    // The largest double below 2^63, 1024 less, must pass unchanged.
    EXPECT_EQ(INT64_C(9223372036854774784), SaturatingCast<int64_t>(9223372036854774784.0));
    EXPECT_EQ(UINT64_MAX, SaturatingCast<uint64_t>(18446744073709551616.0));
    EXPECT_EQ(uint8_t(255), SaturatingCast<uint8_t>(255.99f));
    EXPECT_EQ(int16_t(-32768), SaturatingCast<int16_t>(-1e9));
}
