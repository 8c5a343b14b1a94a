/*
 * Tests text regions, the blocks that gather them, and the binarisation of a whole line from a
 * block. The first tests use filled rectangles whose areas and bounds are easy to count, and pin
 * down which objects a block frees. The last one renders real text, builds a grey line and its
 * region mask from it, and compares the resulting mask with the rendered glyphs. Blocks go through
 * init before use, and destroy releases what they hold.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Tracking/TextDetection/Engine/LineBinarisation.h"
#include "Tracking/TextDetection/Engine/TextBlock.h"
#include "tests/support/TextRendering.h"

using namespace VRIX;

namespace
{
// Bounds are inclusive at both ends, so 0,0 to 3,3 gives 16 pixels, and area equals the pixel
// count. The caller owns the result and must give it to a single owner: a unique_ptr, or a block's
// characters list.
TextRegion* Region(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t polarity)
{
    auto* region = new TextRegion();
    TextRegion::init(*region);
    region->polarity = polarity;
    region->xMin = x0;
    region->yMin = y0;
    region->xMax = x1;
    region->yMax = y1;
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x)
            region->pixels.pushBack(TextRegionPoint{x, y});
    region->area = static_cast<int32_t>(region->pixels.size());
    return region;
}
}

TEST(TextRegions, MergeKeepsPolarityApartAndAddsAreas)
{
    // The rectangles a and b share 4 pixels, so a true union would be 32, not 36. A refused merge
    // must leave a as it was, and a successful one must not delete b, which its unique_ptr still
    // frees.
    std::unique_ptr<TextRegion> a(Region(0, 0, 3, 3, 1)), b(Region(2, 2, 5, 6, 1)), c(Region(9, 9, 9, 9, 0));
    EXPECT_FALSE(TextRegion::merge(*a, *c));
    EXPECT_EQ(a->area, 16);
    EXPECT_EQ(a->pixels.size(), 16u);
    ASSERT_TRUE(TextRegion::merge(*a, *b));
    EXPECT_EQ(a->area, 16 + 20);  // the overlap counts twice
    EXPECT_EQ(a->pixels.size(), 36u);
    EXPECT_EQ(a->xMax, 5);
    EXPECT_EQ(a->yMax, 6);
    EXPECT_EQ(a->xMin, 0);
}

TEST(TextBlocks, HeightsStrokesPaintingAndDestruction)
{
    TextBlock block;
    TextBlock::init(block);
    for (float gap : {6.4f, 6.5f})
    {
        block.geometry.topLeft = TextPointF{10, 20};
        block.geometry.bottomLeft = TextPointF{10, 20 + gap};
        // The height is rounded to the nearest whole number: 6.4 gives 6 and 6.5 gives 7. The 6.45
        // here merely tells the two cases apart.
        EXPECT_EQ(TextBlock::leftHeight(block), gap < 6.45f ? 6 : 7);
    }
    std::unique_ptr<TextRegion> kept(Region(1, 1, 2, 5, 1));
    kept->strokeWidth = 2;
    block.regions.pushBack(kept.get());
    TextBlock::updateStrokeStats(block);
    EXPECT_FLOAT_EQ(block.meanStrokeWidth, 2);
    EXPECT_FLOAT_EQ(block.meanStrokeRatio, 0.5f);
    ByteImage mask;
    ByteImage::create(mask, 8, 8);
    // The 9s show that painting also clears what lies outside the regions: the corner must become
    // 0.
    mask.fill(9);
    TextBlock::paintRegions(block, mask);
    EXPECT_EQ(mask.row(3)[2], 255);
    EXPECT_EQ(mask.row(0)[0], 0);
    // The block's own components go with it; the detector's regions stay.
    block.characters.pushBack(Region(0, 0, 1, 1, 1));
    // Destroying the block must not delete what regions points to, or kept's unique_ptr would free
    // it a second time. The region in characters has no other owner, so it is freed here.
    TextBlock::destroy(block);
    EXPECT_EQ(kept->area, 10);
    EXPECT_TRUE(block.regions.empty());
    EXPECT_TRUE(block.characters.empty());
}

TEST(TextLineBinarisation, StripsOfWideLines)
{
    // Starts lie 80 apart, twice the height. There is none at 320, so the last start has 160
    // columns left before the line's end.
    const KitVector<int32_t> strips = LineStrips(400, 40, false);
    ASSERT_EQ(strips.size(), 4u);
    EXPECT_EQ(strips[0], 0);
    EXPECT_EQ(strips[1], 80);
    EXPECT_EQ(strips[2], 160);
    EXPECT_EQ(strips[3], 240);
    EXPECT_TRUE(LineStrips(280, 40, false).empty());  // ratio 7
    // With the flag set, the same 280 x 40 line is divided after all.
    EXPECT_FALSE(LineStrips(280, 40, true).empty());
}

// A rectified line (rendered text, 54 rows: 48 and 3 on each side) comes
// out as a 48-row text mask whose ink lies within a pixel of the rendered
// glyphs', by each of the three methods.
TEST(TextLineBinarisation, InkFollowsTheRenderedGlyphsByEachMethod)
{
    const struct
    {
        const char16_t* text;
        int32_t charHeight;
        const char* method;
    } cases[] = {
        {u"wide lines are thresholded in strips", 30, "strips"},
        {u"Class stats", 40, "statistics"},
        {u"Patch ink", 30, "patch"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.method);
        const orvex::test::RenderedText rendered = orvex::test::RenderTextLine(c.text, "DejaVuSans.ttf", 34);
        // Grey 40 on 200 from the rendering's coverage, 54 rows from the ink's top - 6.
        const int32_t W = rendered.width, H = 54, top = std::max(0, rendered.inkTop - 6);
        ByteImage grey, ink;
        ByteImage::create(grey, W, H);
        ByteImage::create(ink, W, H);
        TextBlock block;
        TextBlock::init(block);
        block.polarity = 1;
        block.meanStrokeRatio = 0.1f;
        ByteImage::create(block.regionMask, W, H);
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x)
            {
                const int32_t sy = top + y;
                const uint8_t v = sy < rendered.height ? rendered.pixels[static_cast<size_t>(sy) * W + x] : 255;
                // Coverage 0 maps to 40, 255 to 200 and 128 to 120, the middle, so the ink test
                // below splits at the same grey.
                grey.row(y)[x] = static_cast<uint8_t>(40 + (v * 160) / 255);
                ink.row(y)[x] = v < 128 ? 255 : 0;
                block.regionMask.row(y)[x] = ink.row(y)[x];
            }
        const KitVector<int32_t> strips = LineStrips(W, H, false);
        // Guards the table: if a text's rendered width no longer leads to the intended choice
        // between strips and no strips, the case stops here.
        ASSERT_EQ(!strips.empty(), std::string(c.method) == "strips") << W;
        EXPECT_EQ(BinarizeTextLine(grey, block, c.charHeight, 3, 0), 0);
        ASSERT_EQ(block.textMask.height, 48);
        ASSERT_EQ(block.textMask.width, W - 6);
        ASSERT_EQ(block.edgeImage.height, 48);
        int32_t far = 0, inkPixels = 0;
        for (int32_t y = 0; y < 48; ++y)
            for (int32_t x = 0; x < W - 6; ++x)
            {
                const uint8_t got = block.textMask.row(y)[x];
                ASSERT_TRUE(got == 0 || got == 255);
                inkPixels += got ? 1 : 0;
                bool near = false;
                for (int32_t dy = -1; dy <= 1 && !near; ++dy)
                    for (int32_t dx = -1; dx <= 1 && !near; ++dx)
                    {
                        const int32_t sy = y + 3 + dy, sx = x + 3 + dx;
                        // Mask pixel 0,0 is line pixel 3,3, hence the offset. A match anywhere in
                        // the 3 x 3 neighbourhood is enough, so an outline may shift by one pixel
                        // but no further.
                        near = sy >= 0 && sx >= 0 && sy < H && sx < W && ink.row(sy)[sx] == got;
                    }
                far += near ? 0 : 1;
            }
        // A blank mask could pass the neighbourhood check wherever strokes are thin, so a minimum
        // of ink is required too.
        EXPECT_GT(inkPixels, 200);
        EXPECT_EQ(far, 0);
        TextBlock::destroy(block);
    }
}
