#include <gtest/gtest.h>

#include <cmath>

#include "Tracking/TextClassification/ShapeMoments.h"

using namespace VRIX;

namespace
{
ByteImage Image(int32_t w, int32_t h, std::initializer_list<std::pair<int32_t, int32_t>> ink, uint8_t value = 255)
{
    ByteImage image;
    ByteImage::create(image, w, h);
    for (const auto& [x, y] : ink)
        image.row(y)[x] = value;
    return image;
}

ByteImage Bar(int32_t w, int32_t h, int32_t x0, int32_t y0, int32_t bw, int32_t bh)
{
    ByteImage image;
    ByteImage::create(image, w, h);
    for (int32_t y = y0; y < y0 + bh; ++y)
        for (int32_t x = x0; x < x0 + bw; ++x)
            image.row(y)[x] = 255;
    return image;
}
}

TEST(TextShapeMoments, ComponentsAreEightConnectedInk)
{
    // A diagonal pair is one component, a pixel two columns away another;
    // ink of other values counts as ink.
    ByteImage image = Image(8, 4, {{0, 0}, {1, 1}, {4, 1}});
    image.row(2)[4] = 7;
    EXPECT_EQ(CountComponents(image), 2);
    EXPECT_EQ(CountComponents(Image(4, 4, {})), 0);
    EXPECT_EQ(image.row(0)[0], 255);  // the caller's image is untouched
}

TEST(TextShapeMoments, EllipseOfPixelsAndBars)
{
    const ShapeMoments one = ComputeShapeMoments(Image(5, 5, {{2, 3}}));
    EXPECT_EQ(one.count, 1);
    EXPECT_EQ(one.meanX, 2);
    EXPECT_EQ(one.meanY, 3);
    EXPECT_NEAR(one.major, 5.656854 * std::sqrt(1.0 / 6), 1e-5);
    EXPECT_NEAR(one.minor, one.major, 1e-6);
    EXPECT_NEAR(one.eccentricity, 0, 1e-3);
    EXPECT_EQ(one.angle, 0);

    const ShapeMoments horizontal = ComputeShapeMoments(Bar(20, 5, 3, 2, 10, 1));
    EXPECT_EQ(horizontal.angle, 0);
    EXPECT_GT(horizontal.major, 3 * horizontal.minor);
    EXPECT_NEAR(horizontal.axisRatio, horizontal.minor / horizontal.major, 1e-7);
    const ShapeMoments vertical = ComputeShapeMoments(Bar(5, 20, 2, 3, 1, 10));
    EXPECT_NEAR(vertical.angle, 90, 1e-4);
    // Slightly tilted from the horizontal: the second formula, near 90.
    ByteImage tilted = Bar(20, 5, 3, 2, 10, 1);
    tilted.row(3)[12] = 255;
    EXPECT_GT(std::fabs(ComputeShapeMoments(tilted).angle), 80);
    // mxx of a 10 x 1 bar: (sum x x / n - mean^2) / n^2.
    EXPECT_NEAR(horizontal.mxx, (horizontal.sumXX / 10 - 7.5f * 7.5f) / 100, 1e-6);

    const ShapeMoments none = ComputeShapeMoments(Image(4, 4, {}));
    EXPECT_EQ(none.count, 0);
    EXPECT_EQ(none.meanX, 0);
}
