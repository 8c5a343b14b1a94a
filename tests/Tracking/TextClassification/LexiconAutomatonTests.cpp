// The lexicon automaton against a std::set of the same words: lookups,
// run-time additions and removals, phrases, the reset, the custom lists'
// life, and models refused.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Tracking/TextClassification/LexiconAutomaton.h"
#include "Tracking/TextClassification/LexiconDecoder.h"
#include "tools/TextDatabaseBuilder/WordDecoderModel.h"

using namespace VRIX;

namespace
{
KitWideString Wide(const std::u16string& text)
{
    KitWideString w;
    w.assignUnits(text.data(), text.size());
    return w;
}

KitVector<KitWideString> WideList(std::initializer_list<std::u16string> texts)
{
    KitVector<KitWideString> out;
    for (const std::u16string& t : texts)
        out.pushBack(Wide(t));
    return out;
}

std::vector<std::u16string> RandomWords(uint32_t seed, int count, int shortest, int longest)
{
    std::mt19937 rng(seed);
    std::vector<std::u16string> words;
    for (int i = 0; i < count; ++i)
    {
        std::u16string w;
        const int n = shortest + static_cast<int>(rng() % static_cast<uint32_t>(longest - shortest + 1));
        for (int k = 0; k < n; ++k)
            w += static_cast<char16_t>(u'a' + rng() % 6);  // few letters: shared prefixes, words inside words
        words.push_back(w);
    }
    return words;
}

struct Loaded
{
    CustomWordLexicon automaton;
    std::set<std::u16string> truth;
    explicit Loaded(const std::vector<std::u16string>& words)
    {
        const std::vector<uint8_t> bytes = orvex::textdb::WordDecoderBytes(words);
        ok = automaton.load(bytes.data(), bytes.size());
        truth.insert(words.begin(), words.end());
    }
    bool ok = false;
    // Every probe answered as the set answers it.
    void expectSameAs(const std::vector<std::u16string>& probes, const char* when)
    {
        for (const std::u16string& p : probes)
            EXPECT_EQ(truth.count(p) == 1, automaton.contains(Wide(p))) << when << ": " << std::string(p.begin(), p.end());
    }
};
}

TEST(TextLexiconAutomaton, LookupsAnswerAsTheWordSet)
{
    // Words of 1-7 units over six letters: many are prefixes of others, so
    // paths pass through the final state before their last unit.
    Loaded lexicon(RandomWords(11, 300, 1, 7));
    ASSERT_TRUE(lexicon.ok);
    EXPECT_EQ(0, lexicon.automaton.states[0].firstArc);
    lexicon.expectSameAs(RandomWords(12, 2000, 1, 8), "loaded");
    EXPECT_FALSE(lexicon.automaton.contains(KitWideString()));
    // Upper case in the list is stored lower-cased.
    Loaded cased({u"Hello", u"he"});
    EXPECT_TRUE(cased.automaton.contains(Wide(u"hello")));
    EXPECT_TRUE(cased.automaton.contains(Wide(u"he")));
    EXPECT_FALSE(cased.automaton.contains(Wide(u"hell")));
}

TEST(TextLexiconAutomaton, RunTimeWordsComeAndGoAndTheResetRestoresTheLoadedCounts)
{
    Loaded lexicon(RandomWords(21, 200, 2, 6));
    ASSERT_TRUE(lexicon.ok);
    CustomWordLexicon& a = lexicon.automaton;
    const int32_t arcs = a.arcCount(), states = a.stateCount(), rootArcs = a.states[0].arcCount;
    const std::u16string loadedWord = *lexicon.truth.begin();
    std::vector<std::u16string> added = RandomWords(22, 60, 1, 9);
    added.push_back(loadedWord);
    KitVector<KitWideString> list;
    for (const std::u16string& w : added)
        list.pushBack(Wide(w));
    EXPECT_TRUE(a.addWordsUncategorised(list));
    std::set<std::u16string> fresh;
    for (const std::u16string& w : added)
        if (lexicon.truth.insert(w).second)
            fresh.insert(w);
    const std::vector<std::u16string> probes = RandomWords(23, 2000, 1, 9);
    lexicon.expectSameAs(probes, "added");
    lexicon.expectSameAs(added, "added");
    // Every added word is a user word; the loaded one gained no arc.
    for (const std::u16string& w : added)
    {
        uint8_t category = 0;
        ASSERT_TRUE(a.category(Wide(w), category));
        EXPECT_TRUE(LexiconAutomaton::isUserWord(category));
    }
    // Removing every other fresh word.
    int k = 0;
    for (const std::u16string& w : fresh)
        if (k++ % 2 == 0)
        {
            EXPECT_TRUE(a.removeWord(Wide(w)));
            if (a.contains(Wide(w)))
                continue;  // it was added twice
            lexicon.truth.erase(w);
        }
    lexicon.expectSameAs(probes, "removed");
    EXPECT_FALSE(a.removeWord(Wide(u"zzzz")));
    EXPECT_TRUE(a.resetToLoaded());
    EXPECT_EQ(arcs, a.arcCount());
    EXPECT_EQ(states, a.stateCount());
    EXPECT_EQ(rootArcs, a.states[0].arcCount);
    EXPECT_EQ(0u, a.userWordCount());
    for (const std::u16string& w : fresh)
        lexicon.truth.erase(w);
    lexicon.expectSameAs(probes, "reset");
    // The loaded word keeps the user bit its addition ORed in.
    uint8_t category = 0;
    ASSERT_TRUE(a.category(Wide(loadedWord), category));
    EXPECT_TRUE(LexiconAutomaton::isUserWord(category));
}

TEST(TextLexiconAutomaton, OneUnitWordsArePlainRootArcs)
{
    Loaded lexicon({u"ab", u"cd"});
    ASSERT_TRUE(lexicon.ok);
    CustomWordLexicon& a = lexicon.automaton;
    const int32_t states = a.stateCount(), rootArcs = a.states[0].arcCount;
    a.addWordsUncategorised(WideList({u"x", u"y", u"z"}));
    EXPECT_EQ(states, a.stateCount());
    ASSERT_EQ(rootArcs + 3, a.states[0].arcCount);
    EXPECT_EQ(u'x', a.arcs[rootArcs].label);
    EXPECT_EQ(u'y', a.arcs[rootArcs + 1].label);
    EXPECT_EQ(u'z', a.arcs[rootArcs + 2].label);
    EXPECT_TRUE(a.removeWord(Wide(u"y")));
    EXPECT_EQ(u'z', a.arcs[rootArcs + 1].label);
    EXPECT_TRUE(a.contains(Wide(u"z")));
    EXPECT_TRUE(a.contains(Wide(u"cd")));
    EXPECT_FALSE(a.contains(Wide(u"y")));
}

TEST(TextLexiconAutomaton, PhrasesAndEntries)
{
    Loaded lexicon({u"shop", u"open"});
    ASSERT_TRUE(lexicon.ok);
    CustomWordLexicon& a = lexicon.automaton;
    auto categoryOf = [&](const std::u16string& w) {
        uint8_t c = 0;
        return a.category(Wide(w), c) ? int(c) : -1;
    };
    // A phrase of two new words, one of an old and a new one; a blank-only
    // text adds nothing.
    a.addEntries(WideList({u"Coffee  Bar", u"open late", u"   "}));
    EXPECT_EQ(0x0E | LexCatUser, categoryOf(u"coffee"));
    EXPECT_EQ(0x06 | LexCatUser, categoryOf(u"bar"));
    EXPECT_EQ(0x0C, categoryOf(u"open"));
    EXPECT_EQ(0x06 | LexCatUser, categoryOf(u"late"));
    EXPECT_EQ(0u, a.entryCount());
    EXPECT_EQ(3u, a.userWordCount());
    // The phrase's second word alone is an entry; it is there already.
    const int32_t arcs = a.arcCount();
    a.addEntries(WideList({u"BAR"}));
    EXPECT_EQ(arcs, a.arcCount());
    EXPECT_EQ(0x06 | LexCatUser, categoryOf(u"bar"));
    ASSERT_EQ(1u, a.entryCount());
    EXPECT_TRUE(a.entries[0].equals(Wide(u"bar")));
    EXPECT_TRUE(a.removeEntries(WideList({u"bar"})));
    EXPECT_EQ(0u, a.entryCount());
    EXPECT_FALSE(a.contains(Wide(u"bar")));
    // A loaded word that was added again leaves the loaded arcs alone.
    a.addEntries(WideList({u"shop"}));
    EXPECT_TRUE(a.removeEntries(WideList({u"shop"})));
    EXPECT_TRUE(a.contains(Wide(u"shop")));
    EXPECT_FALSE(a.removeEntries(WideList({u"nothing here"})));
}

// The custom lists describe edits of the arrays: whatever frees or
// replaces the arrays forgets them, and the reset goes back to the sizes of
// the model loaded last.
TEST(TextLexiconAutomaton, TheCustomListsGoWithTheArraysTheyWereEditedInto)
{
    const std::vector<uint8_t> other = orvex::textdb::WordDecoderBytes({u"harbour", u"market", u"garden"});
    const std::vector<uint8_t> bad(other.begin(), other.end() - 2);
    struct Case
    {
        const char* what;
        std::function<void(CustomWordLexicon&)> replace;
        bool loaded;
    };
    const Case cases[] = {
        {"the recognition state released", [](CustomWordLexicon& a) { LexiconDecoder::release(a); }, false},
        {"another model loaded", [&](CustomWordLexicon& a) { EXPECT_TRUE(a.load(other.data(), other.size())); }, true},
        {"a model refused", [&](CustomWordLexicon& a) { EXPECT_FALSE(a.load(bad.data(), bad.size())); }, false},
    };
    for (const Case& c : cases)
    {
        Loaded lexicon({u"shop", u"open"});
        ASSERT_TRUE(lexicon.ok);
        CustomWordLexicon& a = lexicon.automaton;
        a.addEntries(WideList({u"coffee bar", u"kiosk"}));
        ASSERT_EQ(3u, a.userWordCount()) << c.what;
        ASSERT_EQ(1u, a.entryCount()) << c.what;
        c.replace(a);
        EXPECT_EQ(c.loaded, a.loaded()) << c.what;
        EXPECT_EQ(0u, a.userWordCount()) << c.what;
        EXPECT_EQ(0u, a.entryCount()) << c.what;
        EXPECT_FALSE(a.contains(Wide(u"kiosk"))) << c.what;
        if (!c.loaded)
            continue;
        const int32_t arcs = a.arcCount(), states = a.stateCount();
        a.addEntries(WideList({u"kiosk"}));
        EXPECT_TRUE(a.resetToLoaded());
        EXPECT_EQ(arcs, a.arcCount()) << c.what;
        EXPECT_EQ(states, a.stateCount()) << c.what;
        EXPECT_TRUE(a.contains(Wide(u"garden"))) << c.what;
    }
}

TEST(TextLexiconAutomaton, RefusesModelsItCannotWalk)
{
    const std::vector<uint8_t> good = orvex::textdb::WordDecoderBytes({u"ab", u"ac", u"b"});
    // Layout: arcCount, arcs (12 bytes), stateCount, states (8), finalCount, finals.
    int32_t arcCount;
    std::memcpy(&arcCount, good.data(), 4);
    const size_t states = 4 + 12 * static_cast<size_t>(arcCount);
    auto with = [&](size_t offset, int32_t value) {
        std::vector<uint8_t> bytes = good;
        std::memcpy(bytes.data() + offset, &value, 4);
        return bytes;
    };
    int32_t stateCount;
    std::memcpy(&stateCount, good.data() + states, 4);
    const size_t finals = states + 4 + 8 * static_cast<size_t>(stateCount);
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // A label-0 arc from state 1 back to state 1.
    std::vector<uint8_t> cycle = good;
    {
        int32_t firstArc;
        std::memcpy(&firstArc, good.data() + states + 4 + 8, 4);
        const size_t arc = 4 + 12 * static_cast<size_t>(firstArc);
        const int32_t self = 1;
        const uint16_t none = 0;
        std::memcpy(cycle.data() + arc, &self, 4);
        std::memcpy(cycle.data() + arc + 4, &none, 2);
    }
    const Case cases[] = {
        {"a negative arc count", with(0, -1)},
        {"more arcs than bytes", with(0, 1000)},
        {"an arc target beyond the states", with(4, stateCount)},
        {"a state's arcs beyond the arcs", with(states + 4 + 8, arcCount)},
        {"no states", with(states, 0)},
        {"a final beyond the states", with(finals + 4, stateCount)},
        {"no finals", with(finals, 0)},
        {"cut short", std::vector<uint8_t>(good.begin(), good.end() - 2)},
        {"label-0 arcs in a cycle", cycle},
    };
    for (const Case& c : cases)
    {
        CustomWordLexicon a;
        EXPECT_FALSE(a.load(c.bytes.data(), c.bytes.size())) << c.what;
        EXPECT_FALSE(a.contains(Wide(u"ab"))) << c.what;
        EXPECT_TRUE(a.addWordsUncategorised(WideList({u"new"})));
        EXPECT_EQ(0, a.arcCount()) << c.what;
        EXPECT_FALSE(a.removeWord(Wide(u"new")));
    }
    LexiconAutomaton a;
    EXPECT_TRUE(a.load(good.data(), good.size()));
    EXPECT_TRUE(a.contains(Wide(u"ac")));
}
