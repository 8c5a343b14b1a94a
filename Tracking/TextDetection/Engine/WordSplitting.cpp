// Characters of a rectified line, its rows, and its words.
#include "Tracking/TextDetection/Engine/WordSplitting.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "Tracking/TextClassification/PatchOps.h"
#include "Tracking/TextDetection/Engine/LineBinarisation.h"

namespace VRIX
{
// The regions go first and the nodes last: node->next is still read after its region is deleted,
// so the list may only be cleared once the walk is over.
void DestroyRegions(TextList<TextRegion>& list)
{
    for (auto* node = list.first(); node != list.end(); node = node->next)
    {
        TextRegion::clear(*node->item);
        delete node->item;
    }
    list.clear();
}

// Works on a copy because the fill doubles as the visited mark: a component is painted 127, below
// the 128 a seed needs, then its pixels are collected and set to 0. The count returned is the
// length of the whole list, so entries already in out are included.
int32_t CharacterComponents::find(TextBlock& block, const ByteImage& mask, TextList<TextRegion>& out,
                                  bool recordTallTop)
{
    int32_t tallTop = 48;
    ByteImage work, scratch;
    int32_t n = 0;
    if (!mask.empty() && ByteImage::create(work, mask.width, mask.height) &&
        ByteImage::create(scratch, mask.width, mask.height))
    {
        for (int32_t y = 0; y < mask.height; ++y)
            std::memcpy(work.row(y), mask.row(y), static_cast<size_t>(mask.width));
        for (int32_t y = 0; y < work.height; ++y)
            for (int32_t x = 0; x < work.width; ++x)
            {
                if (work.row(y)[x] < 128)
                    continue;
                FillStats stats;
                FloodFillRegion(work, x, y, 127, &stats, 8, scratch);
                if (stats.width < 3 || stats.height < 3)
                {
                    // A speck is wiped, not just skipped: 127 marks left behind would be collected
                    // by a later component whose box covers them.
                    FloodFillRegion(work, x, y, 0, nullptr, 8, scratch);
                    continue;
                }
                auto* region = new TextRegion();
                TextRegion::init(*region);
                region->pixels.reserve(static_cast<uint64_t>(stats.width) * static_cast<uint64_t>(stats.height));
                for (int32_t r = stats.y; r < stats.y + stats.height; ++r)
                {
                    uint8_t* row = work.row(r);
                    // The box can also hold pixels of other components that have not been visited
                    // yet, so just the 127 marks are taken.
                    for (int32_t c = stats.x; c < stats.x + stats.width; ++c)
                        if (row[c] == 127)
                        {
                            row[c] = 0;
                            region->pixels.pushBack(TextRegionPoint{c, r});
                        }
                }
                region->xMin = stats.x;
                region->yMin = stats.y;
                region->xMax = stats.x + stats.width - 1;
                region->yMax = stats.y + stats.height - 1;
                region->area = static_cast<int32_t>(region->pixels.size());
                out.pushBack(region);
                // With one component 30 rows high starting at row 12 and another 20 rows high
                // starting at row 5, the result is 12, since the second is not taller than 24.
                if (stats.height > 24 && stats.y < tallTop)
                    tallTop = stats.y;
            }
        n = static_cast<int32_t>(out.count());
    }
    sortAndMerge(out);
    if (recordTallTop)
        block.tallTop = tallTop;
    return n;
}

void CharacterComponents::sortAndMerge(TextList<TextRegion>& list)
{
    KitVector<TextRegion*> items;
    for (auto* node = list.first(); node != list.end(); node = node->next)
        items.pushBack(node->item);
    std::stable_sort(items.begin(), items.end(), [](const TextRegion* a, const TextRegion* b) { return a->xMin < b->xMin; });
    // The sorted pointers are written back into the existing nodes, so no node is created or freed
    // here.
    auto* node = list.first();
    for (TextRegion* item : items)
    {
        node->item = item;
        node = node->next;
    }
    for (auto* a = list.first(); a != list.end();)
    {
        auto* b = a->next;
        if (b == list.end())
            break;
        TextRegion &A = *a->item, &B = *b->item;
        const int32_t m = std::min(A.xMax - A.xMin, B.xMax - B.xMin) + 1;
        const int32_t overlap = A.xMax + 1 - B.xMin;
        // Both widths count their end columns. For A at 10..19 and B at 15..30 the narrower is 10
        // wide and the overlap is 5, above 4.35, so they merge; with B starting at 16 the overlap
        // is 4 and they stay apart.
        if (static_cast<float>(m) * 0.43478f <= static_cast<float>(overlap) && TextRegion::merge(A, B))
        {
            TextRegion::clear(B);
            delete &B;
            list.remove(b);
            // a stays where it is after a merge, so the widened region is tested against its next
            // neighbour too.
            continue;
        }
        a = b;
    }
}

// Walks both lists once from left to right, so both must be sorted by xMin. Edges less than 4
// pixels apart count as equal. Box 10..40 against components 10..22 and 25..39: the first ends
// early and leaves a cut at 22, the second matches the right edge, and both lists move on.
void CharacterComponents::reconcile(TextList<TextRegion>& regionComponents, KitVector<CharBox>& boxes)
{
    auto* node = regionComponents.first();
    uint64_t index = 0;
    bool boxContinues = false, compContinues = false;
    while (node != regionComponents.end() && index < boxes.size())
    {
        const TextRegion& comp = *node->item;
        CharBox& box = boxes[index];
        // A left edge also counts as matched while the box or the component is still being
        // consumed by an earlier step, because its own xMin then lies far behind the other one.
        const bool leftMatch = std::abs(comp.xMin - box.xMin) < 4 || (boxContinues && comp.xMax < box.xMax) ||
                               (compContinues && comp.xMax > box.xMax);
        const bool rightMatch = std::abs(comp.xMax - box.xMax) < 4;
        if (leftMatch && rightMatch)
        {
            boxContinues = compContinues = false;
            node = node->next;
            ++index;
        }
        else if (leftMatch && comp.xMax > box.xMax)
        {
            box.mergeHint = 1;
            compContinues = true;
            ++index;
        }
        else if (leftMatch && comp.xMax < box.xMax)
        {
            box.cuts.pushBack(comp.xMax);
            boxContinues = true;
            node = node->next;
        }
        else if (!leftMatch && rightMatch)
        {
            boxContinues = compContinues = false;
            node = node->next;
            ++index;
        }
        else if (comp.xMin > box.xMin)
        {
            boxContinues = compContinues = false;
            ++index;
        }
        else
        {
            boxContinues = compContinues = false;
            node = node->next;
        }
    }
}

// Single pass per row: run counts the pixels since the last 255, and seen tells that there was
// such a pixel, so blank space before the first one is not filled. With 255 at columns 5 and 9 and
// zeros between, run is 3 at column 9 and columns 6..8 are filled.
void TextLineRows::closeRowGaps(const ByteImage& source, ByteImage& target, int32_t maxGap)
{
    if (&source != &target)
    {
        if (!ByteImage::create(target, source.width, source.height))
            return;
        for (int32_t y = 0; y < source.height; ++y)
            std::memcpy(target.row(y), source.row(y), static_cast<size_t>(source.width));
    }
    if (target.empty() || target.width < 2)
        return;
    for (int32_t y = 0; y < target.height; ++y)
    {
        uint8_t* row = target.row(y);
        bool seen = false;
        int32_t run = 0;
        for (int32_t x = 1; x < target.width; ++x)
        {
            const uint8_t prev = row[x - 1], cur = row[x];
            if (cur != 255)
            {
                seen = seen || prev == 255;
                run = prev == 255 ? 1 : run + 1;
            }
            else if (prev == 0)
            {
                if (run <= maxGap && seen)
                    std::memset(row + x - run, 255, static_cast<size_t>(run));
                seen = false;
            }
        }
    }
}

// Transposes, closes the gaps as row gaps and transposes back. The transposed copy holds all the
// pixels, which is what lets target be the source itself.
void TextLineRows::closeColumnGaps(const ByteImage& source, ByteImage& target, int32_t maxGap)
{
    if (source.empty())
        return;
    ByteImage transposed;
    if (!ByteImage::create(transposed, source.height, source.width))
        return;
    for (int32_t y = 0; y < source.height; ++y)
        for (int32_t x = 0; x < source.width; ++x)
            transposed.row(x)[y] = source.row(y)[x];
    closeRowGaps(transposed, transposed, maxGap);
    if (&source != &target && !ByteImage::create(target, source.width, source.height))
        return;
    for (int32_t y = 0; y < target.height; ++y)
        for (int32_t x = 0; x < target.width; ++x)
            target.row(y)[x] = transposed.row(x)[y];
}

// Counts the ink of each row after closing gaps, then takes the strongest change between rows in
// the upper part as xLine and in the lower part as baseLine. Rows are padded by one on each side
// so that j - 1 and j + 1 stay in range. An empty mask still returns true, with lines made from
// the fallbacks.
bool TextLineRows::estimate(const ByteImage& textMask, int32_t& baseLine, int32_t& xLine)
{
    const int32_t w = textMask.width, h = textMask.height;
    ByteImage closed;
    KitVector<int64_t> ink;
    ink.resize(static_cast<uint64_t>(std::max(h, 0) + 2));
    std::fill(ink.begin(), ink.end(), int64_t{0});
    int32_t first = -1, last = -1;
    if (!textMask.empty())
    {
        closeRowGaps(textMask, closed, 18);
        closeColumnGaps(closed, closed, 48);
        // padded row j is closed row j - 1; rows 0 and h + 1 are empty.
        for (int32_t j = 1; j <= h && !closed.empty(); ++j)
        {
            int64_t sum = 0;
            const uint8_t* row = closed.row(j - 1);
            for (int32_t x = 0; x < w; ++x)
                sum += row[x];
            ink[j] = sum / 255;
            if (sum >= 255)
            {
                if (first < 0)
                    first = j;
                last = j;
            }
        }
    }
    KitVector<int64_t> grad;
    grad.resize(static_cast<uint64_t>(std::max(h, 0) + 2));
    std::fill(grad.begin(), grad.end(), int64_t{0});
    // A difference across two rows, so row j gets the change between the rows above and below it;
    // an edge between two rows scores equally on both, and the strict comparison below keeps the
    // first.
    for (int32_t j = 1; j <= h; ++j)
        grad[j] = std::abs(ink[j + 1] - ink[j - 1]);
    const int64_t t = static_cast<int64_t>(static_cast<float>(w) * 0.2f);
    const int32_t rows = h + 2;
    // The two searches overlap. For 48 rows (50 padded) xLine is sought in rows 1..29 and baseLine
    // in rows 20..49.
    const int32_t f = static_cast<int32_t>(static_cast<float>(rows) * 0.6f);
    int32_t x = -1;
    if (f >= 2)
    {
        int64_t best = t;
        for (int32_t j = 1; j < f && j < rows; ++j)
            if (grad[j] > best)
            {
                best = grad[j];
                x = j;
            }
    }
    // No strong change: the first row with ink serves instead, or the top row when there is none.
    if (x < 0)
        x = first == -1 ? 1 : first;
    const int32_t g = static_cast<int32_t>(static_cast<float>(rows) * 0.4f);
    int32_t b = -1;
    {
        int64_t best = t;
        for (int32_t j = std::max(g, 0); j < rows; ++j)
            if (grad[j] > best)
            {
                best = grad[j];
                b = j;
            }
    }
    if (b < 0 || b > h - 1)
        b = (last == -1 || last > h - 1) ? h - 1 : last;
    // Back from padded to image rows. As the search ranges overlap, the two can come out in
    // reverse order and are swapped then.
    xLine = x - 1;
    baseLine = b - 1;
    if (baseLine < xLine)
        std::swap(baseLine, xLine);
    return true;
}

// The incoming threshold is the starting point and is replaced by the midpoint of the two class
// means. The score grows with the empty space between the classes and with their spread relative
// to the spread inside them; 1 means no usable separation. For 2, 3, 3, 4, 20 starting at 6, the
// means are 3 and 20, the threshold becomes 11.5 and the score 878.
float WordGaps::twoClassThreshold(const KitVector<int32_t>& values, float& threshold)
{
    const uint64_t N = values.size();
    if (N == 0)
    {
        threshold = 0;
        return 1;
    }
    float c = threshold;
    KitVector<uint8_t> high;
    high.resize(N);
    std::fill(high.begin(), high.end(), uint8_t{0});
    double highMean = 0, lowMean = 0;
    uint64_t highCount = 0, lowCount = 0;
    // Each round moves values one way across a threshold that the means
    // pull monotonically; the cap only guards against float ties.
    for (int round = 0; round < 1000; ++round)
    {
        bool changed = false;
        double highSum = 0, lowSum = 0;
        highCount = lowCount = 0;
        for (uint64_t i = 0; i < N; ++i)
        {
            const uint8_t isHigh = static_cast<float>(values[i]) > c;
            changed = changed || isHigh != high[i];
            high[i] = isHigh;
            (isHigh ? highSum : lowSum) += values[i];
            ++(isHigh ? highCount : lowCount);
        }
        highMean = highCount ? highSum / static_cast<double>(highCount) : 0;
        lowMean = lowCount ? lowSum / static_cast<double>(lowCount) : 0;
        c = static_cast<float>((highMean + lowMean) * 0.5);
        if (!changed)
            break;
    }
    // The threshold is written even when one class is empty; the empty class then counts with mean
    // 0, so the value is of use only together with a score above 1.
    threshold = c;
    if (highCount == 0 || lowCount == 0)
        return 1;
    double sum = 0, squares = 0, highSquares = 0, lowSquares = 0, lowSum = 0;
    double above = 0, below = 0;
    bool haveAbove = false, haveBelow = false;
    for (uint64_t i = 0; i < N; ++i)
    {
        const double v = values[i];
        sum += v;
        squares += v * v;
        (high[i] ? highSquares : lowSquares) += v * v;
        if (!high[i])
            lowSum += v;
        // The smallest value above and the largest below the threshold, whose distance is the
        // empty space between the classes.
        if (v > c && (!haveAbove || v < above))
        {
            above = v;
            haveAbove = true;
        }
        if (v < c && (!haveBelow || v > below))
        {
            below = v;
            haveBelow = true;
        }
    }
    const double n = static_cast<double>(N);
    const double mean = sum / n;
    // Variance as mean of squares minus squared mean. In the example within is 0.4 and between
    // 46.24, so the score is (20 - 4 - 5) + 115.6 * 1.5 / 0.2 = 878.
    const double highVar = highSquares / highCount - highMean * highMean;
    const double lowVar = lowSquares / lowCount - lowMean * lowMean;
    const double within = highVar * (highCount / n) + lowVar * (lowCount / n);
    const double between = squares / n - mean * mean - within;
    // The high class may not outnumber the low one, and its mean must exceed 1.75 times the low
    // mean. The test on within also keeps the division below defined.
    if (lowCount >= highCount && lowSum != 0 && within != 0 && highMean - lowMean > 0.75 * lowMean)
        return static_cast<float>((above - below - 5) + (between / within) * 1.5 / (highCount / n));
    return 1;
}

void WordGaps::findSplits(TextBlock& line, KitVector<CharBox>& boxes, KitVector<int32_t>& splits)
{
    (void)line;
    KitVector<int32_t> values;
    for (uint64_t i = 0; i < boxes.size(); ++i)
    {
        // Measured from last column to first column, so directly adjacent boxes give 1;
        // overlapping ones are clamped to 0.
        if (i + 1 < boxes.size())
            values.pushBack(std::max(boxes[i + 1].xMin - boxes[i].xMax, 0));
        // Each cut marks characters joined inside one box, and enters as a gap of 0 between them.
        for (uint64_t c = 0; c < boxes[i].cuts.size(); ++c)
            values.pushBack(0);
    }
    if (values.size() < 2)
        return;
    std::sort(values.begin(), values.end());
    // Raising both sides of a ratio to this floor, at least 3, keeps tiny gaps from looking like
    // big jumps: 1 followed by 3 gives 1, not 3.
    const float floorValue = static_cast<float>(std::max(values[1], 3));
    const uint64_t count = values.size();
    // The jump is sought only among the larger gaps. With fewer than five values the loop does not
    // run, T stays FLT_MAX, no value is high, the score is 1 and the line is not split.
    const uint64_t start = count > 15 ? count / 3 : count / 2 + 1;
    float bestRatio = 0, T = FLT_MAX;
    for (uint64_t j = start; j + 1 < count; ++j)
    {
        const float ratio = std::max(static_cast<float>(values[j + 1]), floorValue) /
                            std::max(static_cast<float>(values[j]), floorValue);
        if (ratio > bestRatio)
        {
            bestRatio = ratio;
            // Just above the smaller side of the steepest jump: for 4 followed by 20 the iteration
            // starts at 6.
            T = static_cast<float>(values[j]) + 2;
        }
    }
    const float score = twoClassThreshold(values, T);
    // T now holds the refined threshold. A score of 10 or less makes the cutoff unreachable, so
    // gapScore is still set but nothing is split.
    const float cutoff = score > 10 ? T : FLT_MAX;
    for (uint64_t i = 0; i + 1 < boxes.size(); ++i)
    {
        const float gap = static_cast<float>(boxes[i + 1].xMin - boxes[i].xMax);
        boxes[i].gapScore = score * (gap - T);
        // The split is the last column before the gap; WordSplitter::split compares it with the
        // xMin of the next box.
        if (gap > cutoff)
            splits.pushBack(boxes[i].xMax);
    }
}

void WordBuilder::build(TextBlock& line, int32_t xMin, int32_t xMax, const KitVector<CharBox>& boxes, TextBlock& word)
{
    const int32_t h = line.textMask.height;
    word.tallTop = line.tallTop;
    word.xLine = line.xLine;
    word.baseLine = line.baseLine;
    word.medianCharSize = line.medianCharSize;
    // Only the image columns are clamped; the corners below use xMin and xMax as given.
    const int32_t x0 = std::max(0, xMin), x1 = std::min(xMax, line.textMask.width - 1);
    if (x1 >= x0 && h > 0)
    {
        for (auto [from, to] : {std::pair{&line.textMask, &word.textMask}, std::pair{&line.edgeImage, &word.edgeImage}})
            if (!from->empty() && ByteImage::create(*to, x1 - x0 + 1, from->height))
                PatchOps::copyOut(*from, TextPoint{x0, 0}, *to);
    }
    word.charBoxes = boxes;
    word.geometry = line.geometry;
    TextLineGeometry& g = word.geometry;
    const TextLineGeometry& lg = line.geometry;
    // Corners of the word's rectangle, mapped through the line's geometry into the source image,
    // where the regions are also tested.
    g.topLeft = lg.outputToSource(static_cast<float>(xMin), 0);
    g.topRight = lg.outputToSource(static_cast<float>(xMax), 0);
    g.bottomRight = lg.outputToSource(static_cast<float>(xMax), static_cast<float>(h - 1));
    g.bottomLeft = lg.outputToSource(static_cast<float>(xMin), static_cast<float>(h - 1));
    // A region must lie wholly inside this box, which is widened by 10 pixels on every side.
    const float left = std::min(g.topLeft.x, g.bottomLeft.x) - 10;
    const float top = std::min(g.curveY(2, g.topLeft.x), g.curveY(2, g.topRight.x)) - 10;
    const float right = std::max(g.topRight.x, g.bottomRight.x) + 10;
    const float bottom = std::max(g.curveY(3, g.bottomRight.x), g.curveY(3, g.bottomLeft.x)) + 10;
    int32_t rx0 = INT32_MAX, ry0 = INT32_MAX, rx1 = INT32_MIN, ry1 = INT32_MIN;
    for (auto* node = line.regions.first(); node != line.regions.end(); node = node->next)
    {
        TextRegion* r = node->item;
        if (!(static_cast<float>(r->xMin) >= left && static_cast<float>(r->yMin) >= top &&
              static_cast<float>(r->xMax) <= right && static_cast<float>(r->yMax) <= bottom))
            continue;
        // One region at the border rejects the whole word; the caller sees valid at 0 and frees
        // the block.
        if (r->touchesBorder)
        {
            word.valid = 0;
            return;
        }
        // The pointer is shared, not copied: the line's list still holds the same region, so it
        // must not be freed through both.
        word.regions.pushBack(r);
        rx0 = std::min(rx0, r->xMin);
        ry0 = std::min(ry0, r->yMin);
        rx1 = std::max(rx1, r->xMax);
        ry1 = std::max(ry1, r->yMax);
    }
    if (word.regions.empty())
        g.rectX = g.rectY = g.rectWidth = g.rectHeight = 0;
    else
    {
        g.rectX = rx0;
        g.rectY = ry0;
        g.rectWidth = rx1 - rx0 + 1;
        g.rectHeight = ry1 - ry0 + 1;
    }
    word.valid = 1;
}

void WordSplitter::split(TextBlock& line, TextBlockList& words)
{
    // Characters already found by findCharacters are reused, and tallTop then stays as that call
    // left it.
    if (line.characters.empty())
        CharacterComponents::find(line, line.textMask, line.characters, true);
    if (line.characters.empty())
    {
        line.valid = 0;
        return;
    }
    TextList<TextRegion> regionComponents;
    // tallTop is not recorded here, so the value from the text mask is not overwritten.
    CharacterComponents::find(line, line.regionMask, regionComponents, false);
    KitVector<CharBox> boxes;
    KitVector<int32_t> sizes;
    for (auto* node = line.characters.first(); node != line.characters.end(); node = node->next)
    {
        const TextRegion& c = *node->item;
        CharBox box;
        box.xMin = c.xMin;
        box.yMin = c.yMin;
        box.xMax = c.xMax;
        box.yMax = c.yMax;
        box.area = c.area;
        const int32_t w = c.xMax - c.xMin + 1, hh = c.yMax - c.yMin + 1;
        // The glyph is painted from the component's own pixels, so a neighbour reaching into the
        // same box is not drawn.
        if (ByteImage::create(box.glyph, w, hh))
            for (const TextRegionPoint& p : c.pixels)
                box.glyph.row(p.y - c.yMin)[p.x - c.xMin] = 255;
        boxes.pushBack(box);
        sizes.pushBack(std::min(w, hh));
    }
    std::sort(sizes.begin(), sizes.end());
    // The upper median for an even count: 4, 6, 8, 10 gives 8. The list cannot be empty here.
    line.medianCharSize = sizes[sizes.size() / 2];
    CharacterComponents::reconcile(regionComponents, boxes);
    // The boxes now carry what is needed, and reconcile was the last reader of both lists.
    DestroyRegions(line.characters);
    DestroyRegions(regionComponents);
    KitVector<int32_t> splits;
    WordGaps::findSplits(line, boxes, splits);
    if (splits.empty())
    {
        for (auto* node = line.regions.first(); node != line.regions.end(); node = node->next)
            if (node->item->touchesBorder)
                line.valid = 0;
        line.charBoxes = boxes;
        return;
    }
    int32_t bx0 = INT32_MAX, by0 = INT32_MAX, bx1 = INT32_MIN, by1 = INT32_MIN;
    KitVector<CharBox> current;
    uint64_t i = 0;
    bool wordMade = false;
    // Makes one word from the current bounds and boxes. A valid word passes to the list; a
    // rejected one is freed here.
    auto buildWord = [&] {
        auto* word = new TextBlock();
        TextBlock::init(*word);
        WordBuilder::build(line, bx0, bx1, current, *word);
        if (word->valid)
            words.pushBack(word);
        else
        {
            TextBlock::destroy(*word);
            delete word;
        }
    };
    for (uint64_t j = 0; j < boxes.size(); ++j)
    {
        CharBox& box = boxes[j];
        // The bounds must be taken before the shift, while the box is still in line columns. Boxes
        // are sorted by xMin, so bx0 is final from the word's first box on.
        bx0 = std::min(bx0, box.xMin);
        by0 = std::min(by0, box.yMin);
        bx1 = std::max(bx1, box.xMax);
        by1 = std::max(by1, box.yMax);
        CharBox::shiftLeft(box, bx0);
        current.pushBack(box);
        if (j + 1 == boxes.size())
        {
            if (wordMade)
                buildWord();
            break;
        }
        // boxes[j + 1] has not been shifted yet, so it compares with the split in line columns.
        // For boxes 10..60, 65..120 and 150..200 with a split at 120, the word 10..120 is built at
        // the second box and 150..200 at the end.
        if (i < splits.size() && boxes[j + 1].xMin > splits[i])
        {
            buildWord();
            bx0 = by0 = INT32_MAX;
            bx1 = by1 = INT32_MIN;
            current.clear();
            ++i;
            wordMade = true;
        }
    }
}

int32_t TextBlock::findCharacters(TextBlock& block, bool recordTallTop)
{
    return CharacterComponents::find(block, block.textMask, block.characters, recordTallTop);
}
}
