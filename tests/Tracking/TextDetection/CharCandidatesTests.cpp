/*
 * Exercises the candidate lists of a text cell, in which labels and values are parallel arrays,
 * and the code built on them: merging, sorting by count, class tests, quantity reading and words
 * of many cells. The helpers turn short literal lists into cells and results back into plain
 * strings, so that expectations read as text. The tests build their own objects, apart from the
 * static character class table, which its test releases after both rounds.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Tracking/TextDetection/Engine/CharCandidates.h"
#include "Tracking/TextDetection/Engine/CharacterClassTable.h"

using namespace VRIX;

namespace
{
struct Label
{
    char16_t code;
    float value;
    int32_t count = 1;
};

// Labels are added in the order listed, which the merge and class tests depend on. Note that add
// takes the count before the value, unlike Label.
CharCandidates Cell(std::vector<Label> labels, int32_t height = 20)
{
    CharCandidates c;
    for (const Label& l : labels)
        c.add(static_cast<uint16_t>(l.code), l.count, l.value);
    c.height = height;
    return c;
}

std::string Codes(const CharCandidates& c)
{
    std::string s;
    for (const CharLabel& l : c.labels)
        s += static_cast<char>(l.code);
    return s;
}

std::string Narrow(const KitWideString& w)
{
    std::string s;
    for (uint64_t i = 0; i < w.length(); ++i)
        s += static_cast<char>(w.units()[i]);
    return s;
}
}

TEST(TextCharCandidates, MergesTheUnionOfTwoLists)
{
    CharCandidates r = Cell({{'a', 3.0f}, {'b', 1.0f}});
    r.score = 1.0f;
    CharCandidates other = Cell({{'b', 0.5f}, {'c', 2.0f}});
    // The incoming score 0.5 beats 1.0, so the incoming order b, c leads and the leftover a
    // follows. A label in both lists keeps its lower value: b has 1.0 and 0.5 and ends at 0.5.
    CharCandidates::merge(r, other.labels, other.values, 0.5f);
    EXPECT_EQ(Codes(r), "bca");
    EXPECT_EQ(r.values[0], 0.5f);
    EXPECT_EQ(r.values[2], 3.0f);
    EXPECT_EQ(r.score, 0.5f);

    // A worse list adds its new labels behind and keeps the best values.
    CharCandidates worse = Cell({{'a', 0.2f}, {'d', 4.0f}});
    // Now 2.0 loses to 0.5, so b, c, a stay in place and d goes last. The value of a drops from
    // 3.0 to 0.2 without moving it forward, and the score follows to 0.2, the lowest value held.
    CharCandidates::merge(r, worse.labels, worse.values, 2.0f);
    EXPECT_EQ(Codes(r), "bcad");
    EXPECT_EQ(r.values[2], 0.2f);
    EXPECT_EQ(r.score, 0.2f);

    CharCandidates empty;
    CharCandidates source = Cell({{'x', 1.5f}});
    CharCandidates::merge(empty, source.labels, source.values, 1.5f);
    EXPECT_EQ(Codes(empty), "x");
    EXPECT_EQ(empty.score, 1.5f);
}

TEST(TextCharCandidates, SortsByCountAndCopiesExactly)
{
    CharCandidates c;
    uint16_t code = 'a';
    // Codes a to f get these counts; the extra 5 then lifts c from 1 to 6, between 7 and 3. Two
    // labels share 9, and comparing bare counts leaves their relative order open.
    for (int32_t count : {3, 9, 1, 7, 9, 2})
        c.addCount(code++, count);
    c.addCount('c', 5);  // adds to the existing label
    CharCandidates saturated;
    saturated.addCount('z', INT32_MAX - 1);
    saturated.addCount('z', 1000);  // model counts add without overflow
    EXPECT_EQ(saturated.labels[0].count, INT32_MAX);
    c.sortByCount();
    std::vector<int32_t> counts;
    for (const CharLabel& l : c.labels)
        counts.push_back(l.count);
    EXPECT_EQ(counts, (std::vector<int32_t>{9, 9, 7, 6, 3, 2}));
    CharCandidates copy(c);
    EXPECT_EQ(Codes(copy), Codes(c));
    EXPECT_EQ(copy.profile(0).size, 48);
}

// Lists longer than a cell or a word usually holds (20 labels, 100-row
// profiles, 40 cells) keep every entry through the word's growth, copies
// and moves.
TEST(TextCharCandidates, LongListsSurviveWordCopiesAndMoves)
{
    CharCandidates cell;
    for (uint16_t i = 0; i < 20; ++i)
        cell.add(static_cast<uint16_t>('a' + i), i, static_cast<float>(i) / 2.0f);
    // Labels and values must shift together, hence two inserts at one index. The former entry 19,
    // t with 19 / 2 = 9.5, moves to index 20 and the list grows to 21.
    cell.labels.insert(3, CharLabel{'#', 99});
    cell.values.insert(3, 9.5f);
    IntProfile left, right;
    IntProfile::create(left, 100);
    IntProfile::create(right, 100);
    for (int32_t r = 0; r < 100; ++r)
        left.values[r] = r, right.values[r] = 2 * r;
    WordCandidate word;
    for (int32_t i = 0; i < 40; ++i)
    {
        WordCandidate::appendCell(word.cells, cell, left, right);
        word.capitals.pushBack(static_cast<uint8_t>(i & 1));
        word.gaps.pushBack(static_cast<float>(i));
    }
    // A failed ASSERT returns from the lambda alone, so the test still goes on to the next copy or
    // move.
    const auto check = [&](const WordCandidate& w) {
        ASSERT_EQ(40u, w.cells.size());
        ASSERT_EQ(40u, w.capitals.size());
        ASSERT_EQ(40u, w.gaps.size());
        EXPECT_EQ(1, w.capitals[39]);
        EXPECT_EQ(39.0f, w.gaps[39]);
        for (const CharCandidates& c : w.cells)
        {
            ASSERT_EQ(21u, c.labels.size());
            ASSERT_EQ(21u, c.values.size());
            EXPECT_EQ('#', c.labels[3].code);
            EXPECT_EQ(9.5f, c.values[3]);
            EXPECT_EQ('t', c.labels[20].code);
            EXPECT_EQ(9.5f, c.values[20]);
            ASSERT_EQ(100u, c.profiles[0].values.size());
            EXPECT_EQ(99, c.profiles[0].values[99]);
            EXPECT_EQ(198, c.profiles[1].values[99]);
        }
    };
    check(word);
    WordCandidate copy(word);
    check(copy);
    WordCandidate moved(std::move(copy));
    check(moved);
    // The target was moved from just above, so assignment has to give it all its cells again.
    copy = moved;
    check(copy);
    // A plain copy of a cell keeps its lists and gets fresh profiles.
    const CharCandidates plain(word.cells[0]);
    EXPECT_EQ(21u, plain.labels.size());
    EXPECT_EQ(48u, plain.profiles[0].values.size());
}

// Labels ahead of the match matter: x before 7 is passed over, while / before 1 ends the digit
// search. Values matter too: 7 is accepted at 1.5 and refused at 2.0, and a leading a lets %
// through at 2.0 but not at 2.5. The code is compared only after a successful call.
TEST(TextCharCandidates, ClassTestsScanLabelsInOrder)
{
    uint16_t code = 0;
    EXPECT_FALSE(Cell({{'/', 1.0f}, {'1', 1.0f}}).firstDigit(code));
    ASSERT_TRUE(Cell({{'x', 9.0f}, {'7', 1.5f}}).firstDigit(code));
    EXPECT_EQ(code, '7');
    EXPECT_FALSE(Cell({{'7', 2.0f}}).firstDigit(code));
    EXPECT_FALSE(Cell({{'a', 2.5f}, {'%', 1.0f}}).firstSymbol(code));
    ASSERT_TRUE(Cell({{'a', 2.0f}, {'%', 1.0f}}).firstSymbol(code));
    EXPECT_EQ(code, '%');
    EXPECT_FALSE(Cell({{'/', 1.0f}, {'k', 1.0f}}).firstSymbolOrUnit(code));
    ASSERT_TRUE(Cell({{'1', 1.0f}, {'k', 1.0f}}).firstUnit(code));
    EXPECT_EQ(code, 'k');
    ASSERT_TRUE(Cell({{'4', 1.0f}, {'q', 1.0f}}).firstNonDigit(code));
    EXPECT_EQ(code, 'q');
    EXPECT_TRUE(Cell({{'b', 1.0f}}).bestInClass(6));
    EXPECT_FALSE(Cell({}).bestInClass(6));
    EXPECT_TRUE(Cell({{'q', 1.0f}}).bestIsLowercase());
}

TEST(TextReadQuantity, ReadsDigitsSymbolsAndUnits)
{
    const struct
    {
        std::vector<std::vector<Label>> cells;
        std::vector<int32_t> heights;
        // Empty means no quantity was read. A lone 1 gives nothing while 5 followed by % is kept,
        // and the 3 after the unit in 12k3 is not taken.
        const char* reading;
    } cases[] = {
        {{{{'1', 1}}, {{'2', 1}}, {{'k', 1}}, {{'g', 1}}}, {}, "12kg"},
        {{{{'1', 1}}, {{'2', 1}}, {{'k', 1}}, {{'3', 1}}}, {}, "12k"},
        {{{{'1', 1}}}, {}, ""},
        {{{{'5', 1}}, {{'%', 1}}}, {}, "5%"},
        {{{{'1', 1}}, {{'0', 1}}}, {20, 16}, ""},  // a short "0" stops it; a lone digit is dropped
        {{{{'$', 1}}, {{'9', 1}}, {{'9', 1}}}, {}, "$99"},
    };
    for (const auto& c : cases)
    {
        KitVector<CharCandidates> cells;
        for (size_t i = 0; i < c.cells.size(); ++i)
            cells.pushBack(Cell(c.cells[i], i < c.heights.size() ? c.heights[i] : 20));
        EXPECT_EQ(Narrow(ReadQuantity(cells)), c.reading);
    }
}

// Cuts share the coordinates of xMin and xMax, so they move by the same 5, 12 becoming 7, while
// yMin stays.
TEST(TextCharBox, ShiftsBoxAndCuts)
{
    CharBox box;
    box.xMin = 10;
    box.xMax = 20;
    box.yMin = 3;
    box.cuts.pushBack(12);
    box.cuts.pushBack(15);
    CharBox::shiftLeft(box, 5);
    EXPECT_EQ(box.xMin, 5);
    EXPECT_EQ(box.xMax, 15);
    EXPECT_EQ(box.yMin, 3);
    EXPECT_EQ(box.cuts[0], 7);
    EXPECT_EQ(box.cuts[1], 10);
}

TEST(TextCharacterClassTable, AnswersMembershipAndRebuildsAfterRelease)
{
    const struct
    {
        int32_t cls;
        char16_t unit;
        bool in;
    } cases[] = {{6, 'b', true}, {5, '-', false}, {4, '-', true}, {8, '/', true}, {3, 'q', false},
                 {7, '$', true}, {2, '1', true}, {9, 'a', false}};
    // The second round runs after a release, so its answers show that contains builds the table
    // again on demand.
    for (int round = 0; round < 2; ++round)
    {
        for (const auto& c : cases)
            EXPECT_EQ(CharacterClassTable::contains(c.cls, c.unit), c.in) << c.cls << " " << char(c.unit);
        CharacterClassTable::release();
    }
}
