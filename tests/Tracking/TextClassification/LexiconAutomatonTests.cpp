// The lexicon automaton against a std::set of the same words: lookups,
// run-time additions and removals, phrases, the reset, the custom lists'
// life, and models refused.
#include <gtest/gtest.h>

#include <algorithm>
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

// A model file of arbitrary arcs: several per label, unlabelled ones (to
// later states only, one per state, so their closures end), arcs lookup
// does not follow, and each state's arcs in label order up to a random
// point only.
std::vector<uint8_t> RandomModelBytes(uint32_t seed, bool unlabelled)
{
    std::mt19937 rng(seed);
    const int32_t n = 12;
    std::vector<LexiconArc> arcs;
    std::vector<LexiconState> states;
    for (int32_t s = 0; s < n; ++s)
    {
        const uint32_t count = s == 0 ? 10 + rng() % 7 : rng() % 13;
        const size_t first = arcs.size();
        states.push_back({static_cast<int32_t>(first), static_cast<uint16_t>(count), 0});
        bool free = false;
        for (uint32_t k = 0; k < count; ++k)
        {
            LexiconArc a;
            a.target = static_cast<int32_t>(rng() % n);
            a.label = static_cast<uint16_t>(1 + rng() % 4);
            if (unlabelled && !free && s + 1 < n && rng() % 4 == 0)
            {
                a.label = 0;
                a.target = s + 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(n - s - 1));
                free = true;
            }
            a.output = rng() % 4 == 0 ? 0 : (rng() & 0xFFFFFFu) | (rng() % 6 == 0 ? 0x40000000u : 0);
            arcs.push_back(a);
        }
        const size_t sorted = rng() % 3 == 0 ? count : rng() % (count + 1);
        std::stable_sort(arcs.begin() + static_cast<std::ptrdiff_t>(first),
                         arcs.begin() + static_cast<std::ptrdiff_t>(first + sorted),
                         [](const LexiconArc& x, const LexiconArc& y) { return x.label < y.label; });
    }
    const std::vector<int32_t> finals = {3, 7, 11};
    std::vector<uint8_t> bytes;
    auto put = [&](const void* p, size_t size) {
        bytes.insert(bytes.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + size);
    };
    auto putArray = [&](const auto& list) {
        const int32_t count = static_cast<int32_t>(list.size());
        put(&count, 4);
        put(list.data(), list.size() * sizeof(list[0]));
    };
    putArray(arcs);
    putArray(states);
    putArray(finals);
    return bytes;
}

// Lookup as written out: every path, each state's arcs in index order, no
// path dropped.
bool PlainLookup(const LexiconAutomaton& a, const std::u16string& word, uint32_t& output)
{
    output = 0;
    auto isFinal = [&](int32_t s) { return std::find(a.finals.begin(), a.finals.end(), s) != a.finals.end(); };
    std::vector<LexiconCursor> cursors = {{0, 0, 0}};
    for (size_t i = 0; i < word.size(); ++i)
    {
        std::vector<LexiconCursor> next;
        auto follow = [&](const LexiconCursor& c, uint16_t unit) {
            const LexiconState& st = a.states[c.state];
            for (int32_t k = st.firstArc; k < st.firstArc + st.arcCount; ++k)
            {
                const LexiconArc& arc = a.arcs[k];
                if (arc.label == unit && (arc.output & 0x40000000u) == 0)
                    next.push_back({arc.target, arc.output != 0 ? arc.output : c.output, k});
            }
        };
        for (const LexiconCursor& c : cursors)
            follow(c, word[i]);
        if (next.empty())
            return false;
        for (size_t k = 0; k < next.size(); ++k)
            follow(LexiconCursor(next[k]), 0);
        cursors.swap(next);
        if (i + 1 < word.size())
            cursors.erase(std::remove_if(cursors.begin(), cursors.end(),
                                         [&](const LexiconCursor& c) { return isFinal(c.state); }),
                          cursors.end());
    }
    for (const LexiconCursor& c : cursors)
        if (isFinal(c.state))
        {
            output = c.output;
            return true;
        }
    return false;
}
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

// Lookups answer, output and all, as every path walked in index order
// does, on models whose arcs are partly in label order, before and after
// run-time edits (a word with unit 0 brings unlabelled arcs into a model
// that had none).
TEST(TextLexiconAutomaton, LookupsAnswerAsThePlainWalkOfEveryPath)
{
    std::vector<std::u16string> probes;
    std::mt19937 rng(5);
    for (int i = 0; i < 600; ++i)
    {
        std::u16string w;
        for (uint32_t k = 0, n = 1 + rng() % 5; k < n; ++k)
            w += static_cast<char16_t>(rng() % 5);
        probes.push_back(w);
    }
    for (uint32_t seed = 1; seed <= 24; ++seed)
    {
        const std::vector<uint8_t> bytes = RandomModelBytes(seed, seed % 2 == 0);
        CustomWordLexicon a;
        ASSERT_TRUE(a.load(bytes.data(), bytes.size())) << seed;
        auto expectPlain = [&](const char* when) {
            for (const std::u16string& p : probes)
            {
                uint32_t got = 0, want = 0;
                const bool found = a.lookup(Wide(p), got);
                ASSERT_EQ(PlainLookup(a, p, want), found) << when << ", model " << seed;
                EXPECT_EQ(want, got) << when << ", model " << seed;
            }
        };
        expectPlain("loaded");
        // The first two start with units above every loaded label: they
        // lengthen a start state's run when its loaded arcs are in order,
        // and removing one shortens it again.
        KitVector<KitWideString> added = WideList({u"\x05\x01", u"\x06"});
        for (size_t i = 0; i < 40; i += 8)
            added.pushBack(Wide(probes[seed * 20 + i]));
        a.addWordsUncategorised(added);
        for (const KitWideString& w : added)
            probes.push_back(std::u16string(w.units(), w.length()));
        expectPlain("added");
        a.removeWord(added[1]);
        a.removeWord(added[3]);
        a.removeWord(added[5]);
        expectPlain("removed");
        a.resetToLoaded();
        expectPlain("reset");
        probes.resize(600);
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
