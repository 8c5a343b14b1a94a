// Grouping regions into blocks, line fitting, splitting, extension and
// containment, and the line geometry's rectification.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Tracking/TextClassification/LineNormalizeWorker.h"
#include "Tracking/TextDetection/Engine/TextBlock.h"
#include "Tracking/TextDetection/Engine/TextGrouping.h"

using namespace VRIX;

namespace
{
// A filled box region of the given polarity, its profile points at the
// box's corners and middles.
std::unique_ptr<TextRegion> Box(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t polarity = 1)
{
    auto r = std::make_unique<TextRegion>();
    TextRegion::init(*r);
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x)
            r->pixels.pushBack(TextRegionPoint{x, y});
    r->area = static_cast<int32_t>(r->pixels.size());
    r->xMin = x0;
    r->yMin = y0;
    r->xMax = x1;
    r->yMax = y1;
    r->polarity = polarity;
    r->meanGrey = 40;
    r->strokeWidth = 3;
    const int32_t mid = x0 + (x1 - x0 + 1) / 2;
    r->topLeft = {x0, y0};
    r->topMiddle = {mid, y0};
    r->topRight = {x1, y0};
    r->bottomLeft = {x0, y1};
    r->bottomMiddle = {mid, y1};
    r->bottomRight = {x1, y1};
    r->textScore = 30;
    return r;
}

struct Regions
{
    std::vector<std::unique_ptr<TextRegion>> owned;
    KitVector<TextRegion*> list;
    TextRegion* add(std::unique_ptr<TextRegion> r)
    {
        list.pushBack(r.get());
        owned.push_back(std::move(r));
        return owned.back().get();
    }
};

struct Blocks
{
    TextBlockList list;
    ~Blocks() { DestroyBlocks(list); }
    TextBlock& at(uint64_t i)
    {
        auto* node = list.first();
        while (i--)
            node = node->next;
        return *node->item;
    }
};

TextBlock* NewBlock(Regions& regions)
{
    auto* block = new TextBlock();
    TextBlock::init(*block);
    for (TextRegion* r : regions.list)
        block->regions.pushBack(r);
    TextBlock::computeBounds(*block);
    return block;
}
}

TEST(TextGrouping, PairingTestsInTheirOrder)
{
    const struct
    {
        const char* name;
        int32_t bx0, by0, bx1, by1;
        bool pairs;
    } cases[] = {
        // a is (0, 0)-(9, 20): height 20.
        {"gap 30 = 1.5 x 20", 39, 0, 48, 20, true},
        {"gap 31", 40, 0, 49, 20, false},
        {"heights 20 and 10", 12, 5, 19, 15, true},
        {"heights 20 and 21", 12, 0, 21, 21, true},
        {"half the smaller height overlapping", 12, 10, 21, 30, true},
        {"below the other", 12, 21, 21, 41, false},
    };
    for (const auto& c : cases)
    {
        const auto a = Box(0, 0, 9, 20), b = Box(c.bx0, c.by0, c.bx1, c.by1);
        EXPECT_EQ(TextRegion::canPair(*a, *b), c.pairs) << c.name;
    }
    // Heights 10 and 21 fail the height test; a different band or
    // polarity fails at once.
    const auto small = Box(0, 0, 9, 10), tall = Box(12, 0, 21, 21);
    EXPECT_FALSE(TextRegion::canPair(*small, *tall));
    const auto bright = Box(12, 0, 21, 20, 0);
    EXPECT_FALSE(TextRegion::canPair(*Box(0, 0, 9, 20), *bright));
    auto other = Box(12, 0, 21, 20);
    other->band = 1;
    EXPECT_FALSE(TextRegion::canPair(*Box(0, 0, 9, 20), *other));
}

TEST(TextGrouping, BandsAndChains)
{
    Regions regions;
    // A chain a-b-c (a and c too far apart), a lone region, and a region on
    // the image's bottom row in a band of its own.
    TextRegion* a = regions.add(Box(0, 10, 9, 30));
    regions.add(Box(25, 10, 34, 30));
    TextRegion* c = regions.add(Box(50, 10, 59, 30));
    regions.add(Box(200, 10, 209, 30));
    TextRegion* bottom = regions.add(Box(0, 80, 9, 99));
    EXPECT_FALSE(TextRegion::canPair(*a, *c));
    RowBands::assign(300, 100, regions.list);
    EXPECT_EQ(a->band, 0);
    EXPECT_EQ(bottom->band, 1);
    Blocks blocks;
    TextBlockBuilder::group(regions.list, blocks.list);
    ASSERT_EQ(blocks.list.count(), 1u);
    TextBlock& block = blocks.at(0);
    EXPECT_EQ(block.regions.count(), 3u);
    EXPECT_EQ(block.valid, 1);
    EXPECT_EQ(block.geometry.rectX, 0);
    EXPECT_EQ(block.geometry.rectWidth, 60);
    EXPECT_FLOAT_EQ(block.geometry.topC0, 10);
    EXPECT_FLOAT_EQ(block.geometry.bottomC0, 30);
    EXPECT_EQ(a->assigned, 1);
    EXPECT_EQ(regions.owned[3]->assigned, 0);
}

TEST(TextLineFitting, FitsKeepsOrDropsBlocks)
{
    {
        // Two regions: horizontal curves at the smaller top and larger bottom.
        Regions r;
        r.add(Box(0, 12, 9, 30));
        r.add(Box(14, 10, 23, 28));
        std::unique_ptr<TextBlock> block(NewBlock(r));
        EXPECT_EQ(TextBlock::fitLine(*block, 640), 1);
        EXPECT_FLOAT_EQ(block->geometry.topC0, 10);
        EXPECT_FLOAT_EQ(block->geometry.bottomC0, 30);
        EXPECT_FLOAT_EQ(block->geometry.topC1, 0);
        TextBlock::destroy(*block);
    }
    {
        // Narrower than high: kept as grouped.
        Regions r;
        r.add(Box(0, 0, 4, 30));
        r.add(Box(6, 0, 10, 30));
        std::unique_ptr<TextBlock> block(NewBlock(r));
        EXPECT_EQ(TextBlock::fitLine(*block, 640), 0);
        TextBlock::destroy(*block);
    }
    {
        // Curves less than a pixel apart: dropped.
        Regions r;
        r.add(Box(0, 5, 9, 5));
        r.add(Box(12, 5, 21, 5));
        std::unique_ptr<TextBlock> block(NewBlock(r));
        EXPECT_EQ(TextBlock::fitLine(*block, 640), -1);
        TextBlock::destroy(*block);
    }
    {
        // Three regions along a slope of 0.1: the line fit's slope, curves
        // placed at the ink's extremes.
        Regions r;
        for (int32_t i = 0; i < 6; ++i)
            r.add(Box(i * 14, 20 + i * 14 / 10, i * 14 + 9, 40 + (i * 14 + 9) / 10));
        std::unique_ptr<TextBlock> block(NewBlock(r));
        EXPECT_EQ(TextBlock::fitLine(*block, 640), 1);
        EXPECT_NEAR(block->geometry.bottomC1, 0.1f, 0.02f);
        EXPECT_EQ(block->geometry.topC1, block->geometry.bottomC1);
        for (const auto& region : r.owned)
            EXPECT_LE(block->geometry.curveY(3, static_cast<float>(region->xMax)), region->yMax + 2.5f);
        TextBlock::destroy(*block);
    }
}

TEST(TextLineFitting, TwoLinesAreSplitAtTheGap)
{
    Regions r;
    // Two rows of characters (rows 0-19 and 30-49) and one region straddling
    // the cut with two of its profile points above it.
    for (int32_t i = 0; i < 8; ++i)
    {
        r.add(Box(i * 14, 0, i * 14 + 9, 19));
        r.add(Box(i * 14, 30, i * 14 + 9, 49));
    }
    TextRegion* straddling = r.add(Box(120, 10, 121, 45));
    straddling->topRight = {121, 40};
    Blocks blocks;
    TextBlock* block = NewBlock(r);
    blocks.list.pushBack(block);
    TextBlockFitter::fitAll(640, blocks.list);
    ASSERT_EQ(blocks.list.count(), 2u);
    EXPECT_EQ(blocks.at(0).regions.count(), 8u);
    EXPECT_EQ(blocks.at(1).regions.count(), 8u);
    EXPECT_FLOAT_EQ(blocks.at(0).geometry.bottomC0, 19);
    EXPECT_FLOAT_EQ(blocks.at(1).geometry.topC0, 30);
    for (auto* node = blocks.list.first(); node != blocks.list.end(); node = node->next)
        for (auto* region = node->item->regions.first(); region != node->item->regions.end(); region = region->next)
            EXPECT_NE(region->item, straddling);
}

TEST(TextLineFitting, ExtensionTakesOnlyFittingRegions)
{
    Regions line, candidates;
    for (int32_t i = 0; i < 3; ++i)
        line.add(Box(40 + i * 14, 30, 49 + i * 14, 50));
    Blocks blocks;
    blocks.list.pushBack(NewBlock(line));
    TextBlockFitter::fitAll(640, blocks.list);
    TextRegion* fits = candidates.add(Box(82, 30, 91, 50));
    TextRegion* lowScore = candidates.add(Box(96, 30, 105, 50));
    lowScore->textScore = 24.9f;
    TextRegion* far = candidates.add(Box(300, 30, 309, 50));
    TextBlockFitter::extendAll(blocks.list, candidates.list, candidates.list);
    TextBlock& block = blocks.at(0);
    EXPECT_EQ(fits->assigned, 1);
    EXPECT_EQ(lowScore->assigned, 0);
    EXPECT_EQ(far->assigned, 0);
    EXPECT_EQ(block.regions.count(), 4u);
    EXPECT_EQ(block.geometry.rectWidth, 92 - 40);
    EXPECT_EQ(block.notExtended, 0);

    // A line whose top touches the image top has no room: not extended,
    // notExtended stays 0.
    Regions top;
    for (int32_t i = 0; i < 3; ++i)
        top.add(Box(40 + i * 14, 0, 49 + i * 14, 20));
    Blocks high;
    high.list.pushBack(NewBlock(top));
    TextBlockFitter::fitAll(640, high.list);
    Regions more;
    more.add(Box(82, 0, 91, 20));
    TextBlockFitter::extendAll(high.list, more.list, more.list);
    EXPECT_EQ(high.at(0).regions.count(), 3u);
    EXPECT_EQ(high.at(0).notExtended, 0);
}

TEST(TextLineFitting, ContainedBlocksAreRemoved)
{
    // Equal widths and region counts, each within the other's box: the
    // first in list order goes.
    Regions a, b;
    for (int32_t i = 0; i < 3; ++i)
    {
        a.add(Box(10 + i * 14, 20, 19 + i * 14, 40));
        b.add(Box(12 + i * 14, 22, 21 + i * 14, 42));
    }
    Blocks blocks;
    blocks.list.pushBack(NewBlock(a));
    blocks.list.pushBack(NewBlock(b));
    TextBlockFitter::fitAll(640, blocks.list);
    TextBlockFitter::removeContained(blocks.list);
    ASSERT_EQ(blocks.list.count(), 1u);
    EXPECT_EQ(blocks.at(0).geometry.rectX, 12);
}

TEST(TextLineGeometry, CurvesCornersAndRectification)
{
    TextLineGeometry g;
    g.topC0 = 10;
    g.topC1 = 0.5f;
    g.bottomC0 = 30;
    g.xLeft[0] = 4;
    g.xRight[0] = 20;
    EXPECT_EQ(g.curveY(1, 3), 0);
    EXPECT_FLOAT_EQ(g.curveY(2, 4), 12);
    EXPECT_FLOAT_EQ(g.curveY(3, 20), 30);
    g.xLeft[1] = 0.5f;
    g.updateCorners();
    EXPECT_EQ(g.topRight.x, 0);
    g.xLeft[1] = 0;
    g.updateCorners();
    EXPECT_FLOAT_EQ(g.topRight.y, 20);
    EXPECT_FLOAT_EQ(g.bottomLeft.y, 30);

    // Straight: the output point (margin, margin + topOffset) lands on TL.
    g.setupRectification(20, 60, 30, 3, 4);
    const TextPointF tl = g.outputToSource(3, 7);
    EXPECT_NEAR(tl.x, g.topLeft.x, 1e-4);
    EXPECT_NEAR(tl.y, g.topLeft.y, 1e-4);
    const TextPointF br = g.outputToSource(56, 26);
    EXPECT_NEAR(br.x, g.bottomRight.x, 1e-4);
    EXPECT_NEAR(br.y, g.bottomRight.y, 1e-4);

    // Curved: the source's last column never contributes (a sample there is
    // skipped, the output keeps its value).
    ByteImage source, out;
    ASSERT_TRUE(ByteImage::create(source, 8, 8));
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x)
            source.row(y)[x] = static_cast<uint8_t>(10 * x);
    TextLineGeometry c;
    c.topC2 = 1e-6f;
    c.rectX = 0;
    c.rectWidth = 8;
    c.setupRectification(4, 8, 4, 0, 0);
    ASSERT_TRUE(ByteImage::create(out, 8, 4));
    out.fill(99);
    c.rectify(source, out);
    EXPECT_EQ(out.row(0)[0], 0);
    EXPECT_EQ(out.row(1)[3], 30);
    EXPECT_EQ(out.row(0)[7], 99);
}

namespace
{
// A straight line of five dark 20 x 41 glyphs, 48 rows from top to bottom
// (y 100 to 148) on a light 320 x 200 image, and a dark bar of 6 rows
// from barTop that no region covers.
struct WorkerLine
{
    ByteImage image;
    Regions regions;
    TextBlock block;

    explicit WorkerLine(int32_t barTop = 88)
    {
        ByteImage::create(image, 320, 200);
        image.fill(200);
        for (int32_t k = 0; k < 5; ++k)
        {
            const int32_t x0 = 60 + 36 * k;
            regions.add(Box(x0, 104, x0 + 19, 144));
            for (int32_t y = 104; y <= 144; ++y)
                for (int32_t x = x0; x <= x0 + 19; ++x)
                    image.row(y)[x] = 40;
        }
        for (int32_t y = barTop; y < barTop + 6; ++y)
            for (int32_t x = 100; x <= 160; ++x)
                image.row(y)[x] = 40;
        TextBlock::init(block);
        for (TextRegion* r : regions.list)
            block.regions.pushBack(r);
        block.valid = 1;
        block.meanStrokeRatio = 0.3f;
        TextLineGeometry& g = block.geometry;
        g.topC0 = 100;
        g.bottomC0 = 148;
        g.xLeft[0] = 50;
        g.xRight[0] = 249;
        g.rectX = 50;
        g.rectY = 100;
        g.rectWidth = 200;
        g.rectHeight = 49;
        g.updateCorners();
    }
    ~WorkerLine()
    {
        block.regions.clear();
        TextBlock::destroy(block);
    }
};
}

TEST(TextLineNormalizeWorker, StripSizeExtraRowsAndTheMovedTop)
{
    // The strip is 200 x 48 / 48 + 6 wide; extra rows above the text only
    // with the extension flag, the top extension in strip rows less the
    // border, at most 16: the strip reaches 19 rows above the top (16 extra
    // rows and the border), the bar begins 12 (or 24) rows above it.
    struct Case
    {
        const char* name;
        uint8_t notExtended;
        int32_t extension;
        int32_t barTop;
        bool topMoves;
    };
    const Case cases[] = {
        {"no extension: 54 rows, the top stays", 0, 24, 88, false},
        {"extension within the border", 1, 3, 88, false},
        {"extension of 6 rows: 3 extra rows, short of the bar", 1, 6, 88, false},
        {"extension capped at 16 rows: the bar within them", 1, 24, 88, true},
        {"extension capped at 16 rows: the bar beyond them", 1, 24, 76, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WorkerLine line(c.barTop);
        line.block.notExtended = c.notExtended;
        line.block.margin = c.extension;
        TextLineNormalizeWorker(&line.block, &line.image).run();
        const TextLineGeometry& g = line.block.geometry;
        ASSERT_EQ(line.block.valid, 1);
        ASSERT_FALSE(line.block.textMask.empty());
        EXPECT_EQ(line.block.textMask.height, 48);
        EXPECT_EQ(line.block.regionMask.height, 48);
        if (!c.topMoves)
        {
            EXPECT_EQ(line.block.textMask.width, 200);
            EXPECT_EQ(g.rectY, 100);
            EXPECT_EQ(g.rectHeight, 49);
            EXPECT_FLOAT_EQ(g.topC0, 100);
        }
        else
        {
            // To the bar's first row (88, within a row of the strip's
            // sampling): curve, box and corners move up by the same whole
            // rows, and the strip, 48 rows over about 60, narrows to keep
            // the aspect.
            const int32_t d = 100 - g.rectY;
            EXPECT_TRUE(d == 11 || d == 12) << d;
            EXPECT_EQ(g.rectHeight, 49 + d);
            EXPECT_FLOAT_EQ(g.topC0, static_cast<float>(g.rectY));
            EXPECT_FLOAT_EQ(g.topLeft.y, static_cast<float>(g.rectY));
            EXPECT_FLOAT_EQ(g.topRight.y, static_cast<float>(g.rectY));
            EXPECT_NEAR(line.block.textMask.width, 200 * 48 / (48 + d), 2);
        }
        // The final mapping takes the strip's corners to the line's.
        const TextPointF tl = g.outputToSource(0, 0);
        EXPECT_NEAR(tl.x, g.topLeft.x, 0.01);
        EXPECT_NEAR(tl.y, g.topLeft.y, 0.01);
        const TextPointF br = g.outputToSource(static_cast<float>(line.block.textMask.width - 1), 47);
        EXPECT_NEAR(br.x, g.bottomRight.x, 0.01);
        EXPECT_NEAR(br.y, g.bottomRight.y, 0.01);
    }
}

TEST(TextLineNormalizeWorker, ALineTooNarrowOrTooLowIsDropped)
{
    struct Case
    {
        const char* name;
        int32_t rectWidth;
        float bottom;
    };
    // Width 0 gives a strip of 6 columns (the border alone); a line lower
    // than 7 rows is never divided by.
    const Case cases[] = {{"strip of 6 columns", 0, 148}, {"6 rows high", 200, 106}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WorkerLine line;
        line.block.geometry.rectWidth = c.rectWidth;
        line.block.geometry.bottomC0 = c.bottom;
        line.block.geometry.updateCorners();
        TextLineNormalizeWorker(&line.block, &line.image).run();
        EXPECT_EQ(line.block.valid, 0);
        EXPECT_TRUE(line.block.textMask.empty());
        EXPECT_TRUE(line.block.regionMask.empty());
    }
}
