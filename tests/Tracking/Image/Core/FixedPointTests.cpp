/*
 * Checks fixed-point conversions, reciprocals, square roots and sine/cosine, where the first
 * argument of a conversion is the number of fraction bits. Hand-worked values pin the exact
 * results and the answers for zero and negative input. Sweeps then compare the functions with
 * double-precision maths, within tolerances or, for the integer root, exactly. The sine test also
 * calls in from four threads and compares their answers with later calls on the main thread.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <thread>
#include <vector>

#include "Tracking/Image/Core/FixedPoint.h"

using namespace VRIX;

TEST(FixedPoint, ConversionsTruncateTowardZero)
{
    EXPECT_EQ(FloatToFixed(16, 1.5f), 98304);
    EXPECT_EQ(FloatToFixed(16, -1.5f), -98304);
    // 1e-6 x 65536 is about 0.07, less than one step, so it becomes 0.
    EXPECT_EQ(FloatToFixed(16, 1e-6f), 0);
    EXPECT_EQ(FloatToFixed(0, 2.9f), 2);
    EXPECT_EQ(FloatToFixed(16, 0.0f), 0);
    EXPECT_EQ(FloatToFixed16(16, 1.0f), 0);  // 65536 cut to 16 bits
    EXPECT_EQ(FloatToFixed16(8, -1.25f), -320);
    EXPECT_EQ(FloatToFixed64(32, 1.5f), int64_t{3} << 31);
    EXPECT_EQ(FloatToFixed64(32, -0.25f), -(int64_t{1} << 30));
    EXPECT_EQ(FixedToFloat(16, 98304), 1.5f);
    EXPECT_EQ(FixedToFloat(16, -98304), -1.5f);
    EXPECT_EQ(FixedToFloat(16, 0), 0.0f);
    // -0.0f == 0.0f holds, so the comparison above can't tell a negative zero; the sign bit can.
    EXPECT_FALSE(std::signbit(FixedToFloat(16, 0)));
    // Bits below the 24-bit mantissa go: toward zero.
    EXPECT_EQ(FixedToFloat(0, 16777217), 16777216.0f);
    EXPECT_EQ(FixedToFloat(0, INT_MIN), -2147483648.0f);
}

TEST(FixedPoint, ReciprocalsAndSquareRoots)
{
    // Zero saturates to the largest value instead of dividing.
    EXPECT_EQ(FixedReciprocal(0), INT_MAX);
    // 196608 is 3.0 in 16.16; 65536 / 3 = 21845.33, cut to 21845.
    EXPECT_EQ(FixedReciprocal(196608), 21845);
    EXPECT_EQ(FixedReciprocal(-131072), -32768);
    EXPECT_EQ(FixedReciprocal64(0), INT64_MAX);
    EXPECT_EQ(FixedReciprocal64(int64_t{3} << 32), 1431655765);
    EXPECT_EQ(FixedReciprocal64(-(int64_t{2} << 32)), -(int64_t{1} << 31));
    EXPECT_EQ(FixedInvSqrt(0), INT_MAX);
    EXPECT_EQ(FixedInvSqrt(65536), 65536);
    // Negative input gives 0, unlike zero input, which saturates.
    EXPECT_EQ(FixedInvSqrt(-5), 0);
    EXPECT_EQ(FixedInvSqrt64(0), INT64_MAX);
    EXPECT_EQ(FixedInvSqrt64(int64_t{1} << 32), int64_t{1} << 32);
    EXPECT_EQ(FixedInvSqrt64(-1), 0);
    // Over the range: within the Newton steps' tolerance of the true value.
    for (double value = 0.01; value < 30000; value *= 1.37)
    {
        // The sweep ends below 32768, as larger values would not fit a signed 16.16 number.
        const int32_t q16 = static_cast<int32_t>(value * 65536);
        // The relative part covers small values; near 30000 the result is only about two steps of
        // 1/65536, so the absolute part dominates.
        EXPECT_NEAR(FixedReciprocal(q16) / 65536.0, 1 / value, 1e-3 / value + 2.0 / 65536) << value;
        EXPECT_NEAR(FixedInvSqrt(q16) / 65536.0, 1 / std::sqrt(value), 1.5e-3 / std::sqrt(value) + 2.0 / 65536)
            << value;
        const int64_t q32 = static_cast<int64_t>(value * 4294967296.0);
        EXPECT_NEAR(FixedReciprocal64(q32) / 4294967296.0, 1 / value, 1e-6 / value + 1e-9) << value;
        EXPECT_NEAR(FixedInvSqrt64(q32) / 4294967296.0, 1 / std::sqrt(value), 2e-5 / std::sqrt(value) + 1e-9)
            << value;
    }
    // Pairs of input and floored root, set around perfect squares and at the top of the 32-bit
    // range.
    const uint32_t roots[][2] = {{0, 0}, {1, 1}, {15, 3}, {16, 4}, {17, 4}, {65535, 255},
                                 {1u << 30, 32768}, {(1u << 30) - 1, 32767}, {0xFFFFFFFFu, 65535}};
    for (const auto& r : roots)
        EXPECT_EQ(IntegerSqrt(r[0]), r[1]) << r[0];
    for (uint32_t a = 0; a < 200000; a += 7)
        ASSERT_EQ(IntegerSqrt(a), static_cast<uint32_t>(std::floor(std::sqrt(static_cast<double>(a))))) << a;
}

TEST(FixedPoint, SineAndCosine)
{
    // Angles are radians in 16.16: pi x 65536 is about 205887.
    const int32_t halfPi = 102944, quarterPi = 51472, pi = 205887;
    struct
    {
        // Full scale is 65535, one step short of 1.0.
        int32_t angle, sine, cosine;
    } cases[] = {{0, 0, 65535}, {halfPi, 65535, 0}, {quarterPi, 46340, 46341}, {pi, 0, -65535}};
    for (const auto& c : cases)
    {
        int32_t s = 0, co = 0;
        FixedSinCos(c.angle, &s, &co);
        // The slack is for zero crossings, where the rounded angle is slightly off; elsewhere the
        // match must be exact.
        EXPECT_NEAR(s, c.sine, c.angle == halfPi || c.angle == pi ? 40 : 0) << c.angle;
        EXPECT_NEAR(co, c.cosine, c.angle == halfPi ? 40 : 0) << c.angle;
    }
    EXPECT_EQ(FixedSin(halfPi), 65535);
    EXPECT_EQ(FixedCos(pi), -65535);
    // Negative angles negate the sine only; every quadrant close to the truth.
    EXPECT_EQ(FixedSin(-quarterPi), -46340);
    EXPECT_EQ(FixedCos(-quarterPi), 46341);
    // The table is built once, whichever thread asks first.
    std::vector<std::thread> threads;
    // Sized before the threads start, so each writes its own element without a lock.
    std::vector<int32_t> first(4);
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&first, i] { first[i] = FixedSin(30000 + i); });
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(first[i], FixedSin(30000 + i));
    // 900000 / 65536 is about 13.7 radians, over two turns each way, so wrapping is covered too.
    for (int32_t a = -900000; a < 900000; a += 997)
    {
        const double radians = a / 65536.0;
        ASSERT_NEAR(FixedSin(a) / 65536.0, std::sin(radians), 2e-3) << a;
        ASSERT_NEAR(FixedCos(a) / 65536.0, std::cos(radians), 2e-3) << a;
    }
}
