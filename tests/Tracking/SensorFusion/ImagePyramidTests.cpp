// The image pyramid halves each level from the one before: odd sides round
// down, each pixel the truncated mean of its block, and the level count
// stops before a side reaches 0.
#include <gtest/gtest.h>

#include "Tracking/SensorFusion/ImagePyramid.h"

namespace VRIX
{
namespace
{
TEST(ImagePyramid, HalvesEachLevelFromTheOneBefore)
{
    ImageBuffer source;
    ASSERT_TRUE(source.resize(KitSize{7, 5}));
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 7; ++x)
            source.row(y)[x] = static_cast<uint8_t>(10 * x + y);
    ImagePyramid pyramid(4);
    ASSERT_TRUE(pyramid.build(source, true, 16));
    ASSERT_EQ(pyramid.levelCount(), 3);  // 7x5, 3x2, 1x1; a fourth would be 0 wide
    EXPECT_NE(pyramid.level(0).pixels(), source.pixels());
    EXPECT_EQ(pyramid.level(1).width(), 3);
    EXPECT_EQ(pyramid.level(1).height(), 2);
    // (20 + 21 + 30 + 31) / 4 = 25.5, truncated.
    EXPECT_EQ(pyramid.level(1).row(0)[1], 25);
    EXPECT_EQ(pyramid.level(2).width(), 1);
    EXPECT_EQ(pyramid.level(2).height(), 1);
    EXPECT_EQ(pyramid.level(2).alignment(), 16u);

    // Without the copy, level 0 is the source's own pixels.
    ASSERT_TRUE(pyramid.build(source, false, 16));
    EXPECT_EQ(pyramid.level(0).pixels(), source.pixels());
    EXPECT_FALSE(pyramid.build(ImageBuffer(), false, 16));
    EXPECT_EQ(pyramid.levelCount(), 0);
}
}
}
