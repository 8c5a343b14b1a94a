// The lexicon automaton: reading, lookup and the run-time edits.
#include "Tracking/TextClassification/LexiconAutomaton.h"

#include "Tracking/TextClassification/LexiconDecoder.h"

#include <algorithm>
#include <set>
#include <vector>

namespace VRIX
{
namespace
{
constexpr uint32_t kNotFollowed = 0x40000000u;
constexpr uint16_t kScannedArcs = 8;

// The flags are ORed in, so earlier ones stay: output 0x20000005 with category 0x04 becomes
// 0x24000005, its identifier 5 untouched.
uint32_t WithCategory(uint32_t output, uint8_t category)
{
    return output | (static_cast<uint32_t>(category) << 24);
}

// The text lower-cased (A-Z; a text with a unit above 127 stays as it is)
// and split at blanks.
KitVector<KitWideString> Pieces(const KitWideString& text)
{
    KitWideString lower(text);
    lower.toLowerAscii();
    KitVector<KitWideString> pieces;
    SplitAtSeparator(lower, u' ', pieces);
    return pieces;
}

// Removes one copy only and stops there, since erasing shifts the indices behind it; a word listed
// twice stays listed once.
void EraseFirst(KitVector<KitWideString>& list, const KitWideString& word)
{
    for (uint64_t i = 0; i < list.size(); ++i)
        if (list[i].equals(word))
        {
            list.erase(i);
            return;
        }
}

// Closes the gap by moving the tail down, then cuts the end: a, b, c, d with first 1 and count 2
// becomes a, d. first + count must not exceed the size, or n - count would cut elements that were
// never overwritten.
template<class T>
void EraseRange(KitVector<T>& list, uint64_t first, uint64_t count)
{
    const uint64_t n = list.size();
    for (uint64_t i = first; i + count < n; ++i)
        list[i] = list[i + count];
    list.resize(n - count);
}
}

void SplitAtSeparator(const KitWideString& text, char16_t separator, KitVector<KitWideString>& out)
{
    out.clear();
    const char16_t* units = text.units();
    const uint64_t n = text.length();
    uint64_t start = 0;
    // The loop runs one step past the last unit so that the end of the text closes the last piece
    // like a separator; testing i == n first keeps that step from reading units[n]. "ab  c" gives
    // "ab" and "c".
    for (uint64_t i = 0; i <= n; ++i)
        if (i == n || units[i] == separator)
        {
            if (i > start)
            {
                KitWideString piece;
                piece.assignUnits(units + start, i - start);
                out.pushBack(piece);
            }
            start = i + 1;
        }
}

LexiconAutomaton::LexiconAutomaton()
{
    CharConfusionTable::instance();
}

LexiconAutomaton::~LexiconAutomaton()
{
    teardown();
}

void LexiconAutomaton::teardown()
{
    LexiconDecoder::release(*this);
    wordListHolder.words.clear();
    wordListHolder.count = 0;
    thirdBuffer.clear();
    fourthBuffer.clear();
    secondNameTable.clear();
    firstBuffer.clear();
    secondBuffer.clear();
    firstNameTable.clear();
}

bool LexiconAutomaton::postLoad(MemoryIO&)
{
    return true;
}

void LexiconAutomaton::arraysChanged()
{
    LexiconDecoder::create(*this);
}

CustomWordLexicon::~CustomWordLexicon()
{
    userWords.clear();
    entries.clear();
}

// Runs from read() after the checks, so states[0] exists, and before any edit, so these sizes
// describe the bare model. removeWord and resetToLoaded tell loaded parts from added ones by them.
bool CustomWordLexicon::postLoad(MemoryIO& reader)
{
    loadedRootArcs = states[0].arcCount;
    loadedStates = stateCount();
    loadedArcs = arcCount();
    return LexiconAutomaton::postLoad(reader);
}

void CustomWordLexicon::release()
{
    LexiconAutomaton::release();
    userWords.clear();
    entries.clear();
    loadedRootArcs = loadedStates = loadedArcs = 0;
}

void LexiconAutomaton::release()
{
    arcs.clear();
    states.clear();
    finals.clear();
    m_Final.clear();
    m_SortedRun.clear();
    m_UnlabelledArcs = false;
}

bool LexiconAutomaton::load(const void* data, uint64_t size)
{
    MemoryIO reader;
    reader.init(data, size);
    return read(reader);
}

// Reads three counted arrays in file order (arcs, states, finals), checks every index in them, and
// only then derives the final flags, sorted runs and search state.
bool LexiconAutomaton::read(MemoryIO& reader)
{
    release();
    // Each count is checked against the bytes left before anything is
    // allocated for it.
    auto count = [&](uint64_t recordSize, int32_t& n) {
        // The product is formed in 64 bits, so a large count cannot wrap: 100 arcs need 1200 bytes
        // still unread.
        return reader.read(&n, 4, 1) && n >= 0 && static_cast<uint64_t>(n) * recordSize <= reader.remaining();
    };
    auto array = [&](auto& list, int32_t n) {
        return n == 0 || (list.resize(static_cast<uint64_t>(n)) &&
                          reader.read(list.data(), sizeof(list[0]), static_cast<uint64_t>(n)));
    };
    int32_t nArcs = 0, nStates = 0, nFinals = 0;
    // The && chain fixes the reading order and stops at the first failure. A model may have no
    // arcs, but it needs a state and a final one, because later code uses states[0] and finals[0]
    // unasked.
    bool ok = count(sizeof(LexiconArc), nArcs) && array(arcs, nArcs) && count(sizeof(LexiconState), nStates) &&
              nStates > 0 && array(states, nStates) && count(4, nFinals) && nFinals > 0 && array(finals, nFinals);
    // The decoder indexes its tables with these values, and the run-time
    // edits rely on the start state's arcs coming first.
    for (uint64_t i = 0; ok && i < arcs.size(); ++i)
        ok = arcs[i].target >= 0 && arcs[i].target < nStates;
    // The sum is taken in 64 bits because firstArc may be close to the int32 limit. Other states'
    // arcs must start behind the start state's, so that an edit can insert or drop start arcs and
    // correct everything behind them with one shift.
    for (uint64_t s = 0; ok && s < states.size(); ++s)
    {
        const LexiconState& st = states[s];
        ok = st.firstArc >= 0 && static_cast<int64_t>(st.firstArc) + st.arcCount <= nArcs &&
             (s == 0 ? st.firstArc == 0 : (st.arcCount == 0 || st.firstArc >= states[0].arcCount));
    }
    for (uint64_t i = 0; ok && i < finals.size(); ++i)
        ok = finals[i] >= 0 && finals[i] < nStates;
    // Arcs without a label must not form a cycle (the closures following
    // them would never end): an iterative depth-first walk.
    if (ok)
    {
        KitVector<uint8_t> colour;  // 0 unseen, 1 on the path, 2 done
        colour.resize(static_cast<uint64_t>(nStates));
        std::fill(colour.begin(), colour.end(), uint8_t{0});
        struct Frame
        {
            int32_t state, next;
        };
        KitVector<Frame> stack;
        for (int32_t root = 0; ok && root < nStates; ++root)
        {
            if (colour[root] != 0)
                continue;
            colour[root] = 1;
            stack.pushBack({root, 0});
            while (ok && !stack.empty())
            {
                // This reference is dead once a frame is pushed below, as the stack may move; next
                // is therefore advanced before the push and top is not used after it.
                Frame& top = stack.back();
                const LexiconState& st = states[top.state];
                if (top.next >= st.arcCount)
                {
                    colour[top.state] = 2;
                    stack.resize(stack.size() - 1);
                    continue;
                }
                const LexiconArc& a = arcs[st.firstArc + top.next++];
                // A labelled arc consumes a unit, so it cannot keep a closure running and does not
                // count towards a cycle.
                if (a.label != 0)
                    continue;
                // A target still on the path closes a cycle: with unlabelled arcs 4 to 7 and 7 to
                // 4, state 4 has colour 1 when 7 reaches it. A target of colour 2 was fully walked
                // before and needs no second visit.
                if (colour[a.target] == 1)
                    ok = false;
                else if (colour[a.target] == 0)
                {
                    colour[a.target] = 1;
                    stack.pushBack({a.target, 0});
                }
            }
        }
    }
    ok = ok && postLoad(reader);
    if (!ok)
    {
        // The search state was built for the arrays just dropped, so it goes with them.
        release();
        delete searchState;
        searchState = nullptr;
        return false;
    }
    markFinals();
    m_SortedRun.clear();
    // With 0 every state is measured. This has to precede any lookup, since forEachArc reads the
    // runs of states with many arcs.
    measureSortedRuns(0);
    m_UnlabelledArcs = std::any_of(arcs.begin(), arcs.end(), [](const LexiconArc& a) { return a.label == 0; });
    arraysChanged();
    return true;
}

// The runs of states from 1 up to firstNew are kept as they are, so the caller must have moved
// them along with their states. Passing stateCount() measures the start state alone.
void LexiconAutomaton::measureSortedRuns(int32_t firstNew)
{
    m_SortedRun.resize(states.size());
    auto measure = [this](uint64_t s) {
        const LexiconState& st = states[s];
        uint16_t run = st.arcCount > 0 ? 1 : 0;
        // Equal labels continue a run: 3, 5, 5, 9, 4 gives 4, and the last arc is left to the
        // linear scan.
        while (run < st.arcCount && arcs[st.firstArc + run - 1].label <= arcs[st.firstArc + run].label)
            ++run;
        m_SortedRun[s] = run;
    };
    if (!states.empty())
        measure(0);
    for (uint64_t s = static_cast<uint64_t>(std::max(firstNew, 1)); s < states.size(); ++s)
        measure(s);
}

template<class F>
void LexiconAutomaton::forEachArc(int32_t state, uint16_t unit, F&& f) const
{
    const LexiconState& st = states[state];
    const int32_t end = st.firstArc + st.arcCount;
    // A few arcs are scanned sooner than their run is fetched.
    const int32_t runEnd = st.firstArc + (st.arcCount > kScannedArcs ? m_SortedRun[state] : 0);
    // The run's first arc of the unit; equal labels keep their index order.
    int32_t lo = st.firstArc, hi = runEnd;
    while (lo < hi)
    {
        const int32_t mid = lo + (hi - lo) / 2;
        if (arcs[mid].label < unit)
            lo = mid + 1;
        else
            hi = mid;
    }
    for (int32_t i = lo; i < runEnd && arcs[i].label == unit; ++i)
        if ((arcs[i].output & kNotFollowed) == 0)
            f(i);
    for (int32_t i = runEnd; i < end; ++i)
        if (arcs[i].label == unit && (arcs[i].output & kNotFollowed) == 0)
            f(i);
}

// Turns the list of finals into one flag per state, for isFinal's direct test. It must run again
// whenever the number of states changes. The finals themselves need no renumbering: they lie below
// the loaded state count, and edits add or remove states only above it.
void LexiconAutomaton::markFinals()
{
    m_Final.resize(states.size());
    std::fill(m_Final.begin(), m_Final.end(), uint8_t{0});
    for (int32_t f : finals)
        if (f >= 0 && static_cast<uint64_t>(f) < m_Final.size())
            m_Final[f] = 1;
}

// Moves all cursors over one unit, then across unlabelled arcs. On false the caller's cursors are
// unchanged; on success they are swapped with the new list, and the old buffer serves the next
// call on this thread.
bool LexiconAutomaton::advance(uint16_t unit, KitVector<LexiconCursor>& cursors) const
{
    if (!loaded())
        return false;
    // A path that reaches a state with the same output as an earlier one
    // goes on exactly like it and comes later in every answer: dropping it
    // keeps the lists polynomial where the model's paths multiply. Short
    // lists are searched, longer ones keep a set.
    static thread_local std::set<uint64_t> seen;
    // The set outlives the call, and append takes an empty one as the sign that it has yet to be
    // filled.
    if (!seen.empty())
        seen.clear();
    auto key = [](const LexiconCursor& c) {
        return (static_cast<uint64_t>(static_cast<uint32_t>(c.state)) << 32) | c.output;
    };
    // The list a step builds reuses the buffer of the list it replaced.
    static thread_local KitVector<LexiconCursor> next;
    next.resize(0);
    auto append = [&](const LexiconArc& a, uint32_t output, int32_t index) {
        // The latest non-zero output on a path replaces the one before; arcs without output pass
        // it on.
        const LexiconCursor c{a.target, a.output != 0 ? a.output : output, index};
        if (next.size() < 16)
        {
            for (const LexiconCursor& e : next)
                if (e.state == c.state && e.output == c.output)
                    return;
        }
        else
        {
            // Reached first with 16 cursors in the list: these are entered before the new one is
            // tested, otherwise its duplicate among them would be missed.
            if (seen.empty())
                for (const LexiconCursor& e : next)
                    seen.insert(key(e));
            if (!seen.insert(key(c)).second)
                return;
        }
        next.pushBack(c);
    };
    for (const LexiconCursor& c : cursors)
        forEachArc(c.state, unit, [&](int32_t i) { append(arcs[i], c.output, i); });
    if (next.empty())
        return false;
    // The list grows while it is walked, so chains of unlabelled arcs are followed to their end.
    // That end exists because read() refuses cycles of them.
    for (uint64_t k = 0; m_UnlabelledArcs && k < next.size(); ++k)
    {
        // A copy, because append may move the list's storage.
        const LexiconCursor e = next[k];
        forEachArc(e.state, 0, [&](int32_t i) { append(arcs[i], e.output, i); });
    }
    cursors.swap(next);
    return true;
}

// Runs the word through advance from the start state. The answer is the first cursor, in path
// order, that stands on a final state after the last unit.
bool LexiconAutomaton::lookup(const KitWideString& word, uint32_t& output) const
{
    output = 0;
    const uint64_t L = word.length();
    if (L == 0 || !loaded())
        return false;
    // Kept from lookup to lookup, as the steps' own lists are.
    static thread_local KitVector<LexiconCursor> cursors;
    cursors.resize(0);
    cursors.pushBack({0, 0, 0});
    for (uint64_t i = 0; i < L; ++i)
    {
        if (!advance(word.units()[i], cursors))
            return false;
        // A path that is already on a final state before the last unit is dropped, so a final
        // state can only end a word. The compaction works in place, as kept never passes k.
        if (i + 1 < L)
        {
            uint64_t kept = 0;
            for (uint64_t k = 0; k < cursors.size(); ++k)
                if (!isFinal(cursors[k].state))
                    cursors[kept++] = cursors[k];
            cursors.resize(kept);
            if (cursors.empty())
                return false;
        }
    }
    for (const LexiconCursor& c : cursors)
        if (isFinal(c.state))
        {
            output = c.output;
            return true;
        }
    return false;
}

bool LexiconAutomaton::contains(const KitWideString& word) const
{
    uint32_t output;
    return lookup(word, output);
}

bool LexiconAutomaton::category(const KitWideString& word, uint8_t& category) const
{
    uint32_t output;
    if (!lookup(word, output))
        return false;
    // The top byte alone: 0x24000005 gives 0x24. On failure the caller's value is left as it was.
    category = static_cast<uint8_t>(output >> 24);
    return true;
}

// Looks the word up for its output, then walks it again to find the arc that brought this output
// in, and adds the flags there. Every word whose path crosses that arc gets them too. Labels and
// arc order do not change, so sorted runs and final flags stay valid.
bool LexiconAutomaton::setCategory(const KitWideString& word, uint8_t category)
{
    uint32_t o;
    if (!lookup(word, o))
        return false;
    KitVector<LexiconCursor> cursors;
    cursors.pushBack({0, 0, 0});
    for (uint64_t i = 0; i < word.length(); ++i)
    {
        if (!advance(word.units()[i], cursors))
            return false;
        // For a non-zero output, the first cursor to show it has just taken the arc that carries
        // it; later cursors merely inherit the value.
        for (const LexiconCursor& c : cursors)
            if (c.output == o)
            {
                arcs[c.arc].output = WithCategory(o, category);
                return true;
            }
    }
    return false;
}

// Words already present only get the flags; the others are collected first and then put into the
// arrays in one pass, so the search state is rebuilt once per call. The result is true on every
// path, also when nothing was added.
bool CustomWordLexicon::addWords(const KitVector<KitWideString>& words, const KitVector<uint8_t>& categories)
{
    if (!loaded())
        return true;
    struct NewWord
    {
        const KitWideString* word;
        uint8_t category;
    };
    // The entries point into words, which must stay unchanged until the chains are written.
    KitVector<NewWord> added;
    // A word twice in one list is added once, its categories joined, as a
    // second list would find it: each word's first equal in the list, by
    // sorting the indices (the words are the user's; no hashing).
    std::vector<uint64_t> order(words.size());
    for (uint64_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Orders by units, a prefix before the longer word, and equal words by index, so each group of
    // equals starts with its lowest index.
    auto unitsLess = [&words](uint64_t a, uint64_t b) {
        const KitWideString& x = words[a];
        const KitWideString& y = words[b];
        const uint64_t n = std::min(x.length(), y.length());
        for (uint64_t k = 0; k < n; ++k)
            if (x.units()[k] != y.units()[k])
                return x.units()[k] < y.units()[k];
        return x.length() != y.length() ? x.length() < y.length() : a < b;
    };
    std::sort(order.begin(), order.end(), unitsLess);
    std::vector<uint64_t> firstEqual(words.size());
    // The list cat, dog, cat sorts to indices 0, 2, 1 and gives firstEqual 0, 1, 0: the second cat
    // points back to the first.
    for (uint64_t k = 0; k < order.size(); ++k)
        firstEqual[order[k]] = k > 0 && words[order[k]].equals(words[order[k - 1]]) ? firstEqual[order[k - 1]] : order[k];
    // -1 remains for words that get no chain of their own.
    std::vector<int64_t> addedAt(words.size(), -1);
    uint64_t newArcs = 0, newStates = 0;
    for (uint64_t i = 0; i < words.size(); ++i)
    {
        // A missing category counts as 0. The user flag is always set, which also keeps the output
        // of an added word's last arc from being 0, the value for none.
        const uint8_t k = static_cast<uint8_t>((i < categories.size() ? categories[i] : 0) | LexCatUser);
        const uint64_t L = words[i].length();
        if (L == 0)
            continue;
        // This sees only the graph from before the call, so repeats within the list are left to
        // firstEqual.
        if (contains(words[i]))
        {
            setCategory(words[i], k);
            continue;
        }
        if (firstEqual[i] != i)
        {
            if (addedAt[firstEqual[i]] >= 0)
                added[static_cast<uint64_t>(addedAt[firstEqual[i]])].category |= k;
            continue;
        }
        // The start state counts its arcs in 16 bits: words beyond that are
        // not added.
        if (states[0].arcCount + added.size() >= 0xFFFF)
            continue;
        addedAt[i] = static_cast<int64_t>(added.size());
        added.pushBack({&words[i], k});
        // A word of L units takes L arcs but only L - 1 states, since its last arc goes to the
        // shared finals[0]: "cat" needs 3 arcs and 2 states.
        newArcs += L;
        newStates += L - 1;
    }
    if (added.empty())
        return true;
    const uint64_t oldArcs = arcs.size(), oldStates = states.size(), rootArcs = states[0].arcCount;
    const uint64_t n = added.size();
    KitVector<LexiconArc> grown;
    // Both allocations come before the first change to the arrays, so a failure leaves the graph's
    // structure and the word list as they were.
    if (!grown.resize(oldArcs + newArcs) || !states.reserve(oldStates + newStates))
        return true;
    for (uint64_t i = 0; i < rootArcs; ++i)
        grown[i] = arcs[i];
    // The new words' first arcs go right behind the start state's, and all later arcs move up by
    // n. With 3 start arcs, 10 arcs and 2 words, the new ones take 3 and 4, old arcs 3 to 9 become
    // 5 to 11, and the remaining units follow from 12.
    for (uint64_t i = rootArcs; i < oldArcs; ++i)
        grown[i + n] = arcs[i];
    int32_t s = static_cast<int32_t>(oldStates);
    uint64_t tail = oldArcs + n;
    for (uint64_t j = 0; j < n; ++j)
    {
        const KitWideString& w = *added[j].word;
        userWords.pushBack(w);
        for (uint64_t i = 0; i < w.length(); ++i)
        {
            // The first unit hangs off the start state, the others take the tail in turn. With 20
            // states before, "cat" leads by c to state 20, by a to 21 and by t to finals[0]; only
            // t's arc has an output.
            LexiconArc& a = grown[i == 0 ? rootArcs + j : tail++];
            a.label = w.units()[i];
            m_UnlabelledArcs = m_UnlabelledArcs || a.label == 0;
            a.cost = a.reserved = 0;
            if (i + 1 == w.length())
            {
                a.output = WithCategory(static_cast<uint32_t>(s) & 0xFFFFFFu, added[j].category);
                a.target = finals[0];
            }
            else
            {
                a.output = 0;
                a.target = s++;
            }
        }
    }
    states[0].arcCount = static_cast<uint16_t>(rootArcs + n);
    // State 0 is left out, as its arcs still begin at 0.
    for (uint64_t i = 1; i < oldStates; ++i)
        states[i].firstArc += static_cast<int32_t>(n);
    // Each new state owns one arc. States and tail arcs were handed out in step, so new state m
    // has tail arc m.
    for (uint64_t m = 0; m < newStates; ++m)
        states.pushBack({static_cast<int32_t>(oldArcs + n + m), 1, 0});
    arcs.swap(grown);
    markFinals();
    // Old states keep their runs because their arcs moved as a block; only the start state and the
    // new ones are measured.
    measureSortedRuns(static_cast<int32_t>(oldStates));
    arraysChanged();
    return true;
}

bool CustomWordLexicon::addWordsUncategorised(const KitVector<KitWideString>& words)
{
    KitVector<uint8_t> none;
    none.resize(words.size());
    std::fill(none.begin(), none.end(), uint8_t{0});
    return addWords(words, none);
}

// Pieces already in the lexicon are flagged at once; the rest are gathered for a single addWords
// call. A text of blanks yields no piece and adds nothing.
bool CustomWordLexicon::addEntries(const KitVector<KitWideString>& texts)
{
    KitVector<KitWideString> words;
    KitVector<uint8_t> categories;
    for (const KitWideString& text : texts)
    {
        const KitVector<KitWideString> pieces = Pieces(text);
        if (pieces.size() == 1)
        {
            words.pushBack(pieces[0]);
            categories.pushBack(0);
            // Noted even when the lexicon already has the word; the pieces of a phrase are not
            // entered here.
            entries.pushBack(pieces[0]);
            continue;
        }
        for (uint64_t j = 0; j < pieces.size(); ++j)
        {
            const bool first = j == 0;
            if (contains(pieces[j]))
                setCategory(pieces[j], first ? LexCatPhraseStart | LexCatPhrasePart : LexCatPhrasePart);
            else
            {
                // For a phrase of two new words the flags are 0x0E and 0x06, stored as 0x2E and
                // 0x26 once addWords sets the user flag. A piece that is new in two texts is
                // queued twice, and addWords joins its flags.
                words.pushBack(pieces[j]);
                categories.pushBack(first ? LexCatPhraseStart | LexCatPhrasePart | LexCatNewPart
                                          : LexCatPhrasePart | LexCatNewPart);
            }
        }
    }
    return addWords(words, categories);
}

// Searches depth first from the given depth and state, each frame remembering its next arc, so
// that after a dead end the parent goes on where it stopped. An empty rest succeeds only on a
// final state.
int32_t LexiconAutomaton::rootArcOf(const KitWideString& word, int32_t depth, int32_t state, int32_t rootArc) const
{
    const int64_t L = static_cast<int64_t>(word.length());
    if (!loaded() || depth < 0 || depth > L || state < 0 || state >= stateCount())
        return -1;
    // The recursion over the word's units as an explicit stack (its depth is
    // the word's length).
    struct Frame
    {
        int32_t depth, state, rootArc, next;
    };
    KitVector<Frame> stack;
    stack.pushBack({depth, state, rootArc, 0});
    while (!stack.empty())
    {
        Frame& f = stack.back();
        if (f.depth == L)
        {
            if (isFinal(f.state))
                return f.rootArc;
            stack.resize(stack.size() - 1);
            continue;
        }
        const LexiconState& st = states[f.state];
        if (f.next >= st.arcCount)
        {
            stack.resize(stack.size() - 1);
            continue;
        }
        const int32_t index = st.firstArc + f.next++;
        // Labels are compared directly and no closure is followed, so a word that needs an
        // unlabelled arc gives -1 here although lookup may find it.
        if (arcs[index].label != word.units()[f.depth])
            continue;
        // The root arc is fixed at depth 0 and then inherited. The child is built before the push,
        // which may move the frame f refers to.
        const Frame child{f.depth + 1, arcs[index].target, f.depth == 0 ? index : f.rootArc, 0};
        stack.pushBack(child);
    }
    return -1;
}

// Undoes what addWords stored for one word. The chain's shape is checked in full before the first
// erase, so a false result leaves everything unchanged.
bool CustomWordLexicon::removeWord(const KitWideString& word)
{
    if (!contains(word))
        return false;
    const int32_t r = rootArcOf(word, 0, 0, 0);
    if (r < 0)
        return false;
    // A word of the loaded dictionary that was added again has no chain of
    // its own: only the word lists forget it.
    if (r < loadedRootArcs)
    {
        EraseFirst(userWords, word);
        return true;
    }
    const int32_t L = static_cast<int32_t>(word.length());
    const int32_t f = arcs[r].target;
    if (L > 1)
    {
        // The chain a run-time word was stored as: L - 1 states of one arc
        // each, their arcs in a row.
        if (f < loadedStates || static_cast<int64_t>(f) + L - 1 > stateCount())
            return false;
        // In an untouched chain, state f + m owns arc c + m; anything else is not a chain of this
        // word alone.
        const int32_t c = states[f].firstArc;
        for (int32_t m = 0; m < L - 1; ++m)
            if (states[f + m].arcCount != 1 || states[f + m].firstArc != c + m)
                return false;
        if (c <= r || static_cast<int64_t>(c) + L - 1 > arcCount())
            return false;
        // The higher range goes first, as erasing r would shift c. The check c > r above
        // guarantees this order.
        EraseRange(arcs, static_cast<uint64_t>(c), static_cast<uint64_t>(L - 1));
        EraseRange(arcs, static_cast<uint64_t>(r), 1);
        EraseRange(states, static_cast<uint64_t>(f), static_cast<uint64_t>(L - 1));
        // Runs are indexed by state, so they must lose the same range for the later states to keep
        // theirs.
        EraseRange(m_SortedRun, static_cast<uint64_t>(f), static_cast<uint64_t>(L - 1));
    }
    else
        EraseRange(arcs, static_cast<uint64_t>(r), 1);
    states[0].arcCount = static_cast<uint16_t>(states[0].arcCount - 1);
    const int32_t from = L > 1 ? f : stateCount();
    // States behind the chain lost the start arc and L - 1 chain arcs before their own, L in all;
    // the others lost only the start arc. Removing "cat" lowers the former by 3, the latter by 1.
    // For a single unit, from lies past the end and every state takes 1.
    for (int32_t s = 1; s < stateCount(); ++s)
        states[s].firstArc -= s < from ? 1 : L;
    // States above the removed ones have moved down by L - 1, so arcs to them must follow. Loaded
    // states lie below f and keep their numbers.
    if (L > 1)
        for (LexiconArc& a : arcs)
            if (a.target >= f)
                a.target -= L - 1;
    markFinals();
    measureSortedRuns(stateCount());
    arraysChanged();
    EraseFirst(userWords, word);
    return true;
}

// Stops with false at the first piece that cannot be removed; what went before it stays removed.
bool CustomWordLexicon::removeEntries(const KitVector<KitWideString>& texts)
{
    for (const KitWideString& text : texts)
        for (const KitWideString& piece : Pieces(text))
        {
            if (!removeWord(piece))
                return false;
            EraseFirst(entries, piece);
        }
    return true;
}

// Cuts off every added chain at once using the loaded sizes. Flags that setCategory joined to
// loaded arcs are not undone.
bool CustomWordLexicon::resetToLoaded()
{
    if (userWords.empty() || !loaded())
        return true;
    const int32_t n = states[0].arcCount - loadedRootArcs;
    if (n > 0)
    {
        // The added start arcs sit in the middle of the array, so they are erased first. This
        // brings the loaded arcs back to the front, and the resizes below then cut off just the
        // chains. With 3 loaded start arcs and 2 added, arcs 3 and 4 go and firstArc drops by 2.
        EraseRange(arcs, static_cast<uint64_t>(loadedRootArcs), static_cast<uint64_t>(n));
        states[0].arcCount = static_cast<uint16_t>(loadedRootArcs);
        for (int32_t s = 1; s < loadedStates && s < stateCount(); ++s)
            states[s].firstArc -= n;
    }
    states.resize(static_cast<uint64_t>(loadedStates));
    arcs.resize(static_cast<uint64_t>(loadedArcs));
    userWords.clear();
    entries.clear();
    markFinals();
    measureSortedRuns(stateCount());
    arraysChanged();
    return true;
}
}
