// The word recogniser: the dictionary search over a line's lattice and the
// stage's life.
#include "Tracking/TextClassification/WordRecognizer.h"

#include <new>

#include "Tracking/TextClassification/LexiconAutomaton.h"
#include "Tracking/TextClassification/LexiconDecoder.h"
#include "Tracking/TextDetection/Engine/CharacterClassTable.h"

namespace VRIX
{
namespace
{
// Marks a cost not set yet. In a cell's bestCost it means that the cell was not reached over
// skipped punctuation, so it must be tested for and not added up.
constexpr float kNoWordCost = 1.0e10f;

// False for a cell at the end of the lattice, whether it has no target node or its target has no
// cells. The search ends words at such cells and does not queue them.
bool HasSuccessors(const SegmentCell& cell)
{
    return cell.to != nullptr && !cell.to->outCells.empty();
}

float FirstValue(const SegmentCell& cell)
{
    return cell.candidates.values.empty() ? 0.0f : cell.candidates.values[0];
}

bool Holds(const KitVector<SegmentCell*>& list, const SegmentCell* cell)
{
    for (const SegmentCell* c : list)
        if (c == cell)
            return true;
    return false;
}

// Punctuation that may stand around a word: class 4 (or 5, without '-' and
// '^') and not a slash or bracket of class 8.
bool Skippable(const SegmentCell& cell, int32_t classIndex)
{
    return cell.candidates.bestInClass(classIndex) && !cell.candidates.bestInClass(8);
}
}

KitWideString WordReading::text() const
{
    KitWideString out;
    for (const Entry& e : m_Entries)
    {
        const char16_t unit = e.code;
        out.appendUnits(&unit, 1);
    }
    return out;
}

WordRecognizer* WordRecognizer::create()
{
    return new (std::nothrow) WordRecognizer();
}

EngineWordRecognizer* EngineWordRecognizer::create()
{
    return new (std::nothrow) EngineWordRecognizer();
}

WordRecognizer::~WordRecognizer()
{
    delete automaton;
    automaton = nullptr;
    CharacterClassTable::release();
}

// Reuses an existing automaton and deletes it if any step fails, so a failed load also loses the
// dictionary held before. After success both automaton and searchState are non-null, which
// loadWithOptions relies on.
bool WordRecognizer::load(const void* data, uint64_t size, const char* /*name*/)
{
    if (automaton == nullptr)
        automaton = new (std::nothrow) CustomWordLexicon();
    // The automaton's load builds its decoder; one without a decoder is no
    // dictionary.
    if (automaton != nullptr && automaton->load(data, size) && automaton->searchState != nullptr)
        return true;
    delete automaton;
    automaton = nullptr;
    return false;
}

bool WordRecognizer::loadWithOptions(const void* data, uint64_t size, const char* name)
{
    if (!WordRecognizer::load(data, size, name))
        return false;
    automaton->optionA = 1;
    automaton->optionB = 1;
    automaton->searchState->gapBonus = 1;
    return true;
}

bool WordRecognizer::unload()
{
    delete automaton;
    automaton = nullptr;
    CharacterClassTable::release();
    return true;
}

bool WordRecognizer::search(CutNode* startNode)
{
    return runSearch(startNode, false);
}

bool WordRecognizer::searchWithSkips(CutNode* startNode)
{
    return runSearch(startNode, true);
}

// Moves tokens through the lattice in sweeps, one queue of cells per sweep. The return value is
// always true, even when nothing could be searched; the outcome is in bestText, bestScore,
// bestPath, categories and breaks.
bool WordRecognizer::runSearch(CutNode* startNode, bool skips)
{
    if (automaton == nullptr || automaton->searchState == nullptr || startNode == nullptr)
        return true;
    LexiconDecoder& decoder = *automaton->searchState;
    decoder.reset(5);
    // The start cell holds the one empty token; it belongs to the lattice's
    // registry like every cell and goes with the next reset.
    SegmentCell* start = SegmentCell::create(0);
    if (start == nullptr)
        return true;
    Token* empty = new (std::nothrow) Token();
    if (empty == nullptr || !TokenList::append(*start->tokenLists[start->currentList], empty))
    {
        // The token was not taken over by the list, so it is freed here. Deleting null is harmless
        // when the allocation itself failed.
        delete empty;
        return true;
    }
    start->bestEntry = 0;
    SegmentCell::link(*start, nullptr, startNode);
    queueHead = start;
    queueTail = start;
    previousBest = 0;
    KitVector<SegmentCell*> successors, touched;
    while (queueHead != nullptr)
    {
        SegmentCell* nextHead = nullptr;
        SegmentCell* nextTail = nullptr;
        sweepBest = kNoWordCost;
        for (SegmentCell* p = queueHead; p != nullptr;)
        {
            current = p;
            SegmentCell* following = p->queueLinks[p->currentList & 1];
            p->queueLinks[p->currentList & 1] = nullptr;
            // A copy, because filterSuccessors replaces the list while the node's own cells must
            // stay as they are.
            successors = p->to != nullptr ? p->to->outCells : KitVector<SegmentCell*>();
            touched.clear();
            if (skips)
                filterSuccessors(*p, *start, successors, touched);
            for (SegmentCell* c : successors)
            {
                // The tail of the queue has a null link just like a cell not queued, so it needs
                // its own comparison. The result also tells the decoder that this cell already
                // received tokens in this sweep.
                const bool queued = c->queueLinks[c->nextList & 1] != nullptr || c == nextTail;
                expandCell(*p, *c, queued);
                sweepBest = std::min(sweepBest, c->bestEntry);
                if (!queued && HasSuccessors(*c) && c->tokenLists[c->nextList & 1]->count() != 0)
                {
                    // New cells go in front of the queue, so the first one pushed stays the tail.
                    // The link used is the one for nextList, since the currentList link may still
                    // chain this sweep's queue.
                    c->queueLinks[c->nextList & 1] = nextHead;
                    nextHead = c;
                    if (nextTail == nullptr)
                        nextTail = c;
                }
            }
            // Skip costs and links were worked out for p as the predecessor. The next cell of the
            // sweep may share these successors and must not inherit them.
            for (SegmentCell* t : touched)
            {
                t->bestCost = kNoWordCost;
                t->bestLink = nullptr;
            }
            p = following;
        }
        ++decoder.position;
        // The swap waits for the end of the sweep so that every predecessor reads old tokens and
        // writes new ones. It runs before the loop steps on, so currentList then selects the very
        // link that was written through nextList.
        for (SegmentCell* c = nextHead; c != nullptr; c = c->queueLinks[c->currentList & 1])
            std::swap(c->currentList, c->nextList);
        queueHead = nextHead;
        queueTail = nextTail;
        previousBest = sweepBest;
    }
    current = nullptr;
    queueTail = nullptr;
    return true;
}

// Replaces the successors of p by those worth expanding. At the start or after a hyphen,
// punctuation is skipped for good. Elsewhere a skip is only tried: if a further character follows,
// the punctuation is kept after all, and if the lattice ends first, the word is finished before
// it.
void WordRecognizer::filterSuccessors(SegmentCell& p, SegmentCell& start, KitVector<SegmentCell*>& cells,
                                      KitVector<SegmentCell*>& touched)
{
    const bool atStart = &p == &start;
    const bool afterHyphen = p.candidates.hasCode('-');
    // Passes until one skips nothing; each skip hands its successors to the
    // next pass (the lattice is acyclic, so this ends).
    for (;;)
    {
        KitVector<SegmentCell*> kept;
        bool skipped = false;
        for (SegmentCell* c : cells)
        {
            if (atStart || afterHyphen)
            {
                if (Skippable(*c, atStart ? 4 : 5))
                {
                    skipCell(p, *c, kept, touched);
                    skipped = true;
                }
                else if (!Holds(kept, c))
                    kept.pushBack(c);
                continue;
            }
            // A cell linked to itself has already been settled as a character by the branch below.
            // Skipping it again would undo that, and the passes would not come to an end.
            if (Skippable(*c, 5) && c->bestLink != c)
            {
                skipCell(p, *c, kept, touched);
                skipped = true;
            }
            else if (c->candidates.hasCode('-'))
            {
                if (HasSuccessors(*c))
                {
                    if (!Holds(kept, c))
                        kept.pushBack(c);
                }
                else
                    finishWord(p, *c, FirstValue(*c) + (c->bestCost != kNoWordCost ? c->bestCost : 0.0f));
            }
            else
            {
                // A cell reached over skipped punctuation: the punctuation
                // is read as a character after all (it stands inside the
                // word).
                SegmentCell* d = c;
                // Walks back to the first skipped cell. For a letter, a punctuation cell and
                // another letter, the first pass skips the punctuation and hands on the second
                // letter; the next pass steps back from that letter and keeps the punctuation cell
                // instead.
                while (d->bestLink != nullptr && d->bestLink != d)
                {
                    SegmentCell* link = d->bestLink;
                    d->bestCost = kNoWordCost;
                    d->bestLink = nullptr;
                    d = link;
                }
                if (!Holds(kept, d))
                {
                    kept.pushBack(d);
                    d->bestLink = d;
                    touched.pushBack(d);
                }
            }
        }
        cells = std::move(kept);
        if (!skipped)
            return;
    }
}

void WordRecognizer::skipCell(SegmentCell& p, SegmentCell& o, KitVector<SegmentCell*>& kept,
                              KitVector<SegmentCell*>& touched)
{
    const float b = FirstValue(o) + (o.bestCost != kNoWordCost ? o.bestCost : 0.0f);
    if (!HasSuccessors(o))
    {
        finishWord(p, o, b);
        return;
    }
    for (SegmentCell* r : o.to->outCells)
        if (r->bestCost > b)
        {
            r->bestCost = b;
            r->bestLink = &o;
            if (!Holds(kept, r))
            {
                kept.pushBack(r);
                touched.pushBack(r);
            }
        }
}

// Lets the decoder extend the tokens of p by c and takes over any complete word that beats
// bestScore. The cost starts at kNoWordCost, so a step that sets none cannot win over a real
// score.
void WordRecognizer::expandCell(SegmentCell& p, SegmentCell& c, bool keepExisting)
{
    LexiconDecoder& decoder = *automaton->searchState;
    KitWideString text;
    float cost = kNoWordCost;
    WordEndRecord* record = decoder.step(p, c, cost, keepExisting, text, previousBest, bestScore);
    if (record != nullptr && cost < bestScore)
    {
        bestScore = cost;
        bestEnd = record;
        bestText = text;
        bestPath = decoder.bestPath;
        categories = decoder.backtrace(record, breaks);
    }
}

// Ends a word at p with the punctuation up to o left over, adding extra for the skipped cells.
// Those cells join bestPath but not bestText.
void WordRecognizer::finishWord(SegmentCell& p, SegmentCell& o, float extra)
{
    LexiconDecoder& decoder = *automaton->searchState;
    KitWideString text;
    float cost = kNoWordCost;
    WordEndRecord* record = decoder.bestFinal(*p.tokenLists[p.currentList & 1], cost, text);
    const float total = cost + extra;
    if (record == nullptr || !(total < bestScore))
        return;
    bestScore = total;
    bestEnd = record;
    categories = decoder.backtrace(record, breaks);
    bestText = text;
    bestPath = decoder.bestPath;
    // The skipped cells after the word, the last one last.
    KitVector<SegmentCell*> chain;
    // Follows the links from the last skipped cell to the first, so the loop below appends in
    // reverse to restore reading order. The registered cell count bounds the walk should the links
    // ever form a ring.
    for (SegmentCell* c = &o; c != nullptr; c = c->bestLink == c ? nullptr : c->bestLink)
    {
        chain.pushBack(c);
        if (chain.size() > SegmentCell::registeredCount())
            break;
    }
    for (uint64_t i = chain.size(); i-- > 0;)
        bestPath.pushBack(chain[i]);
}

// Builds a candidate from a path, with cells, capitals and gaps in path order. An empty path
// returns before the clear and leaves word as it was.
void WordRecognizer::collectWord(const KitVector<SegmentCell*>& path, WordCandidate& word)
{
    if (path.empty())
        return;
    WordCandidate::clear(word);
    word.cells.reserve(path.size());
    float sum = 0;
    for (const SegmentCell* cell : path)
    {
        WordCandidate::appendCell(word.cells, cell->candidates, cell->leftProfile, cell->rightProfile);
        word.capitals.pushBack(cell->candidates.bestIsLowercase() ? 0 : 1);
        word.gaps.pushBack(cell->gap);
        const uint16_t chosen = cell->candidates.chosen;
        const bool wide = chosen == 'm' || chosen == 'M' || chosen == 'w' || chosen == 'W';
        sum += wide ? cell->candidates.score * 0.5f : cell->candidates.score;
    }
    // Two cells scoring 0.8, one of them an m, sum to 0.8 + 0.4 = 1.2 and give 0.3. The per-cell
    // limits in readWords apply after this factor, so 0.35 there means an average weight of 1.4.
    word.score = sum * 0.25f;
}
}
