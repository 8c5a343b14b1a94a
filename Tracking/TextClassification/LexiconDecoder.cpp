// Token passing of the word dictionaries over the segmentation lattice.
#include "Tracking/TextClassification/LexiconDecoder.h"

#include <algorithm>
#include <new>

#include "Tracking/TextClassification/LexiconAutomaton.h"

namespace VRIX
{
namespace
{
constexpr float kNoCost = 1.0e10f;
constexpr uint32_t kGapBonusBit = 0x40000000u;
constexpr uint32_t kWordBreak = 0x40000000u;

uint16_t LowerUnit(uint16_t code)
{
    return code >= 'A' && code <= 'Z' ? static_cast<uint16_t>(code + 32) : code;
}

bool IsDigitUnit(uint16_t code)
{
    return code >= '0' && code <= '9';
}

bool CellHasSuccessors(const SegmentCell& cell)
{
    return cell.to != nullptr && !cell.to->outCells.empty();
}

TokenList& ReadTokens(SegmentCell& cell)
{
    return *cell.tokenLists[cell.currentList & 1];
}

TokenList& WrittenTokens(SegmentCell& cell)
{
    return *cell.tokenLists[cell.nextList & 1];
}
}

CharConfusionTable& CharConfusionTable::get()
{
    static CharConfusionTable table;
    return table;
}

CharConfusionTable::Entry& CharConfusionTable::lookup(uint16_t code)
{
    uint64_t low = 0, high = m_Entries.size();
    while (low < high)
    {
        const uint64_t mid = low + (high - low) / 2;
        if (m_Entries[mid].code < code)
            low = mid + 1;
        else
            high = mid;
    }
    if (low == m_Entries.size() || m_Entries[low].code != code)
    {
        Entry entry;
        entry.code = code;
        if (!m_Entries.insertAt(low, entry))
        {
            static thread_local Entry none;
            none = Entry{};
            none.code = code;
            return none;
        }
    }
    return m_Entries[low];
}

bool WordEndPool::addBlock()
{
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
    m_Current = static_cast<int32_t>(m_Blocks.size()) - 1;
    m_Index = 0;
    return true;
}

WordEndRecord* WordEndPool::alloc()
{
    if (m_Blocks.empty() || m_Used >= static_cast<int64_t>(m_Blocks.size()) * kBlockRecords)
        return nullptr;
    Block* block = m_Blocks[m_Current];
    block->used[m_Index] = 1;
    WordEndRecord* record = &block->records[m_Index];
    *record = WordEndRecord{};
    ++m_Used;
    if (m_Used == static_cast<int64_t>(m_Blocks.size()) * kBlockRecords)
    {
        // Full: the next record comes from a new block, when one can be had.
        addBlock();
        return record;
    }
    // The next unused record: of this block, a later one or an earlier one.
    const int32_t blocks = static_cast<int32_t>(m_Blocks.size());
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
    for (Block* block : m_Blocks)
        delete block;
    m_Blocks.clear();
    m_Current = m_Index = 0;
    m_Used = 0;
}

bool LexiconDecoder::create(LexiconAutomaton& automaton)
{
    delete automaton.searchState;
    automaton.searchState = nullptr;
    if (!automaton.loaded())
        return false;
    auto* decoder = new (std::nothrow) LexiconDecoder();
    if (decoder == nullptr)
        return false;
    decoder->automaton = &automaton;
    decoder->gapBonus = automaton.optionB;
    decoder->stateIndex.resize(automaton.states.size());
    std::fill(decoder->stateIndex.begin(), decoder->stateIndex.end(), -1);
    decoder->wordEnds.addBlock();
    automaton.searchState = decoder;
    return true;
}

bool LexiconDecoder::release(LexiconAutomaton& automaton)
{
    automaton.release();
    delete automaton.searchState;
    automaton.searchState = nullptr;
    CharConfusionTable::get().clear();
    return true;
}

void LexiconDecoder::reset(float width)
{
    beamWidth = width;
    wordEnds.clear();
    wordEnds.addBlock();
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
    uint64_t at = static_cast<uint64_t>(
        std::lower_bound(charCosts.begin(), charCosts.end(), code,
                         [](const CharCost& c, uint16_t v) { return c.code < v; }) -
        charCosts.begin());
    if (at < charCosts.size() && charCosts[at].code == code)
        charCosts[at].cost = std::min(charCosts[at].cost, cost);
    else
        charCosts.insert(at, CharCost{code, cost});
}

WordEndRecord* LexiconDecoder::step(SegmentCell& fromCell, SegmentCell& toCell, float& bestCost, bool keepExisting,
                                    KitWideString& text, float previousBest, float cutoff)
{
    if (!keepExisting)
    {
        TokenList::clear(WrittenTokens(toCell));
        toCell.bestEntry = kNoCost;
    }
    if (ReadTokens(fromCell).count() == 0)
    {
        bestCost = kNoCost;
        return nullptr;
    }
    charCosts.clear();
    previousBonus = fromCell.gap;
    currentBonus = toCell.gap;
    const CharCandidates& candidates = toCell.candidates;
    for (uint64_t i = 0; i < candidates.labels.size(); ++i)
    {
        const uint16_t d = candidates.labels[i].code;
        const float v = i < candidates.values.size() ? candidates.values[i] : 3.4e38f;
        const float cost = v < 5 ? v * 0.25f : v * 0.5f;
        setCost(LowerUnit(d), cost);
        const CharConfusionTable::Entry& entry = CharConfusionTable::get().lookup(d);
        for (const CharConfusionTable::Alternative& a : entry.alternatives)
            setCost(LowerUnit(a.code), cost + a.extra);
    }
    m_ToCell = &toCell;
    WordEndRecord* result = expand(ReadTokens(fromCell), WrittenTokens(toCell), !CellHasSuccessors(toCell), keepExisting,
                                   previousBest, cutoff, bestCost, text);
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
    threshold = std::min(cutoff, beamWidth + previousBest);
    if (keepExisting)
        for (uint64_t i = 0; i < next.items.size(); ++i)
            stateIndex[next.items[i]->state] = static_cast<int32_t>(i);
    for (const Token* t : current.items)
    {
        const LexiconState& st = a.states[t->state];
        for (int32_t i = st.firstArc; i < st.firstArc + st.arcCount; ++i)
            if (a.arcs[i].label != 0 && costOf(a.arcs[i].label) != nullptr)
                takeArc(a.arcs[i], *t);
    }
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
    if (c < token->cost)
    {
        token->cost = c;
        return token;
    }
    return nullptr;
}

void LexiconDecoder::takeArc(const LexiconArc& arc, const Token& t)
{
    float c = t.cost + costOf(arc.label)->cost + arc.cost;
    if (gapBonus == 1 && position >= 1 && (arc.output & kGapBonusBit) != 0)
        c -= previousBonus;
    if (m_ToCell->bestCost != kNoCost)
        c += m_ToCell->bestCost;
    // A token that has read nothing or only digits is never pruned.
    if (c >= threshold && static_cast<uint64_t>(t.digitRun) != t.text.length())
        return;
    // A word end needs a record: without one (the pool is full) the token
    // is dropped.
    WordEndRecord* record = nullptr;
    const int32_t index = stateIndex[arc.target];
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
    if (length <= static_cast<uint64_t>(position))
        n->text.appendUnits(&unit, 1);
    else
        n->text.data()[position] = unit;
    n->digitRun = t.digitRun;
    n->digitCostSum = t.digitCostSum + t.lastDigitCost;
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
        const Pending p = stack.back();
        stack.resize(stack.size() - 1);
        const LexiconArc& arc = a.arcs[p.arc];
        const Token& t = *p.from;
        float c = t.cost + arc.cost;
        if (gapBonus == 1 && CellHasSuccessors(*m_ToCell) && (arc.output & kGapBonusBit) != 0)
            c -= currentBonus;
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
        if (n == nullptr)
            continue;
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
        for (int32_t i = st.firstArc + st.arcCount - 1; i >= st.firstArc; --i)
            if (a.arcs[i].label == 0)
                stack.pushBack({i, n});
    }
}

WordEndRecord* LexiconDecoder::bestFinal(const TokenList& tokens, float& cost, KitWideString& text)
{
    float best = kNoCost;
    WordEndRecord* result = nullptr;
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
