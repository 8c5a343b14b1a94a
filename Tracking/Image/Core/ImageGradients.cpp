/*
 * Gauges how strongly an 8-bit block varies, in one pass that adds each pixel's absolute
 * differences to its right and lower neighbours, then divides by the number of pixels visited.
 */
#include "Tracking/Image/Core/ImageGradients.h"

#include <cstdlib>

namespace VRIX
{
uint32_t MeanAbsoluteGradient(const uint8_t* block, int32_t width, int32_t height, int32_t stride)
{
    if (block == nullptr || width < 2 || height < 2)
        return 0;
    // At most 510 a pixel: 64 bits hold any block a 32-bit size allows.
    uint64_t sum = 0;
    for (int32_t y = 0; y + 1 < height; ++y)
    {
        const uint8_t* row = block + static_cast<int64_t>(y) * stride;
        // The loop ends one row early, so this row stays inside the block.
        const uint8_t* below = row + stride;
        for (int32_t x = 0; x + 1 < width; ++x)
            sum += static_cast<uint64_t>(std::abs(int32_t(row[x + 1]) - int32_t(row[x])) +
                                         std::abs(int32_t(below[x]) - int32_t(row[x])));
    }
    const uint64_t count = static_cast<uint64_t>(width - 1) * static_cast<uint64_t>(height - 1);
    return static_cast<uint32_t>(sum / count);
}
}
