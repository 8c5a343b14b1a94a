// The word recogniser's run: gap normalisation, the dictionary reading and
// its acceptance, the free reading of the best paths, and word records.
#include <algorithm>
#include <climits>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "Tracking/TextClassification/LexiconAutomaton.h"
#include "Tracking/TextClassification/LineRecognizerBase.h"
#include "Tracking/TextClassification/PatchOps.h"
#include "Tracking/TextClassification/WordRecognizer.h"

namespace VRIX
{
namespace
{
// Stands for no cost yet. readWords starts bestScore and the gap minimum from it, and its negative
// for the gap maximum, so the first real value replaces it.
constexpr float kNoReadingCost = 1.0e10f;
// A cell whose score reaches this value is left out of the free reading. enumeratePaths tests it
// both when descending and when merging, and the two tests must agree, because a merged cell needs
// its target's list to exist.
constexpr float kUnreadable = 100000.0f;
// Word records larger than this many pixels a side come from no real line.
constexpr int32_t kMaxRecordSide = 1 << 14;

// How setGaps rewrites the gap of each reachable cell: kNormalise scales it between a reference
// and gapLimit, kSilence sets -500 and kZero sets 0. Any value other than the first two acts as
// kZero.
enum GapMode : int32_t
{
    kNormalise = 0,
    kSilence = 1,
    kZero = 2,
};

// The cost of one cell on a path, halved for the wide letters m and w in either case. It has to
// match the weighting in WordRecognizer::collectWord, or the paths picked as cheapest here would
// not be those with the lowest word.score.
float CellWeight(const SegmentCell& cell)
{
    const uint16_t chosen = cell.candidates.chosen;
    const bool wide = chosen == 'm' || chosen == 'M' || chosen == 'w' || chosen == 'W';
    return wide ? cell.candidates.score * 0.5f : cell.candidates.score;
}

// Used as the heap order in keepBest. Comparing with less-than makes a max-heap, so best[0] is the
// costliest candidate kept and the first to be replaced.
bool LargerScore(const WordCandidate& a, const WordCandidate& b)
{
    return a.score < b.score;
}

// Adds one code with the left and right ink profiles of its cell, which buildWordRecord later uses
// to find the character's pixels. With a null cell the profiles keep their defaults.
void AppendCharacter(WordReading& reading, uint16_t code, const CharCandidates* cell)
{
    WordReading::Entry entry;
    entry.code = code;
    if (cell != nullptr)
    {
        entry.left = cell->profiles[0];
        entry.right = cell->profiles[1];
    }
    reading.append(entry);
}
}

// Walks the lattice level by level from node. A node deeper than depthLimit is not expanded, so
// cells leaving a node exactly at the limit are still returned. A null node gives an empty list.
void WordRecognizer::reachableCells(CutNode* node, int32_t depth, KitVector<SegmentCell*>& out) const
{
    // Breadth first: every cell at the least depth it is reached at, once.
    out.clear();
    if (node == nullptr)
        return;
    std::unordered_set<const CutNode*> seenNodes;
    std::unordered_set<const SegmentCell*> seenCells;
    KitVector<std::pair<CutNode*, int32_t>> frontier, next;
    frontier.pushBack({node, depth});
    seenNodes.insert(node);
    while (!frontier.empty())
    {
        next.clear();
        for (const auto& [n, d] : frontier)
        {
            // The whole frontier shares one depth, so once this holds for one node it holds for
            // all of them, next stays empty and the loop ends.
            if (d > depthLimit)
                continue;
            for (SegmentCell* cell : n->outCells)
            {
                if (seenCells.insert(cell).second)
                    out.pushBack(cell);
                // Marking the target when it is queued, not when it is expanded, keeps a node
                // reached by several cells of one level from entering next twice.
                if (cell->to != nullptr && seenNodes.insert(cell->to).second)
                    next.pushBack({cell->to, d + 1});
            }
        }
        std::swap(frontier, next);
    }
}

// Widens gapMin and gapMax by the gaps of the reachable cells and never resets them, so the caller
// has to set both to their opposite extremes first, as readWords does for each anchor.
void WordRecognizer::gapRange(int32_t depth, CutNode* node)
{
    KitVector<SegmentCell*> cells;
    reachableCells(node, depth, cells);
    for (const SegmentCell* cell : cells)
    {
        gapMin = std::min(gapMin, cell->gap);
        gapMax = std::max(gapMax, cell->gap);
    }
}

// Rewrites gaps in place, so gapRange must have read them before. Under kNormalise the reference
// maps to 0 and gapLimit to 1: with reference 4 and gapLimit 12, a gap of 8 becomes 0.5. The two
// must differ, or this divides by zero.
void WordRecognizer::setGaps(int32_t depth, CutNode* node, int32_t gapMode, float reference)
{
    KitVector<SegmentCell*> cells;
    // reachableCells lists each cell once, which matters here: a cell listed twice would be
    // normalised twice and end up with a different gap.
    reachableCells(node, depth, cells);
    for (SegmentCell* cell : cells)
        cell->gap = gapMode == kNormalise ? (cell->gap - reference) / (gapLimit - reference)
                    : gapMode == kSilence ? -500.0f
                                          : 0.0f;
}

// Turns a path into a scored candidate and keeps it if the list has room or if it beats the worst
// one held. The list is left in heap order, not sorted, so readWords sorts it before taking the
// first.
void WordRecognizer::keepBest(const KitVector<SegmentCell*>& path, KitVector<WordCandidate>& best) const
{
    if (path.empty())
        return;
    WordCandidate word;
    collectWord(path, word);
    // The list may have been sorted or appended to since the last call, so the heap order is built
    // afresh before push_heap or pop_heap rely on it.
    std::make_heap(best.begin(), best.end(), LargerScore);
    if (static_cast<int64_t>(best.size()) < candidateLimit)
    {
        // Room for the whole list at once: the list's growth copies its
        // candidates.
        if (best.size() == best.capacity() &&
            !best.reserve(std::max<uint64_t>(static_cast<uint64_t>(candidateLimit), best.size() + 1)))
            return;
        if (!best.resize(best.size() + 1))
            return;
        best.back() = std::move(word);
        std::push_heap(best.begin(), best.end(), LargerScore);
    }
    else if (!best.empty() && word.score < best[0].score)
    {
        // pop_heap moves the costliest candidate to the back, where the new word overwrites it,
        // and push_heap then restores the order. The size stays the same.
        std::pop_heap(best.begin(), best.end(), LargerScore);
        best.back() = std::move(word);
        std::push_heap(best.begin(), best.end(), LargerScore);
    }
}

// Works in two stages: a depth-first walk gives each node a list of its cheapest suffixes, built
// from the finished lists of its targets, then the start node's list is unrolled into cells and
// handed to keepBest. The lattice must be acyclic, since a node merges its targets' lists as
// complete.
void WordRecognizer::enumeratePaths(int32_t depth, CutNode* node, KitVector<SegmentCell*>& path,
                                    KitVector<WordCandidate>& best)
{
    if (node == nullptr || depth > depthLimit || candidateLimit <= 0)
        return;
    // Every node's candidateLimit cheapest paths to a node without cells,
    // in post-order over the acyclic lattice (an explicit stack): the
    // lowest complete paths from node without walking each of them. Each
    // node's list is a run of one shared array; a suffix names its cell's
    // target list by index, so following a path looks nothing up.
    struct Suffix
    {
        float weight;
        SegmentCell* cell;  // null: the path ends here
        int32_t next;       // index into the list of cell->to
        int32_t list;       // that list's node index
        int32_t length;
    };
    // A node's slice of suffixes, held as offsets because the shared array moves as it grows. It
    // stays empty until the node has been listed.
    struct Run
    {
        uint64_t first = 0;
        uint64_t count = 0;
    };
    // An entry of the explicit stack. The cell member is the next outgoing cell to look at, so a
    // node resumes where it stopped once the target it descended into is finished.
    struct Visit
    {
        CutNode* node;
        int32_t index;
        uint64_t cell;
    };
    std::unordered_map<const CutNode*, int32_t> indices;
    indices.reserve(64);
    KitVector<Run> runs;
    KitVector<Suffix> suffixes;
    KitVector<Visit> stack;
    // Per cell of the node being listed: its weight, its target's run and
    // how much of that run is taken.
    struct Head
    {
        SegmentCell* cell;
        float weight;
        int32_t list;
        uint64_t taken;
    };
    KitVector<Head> heads;
    const auto indexOf = [&](const CutNode* n) -> int32_t
    {
        const auto found = indices.find(n);
        return found == indices.end() ? -1 : found->second;
    };
    // The start node takes index 0, which is why its finished list is read from runs[0] at the
    // end.
    indices.emplace(node, 0);
    runs.pushBack(Run{});
    stack.pushBack({node, 0, 0});
    const uint64_t limit = static_cast<uint64_t>(candidateLimit);
    while (!stack.empty())
    {
        Visit& top = stack.back();
        CutNode* n = top.node;
        if (top.cell < n->outCells.size())
        {
            SegmentCell* cell = n->outCells[top.cell++];
            CutNode* to = cell->to;
            // Descends only into targets without an index yet, so a node shared by several cells
            // is listed once and its list reused. Unreadable cells are not followed, which leaves
            // nodes reached only through them out of the work.
            if (to != nullptr && cell->candidates.score < kUnreadable && indexOf(to) < 0)
            {
                const int32_t index = static_cast<int32_t>(runs.size());
                indices.emplace(to, index);
                runs.pushBack(Run{});
                // This push may move the stack's storage and leave the reference top dangling, so
                // nothing may use top between here and the next turn of the loop.
                stack.pushBack({to, index, 0});
            }
            continue;
        }
        // The limit cheapest of every cell's weight before each suffix of
        // its target, ties in cell order then suffix order: each target's
        // list is in order already, so merging the runs gives what sorting
        // them all would.
        const uint64_t first = suffixes.size();
        // A node without cells ends a path, so it gets one empty suffix of weight 0 and length 0.
        // A node whose cells are all unusable gets none, and thus no path through it counts as
        // complete.
        if (n->outCells.empty())
            suffixes.pushBack({0.0f, nullptr, -1, -1, 0});
        heads.truncate(0);
        for (SegmentCell* cell : n->outCells)
        {
            if (cell->to == nullptr || !(cell->candidates.score < kUnreadable))
                continue;
            heads.pushBack({cell, CellWeight(*cell), indexOf(cell->to), 0});
        }
        // Each turn takes the cheapest remaining head. With limit 3, a cell of weight 1 before
        // suffixes {0, 5} and a cell of weight 2 before {0}, the sums kept are 1, 2 and 6.
        for (uint64_t kept = suffixes.size() - first; kept < limit; ++kept)
        {
            int64_t chosen = -1;
            float lowest = 0;
            for (uint64_t h = 0; h < heads.size(); ++h)
            {
                const Head& head = heads[h];
                const Run& after = runs[static_cast<uint64_t>(head.list)];
                if (head.taken >= after.count)
                    continue;
                const float w = head.weight + suffixes[after.first + head.taken].weight;
                // The strict comparison keeps the earlier cell on equal weights, which gives the
                // tie order promised above.
                if (chosen < 0 || w < lowest)
                {
                    chosen = static_cast<int64_t>(h);
                    lowest = w;
                }
            }
            if (chosen < 0)
                break;
            Head& head = heads[static_cast<uint64_t>(chosen)];
            const Run& after = runs[static_cast<uint64_t>(head.list)];
            const Suffix& next = suffixes[after.first + head.taken];
            // The new suffix is built from next before the array grows. After the push, next may
            // point into released storage, so it must not be read again.
            suffixes.pushBack(
                {lowest, head.cell, static_cast<int32_t>(head.taken), head.list, next.length + 1});
            ++head.taken;
        }
        runs[static_cast<uint64_t>(top.index)] = Run{first, suffixes.size() - first};
        stack.resize(stack.size() - 1);
    }
    const Run found = runs[0];
    KitVector<SegmentCell*> complete;
    for (uint64_t k = 0; k < found.count; ++k)
    {
        const Suffix* s = &suffixes[found.first + k];
        // The length limit is applied to the finished list, so an overlong path is dropped here
        // after it has already taken one of the start node's places.
        if (depth + s->length > depthLimit)
            continue;
        complete.truncate(0);
        complete.reserve(path.size() + static_cast<uint64_t>(s->length));
        for (SegmentCell* c : path)
            complete.pushBack(c);
        // Unrolls the suffix by adding its next to the start of the target node's run, until the
        // entry with a null cell. That entry adds nothing, so a start node without cells gives
        // back just the given path, and keepBest ignores an empty one.
        for (const Suffix* at = s; at->cell != nullptr;
             at = &suffixes[runs[static_cast<uint64_t>(at->list)].first + static_cast<uint64_t>(at->next)])
            complete.pushBack(at->cell);
        keepBest(complete, best);
    }
}

// For each anchor but the last it prepares the gaps, runs the dictionary search and accepts that
// reading or, in mode 2, tries the free one. Records are built after the loop. Without anchors it
// returns 0 and leaves out as it was.
float WordRecognizer::readWords(const TextLine& line, const LineRecognizerBase& lines, KitVector<WordRecord>& out)
{
    if (lines.anchors.empty())
        return 0;
    out.clear();
    bestText = KitWideString();
    bestPath.clear();
    categories.clear();
    breaks.clear();
    lineImage = line.textMask;
    KitVector<WordCandidate> candidates;
    WordCandidate word;
    KitVector<WordReading> readings;
    bestScore = kNoReadingCost;
    float z = kNoReadingCost;
    float result = 0;
    for (uint64_t k = 0; k + 1 < lines.anchors.size(); ++k)
    {
        CutNode* anchor = lines.anchors[k];
        // Inverted extremes let gapRange narrow onto the real gaps. If no cell is reachable they
        // stay inverted, and the last branch below then runs with nothing to change.
        gapMin = kNoReadingCost;
        gapMax = -kNoReadingCost;
        gapRange(0, anchor);
        // Normalising needs a minimum above -20, a maximum above 10 and a minimum other than
        // gapLimit, since setGaps divides by gapLimit minus the minimum. For example, gaps from 2
        // to 15 are normalised, while gaps from 2 to 8 fall through to kSilence.
        if (gapMin != gapLimit && !(gapMin <= -20.0f) && gapMax > 10.0f)
            setGaps(0, anchor, kNormalise, gapMin);
        else if (gapMin < -20.0f)
            setGaps(0, anchor, kSilence, gapMin);
        else
            setGaps(0, anchor, gapMax < 10.0f ? kSilence : kZero, gapMin);
        if (mode == 1)
            searchWithSkips(anchor);
        else
            search(anchor);
        bool fresh = false;
        if (!bestText.empty())
        {
            collectWord(bestPath, word);
            fresh = !word.cells.empty();
        }
        else
            bestScore = kNoReadingCost;
        // In mode 2 one part flagged LexCatNewPart is enough to drop the dictionary word. The cell
        // count below is then 0, which sends this anchor to the free reading.
        if (mode == 2)
            for (const int32_t c : categories)
                if ((c & LexCatNewPart) != 0)
                    WordCandidate::clear(word);
        KitWideString text;
        bool tooPoor = false;
        const uint64_t cells = word.cells.size();
        if (cells > 0)
        {
            CaseRestorer::restore(word, bestText);
            text = bestText;
            CaseByShape::applyByRuns(caseShapes, word, breaks, text, 1);
            // What the dictionary search cost beyond the cells' own scores, per cell. With
            // bestScore 2.0, a word score of 0.8 and 4 cells, z is 0.3, while the cells average
            // 0.2 and pass the 0.35 limit.
            z = (bestScore - word.score) / static_cast<float>(cells);
            tooPoor = word.score / static_cast<float>(cells) >= 0.35f;
        }
        if (!tooPoor)
        {
            // Only this anchor's own reading can be taken.
            if (fresh && cells > 0 && z < perCharLimit * static_cast<float>(categories.size()))
            {
                result = bestScore;
                WordReading reading;
                uint64_t nextWord = 0;
                // Splits the text into words, where breaks holds the index of each word's last
                // character. With 8 units and a break at 3, units 0 to 3 and 4 to 7 become two
                // readings. A break on the final unit is ignored, so no empty reading follows.
                for (uint64_t i = 0; i < text.length(); ++i)
                {
                    // The text can have more units than the word has cells. The surplus units then
                    // share the last cell's profiles instead of indexing past the end.
                    AppendCharacter(reading, text.units()[i], &word.cells[std::min<uint64_t>(i, cells - 1)]);
                    if (nextWord < breaks.size() && static_cast<int64_t>(i) == breaks[nextWord] &&
                        i + 1 < text.length())
                    {
                        reading.setCategory(nextWord < categories.size() ? categories[nextWord] : 0);
                        readings.pushBack(reading);
                        reading = WordReading();
                        ++nextWord;
                    }
                }
                reading.setCategory(nextWord < categories.size() ? categories[nextWord] : 0);
                readings.pushBack(reading);
            }
            else if (mode == 2)
            {
                KitVector<SegmentCell*> path;
                enumeratePaths(0, anchor, path, candidates);
                if (candidates.empty())
                    return kNoReadingCost;
                std::sort(candidates.begin(), candidates.end(),
                          [](const WordCandidate& a, const WordCandidate& b) { return a.score < b.score; });
                WordCandidate b = candidates[0];
                const uint64_t n = b.cells.size();
                if (n > 0 && b.score / static_cast<float>(n) < 0.2625f)
                {
                    KitWideString u = ReadQuantity(b.cells);
                    // ReadQuantity may cover only the start of the cells. The rest then comes from
                    // the best string: with 5 cells and 2 units read, units 2 to 4 are appended.
                    // When it covers them all, the text skips the repairs and the case step.
                    if (u.length() < n)
                    {
                        KitWideString s;
                        WordCandidate::bestString(b, s);
                        if (s.length() > u.length())
                            u = KitWideString::concat(u, s.substr(u.length()));
                        static const char* const kRepairs[][2] = {
                            {"''", "\""},         {"'J", "j"},          {"http:II", "http://"},
                            {"http:ll", "http://"}, {"http:lI", "http://"}, {"http:Il", "http://"},
                            {"https:II", "http://"}, {"https:ll", "http://"}, {"https:lI", "http://"},
                            {"https:Il", "http://"}};
                        for (const auto& repair : kRepairs)
                            WordCandidate::substitute(u, b, KitWideString::fromChars(repair[0]),
                                                      KitWideString::fromChars(repair[1]));
                        WordCandidate::fixLowerCaseL(u, b);
                        CaseByShape::applyByRuns(caseShapes, b, breaks, u, 0);
                    }
                    WordReading reading;
                    reading.setOrigin(WordReading::kFree);
                    for (uint64_t i = 0; i < u.length(); ++i)
                        AppendCharacter(reading, u.units()[i],
                                        b.cells.empty() ? nullptr : &b.cells[std::min<uint64_t>(i, b.cells.size() - 1)]);
                    readings.pushBack(reading);
                    result = b.score;
                }
            }
        }
        candidates.pushBack(word);
    }
    for (const WordReading& reading : readings)
    {
        WordRecord record;
        buildWordRecord(line, reading, record);
        out.pushBack(record);
    }
    return result;
}

// Fills a record from one reading. To find each character's column range in the upright box, it
// paints character numbers onto the line's ink, warps that image into the box and measures where
// each number landed.
void WordRecognizer::buildWordRecord(const TextLine& line, const WordReading& reading, WordRecord& record)
{
    const ByteImage& image = line.textMask;
    const int32_t w = image.width, h = image.height;
    const int32_t left = line.box[0], top = line.box[1], right = line.box[2], bottom = line.box[5];
    // The box corners are inclusive, hence the + 1: left 10 and right 109 give a width of 100. The
    // 64-bit type keeps the subtraction from overflowing before the size check.
    const int64_t boxW = static_cast<int64_t>(right) - left + 1, boxH = static_cast<int64_t>(bottom) - top + 1;
    const uint64_t m = reading.size();
    record.setQuad(line.quad);
    record.setText(reading.text());
    record.setFlags(static_cast<uint32_t>(reading.category()));
    record.setValue(reading.origin());
    KitVector<std::pair<int32_t, int32_t>> points;
    points.resize(m);
    // An empty range, ready for min and max. A first value still at INT32_MAX afterwards means
    // that no pixel of the character was found.
    for (auto& p : points)
        p = {INT32_MAX, 0};
    ByteImage warped;
    const bool usable = !image.empty() && boxW > 0 && boxH > 0 && boxW <= kMaxRecordSide && boxH <= kMaxRecordSide;
    if (usable && ByteImage::create(warped, static_cast<int32_t>(boxW), static_cast<int32_t>(boxH)))
    {
        // Each character's label on its ink between its row extents.
        ByteImage labels;
        ByteImage::create(labels, w, h);
        for (uint64_t j = 0; j < m; ++j)
        {
            const WordReading::Entry& e = reading.entry(j);
            for (int32_t r = 0; r < h; ++r)
            {
                if (static_cast<uint64_t>(r) >= e.left.values.size() || static_cast<uint64_t>(r) >= e.right.values.size())
                    break;
                const int32_t from = std::max(e.left.values[r], 0), to = std::min(e.right.values[r], w - 1);
                const uint8_t* ink = image.row(r);
                uint8_t* out = labels.row(r);
                // Labels start at 1 because 0 means background. Where the extents of two
                // characters overlap, the later one overwrites the earlier.
                for (int32_t x = from; x <= to; ++x)
                    if (ink[x] > 128)
                        out[x] = static_cast<uint8_t>(j + 1);
            }
        }
        // Into the box: the box-relative quad onto the line image's corners.
        const TextPointF quad[3] = {{static_cast<float>(line.quad[0] - left), static_cast<float>(line.quad[1] - top)},
                                    {static_cast<float>(line.quad[2] - left), static_cast<float>(line.quad[3] - top)},
                                    {static_cast<float>(line.quad[4] - left), static_cast<float>(line.quad[5] - top)}};
        const TextPointF corners[3] = {{0, 0}, {static_cast<float>(w - 1), 0},
                                       {static_cast<float>(w - 1), static_cast<float>(h - 1)}};
        float transform[6];
        if (PatchOps::affineFromTriangles(quad, corners, transform))
            PatchOps::warpAffine(labels, warped, transform, 1);
        for (int32_t y = 0; y < warped.height; ++y)
        {
            const uint8_t* row = warped.row(y);
            // The comparison with m keeps row[x] - 1 within points, and the zero test keeps
            // background pixels from wrapping below index 0.
            for (int32_t x = 0; x < warped.width; ++x)
                if (row[x] != 0 && row[x] <= m)
                {
                    auto& p = points[row[x] - 1u];
                    p.first = std::min(p.first, x);
                    p.second = std::max(p.second, x);
                }
        }
    }
    // The crop starts as the whole box and is narrowed to the first character's left edge and the
    // last one's right edge, each only if found. In a box 100 wide with ink from 5 to 90, the
    // glyph becomes 86 wide and points move left by 5.
    int32_t o = 0, t = static_cast<int32_t>(boxW) - 1;
    if (m > 0)
    {
        if (points[0].first != INT32_MAX)
            o = points[0].first;
        if (points[m - 1].second != 0)
            t = points[m - 1].second;
    }
    if (!warped.empty() && t >= o && (o > 0 || t < warped.width - 1))
    {
        ByteImage cropped;
        if (ByteImage::create(cropped, t - o + 1, warped.height))
            for (int32_t y = 0; y < warped.height; ++y)
                std::memcpy(cropped.row(y), warped.row(y) + o, static_cast<size_t>(t - o + 1));
        warped = cropped;
        for (auto& p : points)
            p = {p.first - o, p.second - o};
    }
    // The record's box follows the crop, with inclusive corners in the order top left, top right,
    // bottom right, bottom left. Only the columns are trimmed; top and bottom stay those of the
    // line.
    const int32_t box[8] = {left + o, top, left + t, top, left + t, bottom, left + o, bottom};
    record.setBox(box);
    record.setPoints(points);
    record.setGlyph(warped);
}

bool WordRecognizer::addWords(const KitVector<KitWideString>& texts)
{
    return automaton != nullptr && automaton->addEntries(texts);
}

// A word counts as the user's if it carries LexCatUser and not LexCatNewPart. containsLoadedWord
// differs only in wanting LexCatUser unset, so no word satisfies both, and c is read only once the
// lookup has succeeded.
bool WordRecognizer::containsUserWord(const KitWideString& word) const
{
    uint8_t c = 0;
    return automaton != nullptr && automaton->category(word, c) && (c & LexCatNewPart) == 0 && (c & LexCatUser) != 0;
}

bool WordRecognizer::containsLoadedWord(const KitWideString& word) const
{
    uint8_t c = 0;
    return automaton != nullptr && automaton->category(word, c) && (c & LexCatNewPart) == 0 && (c & LexCatUser) == 0;
}

// Removes user words, taking each text apart at spaces. It stops at the first failure, and pieces
// removed up to then stay removed. Loaded words fail the containsUserWord test and are therefore
// not touched.
bool WordRecognizer::removeWords(const KitVector<KitWideString>& texts)
{
    if (automaton == nullptr)
        return false;
    for (const KitWideString& text : texts)
    {
        KitVector<KitWideString> pieces;
        SplitAtSeparator(text, u' ', pieces);
        for (const KitWideString& piece : pieces)
        {
            if (!containsUserWord(piece))
            {
                // An unknown single word fails the call, but an unknown piece of a longer text is
                // passed over: from two pieces of which only the second is a user word, just the
                // second is removed.
                if (pieces.size() == 1)
                    return false;
                continue;
            }
            KitVector<KitWideString> one;
            one.pushBack(piece);
            if (!automaton->removeEntries(one))
                return false;
        }
    }
    return true;
}

bool WordRecognizer::resetWords()
{
    return automaton != nullptr && automaton->resetToLoaded();
}

uint64_t WordRecognizer::wordCount() const
{
    return automaton != nullptr ? automaton->entryCount() : 0;
}
}
