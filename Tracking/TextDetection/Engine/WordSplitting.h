#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/TextDetection/Engine/TextBlock.h"

namespace VRIX
{
// The characters of a rectified line: connected components of a mask.
namespace CharacterComponents
{
// 8-connected components of the mask's pixels of 128 or more, 3 x 3 or
// larger, as owned regions appended to out, sorted and merged; the number
// found before merging. recordTallTop stores the top row of the highest
// component taller than 24 rows (48 when none) in block.tallTop.
int32_t find(TextBlock& block, const ByteImage& mask, TextList<TextRegion>& out, bool recordTallTop);
// Stable sort by xMin, then neighbours overlapping by 0.43478 of the
// narrower one merge (the merged record is freed).
void sortAndMerge(TextList<TextRegion>& list);
// Cuts and merge hints of the character boxes from the region-mask
// components.
void reconcile(TextList<TextRegion>& regionComponents, KitVector<CharBox>& boxes);
}

// Where the lower-case top and the base line run in a text mask.
namespace TextLineRows
{
bool estimate(const ByteImage& textMask, int32_t& baseLine, int32_t& xLine);
// Gaps of at most maxGap pixels between two 255 pixels of a row (column)
// filled; target may be source.
void closeRowGaps(const ByteImage& source, ByteImage& target, int32_t maxGap);
void closeColumnGaps(const ByteImage& source, ByteImage& target, int32_t maxGap);
}

namespace WordGaps
{
void findSplits(TextBlock& line, KitVector<CharBox>& boxes, KitVector<int32_t>& splits);
// Two-class iteration of the threshold over the values; the gap score.
float twoClassThreshold(const KitVector<int32_t>& values, float& threshold);
}

namespace WordBuilder
{
// A word of the line's columns xMin..xMax: images, boxes, geometry,
// corners in the camera image and the line's regions it holds.
void build(TextBlock& line, int32_t xMin, int32_t xMax, const KitVector<CharBox>& boxes, TextBlock& word);
}

namespace WordSplitter
{
// The line's words (owned blocks) appended to words; none when the line
// stays one word (its boxes then go to line.charBoxes).
void split(TextBlock& line, TextBlockList& words);
}

// Frees every region of an owned region list and empties it.
void DestroyRegions(TextList<TextRegion>& list);
}
