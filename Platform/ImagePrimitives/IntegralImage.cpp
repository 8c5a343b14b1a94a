#include "Platform/ImagePrimitives/IntegralImage.h"

#include <cstddef>
#include <cstring>

#include "Platform/ImagePrimitives/ImageScale.h"

namespace orvex::ipp
{
int IntegralImage8u32s(const uint8_t* source, int32_t width, int32_t height, int32_t sourceStride,
                       int32_t* destination, int32_t destinationStride)
{
    constexpr int64_t kMaxPixels = 0x7FFFFFFF / 255;
    if (source == nullptr || destination == nullptr || width < 1 || height < 1 || sourceStride < width ||
        int64_t(destinationStride) < (int64_t(width) + 1) * int64_t(sizeof(int32_t)) ||
        destinationStride % int32_t(sizeof(int32_t)) != 0 || int64_t(width) * height > kMaxPixels)
        return kBadArgument;
    const ptrdiff_t pitch = destinationStride / ptrdiff_t(sizeof(int32_t));
    std::memset(destination, 0, (size_t(width) + 1) * sizeof(int32_t));
    for (int32_t y = 0; y < height; ++y)
    {
        const uint8_t* row = source + ptrdiff_t(y) * sourceStride;
        const int32_t* above = destination + ptrdiff_t(y) * pitch;
        int32_t* out = destination + ptrdiff_t(y + 1) * pitch;
        int32_t sum = 0;
        out[0] = 0;
        for (int32_t x = 0; x < width; ++x)
        {
            sum += row[x];
            out[x + 1] = above[x + 1] + sum;
        }
    }
    return kOk;
}
}
