// The segmentation lattice's records, their registries and the cell shape
// tests the line recogniser splits and merges cells by.
#include "Tracking/TextDetection/Engine/SegmentLattice.h"

#include <algorithm>
#include <climits>
#include <new>

#include "Tracking/TextDetection/Engine/LineBinarisation.h"

namespace VRIX
{
namespace
{
// Every node and cell made since the last reset; used by the recognition
// thread only.
KitVector<CutNode*>& Nodes()
{
    static KitVector<CutNode*> nodes;
    return nodes;
}

KitVector<SegmentCell*>& Cells()
{
    static KitVector<SegmentCell*> cells;
    return cells;
}

// Deletes the tokens and leaves an empty list that can be filled again. A token must sit in one
// list only, or it would be deleted twice.
void DestroyTokens(TokenList& list)
{
    for (Token* token : list.items)
        delete token;
    list.items.clear();
}

struct BodyBox
{
    int32_t x, y, w, h;
};

// Two stacked bodies (an upper one reaching over the split row and a lower
// one beside its foot) that the line recogniser may cut apart: 0, or 2 or 3
// with the lower body's column appended to the cell's cuts.
int32_t TwoBodyCode(SegmentCell& cell, const BodyBox& b0, const BodyBox& b1, int32_t split)
{
    // The upper body must start above the split row and the other below it; a body starting
    // exactly on the row rules the pair out.
    const BodyBox *upper, *lower;
    if (b0.y < split && split < b1.y)
        upper = &b0, lower = &b1;
    else if (b1.y < split && split < b0.y)
        upper = &b1, lower = &b0;
    else
        return 0;
    const BodyBox &U = *upper, &L = *lower;
    const int32_t spanW = std::max(U.x + U.w, L.x + L.w) - std::min(U.x, L.x);
    const int32_t spanH = std::max(U.y + U.h, L.y + L.h) - std::min(U.y, L.y);
    // The upper body must fill about nine tenths of the joint height and overlap at least half the
    // lower one's width, and the lower must be at least 1.4 times as high as wide. Boxes of 20 x
    // 40 at (0, 0) and 12 x 20 at (12, 20) with split 10 pass: column 12 becomes a cut, and 24 /
    // 40 = 0.6 gives code 2.
    if (U.h < spanH - spanH / 10 || L.h < spanW / 2 || U.x > L.x || U.x + U.w - L.x < L.w / 2 || U.y + U.h < L.y ||
        L.h < L.w || static_cast<float>(L.h) / static_cast<float>(L.w) < 1.4f)
        return 0;
    cell.cuts.pushBack(L.x);
    return static_cast<float>(spanW) / static_cast<float>(spanH) > 0.861f ? 3 : 2;
}

// The loop stops at the terminator, so code 0 never matches.
bool OneOf(int32_t code, const char* set)
{
    for (; *set; ++set)
        if (code == *set)
            return true;
    return false;
}
}

TokenList* TokenList::create()
{
    auto* list = new (std::nothrow) TokenList();
    if (list != nullptr)
        list->items.reserve(100);
    return list;
}

// Accepts null, which a cell holds when TokenList::create could not allocate.
void TokenList::destroy(TokenList* list)
{
    if (list == nullptr)
        return;
    DestroyTokens(*list);
    delete list;
}

void TokenList::clear(TokenList& list)
{
    DestroyTokens(list);
}

// From here on the list owns the token, and clear or destroy will delete it.
bool TokenList::append(TokenList& list, Token* token)
{
    return list.items.pushBack(token);
}

// The registry owns the node; destroyAll deletes it, so callers must not.
CutNode* CutNode::create()
{
    auto* node = new CutNode();
    Nodes().pushBack(node);
    return node;
}

// Pointers to nodes kept in cells dangle after this. The cell destructor does not follow from or
// to, so nodes and cells may be destroyed in either order.
void CutNode::destroyAll()
{
    for (CutNode* node : Nodes())
        delete node;
    Nodes().clear();
}

// Only the incoming list of node grows; the to pointers of the cells are not changed, and cells
// already present are added again.
void CutNode::mergeIncoming(CutNode& node, const CutNode& other)
{
    // A copy first: other may be node itself.
    const KitVector<SegmentCell*> incoming(other.inCells);
    for (SegmentCell* cell : incoming)
        node.inCells.pushBack(cell);
}

uint64_t CutNode::registeredCount()
{
    return Nodes().size();
}

SegmentCell::~SegmentCell()
{
    for (TokenList*& list : tokenLists)
    {
        TokenList::destroy(list);
        list = nullptr;
    }
    CharCandidates::destroy(candidates);
}

// Sizes both profiles to the line's rows and makes the two token lists that currentList and
// nextList index. The cell is registered and lives until destroyAll.
SegmentCell* SegmentCell::create(int32_t rows)
{
    auto* cell = new SegmentCell();
    cell->rows = rows;
    IntProfile::create(cell->leftProfile, rows);
    IntProfile::create(cell->rightProfile, rows);
    cell->tokenLists[0] = TokenList::create();
    cell->tokenLists[1] = TokenList::create();
    Cells().pushBack(cell);
    return cell;
}

void SegmentCell::destroyAll()
{
    for (SegmentCell* cell : Cells())
        delete cell;
    Cells().clear();
}

uint64_t SegmentCell::registeredCount()
{
    return Cells().size();
}

// Records the connection on both sides, in the cell and in the node. Either end may be null and
// then stays as it was. Linking again does not remove the entry in the earlier node.
void SegmentCell::link(SegmentCell& cell, CutNode* from, CutNode* to)
{
    if (from != nullptr)
    {
        cell.from = from;
        from->outCells.pushBack(&cell);
    }
    if (to != nullptr)
    {
        cell.to = to;
        to->inCells.pushBack(&cell);
    }
}

// Fills the connected regions of a copy one after another and sorts the ink by size and row into
// marks and bodies, while enclosed background counts as a hole. Marks and body pairs also leave
// proposed cuts in the cell for splitDecision and the recogniser.
int32_t SegmentCell::analyzeShape(SegmentCell& cell, int32_t xLine, const ByteImage& glyph, int32_t top,
                                  int32_t& topOfBodies)
{
    ByteImage work(glyph), scratch;
    if (work.empty())
        return kPlain;
    const int32_t W = work.width;
    // The background the border reaches is not a hole.
    FillBorderRegions(work, 255, 128);
    int32_t bodiesTop = INT32_MAX;
    KitVector<BodyBox> bodies;
    bool holes = false, markAbove = false, markBelow = false;
    for (int32_t y = 0; y < work.height; ++y)
        for (int32_t x = 0; x < W; ++x)
        {
            const uint8_t value = work.row(y)[x];
            // 128 stands for both the outer background and regions already filled, so each region
            // is measured once.
            if (value == 128)
                continue;
            FillStats s;
            FloodFillRegion(work, x, y, 128, &s, 8, scratch);
            const int32_t n = s.count;
            if (value < 128)
            {
                // Marks are judged in line rows, hence the added top. With top 5, a region of 14
                // to 140 pixels at glyph row 2 and 8 rows high ends at 15, within the limit of 21,
                // and counts as a mark above.
                const int64_t t = static_cast<int64_t>(s.y) + top;
                const bool markSized = n >= 14 && n <= 140;
                if (t + s.height <= 21 && markSized)
                {
                    markAbove = true;
                    // Cuts are proposed only beside a mark narrower than half the glyph, on sides
                    // with more room than the mark is wide. With W = 40 and a mark at column 15, 8
                    // wide, the cuts are 12 and 26.
                    if (W > 2 * s.width)
                    {
                        cell.markAbove = 1;
                        if (s.x > s.width)
                            cell.cuts.pushBack(s.x - 3);
                        if (W - s.x - s.width > s.width)
                            cell.cuts.pushBack(s.x + s.width + 3);
                    }
                }
                else if (t >= 25 && markSized)
                    markBelow = true;
                else
                {
                    bodiesTop = static_cast<int32_t>(std::min<int64_t>(bodiesTop, t));
                    bodies.pushBack({s.x, s.y, s.width, s.height});
                }
            }
            else if (value == 255 && n >= 12)
                holes = true;
        }
    int32_t code = kPlain;
    // Marks without a body leave the plain code, and a mark below takes precedence over one above.
    if (!bodies.empty())
        code = markBelow ? kMarkBelow : markAbove ? kMarkAbove : kPlain;
    // The boxes are in glyph rows, so the line's row is shifted by top: xLine 18 and top 4 give
    // the split row 12.
    if (bodies.size() == 2 && !markAbove)
        cell.twoBodyCode = TwoBodyCode(cell, bodies[0], bodies[1], xLine - top - 2);
    // Without a body bodiesTop is still INT32_MAX, and the glyph's own top is reported instead.
    topOfBodies = bodiesTop > 100 ? top : bodiesTop;
    return code + (holes ? kHole : 0);
}

// The first test that applies decides, so their order matters: cells set by rule come first, then
// ligatures, body pairs, marks, width and finally confusable letters.
int32_t SegmentCell::splitDecision(const SegmentCell& cell, float threshold)
{
    if (cell.byRule || (cell.chosen == '%' && cell.score < 1.0f))
        return kKeep;
    const auto& labels = cell.candidates.labels;
    // These are Unicode Latin ligatures, such as U+FB01 for fi, so one label already stands for
    // several characters.
    for (const CharLabel& label : labels)
        if (label.code >= 0xFB00 && label.code <= 0xFB05)
            return kSplitLigature;
    if (cell.twoBodyCode > 0)
        return cell.twoBodyCode;
    if (cell.markAbove)
        return kSplit;
    // A cell wider than about half the line's height may hold two
    // characters (a one-row cell has no height to compare with).
    if (cell.rows > 1 &&
        static_cast<float>(cell.rightProfile.maximum - cell.leftProfile.minimum) / static_cast<float>(cell.rows - 1) >
            0.468f &&
        cell.score > threshold)
        return kSplit;
    bool w = false, m = false, W = false, M = false, wFirst = false;
    for (const CharLabel& label : labels)
    {
        if (label.code == 'w' && !m)
            wFirst = true;
        w = w || label.code == 'w';
        m = m || label.code == 'm';
        W = W || label.code == 'W';
        M = M || label.code == 'M';
    }
    // Having both w and m (or W and M) among the labels suggests a split, but only in a long
    // enough list: at least 3 labels, or 5 when a w comes before any m.
    const uint64_t needed = wFirst ? 4 : 2;
    return ((w && m) || (W && M)) && labels.size() > needed ? kSplit : kKeep;
}

bool SegmentCell::joinsPrevious(const SegmentCell& cell, const SegmentCell& previous)
{
    if (cell.geometryClass == 3 && OneOf(cell.chosen, "1Iil"))
        return true;
    if (cell.chosen == ')')
        return true;
    if (previous.chosen == 0)
        return false;
    return !previous.candidates.labels.empty() && previous.candidates.labels[0].code == 'c' &&
           OneOf(cell.chosen, "1Il");
}
}
