/*
 * Computes gradients, thresholds, bilinear resizes and masked fills, each as an independent call
 * without shared state. The entries first pass their buffers through Plane, then walk rows by
 * pointers built from the stride, so padding after a row is neither read nor written. Row offsets
 * are widened to ptrdiff_t before the multiplication, so they do not overflow 32 bits on large
 * images.
 */
#include "Platform/ImagePrimitives/LinePrimitives.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace orvex::ipp
{
namespace
{
// Stride and width are both counted in elements, so one test serves the 8-bit images and the
// 16-bit gradient planes.
bool Plane(const void* pixels, int32_t width, int32_t height, int32_t stride)
{
    return pixels != nullptr && width >= 1 && height >= 1 && stride >= width;
}
}

int SobelGradients3x3(const uint8_t* source, int32_t width, int32_t height, int32_t sourceStride, int16_t* dx,
                      int16_t* dy, int32_t gradientStride)
{
    if (!Plane(source, width, height, sourceStride) || !Plane(dx, width, height, gradientStride) ||
        !Plane(dy, width, height, gradientStride))
        return kBadArgument;
    for (int32_t y = 0; y < height; ++y)
    {
        int16_t* gx = dx + static_cast<ptrdiff_t>(y) * gradientStride;
        int16_t* gy = dy + static_cast<ptrdiff_t>(y) * gradientStride;
        for (int32_t x = 0; x < width; ++x)
        {
            // Tested before the row pointers are formed, so rows y - 1 and y + 1 exist whenever
            // they are read. An image with a side of 1 or 2 gets only zeros.
            if (y == 0 || x == 0 || y == height - 1 || x == width - 1)
            {
                gx[x] = gy[x] = 0;
                continue;
            }
            const uint8_t* a = source + static_cast<ptrdiff_t>(y - 1) * sourceStride;
            const uint8_t* b = a + sourceStride;
            const uint8_t* c = b + sourceStride;
            // Each side weighs at most 4 * 255 = 1020, so both gradients lie in -1020..1020 and
            // fit int16_t.
            gx[x] = static_cast<int16_t>((a[x + 1] + 2 * b[x + 1] + c[x + 1]) - (a[x - 1] + 2 * b[x - 1] + c[x - 1]));
            gy[x] = static_cast<int16_t>((c[x - 1] + 2 * c[x] + c[x + 1]) - (a[x - 1] + 2 * a[x] + a[x + 1]));
        }
    }
    return kOk;
}

int ThresholdBinary(const uint8_t* source, int32_t width, int32_t height, int32_t sourceStride, uint8_t* destination,
                    int32_t destinationStride, int32_t threshold)
{
    if (!Plane(source, width, height, sourceStride) || !Plane(destination, width, height, destinationStride))
        return kBadArgument;
    for (int32_t y = 0; y < height; ++y)
    {
        const uint8_t* in = source + static_cast<ptrdiff_t>(y) * sourceStride;
        uint8_t* out = destination + static_cast<ptrdiff_t>(y) * destinationStride;
        // The comparison is made in 32 bits: a threshold of 0 or less gives 255 everywhere, one
        // above 255 gives 0 everywhere.
        for (int32_t x = 0; x < width; ++x)
            out[x] = in[x] >= threshold ? 255 : 0;
    }
    return kOk;
}

int ResizeBilinear(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, int32_t sourceStride,
                   uint8_t* destination, int32_t destinationWidth, int32_t destinationHeight,
                   int32_t destinationStride)
{
    if (!Plane(source, sourceWidth, sourceHeight, sourceStride) ||
        !Plane(destination, destinationWidth, destinationHeight, destinationStride))
        return kBadArgument;
    const uint8_t* sourceEnd = source + static_cast<ptrdiff_t>(sourceHeight - 1) * sourceStride + sourceWidth;
    const uint8_t* destinationEnd =
        destination + static_cast<ptrdiff_t>(destinationHeight - 1) * destinationStride + destinationWidth;
    // Whole byte spans are compared, so two side-by-side regions of one buffer are refused as
    // well, even if they share no pixel.
    if (!(destinationEnd <= source || sourceEnd <= destination))
        return kBadArgument;
    const double sx = static_cast<double>(sourceWidth) / destinationWidth;
    const double sy = static_cast<double>(sourceHeight) / destinationHeight;
    for (int32_t y = 0; y < destinationHeight; ++y)
    {
        // Reducing 4 rows to 2 gives sy = 2 and positions 0.5 and 2.5. Enlarging 2 to 4 gives
        // -0.25 for y = 0, which is clamped to 0; with no negative positions left, the cast below
        // rounds down.
        const double fy = std::clamp((y + 0.5) * sy - 0.5, 0.0, static_cast<double>(sourceHeight - 1));
        const int32_t y0 = static_cast<int32_t>(fy), y1 = std::min(y0 + 1, sourceHeight - 1);
        const double wy = fy - y0;
        const uint8_t* r0 = source + static_cast<ptrdiff_t>(y0) * sourceStride;
        const uint8_t* r1 = source + static_cast<ptrdiff_t>(y1) * sourceStride;
        uint8_t* out = destination + static_cast<ptrdiff_t>(y) * destinationStride;
        for (int32_t x = 0; x < destinationWidth; ++x)
        {
            const double fx = std::clamp((x + 0.5) * sx - 0.5, 0.0, static_cast<double>(sourceWidth - 1));
            // In the last column x1 falls back to x0, so nothing past the row is read.
            const int32_t x0 = static_cast<int32_t>(fx), x1 = std::min(x0 + 1, sourceWidth - 1);
            const double wx = fx - x0;
            const double top = r0[x0] + (r0[x1] - r0[x0]) * wx, bottom = r1[x0] + (r1[x1] - r1[x0]) * wx;
            // The blend stays between the four source levels, so the rounded value fits a byte.
            out[x] = static_cast<uint8_t>(std::lround(top + (bottom - top) * wy));
        }
    }
    return kOk;
}

int SetMasked(uint8_t* image, int32_t width, int32_t height, int32_t stride, const uint8_t* mask, int32_t maskStride,
              uint8_t value)
{
    if (!Plane(image, width, height, stride) || !Plane(mask, width, height, maskStride))
        return kBadArgument;
    for (int32_t y = 0; y < height; ++y)
    {
        uint8_t* row = image + static_cast<ptrdiff_t>(y) * stride;
        const uint8_t* m = mask + static_cast<ptrdiff_t>(y) * maskStride;
        for (int32_t x = 0; x < width; ++x)
            if (m[x] != 0)
                row[x] = value;
    }
    return kOk;
}
}
