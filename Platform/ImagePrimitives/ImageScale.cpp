#include "Platform/ImagePrimitives/ImageScale.h"

namespace orvex::ipp
{
int ScaleDownByFactor(const uint8_t* source, int32_t width, int32_t height, int32_t sourceStride,
                      uint8_t* destination, int32_t destinationStride, int32_t factor)
{
    if (source == nullptr || destination == nullptr || factor < 1 || factor > 64 || width < factor ||
        height < factor || width % factor != 0 || height % factor != 0 || sourceStride < width ||
        destinationStride < width / factor)
        return kBadArgument;
    const int32_t outW = width / factor;
    const int32_t outH = height / factor;
    const uint32_t area = static_cast<uint32_t>(factor * factor);
    // Column sums of one band of rows, then one division per output pixel.
    uint32_t sums[16384];
    if (outW > static_cast<int32_t>(sizeof(sums) / sizeof(sums[0])))
        return kBadArgument;
    for (int32_t y = 0; y < outH; ++y)
    {
        for (int32_t x = 0; x < outW; ++x)
            sums[x] = 0;
        for (int32_t r = 0; r < factor; ++r)
        {
            const uint8_t* row = source + static_cast<int64_t>(y * factor + r) * sourceStride;
            for (int32_t x = 0; x < outW; ++x)
            {
                const uint8_t* block = row + x * factor;
                uint32_t sum = 0;
                for (int32_t c = 0; c < factor; ++c)
                    sum += block[c];
                sums[x] += sum;
            }
        }
        uint8_t* out = destination + static_cast<int64_t>(y) * destinationStride;
        for (int32_t x = 0; x < outW; ++x)
            out[x] = static_cast<uint8_t>(sums[x] / area);
    }
    return kOk;
}
}
