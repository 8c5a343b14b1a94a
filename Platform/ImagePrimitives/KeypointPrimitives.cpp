#include "Platform/ImagePrimitives/KeypointPrimitives.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace orvex::ipp
{
namespace
{
bool ImageArguments(const uint8_t* source, int32_t width, int32_t height, int32_t sourceStride,
                    const uint8_t* destination, int32_t destinationStride, int32_t minimumSide)
{
    return source != nullptr && destination != nullptr && width >= minimumSide && height >= minimumSide &&
           sourceStride >= width && destinationStride >= 1;
}

// floor(sqrt(v)) of a 64-bit value.
uint64_t IntegerSqrt64(uint64_t v)
{
    uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<double>(v)));
    while (r * r > v)
        --r;
    while ((r + 1) * (r + 1) <= v)
        ++r;
    return r;
}
}

int GaussianSmooth3x3(const uint8_t* source, int32_t width, int32_t height, int32_t sourceStride,
                      uint8_t* destination, int32_t destinationStride)
{
    if (!ImageArguments(source, width, height, sourceStride, destination, destinationStride, 1) ||
        destinationStride < width)
        return kBadArgument;
    // One row of vertical sums (1 2 1) at a time, then the horizontal pass.
    uint16_t sums[4096 + 2];
    if (width > 4096)
        return kBadArgument;
    for (int32_t y = 0; y < height; ++y)
    {
        const uint8_t* above = source + static_cast<int64_t>(y > 0 ? y - 1 : 0) * sourceStride;
        const uint8_t* middle = source + static_cast<int64_t>(y) * sourceStride;
        const uint8_t* below = source + static_cast<int64_t>(y + 1 < height ? y + 1 : y) * sourceStride;
        for (int32_t x = 0; x < width; ++x)
            sums[x + 1] = static_cast<uint16_t>(above[x] + 2 * middle[x] + below[x]);
        sums[0] = sums[1];
        sums[width + 1] = sums[width];
        uint8_t* out = destination + static_cast<int64_t>(y) * destinationStride;
        for (int32_t x = 0; x < width; ++x)
            out[x] = static_cast<uint8_t>((sums[x] + 2 * sums[x + 1] + sums[x + 2] + 8) >> 4);
    }
    return kOk;
}

int ScaleImageTwoThirds(const uint8_t* source, int32_t width, int32_t height, int32_t sourceStride,
                        uint8_t* destination, int32_t destinationStride)
{
    if (!ImageArguments(source, width, height, sourceStride, destination, destinationStride, 3) ||
        destinationStride < width / 3 * 2)
        return kBadArgument;
    const int32_t outW = width / 3 * 2, outH = height / 3 * 2;
    for (int32_t oy = 0; oy < outH; ++oy)
    {
        // Output row 2k from source rows 3k (x2) and 3k + 1; row 2k + 1 from 3k + 2 (x2) and 3k + 1.
        const int32_t block = oy / 2 * 3;
        const uint8_t* nearRow = source + static_cast<int64_t>(block + (oy & 1) * 2) * sourceStride;
        const uint8_t* farRow = source + static_cast<int64_t>(block + 1) * sourceStride;
        uint8_t* out = destination + static_cast<int64_t>(oy) * destinationStride;
        for (int32_t ox = 0; ox < outW; ++ox)
        {
            const int32_t column = ox / 2 * 3;
            const int32_t nearX = column + (ox & 1) * 2, farX = column + 1;
            const int32_t sum = 4 * nearRow[nearX] + 2 * nearRow[farX] + 2 * farRow[nearX] + farRow[farX];
            out[ox] = static_cast<uint8_t>((sum + 4) / 9);
        }
    }
    return kOk;
}

int32_t PatchDescriptor36(const uint8_t* patch, const DescriptorWeights& weights, int8_t* descriptor)
{
    int32_t sums[kDescriptorLength] = {};
    for (int32_t r = 0; r < 15; ++r)
    {
        const uint8_t* row = patch + (r + 1) * 17 + 1;
        for (int32_t c = 0; c < 15; ++c)
        {
            const int32_t w = weights.entries[r][c][0];
            const int32_t cell = weights.entries[r][c][1];
            if (cell > kDescriptorLength - 4)
                continue;
            const int32_t dx = w * (row[c + 1] - row[c - 1]);
            const int32_t dy = w * (row[c + 17] - row[c - 17]);
            sums[cell] += dx;
            sums[cell + 1] += dy;
            sums[cell + 2] += std::abs(dx);
            sums[cell + 3] += std::abs(dy);
        }
    }
    uint64_t normSquared = 0;
    int32_t largest = 0;
    for (int32_t& v : sums)
    {
        v >>= 3;
        normSquared += static_cast<uint64_t>(static_cast<int64_t>(v) * v);
        largest = std::abs(v) > largest ? std::abs(v) : largest;
    }
    if (normSquared == 0)
        return 0;
    int64_t bound = static_cast<int64_t>(20 * IntegerSqrt64(normSquared) / 128);
    if (bound < 1)
        bound = 1;
    if (largest <= bound)
        bound = largest;
    const float scale = 127.0f / static_cast<float>(bound);
    int32_t outNorm = 0;
    for (int32_t i = 0; i < kDescriptorLength; ++i)
    {
        int64_t v = sums[i];
        v = v > bound ? bound : (v < -bound ? -bound : v);
        const int32_t q = static_cast<int32_t>(scale * static_cast<float>(v));
        descriptor[i] = static_cast<int8_t>(q);
        outNorm += static_cast<int32_t>(descriptor[i]) * descriptor[i];
    }
    return outNorm;
}

void descriptorDistances36x4(const int8_t* a, float invNormA, const int8_t* const b[4], const float invNormB[4],
                             float distances[4])
{
    for (int32_t k = 0; k < 4; ++k)
        distances[k] = 2.0f - 2.0f * static_cast<float>(dotProduct36(a, b[k])) * invNormA * invNormB[k];
}
}
