// Line geometry of the blocks: fitting, splitting stacked lines, extension
// by ungrouped regions and removal of contained blocks.
#include <algorithm>
#include <climits>
#include <cmath>

#include "Tracking/TextDetection/Engine/TextGeometry.h"
#include "Tracking/TextDetection/Engine/TextGrouping.h"

namespace VRIX
{
namespace
{
// float to i32 truncated toward zero, saturating (curves from outside data
// can leave the range).
int32_t Trunc(double v)
{
    // The negated comparison is also true for NaN, which becomes 0 here, while values at or below
    // -2147483648 become INT32_MIN.
    if (!(v > -2147483648.0))
        return v != v ? 0 : INT32_MIN;
    if (v >= 2147483647.0)
        return INT32_MAX;
    return static_cast<int32_t>(v);
}

// Rounds to the nearest integer with halves going up: 2.5 gives 3 and -2.5 gives -2.
int32_t FloorHalf(double v)
{
    return Trunc(std::floor(v + 0.5));
}

// The next node is read after f returns, so f must not unlink the region it is given.
void ForEachRegion(TextBlock& block, auto&& f)
{
    for (auto* node = block.regions.first(); node != block.regions.end(); node = node->next)
        f(*node->item);
}
}

// Gives one top and one bottom point per region, at the middle column of its box. The sum is
// formed in 64 bits so two large coordinates cannot overflow.
void TextBlock::centreProfiles(TextBlock& block, KitVector<TextPoint>& top, KitVector<TextPoint>& bottom)
{
    ForEachRegion(block, [&](TextRegion& r) {
        const int32_t cx = static_cast<int32_t>((static_cast<int64_t>(r.xMin) + r.xMax) / 2);
        top.pushBack(TextPoint{cx, r.yMin});
        bottom.pushBack(TextPoint{cx, r.yMax});
    });
}

// Scans the pixels of the regions for the highest and lowest ink in each column of the geometry's
// box. The box must be current, which is why extend recomputes the bounds first. Nothing is added
// when the width is not positive or an allocation fails.
void TextBlock::columnProfiles(TextBlock& block, KitVector<TextPoint>& top, KitVector<TextPoint>& bottom)
{
    const TextLineGeometry& g = block.geometry;
    if (g.rectWidth <= 0)
        return;
    KitVector<int32_t> smallest, largest;
    if (!smallest.resize(static_cast<uint64_t>(g.rectWidth)) || !largest.resize(static_cast<uint64_t>(g.rectWidth)))
        return;
    // The start values double as marks for columns that no pixel falls in; those are skipped when
    // the points are written out.
    std::fill(smallest.begin(), smallest.end(), INT32_MAX);
    std::fill(largest.begin(), largest.end(), 0);
    ForEachRegion(block, [&](TextRegion& r) {
        for (const TextRegionPoint& p : r.pixels)
        {
            const int64_t c = static_cast<int64_t>(p.x) - g.rectX;
            // Regions may reach outside the box, and the test keeps c a valid index into both
            // arrays.
            if (c < 0 || c >= g.rectWidth)
                continue;
            smallest[c] = std::min(smallest[c], p.y);
            largest[c] = std::max(largest[c], p.y);
        }
    });
    for (int32_t c = 0; c < g.rectWidth; ++c)
    {
        if (smallest[c] != INT32_MAX)
            top.pushBack(TextPoint{g.rectX + c, smallest[c]});
        if (largest[c] > 0)
            bottom.pushBack(TextPoint{g.rectX + c, largest[c]});
    }
}

// Keeps the slopes c1 and c2 and moves only c0, so that the top curve touches the highest point
// and the bottom curve the lowest one, measured along the slope. With c1 0.1 and c2 0, the point
// (100, 30) has the offset 30 - 10 = 20.
void TextBlock::placeCurves(TextBlock& block, const KitVector<TextPoint>& top, const KitVector<TextPoint>& bottom)
{
    TextLineGeometry& g = block.geometry;
    auto offset = [](const TextPoint& p, float c1, float c2) {
        if (c1 == 0 && c2 == 0)
            return static_cast<int64_t>(p.y);
        const double xx = static_cast<double>(static_cast<int64_t>(p.x) * p.x);
        return static_cast<int64_t>(p.y) - FloorHalf(static_cast<float>(p.x) * c1 + static_cast<float>(xx) * c2);
    };
    int64_t topValue = INT32_MAX, bottomValue = INT32_MIN;
    for (const TextPoint& p : top)
        topValue = std::min(topValue, offset(p, g.topC1, g.topC2));
    for (const TextPoint& p : bottom)
        bottomValue = std::max(bottomValue, offset(p, g.bottomC1, g.bottomC2));
    g.topC0 = static_cast<float>(topValue);
    g.bottomC0 = static_cast<float>(bottomValue);
}

// Returns 0 when the line is left unfitted (a single region, or a box narrower than it is high), 1
// when curves were placed and -1 when the result has no extent. fitAll deletes blocks with -1 and
// looks for row splits only in those with 1.
int32_t TextBlock::fitLine(TextBlock& block, int32_t imageWidth)
{
    TextLineGeometry& g = block.geometry;
    const uint64_t n = block.regions.count();
    if (n <= 1)
        return 0;
    const int32_t aspect = g.rectHeight != 0 ? g.rectWidth / g.rectHeight : 0;
    if (aspect <= 0)
        return 0;
    KitVector<TextPoint> top, bottom;
    if (n > 2)
    {
        columnProfiles(block, top, bottom);
        TextCurve shape;
        // A parabola is tried only with 14 or more regions in a box wider than a third of the
        // image, and a straight line replaces it if that fit fails. For an image 1200 wide the box
        // must be at least 401 wide.
        if (n < 14 || imageWidth / 3 >= g.rectWidth)
            FitLineRansac(bottom, shape);
        else if (!FitParabolaRansac(bottom, shape))
            FitLineRansac(bottom, shape);
        // Both curves take the shape fitted to the bottom points, so they run parallel and differ
        // only in c0.
        g.topC1 = g.bottomC1 = shape.c1;
        g.topC2 = g.bottomC2 = shape.c2;
    }
    else
        centreProfiles(block, top, bottom);
    placeCurves(block, top, bottom);
    // Truncation turns any distance below one pixel into 0, so a line that short or that flat is
    // reported as -1.
    return Trunc(g.xRight[0] - g.xLeft[0]) != 0 && Trunc(g.bottomC0 - g.topC0) != 0 ? 1 : -1;
}

// Counts ink per row after straightening the line, then walks the rows from text to gap to text
// and puts a split in the middle of each gap. The rows returned are ascending and relative to
// topC0. An empty result means a single line.
KitVector<int32_t> TextBlock::findRowSplits(TextBlock& block)
{
    const TextLineGeometry& g = block.geometry;
    const int32_t h = g.rectHeight, w = g.rectWidth;
    KitVector<int32_t> result;
    if (h <= 0)
        return result;
    KitVector<int32_t> histogram;
    if (!histogram.resize(static_cast<uint64_t>(h)))
        return result;
    std::fill(histogram.begin(), histogram.end(), 0);
    const int32_t c0 = Trunc(g.topC0);
    ForEachRegion(block, [&](TextRegion& r) {
        for (const TextRegionPoint& p : r.pixels)
        {
            const float px = static_cast<float>(p.x);
            // Subtracting the sloped part of the top curve brings the pixels of a tilted line into
            // a common row; taking off c0 then makes row 0 the top of the line.
            const int64_t row = static_cast<int64_t>(p.y) - Trunc(px * g.topC1 + px * (px * g.topC2));
            const int64_t idx = row - c0;
            if (idx >= 0 && idx <= h - 1)
                ++histogram[idx];
        }
    });
    enum
    {
        kLeading,
        kText,
        kGap
    } state = kLeading;
    int32_t gapStart = 0;
    for (int32_t i = 0; i < h; ++i)
    {
        const int32_t count = histogram[i];
        if (state == kLeading)
        {
            // The thresholds scale with the box width. For w = 300 text starts at a row with 60
            // pixels, a gap starts below 10, and only a row with more than 60 ends it. The
            // distance between the limits keeps a thinly inked row from starting a gap.
            if (count >= w / 5)
                state = kText;
        }
        else if (state == kText)
        {
            if (count < w / 30)
            {
                gapStart = i;
                state = kGap;
            }
        }
        else if (count > w / 5)
        {
            // A gap starting at row 20 with text again at row 26 gives the split 23. A gap that
            // runs to the last row gives none, since only following text adds one.
            result.pushBack((gapStart + i) / 2);
            state = kText;
        }
    }
    return result;
}

// Moves the regions of the block into one new block per cut, from the top down, and hands the new
// blocks to out. The regions themselves are shared by pointer and not copied. The caller still has
// to destroy the old block, and splits is changed by the call.
void TextBlock::splitRows(TextBlock& block, KitVector<int32_t>& splits, TextList<TextBlock>& out)
{
    const TextLineGeometry g = block.geometry;
    // The bottom of the box serves as the last cut, so the text below the final gap gets a line
    // too.
    splits.pushBack(g.rectHeight - 1);
    for (const int32_t s : splits)
    {
        auto* b = new TextBlock();
        TextBlock::init(*b);
        // Each cut is the top curve moved down by s rows, matching the straightened rows that
        // findRowSplits counted.
        auto cut = [&](float x) { return (g.topC0 + static_cast<float>(s)) + g.topC1 * x + g.topC2 * x * x; };
        for (auto* node = block.regions.first(); node != block.regions.end();)
        {
            TextRegion& r = *node->item;
            const TextRegionPoint points[6] = {r.topLeft, r.topMiddle, r.topRight,
                                               r.bottomLeft, r.bottomMiddle, r.bottomRight};
            int32_t t = 0;
            // Counts how many of the six outline points lie on or above the cut. With 0 the region
            // is below it and waits for the next cut; with 4 to 6 it joins this line; with 1 to 3
            // it straddles the cut and is dropped from both lines.
            for (const TextRegionPoint& p : points)
                t += cut(static_cast<float>(p.x)) - static_cast<float>(p.y) >= 0;
            if (t == 0)
            {
                node = node->next;
                continue;
            }
            if (t > 3)
                b->regions.pushBack(&r);
            node = block.regions.remove(node);
        }
        if (b->regions.empty())
        {
            // A line every region of which straddles a cut has no geometry.
            TextBlock::destroy(*b);
            delete b;
            continue;
        }
        // The copy hands on the slopes of the parent, which placeCurves reads when it sets new c0
        // values for the regions of this line. It has to come before computeBounds, whose results
        // it would otherwise overwrite.
        b->geometry = g;
        computeBounds(*b);
        KitVector<TextPoint> top, bottom;
        ForEachRegion(*b, [&](TextRegion& r) {
            for (const TextRegionPoint& p : {r.topLeft, r.topMiddle, r.topRight})
                top.pushBack(TextPoint{p.x, p.y});
            for (const TextRegionPoint& p : {r.bottomLeft, r.bottomMiddle, r.bottomRight})
                bottom.pushBack(TextPoint{p.x, p.y});
        });
        placeCurves(*b, top, bottom);
        b->geometry.updateCorners();
        b->valid = 1;
        updateStrokeStats(*b);
        out.pushBack(b);
    }
}

// Fits each block and then keeps it, deletes it, or replaces it by the lines it splits into.
// Blocks that stay have stroke statistics, corners and valid set, which extendAll and
// removeContained rely on.
void TextBlockFitter::fitAll(int32_t imageWidth, TextBlockList& blocks)
{
    for (auto* node = blocks.first(); node != blocks.end();)
    {
        TextBlock& block = *node->item;
        const int32_t fit = TextBlock::fitLine(block, imageWidth);
        if (fit == -1)
        {
            // The list holds pointers, so the block is destroyed and deleted apart from its node;
            // remove returns the node to continue with.
            TextBlock::destroy(block);
            delete &block;
            node = blocks.remove(node);
            continue;
        }
        KitVector<int32_t> splits;
        if (fit == 1)
            splits = TextBlock::findRowSplits(block);
        if (splits.empty())
        {
            TextBlock::updateStrokeStats(block);
            block.geometry.updateCorners();
            block.valid = 1;
            node = node->next;
            continue;
        }
        TextList<TextBlock> lines;
        // The split must come before the destroy, which empties the region list that splitRows
        // reads.
        TextBlock::splitRows(block, splits, lines);
        TextBlock::destroy(block);
        delete &block;
        auto* next = blocks.remove(node);
        // The new lines go in front of next, which keeps their order from top to bottom, and the
        // loop continues behind them, so they are not fitted or split again.
        for (auto* line = lines.first(); line != lines.end(); line = line->next)
            blocks.insertBefore(next, line->item);
        node = next;
    }
}

// Measures the smallest distance between the upper block's bottom curve and the lower block's top
// curve over the lower block's width, treating both as straight (c2 is not used). Overlap gives 0.
int32_t TextBlock::verticalGap(const TextBlock& lower, const TextBlock& upper)
{
    const TextLineGeometry &l = lower.geometry, &u = upper.geometry;
    if (u.bottomC1 == l.topC1)
        return std::max(0, Trunc(static_cast<double>(l.topC0) - u.bottomC0));
    const float xi = (l.topC0 - u.bottomC0) / (u.bottomC1 - l.topC1);
    const float left = static_cast<float>(l.rectX), right = static_cast<float>(l.rectX + l.rectWidth - 1);
    if (xi >= left && xi <= right)
        return 0;
    // Straight lines are closest at the end nearer to their crossing. With a top of 100, a bottom
    // of 50 + 0.1x and columns 0 to 200, they cross at x = 500, so the gap is taken at 200: 100 -
    // 70 = 30.
    const float x = std::fabs(xi - left) <= std::fabs(xi - right) ? left : right;
    return std::max(0, Trunc(x * l.topC1 + l.topC0) - Trunc(u.bottomC1 * x + u.bottomC0));
}

// Adds unassigned candidates that lie close to the line and have a similar stroke width. The
// margin is half the height of the left edge, limited by the free rows above. Geometry is updated
// only after the loop, so each candidate is tested against the line as it was before.
void TextBlock::extend(TextBlock& block, const KitVector<TextRegion*>& candidates, int32_t free)
{
    TextLineGeometry& g = block.geometry;
    const float leftDistance = PointDistance(g.topLeft, g.bottomLeft);
    const int32_t margin = std::min(free, FloorHalf(leftDistance) / 2);
    block.margin = margin;
    if (candidates.empty())
    {
        block.notExtended = 1;
        return;
    }
    bool accepted = false;
    const float m = static_cast<float>(margin);
    for (TextRegion* r : candidates)
    {
        // Written as a negated comparison so that a NaN score is rejected as well.
        if (r->assigned != 0 || !(r->textScore >= 25.0f))
            continue;
        const float x = static_cast<float>(r->xMin);
        // The limits are uneven: with a margin of 20 a region may rise 20 rows above the top curve
        // but reach only 6 below the bottom curve, and it may stick out 40 columns at either side.
        if (FloorHalf(g.curveY(2, x) - m) > r->yMin)
            continue;
        if (FloorHalf(g.curveY(3, x) + static_cast<float>(Trunc(m / 3.0f))) < r->yMax)
            continue;
        if (x < static_cast<float>(g.rectX) - 2 * m)
            continue;
        if (2 * static_cast<int64_t>(margin) + (static_cast<int64_t>(g.rectX) + g.rectWidth - 1) < r->xMax)
            continue;
        // The wider stroke may be at most 1.8 times the narrower one: 5 against 8 passes, 5
        // against 10 does not.
        if (std::max(block.meanStrokeWidth, r->strokeWidth) > 1.8f * std::min(block.meanStrokeWidth, r->strokeWidth))
            continue;
        // The mark keeps later blocks from taking the same region, so the first block in list
        // order wins.
        r->assigned = 1;
        block.regions.pushBack(r);
        accepted = true;
    }
    if (!accepted)
    {
        block.notExtended = 1;
        return;
    }
    // The box, ends and polarity from all regions (the curves are placed
    // next); the stroke statistics stay.
    computeBounds(block);
    KitVector<TextPoint> top, bottom;
    columnProfiles(block, top, bottom);
    placeCurves(block, top, bottom);
    g.updateCorners();
}

// Finds the free rows above each block, starting from the distance of its top curve to row 0 and
// reduced by the gap to blocks of like polarity that share columns with it and start no lower.
// Blocks with no free row are not extended.
void TextBlockFitter::extendAll(TextBlockList& blocks, const KitVector<TextRegion*>& darkRegions,
                                const KitVector<TextRegion*>& brightRegions)
{
    for (auto* node = blocks.first(); node != blocks.end(); node = node->next)
    {
        TextBlock& L = *node->item;
        const TextLineGeometry& g = L.geometry;
        int32_t free = std::max(0, std::min(Trunc(g.curveY(2, static_cast<float>(g.rectX))),
                                            Trunc(g.curveY(2, static_cast<float>(g.rectX + g.rectWidth - 1)))));
        for (auto* other = blocks.first(); other != blocks.end() && free > 0; other = other->next)
        {
            const TextBlock& M = *other->item;
            const TextLineGeometry& h = M.geometry;
            if ((M.polarity != 0) != (L.polarity != 0))
                continue;
            if (h.rectX > g.rectX + g.rectWidth - 1 || h.rectX + h.rectWidth <= g.rectX)
                continue;
            // Equal corners identify the block itself, which must not limit its own space.
            if ((h.rectX == g.rectX && h.rectY == g.rectY) || h.rectY > g.rectY)
                continue;
            free = std::min(free, TextBlock::verticalGap(L, M));
        }
        if (free > 0)
            TextBlock::extend(L, L.polarity == 1 ? darkRegions : brightRegions, free);
    }
}

// Marks the narrower block invalid when every one of its regions lies within the wider one. No
// regions are moved. A narrower block with more regions than the wider one is kept, and at equal
// widths b counts as the wider.
bool TextBlock::absorbContained(TextBlock& a, TextBlock& b)
{
    TextBlock& wide = a.geometry.rectWidth > b.geometry.rectWidth ? a : b;
    TextBlock& narrow = &wide == &a ? b : a;
    if (narrow.regions.count() > wide.regions.count())
        return false;
    const TextLineGeometry& w = wide.geometry;
    bool inside = true;
    ForEachRegion(narrow, [&](TextRegion& r) {
        // Each side has 10 pixels of slack: with the wide box starting at column 100, a region
        // starting at 90 still counts as inside and one at 89 does not.
        inside = inside && static_cast<int64_t>(w.rectX) <= static_cast<int64_t>(r.xMin) + 10 &&
                 static_cast<int64_t>(w.rectX) + w.rectWidth >= static_cast<int64_t>(r.xMax) - 10 &&
                 w.curveY(2, static_cast<float>(r.xMin)) <= static_cast<float>(r.yMin) + 10 &&
                 w.curveY(3, static_cast<float>(r.xMax)) >= static_cast<float>(r.yMax) - 10;
    });
    if (!inside)
        return false;
    narrow.valid = 0;
    return true;
}

void TextBlockFitter::removeContained(TextBlockList& blocks)
{
    // Pairs are only marked here and swept afterwards, so no node disappears under the two loops.
    // A block already marked is not compared again and cannot remove others.
    for (auto* a = blocks.first(); a != blocks.end(); a = a->next)
        for (auto* b = a->next; b != blocks.end(); b = b->next)
            if (a->item->valid != 0 && b->item->valid != 0)
                TextBlock::absorbContained(*a->item, *b->item);
    SweepInvalidBlocks(blocks);
}
}
