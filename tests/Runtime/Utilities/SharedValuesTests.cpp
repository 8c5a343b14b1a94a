/*
 * Tests the random generator, the integer range built on it, and a few small shared helpers. The
 * generator has four 32-bit words of state, and expected results are worked out from a second
 * generator with the same seed, which stays in step as long as both draw equally often.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Runtime/Math/Gradient.h"
#include "Runtime/Utilities/Random.h"
#include "Runtime/Utilities/SharedValues.h"

namespace
{
TEST(Random, SeedSpreadsAndXorshiftSteps)
{
    Rand random(7);
    EXPECT_EQ(7u, random.x);
    // With m = 1812433253, each word is the previous one times m plus 1, modulo 2^32. Substituting
    // y into that step gives z = 7 * m * m + m + 1, hence the addend 1812433254.
    EXPECT_EQ(7u * 1812433253u + 1u, random.y);
    // The closed forms of the seeding.
    EXPECT_EQ(7u * 88293849u + 1812433254u, random.z);
    EXPECT_EQ(7u * 1790253981u + 1900727103u, random.w);

    Rand reference(7);
    uint32_t s = reference.x;
    s ^= s << 11;
    const uint32_t expected = reference.w ^ (reference.w >> 19) ^ s ^ (s >> 8);
    EXPECT_EQ(expected, random.Get());
    // A step moves the words down by one place: x takes the old y, and the new result becomes w.
    EXPECT_EQ(reference.y, random.x);
    EXPECT_EQ(expected, random.w);
}

TEST(Random, RandomRangeIntTable)
{
    Rand& global = GetScriptingRandom();
    // The copy proves that equal bounds return at once without drawing, leaving the shared
    // sequence where it was.
    const Rand before = global;
    EXPECT_EQ(5, RandomRangeInt(5, 5));
    EXPECT_EQ(0, std::memcmp(&before, &global, sizeof(Rand)));

    struct Case
    {
        int32_t min, max, low, high;  // results in [low, high]
    };
    // The second bound is excluded in either direction, so (10, 0) gives 1 to 10. The widest case
    // has a span of 2^32 - 1, which fits only in unsigned arithmetic.
    const Case cases[] = {
        {0, 10, 0, 9},
        {10, 0, 1, 10},
        {-3, 3, -3, 2},
        {INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX - 1},
        {7, 8, 7, 7},
    };
    for (const Case& c : cases)
        for (int i = 0; i < 200; ++i)
        {
            const int32_t value = RandomRangeInt(c.min, c.max);
            ASSERT_GE(value, c.low) << c.min << ".." << c.max;
            ASSERT_LE(value, c.high) << c.min << ".." << c.max;
        }

    // The rule itself on a known generator: min + r mod (max - min).
    Rand a(42), b(42);
    EXPECT_EQ(static_cast<int32_t>(3 + b.Get() % 10u), RandomRangeInt(a, 3, 13));
    EXPECT_EQ(static_cast<int32_t>(13 - b.Get() % 10u), RandomRangeInt(a, 13, 3));
}

TEST(SharedValues, SmallHelpers)
{
    const InverseDeltaTime usable = SafeInverseDeltaTime(0.5f);
    EXPECT_FLOAT_EQ(2.0f, usable.inverse);
    EXPECT_FLOAT_EQ(1.0f, usable.factor);
    // 0.00001 itself already counts as too small; such steps get the fixed pair 1 and 0.00001.
    for (float step : {0.0f, 0.00001f, -1.0f})
    {
        const InverseDeltaTime safe = SafeInverseDeltaTime(step);
        EXPECT_FLOAT_EQ(1.0f, safe.inverse);
        EXPECT_FLOAT_EQ(0.00001f, safe.factor);
    }
    int value = 3;
    EXPECT_EQ(&value, ReturnArgument(&value));

    // The default gradient: two white opaque keys at the ends.
    const Gradient gradient;
    EXPECT_EQ(2, gradient.m_NumColorKeys);
    EXPECT_EQ(2, gradient.m_NumAlphaKeys);
    EXPECT_EQ(ColorRGBA32(255, 255, 255, 255), gradient.m_Keys[0]);
    EXPECT_EQ(ColorRGBA32(255, 255, 255, 255), gradient.m_Keys[1]);
    EXPECT_EQ(ColorRGBA32(0, 0, 0, 0), gradient.m_Keys[7]);
    // Key times span 0 to 65535, and slots past the key count stay zero.
    EXPECT_EQ(0, gradient.m_ColorTimes[0]);
    EXPECT_EQ(65535, gradient.m_ColorTimes[1]);
    EXPECT_EQ(65535, gradient.m_AlphaTimes[1]);
    EXPECT_EQ(0, gradient.m_AlphaTimes[2]);
}

}
