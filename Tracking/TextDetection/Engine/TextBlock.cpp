/*
 * Manages the life cycle of text regions and of the blocks that group them, and derives a few
 * measures from them. init puts a record into its unset state, the later stages fill it, and
 * destroy releases what a block holds. A block owns its characters but only refers to its regions,
 * so the regions must outlive their use in a block. Stroke statistics and painted masks are
 * computed from the regions currently in the list.
 */
#include "Tracking/TextDetection/Engine/TextBlock.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace VRIX
{
void TextRegion::init(TextRegion& region)
{
    region.pixels.clear();
    region.area = region.band = 0;
    region.xMin = region.yMin = region.xMax = region.yMax = 0;
    region.polarity = region.assigned = region.touchesBorder = 0;
    region.meanGrey = 0;
    // -1 marks a stroke measure not yet taken, as 0 could be mistaken for a result.
    region.strokeWidth = region.strokeSpread = -1.0f;
    region.topLeft = region.topMiddle = region.topRight = TextRegionPoint{};
    region.bottomLeft = region.bottomMiddle = region.bottomRight = TextRegionPoint{};
    region.textScore = region.textScore2 = 0;
}

void TextRegion::clear(TextRegion& region)
{
    region.pixels.clear();
}

// Joins pixels, box and area only; the outline points, stroke measures, grey mean and scores of
// the target stay as they were. Shared pixels are not removed, so they would count twice.
bool TextRegion::merge(TextRegion& target, const TextRegion& source)
{
    if (target.polarity != source.polarity)
        return false;
    const uint64_t total = target.pixels.size() + source.pixels.size();
    // Room is reserved before anything changes, so a failed allocation leaves the target
    // untouched.
    if (target.pixels.capacity() < total && !target.pixels.reserve(total))
        return false;
    for (const TextRegionPoint& p : source.pixels)
        target.pixels.pushBack(p);
    target.xMin = std::min(target.xMin, source.xMin);
    target.yMin = std::min(target.yMin, source.yMin);
    target.xMax = std::max(target.xMax, source.xMax);
    target.yMax = std::max(target.yMax, source.yMax);
    target.area += source.area;
    return true;
}

// The lists are emptied without deleting their items, so a block that still owns characters must
// go through destroy first.
void TextBlock::init(TextBlock& block)
{
    block.valid = block.notExtended = 0;
    block.verifierScore = 0;
    block.regionMask.release();
    block.textMask.release();
    block.edgeImage.release();
    block.regions.clear();
    block.characters.clear();
    block.charBoxes.clear();
    block.tallTop = block.xLine = block.baseLine = block.medianCharSize = -1;
    block.meanStrokeWidth = block.meanStrokeRatio = -1.0f;
    block.margin = 0;
    block.geometry.clear();
}

// Deletes the characters but only forgets the regions. The block object itself remains, and
// whoever allocated it deletes it.
void TextBlock::destroy(TextBlock& block)
{
    for (auto* node = block.characters.first(); node != block.characters.end(); node = node->next)
    {
        TextRegion::clear(*node->item);
        delete node->item;
    }
    block.characters.clear();
    block.regions.clear();
    block.charBoxes.clear();
    block.edgeImage.release();
    block.textMask.release();
    block.regionMask.release();
}

// The length of the left edge rounded to the nearest integer: a corner offset of (3, 40) has
// length 40.11 and gives 40.
int32_t TextBlock::leftHeight(const TextBlock& block)
{
    const float dx = block.geometry.topLeft.x - block.geometry.bottomLeft.x;
    const float dy = block.geometry.topLeft.y - block.geometry.bottomLeft.y;
    return static_cast<int32_t>(std::floor(std::sqrt(dx * dx + dy * dy) + 0.5f));
}

void TextBlock::updateStrokeStats(TextBlock& block)
{
    float widths = 0, ratios = 0;
    int32_t n = 0;
    for (auto* node = block.regions.first(); node != block.regions.end(); node = node->next)
    {
        const TextRegion& r = *node->item;
        widths += r.strokeWidth;
        // A region one row high has no ratio (the Part divides by 0).
        if (r.yMax != r.yMin)
            ratios += r.strokeWidth / static_cast<float>(r.yMax - r.yMin);
        ++n;
    }
    if (n == 0)
        return;
    // Both sums are divided by the number of all regions, so one-row regions count in the ratio's
    // mean with 0. An empty block returns earlier and keeps its old values.
    block.meanStrokeWidth = widths / static_cast<float>(n);
    block.meanStrokeRatio = ratios / static_cast<float>(n);
}

void TextBlock::paintRegions(TextBlock& block, ByteImage& mask)
{
    if (mask.empty())
        return;
    // The mask is cleared only when its zeroFill is set; otherwise the regions are painted over
    // what it already holds.
    if (mask.width != 0 && mask.height != 0 && mask.zeroFill != 0)
        mask.fill(0);
    for (auto* node = block.regions.first(); node != block.regions.end(); node = node->next)
        for (const TextRegionPoint& p : node->item->pixels)
            if (p.x >= 0 && p.y >= 0 && p.x < mask.width && p.y < mask.height)
                mask.row(p.y)[p.x] = 255;
}
}
