/*
 * Gradient evaluation, packing and key count repair are checked with exact integer results. Key
 * times are 16-bit numbers in which 65535 stands for 1.0. Colour and alpha keys share the m_Keys
 * array but have separate counts and times, so one entry can hold a colour and an alpha that
 * belong to different times. PackedGradient merges both time lists into one ascending list with a
 * fixed-point reciprocal for each gap.
 */
#include <gtest/gtest.h>

#include "Runtime/Math/Gradient.h"

namespace gradient_tests
{
TEST(Gradient, DefaultIsOpaqueWhiteEverywhere)
{
    const Gradient gradient;
    for (float t : {-1.0f, 0.0f, 0.3f, 1.0f, 2.0f})
        EXPECT_EQ(ColorRGBA32(255, 255, 255, 255), gradient.Evaluate(t)) << t;
    PackedGradient packed;
    packed.Build(gradient);
    EXPECT_EQ(2u, packed.count);
    EXPECT_EQ(0u, packed.times[0]);
    EXPECT_EQ(65535u, packed.times[1]);
    // The reciprocal of the gap before the key, rounded up by one: 2^24 / 65535 = 256, plus 1.
    EXPECT_EQ(257u, packed.rcp[1]);
    EXPECT_EQ(0xFFFFFFFFu, packed.colors[0]);
}

TEST(Gradient, ChannelsInterpolateInIntegerSteps)
{
    Gradient gradient;
    gradient.m_Keys[0] = ColorRGBA32(255, 0, 0, 255);
    gradient.m_Keys[1] = ColorRGBA32(0, 0, 255, 255);
    // Halfway gives 127 and not 128, because the fraction is dropped: 255 * 128 >> 8 = 127.
    EXPECT_EQ(ColorRGBA32(127, 0, 127, 255), gradient.Evaluate(0.5f));
    EXPECT_EQ(gradient.Evaluate(0.0f), gradient.Evaluate(-1.0f));
    EXPECT_EQ(gradient.Evaluate(1.0f), gradient.Evaluate(2.0f));
    EXPECT_EQ(ColorRGBA32(255, 0, 0, 255), gradient.Evaluate(0.0f));
    EXPECT_EQ(ColorRGBA32(0, 0, 255, 255), gradient.Evaluate(1.0f));

    // Alpha follows its own keys: three of them, fading out and back.
    gradient.m_NumAlphaKeys = 3;
    gradient.m_Keys[0].a = 255;
    gradient.m_Keys[1].a = 0;
    gradient.m_Keys[2].a = 255;
    // 32768 is the middle of the 16-bit range, so Evaluate(0.5) lands on the transparent key.
    gradient.m_AlphaTimes[1] = 32768;
    gradient.m_AlphaTimes[2] = 65535;
    EXPECT_EQ(0, gradient.Evaluate(0.5f).a);
    EXPECT_EQ(255, gradient.Evaluate(1.0f).a);
    EXPECT_EQ(127, gradient.Evaluate(0.25f).a);  // 255 - (255 * 128 >> 8), in wrapping arithmetic
}

TEST(Gradient, PackingMergesTheKeyTimes)
{
    Gradient gradient;
    gradient.m_NumColorKeys = 3;
    gradient.m_ColorTimes[1] = 20000;
    gradient.m_ColorTimes[2] = 65535;
    gradient.m_Keys[2] = ColorRGBA32(0, 0, 0, 255);
    gradient.m_NumAlphaKeys = 3;
    gradient.m_AlphaTimes[1] = 20000;  // the same time as colour key 1
    gradient.m_AlphaTimes[2] = 65535;
    gradient.m_Keys[1].a = 10;
    PackedGradient packed;
    packed.Build(gradient);
    // Six key times merge to three, since both lists hold 0, 20000 and 65535.
    ASSERT_EQ(3u, packed.count);
    EXPECT_EQ(0u, packed.times[0]);
    EXPECT_EQ(20000u, packed.times[1]);
    EXPECT_EQ(65535u, packed.times[2]);
    EXPECT_EQ((1u << 24) / 20000 + 1, packed.rcp[1]);
    // The gap counts, not the time: 65535 - 20000 = 45535.
    EXPECT_EQ((1u << 24) / 45535 + 1, packed.rcp[2]);
    // Alpha sits in the top byte of a packed colour.
    EXPECT_EQ(10u, packed.colors[1] >> 24);

    // Unsorted times come out ascending.
    Gradient unsorted;
    unsorted.m_NumColorKeys = 2;
    unsorted.m_ColorTimes[0] = 0;
    unsorted.m_ColorTimes[1] = 65535;
    unsorted.m_NumAlphaKeys = 4;
    const uint16_t alphaTimes[] = {50000, 1000, 30000, 65535};
    for (int i = 0; i < 4; ++i)
        unsorted.m_AlphaTimes[i] = alphaTimes[i];
    packed.Build(unsorted);
    // The colour times 0 and 65535 join four alpha times, one of them also 65535, which leaves
    // five distinct times.
    ASSERT_EQ(5u, packed.count);
    for (uint32_t k = 1; k < packed.count; ++k)
        EXPECT_LT(packed.times[k - 1], packed.times[k]);
}

TEST(Gradient, KeyCountsAreRepairedAfterReading)
{
    Gradient gradient;
    gradient.m_NumColorKeys = 1;
    gradient.m_Keys[0] = ColorRGBA32(10, 20, 30, 40);
    gradient.m_Keys[1] = ColorRGBA32(1, 2, 3, 4);
    gradient.m_ColorTimes[0] = 500;
    // A single colour key is doubled into two that span the full range. Key 1 takes over the
    // colour 10, 20, 30 but keeps its 4, which belongs to the alpha keys.
    gradient.ValidateKeyCounts();
    EXPECT_EQ(2, gradient.m_NumColorKeys);
    EXPECT_EQ(ColorRGBA32(10, 20, 30, 4), gradient.m_Keys[1]);
    EXPECT_EQ(0, gradient.m_ColorTimes[0]);
    EXPECT_EQ(65535, gradient.m_ColorTimes[1]);
    const ColorRGBA32 constant = gradient.Evaluate(0.7f);
    EXPECT_EQ(10, constant.r);
    EXPECT_EQ(20, constant.g);
    EXPECT_EQ(30, constant.b);

    // Counts above eight are limited to the eight keys there are.
    gradient.m_NumColorKeys = 200;
    gradient.m_NumAlphaKeys = 9;
    gradient.ValidateKeyCounts();
    EXPECT_EQ(8, gradient.m_NumColorKeys);
    EXPECT_EQ(8, gradient.m_NumAlphaKeys);
}
}
