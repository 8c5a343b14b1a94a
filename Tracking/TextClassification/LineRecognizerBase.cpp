// Character segmentation of a text line into the lattice.
#include "Tracking/TextClassification/LineRecognizerBase.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

#include "Tracking/Base/KitString.h"
#include "Tracking/TextClassification/CharDecoderImpl.h"
#include "Tracking/TextDetection/Engine/LineBinarisation.h"
#include "Tracking/TextDetection/Engine/TextGeometry.h"

namespace VRIX
{
namespace
{
// Builds the cells that may each be one character, and offers several ways to cut a box between
// two given nodes. classifyCell is the centre: it reads a glyph by a punctuation rule or by the
// decoder and fills the cell with score, candidates and ink profiles. splitByCuts gets its glyphs
// from cheapest paths through the table of cutCosts, while splitTwoBody and splitLigature skip
// classification and write fixed labels. A lower score is better. resetLattice destroys all cells
// and nodes, so no pointer to one may be kept from line to line.
int32_t Clamp(int32_t v, int32_t low, int32_t high)
{
    return v < low ? low : v > high ? high : v;
}

// A cut path holds one line column per line row, so a vertical cut is the same column throughout.
// Negative rows give an empty path.
KitVector<int32_t> StraightPath(int32_t rows, int32_t column)
{
    KitVector<int32_t> path;
    path.resize(static_cast<uint64_t>(rows > 0 ? rows : 0));
    std::fill(path.begin(), path.end(), column);
    return path;
}

// The column of the cheapest cost-table entry under a path through column c
// of row r - 1: c - 1, c or c + 1 of row r, the leftmost on ties.
int32_t StepDown(const CutCostTable& t, int32_t r, int32_t c)
{
    int32_t best = c;
    for (int32_t x : {c - 1, c, c + 1})
        if (x >= 0 && x < t.width && (t.at(r, x) < t.at(r, best) || (t.at(r, x) == t.at(r, best) && x < best)))
            best = x;
    return best;
}
}

LineRecognizerBase::LineRecognizerBase() = default;

LineRecognizerBase::~LineRecognizerBase()
{
    // The derived class makes the decoder but this destructor deletes it, so a derived class must
    // not delete it as well. Copying is disabled because two objects would then own one decoder.
    delete decoder;
    decoder = nullptr;
}

bool LineRecognizerBase::load(const void* data, uint64_t size, const char* name)
{
    // Fails without a decoder. A null name is replaced before the string is built from it.
    return decoder != nullptr && decoder->load(KitString(name != nullptr ? name : ""), data, size);
}

bool LineRecognizerBase::unload()
{
    // Only the model goes; the decoder object stays until the destructor. Having no decoder counts
    // as success.
    if (decoder != nullptr)
        decoder->unload();
    return true;
}

void LineRecognizerBase::resetLattice()
{
    // The anchors point at nodes destroyed just below, so they go first.
    anchors.clear();
    SegmentCell::destroyAll();
    CutNode::destroyAll();
}

bool LineRecognizerBase::classifyCell(const LineMetrics& line, const ByteImage& glyph, int32_t x0, int32_t y0,
                                      int32_t x1, int32_t y1, SegmentCell& cell, float gap)
{
    ByteImage inverted(glyph);
    // Shape analysis, decoder and rowExtents take ink as 0, whereas the punctuation rules get the
    // glyph as it came, with ink 255.
    InvertImage(inverted);
    int32_t bodiesTop = y0;
    const int32_t code = SegmentCell::analyzeShape(cell, line.xLine, inverted, y0, bodiesTop);
    ShapeRecord shape;
    ShapeRecord::set(shape, static_cast<uint8_t>((code >> 4) & 1), 0, code & 3, -1);
    int32_t geometry = 0;
    cell.geometryClass = geometryClass(line, y0, y1, geometry);
    // The class has to be in shape before shape goes into the candidates and to the decoder.
    shape.extent = cell.geometryClass;
    CharCandidates candidates;
    candidates.width = x1 - x0 + 1;
    // Height counts from bodiesTop, not from the top of the ink. With y0 5, bodiesTop 15 and y1 38
    // the candidates get 24 rows, while the punctuation rules are given 34.
    candidates.height = y1 - bodiesTop + 1;
    candidates.bottom = y1;
    candidates.top = bodiesTop;
    candidates.zone = line.zone;
    candidates.shape = shape;
    candidates.chosen = 0;
    uint16_t mark = 0;
    bool byRule = false;
    float score;
    // A shape flagged as enclosed skips the rules and goes straight to the decoder. When a rule
    // matches, the decoder is not asked and its mark is the one candidate added here.
    if (!shape.enclosed && punctuation.classify(&glyph, line.rows, line.baseLine, line.xLine, x1 - x0 + 1,
                                                y1 - y0 + 1, y0, y1, mark))
    {
        candidates.score = 0.01f;
        candidates.add(mark, 0, 0.01f);
        score = 0.01f;
        byRule = true;
    }
    else
    {
        // Without a decoder the cell still gets a score, one so high that any real reading beats
        // it.
        score = decoder != nullptr ? decoder->classify(inverted, line, shape, candidates) : 1.0e10f;
        cell.chosen = candidates.chosen;
    }
    cell.gap = gap;
    cell.byRule = byRule ? 1 : 0;
    cell.score = score;
    cell.candidates = candidates;
    const int32_t rows = line.rows > 0 ? line.rows : 0;
    KitVector<int32_t> left, right;
    left.resize(static_cast<uint64_t>(rows));
    right.resize(static_cast<uint64_t>(rows));
    rowExtents(inverted, rows, x0, y0, left.data(), right.data());
    IntProfile::assign(cell.leftProfile, left.data(), rows);
    IntProfile::assign(cell.rightProfile, right.data(), rows);
    return byRule;
}

void LineRecognizerBase::rowExtents(const ByteImage& glyph, int32_t rows, int32_t x0, int32_t y0, int32_t* left,
                                    int32_t* right)
{
    const int32_t W = glyph.empty() ? 0 : glyph.width, H = glyph.empty() ? 0 : glyph.height;
    const int32_t c = x0 + W / 2;
    for (int32_t r = 0; r < rows; ++r)
    {
        // The middle is the default for rows the glyph does not cover. With x0 10 and a 5 column
        // row of 255, 0, 0, 255, 255, left becomes 11 and right 12; a row outside the glyph gets
        // 12 for both.
        left[r] = right[r] = c;
        const int32_t gy = r - y0;
        if (gy < 0 || gy >= H)
            continue;
        const uint8_t* row = glyph.row(gy);
        int32_t first = 0;
        while (first < W - 1 && row[first] != 0)
            ++first;
        if (first < W - 1)
            left[r] = x0 + first;
        int32_t last = W - 1;
        while (last > 0 && row[last] != 0)
            --last;
        if (last > 0)
            right[r] = x0 + last;
    }
}

void LineRecognizerBase::cutCosts(const ByteImage& glyph, const ByteImage& lineImage, CutCostTable& table, int32_t x0,
                                  int32_t y0, int32_t penalty)
{
    // Emptied first, so an empty glyph leaves an empty table and not the values of an earlier
    // call.
    table.width = table.height = 0;
    table.values.clear();
    if (glyph.empty())
        return;
    const int32_t W = glyph.width, H = glyph.height;
    // Ink stays 255; background reaching the last column or row becomes 1,
    // the rest (holes, background touching only the top or left) 128.
    ByteImage classes(glyph), scratch;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            if (classes.row(y)[x] == 0)
            {
                FillStats s;
                FloodFillRegion(classes, x, y, 128, &s, 4, scratch);
                // Both fill values differ from 0, so the scan never starts again in a region it
                // has filled. The second fill repaints the region just marked 128.
                if (s.width <= 0 || s.height <= 0 || s.x + s.width >= W || s.y + s.height >= H)
                    FloodFillRegion(classes, x, y, 1, nullptr, 4, scratch);
            }
    table.width = W;
    table.height = H;
    table.values.resize(static_cast<uint64_t>(W) * H);
    auto T = [&](int32_t r, int32_t x) -> int32_t& { return table.values[static_cast<uint64_t>(r) * W + x]; };
    // Glyph pixels outside the line image read its nearest pixel.
    auto local = [&](int32_t r, int32_t x) {
        const int32_t g = lineImage.empty()
                              ? 0
                              : lineImage.row(Clamp(y0 + r, 0, lineImage.height - 1))[Clamp(x0 + x, 0, lineImage.width - 1)];
        // Integer division makes open background free of any class cost (1 / 8 is 0), while
        // enclosed background adds 16 and ink 31. Where the line image holds 200, the three cost
        // 100, 116 and 131.
        return g / 2 + classes.row(r)[x] / 8;
    };
    // Rows are filled from the bottom up, each from the one below, so row 0 ends up holding the
    // cost of a whole cut starting at each column.
    for (int32_t r = H - 1; r >= 0; --r)
    {
        T(r, 0) = T(r, W - 1) = kBorderCost;
        // Rows in the middle third count double, which steers cuts away from ink there. For H 30
        // these are rows 10 to 18.
        const int32_t weight = r == H - 2 || r == H - 1 ? 1 : (H / 3 < r + 1 && r + 1 < 2 * H / 3 ? 2 : 1);
        for (int32_t x = 1; x <= W - 2; ++x)
        {
            if (r == H - 1)
            {
                T(r, x) = local(r, x);
                continue;
            }
            // Moving sideways costs the penalty on top. The sums are made in 64 bits and capped at
            // kBorderCost, since a border entry plus a large penalty or row cost could overflow 32
            // bits.
            const int64_t diagonal = std::min<int64_t>(static_cast<int64_t>(T(r + 1, x - 1)) + penalty,
                                                       static_cast<int64_t>(T(r + 1, x + 1)) + penalty);
            const int64_t below = std::min<int64_t>(T(r + 1, x), std::min<int64_t>(diagonal, kBorderCost));
            T(r, x) = static_cast<int32_t>(std::min<int64_t>(below + static_cast<int64_t>(weight) * local(r, x), kBorderCost));
        }
    }
}

bool LineRecognizerBase::cellBetweenPaths(const ByteImage& glyph, ByteImage& out, int32_t x0, int32_t y0,
                                          const KitVector<int32_t>& left, const KitVector<int32_t>& right,
                                          GlyphBox& box)
{
    if (glyph.empty())
        return false;
    const int32_t W = glyph.width, H = glyph.height;
    ByteImage marked;
    if (!ByteImage::create(marked, W, H))
        return false;
    int32_t xMin = W, yMin = H, xMax = -1, yMax = -1;
    for (int32_t r = 0; r < H; ++r)
    {
        const int64_t row = static_cast<int64_t>(y0) + r;
        if (row < 0 || static_cast<uint64_t>(row) >= left.size() || static_cast<uint64_t>(row) >= right.size())
            continue;
        // Paths are in line columns and the glyph in its own, hence the shift by x0. Both ends are
        // inclusive, so ink lying on a cut belongs to the cells on both sides of it.
        const int32_t from = std::max(0, left[row] - x0), to = std::min(W - 1, right[row] - x0);
        for (int32_t x = from; x <= to; ++x)
            if (glyph.row(r)[x] == 255)
            {
                marked.row(r)[x] = 255;
                xMin = std::min(xMin, x), xMax = std::max(xMax, x);
                yMin = std::min(yMin, r), yMax = std::max(yMax, r);
            }
    }
    // Without ink between the paths, box and out stay as they were.
    if (xMax < 0)
        return false;
    // Crops to the ink found, so callers must add x0 and y0 to this box to get back to line
    // positions.
    box = {xMin, yMin, xMax - xMin + 1, yMax - yMin + 1};
    if (!ByteImage::create(out, box.width, box.height))
        return false;
    for (int32_t r = 0; r < box.height; ++r)
        std::copy_n(marked.row(box.y + r) + box.x, box.width, out.row(r));
    return true;
}

void LineRecognizerBase::splitByCuts(const LineMetrics& line, const ByteImage& lineImage, const CharBox& box,
                                     int32_t count, CutNode* from, CutNode* to)
{
    const ByteImage& M = box.glyph;
    if (M.empty() || from == nullptr || to == nullptr)
        return;
    const int32_t W = M.width, R = line.rows > 0 ? line.rows : 0, x0 = box.xMin, y0 = box.yMin;
    // A count of 0 still plans one cut. The cuts are spaced evenly: W 60 and count 2 give columns
    // 20 and 40.
    const int32_t planned = std::max(count, 1);
    KitVector<int32_t> cuts;
    for (int32_t k = 1; k <= planned; ++k)
        cuts.pushBack(static_cast<int32_t>(static_cast<int64_t>(W) * k / (planned + 1)));
    CutCostTable T;
    cutCosts(M, lineImage, T, x0, y0, 10);
    // Narrower glyphs have no inner column, and the reads of column 1 below need one that is not a
    // border.
    if (W < 3)
        return;
    // The cut profile over the inner columns, relative to its minimum.
    KitVector<int32_t> v;
    v.resize(static_cast<uint64_t>(W));
    std::fill(v.begin(), v.end(), 0);
    int32_t low = T.at(0, 1), high = T.at(0, 1);
    for (int32_t x = 1; x <= W - 2; ++x)
        low = std::min(low, T.at(0, x)), high = std::max(high, T.at(0, x));
    for (int32_t x = 1; x <= W - 2; ++x)
        v[x] = T.at(0, x) - low;
    // This is a quarter of the profile's range: a range of 192 gives 48. A flat profile would
    // divide by zero, so it gets 0.
    const float threshold = high > low ? 12.0f / (48.0f / static_cast<float>(high - low)) : 0.0f;
    KitVector<int32_t> valleys;
    const std::unique_ptr<ValleyFinder, void (*)(ValleyFinder*)> finder(ValleyFinder::create(2048), ValleyFinder::destroy);
    if (finder)
        finder->find(v.data(), 3, W - 4, valleys, static_cast<int32_t>(threshold), 3);
    // The box then keeps just the cells linked before this call.
    if (valleys.empty())
        return;
    // With valleys to spare, each planned cut moves to the nearest one, the earlier in the list on
    // a tie: cuts 20 and 40 with valleys 8, 22 and 37 become 22 and 37. Otherwise the valleys
    // replace the planned cuts, even if they are fewer.
    if (valleys.size() > cuts.size())
    {
        for (int32_t& c : cuts)
        {
            int32_t nearest = valleys[0];
            for (int32_t valley : valleys)
                if (std::abs(valley - c) < std::abs(nearest - c))
                    nearest = valley;
            c = nearest;
        }
    }
    else
        cuts = valleys;
    // The whole box's cell may have proposed its own cuts (marks beside a
    // narrow mark, a two-body column): those are straight.
    KitVector<int32_t> cached;
    // The proposed cuts replace the computed ones only when their number is the same.
    if (!from->outCells.empty() && from->outCells.back()->cuts.size() == cuts.size())
    {
        cached = from->outCells.back()->cuts;
        cuts = cached;
    }
    KitVector<int32_t> left = StraightPath(R, x0);
    CutNode* current = from;
    // from can be the end node of the box before and still hold that box's right edge. The cells
    // over two parts read this path later, so it must be this box's left edge.
    current->cutPath = left;
    KitVector<CutNode*> walk;
    walk.pushBack(from);
    ByteImage glyph;
    for (uint64_t k = 0; k <= cuts.size(); ++k)
    {
        const bool last = k == cuts.size();
        KitVector<int32_t> right;
        if (last)
            right = StraightPath(R, x0 + W - 1);
        else
        {
            const int32_t c = Clamp(cuts[k], 0, W - 1);
            if (std::find(cached.begin(), cached.end(), cuts[k]) != cached.end())
                right = StraightPath(R, x0 + c);
            else
            {
                right = StraightPath(R, x0 + c);
                int32_t column = c;
                for (int32_t r = 1; r < M.height; ++r)
                {
                    column = StepDown(T, r, column);
                    // Each step writes its column down to the line's last row and the next
                    // overwrites from one row lower. Rows below the glyph therefore keep the final
                    // column, and rows above it keep c.
                    for (int64_t row = static_cast<int64_t>(y0) + r; row < R && row >= 0; ++row)
                        right[row] = x0 + column;
                }
            }
        }
        GlyphBox b;
        if (cellBetweenPaths(M, glyph, x0, y0, left, right, b))
        {
            SegmentCell* cell = SegmentCell::create(R);
            // Only the piece that ends the box carries its gap score; the inner ones get 0.
            const bool byRule = classifyCell(line, glyph, x0 + b.x, y0 + b.y, x0 + b.x + b.width - 1,
                                             y0 + b.y + b.height - 1, *cell, last ? box.gapScore : 0.0f);
            if (byRule && last && current != from)
            {
                // A mark at the box's end is no character of its own: the
                // last cut goes and the previous cell ends at the box's end.
                CutNode::mergeIncoming(*to, *current);
                // The last cell coming into the dropped node must point at the new end, or it
                // would lead to a node that is no longer on the walk.
                if (!current->inCells.empty())
                    current->inCells.back()->to = to;
                to->cutPath = right;
                // Replaces the dropped node, so that the cells over two parts end at to as well.
                walk.back() = to;
            }
            else if (!(byRule && last))
            {
                if (byRule)
                {
                    // A mark inside the box stays linked, which keeps the chain of pieces
                    // unbroken, but at a cost that makes a path through it a last resort.
                    cell->candidates.score = 100000;
                    if (!cell->candidates.values.empty())
                        cell->candidates.values[0] = 100000;
                }
                // The final piece ends at the caller's node, which joins this chain to the rest of
                // the lattice.
                CutNode* end = last ? to : CutNode::create();
                SegmentCell::link(*cell, current, end);
                end->cutPath = right;
                current = end;
                walk.pushBack(end);
            }
        }
        // A piece without ink adds no node: the next cell still leaves from current, but its ink
        // is taken from this path on.
        left = right;
    }
    // Cells over two neighbouring parts.
    if (walk.size() > 3)
        for (uint64_t i = 0; i + 2 < walk.size(); ++i)
        {
            // Four nodes give the pairs 0-2 and 1-3. With three nodes the only pair would be the
            // whole box, which has its cell already, hence the size test above.
            CutNode *p = walk[i], *q = walk[i + 2];
            GlyphBox b;
            if (!cellBetweenPaths(M, glyph, x0, y0, p->cutPath, q->cutPath, b))
                continue;
            SegmentCell* cell = SegmentCell::create(R);
            // A pair that a punctuation rule reads is not linked.
            if (!classifyCell(line, glyph, x0 + b.x, y0 + b.y, x0 + b.x + b.width - 1, y0 + b.y + b.height - 1, *cell,
                              i + 2 == walk.size() - 1 ? box.gapScore : 0.0f))
                SegmentCell::link(*cell, p, q);
        }
}

SegmentCell* LineRecognizerBase::straightCell(const LineMetrics& line, int32_t first, int32_t last, CutNode* from,
                                              CutNode* to)
{
    // Nothing is classified here: the caller adds the labels and box measures to the linked cell.
    SegmentCell* cell = SegmentCell::create(line.rows);
    IntProfile::fill(cell->leftProfile, first);
    IntProfile::fill(cell->rightProfile, last);
    cell->byRule = 0;
    cell->candidates.score = 0.01f;
    SegmentCell::link(*cell, from, to);
    return cell;
}

void LineRecognizerBase::splitTwoBody(const LineMetrics& line, const CharBox& box, int32_t code,
                                      const KitVector<int32_t>& cuts, CutNode* from, CutNode* to)
{
    const int32_t d = box.xMin, e = box.xMax;
    // A proposed cut counts from the box's left edge. Without one the cut falls at two thirds: a
    // box from 100 to 130 is cut at 120.
    const int32_t f = cuts.empty() ? d + 2 * (e - d) / 3 : d + cuts[0];
    auto place = [&](CharCandidates& c) {
        c.height = box.glyph.height;
        c.bottom = box.yMax;
        c.top = box.yMin;
        c.zone = line.zone;
    };
    if (code == 2)
    {
        CutNode* n = CutNode::create();
        SegmentCell* first = straightCell(line, d, f, from, n);
        place(first->candidates);
        // The rising scores rank f before V before T, with the i following in the second cell.
        first->candidates.add('f', 0, 0.01f);
        first->candidates.add('V', 0, 0.011f);
        first->candidates.add('T', 0, 0.012f);
        SegmentCell* second = straightCell(line, f, e, n, to);
        place(second->candidates);
        second->candidates.add('i', 0, 0.01f);
        return;
    }
    CutNode *n1 = CutNode::create(), *n2 = CutNode::create();
    // Any other code offers two readings up to f: two cells with f, meeting halfway, or one cell
    // with V or T. Both end at n2, where the cell with i follows. With d 100 and f 120 the halfway
    // column is 110.
    const int32_t half = d + (f - d) / 2;
    SegmentCell* c1 = straightCell(line, d, half, from, n1);
    c1->candidates.height = box.glyph.height;
    c1->candidates.add('f', 0, 0.01f);
    SegmentCell* c2 = straightCell(line, half, f, n1, n2);
    // Copied after the f has been added, so this cell carries that label too.
    c2->candidates = c1->candidates;
    SegmentCell* c3 = straightCell(line, d, f, from, n2);
    place(c3->candidates);
    c3->candidates.add('V', 0, 0.01f);
    c3->candidates.add('T', 0, 0.01f);
    SegmentCell* c4 = straightCell(line, f, e, n2, to);
    place(c4->candidates);
    c4->candidates.add('i', 0, 0.01f);
}

void LineRecognizerBase::splitLigature(const LineMetrics& line, const CharBox& box, const KitVector<int32_t>& cuts,
                                       CutNode* from, CutNode* to, SegmentCell& whole)
{
    const int32_t d = box.xMin, e = box.xMax;
    // A copy: the cells made here may not change the whole cell's labels,
    // but they are walked while cells are added.
    const auto labels(whole.candidates.labels);
    for (const CharLabel& label : labels)
    {
        // In Unicode this range starts with the Latin ligatures ff, fi and fl. Each matching label
        // gets a node of its own, so several labels make parallel paths between from and to.
        if (label.code < 0xFB00 || label.code > 0xFB05)
            continue;
        CutNode* n = CutNode::create();
        int32_t u = 0;
        uint16_t second = 0;
        switch (label.code)
        {
        case 0xFB00:
            second = 'f';
            // The two letters of ff are equally wide, so it is cut in the middle, while fi and fl
            // are cut at two thirds: 115 and 120 for a box from 100 to 130.
            u = d + (e - d) / 2;
            break;
        case 0xFB01:
            second = 'i';
            u = d + 2 * (e - d) / 3;
            break;
        case 0xFB02:
            second = 'l';
            u = d + 2 * (e - d) / 3;
            break;
        default:
            break;
        }
        if (!cuts.empty())
            u = d + cuts[0];
        SegmentCell* first = straightCell(line, d, u, from, n);
        // The first letter takes the whole cell's score and the rest 0, so the pair costs together
        // what the ligature did.
        first->candidates.score = whole.score;
        first->candidates.add('f', 0, whole.score);
        SegmentCell* rest = straightCell(line, u, e, n, to);
        rest->candidates.score = 0;
        rest->candidates.height = box.glyph.height;
        rest->candidates.bottom = box.yMax;
        rest->candidates.top = box.yMin;
        rest->candidates.zone = line.zone;
        if (second != 0)
            rest->candidates.add(second, 0, 0.0f);
        if (label.code == 0xFB01)
        {
            // The dot of the i stands above the f's x-height.
            rest->candidates.height -= 12;
            rest->candidates.top -= 12;
            rest->candidates.shape.marks = 2;
        }
    }
    // This must come after the loop, which hands the old score to the first letters. The whole
    // cell stays linked, but the split paths now beat it.
    whole.score = 99999;
    whole.candidates.score = 99999;
}

bool LineRecognizerBase::mergePair(const LineMetrics& line, const CharBox& previous, const CharBox& box,
                                   SegmentCell& cell)
{
    const int64_t width = static_cast<int64_t>(box.xMax) - previous.xMin + 1;
    const int32_t R = line.rows;
    ByteImage joined;
    // The width is worked out in 64 bits and checked before it is narrowed. It ends at box.xMax,
    // so ink of the previous box further right is cut off.
    if (width <= 0 || width > INT32_MAX || R <= 0 || !ByteImage::create(joined, static_cast<int32_t>(width), R))
        return false;
    auto paste = [&](const CharBox& b) {
        for (int32_t r = 0; r < b.glyph.height && !b.glyph.empty(); ++r)
        {
            const int64_t y = static_cast<int64_t>(b.yMin) + r;
            if (y < 0 || y >= R)
                continue;
            for (int32_t c = 0; c < b.glyph.width; ++c)
            {
                const int64_t x = static_cast<int64_t>(b.xMin) - previous.xMin + c;
                // Only non-zero pixels are copied, so where the two rectangles overlap, the
                // background of the second box does not wipe out ink of the first.
                if (x >= 0 && x < width && b.glyph.row(r)[c] != 0)
                    joined.row(static_cast<int32_t>(y))[x] = b.glyph.row(r)[c];
            }
        }
    };
    paste(previous);
    paste(box);
    const int32_t top = Clamp(std::min(previous.yMin, box.yMin), 0, R - 1);
    // Clamping bottom to at least top keeps the crop one row high or more, even for boxes outside
    // the line.
    const int32_t bottom = Clamp(std::max(previous.yMax, box.yMax), top, R - 1);
    ByteImage glyph;
    if (!ByteImage::create(glyph, joined.width, bottom - top + 1))
        return false;
    for (int32_t r = top; r <= bottom; ++r)
        std::copy_n(joined.row(r), joined.width, glyph.row(r - top));
    // Whether a rule or the decoder read the pair makes no difference here; the caller judges it
    // by its score. The gap score is that of the right box, where the pair ends.
    classifyCell(line, glyph, previous.xMin, top, box.xMax, bottom, cell, box.gapScore);
    return true;
}
}
