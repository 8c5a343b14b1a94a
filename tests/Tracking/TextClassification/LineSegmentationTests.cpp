// A text line's boxes into the segmentation lattice: cut costs, splits at
// valleys, ligatures and two-body splits, merged pairs; the stage registry.
#include <gtest/gtest.h>

#include <vector>

#include "Tracking/TextClassification/CharDecoderImpl.h"
#include "Tracking/TextClassification/LineRecognizer.h"
#include "Tracking/TextClassification/StageRegistry.h"
#include "tests/support/InkBoxes.h"
#include "tests/support/TextRendering.h"

using namespace VRIX;

namespace
{
constexpr int32_t kRows = 48, kXLine = 14, kBase = 34;

// A box at (x0, y0) whose glyph (ink 255) holds the blobs.
CharBox MakeBox(int32_t x0, int32_t y0, int32_t w, int32_t h, std::initializer_list<orvex::test::InkBox> blobs)
{
    CharBox box;
    box.xMin = x0;
    box.yMin = y0;
    box.xMax = x0 + w - 1;
    box.yMax = y0 + h - 1;
    box.glyph = orvex::test::InkBoxImage(w, h, blobs);
    return box;
}

// An empty line of that width with the fixture's rows.
void SetUpLine(TextLine& line, int32_t width)
{
    ByteImage::create(line.textMask, width, kRows);
    ByteImage::create(line.edgeImage, width, kRows);
    line.xLine = kXLine;
    line.baseLine = kBase;
    line.medianCharSize = 20;
}

// The line image holding the boxes' ink.
ByteImage LineImage(int32_t width, std::initializer_list<const CharBox*> boxes)
{
    ByteImage image;
    ByteImage::create(image, width, kRows);
    for (const CharBox* b : boxes)
        for (int32_t y = 0; y < b->glyph.height; ++y)
            for (int32_t x = 0; x < b->glyph.width; ++x)
                image.row(b->yMin + y)[b->xMin + x] |= b->glyph.row(y)[x];
    return image;
}

const LineMetrics kLine{kRows, kXLine, kBase, 3, 20};

// Every cell reads as the given labels at distance 1.
struct Recognizer
{
    LineRecognizer stage;
    explicit Recognizer(std::vector<std::pair<uint16_t, int32_t>> labels = {{'a', 5}})
    {
        const std::vector<uint8_t> bytes = orvex::test::OneLeafTreeBytes(std::move(labels));
        loaded = stage.load(bytes.data(), bytes.size(), "rules_4trans");
    }
    ~Recognizer() { stage.resetLattice(); }
    bool loaded = false;
};

// The whole box's cell from a new start to a new end node.
struct Span
{
    CutNode *from, *to;
    SegmentCell* whole;
    Span()
    {
        from = CutNode::create();
        to = CutNode::create();
        whole = SegmentCell::create(kRows);
        SegmentCell::link(*whole, from, to);
    }
};

uint16_t FirstLabel(const SegmentCell& cell)
{
    return cell.candidates.labels.empty() ? 0 : cell.candidates.labels[0].code;
}
}

TEST(TextLineSegmentation, CutCostsKeepPathsOffTheBorderAndChargeDiagonals)
{
    // Background only; the line image is dark along column 6 in the upper
    // half and column 5 in the lower one.
    const CharBox box = MakeBox(0, 0, 12, 8, {});
    ByteImage line;
    ByteImage::create(line, 12, 8);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 12; ++x)
            line.row(y)[x] = x == (y < 4 ? 6 : 5) ? 0 : 200;
    CutCostTable table;
    LineRecognizerBase::cutCosts(box.glyph, line, table, 0, 0, 10);
    ASSERT_EQ(12, table.width);
    ASSERT_EQ(8, table.height);
    for (int32_t r = 0; r < 8; ++r)
    {
        EXPECT_EQ(LineRecognizerBase::kBorderCost, table.at(r, 0));
        EXPECT_EQ(LineRecognizerBase::kBorderCost, table.at(r, 11));
    }
    // Down column 6, one diagonal step, down column 5.
    EXPECT_EQ(10, table.at(0, 6));
    EXPECT_EQ(100, table.at(7, 3));  // the bottom row is the local cost (200 / 2 + background 1 / 8)
    for (int32_t x = 1; x < 11; ++x)
        EXPECT_LE(table.at(0, 6), table.at(0, x));
}

TEST(TextLineSegmentation, BoxesSplitAtTheValleysOfTheirCutProfile)
{
    // Three blocks joined across the middle row: valleys at the two joins.
    const CharBox box = MakeBox(0, 14, 40, 21, {{0, 0, 13, 21}, {15, 0, 12, 21}, {29, 0, 11, 21}, {0, 10, 40, 1}});
    const ByteImage line = LineImage(40, {&box});
    struct Case
    {
        int32_t count;
        std::vector<int32_t> cutColumns;
        uint64_t doubleCells;
    };
    // One cut planned at 20 moves to the nearer valley; three planned cuts
    // are the two valleys.
    for (const Case& c : {Case{1, {14}, 0}, Case{3, {14, 28}, 2}})
    {
        Recognizer recogniser;
        ASSERT_TRUE(recogniser.loaded);
        Span span;
        recogniser.stage.splitByCuts(kLine, line, box, c.count, span.from, span.to);
        // The walk from the start node through one node per cut.
        std::vector<int32_t> cuts;
        ASSERT_GE(span.from->outCells.size(), 2u) << c.count;
        CutNode* node = span.from->outCells[1]->to;
        while (node != span.to && !node->outCells.empty())
        {
            cuts.push_back(node->cutPath[14]);
            node = node->outCells[0]->to;
        }
        EXPECT_EQ(span.to, node);
        EXPECT_EQ(c.cutColumns, cuts) << c.count;
        // Besides the whole box's cell, the first and last part, and with
        // three parts the cells over two neighbouring parts.
        EXPECT_EQ(2 + c.doubleCells / 2, span.from->outCells.size()) << c.count;
        EXPECT_EQ(2 + c.doubleCells / 2, span.to->inCells.size()) << c.count;
    }
    // Three columns hold no valley: the box stays whole.
    Recognizer recogniser;
    Span span;
    const CharBox narrow = MakeBox(0, 14, 3, 21, {{0, 0, 3, 21}});
    recogniser.stage.splitByCuts(kLine, LineImage(3, {&narrow}), narrow, 1, span.from, span.to);
    EXPECT_EQ(1u, span.from->outCells.size());
    EXPECT_EQ(1u, span.to->inCells.size());
}

TEST(TextLineSegmentation, AMarkAtTheBoxsEndDropsTheLastCut)
{
    // A letter, then a dot on the base line.
    const CharBox box = MakeBox(0, 14, 26, 21, {{1, 0, 15, 21}, {20, 17, 4, 4}});
    Recognizer recogniser;
    ASSERT_TRUE(recogniser.loaded);
    Span span;
    recogniser.stage.splitByCuts(kLine, LineImage(26, {&box}), box, 1, span.from, span.to);
    ASSERT_EQ(2u, span.from->outCells.size());
    SegmentCell* letter = span.from->outCells[1];
    EXPECT_EQ('a', FirstLabel(*letter));
    EXPECT_EQ(span.to, letter->to);
    EXPECT_EQ(letter, span.to->inCells.back());
}

TEST(TextLineSegmentation, LigaturesAndTwoBodiesSplitByRule)
{
    Recognizer recogniser({{0xFB01, 5}});
    ASSERT_TRUE(recogniser.loaded);
    TextLine line;
    SetUpLine(line, 30);
    line.charBoxes.pushBack(MakeBox(2, 10, 18, 25, {{0, 0, 18, 25}}));
    ASSERT_TRUE(recogniser.stage.readLine(line));
    ASSERT_EQ(2u, recogniser.stage.anchors.size());
    CutNode *start = recogniser.stage.anchors[0], *end = recogniser.stage.anchors[1];
    ASSERT_GE(start->outCells.size(), 2u);
    const SegmentCell& whole = *start->outCells[0];
    EXPECT_EQ(99999.0f, whole.score);
    EXPECT_EQ(end, whole.to);
    const SegmentCell& f = *start->outCells[1];
    EXPECT_EQ('f', FirstLabel(f));
    ASSERT_EQ(1u, f.to->outCells.size());
    const SegmentCell& i = *f.to->outCells[0];
    EXPECT_EQ('i', FirstLabel(i));
    EXPECT_EQ(end, i.to);
    EXPECT_EQ(2, i.candidates.shape.marks);
    // f spans two thirds of the box.
    EXPECT_EQ(2 + 2 * 17 / 3, f.rightProfile.maximum);

    // Two bodies: 'f' / 'V' / 'T' then 'i' (code 2); code 3 adds the
    // halves of the first part.
    for (int32_t code : {2, 3})
    {
        recogniser.stage.resetLattice();
        Span span;
        const CharBox box = MakeBox(0, 10, 31, 25, {});
        recogniser.stage.splitTwoBody(kLine, box, code, {}, span.from, span.to);
        EXPECT_EQ(code == 2 ? 2u : 3u, span.from->outCells.size());
        const SegmentCell& first = *span.from->outCells[1];
        EXPECT_EQ('f', FirstLabel(first));
        EXPECT_EQ(0.01f, first.candidates.score);
        const SegmentCell& last = *span.to->inCells.back();
        EXPECT_EQ('i', FirstLabel(last));
        EXPECT_EQ(20, last.leftProfile.minimum);
        EXPECT_EQ(30, last.rightProfile.maximum);
    }
}

TEST(TextLineRecognizer, ReadsBoxesIntoCellsAndPairs)
{
    struct Case
    {
        int32_t boxes;
        bool mergeHint;
        uint64_t cellsFromStart;
    };
    // One box: one cell between the two anchors. Two boxes, the first
    // marked for merging: a pair cell also leaves the start.
    for (const Case& c : {Case{1, false, 1}, Case{2, false, 1}, Case{2, true, 2}})
    {
        Recognizer recogniser;
        ASSERT_TRUE(recogniser.loaded);
        TextLine line;
        SetUpLine(line, 60);
        for (int32_t k = 0; k < c.boxes; ++k)
            line.charBoxes.pushBack(MakeBox(2 + 20 * k, 14, 12, 21, {{0, 0, 12, 21}}));
        line.charBoxes[0].mergeHint = c.mergeHint ? 1 : 0;
        ASSERT_TRUE(recogniser.stage.readLine(line));
        ASSERT_EQ(2u, recogniser.stage.anchors.size());
        CutNode *start = recogniser.stage.anchors[0], *end = recogniser.stage.anchors[1];
        EXPECT_EQ(CutNode::kStart, start->kind);
        EXPECT_EQ(CutNode::kEnd, end->kind);
        EXPECT_EQ(c.cellsFromStart, start->outCells.size());
        EXPECT_EQ(static_cast<uint64_t>(c.mergeHint ? 2 : 1), end->inCells.size());
        const SegmentCell& cell = *start->outCells[0];
        EXPECT_EQ('a', cell.chosen);
        EXPECT_LT(cell.score, 3.0f);
        if (c.mergeHint)
        {
            EXPECT_EQ(end, start->outCells[1]->to);
            EXPECT_EQ(2, start->outCells[1]->leftProfile.minimum);
            EXPECT_EQ(33, start->outCells[1]->rightProfile.maximum);
        }
    }
    // An empty line leaves no lattice.
    Recognizer recogniser;
    TextLine empty;
    EXPECT_TRUE(recogniser.stage.readLine(empty));
    EXPECT_TRUE(recogniser.stage.anchors.empty());
    EXPECT_EQ(0u, SegmentCell::registeredCount());
}

TEST(TextStageRegistry, LoadsAndUnloadsThroughItsKeys)
{
    struct Stage : RecognitionStage
    {
        int loads = 0, unloads = 0;
        bool load(const void*, uint64_t, const char*) override { return ++loads > 0; }
        bool unload() override { return ++unloads > 0; }
    };
    Stage stages[4];
    StageRegistry registry(&stages[0], &stages[1], &stages[2], &stages[3]);
    const uint8_t model[4] = {1, 2, 3, 4};
    EXPECT_TRUE(registry.loadStage(2, model, sizeof model, "words"));
    EXPECT_EQ(1, stages[2].loads);
    // An empty model loads nothing, under any key.
    EXPECT_TRUE(registry.loadStage(9, model, 0, "none"));
    EXPECT_EQ(4u, registry.entries().size());
    // A key without a stage is inserted empty, in order.
    EXPECT_FALSE(registry.loadStage(5, model, sizeof model, "five"));
    ASSERT_EQ(5u, registry.entries().size());
    EXPECT_EQ(5, registry.entries()[4].key);
    EXPECT_EQ(nullptr, registry.entries()[4].stage);
    EXPECT_TRUE(registry.unloadStage(3));
    EXPECT_EQ(1, stages[3].unloads);
}
