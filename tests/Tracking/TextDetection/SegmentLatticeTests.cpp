// The segmentation lattice's records and registries, and the cell shape
// tests: marks, holes, two stacked bodies, split and join decisions.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "Tracking/TextDetection/Engine/SegmentLattice.h"
#include "tests/support/InkBoxes.h"

using namespace VRIX;

namespace
{
using orvex::test::InkBox;

// An inverted glyph: background 255, ink 0 in the given boxes {x, y, w, h}.
ByteImage Glyph(int32_t w, int32_t h, std::initializer_list<InkBox> boxes)
{
    return orvex::test::InkBoxImage(w, h, boxes, 0, 255);
}

struct Lattice
{
    ~Lattice()
    {
        SegmentCell::destroyAll();
        CutNode::destroyAll();
    }
};
}

TEST(TextSegmentCell, ShapeCodesOfMarksBodiesAndHoles)
{
    // A body in rows 22-45 (glyph rows 2-25 at line row 20) beside each mark.
    const InkBox body{0, 2, 5, 24};
    struct Case
    {
        const char* what;
        ByteImage glyph;
        int32_t top;
        int32_t code, topOfBodies;
    };
    const Case cases[] = {
        {"all background", Glyph(12, 12, {}), 5, 1, 5},
        {"a ring around 16 background pixels", Glyph(8, 8, {{0, 0, 8, 2}, {0, 6, 8, 2}, {0, 0, 2, 8}, {6, 0, 2, 8}}), 20,
         17, 20},
        // 20 ink pixels whose last row is line row 20: a mark above.
        {"mark above", Glyph(12, 35, {{8, 0, 4, 5}, {0, 10, 6, 25}}), 16, 2, 26},
        // One row lower it is a second body (its top 17 is below 25).
        {"one row lower: a body", Glyph(12, 35, {{8, 1, 4, 5}, {0, 10, 6, 25}}), 16, 1, 17},
        {"mark below", Glyph(12, 30, {body, {8, 25, 4, 5}}), 0, 3, 2},
        // High up, 140 pixels over a body are a mark; 141 are a second body.
        {"140 pixels high up", Glyph(30, 50, {{0, 0, 10, 14}, {0, 20, 5, 25}}), 0, 2, 20},
        {"141 pixels high up", Glyph(30, 50, {{0, 0, 10, 14}, {10, 0, 1, 1}, {0, 20, 5, 25}}), 0, 1, 0},
    };
    for (const Case& c : cases)
    {
        const Lattice lattice;
        SegmentCell* cell = SegmentCell::create(48);
        int32_t topOfBodies = INT32_MIN;
        EXPECT_EQ(c.code, SegmentCell::analyzeShape(*cell, 30, c.glyph, c.top, topOfBodies)) << c.what;
        EXPECT_EQ(c.topOfBodies, topOfBodies) << c.what;
    }
    // An empty glyph leaves topOfBodies alone.
    const Lattice lattice;
    int32_t untouched = 77;
    EXPECT_EQ(1, SegmentCell::analyzeShape(*SegmentCell::create(48), 30, ByteImage(), 3, untouched));
    EXPECT_EQ(77, untouched);
}

TEST(TextSegmentCell, ANarrowMarkAboveProposesCutsBesideIt)
{
    const Lattice lattice;
    SegmentCell* cell = SegmentCell::create(48);
    int32_t topOfBodies = 0;
    // A 4 x 5 mark at x = 10 in a glyph 30 wide, over a body.
    const ByteImage glyph = Glyph(30, 30, {{10, 0, 4, 5}, {0, 12, 30, 6}});
    EXPECT_EQ(2, SegmentCell::analyzeShape(*cell, 30, glyph, 10, topOfBodies));
    EXPECT_EQ(1, cell->markAbove);
    ASSERT_EQ(2u, cell->cuts.size());
    EXPECT_EQ(7, cell->cuts[0]);
    EXPECT_EQ(17, cell->cuts[1]);
    EXPECT_EQ(SegmentCell::kSplit, SegmentCell::splitDecision(*cell, 0.55f));
}

TEST(TextSegmentCell, TwoStackedBodiesAreCutAtTheLowerOne)
{
    // An upper body (a bar with an arm over the top) holding a lower body
    // under its arm, the split row 12 between their tops (x-height row 14).
    struct Case
    {
        int32_t arm;  // the upper body's width
        int32_t code;
    };
    for (const Case c : {Case{16, 2}, Case{36, 3}})
    {
        const Lattice lattice;
        SegmentCell* cell = SegmentCell::create(48);
        int32_t topOfBodies = 0;
        const ByteImage glyph = Glyph(40, 40, {{0, 0, 2, 40}, {0, 0, c.arm, 2}, {6, 16, 6, 20}});
        EXPECT_EQ(1, SegmentCell::analyzeShape(*cell, 14, glyph, 0, topOfBodies));
        EXPECT_EQ(c.code, cell->twoBodyCode) << c.arm;
        ASSERT_EQ(1u, cell->cuts.size());
        EXPECT_EQ(6, cell->cuts[0]);
        EXPECT_EQ(c.code, SegmentCell::splitDecision(*cell, 0.55f));
    }
    // Both tops below the split row: no two-body split.
    const Lattice lattice;
    SegmentCell* cell = SegmentCell::create(48);
    int32_t topOfBodies = 0;
    EXPECT_EQ(1, SegmentCell::analyzeShape(*cell, 0, Glyph(40, 40, {{0, 0, 2, 40}, {0, 0, 16, 2}, {6, 16, 6, 20}}), 0,
                                           topOfBodies));
    EXPECT_EQ(0, cell->twoBodyCode);
    EXPECT_TRUE(cell->cuts.empty());
}

TEST(TextSegmentCell, SplitDecisions)
{
    struct Case
    {
        const char* what;
        const char16_t* labels;
        int32_t chosen;
        float score;
        uint8_t byRule;
        int32_t right;  // rightProfile.maximum, leftProfile.minimum 0, 11 rows
        float threshold;
        int32_t expected;
    };
    const Case cases[] = {
        {"classified by a rule", u"\xFB01", 'f', 2, 1, 10, 0, 0},
        {"a confident percent sign", u"%\xFB01", '%', 0.5f, 0, 10, 0, 0},
        {"a ligature label", u"a\xFB01", 'a', 2, 0, 0, 0, 10},
        {"wide and poorly read", u"a", 'a', 0.6f, 0, 6, 0.55f, 1},
        {"wide and well read", u"a", 'a', 0.5f, 0, 6, 0.55f, 0},
        {"narrow", u"a", 'a', 2, 0, 4, 0.55f, 0},
        {"w before m, three labels", u"wmn", 'w', 0, 0, 0, 0.55f, 0},
        {"w before m, five labels", u"wmnuv", 'w', 0, 0, 0, 0.55f, 1},
        {"m before w, three labels", u"mwn", 'm', 0, 0, 0, 0.55f, 1},
        {"W and M, three labels", u"WMN", 'W', 0, 0, 0, 0.55f, 1},
        {"w alone", u"wvn", 'w', 0, 0, 0, 0.55f, 0},
    };
    for (const Case& c : cases)
    {
        const Lattice lattice;
        SegmentCell* cell = SegmentCell::create(11);
        for (const char16_t* p = c.labels; *p; ++p)
            cell->candidates.addCount(*p, 1);
        cell->chosen = c.chosen;
        cell->score = c.score;
        cell->byRule = c.byRule;
        cell->rightProfile.maximum = c.right;
        EXPECT_EQ(c.expected, SegmentCell::splitDecision(*cell, c.threshold)) << c.what;
    }
    // A one-row cell has no height to measure its width by.
    const Lattice lattice;
    SegmentCell* flat = SegmentCell::create(1);
    flat->rightProfile.maximum = 30;
    flat->score = 5;
    EXPECT_EQ(0, SegmentCell::splitDecision(*flat, 0));
}

TEST(TextSegmentCell, JoinsWithThePreviousCell)
{
    struct Case
    {
        int32_t geometryClass, chosen, previousChosen;
        char16_t previousFirst;
        bool expected;
    };
    const Case cases[] = {
        {3, 'l', 0, 0, true},    {3, 'i', 0, 0, true},     {1, 'i', 0, 0, false}, {1, ')', 0, 0, true},
        {1, 'l', 'c', 'c', true}, {1, 'i', 'c', 'c', false}, {1, 'l', 'o', 'o', false},
    };
    for (const Case& c : cases)
    {
        const Lattice lattice;
        SegmentCell *cell = SegmentCell::create(48), *previous = SegmentCell::create(48);
        cell->geometryClass = c.geometryClass;
        cell->chosen = c.chosen;
        previous->chosen = c.previousChosen;
        if (c.previousFirst)
            previous->candidates.addCount(c.previousFirst, 1);
        EXPECT_EQ(c.expected, SegmentCell::joinsPrevious(*cell, *previous)) << char(c.chosen) << " after "
                                                                           << char(c.previousChosen);
    }
}

TEST(TextSegmentLattice, LinkingAndTheRegistries)
{
    {
        const Lattice lattice;
        CutNode *a = CutNode::create(), *b = CutNode::create(), *c = CutNode::create();
        EXPECT_EQ(CutNode::kInner, a->kind);
        SegmentCell *ab = SegmentCell::create(48), *bc = SegmentCell::create(48), *ac = SegmentCell::create(48);
        EXPECT_EQ(1.0e10f, ab->bestCost);
        EXPECT_EQ(0, ab->currentList);
        EXPECT_EQ(1, ab->nextList);
        EXPECT_EQ(48, ab->leftProfile.size);
        SegmentCell::link(*ab, a, b);
        SegmentCell::link(*bc, b, c);
        SegmentCell::link(*ac, a, nullptr);
        SegmentCell::link(*ac, nullptr, c);
        ASSERT_EQ(2u, a->outCells.size());
        EXPECT_EQ(ab, a->outCells[0]);
        EXPECT_EQ(ac, a->outCells[1]);
        EXPECT_EQ(a, ac->from);
        EXPECT_EQ(c, ac->to);
        CutNode::mergeIncoming(*b, *c);
        ASSERT_EQ(3u, b->inCells.size());
        EXPECT_EQ(ab, b->inCells[0]);
        EXPECT_EQ(bc, b->inCells[1]);
        EXPECT_EQ(ac, b->inCells[2]);
        CutNode::mergeIncoming(*b, *b);
        EXPECT_EQ(6u, b->inCells.size());
        // Tokens left in a cell's lists go with the cell.
        auto* token = new Token();
        token->text = KitWideString::fromChars("ab");
        token->path.pushBack(ab);
        EXPECT_TRUE(TokenList::append(*ab->tokenLists[1], token));
        EXPECT_EQ(3u, SegmentCell::registeredCount());
        EXPECT_EQ(3u, CutNode::registeredCount());
    }
    EXPECT_EQ(0u, SegmentCell::registeredCount());
    EXPECT_EQ(0u, CutNode::registeredCount());
}
