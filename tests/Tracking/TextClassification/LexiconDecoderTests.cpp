// Token passing over small lattices against word dictionaries: candidate
// costs, case folding, digit runs, pruning, empty cells, word ends, and the
// best reading against an exhaustive walk.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Tracking/TextClassification/LexiconAutomaton.h"
#include "Tracking/TextClassification/LexiconDecoder.h"
#include "tools/TextDatabaseBuilder/WordDecoderModel.h"

using namespace VRIX;

namespace
{
struct Candidate
{
    char16_t code;
    float value;
};

// A chain of cells after a start cell holding the one empty token, each
// cell with its candidates, the last one without successors.
struct Chain
{
    SegmentCell* start;
    std::vector<SegmentCell*> cells;
    explicit Chain(const std::vector<std::vector<Candidate>>& candidates)
    {
        start = SegmentCell::create(48);
        CutNode* node = CutNode::create();
        SegmentCell::link(*start, nullptr, node);
        for (const auto& list : candidates)
        {
            SegmentCell* cell = SegmentCell::create(48);
            for (const Candidate& c : list)
                cell->candidates.add(c.code, 1, c.value);
            CutNode* end = CutNode::create();
            SegmentCell::link(*cell, node, end);
            cells.push_back(cell);
            node = end;
        }
        TokenList::append(*start->tokenLists[start->currentList], new Token());
        start->bestEntry = 0;
    }
    ~Chain()
    {
        SegmentCell::destroyAll();
        CutNode::destroyAll();
    }
    // Every cell in order; the best cost and text of the last step.
    float decode(LexiconDecoder& d, KitWideString& text, float cutoff = 1.0e10f)
    {
        d.reset(100);
        float best = 1.0e10f, previousBest = 0;
        SegmentCell* from = start;
        for (SegmentCell* cell : cells)
        {
            d.step(*from, *cell, best, false, text, previousBest, cutoff);
            previousBest = cell->bestEntry;
            std::swap(cell->currentList, cell->nextList);
            ++d.position;
            from = cell;
        }
        return best;
    }
};

struct Dictionary
{
    LexiconAutomaton automaton;
    explicit Dictionary(const std::vector<std::u16string>& words)
    {
        const std::vector<uint8_t> bytes = orvex::textdb::WordDecoderBytes(words);
        EXPECT_TRUE(automaton.load(bytes.data(), bytes.size()));
    }
    LexiconDecoder& decoder() { return *automaton.searchState; }
    void costEveryArc(uint8_t cost)
    {
        for (LexiconArc& a : automaton.arcs)
            a.cost = cost;
    }
};

std::string Narrow(const KitWideString& w)
{
    return std::string(w.units(), w.units() + w.length());
}
}

TEST(TextLexiconDecoder, CandidateCostsAndCaseFolding)
{
    Dictionary dictionary({u"a", u"b", u"xq"});
    ASSERT_NE(nullptr, dictionary.automaton.searchState);
    // Turn the arc of x into one labelled 'A': upper-case candidates only
    // meet lower-case arcs, so "Aq" cannot be read.
    for (LexiconArc& a : dictionary.automaton.arcs)
        if (a.label == u'x')
            a.label = u'A';
    // A value below 5 costs a quarter of it, from 5 on a half.
    Chain chain({{{u'A', 4}, {u'b', 6}}});
    KitWideString text;
    EXPECT_FLOAT_EQ(1.0f, chain.decode(dictionary.decoder(), text));
    EXPECT_EQ("a", Narrow(text));
    // The confusion table adds b's look-alike h at b's cost plus 0.5.
    const auto& costs = dictionary.decoder().charCosts;
    ASSERT_EQ(3u, costs.size());
    EXPECT_EQ(u'a', costs[0].code);
    EXPECT_FLOAT_EQ(1.0f, costs[0].cost);
    EXPECT_EQ(u'b', costs[1].code);
    EXPECT_FLOAT_EQ(3.0f, costs[1].cost);
    EXPECT_EQ(u'h', costs[2].code);
    EXPECT_FLOAT_EQ(3.5f, costs[2].cost);
    Chain upper({{{u'A', 4}}, {{u'q', 0}}});
    EXPECT_EQ(1.0e10f, upper.decode(dictionary.decoder(), text));
}

TEST(TextLexiconDecoder, DigitRunsArePricedOnceAndNeverPruned)
{
    Dictionary dictionary({u"123", u"12a", u"ab"});
    dictionary.costEveryArc(2);
    struct Case
    {
        std::vector<std::vector<Candidate>> cells;
        float cutoff;
        float cost;
        const char* text;
    };
    const Case cases[] = {
        // Only the first digit's arc is charged.
        {{{{u'1', 0}}, {{u'2', 0}}, {{u'3', 0}}}, 1.0e10f, 2, "123"},
        // A letter after two digits brings their arcs' costs back.
        {{{{u'1', 0}}, {{u'2', 0}}, {{u'a', 0}}}, 1.0e10f, 8, "12a"},
        // Beyond the cutoff digits survive; letters after a letter do not.
        {{{{u'1', 0}}, {{u'2', 0}}, {{u'3', 0}}}, 1, 2, "123"},
        {{{{u'a', 0}}, {{u'b', 0}}}, 1, 1.0e10f, ""},
        {{{{u'a', 0}}, {{u'b', 0}}}, 1.0e10f, 4, "ab"},
    };
    for (const Case& c : cases)
    {
        LexiconDecoder::create(dictionary.automaton);
        Chain chain(c.cells);
        KitWideString text;
        EXPECT_FLOAT_EQ(c.cost, chain.decode(dictionary.decoder(), text, c.cutoff)) << c.text;
        EXPECT_EQ(c.text, Narrow(text));
    }
}

TEST(TextLexiconDecoder, AStepFromACellWithoutTokensFindsNothing)
{
    Dictionary dictionary({u"ab"});
    Chain chain({{{u'a', 0}}, {{u'b', 0}}});
    TokenList::clear(*chain.start->tokenLists[chain.start->currentList]);
    KitWideString text;
    float best = 0;
    LexiconDecoder& d = dictionary.decoder();
    d.reset(100);
    EXPECT_EQ(nullptr, d.step(*chain.start, *chain.cells[0], best, false, text, 0, 1.0e10f));
    EXPECT_EQ(1.0e10f, best);
}

TEST(TextLexiconDecoder, WordEndsAndTheirBacktrace)
{
    Dictionary dictionary({u"ab", u"cd"});
    Chain chain({{{u'c', 1}}, {{u'd', 1}}});
    KitWideString text;
    LexiconDecoder& d = dictionary.decoder();
    chain.decode(d, text);
    EXPECT_EQ("cd", Narrow(text));
    // The best token's path is the chain.
    ASSERT_EQ(2u, d.bestPath.size());
    EXPECT_EQ(chain.cells[1], d.bestPath[1]);
    float cost = 0;
    KitWideString best;
    const WordEndRecord* end = d.bestFinal(*chain.cells[1]->tokenLists[chain.cells[1]->currentList], cost, best);
    ASSERT_NE(nullptr, end);
    EXPECT_EQ(2u, end->output & 0xFFFFFFu);  // "cd" is the list's second word
    EXPECT_EQ(0, end->position);  // the position before the step that took the arc
    // A path of word ends {0x20, a break at 3, 0x00}.
    WordEndRecord first{nullptr, 0x20000005u, 1}, split{&first, 0x40000000u, 3}, last{&split, 0x00000007u, 5};
    KitVector<int32_t> breaks;
    const KitVector<int32_t> categories = d.backtrace(&last, breaks);
    ASSERT_EQ(2u, categories.size());
    EXPECT_EQ(0x20, categories[0]);
    EXPECT_EQ(0x00, categories[1]);
    ASSERT_EQ(1u, breaks.size());
    EXPECT_EQ(3, breaks[0]);
}

TEST(TextLexiconDecoder, TheBestReadingIsTheCheapestWordOfTheLattice)
{
    const std::vector<std::u16string> words = {u"cart", u"card", u"cord", u"word", u"ward", u"care",
                                               u"core", u"wore", u"wart", u"dart", u"darn", u"corn"};
    Dictionary dictionary(words);
    const std::vector<std::vector<Candidate>> cells = {
        {{u'c', 1.5f}, {u'w', 0.5f}, {u'd', 3}},
        {{u'o', 2}, {u'a', 1}},
        {{u'r', 0.2f}, {u'n', 7}},
        {{u'd', 4}, {u't', 6}, {u'e', 1}, {u'n', 0.4f}},
    };
    // Exhaustively: every word whose letters are candidates of their cells.
    float expected = 1.0e10f;
    std::u16string best;
    for (const std::u16string& w : words)
    {
        float cost = 0;
        for (size_t i = 0; i < 4 && cost < 1.0e9f; ++i)
        {
            float c = 1.0e10f;
            for (const Candidate& k : cells[i])
                if (k.code == w[i])
                    c = k.value < 5 ? k.value * 0.25f : k.value * 0.5f;
            cost += c;
        }
        if (cost < expected)
            expected = cost, best = w;
    }
    Chain chain(cells);
    KitWideString text;
    EXPECT_FLOAT_EQ(expected, chain.decode(dictionary.decoder(), text));
    EXPECT_EQ(std::string(best.begin(), best.end()), Narrow(text));
}

// The confusion table's constant content: 89 entries sorted by key, each
// list sorted by character and never naming its key, every cost 0 or the
// unit times one of the allowed factors in single precision.
TEST(TextConfusionTable, TheBuiltTableHoldsItsConstantEntries)
{
    CharConfusionTable::destroyInstance();
    CharConfusionTable& table = CharConfusionTable::instance();
    ASSERT_EQ(table.entries().size(), 89u);
    const std::set<float> allowed = {0.0f, 0.1f * 1, 0.1f * 2, 0.1f * 3, 0.1f * 4, 0.1f * 5,
                                     0.1f * 10, 0.1f * 15, 0.1f * 20, 0.1f * 25, 0.1f * 30};
    int32_t ascii = 0;
    for (uint64_t i = 0; i < table.entries().size(); ++i)
    {
        const CharConfusionTable::Entry& entry = table.entries()[i];
        ascii += entry.code < 0x80 ? 1 : 0;
        if (i > 0)
        {
            EXPECT_LT(table.entries()[i - 1].code, entry.code);
        }
        for (uint64_t k = 0; k < entry.alternatives.size(); ++k)
        {
            EXPECT_NE(entry.alternatives[k].code, entry.code);
            EXPECT_TRUE(allowed.count(entry.alternatives[k].extra)) << entry.code;
            if (k > 0)
            {
                EXPECT_LT(entry.alternatives[k - 1].code, entry.alternatives[k].code);
            }
        }
    }
    EXPECT_EQ(ascii, 42);
    struct Case
    {
        uint16_t key, alternative;
        float cost;  // < 0: no alternative
    };
    const Case cases[] = {
        {u'1', u'l', 0.0f},        {u'l', u'1', 0.1f},       {u'1', u'i', 0.1f * 2}, {u'$', u's', 0.1f},
        {u'f', u'I', 0.1f * 25},   {u'U', u'C', 0.1f * 30},  {u']', u'J', 0.1f * 4}, {u'L', u't', 0.1f * 15},
        {u'i', 0xEC, 0.1f},        {0xEF, u'i', 0.1f},       {0xEC, 0xEF, 0.1f},     {0xC0, 0xC4, 0.1f},
        {0xC0, 0xC3, -1},          {0x9F, 0x178, 0.0f},      {0x178, 0xDD, 0.1f},    {0x8C, 0x152, 0.0f},
        {u'c', u'o', -1},          {u'o', u'0', 0.1f},       {u'0', u'o', 0.1f},     {u'5', u's', 0.1f},
    };
    for (const Case& c : cases)
    {
        float cost = -1;
        EXPECT_EQ(table.costOf(c.key, c.alternative, cost), c.cost >= 0) << c.key << " " << c.alternative;
        if (c.cost >= 0)
        {
            EXPECT_EQ(cost, c.cost) << c.key << " " << c.alternative;
        }
    }
    // Present and empty; absent keys get an empty entry on lookup.
    for (const uint16_t key : {u')', u'6', u'd'})
    {
        const CharConfusionTable::Entry& entry = table.lookup(key);
        EXPECT_TRUE(entry.alternatives.empty()) << key;
    }
    EXPECT_EQ(table.entries().size(), 89u);
    EXPECT_TRUE(table.lookup(u'A').alternatives.empty());
    EXPECT_EQ(table.entries().size(), 90u);
    CharConfusionTable::destroyInstance();
}

// Two lexicons share the one table; tearing one down destroys it and the
// next use builds the same 89 entries again; a lexicon that never loaded
// tears down cleanly.
TEST(TextConfusionTable, LexiconsShareItAndATeardownRebuildsIt)
{
    CharConfusionTable::destroyInstance();
    auto first = std::make_unique<LexiconAutomaton>();
    CharConfusionTable* table = &CharConfusionTable::instance();
    table->lookup(u'A');
    ASSERT_EQ(table->entries().size(), 90u);
    auto second = std::make_unique<LexiconAutomaton>();
    EXPECT_EQ(&CharConfusionTable::instance(), table);
    EXPECT_EQ(CharConfusionTable::instance().entries().size(), 90u);
    first.reset();
    EXPECT_EQ(CharConfusionTable::instance().entries().size(), 89u);
    float cost = 0;
    EXPECT_TRUE(CharConfusionTable::instance().costOf(u'1', u'l', cost));
    second.reset();
    CharConfusionTable::destroyInstance();
}

// A fresh lexicon holds nothing but its flags; a loaded one with every
// buffer, table and list filled is emptied by its teardown, the confusion
// table going with it, and a second teardown (the destructor's) is harmless.
TEST(TextConfusionTable, ALoadedLexiconsTeardownEmptiesEveryField)
{
    Dictionary dictionary({u"code", u"hello", u"sale"});
    LexiconAutomaton& a = dictionary.automaton;
    EXPECT_EQ(a.optionA, 1);
    EXPECT_EQ(a.optionB, 0);
    EXPECT_EQ(a.firstValue, 0);
    EXPECT_EQ(a.secondValue, 0);
    EXPECT_TRUE(a.firstBuffer.empty() && a.secondBuffer.empty() && a.thirdBuffer.empty() && a.fourthBuffer.empty());
    EXPECT_TRUE(a.firstNameTable.empty() && a.secondNameTable.empty() && a.wordListHolder.words.empty());
    ASSERT_NE(a.searchState, nullptr);

    for (KitVector<int32_t>* buffer : {&a.firstBuffer, &a.secondBuffer, &a.thirdBuffer, &a.fourthBuffer})
        ASSERT_TRUE(buffer->resize(64));
    ASSERT_TRUE(a.firstNameTable.set(KitString("4trans"), 1));
    ASSERT_TRUE(a.secondNameTable.set(KitString("8trans"), 2));
    KitWideString word;
    word.assignUnits(u"code", 4);
    ASSERT_TRUE(a.wordListHolder.words.pushBack(word));
    a.wordListHolder.count = 1;
    CharConfusionTable::instance().lookup(u'A');
    ASSERT_EQ(CharConfusionTable::instance().entries().size(), 90u);

    a.teardown();
    EXPECT_FALSE(a.loaded());
    EXPECT_EQ(a.searchState, nullptr);
    EXPECT_TRUE(a.arcs.empty() && a.finals.empty());
    for (KitVector<int32_t>* buffer : {&a.firstBuffer, &a.secondBuffer, &a.thirdBuffer, &a.fourthBuffer})
    {
        EXPECT_EQ(buffer->data(), nullptr);
        EXPECT_EQ(buffer->capacity(), 0u);
    }
    EXPECT_EQ(a.firstNameTable.capacity(), 0u);
    EXPECT_EQ(a.secondNameTable.capacity(), 0u);
    EXPECT_EQ(a.wordListHolder.words.capacity(), 0u);
    EXPECT_EQ(a.wordListHolder.count, 0);
    EXPECT_EQ(CharConfusionTable::instance().entries().size(), 89u);
    a.teardown();
}
