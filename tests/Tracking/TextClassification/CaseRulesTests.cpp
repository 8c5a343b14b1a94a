// Letter case of chosen words (the candidates' capitals, the run heights'
// programme) and the repairs of free readings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Tracking/TextClassification/CaseRules.h"

using namespace VRIX;

namespace
{
struct CaseCell
{
    std::vector<std::pair<char16_t, float>> labels;
    int32_t height = 10, width = 6, top = 0, bottom = 9;
    int32_t marks = 0;
};

WordCandidate CaseWord(const std::vector<CaseCell>& cells)
{
    WordCandidate w;
    for (const CaseCell& c : cells)
    {
        CharCandidates k;
        for (const auto& [code, value] : c.labels)
            k.add(code, 1, value);
        k.height = c.height;
        k.width = c.width;
        k.top = c.top;
        k.bottom = c.bottom;
        k.shape.marks = c.marks;
        w.cells.pushBack(k);
        w.capitals.pushBack(k.bestIsLowercase() ? 0 : 1);
        w.gaps.pushBack(0);
    }
    return w;
}

KitWideString CaseWide(const std::u16string& s)
{
    KitWideString w;
    w.assignUnits(s.data(), s.size());
    return w;
}

std::u16string CaseUnits(const KitWideString& w)
{
    return std::u16string(w.units(), w.units() + w.length());
}

// One cell per character with that character alone.
std::vector<CaseCell> CasePlain(const std::u16string& text)
{
    std::vector<CaseCell> cells;
    for (const char16_t c : text)
        cells.push_back(CaseCell{{{c, 1.0f}}});
    return cells;
}
}

TEST(TextCaseRestorer, CapitalsFromTheBestExplainingCandidate)
{
    struct Case
    {
        std::vector<CaseCell> cells;
        std::u16string word, expected;
    };
    std::vector<CaseCell> paris = CasePlain(u"paris");
    paris[0] = CaseCell{{{u'P', 0.2f}, {u'p', 0.5f}}};
    std::vector<CaseCell> swapped = paris;
    swapped[0] = CaseCell{{{u'P', 0.5f}, {u'p', 0.2f}}};
    const Case cases[] = {
        {paris, u"paris", u"Paris"},
        {swapped, u"paris", u"paris"},
        // A dictionary 'l' whose best match is 'I' stays; a chosen 'i'
        // whose best match is 'l' becomes 'I'.
        {{CaseCell{{{u'I', 0.1f}}}, CaseCell{{{u'a', 0.1f}}}}, u"la", u"la"},
        {{CaseCell{{{u'l', 0.1f}}}, CaseCell{{{u't', 0.1f}}}}, u"it", u"It"},
        // An accented letter read as its capital keeps its code.
        {{CaseCell{{{0xC9, 0.1f}}}, CaseCell{{{u't', 0.1f}}}}, u"\u00e9t", u"\u00e9t"},
        // The last cell serves the characters beyond the cells.
        {{CaseCell{{{u'o', 0.1f}}}, CaseCell{{{u'K', 0.1f}}}}, u"okk", u"oKK"},
        // Candidates that match the letter only through the confusion
        // table: the table's choice (L lists A, '/' lists I; 0 lists o, 1
        // lists l at no cost).
        {{CaseCell{{{u'L', 0.1f}}}, CaseCell{{{u't', 0.1f}}}}, u"at", u"At"},
        {{CaseCell{{{u'/', 0.1f}}}, CaseCell{{{u't', 0.1f}}}}, u"it", u"It"},
        {{CaseCell{{{u'1', 0.1f}}}, CaseCell{{{u'0', 0.1f}}}}, u"lo", u"lo"},
    };
    for (const Case& c : cases)
    {
        KitWideString word = CaseWide(c.word);
        CaseRestorer::restore(CaseWord(c.cells), word);
        EXPECT_EQ(c.expected, CaseUnits(word));
    }
    EXPECT_EQ(u'a', toLowerAscii(u'A'));
    EXPECT_EQ(0xC9, toLowerAscii(0xC9));
}

TEST(TextCaseByShape, RunsAreDecidedFromTheCellsHeights)
{
    const CaseShapeTable table;
    // Look-alikes of both cases on equal cells stay as they are.
    {
        KitWideString word = CaseWide(u"cOsW");
        CaseByShape::applyByRuns(table, CaseWord(CasePlain(u"cOsW")), {}, word, 1);
        EXPECT_EQ(u"cOsW", CaseUnits(word));
    }
    // A single character is no run.
    {
        KitWideString word = CaseWide(u"A");
        CaseByShape::applyByRuns(table, CaseWord(CasePlain(u"A")), {}, word, 1);
        EXPECT_EQ(u"A", CaseUnits(word));
    }
    // x-height cells between tall ones: the tall ones are capitals in a
    // word written "pARIS" whose first cell descends; digits never change.
    {
        std::vector<CaseCell> cells;
        cells.push_back(CaseCell{{{u'o', 1}}, 10, 6, 10, 19});
        cells.push_back(CaseCell{{{u'k', 1}}, 15, 6, 5, 19});
        cells.push_back(CaseCell{{{u'7', 1}}, 15, 6, 5, 19});
        KitWideString word = CaseWide(u"OK7");
        CaseByShape::applyByRuns(table, CaseWord(cells), {}, word, 1);
        EXPECT_EQ(u"oK7", CaseUnits(word));
    }
    // Mode 0: a dotted i in a mostly upper-case run becomes I; an L more
    // than 2.5 times as high as wide is I, an I under 1.2162162 is L.
    {
        std::vector<CaseCell> cells;
        for (const char16_t c : std::u16string(u"TAKEI"))
            cells.push_back(CaseCell{{{c, 1}}, 15, 8, 5, 19});
        cells[4].marks = 2;
        cells[4].width = 4;
        KitWideString word = CaseWide(u"TAKEi");
        CaseByShape::applyByRuns(table, CaseWord(cells), {}, word, 0);
        EXPECT_EQ(u"TAKEI", CaseUnits(word));
    }
    {
        // Between two T's the middle letter stays upper case by the vote.
        std::vector<CaseCell> cells{CaseCell{{{u'T', 1}}, 63, 25, 0, 62}, CaseCell{{{u'L', 1}}, 63, 25, 0, 62},
                                    CaseCell{{{u'T', 1}}, 63, 25, 0, 62}};
        KitWideString word = CaseWide(u"TLT");
        CaseByShape::applyByRuns(table, CaseWord(cells), {}, word, 0);
        EXPECT_EQ(u"TIT", CaseUnits(word));
        for (CaseCell& c : cells)
            c = CaseCell{{{c.labels[0].first, 1}}, 10, 10, 0, 9};
        word = CaseWide(u"TIT");
        CaseByShape::applyByRuns(table, CaseWord(cells), {}, word, 0);
        EXPECT_EQ(u"TLT", CaseUnits(word));
    }
    // Runs end at the break positions: "ab" and "CD" are decided apart.
    {
        KitVector<int32_t> breaks;
        breaks.pushBack(0);
        KitWideString word = CaseWide(u"xY");
        CaseByShape::applyByRuns(table, CaseWord(CasePlain(u"xY")), breaks, word, 1);
        EXPECT_EQ(u"xY", CaseUnits(word));
    }
}

TEST(TextReadingRepairs, BestStringsSubstitutionsAndLowerCaseL)
{
    struct Case
    {
        std::vector<CaseCell> cells;
        std::u16string expected;
    };
    const Case best[] = {
        {{CaseCell{{{u'0', 1}, {u'D', 2}}}, CaseCell{{{u'x', 1}}}}, u"Dx"},
        {{CaseCell{{{u'0', 1}, {u'O', 2}}}, CaseCell{{{u'3', 1}}}, CaseCell{{{u'4', 1}}}}, u"034"},
        {{CaseCell{{{u'A', 1}}}, CaseCell{{{u'1', 1}, {u'l', 2}}}, CaseCell{{{u'B', 1}}}}, u"AlB"},
        {CasePlain(u"a2b3c4"), u"a2b3c4"},
        {{CaseCell{}}, u" "},
    };
    for (const Case& c : best)
    {
        KitWideString text;
        WordCandidate::bestString(CaseWord(c.cells), text);
        EXPECT_EQ(c.expected, CaseUnits(text));
    }
    {
        WordCandidate word = CaseWord({CaseCell{{{u'a', 1}}}, CaseCell{{{u'\'', 0.5f}}}, CaseCell{{{u'\'', 0.25f}}}, CaseCell{{{u'b', 1}}}});
        KitWideString text = CaseWide(u"a''b");
        WordCandidate::substitute(text, word, CaseWide(u"''"), CaseWide(u"\""));
        EXPECT_EQ(u"a\"b", CaseUnits(text));
        ASSERT_EQ(3u, word.cells.size());
        EXPECT_EQ(u'"', word.cells[1].labels[0].code);
        EXPECT_FLOAT_EQ(0.75f, word.cells[1].values[0]);
    }
    {
        std::vector<CaseCell> cells = CasePlain(u"http:IIabcd");
        WordCandidate word = CaseWord(cells);
        for (uint64_t i = 0; i < word.cells.size(); ++i)
        {
            IntProfile::create(word.cells[i].profiles[0], 1);
            IntProfile::fill(word.cells[i].profiles[0], static_cast<int32_t>(i));
            IntProfile::create(word.cells[i].profiles[1], 1);
            IntProfile::fill(word.cells[i].profiles[1], static_cast<int32_t>(i));
        }
        KitWideString text = CaseWide(u"http:IIabcd");
        WordCandidate::substitute(text, word, CaseWide(u"http:II"), CaseWide(u"http://"));
        EXPECT_EQ(u"http://abcd", CaseUnits(text));
        ASSERT_EQ(11u, word.cells.size());
        EXPECT_EQ(u'a', word.cells[7].labels[0].code);
        EXPECT_EQ(7, word.cells[7].profiles[0].values[0]);
        // The last new cell ends where the matched cells did.
        EXPECT_EQ(6, word.cells[6].profiles[1].values[0]);
        KitWideString secure = CaseWide(u"https:lIx");
        WordCandidate other = CaseWord(CasePlain(u"https:lIx"));
        WordCandidate::substitute(secure, other, CaseWide(u"https:lI"), CaseWide(u"http://"));
        EXPECT_EQ(u"http://x", CaseUnits(secure));
        EXPECT_EQ(8u, other.cells.size());
    }
    {
        // "Ill" in a mostly lower-case word: the first I stays, the next
        // ones become l; a tall thin L is l; a dotted I is i.
        std::vector<CaseCell> cells = CasePlain(u"IIlness");
        KitWideString text = CaseWide(u"IIlness");
        WordCandidate::fixLowerCaseL(text, CaseWord(cells));
        EXPECT_EQ(u"Illness", CaseUnits(text));
        std::vector<CaseCell> tall = CasePlain(u"LI");
        tall[0].height = 20;
        tall[0].width = 5;
        tall[1].marks = 2;
        KitWideString upper = CaseWide(u"LI");
        WordCandidate::fixLowerCaseL(upper, CaseWord(tall));
        EXPECT_EQ(u"li", CaseUnits(upper));
    }
}
