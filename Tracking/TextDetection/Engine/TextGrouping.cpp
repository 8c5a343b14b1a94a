// Regions grouped into rough text lines.
#include "Tracking/TextDetection/Engine/TextGrouping.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "Tracking/TextDetection/Engine/TextGeometry.h"

namespace VRIX
{
// Joins text regions into rough line blocks and disposes of such blocks. RowBands::assign has to
// run before group, because canPair compares the band it stores in the regions. Within a band,
// group merges passing pairs in a union-find and appends a TextBlock for each set of two or more,
// whose rectangle and valid flag come from computeBounds. The list holds raw pointers to blocks
// made with new: SweepInvalidBlocks frees those whose valid is 0, DestroyBlocks frees them all.
void SweepInvalidBlocks(TextBlockList& blocks)
{
    for (auto* node = blocks.first(); node != blocks.end();)
    {
        if (node->item->valid != 0)
        {
            node = node->next;
            continue;
        }
        TextBlock::destroy(*node->item);
        delete node->item;
        // remove yields the node to go on with, so next is not read from a node already taken out.
        node = blocks.remove(node);
    }
}

void DestroyBlocks(TextBlockList& blocks)
{
    // Items are freed while their nodes still exist; clear then drops the nodes, whose item
    // pointers dangle by now.
    for (auto* node = blocks.first(); node != blocks.end(); node = node->next)
    {
        TextBlock::destroy(*node->item);
        delete node->item;
    }
    blocks.clear();
}

void RowBands::assign(int32_t width, int32_t height, const KitVector<TextRegion*>& regions)
{
    (void)width;
    if (height <= 0)
        return;
    KitVector<uint8_t> covered;
    if (!covered.resize(static_cast<uint64_t>(height)))
        return;
    std::fill(covered.begin(), covered.end(), uint8_t{0});
    // Rows are clamped to the image, so a region reaching outside it cannot write past covered.
    for (const TextRegion* r : regions)
        for (int32_t y = std::max(0, r->yMin); y <= std::min(height - 1, r->yMax); ++y)
            covered[y] = 1;
    // Bands as {first row, last row}, top to bottom.
    KitVector<int32_t> starts, ends;
    for (int32_t y = 0; y < height; ++y)
    {
        // A band starts at a covered row with no covered row above it and ends likewise below, so
        // touching regions merge: rows 3..5 and 6..8 give one band 3..8.
        if (covered[y] && (y == 0 || !covered[y - 1]))
            starts.pushBack(y);
        if (covered[y] && (y == height - 1 || !covered[y + 1]))
            ends.pushBack(y);
    }
    for (TextRegion* r : regions)
    {
        // Bands are disjoint and sorted: the first band ending at or after
        // the region's top is the one that holds it.
        const int32_t* at = std::lower_bound(ends.begin(), ends.end(), r->yMin);
        const uint64_t band = static_cast<uint64_t>(at - ends.begin());
        if (band < starts.size() && starts[band] <= r->yMin && ends[band] >= r->yMax)
            r->band = static_cast<int32_t>(band);
    }
}

// Decides a direct link only: group chains links, so two regions of one block may fail this test
// against each other.
bool TextRegion::canPair(const TextRegion& a, const TextRegion& b)
{
    if (a.polarity != b.polarity || a.band != b.band)
        return false;
    // Heights are bottom minus top, one less than the rows covered, so a one-row region has height
    // 0 and can pair only with another of height 0.
    const int32_t ha = a.yMax - a.yMin, hb = b.yMax - b.yMin;
    const int32_t hMax = std::max(ha, hb), hMin = std::min(ha, hb);
    if (static_cast<int64_t>(hMax) > 2ll * hMin)
        return false;
    if (static_cast<int64_t>(std::max(a.area, b.area)) > 10ll * std::min(a.area, b.area))
        return false;
    const float grey = b.meanGrey - a.meanGrey;
    // Truncation lets a difference of 50.9 pass and 51 fail; the negated comparison also rejects
    // NaN.
    if (!(std::fabs(std::trunc(grey)) <= 50.0f))
        return false;
    if (!(std::max(a.strokeWidth, b.strokeWidth) <= 1.8f * std::min(a.strokeWidth, b.strokeWidth)))
        return false;
    // Boxes that overlap in x give gap 0. With a at 10..20 and b at 26..30 the first difference is
    // -20 and the second 6, which passes from hMax 4 on.
    int64_t gap = static_cast<int64_t>(a.xMin) - b.xMax;
    if (gap <= 0)
        gap = std::max<int64_t>(static_cast<int64_t>(b.xMin) - a.xMax, 0);
    if (static_cast<float>(gap) > 1.5f * static_cast<float>(hMax))
        return false;
    if (a.yMin > b.yMax || b.yMin > a.yMax)
        return false;
    // How far the upper region reaches below the lower one's top. Rows 0..10 and 6..16 give 4,
    // under the required 10 / 2 = 5; rows 5..15 instead would give 5 and pass.
    const int32_t overlap = b.yMin > a.yMin ? a.yMax - b.yMin : b.yMax - a.yMin;
    return overlap >= hMin / 2;
}

// valid is set only on success; a block without regions keeps the value it had.
bool TextBlock::computeBounds(TextBlock& block)
{
    if (block.regions.empty())
        return false;
    int32_t xMin = INT32_MAX, yMin = INT32_MAX, xMax = INT32_MIN, yMax = INT32_MIN;
    for (auto* node = block.regions.first(); node != block.regions.end(); node = node->next)
    {
        TextRegion& r = *node->item;
        xMin = std::min(xMin, r.xMin);
        yMin = std::min(yMin, r.yMin);
        xMax = std::max(xMax, r.xMax);
        yMax = std::max(yMax, r.yMax);
        r.assigned = 1;
        // The last region decides, which is enough for group's blocks, since canPair links equal
        // polarities only.
        block.polarity = r.polarity;
    }
    TextLineGeometry& g = block.geometry;
    g.rectX = xMin;
    g.rectY = yMin;
    // Both end pixels count: columns 10..14 give width 5, and xRight comes out as 14 again.
    g.rectWidth = xMax - xMin + 1;
    g.rectHeight = yMax - yMin + 1;
    if (g.rectWidth < 1)
        return false;
    g.xLeft[0] = static_cast<float>(xMin);
    g.xRight[0] = static_cast<float>(xMin + g.rectWidth - 1);
    g.topC0 = static_cast<float>(yMin);
    g.bottomC0 = static_cast<float>(yMin + g.rectHeight - 1);
    block.valid = 1;
    return true;
}

void TextBlockBuilder::group(const KitVector<TextRegion*>& regions, TextBlockList& blocks)
{
    const int32_t n = static_cast<int32_t>(regions.size());
    if (n < 2)
        return;
    std::unique_ptr<CharEquivalence> sets(CharEquivalence::create(n));
    if (sets->parent.size() != static_cast<uint64_t>(n))
        return;
    // Indices by band, in list order within a band: only regions of one
    // band can pair.
    KitVector<int32_t> order;
    order.resize(static_cast<uint64_t>(n));
    for (int32_t i = 0; i < n; ++i)
        order[i] = i;
    // Sorting makes each band one contiguous run of order, which the loop below takes from first
    // to last.
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return regions[a]->band < regions[b]->band; });
    for (int32_t first = 0; first < n;)
    {
        int32_t last = first;
        while (last < n && regions[order[last]]->band == regions[order[first]]->band)
            ++last;
        for (int32_t p = first; p < last; ++p)
            for (int32_t q = p + 1; q < last; ++q)
            {
                const int32_t i = order[p], j = order[q];
                const int32_t ri = sets->find(i), rj = sets->find(j);
                // Regions already in one set skip canPair, as a further link would change nothing.
                if (ri != rj && TextRegion::canPair(*regions[i], *regions[j]))
                    sets->unite(ri, rj);
            }
        first = last;
    }
    // Each set's members chained in list order, so the blocks are collected
    // in one pass (a scan of the later regions for every set is quadratic in
    // a polarity's regions).
    KitVector<int32_t> root, head, tail, next;
    for (auto* v : {&root, &head, &tail, &next})
        v->resize(static_cast<uint64_t>(n));
    std::fill(head.begin(), head.end(), -1);
    std::fill(next.begin(), next.end(), -1);
    for (int32_t i = 0; i < n; ++i)
    {
        const int32_t r = root[i] = sets->find(i);
        // head and tail are indexed by root, which need not be the set's smallest index. Members 0
        // and 2 with root 2 give head[2] = 0, next[0] = 2 and tail[2] = 2.
        if (head[r] < 0)
            head[r] = i;
        else
            next[tail[r]] = i;
        tail[r] = i;
    }
    for (int32_t j = 0; j < n; ++j)
    {
        // A set is emitted at its first member only, and a chain of one gives no block.
        if (head[root[j]] != j || next[j] < 0)
            continue;
        auto* block = new TextBlock();
        TextBlock::init(*block);
        for (int32_t k = j; k >= 0; k = next[k])
            block->regions.pushBack(regions[k]);
        TextBlock::computeBounds(*block);
        blocks.pushBack(block);
    }
}
}
