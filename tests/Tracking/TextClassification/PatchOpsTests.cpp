/*
 * Checks the patch operations on tiny images whose results can be worked out by hand. A ramp image
 * gives each pixel a value that encodes its position, so a wrong row or column shows up as a wrong
 * grey level.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Tracking/TextClassification/PatchOps.h"

using namespace VRIX;

namespace
{
// Neighbours differ by 10 across and 1 down; at 10 x 4 the largest value is 93, so nothing wraps.
ByteImage Ramp(int32_t width, int32_t height)
{
    ByteImage image;
    ByteImage::create(image, width, height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            image.row(y)[x] = static_cast<uint8_t>(10 * x + y);
    return image;
}
}

TEST(TextPatchOps, BinarisesAroundTheOtsuLevel)
{
    // The zeros at both ends stay 0 in the output for either ink polarity.
    const uint8_t patch[8] = {0, 40, 40, 40, 180, 180, 180, 0};
    uint8_t out[8];
    // Factor 1: dark ink takes levels 1..t, light ink levels above t.
    EXPECT_EQ(PatchOps::binarise(patch, 8, 1, 8, out, 8, true, 1.0f), 40);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{0, 255, 255, 255, 0, 0, 0, 0}));
    EXPECT_EQ(PatchOps::binarise(patch, 8, 1, 8, out, 8, false, 1.0f), 40);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 0}));
    const uint8_t empty[4] = {};
    PatchOps::binarise(empty, 4, 1, 4, out, 4, true, 1.2f);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(4, 0));
}

TEST(TextPatchOps, WarpsResizesAndCopies)
{
    const ByteImage source = Ramp(10, 4);
    ByteImage target;
    ByteImage::create(target, 12, 4);
    // A non-zero fill tells pixels left alone from pixels written as 0.
    target.fill(7);
    const float identity[6] = {1, 0, 0, 0, 1, 0};
    PatchOps::warpAffine(source, target, identity, 1);
    EXPECT_EQ(target.row(2)[9], source.row(2)[9]);
    EXPECT_EQ(target.row(2)[10], 7);  // outside the source: kept
    // With a last argument of 0, target pixels outside the source are cleared instead.
    PatchOps::warpAffine(source, target, identity, 0);
    EXPECT_EQ(target.row(3)[9], source.row(3)[9]);
    EXPECT_EQ(target.row(3)[10], 0);

    ByteImage three;
    ByteImage::create(three, 3, 4);
    // Columns map by truncation: 2 * 10 / 3 = 6.67 reads column 6.
    PatchOps::resizeNearest(source, three);
    EXPECT_EQ(three.row(1)[0], source.row(1)[0]);
    EXPECT_EQ(three.row(1)[1], source.row(1)[3]);
    EXPECT_EQ(three.row(1)[2], source.row(1)[6]);

    ByteImage piece;
    ByteImage::create(piece, 3, 2);
    PatchOps::copyOut(source, TextPoint{4, 1}, piece);
    EXPECT_EQ(piece.row(1)[2], source.row(2)[6]);
    ByteImage canvas;
    ByteImage::create(canvas, 6, 6);
    PatchOps::copyInto(piece, canvas, TextPoint{2, 3});
    EXPECT_EQ(canvas.row(4)[4], piece.row(1)[2]);
    EXPECT_EQ(canvas.row(2)[2], 0);
    // A rectangle reaching past an image is clipped, not written beyond it.
    PatchOps::copyInto(source, canvas, TextPoint{4, 4});
    // Only 2 x 2 source pixels fit, so canvas (5, 5) holds source (1, 1), which is 11.
    EXPECT_EQ(canvas.row(5)[5], source.row(1)[1]);

    const TextPointF from[3] = {{0, 0}, {1, 0}, {0, 1}}, to[3] = {{2, 3}, {4, 3}, {2, 6}};
    float m[6];
    ASSERT_TRUE(PatchOps::affineFromTriangles(from, to, m));
    EXPECT_NEAR(m[0], 2, 1e-6);
    EXPECT_NEAR(m[4], 3, 1e-6);
}
