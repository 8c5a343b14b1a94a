// The squared Tukey cut-off of a list of squared residuals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "Tracking/Geometry/TukeyThreshold.h"

namespace VRIX
{
namespace
{
// Builds a fresh list for a call, because the function under test reorders the list it is given.
KitVector<float> ListOf(std::initializer_list<float> values)
{
    KitVector<float> list;
    for (float v : values)
        list.pushBack(v);
    return list;
}

// Reference result for a correction factor and a median. The callers pass 1 + 5 / (2n - 6) for n
// values: n = 5 gives 2.25, n = 6 about 1.83. A negative factor, as for one or two values, loses
// its sign in the square.
float Expected(float factor, float median)
{
    const float c = 4.6851f * (1.4826f * factor * std::sqrt(median));
    return c * c;
}

TEST(TukeyThreshold, SmallListsAndTheirCorrection)
{
    struct Case
    {
        std::initializer_list<float> values;
        // Divides the median before its root is taken: the five values with median 9 and divisor 4
        // are expected to act like a median of 2.25.
        int32_t divisor;
        float expected;
    } cases[] = {
        {{4}, 1, Expected(1.0f + 5.0f / -4.0f, 4)},           // factor -0.25, hidden by squaring
        {{1, 4}, 1, Expected(1.0f + 5.0f / -2.0f, 4)},        // rank 1: the upper middle value
        {{1, 9, 4, 16, 25}, 1, Expected(1.0f + 5.0f / 4.0f, 9)},
        {{1, 9, 4, 16, 25}, 4, Expected(1.0f + 5.0f / 4.0f, 9.0f / 4.0f)},
        {{7, 7, 7, 7, 7, 7}, 1, Expected(1.0f + 5.0f / 6.0f, 7)},
    };
    for (const Case& c : cases)
    {
        KitVector<float> list = ListOf(c.values);
        EXPECT_FLOAT_EQ(TukeyThresholdSquared(list, c.divisor), c.expected) << list.size();
    }
    // Checks the helper by hand: two values give the factor 1 - 2.5 = -1.5, the root of 4 is 2,
    // and +1.5 yields the same square.
    EXPECT_FLOAT_EQ(Expected(-1.5f, 4), std::pow(4.6851f * 1.4826f * 1.5f * 2.0f, 2.0f));

    // Three values divide by zero: every residual passes. An empty list is
    // never read and answers the same.
    KitVector<float> three = ListOf({1, 2, 3});
    // With n = 3 the term 2n - 6 is 0, and the float division gives infinity instead of trapping.
    EXPECT_TRUE(std::isinf(TukeyThresholdSquared(three, 1)));
    KitVector<float> empty;
    EXPECT_TRUE(std::isinf(TukeyThresholdSquared(empty, 1)));

    // Not-a-number residuals stop the selection's scans like any other
    // value: the selection stays inside the list.
    const float nan = std::nanf("");
    for (int at = 0; at < 9; ++at)
    {
        KitVector<float> list = ListOf({5, 1, 8, 3, 9, 2, 7, 4, 6});
        list[static_cast<uint64_t>(at)] = nan;
        // The result is ignored, since a median among unordered values means little. What counts
        // is that the call returns without leaving the list.
        TukeyThresholdSquared(list, 1);
        KitVector<float> all = ListOf({nan, nan, nan, nan, nan, 1, nan});
        TukeyThresholdSquared(all, 1);
    }
}

TEST(TukeyThreshold, TheSelectionLeavesTheListPartlyOrderedAroundTheMedian)
{
    // The fixed seed makes a failure repeatable.
    std::mt19937 random(7);
    for (int n : {1, 2, 5, 6, 7, 64, 1000, 1001})
        for (int round = 0; round < 20; ++round)
        {
            std::vector<float> values(static_cast<size_t>(n));
            for (float& v : values)
                v = static_cast<float>(random() % 50);  // duplicates on purpose
            KitVector<float> list;
            for (float v : values)
                list.pushBack(v);
            TukeyThresholdSquared(list, 1);
            std::vector<float> sorted = values;
            std::sort(sorted.begin(), sorted.end());
            // Rank n / 2: for n = 6 that is index 3, the upper middle value, and for n = 7 also
            // index 3, the exact middle.
            const uint64_t k = static_cast<uint64_t>(n) / 2;
            ASSERT_EQ(list[k], sorted[k]) << n;
            for (uint64_t i = 0; i < list.size(); ++i)
            {
                // Both sides allow equality, as duplicates of the median may land on either side.
                if (i < k)
                {
                    ASSERT_LE(list[i], list[k]) << n << " " << i;
                }
                else if (i > k)
                {
                    ASSERT_GE(list[i], list[k]) << n << " " << i;
                }
            }
            // A reordering, nothing lost.
            std::vector<float> after(list.begin(), list.end());
            std::sort(after.begin(), after.end());
            ASSERT_EQ(after, sorted);
        }
}
}
}
