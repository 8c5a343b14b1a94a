/*
 * Pins down the noise function by its observable properties: a doubled permutation table, exact
 * zeros at whole-number coordinates, mirror symmetry, a period of 256, bounded smooth values, and
 * NaN for NaN or infinite input. The cases share no state and can run in any order. Comparisons
 * are exact except for the limits on range and slope.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "Runtime/Math/PerlinNoise.h"

TEST(PerlinNoise, ReferencePermutationTwice)
{
    const int* p = GetPerlinPermutation();
    const int start[6] = {151, 160, 137, 91, 90, 15};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(start[i], p[i]);
    EXPECT_EQ(180, p[255]);
    std::set<int> values;
    for (int i = 0; i < 256; ++i)
    {
        values.insert(p[i]);
        EXPECT_EQ(p[i], p[i + 256]);
    }
    // A set drops duplicates, so 256 entries running from 0 to 255 mean that every value occurs
    // exactly once.
    EXPECT_EQ(256u, values.size());
    EXPECT_EQ(0, *values.begin());
    EXPECT_EQ(255, *values.rbegin());
}

TEST(PerlinNoise, ZeroOnTheLatticeMirroredAndPeriodic)
{
    for (int x = -3; x <= 300; x += 7)
        for (int y = -2; y <= 260; y += 13)
            EXPECT_EQ(0.0f, PerlinNoise(static_cast<float>(x), static_cast<float>(y))) << x << " " << y;

    const float points[][2] = {{0.5f, 0.5f}, {1.25f, 3.75f}, {10.1f, 0.3f}, {100.7f, 42.42f}, {0.001f, 7.9f}};
    bool anyNonZero = false;
    for (const auto& pt : points)
    {
        const float x = pt[0], y = pt[1];
        const float v = PerlinNoise(x, y);
        // Without this flag a function that returned 0 everywhere would pass the symmetry and
        // range checks.
        anyNonZero |= v != 0.0f;
        EXPECT_EQ(v, PerlinNoise(-x, y));
        EXPECT_EQ(v, PerlinNoise(x, -y));
        EXPECT_EQ(v, PerlinNoise(-x, -y));
        EXPECT_LE(std::fabs(v), 1.0f);
    }
    EXPECT_TRUE(anyNonZero);

    // Period 256, with fractions that keep every bit when 256 is added.
    const float exact[][2] = {{0.5f, 0.25f}, {3.375f, 17.625f}, {200.75f, 1.125f}, {12.0625f, 99.5f}};
    for (const auto& pt : exact)
    {
        const float v = PerlinNoise(pt[0], pt[1]);
        EXPECT_NE(0.0f, v);
        EXPECT_EQ(v, PerlinNoise(pt[0] + 256.0f, pt[1]));
        EXPECT_EQ(v, PerlinNoise(pt[0], pt[1] + 512.0f));
    }
}

TEST(PerlinNoise, SmoothAndBounded)
{
    float lo = 0, hi = 0;
    for (int i = 0; i < 2000; ++i)
    {
        const float x = i * 0.0137f, y = i * 0.0291f;
        const float v = PerlinNoise(x, y);
        lo = std::fmin(lo, v);
        hi = std::fmax(hi, v);
        // A step of 0.001 may change the value by less than 0.01, which also catches a jump
        // between neighbouring lattice cells.
        EXPECT_LT(std::fabs(PerlinNoise(x + 0.001f, y) - v), 0.01f) << x << " " << y;
    }
    EXPECT_GE(lo, -1.0f);
    EXPECT_LE(hi, 1.0f);
    EXPECT_LT(lo, -0.2f);
    EXPECT_GT(hi, 0.2f);
}

TEST(PerlinNoise, CoordinatesBeyondTheIntegerRange)
{
    // Both values lie outside the 32-bit integer range, where a plain float-to-int conversion is
    // undefined.
    EXPECT_EQ(0.0f, PerlinNoise(3.0e9f, 5.0e12f)) << "such floats are whole numbers";
    EXPECT_TRUE(std::isnan(PerlinNoise(std::nanf(""), 1.0f)));
    EXPECT_TRUE(std::isnan(PerlinNoise(1.0f, INFINITY)));
}
