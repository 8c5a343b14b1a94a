/*
 * Computes an exact dot product of byte rows and a two-pass 13-tap filter on 16-bit images. The
 * filter runs along the rows into scratch, then down scratch's columns into the destination, so
 * the source has been fully read before the first destination write. Each pass rounds and
 * saturates on its own.
 */
#include "Platform/ImagePrimitives/RowCorrelation.h"

#include <cstddef>

#include "Platform/ImagePrimitives/ImageScale.h"

namespace orvex::ipp
{
namespace
{
int16_t Saturate(int64_t value)
{
    return static_cast<int16_t>(value > 32767 ? 32767 : (value < -32768 ? -32768 : value));
}
}

int DotProductU8(const uint8_t* a, const uint8_t* b, int32_t length, uint64_t* result)
{
    if (a == nullptr || b == nullptr || result == nullptr || length < 0)
        return kBadArgument;
    // Products fit 16 bits; 32-bit partial sums hold 66,000 of them.
    uint64_t sum = 0;
    int32_t i = 0;
    while (i < length)
    {
        // A full block sums to at most 65536 x 65025 = 4,261,478,400, just under 2^32. Comparing
        // length - i keeps i + 65536 from overflowing near the top of int32.
        const int32_t end = length - i > 65536 ? i + 65536 : length;
        uint32_t partial = 0;
        for (; i < end; ++i)
            partial += static_cast<uint32_t>(a[i]) * b[i];
        sum += partial;
    }
    *result = sum;
    return kOk;
}

int CorrelateSeparable13(const int16_t* source, int32_t sourceStride, int16_t* destination,
                         int32_t destinationStride, int32_t width, int32_t height, const int16_t kernel[13],
                         int16_t* scratch)
{
    if (source == nullptr || destination == nullptr || kernel == nullptr || scratch == nullptr || width < 1 ||
        height < 1 || sourceStride < width + 12 || destinationStride < width)
        return kBadArgument;
    const ptrdiff_t stride = sourceStride;
    // Rows -6 .. height + 5 filtered along x into scratch.
    for (int32_t y = -6; y < height + 6; ++y)
    {
        const int16_t* in = source + static_cast<ptrdiff_t>(y) * stride - 6;
        int16_t* out = scratch + static_cast<ptrdiff_t>(y + 6) * width;
        for (int32_t x = 0; x < width; ++x)
        {
            // 2^14 is half a unit of the result: with a single tap of 16384, an input of 101 gives
            // (1654784 + 16384) >> 15 = 51 and -101 gives -50. The sum needs 64 bits, as 13
            // products can reach 13 x 2^30.
            int64_t sum = 1 << 14;
            for (int32_t i = 0; i < 13; ++i)
                sum += static_cast<int64_t>(kernel[i]) * in[x + i];
            out[x] = Saturate(sum >> 15);
        }
    }
    for (int32_t y = 0; y < height; ++y)
    {
        int16_t* out = destination + static_cast<ptrdiff_t>(y) * destinationStride;
        // Scratch row y holds source row y - 6, so tap 6 falls on the output row.
        const int16_t* column = scratch + static_cast<ptrdiff_t>(y) * width;
        for (int32_t x = 0; x < width; ++x)
        {
            int64_t sum = 1 << 14;
            for (int32_t i = 0; i < 13; ++i)
                sum += static_cast<int64_t>(kernel[i]) * column[static_cast<ptrdiff_t>(i) * width + x];
            out[x] = Saturate(sum >> 15);
        }
    }
    return kOk;
}
}
