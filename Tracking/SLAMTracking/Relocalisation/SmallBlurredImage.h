#pragma once
// An 8-bit image shrunk to a small size by box averages: each output pixel
// the mean of a box of the source centred on its footprint, optionally
// wider than the footprint (blur), from a mirrored-border copy of the source
// and its integral image, four look-ups per box whatever its size. The map
// keeps small blurred images of its keyframes (boxes three output pixels
// wide); the small-blurred-image relocaliser takes plain area means (one).
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Image/Core/ImageBuffer.h"

namespace VRIX
{
struct BoxRange
{
    int32_t first = 0;  // padded columns (rows) first ... end - 1
    int32_t end = 0;
};

// The caller's work object, reused from call to call: its buffers only grow.
struct SmallBlurredImageWork
{
    ImageBuffer padded;
    ImageBufferI32 integral;
    KitVector<BoxRange> columns, rows, narrowColumns, narrowRows;
    // 1 / box length in 16 fractional bits, per box.
    KitVector<int32_t> columnScales, rowScales, narrowColumnScales, narrowRowScales;
};

// Bit 0 of the flags: two boxes, the given one and one of 0.7 its half
// lengths, averaged.
constexpr uint32_t kSmallBlurredTwoBoxes = 1;

// source into destination at the destination's own size; width is the box
// length in output pixels. Nothing happens for an empty image, a width not
// above 0, or a padded copy past 8,421,504 pixels (its sums would pass 32
// bits).
void BuildSmallBlurredImage(SmallBlurredImageWork& work, const ImageBuffer& source, ImageBuffer& destination,
                            uint32_t flags, float width);
}
