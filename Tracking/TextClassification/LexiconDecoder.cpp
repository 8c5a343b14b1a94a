// Token passing of the word dictionaries over the segmentation lattice.
#include "Tracking/TextClassification/LexiconDecoder.h"

#include <algorithm>
#include <initializer_list>
#include <new>
#include <utility>

#include "Tracking/TextClassification/LexiconAutomaton.h"

namespace VRIX
{
namespace
{
// Stands for "no path" and is compared for equality in takeArc and step's callers get it back as a
// cost, so it must stay exactly the same number wherever it is assigned. Real path costs have to
// stay well below it, since the search for a best final state starts from it with a strict
// comparison.
constexpr float kNoCost = 1.0e10f;
// Tested as a mask on an arc's output, while kWordBreak below has the same value but is compared
// with the whole output. An output of 0x41000000 therefore earns the gap bonus, yet backtrace
// reads it as category 65 and not as a break.
constexpr uint32_t kGapBonusBit = 0x40000000u;
constexpr uint32_t kWordBreak = 0x40000000u;

// Folds ASCII capitals only: 'A' (65) becomes 97, while an accented capital such as 0xC0 comes
// back unchanged.
uint16_t LowerUnit(uint16_t code)
{
    return code >= 'A' && code <= 'Z' ? static_cast<uint16_t>(code + 32) : code;
}

bool IsDigitUnit(uint16_t code)
{
    return code >= '0' && code <= '9';
}

// False for a cell without a target node as well as for one whose node has no outgoing cells. In
// both cases the lattice ends here, which makes step look for a final state.
bool CellHasSuccessors(const SegmentCell& cell)
{
    return cell.to != nullptr && !cell.to->outCells.empty();
}

// Only the low bit of currentList counts, so a running counter picks the two lists in turn;
// WrittenTokens does the same with nextList.
TokenList& ReadTokens(SegmentCell& cell)
{
    return *cell.tokenLists[cell.currentList & 1];
}

TokenList& WrittenTokens(SegmentCell& cell)
{
    return *cell.tokenLists[cell.nextList & 1];
}
}

namespace
{
// A key and its alternatives as (code, cost in tenths); the costs are the
// unit times the tenths, in single precision.
struct ConfusionSeed
{
    // The code as the classifier gives it, case included: 0x4C and 0x6C have entries of their own.
    // Only the resulting costs are folded to lower case, in step.
    uint16_t key;
    std::initializer_list<std::pair<uint16_t, uint8_t>> alternatives;
};

// The relation is one-way and each direction has its own cost: 0x31 reads as 0x6C for nothing
// extra, but 0x6C reads as 0x31 for 0.1. A pair that should work both ways needs two entries. An
// empty list means that the code is read only as itself.
const ConfusionSeed kAsciiSeeds[] = {
    {0x21, {{0x69, 25}}},
    {0x24, {{0x35, 1}, {0x73, 1}}},
    {0x26, {{0x61, 20}, {0x67, 25}}},
    {0x28, {{0x6C, 3}, {0x72, 20}}},
    {0x29, {}},
    {0x2B, {{0x74, 1}}},
    {0x2F, {{0x49, 10}, {0x6C, 10}}},
    {0x30, {{0x6F, 1}}},
    {0x31, {{0x69, 2}, {0x6C, 0}}},
    {0x35, {{0x24, 1}, {0x73, 1}}},
    {0x36, {}},
    {0x37, {{0x61, 30}}},
    {0x38, {{0x42, 10}, {0x73, 20}}},
    {0x39, {{0x67, 20}}},
    {0x40, {{0x65, 10}}},
    {0x44, {{0x6E, 2}}},
    {0x4A, {{0x6C, 30}}},
    {0x4B, {{0x67, 30}}},
    {0x4C, {{0x41, 30}, {0x69, 20}, {0x74, 15}}},
    {0x51, {{0x65, 30}}},
    {0x54, {{0x72, 10}}},
    {0x55, {{0x43, 30}, {0x4F, 5}, {0x56, 3}, {0x6F, 5}, {0x75, 1}, {0x76, 3}}},
    {0x5B, {{0x49, 5}, {0x6C, 5}}},
    {0x5C, {{0x49, 10}, {0x6C, 10}}},
    {0x5D, {{0x49, 5}, {0x4A, 4}, {0x6C, 5}}},
    {0x62, {{0x68, 5}}},
    {0x63, {{0x28, 1}, {0x65, 5}, {0x67, 30}}},
    {0x64, {}},
    {0x65, {{0x61, 30}, {0x67, 20}}},
    {0x66, {{0x49, 25}, {0x69, 25}, {0x6C, 25}, {0x72, 20}}},
    {0x68, {{0x62, 20}, {0x6E, 15}}},
    {0x69, {{0x66, 20}, {0xEC, 1}, {0xED, 1}, {0xEE, 1}, {0xEF, 1}}},
    {0x6A, {{0x69, 15}}},
    {0x6C, {{0x31, 1}, {0x69, 2}}},
    {0x6E, {{0x6D, 20}}},
    {0x6F, {{0x30, 1}, {0x61, 25}}},
    {0x72, {{0x66, 20}}},
    {0x73, {{0x24, 1}, {0x35, 1}}},
    {0x74, {{0x2B, 1}, {0x49, 20}, {0x66, 20}, {0x69, 20}, {0x6C, 20}}},
    {0x75, {{0x63, 30}, {0x6F, 30}, {0x76, 10}}},
    {0x79, {{0x73, 30}}},
    {0x7A, {{0x61, 30}}},
    // Beyond ASCII, besides the accented groups.
    {0xFD, {{0xFF, 1}}},
    {0xFF, {{0xFD, 1}}},
    {0xDD, {{0x9F, 1}, {0x178, 1}}},
    {0x9F, {{0xDD, 1}, {0x178, 0}}},
    {0x178, {{0x9F, 0}, {0xDD, 1}}},
    // Windows-1252's places of OE and Y diaeresis.
    {0x8C, {{0x152, 0}}},
    {0x152, {{0x8C, 0}}},
};

// Accented letters in groups of four: each member reads as the other three.
const uint16_t kAccentGroups[10][4] = {
    {0xC0, 0xC1, 0xC2, 0xC4}, {0xC8, 0xC9, 0xCA, 0xCB}, {0xCC, 0xCD, 0xCE, 0xCF}, {0xD2, 0xD3, 0xD4, 0xD6},
    {0xD9, 0xDA, 0xDB, 0xDC}, {0xE0, 0xE1, 0xE2, 0xE4}, {0xE8, 0xE9, 0xEA, 0xEB}, {0xEC, 0xED, 0xEE, 0xEF},
    {0xF2, 0xF3, 0xF4, 0xF6}, {0xF9, 0xFA, 0xFB, 0xFC}};
// Names the group by its first member, so that member has to stay in front. The group's letters
// also read as plain 0x69, matching the seed of 0x69, which lists all four at the same cost.
constexpr uint16_t kDotlessGroupFirst = 0xEC;

// Ordered insertion into a sorted list (a code already there keeps its cost).
void InsertAlternative(KitVector<CharConfusionTable::Alternative>& list, uint16_t code, float cost)
{
    const uint64_t at = LowerBound(list, [code](const CharConfusionTable::Alternative& a) { return a.code < code; });
    if (at == list.size() || list[at].code != code)
        list.insertAt(at, CharConfusionTable::Alternative{code, cost});
}

CharConfusionTable* g_ConfusionTable = nullptr;
}

CharConfusionTable::CharConfusionTable()
{
    build();
}

void CharConfusionTable::build()
{
    // Replaces the alternatives of a key already present and otherwise inserts at the lower bound.
    // The entries thus stay sorted and unique, which the binary searches of lookup and costOf
    // depend on.
    auto place = [this](uint16_t key, const KitVector<Alternative>& list) {
        const uint64_t at = LowerBound(m_Entries, [key](const Entry& e) { return e.code < key; });
        if (at < m_Entries.size() && m_Entries[at].code == key)
            m_Entries[at].alternatives.assign(list);
        else
            insertEntryAt(at, key, list);
    };
    KitVector<Alternative> list;
    for (const ConfusionSeed& seed : kAsciiSeeds)
    {
        // One list serves all keys, so it must be emptied before each of them or the alternatives
        // of the previous key would carry over.
        list.truncate(0);
        for (const auto& [code, tenths] : seed.alternatives)
            InsertAlternative(list, code, kUnitCost * static_cast<float>(tenths));
        place(seed.key, list);
    }
    for (const auto& group : kAccentGroups)
        for (const uint16_t key : group)
        {
            list.truncate(0);
            for (const uint16_t other : group)
                if (other != key)
                    InsertAlternative(list, other, kUnitCost);
            // For 0xED the list ends up as 0x69, 0xEC, 0xEE, 0xEF, each at 0.1; the sorted
            // insertion puts 0x69 in front although it is added last.
            if (group[0] == kDotlessGroupFirst)
                InsertAlternative(list, 0x69, kUnitCost);
            place(key, list);
        }
}

CharConfusionTable& CharConfusionTable::instance()
{
    if (g_ConfusionTable == nullptr)
        g_ConfusionTable = new CharConfusionTable();
    return *g_ConfusionTable;
}

void CharConfusionTable::destroyInstance()
{
    // Clears the global pointer before the table goes, so it never points at a deleted table.
    // Calling this with no table present does nothing.
    CharConfusionTable* table = std::exchange(g_ConfusionTable, nullptr);
    if (table != nullptr)
        table->resize(0);
    delete table;
}

CharConfusionTable::Entry* CharConfusionTable::insertEntryAt(uint64_t position, uint16_t code,
                                                             const KitVector<Alternative>& alternatives)
{
    // The copy is completed before the table is touched, so a failed assignment leaves the table
    // as it was.
    Entry entry;
    entry.code = code;
    if (!entry.alternatives.assign(alternatives) || !m_Entries.insertAt(position, entry))
        return nullptr;
    // Must be taken after the insertion, as it points into the table and not at the local entry. A
    // later insertion can move the entries, so the pointer is for immediate use.
    return &m_Entries[position];
}

bool CharConfusionTable::resize(uint64_t n)
{
    // The count never grows here. With 89 entries, resize(50) keeps the 50 lowest codes, while
    // resize(100) still leaves 89 entries and only makes room.
    if (n < m_Entries.size())
    {
        m_Entries.truncate(n);
        return true;
    }
    return n <= m_Entries.capacity() || m_Entries.reserve(n);
}

// Not a pure read: an unknown code is added with no alternatives, so a second lookup finds it. The
// reference holds only until the next insertion.
CharConfusionTable::Entry& CharConfusionTable::lookup(uint16_t code)
{
    const uint64_t low = LowerBound(m_Entries, [code](const Entry& e) { return e.code < code; });
    if (low == m_Entries.size() || m_Entries[low].code != code)
    {
        if (insertEntryAt(low, code, KitVector<Alternative>()) == nullptr)
        {
            // Stand-by entry for a failed insertion, which lets the caller go on with no
            // alternatives. It is reset on each use, and the next failure on the same thread
            // overwrites it.
            static thread_local Entry none;
            none = Entry{};
            none.code = code;
            return none;
        }
    }
    return m_Entries[low];
}

bool CharConfusionTable::costOf(uint16_t code, uint16_t alternative, float& cost) const
{
    // Unlike lookup, this adds nothing for an unknown code. Both codes must match exactly, without
    // case folding, and cost is left alone when the result is false.
    const uint64_t low = LowerBound(m_Entries, [code](const Entry& e) { return e.code < code; });
    if (low == m_Entries.size() || m_Entries[low].code != code)
        return false;
    const KitVector<Alternative>& list = m_Entries[low].alternatives;
    const uint64_t at = LowerBound(list, [alternative](const Alternative& a) { return a.code < alternative; });
    if (at == list.size() || list[at].code != alternative)
        return false;
    cost = list[at].extra;
    return true;
}

bool WordEndPool::addBlock()
{
    // Caps the pool at 1024 blocks of 1024 records, 1,048,576 in all. Blocks are allocated one by
    // one and the vector moves only their pointers, so records keep their addresses, and the links
    // between them hold, as the pool grows.
    if (static_cast<int32_t>(m_Blocks.size()) >= kMaxBlocks)
        return false;
    auto* block = new (std::nothrow) Block();
    if (block == nullptr)
        return false;
    std::fill(block->used, block->used + kBlockRecords, uint8_t{0});
    if (!m_Blocks.pushBack(block))
    {
        delete block;
        return false;
    }
    // Moves on to the new block only once it is stored; after a failure the old position stays in
    // force.
    m_Current = static_cast<int32_t>(m_Blocks.size()) - 1;
    m_Index = 0;
    return true;
}

WordEndRecord* WordEndPool::alloc()
{
    // While the pool has room, m_Current and m_Index name a free record, which is handed out
    // before the next one is sought. When it is full the position may name a used record, so this
    // test has to come first.
    if (m_Blocks.empty() || m_Used >= static_cast<int64_t>(m_Blocks.size()) * kBlockRecords)
        return nullptr;
    Block* block = m_Blocks[m_Current];
    block->used[m_Index] = 1;
    WordEndRecord* record = &block->records[m_Index];
    *record = WordEndRecord{};
    ++m_Used;
    // With one block, the 1024th record makes m_Used 1024 and brings in block 1 at index 0. If no
    // block can be had, this record is still good and the next call returns null.
    if (m_Used == static_cast<int64_t>(m_Blocks.size()) * kBlockRecords)
    {
        // Full: the next record comes from a new block, when one can be had.
        addBlock();
        return record;
    }
    // The next unused record: of this block, a later one or an earlier one.
    const int32_t blocks = static_cast<int32_t>(m_Blocks.size());
    // Records are marked in order and marks are not taken back one at a time, so the first
    // candidate, m_Index + 1, is normally the free one.
    for (int32_t step = 0; step < blocks; ++step)
    {
        const int32_t b = (m_Current + step) % blocks;
        for (int32_t i = b == m_Current && step == 0 ? m_Index + 1 : 0; i < kBlockRecords; ++i)
            if (!m_Blocks[b]->used[i])
            {
                m_Current = b;
                m_Index = i;
                return record;
            }
    }
    return record;
}

void WordEndPool::clear()
{
    // Every record handed out dies here, so tokens must not follow their wordEnd afterwards. With
    // no block left, alloc returns null until addBlock is called.
    for (Block* block : m_Blocks)
        delete block;
    m_Blocks.clear();
    m_Current = m_Index = 0;
    m_Used = 0;
}

bool LexiconDecoder::create(LexiconAutomaton& automaton)
{
    // The old state goes before anything can fail, so a false result leaves the automaton with a
    // null search state and not with the earlier one.
    delete automaton.searchState;
    automaton.searchState = nullptr;
    if (!automaton.loaded())
        return false;
    auto* decoder = new (std::nothrow) LexiconDecoder();
    if (decoder == nullptr)
        return false;
    // A pointer back to the owner: the automaton holds the decoder, which does not own the
    // automaton and must not outlive it.
    decoder->automaton = &automaton;
    decoder->gapBonus = automaton.optionB;
    // One slot per automaton state, giving the index of its token in the list being written. All
    // slots are -1 outside expand, which relies on that at its start.
    decoder->stateIndex.resize(automaton.states.size());
    std::fill(decoder->stateIndex.begin(), decoder->stateIndex.end(), -1);
    decoder->wordEnds.addBlock();
    automaton.searchState = decoder;
    return true;
}

bool LexiconDecoder::release(LexiconAutomaton& automaton)
{
    // Deleting a null search state is harmless, so this also works when create failed or was never
    // called. The confusion table, however, is shared by the whole process.
    automaton.release();
    delete automaton.searchState;
    automaton.searchState = nullptr;
    // With the recognition state goes the confusion table (built anew on
    // its next use).
    CharConfusionTable::destroyInstance();
    return true;
}

void LexiconDecoder::reset(float width)
{
    beamWidth = width;
    // Invalidates the word ends of all earlier tokens, so no token from before a reset may be
    // carried on. The new block is needed at once, because alloc cannot start from an empty pool.
    wordEnds.clear();
    wordEnds.addBlock();
    // step only reads the position; moving it on from letter to letter is up to the caller.
    position = 0;
}

const LexiconDecoder::CharCost* LexiconDecoder::costOf(uint16_t code) const
{
    const CharCost* first = charCosts.begin();
    const CharCost* last = charCosts.end();
    const CharCost* found = std::lower_bound(first, last, code, [](const CharCost& c, uint16_t v) { return c.code < v; });
    return found != last && found->code == code ? found : nullptr;
}

void LexiconDecoder::setCost(uint16_t code, float cost)
{
    // Keeps the cheapest way to reach a letter. If 'l' is itself a candidate at 0.8 and '1' one at
    // 0.5, the alternative of '1' with no extra cost lowers 'l' to 0.5.
    const uint64_t at = LowerBound(charCosts, [code](const CharCost& c) { return c.code < code; });
    if (at < charCosts.size() && charCosts[at].code == code)
        charCosts[at].cost = std::min(charCosts[at].cost, cost);
    else
        charCosts.insert(at, CharCost{code, cost});
}

WordEndRecord* LexiconDecoder::step(SegmentCell& fromCell, SegmentCell& toCell, float& bestCost, bool keepExisting,
                                    KitWideString& text, float previousBest, float cutoff)
{
    // When several cells lead into toCell, the first call clears the written list and later ones
    // pass keepExisting to merge into it.
    if (!keepExisting)
    {
        TokenList::clear(WrittenTokens(toCell));
        toCell.bestEntry = kNoCost;
    }
    // Comes after the clearing, so a first call with no tokens still leaves toCell empty and not
    // with old tokens. The text is not touched on this way out.
    if (ReadTokens(fromCell).count() == 0)
    {
        bestCost = kNoCost;
        return nullptr;
    }
    charCosts.clear();
    // The gap before the new letter serves the arcs with a label, the gap after it those without
    // one.
    previousBonus = fromCell.gap;
    currentBonus = toCell.gap;
    const CharCandidates& candidates = toCell.candidates;
    for (uint64_t i = 0; i < candidates.labels.size(); ++i)
    {
        const uint16_t d = candidates.labels[i].code;
        // A label without a value gets 1.7e38 after scaling, far above kNoCost, so a path through
        // it cannot win at a final state.
        const float v = i < candidates.values.size() ? candidates.values[i] : 3.4e38f;
        // The scale doubles at 5: a value of 4 costs 1.0, while 5 costs 2.5.
        const float cost = v < 5 ? v * 0.25f : v * 0.5f;
        // Arc labels are looked up in these costs exactly, so the costs are keyed in lower case.
        // The confusion lookup below still takes the code in its original case.
        setCost(LowerUnit(d), cost);
        // The entry is used up before the next lookup, whose insertion could move it.
        const CharConfusionTable::Entry& entry = CharConfusionTable::instance().lookup(d);
        for (const CharConfusionTable::Alternative& a : entry.alternatives)
            setCost(LowerUnit(a.code), cost + a.extra);
    }
    m_ToCell = &toCell;
    WordEndRecord* result = expand(ReadTokens(fromCell), WrittenTokens(toCell), !CellHasSuccessors(toCell), keepExisting,
                                   previousBest, cutoff, bestCost, text);
    // Across several calls for one cell bestEntry keeps the lowest cost; the first call sets it
    // outright.
    if (!keepExisting || toCell.bestEntry > stepBest)
        toCell.bestEntry = stepBest;
    m_ToCell = nullptr;
    return result;
}

WordEndRecord* LexiconDecoder::expand(TokenList& current, TokenList& next, bool computeBest, bool keepExisting,
                                      float previousBest, float cutoff, float& bestCost, KitWideString& text)
{
    const LexiconAutomaton& a = *automaton;
    m_Next = &next;
    stepBest = kNoCost;
    // The tighter limit wins: with a beam of 8, a previous best of 3 and a cutoff of 20, the
    // threshold is 11.
    threshold = std::min(cutoff, beamWidth + previousBest);
    // Tokens kept from earlier calls must be indexed first; otherwise merge would take their
    // states for empty and append second tokens for them.
    if (keepExisting)
        for (uint64_t i = 0; i < next.items.size(); ++i)
            stateIndex[next.items[i]->state] = static_cast<int32_t>(i);
    for (const Token* t : current.items)
    {
        const LexiconState& st = a.states[t->state];
        // Label 0 marks an arc that reads no letter. The cost check here is a precondition of
        // takeArc, which uses the result of costOf without testing it.
        for (int32_t i = st.firstArc; i < st.firstArc + st.arcCount; ++i)
            if (a.arcs[i].label != 0 && costOf(a.arcs[i].label) != nullptr)
                takeArc(a.arcs[i], *t);
    }
    // Goes by index because followEpsilon appends to this list meanwhile. Tokens added that way
    // are visited too, but repeating their arcs gives equal costs, which merge turns down.
    for (uint64_t k = 0; k < next.items.size(); ++k)
    {
        Token* t = next.items[k];
        const LexiconState& st = a.states[t->state];
        for (int32_t i = st.firstArc; i < st.firstArc + st.arcCount; ++i)
            if (a.arcs[i].label == 0)
                followEpsilon(i, t);
    }
    text = KitWideString();
    WordEndRecord* result = nullptr;
    float best = kNoCost;
    if (computeBest)
        for (int32_t f : a.finals)
        {
            // Needs stateIndex and so must come before the slots are reset. On equal costs the
            // final state listed first wins; if none was reached, the result is null, the text
            // empty and the cost kNoCost.
            const int32_t index = stateIndex[f];
            if (index < 0)
                continue;
            const Token* n = next.items[index];
            if (n->cost < best)
            {
                best = n->cost;
                result = n->wordEnd;
                text = n->text;
                bestPath = n->path;
            }
        }
    bestCost = best;
    // Restores the -1 rule by visiting only the states that hold a token, so the work follows the
    // number of tokens and not the size of the dictionary.
    for (const Token* t : next.items)
        stateIndex[t->state] = -1;
    m_Next = nullptr;
    return result;
}

Token* LexiconDecoder::merge(int32_t state, float c, bool& made)
{
    made = false;
    const int32_t index = stateIndex[state];
    if (index < 0)
    {
        auto* token = new Token();
        token->cost = c;
        token->state = state;
        // The list takes the token over only if the append succeeds. Until then it belongs to this
        // method, and the state's slot is set only afterwards, so it never names a missing token.
        if (!TokenList::append(*m_Next, token))
        {
            delete token;
            return nullptr;
        }
        stateIndex[state] = static_cast<int32_t>(m_Next->items.size()) - 1;
        made = true;
        return token;
    }
    Token* token = m_Next->items[index];
    // On a tie the earlier token stays. A win changes just the cost, so the caller has to
    // overwrite the text, path, digit data and word end, which still belong to the losing path.
    if (c < token->cost)
    {
        token->cost = c;
        return token;
    }
    return nullptr;
}

void LexiconDecoder::takeArc(const LexiconArc& arc, const Token& t)
{
    // A token at 2.0 that reads a letter costing 0.5 over an arc of 0.3 arrives at 2.8; a gap
    // bonus of 0.4 would make it 2.4.
    float c = t.cost + costOf(arc.label)->cost + arc.cost;
    if (gapBonus == 1 && position >= 1 && (arc.output & kGapBonusBit) != 0)
        c -= previousBonus;
    // The sentinel must be left out: adding 1.0e10 would push every token past the beam.
    if (m_ToCell->bestCost != kNoCost)
        c += m_ToCell->bestCost;
    // A token that has read nothing or only digits is never pruned.
    if (c >= threshold && static_cast<uint64_t>(t.digitRun) != t.text.length())
        return;
    // A word end needs a record: without one (the pool is full) the token
    // is dropped.
    WordEndRecord* record = nullptr;
    const int32_t index = stateIndex[arc.target];
    // The same strict test as in merge, made in advance. It keeps losing arcs from using up
    // records, which cannot be given back singly, and lets a full pool drop the token before merge
    // changes anything.
    const bool improves = index < 0 || c < m_Next->items[index]->cost;
    if (improves && arc.output != 0 && (record = wordEnds.alloc()) == nullptr)
        return;
    bool made;
    Token* n = merge(arc.target, c, made);
    stepBest = std::min(stepBest, c);
    if (n == nullptr)
        return;
    n->path = t.path;
    n->path.pushBack(m_ToCell);
    n->text = t.text;
    const uint64_t length = n->text.length();
    const char16_t unit = static_cast<char16_t>(arc.label);
    // At position 2, reading 'r' after "cat" overwrites and gives "car"; at position 3 it appends
    // and gives "catr".
    if (length <= static_cast<uint64_t>(position))
        n->text.appendUnits(&unit, 1);
    else
        n->text.data()[position] = unit;
    n->digitRun = t.digitRun;
    // The last digit's cost enters the sum one arc late: starting from zero, arcs of 0.3 and 0.4
    // leave 0.3 in the sum, and the 0.4 joins it with the next arc.
    n->digitCostSum = t.digitCostSum + t.lastDigitCost;
    // Asks for more than one digit because the first digit's arc is charged as usual; only from
    // the second on is there a waived cost to bring back when the text turns out to be more than a
    // number.
    const bool allDigitsBefore = t.digitRun > 1 && static_cast<uint64_t>(t.digitRun) == t.text.length();
    if (!IsDigitUnit(arc.label))
    {
        n->digitRun = 0;
        if (allDigitsBefore)
            n->cost += n->digitCostSum;
    }
    else
    {
        n->digitRun = t.digitRun + 1;
        n->lastDigitCost = arc.cost;
        // From the second digit of an all-digit text on, the arcs' own
        // costs are not charged (a number is no word).
        if (t.digitRun > 0 && static_cast<uint64_t>(n->digitRun) == n->text.length())
            n->cost -= arc.cost;
        else if (allDigitsBefore)
            n->cost += n->digitCostSum;
    }
    // This output ends the word before the letter just read, hence position - 1: at position 4 the
    // record says 3. In followEpsilon the letter is already part of the word, so the record there
    // says 4.
    if (record != nullptr)
    {
        *record = WordEndRecord{t.wordEnd, arc.output, position - 1};
        n->wordEnd = record;
    }
    else
        n->wordEnd = t.wordEnd;
}

void LexiconDecoder::followEpsilon(int32_t first, Token* from)
{
    const LexiconAutomaton& a = *automaton;
    // Depth first over arcs without a label, on an explicit stack (the
    // model's label-free paths have no cycle; their length follows the file).
    struct Pending
    {
        int32_t arc;
        Token* from;
    };
    KitVector<Pending> stack;
    stack.pushBack({first, from});
    while (!stack.empty())
    {
        // Copied before the pop, since pushing the target's arcs below reuses the slot.
        const Pending p = stack.back();
        stack.resize(stack.size() - 1);
        const LexiconArc& arc = a.arcs[p.arc];
        const Token& t = *p.from;
        float c = t.cost + arc.cost;
        // The bonus is for a gap that follows, so it applies only if the lattice goes on after
        // this cell.
        if (gapBonus == 1 && CellHasSuccessors(*m_ToCell) && (arc.output & kGapBonusBit) != 0)
            c -= currentBonus;
        // takeArc's exception for digits does not apply here: a token over the limit is not
        // carried along, whatever its text.
        if (c >= threshold)
            continue;
        WordEndRecord* record = nullptr;
        const int32_t index = stateIndex[arc.target];
        const bool improves = index < 0 || c < m_Next->items[index]->cost;
        if (improves && arc.output != 0 && (record = wordEnds.alloc()) == nullptr)
            continue;
        bool made;
        Token* n = merge(arc.target, c, made);
        stepBest = std::min(stepBest, c);
        // The state already has a token at least as cheap, so following its arcs from here could
        // not improve anything.
        if (n == nullptr)
            continue;
        // No letter is read, so text, path and digit data pass on unchanged, overwriting those of
        // a token that was just beaten.
        n->text = t.text;
        n->path = t.path;
        n->digitRun = t.digitRun;
        n->digitCostSum = t.digitCostSum;
        n->lastDigitCost = t.lastDigitCost;
        if (record != nullptr)
        {
            *record = WordEndRecord{t.wordEnd, arc.output, position};
            n->wordEnd = record;
        }
        else
            n->wordEnd = t.wordEnd;
        // The target's own label-free arcs, first arc first.
        const LexiconState& st = a.states[arc.target];
        // Pushed in reverse so that the first arc is popped first. The order matters on ties,
        // where the token that arrives first is kept.
        for (int32_t i = st.firstArc + st.arcCount - 1; i >= st.firstArc; --i)
            if (a.arcs[i].label == 0)
                stack.pushBack({i, n});
    }
}

WordEndRecord* LexiconDecoder::bestFinal(const TokenList& tokens, float& cost, KitWideString& text)
{
    float best = kNoCost;
    WordEndRecord* result = nullptr;
    // Goes through the tokens and not the final states, so it does not need stateIndex and works
    // between steps. With no token on a final state, cost is kNoCost, the result is null, and text
    // and bestPath keep what they held.
    for (const Token* t : tokens.items)
    {
        if (automaton->isFinal(t->state) && t->cost < best)
        {
            best = t->cost;
            result = t->wordEnd;
            text = t->text;
            bestPath = t->path;
        }
    }
    cost = best;
    return result;
}

KitVector<int32_t> LexiconDecoder::backtrace(const WordEndRecord* record, KitVector<int32_t>& breakPositions) const
{
    breakPositions.clear();
    KitVector<int32_t> categories;
    // The links run from the last word end to the first, hence the two reversals below. A break at
    // position 3 followed by an output of 0x05000000 gives breakPositions {3} and categories {5};
    // a null record gives two empty lists. The records must still be alive, so call this before
    // the next reset.
    for (const WordEndRecord* r = record; r != nullptr; r = r->previous)
        if (r->output == kWordBreak)
            breakPositions.pushBack(r->position);
        else
            categories.pushBack(static_cast<int32_t>(r->output >> 24));
    std::reverse(breakPositions.begin(), breakPositions.end());
    std::reverse(categories.begin(), categories.end());
    return categories;
}
}
