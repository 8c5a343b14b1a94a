#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/TextClassification/MserRegionExtractor.h"
#include "tests/support/ProcessorCount.h"

using namespace VRIX;

namespace
{
// Two dark cones and a bright one (inside a darker plateau), one dark cone
// cut by the image's left edge; 4 levels a pixel, so that each grows slowly
// through every level and its variation stays low.
ByteImage ConeFrame()
{
    ByteImage image;
    ByteImage::create(image, 120, 84);
    image.fill(128);
    for (int32_t y = 40; y < 82; ++y)
        for (int32_t x = 28; x < 74; ++x)
            image.row(y)[x] = 90;
    const struct
    {
        int32_t cx, cy, r;
        bool dark;
    } cones[] = {{20, 20, 14, true}, {60, 22, 14, true}, {50, 60, 14, false}, {4, 62, 12, true}};
    for (const auto& c : cones)
        for (int32_t y = c.cy - c.r; y <= c.cy + c.r; ++y)
            for (int32_t x = std::max(0, c.cx - c.r); x <= c.cx + c.r; ++x)
            {
                const double d = std::hypot(x - c.cx, y - c.cy);
                if (d <= c.r)
                    image.row(y)[x] = static_cast<uint8_t>(c.dark ? 20 + int(4 * d) : 235 - int(4 * d));
            }
    return image;
}

struct Found
{
    int32_t processors = 0;
    std::vector<std::unique_ptr<TextRegion>> dark, bright;
};

Found Detect(const ByteImage& image)
{
    MserRegionExtractor extractor{VerifierModel{}};
    EXPECT_TRUE(extractor.configure(image.width, image.height));
    KitVector<TextRegion*> dark, bright;
    EXPECT_TRUE(extractor.detect(image, dark, bright));
    Found found;
    found.processors = extractor.processorCount;
    for (TextRegion* r : dark)
        found.dark.emplace_back(r);
    for (TextRegion* r : bright)
        found.bright.emplace_back(r);
    return found;
}

ByteImage Mask(int32_t w, int32_t h)
{
    ByteImage mask;
    ByteImage::create(mask, w + 2, h + 2);
    return mask;
}
}

// Compact cones are accepted without the verifier (compactness above 0.2):
// each polarity's list holds its cones, with their boxes, pixels, profile
// points, strokes and border flags; two processors give the same lists.
TEST(RegionExtractor, FindsTheConesOfEachPolarity)
{
    const ByteImage image = ConeFrame();
    const Found one = Detect(image);
    ASSERT_FALSE(one.dark.empty());
    ASSERT_FALSE(one.bright.empty());
    bool edgeCone = false, innerCone = false;
    for (const auto& r : one.dark)
    {
        EXPECT_EQ(r->polarity, 1);
        EXPECT_EQ(r->pixels.size(), static_cast<uint64_t>(r->area));
        EXPECT_FLOAT_EQ(r->textScore, 50);
        EXPECT_GT(r->strokeWidth, 0);
        EXPECT_GE(r->topLeft.y, r->yMin);
        EXPECT_LT(r->meanGrey, 60);
        edgeCone = edgeCone || (r->touchesBorder && r->xMin == 0);
        innerCone = innerCone || (!r->touchesBorder && r->xMin >= 6 && r->xMax <= 34);
    }
    EXPECT_TRUE(edgeCone);
    EXPECT_TRUE(innerCone);
    for (const auto& r : one.bright)
        EXPECT_EQ(r->polarity, 0);

    Found two;
    {
        const orvex::test::ProcessorCountScope processors(2);
        two = Detect(image);
    }
    EXPECT_EQ(two.processors, 2);
    EXPECT_EQ(one.processors, 1);
    ASSERT_EQ(two.dark.size(), one.dark.size());
    ASSERT_EQ(two.bright.size(), one.bright.size());
    for (size_t i = 0; i < one.dark.size(); ++i)
    {
        EXPECT_EQ(two.dark[i]->area, one.dark[i]->area);
        EXPECT_EQ(two.dark[i]->xMin, one.dark[i]->xMin);
    }
}

TEST(RegionExtractor, ShapeStatisticsCountHolesAndCrossings)
{
    MserRegionExtractor extractor{VerifierModel{}};
    // A ring: an 8 x 8 square with a 4 x 4 hole, box at (2, 2).
    ByteImage mask = Mask(12, 12);
    for (int32_t y = 2; y < 10; ++y)
        for (int32_t x = 2; x < 10; ++x)
            mask.row(y + 1)[x + 1] = (x >= 4 && x < 8 && y >= 4 && y < 8) ? 0 : 1;
    RegionInfo box;
    box.x = box.y = 2;
    box.w = box.h = 8;
    float holeRatio = 0;
    int32_t counts[4];
    extractor.shapeStats(box, 48, holeRatio, counts, mask);
    EXPECT_EQ(counts[0], 1);
    EXPECT_FLOAT_EQ(holeRatio, 16.0f / 48);
    EXPECT_EQ(counts[2], 4);  // the middle row crosses ink, hole, ink
    EXPECT_EQ(counts[1], 2);

    // 31 holes: a comb of pillars closed at the top and bottom.
    ByteImage grid = Mask(63, 3);
    for (int32_t x = 0; x < 63; ++x)
        for (int32_t y = 0; y < 3; ++y)
            grid.row(y + 1)[x + 1] = (y == 1 && x % 2 == 1) ? 0 : 1;
    RegionInfo wide;
    wide.w = 63;
    wide.h = 3;
    extractor.shapeStats(wide, 63 * 3 - 31, holeRatio, counts, grid);
    EXPECT_EQ(counts[0], 31);
}

TEST(RegionExtractor, StrokeWidthOfABar)
{
    // A bar 20 wide and 4 high: the vertical run (counted twice through the
    // pixel) is the narrowest.
    ByteImage mask = Mask(30, 10);
    TextRegion bar;
    TextRegion::init(bar);
    for (int32_t y = 3; y < 7; ++y)
        for (int32_t x = 5; x < 25; ++x)
        {
            mask.row(y + 1)[x + 1] = 1;
            bar.pixels.pushBack(TextRegionPoint{x, y});
        }
    float mean = 0, spread = 0;
    MserRegionExtractor::strokeWidth(mask, bar, 1, 100, mean, spread);
    // Inside the bar the estimate is 5 (4 rows, the pixel counted twice);
    // the ends' diagonals are shorter.
    EXPECT_LE(mean, 5);
    EXPECT_GT(mean, 4);
    EXPECT_GT(spread, 0);
    // A bar twice as high has strokes about twice as wide.
    ByteImage tall = Mask(30, 12);
    TextRegion wide;
    TextRegion::init(wide);
    for (int32_t y = 1; y < 9; ++y)
        for (int32_t x = 5; x < 25; ++x)
        {
            tall.row(y + 1)[x + 1] = 1;
            wide.pixels.pushBack(TextRegionPoint{x, y});
        }
    float wideMean = 0;
    MserRegionExtractor::strokeWidth(tall, wide, 1, 100, wideMean, spread);
    EXPECT_GT(wideMean, 1.6f * mean);
}
