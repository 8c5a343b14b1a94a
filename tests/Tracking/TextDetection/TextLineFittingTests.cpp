// Grouping regions into blocks, line fitting, splitting, extension and
// containment, and the line geometry's rectification.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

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
