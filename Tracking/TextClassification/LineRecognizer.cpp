// The line recogniser: the lattice of a line, line metrics and geometry
// classes.
#include "Tracking/TextClassification/LineRecognizer.h"

#include <algorithm>
#include <cstdlib>

#include "Tracking/TextClassification/CharDecoderImpl.h"

namespace VRIX
{
// Turns the character boxes of a line into a graph whose nodes are places to cut and whose cells
// are possible characters between them. readLine measures the line first, because classifying a
// cell asks geometryClass for a class that depends on the zone and x-height. It then walks the
// boxes in order, lays one cell over each whole box and hands doubtful ones to the base's split
// methods, which add rival paths between the same two nodes. Two neighbouring boxes may also share
// a cell that skips the node between them.
LineRecognizer::LineRecognizer()
{
    decoder = new CharDecoderImpl();
}

bool LineRecognizer::readLine(TextLine& line)
{
    resetLattice();
    LineMetrics metrics;
    metrics.rows = line.textMask.empty() ? 0 : line.textMask.height;
    metrics.xLine = line.xLine;
    metrics.baseLine = line.baseLine;
    measureLine(line, metrics);
    KitVector<CharBox>& boxes = line.charBoxes;
    const uint64_t n = boxes.size();
    // A line without boxes leaves anchors empty, since resetLattice has already cleared them.
    if (n < 1)
        return true;
    const int32_t c = line.medianCharSize, q = c + c / 10;
    CutNode* previous = nullptr;
    CutNode* previousStart = nullptr;
    SegmentCell* previousCell = nullptr;
    for (uint64_t k = 0; k < n; ++k)
    {
        CharBox& box = boxes[k];
        SegmentCell* cell = SegmentCell::create(metrics.rows);
        classifyCell(metrics, box.glyph, box.xMin, box.yMin, box.xMax, box.yMax, *cell, box.gapScore);
        if (k == 0)
        {
            previous = CutNode::create();
            previous->kind = CutNode::kStart;
            anchors.pushBack(previous);
        }
        CutNode* end = CutNode::create();
        if (k == n - 1)
        {
            end->kind = CutNode::kEnd;
            anchors.pushBack(end);
        }
        // Linked before any split, because splitByCuts looks up the cuts of the cell last linked
        // out of its start node.
        SegmentCell::link(*cell, previous, end);
        // With c 20, q is 22, so a box 50 columns wide gives 2, the number of cuts splitByCuts
        // plans. A zero q must not reach the division.
        const int32_t parts = q > 0 && !box.glyph.empty() ? box.glyph.width / q : 0;
        const int32_t split = SegmentCell::splitDecision(*cell, 0.55f);
        if (split == SegmentCell::kSplitLigature)
        {
            splitLigature(metrics, box, cell->cuts, previous, end, *cell);
            splitByCuts(metrics, line.edgeImage, box, parts, previous, end);
        }
        else if (split == SegmentCell::kSplit)
            splitByCuts(metrics, line.edgeImage, box, parts, previous, end);
        else if (split != SegmentCell::kKeep)
            splitTwoBody(metrics, box, split, cell->cuts, previous, end);
        // The pair runs from the start node of the previous box to the end node of this one,
        // beside the two single cells. A pair that fails the tests is never linked, so no path
        // uses it.
        if (k > 0 && (boxes[k - 1].mergeHint == 1 || SegmentCell::joinsPrevious(*cell, *previousCell)))
        {
            SegmentCell* pair = SegmentCell::create(metrics.rows);
            if (mergePair(metrics, boxes[k - 1], box, *pair) && pair->score < 3 && SegmentCell::splitDecision(*pair, 0) != SegmentCell::kSplitLigature)
                SegmentCell::link(*pair, previousStart, end);
        }
        previousStart = previous;
        previousCell = cell;
        previous = end;
    }
    return true;
}

void LineRecognizer::measureLine(TextLine& line, LineMetrics& metrics)
{
    const int32_t H = metrics.rows, X = metrics.xLine, B = metrics.baseLine;
    const int32_t ref = std::min(B - X, 40), upper = std::max(X - 2, 6), lower = std::max(H - 2 - B, 6);
    const int32_t mid = (B + X) >> 1;
    int32_t zone = 0, best = 0;
    KitVector<CharBox>& boxes = line.charBoxes;
    for (uint64_t i = 0; i < boxes.size(); ++i)
    {
        const CharBox& box = boxes[i];
        const int32_t width = box.xMax - box.xMin + 1, height = box.yMax - box.yMin + 1;
        // Keeps the tallest plausible x-height. With X 14 and B 38, ref is 24: a height of 30
        // counts (6 < 8), 31 does not (7 < 7).
        if (std::abs(height - ref) < B - height && best < height)
            best = height;
        uint16_t code = 0;
        if (punctuation.classify(nullptr, H, B, X, width, height, box.yMin, box.yMax, code))
            continue;
        if (box.yMax > mid)
        {
            // Bit 1 records a box that starts below the upper zone, bit 2 one that ends above the
            // lower zone; zone 3 means the line showed both.
            if (box.yMin > upper)
                zone |= 1;
            if (H - box.yMax > lower)
                zone |= 2;
        }
        else
        {
            // The hint on box i stands for the pair i and i + 1, so a high box marks its left
            // neighbour and itself.
            if (i > 0)
                boxes[i - 1].mergeHint = 1;
            if (i + 1 < boxes.size())
                boxes[i].mergeHint = 1;
        }
    }
    int32_t xHeight = best;
    if (zone == 3 && xHeight > 32)
        xHeight = 32;
    if ((zone == 1 || zone == 2) && xHeight > 40)
        xHeight = 39;
    metrics.zone = zone;
    metrics.xHeight = xHeight;
}

int32_t LineRecognizer::geometryClass(const LineMetrics& metrics, int32_t top, int32_t bottom, int32_t& out) const
{
    const int32_t H = metrics.rows, X = metrics.xLine, B = metrics.baseLine;
    const float e = std::max(static_cast<float>(X - 4), 6.99f), g = std::max(static_cast<float>(H - 4 - B), 5.5f);
    const float f = static_cast<float>(top), d = static_cast<float>(H - bottom);
    int32_t c;
    // bottom - top is one less than the height, so a segment exactly xHeight rows tall still takes
    // this branch.
    if (metrics.xHeight <= 39 && bottom - top < metrics.xHeight)
        c = kXHeight;
    else
        switch (metrics.zone)
        {
        case 0:
            c = kBoth;
            break;
        case 1:
            c = f < e ? kAscender : kXHeight;
            break;
        case 2:
            if (f > e && d > g)
                c = kXHeight;
            else if (f < e && d < g)
                c = kBoth;
            else if (f > e || d <= g)
                c = kDescender;
            else
                c = kAscender;
            break;
        case 3:
            if (f > e && d > g)
                c = kXHeight;
            else if (f > e)
                c = kDescender;
            else if (d > g)
                c = kAscender;
            else if (f < e && d < g)
                c = kBoth;
            else
                c = f <= d ? kAscender : kDescender;
            // Only ties with e or g get here, and the smaller free space decides. With X 14, B 38
            // and H 48, e is 10 and g is 6: rows 10 to 42 leave 10 above and 6 below, hence
            // kDescender.
            break;
        default:
            return out;
        }
    out = c;
    return c;
}
}
