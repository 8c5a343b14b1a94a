/*
 * Resamples an 8-bit plane through a 3 x 3 matrix and widens 16-bit colour to four bytes a pixel.
 * Both entry points first pass their planes through ValidPlanes, which also replaces a zero stride
 * by the packed row size, so the loops work with real strides. The warp runs backwards, from each
 * destination pixel to a source position, so every destination pixel is written exactly once.
 */
#include "Platform/ImagePrimitives/PerspectiveWarp.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace orvex::ipp
{
namespace
{
// Both planes present, sized, their strides (0: a packed row) at least a
// row, and apart in memory.
bool ValidPlanes(const uint8_t* source, int32_t sourceRowBytes, int32_t sourceHeight, int32_t& sourceStride,
                 const uint8_t* destination, int32_t destinationRowBytes, int32_t height,
                 int32_t& destinationStride)
{
    // The strides are references: the caller's own copy is updated, and its loops rely on that.
    if (sourceStride == 0)
        sourceStride = sourceRowBytes;
    if (destinationStride == 0)
        destinationStride = destinationRowBytes;
    if (source == nullptr || destination == nullptr || sourceRowBytes < 1 || sourceHeight < 1 ||
        destinationRowBytes < 1 || height < 1 || sourceStride < sourceRowBytes ||
        destinationStride < destinationRowBytes)
        return false;
    // The ends lie after the last row's pixels, not its padding, and planes that merely touch are
    // accepted. Padding between rows counts as occupied, so two images interleaved side by side in
    // one buffer are refused.
    const uint8_t* sourceEnd = source + static_cast<ptrdiff_t>(sourceHeight - 1) * sourceStride + sourceRowBytes;
    const uint8_t* destinationEnd =
        destination + static_cast<ptrdiff_t>(height - 1) * destinationStride + destinationRowBytes;
    return destinationEnd <= source || sourceEnd <= destination;
}
}

int WarpPerspectiveBilinear(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, int32_t sourceStride,
                            uint8_t* destination, int32_t width, int32_t height, int32_t destinationStride,
                            const float matrix[9])
{
    if (matrix == nullptr ||
        !ValidPlanes(source, sourceWidth, sourceHeight, sourceStride, destination, width, height, destinationStride))
        return kBadArgument;
    for (int32_t i = 0; i < 9; ++i)
        if (!std::isfinite(matrix[i]))
            return kBadArgument;
    // The truncated position is below n - 1 exactly when the (non-negative)
    // position is: compared before any conversion, so no far position
    // reaches an integer.
    const float limitX = static_cast<float>(sourceWidth - 1), limitY = static_cast<float>(sourceHeight - 1);
    for (int32_t y = 0; y < height; ++y)
    {
        const float fy = static_cast<float>(y);
        // The y terms are constant along a row, so they are computed once here.
        const float u0 = matrix[1] * fy + matrix[2], v0 = matrix[4] * fy + matrix[5], w0 = matrix[7] * fy + matrix[8];
        uint8_t* out = destination + static_cast<ptrdiff_t>(y) * destinationStride;
        for (int32_t x = 0; x < width; ++x)
        {
            const float fx = static_cast<float>(x);
            const float w = matrix[6] * fx + w0;
            const float px = (matrix[0] * fx + u0) / w, py = (matrix[3] * fx + v0) / w;
            // Written as a negated conjunction so that a NaN, as from 0 / 0 when w is 0, also ends
            // up as 0. For a source width of 4 the limit is 3: px = 2.75 blends columns 2 and 3,
            // px = 3.0 gives 0. A source of width or height 1 yields only zeros.
            if (!(px >= 0.0f && py >= 0.0f && px < limitX && py < limitY))
            {
                out[x] = 0;
                continue;
            }
            const int32_t ix = static_cast<int32_t>(px), iy = static_cast<int32_t>(py);
            const float ax = px - static_cast<float>(ix), ay = py - static_cast<float>(iy);
            const uint8_t* r0 = source + static_cast<ptrdiff_t>(iy) * sourceStride + ix;
            const uint8_t* r1 = r0 + sourceStride;
            const float top = static_cast<float>(r0[0]) * (1.0f - ax) + static_cast<float>(r0[1]) * ax;
            const float bottom = static_cast<float>(r1[0]) * (1.0f - ax) + static_cast<float>(r1[1]) * ax;
            const float value = top * (1.0f - ay) + bottom * ay;
            // Caps a blend that rounding might lift past 255 before the conversion, which drops
            // the fraction: 17.5 becomes 17.
            out[x] = static_cast<uint8_t>(value < 255.0f ? value : 255.0f);
        }
    }
    return kOk;
}

int ConvertRGB565ToRGB8888(const uint8_t* source, int32_t width, int32_t height, int32_t sourceStride,
                           uint8_t* destination, int32_t destinationStride)
{
    // The width bound comes first, so 4 * width cannot overflow when the next operand evaluates
    // it.
    if (width < 1 || width > INT32_MAX / 4 ||
        !ValidPlanes(source, 2 * width, height, sourceStride, destination, 4 * width, height, destinationStride))
        return kBadArgument;
    for (int32_t y = 0; y < height; ++y)
    {
        const uint8_t* in = source + static_cast<ptrdiff_t>(y) * sourceStride;
        uint8_t* out = destination + static_cast<ptrdiff_t>(y) * destinationStride;
        for (int32_t x = 0; x < width; ++x)
        {
            uint16_t value;
            // Copied through memcpy because a source row may start at an odd address.
            std::memcpy(&value, in + 2 * x, sizeof(value));
            const uint32_t r = value >> 11, g = (value >> 5) & 63, b = value & 31;
            // For 0x8410 the fields are r = 16, g = 32, b = 16, which widen to 132, 130, 132.
            out[4 * x] = static_cast<uint8_t>(r << 3 | r >> 2);
            out[4 * x + 1] = static_cast<uint8_t>(g << 2 | g >> 4);
            out[4 * x + 2] = static_cast<uint8_t>(b << 3 | b >> 2);
            out[4 * x + 3] = 255;
        }
    }
    return kOk;
}
}
