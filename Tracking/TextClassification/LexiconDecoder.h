#pragma once
// The lattice decoder of the word dictionaries: token passing over the
// segmentation lattice's cells against a lexicon automaton. Every token sits
// on one automaton state with its path cost, the text read so far and the
// word ends it passed; a step moves a cell's tokens along the arcs whose
// labels the next cell may stand for, merges tokens that reach one state
// (the cheaper survives), prunes against a beam and follows the arcs
// without a label. Used by the text-recognition thread only, like the
// process-wide confusion table.
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/KitWideString.h"
#include "Tracking/TextDetection/Engine/SegmentLattice.h"

namespace VRIX
{
class LexiconAutomaton;
struct LexiconArc;

// For a character the classifier answers, the characters the print may
// really hold and the extra cost of reading it as each: built from
// constants, one per process.
//
// Threads: no lock. The table is built when the engine makes its lexicons
// (tracker stopped), read and extended (empty entries for absent keys) only
// by the recognition thread, and destroyed with the lexicon's recognition
// state. Every use asks instance() again, so no reader keeps an entry's
// address across a rebuild.
class CharConfusionTable
{
public:
    struct Alternative
    {
        uint16_t code;
        float extra;
    };
    struct Entry
    {
        uint16_t code = 0;
        KitVector<Alternative> alternatives;  // sorted by code
    };
    static constexpr float kUnitCost = 0.1f;

    // The table's constant content: 89 entries.
    CharConfusionTable();
    // The process-wide table, built on the first call after none exists.
    static CharConfusionTable& instance();
    // Destroys the process-wide table; the next instance() builds anew.
    static void destroyInstance();

    // The entry of a code, inserted empty at its place when absent.
    Entry& lookup(uint16_t code);
    // The cost of reading code as alternative; false when it is none.
    bool costOf(uint16_t code, uint16_t alternative, float& cost) const;
    // Inserts an entry at position (the key's lower bound) with a copy of
    // the alternatives; null when memory runs out.
    Entry* insertEntryAt(uint64_t position, uint16_t code, const KitVector<Alternative>& alternatives);
    // Room for exactly n entries when n exceeds the capacity; below the
    // count, the entries from n on go.
    bool resize(uint64_t n);
    const KitVector<Entry>& entries() const { return m_Entries; }

private:
    void build();
    KitVector<Entry> m_Entries;  // sorted by code
};

// Word-end records in blocks of 1024, at most 1024 blocks.
class WordEndPool
{
public:
    static constexpr int32_t kBlockRecords = 1024;
    static constexpr int32_t kMaxBlocks = 1024;

    WordEndPool() = default;
    ~WordEndPool() { clear(); }
    WordEndPool(const WordEndPool&) = delete;
    WordEndPool& operator=(const WordEndPool&) = delete;

    // Null when the pool is full.
    WordEndRecord* alloc();
    void clear();
    bool addBlock();
    int64_t used() const { return m_Used; }

private:
    struct Block
    {
        WordEndRecord records[kBlockRecords];
        uint8_t used[kBlockRecords];
    };
    KitVector<Block*> m_Blocks;
    int32_t m_Current = 0, m_Index = 0;
    int64_t m_Used = 0;
};

class LexiconDecoder
{
public:
    struct CharCost
    {
        uint16_t code;
        float cost;
    };

    // The search state of the automaton (replacing an earlier one); false
    // when the automaton has no state.
    static bool create(LexiconAutomaton& automaton);
    // The automaton's arrays, its search state and the confusion table.
    static bool release(LexiconAutomaton& automaton);
    void reset(float beamWidth);
    // Moves fromCell's read tokens into toCell's written list; the best
    // word end at a final state when toCell has no successors, else null.
    WordEndRecord* step(SegmentCell& fromCell, SegmentCell& toCell, float& bestCost, bool keepExisting,
                        KitWideString& text, float previousBest, float cutoff);
    WordEndRecord* bestFinal(const TokenList& tokens, float& cost, KitWideString& text);
    // The categories of the word ends in path order; word breaks inside a
    // compound into breakPositions.
    KitVector<int32_t> backtrace(const WordEndRecord* record, KitVector<int32_t>& breakPositions) const;

    const LexiconAutomaton* automaton = nullptr;
    KitVector<int32_t> stateIndex;  // -1 between steps
    int32_t position = 0;
    KitVector<CharCost> charCosts;  // sorted by code
    KitVector<SegmentCell*> bestPath;
    float beamWidth = 0;
    float threshold = 1.0e10f;
    float stepBest = 1.0e10f;
    WordEndPool wordEnds;
    float previousBonus = 0, currentBonus = 0;
    uint8_t gapBonus = 0;

private:
    WordEndRecord* expand(TokenList& current, TokenList& next, bool computeBest, bool keepExisting,
                          float previousBest, float cutoff, float& bestCost, KitWideString& text);
    void takeArc(const LexiconArc& arc, const Token& from);
    void followEpsilon(int32_t arc, Token* from);
    // The token of next on a state that c improves (made when there is
    // none); null when c is no better than the one there.
    Token* merge(int32_t state, float c, bool& made);
    const CharCost* costOf(uint16_t code) const;
    void setCost(uint16_t code, float cost);

    TokenList* m_Next = nullptr;
    SegmentCell* m_ToCell = nullptr;
};
}
