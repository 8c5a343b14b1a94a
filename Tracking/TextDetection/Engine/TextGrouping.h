#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/TextDetection/Engine/TextBlock.h"

namespace VRIX
{
// Bands of image rows that some region covers; every region gets the index
// of its band.
namespace RowBands
{
// Regions must lie inside the image rows (0 <= yMin <= yMax < height);
// others keep band 0.
void assign(int32_t width, int32_t height, const KitVector<TextRegion*>& regions);
}

// Linked groups of pairing regions of one list become blocks.
namespace TextBlockBuilder
{
// Appends the blocks (two or more regions each) to blocks. Pairs are
// tested only within a row band: pairs of two bands never pair, and the
// groups of a union-find do not depend on the order of its unions.
void group(const KitVector<TextRegion*>& regions, TextBlockList& blocks);
}

// The detector's passes over the block list: fit, split, extend, remove.
namespace TextBlockFitter
{
void fitAll(int32_t imageWidth, TextBlockList& blocks);
void extendAll(TextBlockList& blocks, const KitVector<TextRegion*>& darkRegions,
               const KitVector<TextRegion*>& brightRegions);
void removeContained(TextBlockList& blocks);
}
}
