// The word recogniser over small lattices against builder-written word
// lists: the skipping search around punctuation, two predecessors of one
// cell, word candidates, the gap normalisation, acceptance, the free
// reading and its repairs, word records' boxes, and the k best paths
// against an exhaustive walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Tracking/TextClassification/LexiconAutomaton.h"
#include "Tracking/TextClassification/LexiconDecoder.h"
#include "Tracking/TextClassification/LineRecognizer.h"
#include "Tracking/TextClassification/WordRecognizer.h"
#include "tools/TextDatabaseBuilder/WordDecoderModel.h"

using namespace VRIX;

namespace
{
struct CellLabel
{
    char16_t code;
    float value;
};

std::string WordText(const KitWideString& w)
{
    return std::string(w.units(), w.units() + w.length());
}

// A lattice built cell by cell between numbered nodes; node 0 the start.
struct CellLattice
{
    std::vector<CutNode*> nodes;
    explicit CellLattice(int count)
    {
        for (int i = 0; i < count; ++i)
            nodes.push_back(CutNode::create());
    }
    ~CellLattice()
    {
        SegmentCell::destroyAll();
        CutNode::destroyAll();
    }
    // A cell of rows rows, its ink in columns first..last on every row.
    SegmentCell* cell(int from, int to, std::vector<CellLabel> labels, float score = 0.5f, int32_t first = 0,
                      int32_t last = 0, int32_t rows = 4)
    {
        SegmentCell* c = SegmentCell::create(rows);
        for (const CellLabel& l : labels)
            c->candidates.add(l.code, 1, l.value);
        c->candidates.score = score;
        c->candidates.chosen = labels.empty() ? 0 : labels[0].code;
        c->candidates.height = 10;
        c->candidates.width = 6;
        c->candidates.top = 0;
        c->candidates.bottom = 9;
        IntProfile::fill(c->leftProfile, first);
        IntProfile::fill(c->rightProfile, last);
        SegmentCell::link(*c, nodes[from], nodes[to]);
        return c;
    }
    // One cell per character, node i to i + 1, each with its own value.
    void chain(const std::u16string& text, float value = 1.0f, float score = 0.5f)
    {
        for (size_t i = 0; i < text.size(); ++i)
            cell(static_cast<int>(i), static_cast<int>(i + 1), {{text[i], value}}, score);
    }
};

struct WordStage
{
    std::unique_ptr<WordRecognizer> stage{WordRecognizer::create()};
    explicit WordStage(const std::vector<std::u16string>& words)
    {
        const std::vector<uint8_t> bytes = orvex::textdb::WordDecoderBytes(words);
        EXPECT_TRUE(stage->load(bytes.data(), bytes.size(), "words"));
    }
    std::string best(CutNode* start, bool skips = true)
    {
        stage->bestScore = 1.0e10f;
        stage->bestText = KitWideString();
        if (skips)
            stage->searchWithSkips(start);
        else
            stage->search(start);
        return WordText(stage->bestText);
    }
};

// A value below 5 costs a quarter of it on the decoder's arcs.
float ArcCost(float value)
{
    return value * 0.25f;
}
}

TEST(TextWordRecognizer, SkipsPunctuationAroundWords)
{
    WordStage r({u"cat", u"x-y", u"ab"});
    {
        // A final stop: the word before it, the stop's first value added
        // and the stop's cell last on the path.
        CellLattice l(5);
        l.chain(u"cat");
        SegmentCell* stop = l.cell(3, 4, {{u'.', 0.8f}});
        EXPECT_EQ("cat", r.best(l.nodes[0]));
        EXPECT_FLOAT_EQ(3 * ArcCost(1) + 0.8f, r.stage->bestScore);
        ASSERT_EQ(4u, r.stage->bestPath.size());
        EXPECT_EQ(stop, r.stage->bestPath.back());
    }
    {
        // A leading quote is stepped over; its first value is charged on
        // the first letter's arcs. The plain search reads nothing.
        CellLattice l(5);
        l.cell(0, 1, {{u'"', 0.6f}});
        for (int i = 0; i < 3; ++i)
            l.cell(i + 1, i + 2, {{u"cat"[i], 1.0f}});
        EXPECT_EQ("cat", r.best(l.nodes[0]));
        EXPECT_FLOAT_EQ(3 * ArcCost(1) + 0.6f, r.stage->bestScore);
        EXPECT_EQ(3u, r.stage->bestPath.size());
        EXPECT_EQ("", r.best(l.nodes[0], false));
    }
    {
        // '-' inside a word is read like any cell; at the line's end it
        // finishes the word before it.
        CellLattice inner(4);
        inner.chain(u"x-y");
        EXPECT_EQ("x-y", r.best(inner.nodes[0]));
        CellLattice end(4);
        end.chain(u"ab");
        end.cell(2, 3, {{u'-', 0.4f}});
        EXPECT_EQ("ab", r.best(end.nodes[0]));
        EXPECT_FLOAT_EQ(2 * ArcCost(1) + 0.4f, r.stage->bestScore);
    }
    {
        // A start without cells reads nothing and leaves the score.
        CellLattice l(1);
        r.stage->bestScore = 7;
        r.stage->searchWithSkips(l.nodes[0]);
        EXPECT_EQ(7, r.stage->bestScore);
    }
}

TEST(TextWordRecognizer, ACellReachedTwiceInASweepKeepsBothReadings)
{
    WordStage r({u"oks", u"aks"});
    CellLattice l(4);
    // Two readings of the first box, the cheaper one expanded first.
    l.cell(0, 1, {{u'o', 0.4f}});
    l.cell(0, 1, {{u'a', 2.0f}});
    SegmentCell* k = l.cell(1, 2, {{u'k', 1.0f}});
    l.cell(2, 3, {{u's', 1.0f}});
    EXPECT_EQ("oks", r.best(l.nodes[0]));
    EXPECT_FLOAT_EQ(ArcCost(0.4f) + 2 * ArcCost(1.0f), r.stage->bestScore);
    EXPECT_EQ(2u, k->tokenLists[k->currentList]->count());
}

TEST(TextWordRecognizer, WordCandidatesOfPaths)
{
    CellLattice l(3);
    SegmentCell* m = l.cell(0, 1, {{u'm', 1}}, 2.0f, 1, 5);
    SegmentCell* a = l.cell(1, 2, {{u'a', 1}}, 1.0f, 6, 9);
    m->gap = 0.25f;
    WordCandidate word;
    WordRecognizer::collectWord({}, word);
    EXPECT_TRUE(word.cells.empty());
    KitVector<SegmentCell*> path;
    path.pushBack(m);
    path.pushBack(a);
    WordRecognizer::collectWord(path, word);
    // The 'm' counts half.
    EXPECT_FLOAT_EQ(0.5f, word.score);
    ASSERT_EQ(2u, word.cells.size());
    EXPECT_EQ(1, word.cells[0].profiles[0].values[0]);
    EXPECT_EQ(5, word.cells[0].profiles[1].values[2]);
    EXPECT_EQ(0.25f, word.gaps[0]);
    EXPECT_EQ(0, word.capitals[1]);
    // Long words and copies of them keep every cell's extents (a candidate
    // list's own copy leaves them out, and so would the cells' growth).
    CellLattice longer(21);
    KitVector<SegmentCell*> cells;
    for (int i = 0; i < 20; ++i)
        cells.pushBack(longer.cell(i, i + 1, {{u'a', 1}}, 1.0f, 3 * i, 3 * i + 2));
    WordCandidate many;
    WordRecognizer::collectWord(cells, many);
    const WordCandidate copied = many;
    KitVector<WordCandidate> list;
    for (int i = 0; i < 20; ++i)
        list.pushBack(many);
    for (const WordCandidate* w : std::vector<const WordCandidate*>{&many, &copied, &list[0]})
    {
        ASSERT_EQ(20u, w->cells.size());
        for (int i = 0; i < 20; ++i)
        {
            ASSERT_EQ(4u, w->cells[i].profiles[0].values.size()) << i;
            EXPECT_EQ(3 * i + 2, w->cells[i].profiles[1].values[3]) << i;
        }
    }
}

namespace
{
// A line image of ink 255 on every pixel of the given columns, its box and
// quad the image's rectangle placed at (x, y).
TextLine InkLineOf(int32_t width, int32_t height, const std::vector<std::pair<int32_t, int32_t>>& ink, int32_t x = 100,
                 int32_t y = 50)
{
    TextLine line;
    ByteImage::create(line.textMask, width, height);
    for (const auto& [a, b] : ink)
        for (int32_t r = 0; r < height; ++r)
            for (int32_t c = a; c <= b; ++c)
                line.textMask.row(r)[c] = 255;
    const int32_t corners[8] = {x, y, x + width - 1, y, x + width - 1, y + height - 1, x, y + height - 1};
    std::copy(corners, corners + 8, line.quad);
    std::copy(corners, corners + 8, line.box);
    return line;
}

struct LatticeLine
{
    CellLattice lattice;
    LineRecognizer lines;
    explicit LatticeLine(int nodes) : lattice(nodes)
    {
        lines.anchors.pushBack(lattice.nodes.front());
        lines.anchors.pushBack(lattice.nodes.back());
    }
    ~LatticeLine() { lines.anchors.clear(); }
};
}

TEST(TextWordReading, GapsAreNormalisedOverTheLine)
{
    WordStage r({u"ab"});
    struct Case
    {
        std::vector<float> gaps;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {{20, 20, 20}, {0, 0, 0}},
        {{-5, 5, 15}, {0, 0.4f, 0.8f}},
        {{-30, 0, 15}, {-500, -500, -500}},
        {{1, 2, 3}, {-500, -500, -500}},
    };
    for (const Case& c : cases)
    {
        LatticeLine line(4);
        line.lattice.chain(u"abc");
        for (size_t i = 0; i < 3; ++i)
            line.lattice.nodes[i]->outCells[0]->gap = c.gaps[i];
        const TextLine image = InkLineOf(8, 4, {});
        KitVector<WordRecord> out;
        r.stage->readWords(image, line.lines, out);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_FLOAT_EQ(c.expected[i], line.lattice.nodes[i]->outCells[0]->gap) << c.gaps[0] << " " << i;
    }
}

TEST(TextWordReading, DictionaryReadingsBecomeRecordsSpanningTheirLetters)
{
    WordStage r({u"paris", u"on"});
    {
        // Ink of "on" in columns 2-4 and 7-9 of a 12-column line; the
        // record's box spans the letters' label pixels exactly.
        LatticeLine line(3);
        line.lattice.cell(0, 1, {{u'o', 0.4f}}, 0.1f, 1, 5);
        line.lattice.cell(1, 2, {{u'n', 0.4f}}, 0.1f, 6, 10);
        const TextLine image = InkLineOf(12, 4, {{2, 4}, {7, 9}});
        KitVector<WordRecord> out;
        const float result = r.stage->readWords(image, line.lines, out);
        EXPECT_FLOAT_EQ(2 * ArcCost(0.4f), result);
        ASSERT_EQ(1u, out.size());
        EXPECT_EQ("on", WordText(out[0].text()));
        EXPECT_EQ(1, out[0].value());
        EXPECT_EQ(102, out[0].box()[0]);
        EXPECT_EQ(109, out[0].box()[2]);
        EXPECT_EQ(53, out[0].box()[5]);
        const auto points = out[0].points();
        ASSERT_EQ(2u, points.size());
        EXPECT_EQ(std::make_pair(0, 2), points[0]);
        EXPECT_EQ(std::make_pair(5, 7), points[1]);
        ASSERT_EQ(8, out[0].glyph().width);
        EXPECT_EQ(1, out[0].glyph().row(0)[0]);
        EXPECT_EQ(0, out[0].glyph().row(0)[3]);
        EXPECT_EQ(2, out[0].glyph().row(3)[7]);
    }
    {
        // Capitals come back from the candidates.
        LatticeLine line(6);
        // A capital's cell is taller than the x-height letters'.
        SegmentCell* p = line.lattice.cell(0, 1, {{u'P', 0.2f}, {u'p', 0.5f}}, 0.05f, 0, 0);
        p->candidates.height = 15;
        p->candidates.top = 5;
        p->candidates.bottom = 19;
        for (int i = 1; i < 5; ++i)
        {
            SegmentCell* c = line.lattice.cell(i, i + 1, {{u"paris"[i], 0.2f}}, 0.05f, i, i);
            c->candidates.top = 10;
            c->candidates.bottom = 19;
        }
        const TextLine image = InkLineOf(5, 4, {{0, 4}});
        KitVector<WordRecord> out;
        r.stage->readWords(image, line.lines, out);
        ASSERT_EQ(1u, out.size());
        EXPECT_EQ("Paris", WordText(out[0].text()));
    }
    {
        // A reading whose cells score 0.35 or more on average gives nothing.
        LatticeLine line(3);
        line.lattice.cell(0, 1, {{u'o', 0.4f}}, 1.6f, 1, 5);
        line.lattice.cell(1, 2, {{u'n', 0.4f}}, 1.6f, 6, 10);
        const TextLine image = InkLineOf(12, 4, {{2, 4}, {7, 9}});
        KitVector<WordRecord> out;
        r.stage->readWords(image, line.lines, out);
        EXPECT_TRUE(out.empty());
    }
    {
        // A lattice without anchors: no record and 0.
        LineRecognizer empty;
        KitVector<WordRecord> out;
        EXPECT_EQ(0, r.stage->readWords(InkLineOf(4, 4, {}), empty, out));
    }
}

TEST(TextWordReading, FreeReadingsAreRepaired)
{
    WordStage r({u"paris"});
    r.stage->mode = 2;
    {
        LatticeLine line(8);
        const std::u16string text = u"http:II";
        for (size_t i = 0; i < text.size(); ++i)
        {
            SegmentCell* c = line.lattice.cell(static_cast<int>(i), static_cast<int>(i + 1), {{text[i], 0.5f}}, 0.5f,
                                               static_cast<int32_t>(2 * i), static_cast<int32_t>(2 * i + 1));
            c->candidates.height = text[i] == u'p' ? 14 : 10;
            c->candidates.bottom = text[i] == u'p' ? 13 : 9;
        }
        const TextLine image = InkLineOf(14, 4, {{0, 13}});
        KitVector<WordRecord> out;
        const float result = r.stage->readWords(image, line.lines, out);
        ASSERT_EQ(1u, out.size());
        EXPECT_EQ("http://", WordText(out[0].text()));
        EXPECT_EQ(2, out[0].value());
        EXPECT_FLOAT_EQ(7 * 0.5f * 0.25f, result);
    }
    {
        // No complete path (every cell unreadable): no record and 1e10.
        LatticeLine line(3);
        line.lattice.cell(0, 1, {{u'x', 0.5f}}, 100000.0f);
        line.lattice.cell(1, 2, {{u'y', 0.5f}}, 0.5f);
        KitVector<WordRecord> out;
        EXPECT_EQ(1.0e10f, r.stage->readWords(InkLineOf(4, 4, {}), line.lines, out));
        EXPECT_TRUE(out.empty());
    }
}

TEST(TextWordReading, TheBestPathsAreThoseOfAnExhaustiveWalk)
{
    WordStage r({u"ab"});
    // Six cuts, two or three cells between neighbours and some skipping
    // one: every complete path's score by walking them all.
    CellLattice l(7);
    uint32_t seed = 7;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int i = 0; i < 6; ++i)
    {
        const int cells = 2 + static_cast<int>(next() % 2);
        for (int c = 0; c < cells; ++c)
            l.cell(i, i + 1, {{static_cast<char16_t>(u'a' + c), 1}}, static_cast<float>(next() % 1000) / 100.0f);
        if (i + 2 <= 6 && next() % 2)
            l.cell(i, i + 2, {{u'm', 1}}, static_cast<float>(next() % 1000) / 100.0f);
    }
    std::vector<float> all;
    std::function<void(CutNode*, float)> walk = [&](CutNode* n, float sum) {
        if (n->outCells.empty())
            all.push_back(sum * 0.25f);
        for (SegmentCell* c : n->outCells)
            walk(c->to, sum + (c->candidates.chosen == u'm' ? c->candidates.score * 0.5f : c->candidates.score));
    };
    walk(l.nodes[0], 0);
    std::sort(all.begin(), all.end());
    ASSERT_GT(all.size(), 100u);
    KitVector<SegmentCell*> path;
    KitVector<WordCandidate> best;
    r.stage->enumeratePaths(0, l.nodes[0], path, best);
    ASSERT_EQ(10u, best.size());
    std::sort(best.begin(), best.end(), [](const WordCandidate& a, const WordCandidate& b) { return a.score < b.score; });
    for (size_t i = 0; i < 10; ++i)
        EXPECT_NEAR(all[i], best[i].score, 1e-4f) << i;
}

// Paths of equal score are kept in the order the walk meets them: by each
// cut's cells in their order, the first cut's choice first. The third cut
// also holds a cell of 100000, which no path may take.
TEST(TextWordReading, PathsOfEqualScoreComeInTheWalksOrder)
{
    WordStage r({u"ab"});
    CellLattice l(7);
    for (int i = 0; i < 6; ++i)
    {
        l.cell(i, i + 1, {{u'a', 1}}, 1.0f);
        if (i == 2)
            l.cell(i, i + 1, {{u'x', 1}}, 100000.0f);
        l.cell(i, i + 1, {{u'b', 1}}, 1.0f);
    }
    KitVector<SegmentCell*> path;
    KitVector<WordCandidate> best;
    r.stage->enumeratePaths(0, l.nodes[0], path, best);
    std::vector<std::string> kept;
    for (const WordCandidate& w : best)
    {
        std::string text;
        for (const CharCandidates& c : w.cells)
            text += static_cast<char>(c.labels[0].code);
        kept.push_back(text);
        EXPECT_EQ(1.5f, w.score) << text;
    }
    std::sort(kept.begin(), kept.end());
    const std::vector<std::string> first = {"aaaaaa", "aaaaab", "aaaaba", "aaaabb", "aaabaa",
                                            "aaabab", "aaabba", "aaabbb", "aabaaa", "aabaab"};
    EXPECT_EQ(first, kept);
}

TEST(TextWordRecognizer, WordListsAndLoads)
{
    WordStage r({u"paris", u"parts"});
    KitVector<KitWideString> added;
    added.pushBack(KitWideString::fromChars("Orvex"));
    EXPECT_TRUE(r.stage->addWords(added));
    EXPECT_TRUE(r.stage->containsUserWord(KitWideString::fromChars("orvex")));
    EXPECT_TRUE(r.stage->containsLoadedWord(KitWideString::fromChars("paris")));
    EXPECT_FALSE(r.stage->containsUserWord(KitWideString::fromChars("paris")));
    EXPECT_EQ(1u, r.stage->wordCount());
    KitVector<KitWideString> loaded;
    loaded.pushBack(KitWideString::fromChars("paris"));
    // A loaded word is no user word to remove.
    EXPECT_FALSE(r.stage->removeWords(loaded));
    KitVector<KitWideString> lower;
    lower.pushBack(KitWideString::fromChars("orvex"));
    EXPECT_TRUE(r.stage->removeWords(lower));
    EXPECT_FALSE(r.stage->containsUserWord(KitWideString::fromChars("orvex")));
    EXPECT_TRUE(r.stage->resetWords());
    // A refused model leaves no automaton; the engine's form sets the
    // gap bonus.
    const uint8_t shortModel[3] = {1, 2, 3};
    EXPECT_FALSE(r.stage->load(shortModel, sizeof shortModel, "short"));
    EXPECT_EQ(nullptr, r.stage->automaton);
    EXPECT_FALSE(r.stage->addWords(added));
    std::unique_ptr<EngineWordRecognizer> engine(EngineWordRecognizer::create());
    const std::vector<uint8_t> bytes = orvex::textdb::WordDecoderBytes({u"ab"});
    ASSERT_TRUE(engine->load(bytes.data(), bytes.size(), "words"));
    EXPECT_EQ(1, engine->automaton->optionB);
    EXPECT_EQ(1, engine->automaton->searchState->gapBonus);
    EXPECT_TRUE(engine->unload());
    EXPECT_EQ(nullptr, engine->automaton);
}
