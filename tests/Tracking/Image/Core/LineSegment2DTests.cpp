/*
 * Follows a line segment through its life: pixels are added and update the running sums, the
 * endpoints are projected onto a fitted line, and the direction is then recomputed from them. The
 * steps share the segment's public fields, so each check depends on the calls before it. The
 * second test draws segments into a small 16-bit image and reads single pixels back, covering the
 * valid flag, the end markers, clipping and the normal.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Tracking/Image/Core/LineSegment2D.h"

namespace
{
using namespace VRIX;

TEST(KitLineSegment2D, PixelsDirectionAndProjection)
{
    LineSegment2D segment;
    EXPECT_GE(segment.pixels.capacity(), 10u);
    segment.addPixel(3, 4, 7, 3.0f, 4.0f);
    segment.addPixel(4, 4, 9, -3.0f, -4.0f);  // the sum cancels: no direction, no NaN
    EXPECT_EQ(segment.valueSum, 16u);
    EXPECT_EQ(segment.pixels.size(), 2u);
    EXPECT_EQ(segment.meanGradientX, 0.0f);
    EXPECT_EQ(segment.meanGradientY, 0.0f);
    segment.addPixel(5, 4, 1, 0.0f, 2.0f);
    // The mean gradient is a unit vector, not an average: the sum after three pixels is (0, 2),
    // which gives 1, where dividing by three would give 0.67.
    EXPECT_FLOAT_EQ(segment.meanGradientY, 1.0f);

    segment.x0 = segment.x1 = 2.0f;
    segment.y0 = segment.y1 = 7.0f;
    // Both ends coincide, so there is no direction to compute and the call reports false.
    EXPECT_FALSE(segment.updateDirection());
    EXPECT_EQ(segment.lengthSquared, 0.0f);

    segment.projectEndpoints(0, 0, 3);  // no line: unchanged
    EXPECT_EQ(segment.x0, 2.0f);
    segment.x1 = 9.0f;
    segment.y1 = 1.0f;
    // The arguments are a, b and c of ax + by + c = 0, here the vertical line x = 5. Each end
    // moves at right angles to it, so x becomes 5 and y stays.
    segment.projectEndpoints(1, 0, -5);
    EXPECT_FLOAT_EQ(segment.x0, 5.0f);
    EXPECT_FLOAT_EQ(segment.y0, 7.0f);
    EXPECT_FLOAT_EQ(segment.x1, 5.0f);
    EXPECT_FLOAT_EQ(segment.y1, 1.0f);
    // Projection moves the ends, so length and direction are refreshed afterwards: from (5, 7) to
    // (5, 1) is 6 long and points along -y.
    ASSERT_TRUE(segment.updateDirection());
    EXPECT_FLOAT_EQ(segment.length, 6.0f);
    EXPECT_FLOAT_EQ(segment.directionY, -1.0f);

    segment.valid = 1;
    segment.reset();
    EXPECT_EQ(segment.valid, 0);
    EXPECT_EQ(segment.valueSum, 0u);
    EXPECT_TRUE(segment.pixels.empty());
    EXPECT_TRUE(segment.values.empty());
    EXPECT_EQ(segment.gradientSumY, 0.0f);

    KitVector<LinePointF> profile;
    // The step (0.5, 2) is divided by its larger component, giving (0.25, 1), and taken from -3 to
    // 3 times: 2 * 3 + 1 = 7 samples with the centre at index 3.
    LineSegment2D::sampleProfile(0.5f, 2.0f, 3, profile);
    ASSERT_EQ(profile.size(), 7u);
    const float want[7][2] = {{-0.75f, -3}, {-0.5f, -2}, {-0.25f, -1}, {0, 0}, {0.25f, 1}, {0.5f, 2}, {0.75f, 3}};
    for (int k = 0; k < 7; ++k)
    {
        EXPECT_FLOAT_EQ(profile[k].x, want[k][0]) << k;
        EXPECT_FLOAT_EQ(profile[k].y, want[k][1]) << k;
    }
}

TEST(KitLineSegment2D, DebugDrawing)
{
    ImageBuffer16 image;
    ASSERT_TRUE(image.resize(KitSize{10, 8}));
    // The background value differs from each colour tested below, black included, so an untouched
    // pixel can be told from a drawn one.
    const auto clear = [&] {
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 10; ++x)
                image.row(y)[x] = 0x1111;
    };
    clear();
    LineSegment2D segment;
    segment.x0 = 1.4f;
    segment.y0 = 3.6f;
    segment.x1 = 6.2f;
    segment.y1 = 3.6f;
    LineSegment2D::drawDebug(segment, image, true, true);  // not accepted: nothing
    EXPECT_EQ(image.row(4)[3], 0x1111);

    segment.valid = 1;
    LineSegment2D::drawDebug(segment, image, false, false);
    // The ends are rounded to the nearest pixel: (1.4, 3.6) becomes (1, 4) and (6.2, 3.6) becomes
    // (6, 4), both drawn.
    for (int x = 0; x < 10; ++x)
        EXPECT_EQ(image.row(4)[x], x >= 1 && x <= 6 ? 0x07E0 : 0x1111) << x;
    // End 0 at x = 1 gets no ring; end 1 at (6, 4) a black one around it.
    LineSegment2D::drawDebug(segment, image, false, true);
    EXPECT_EQ(image.row(3)[0], 0x1111);
    EXPECT_EQ(image.row(3)[6], 0x0000);
    EXPECT_EQ(image.row(5)[7], 0x0000);
    // The ring leaves its centre pixel in the line's colour.
    EXPECT_EQ(image.row(4)[6], 0x07E0);

    // Steep, running off the image, with its normal: clipped, no NaN normal
    // from a gradient-free segment.
    clear();
    segment.x0 = 2.0f;
    segment.y0 = -3.0f;
    segment.x1 = 4.0f;
    segment.y1 = 20.0f;
    segment.addPixel(0, 0, 0, 1.0f, 0.0f);
    LineSegment2D::drawDebug(segment, image, true, false);
    for (int y = 0; y < 8; ++y)
    {
        int green = 0;
        for (int x = 0; x < 10; ++x)
            green += image.row(y)[x] == 0x07E0;
        // The line is steeper than 45 degrees, so it has one pixel in each row; a gap or a doubled
        // pixel would change the count.
        EXPECT_EQ(green, 1) << y;
    }
    // The normal runs 5 pixels right from the midpoint (3, 8) - off the
    // image below, so nothing red.
    int red = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x)
            red += image.row(y)[x] == 0xF800;
    EXPECT_EQ(red, 0);
    segment.y1 = 6.0f;  // midpoint (3, 1): the normal (3..8, 1)
    clear();
    LineSegment2D::drawDebug(segment, image, true, false);
    // The normal ends at x = 3 + 5 = 8, so column 9 keeps the background. The midpoint of the rows
    // -3 and 6 is 1.5, drawn in row 1.
    EXPECT_EQ(image.row(1)[8], 0xF800);
    EXPECT_EQ(image.row(1)[9], 0x1111);
}
}
