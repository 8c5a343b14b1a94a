#pragma once
// The text engine's word dictionaries: finite-state automata over UTF-16
// code units, loaded from a "WordDecoder" model and edited at run time by
// the application's word lists. Used by the text-recognition thread only.
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/KitWideString.h"
#include "Tracking/Base/SortedStringMap.h"
#include "Tracking/TextDetection/Engine/TextDatabase.h"

namespace VRIX
{
// The model file's records (little-endian, no padding).
struct LexiconArc
{
    int32_t target = 0;
    uint16_t label = 0;  // 0: consumes nothing (followed by the closure)
    uint8_t cost = 0;
    uint8_t reserved = 0;
    // 0: none; else category flags in the top byte and an identifier below;
    // bit 30 set: not followed by lookup (exactly 0x40000000: a word break
    // inside a compound).
    uint32_t output = 0;
};
static_assert(sizeof(LexiconArc) == 12, "the model file's arc record");

struct LexiconState
{
    int32_t firstArc = 0;
    uint16_t arcCount = 0;
    uint16_t reserved = 0;
};
static_assert(sizeof(LexiconState) == 8, "the model file's state record");

// One active path of a lookup.
struct LexiconCursor
{
    int32_t state = 0;
    uint32_t output = 0;  // accumulated along the path
    int32_t arc = 0;      // the arc that reached the state (0 for the start)
};

// Category flags in an output's top byte.
enum LexiconCategory : uint8_t
{
    LexCatNewPart = 0x02,      // a phrase's word that was not there before
    LexCatPhrasePart = 0x04,   // part of a phrase of several words
    LexCatPhraseStart = 0x08,  // the first word of such a phrase
    LexCatUser = 0x20,         // added at run time
};

// Clears out and appends the pieces of text between separators, skipping
// empty ones.
void SplitAtSeparator(const KitWideString& text, char16_t separator, KitVector<KitWideString>& out);

class LexiconDecoder;

class LexiconAutomaton
{
public:
    // Brings the process-wide confusion table into being, ready for the
    // first search.
    LexiconAutomaton();
    // Releases the recognition state, the confusion table with it.
    virtual ~LexiconAutomaton();
    LexiconAutomaton(const LexiconAutomaton&) = delete;
    LexiconAutomaton& operator=(const LexiconAutomaton&) = delete;

    // Called once every array is read; true.
    virtual bool postLoad(MemoryIO& reader);

    // A model in memory; false (nothing kept) when it is refused.
    bool load(const void* data, uint64_t size);
    // The model's arrays; false (and nothing kept) for a short model, a
    // negative count, an arc, state range or final outside its array, a
    // start state whose arcs are not the first ones, no final state, or
    // arcs without a label that form a cycle.
    bool read(MemoryIO& reader);
    // Frees the arrays (what was edited into them with them).
    virtual void release();
    bool loaded() const { return !states.empty(); }

    bool lookup(const KitWideString& word, uint32_t& output) const;
    bool advance(uint16_t unit, KitVector<LexiconCursor>& cursors) const;
    bool contains(const KitWideString& word) const;
    bool category(const KitWideString& word, uint8_t& category) const;
    static bool isNewPart(uint8_t category) { return (category & LexCatNewPart) != 0; }
    static bool isUserWord(uint8_t category) { return (category & LexCatUser) != 0; }
    bool setCategory(const KitWideString& word, uint8_t category);
    // The start-state arc that begins the word's path to a final state, -1
    // when none (depth first, arcs in index order).
    int32_t rootArcOf(const KitWideString& word, int32_t depth, int32_t state, int32_t rootArc) const;

    int32_t arcCount() const { return static_cast<int32_t>(arcs.size()); }
    int32_t stateCount() const { return static_cast<int32_t>(states.size()); }
    int32_t finalCount() const { return static_cast<int32_t>(finals.size()); }

    // Fields in the order of the object's layout, each array owned.
    KitVector<LexiconArc> arcs;      // the word graph's nodes
    KitVector<LexiconState> states;  // its entries; state 0 is the start
    KitVector<int32_t> finals;       // finals[0] ends every word added at run time
    // The search's work buffers and name tables.
    KitVector<int32_t> firstBuffer;
    KitVector<int32_t> secondBuffer;
    SortedStringMap<int32_t> firstNameTable;
    int32_t firstValue = 0;
    KitVector<int32_t> thirdBuffer;
    int32_t secondValue = 0;
    KitVector<int32_t> fourthBuffer;
    SortedStringMap<int32_t> secondNameTable;
    // The lattice decoder's search state, rebuilt after every change of the
    // arrays (owned).
    LexiconDecoder* searchState = nullptr;
    // The words handed to the search.
    struct WordListHolder
    {
        int32_t count = 0;
        KitVector<KitWideString> words;
    } wordListHolder;
    // Flags (1 and 0 from construction); the search state takes optionB as
    // its gap bonus when it is built.
    uint8_t optionA = 1;
    uint8_t optionB = 0;

    // The teardown in its order: the recognition state (arrays, search
    // state, confusion table), the word list holder, the third and fourth
    // buffers, the second name table, the first and second buffers, the
    // first name table. Run by the destructor; safe to run again.
    void teardown();

    bool isFinal(int32_t state) const
    {
        return state >= 0 && static_cast<uint64_t>(state) < m_Final.size() && m_Final[state] != 0;
    }

protected:
    // Called after every change of the arrays: the decoder's search state
    // is built again for them.
    virtual void arraysChanged();
    void markFinals();
    // After an edit: the sorted runs sized to the states again, and those of
    // the start state and of the states from firstNew on measured anew (the
    // edits reorder no other state's arcs).
    void measureSortedRuns(int32_t firstNew);

    // Per state: how many of its first arcs are in label order. Lookup finds
    // a unit among them by binary search and scans only the rest. Derived
    // from the arrays; the stored bytes stay as they are.
    KitVector<uint16_t> m_SortedRun;
    // Whether an arc without a label may be present: lookup's closure step
    // is skipped while none is (set by the load and by a word with a unit 0).
    bool m_UnlabelledArcs = false;

private:
    // Calls f(index) for every arc of the state that is labelled unit and
    // followed by lookup, in index order.
    template<class F>
    void forEachArc(int32_t state, uint16_t unit, F&& f) const;

    KitVector<uint8_t> m_Final;  // per state
};

// The lexicon the engine's two dictionaries use: the loaded graph with the
// words of the application's lists edited into it at run time. Added words
// hang off the start state as chains of their own, so removing one and
// going back to the loaded graph need only the sizes it loaded with.
class CustomWordLexicon : public LexiconAutomaton
{
public:
    CustomWordLexicon() = default;
    // Both lists emptied, then the base teardown.
    ~CustomWordLexicon() override;

    // Keeps the loaded sizes the edits are undone to.
    bool postLoad(MemoryIO& reader) override;
    // The edits go with the arrays they were made in.
    void release() override;

    bool addWords(const KitVector<KitWideString>& words, const KitVector<uint8_t>& categories);
    bool addWordsUncategorised(const KitVector<KitWideString>& words);
    // Single words and phrases (split at blanks, lower-cased).
    bool addEntries(const KitVector<KitWideString>& texts);
    bool removeWord(const KitWideString& word);
    bool removeEntries(const KitVector<KitWideString>& texts);
    bool resetToLoaded();
    uint64_t userWordCount() const { return userWords.size(); }
    uint64_t entryCount() const { return entries.size(); }

    // The two custom word lists: every word added (one by one or as a
    // phrase's part), and the single-word texts added.
    KitVector<KitWideString> userWords;
    KitVector<KitWideString> entries;
    int32_t loadedRootArcs = 0;
    int32_t loadedStates = 0;
    int32_t loadedArcs = 0;
};
}
