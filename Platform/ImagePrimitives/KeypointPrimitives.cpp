/*
 * Smooths and shrinks 8-bit images and turns 17 x 17 patches into 36-byte descriptors that can be
 * compared by distance. A descriptor needs a weight table first: PatchDescriptor36 follows the
 * cell codes in the table, while the Grid version assumes the 3 x 3 layout, so
 * DescriptorWeightsOnGrid must hold before it is used. Both end in FinishDescriptor, which keeps
 * shifting, clipping and rounding the same on either path. No state is kept between calls.
 */
#include "Platform/ImagePrimitives/KeypointPrimitives.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif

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
    // A double holds 53 significant bits, so the root of a large v can be slightly off either way;
    // the loops move it until r * r <= v < (r + 1) * (r + 1).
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
    // The stack row has room for 4096 columns plus a repeated edge at each end, so wider images
    // are refused before anything is written.
    if (width > 4096)
        return kBadArgument;
    for (int32_t y = 0; y < height; ++y)
    {
        // Row 0 serves as its own upper neighbour and the last row as its own lower one. Source
        // row y is read again for output row y + 1, so writing in place would spoil the result.
        const uint8_t* above = source + static_cast<int64_t>(y > 0 ? y - 1 : 0) * sourceStride;
        const uint8_t* middle = source + static_cast<int64_t>(y) * sourceStride;
        const uint8_t* below = source + static_cast<int64_t>(y + 1 < height ? y + 1 : y) * sourceStride;
        for (int32_t x = 0; x < width; ++x)
            sums[x + 1] = static_cast<uint16_t>(above[x] + 2 * middle[x] + below[x]);
        sums[0] = sums[1];
        sums[width + 1] = sums[width];
        uint8_t* out = destination + static_cast<int64_t>(y) * destinationStride;
        // A flat image of 255 gives sums of 1020 and a total of 4080 + 8, which shifts to 255, so
        // the byte cannot overflow.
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
    // Columns and rows after the last full block of three are dropped: width 8 gives 4 outputs,
    // from source columns 0-5.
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
            // Output column 2 has near column 3 and far column 4; output column 3 has near column
            // 5 and the same far column 4.
            const int32_t nearX = column + (ox & 1) * 2, farX = column + 1;
            const int32_t sum = 4 * nearRow[nearX] + 2 * nearRow[farX] + 2 * farRow[nearX] + farRow[farX];
            out[ox] = static_cast<uint8_t>((sum + 4) / 9);
        }
    }
    return kOk;
}

namespace
{
// The 36 sums shifted, clipped and scaled into the descriptor; its squared
// norm, or 0 when the sums are all zero.
int32_t FinishDescriptor(int32_t* sums, int8_t* descriptor)
{
    uint64_t normSquared = 0;
    int32_t largest = 0;
    for (int32_t i = 0; i < kDescriptorLength; ++i)
    {
        // The shift rounds down, not toward zero: 7 becomes 0 but -1 stays -1. The norm, the bound
        // and the scaling use these shifted values.
        const int32_t v = sums[i] >>= 3;
        normSquared += static_cast<uint64_t>(static_cast<int64_t>(v) * v);
        largest = std::abs(v) > largest ? std::abs(v) : largest;
    }
    // The descriptor bytes stay untouched here, so callers must test for 0 before reading them.
    // Past this point largest is at least 1, so scale never divides by 0.
    if (normSquared == 0)
        return 0;
    // A single sum of 800 shifts to 100; the norm is 100, the bound 2000 / 128 = 15, and the 100
    // is clipped to 15. A norm of 6 or less would give 0 and is raised to 1.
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
        // The cast drops the fraction: with bound 15, a value of 10 scales to 84.67 and is stored
        // as 84. The returned norm is summed from the stored bytes.
        const int32_t q = static_cast<int32_t>(scale * static_cast<float>(v));
        descriptor[i] = static_cast<int8_t>(q);
        outNorm += static_cast<int32_t>(descriptor[i]) * descriptor[i];
    }
    return outNorm;
}
}

int32_t PatchDescriptor36(const uint8_t* patch, const DescriptorWeights& weights, int8_t* descriptor)
{
    int32_t sums[kDescriptorLength] = {};
    // A run of pixels of one cell (the usual row of 5) sums in registers.
    int32_t open = -1, sx = 0, sy = 0, ax = 0, ay = 0;
    auto flush = [&] {
        if (open >= 0)
        {
            sums[open] += sx;
            sums[open + 1] += sy;
            sums[open + 2] += ax;
            sums[open + 3] += ay;
        }
        open = -1;
        sx = sy = ax = ay = 0;
    };
    for (int32_t r = 0; r < 15; ++r)
    {
        // Skips the outer ring: interior pixel (0, 0) is byte 18, so the neighbours at -1, +1, -17
        // and +17 stay within the 289 bytes.
        const uint8_t* row = patch + (r + 1) * 17 + 1;
        for (int32_t c = 0; c < 15; ++c)
        {
            const int32_t w = weights.entries[r][c][0];
            const int32_t cell = weights.entries[r][c][1];
            // Code 32 is the last with room for four sums; a pixel with a larger code adds nothing
            // and leaves the open run as it is.
            if (cell > kDescriptorLength - 4)
                continue;
            if (cell != open)
            {
                flush();
                open = cell;
            }
            const int32_t dx = w * (row[c + 1] - row[c - 1]);
            const int32_t dy = w * (row[c + 17] - row[c - 17]);
            sx += dx;
            sy += dy;
            ax += std::abs(dx);
            ay += std::abs(dy);
        }
    }
    flush();
    return FinishDescriptor(sums, descriptor);
}

void StandardDescriptorWeights(DescriptorWeights& weights)
{
    uint8_t isqrt[256];
    for (int32_t i = 0; i < 256; ++i)
    {
        int32_t r = 0;
        while ((r + 1) * (r + 1) <= i)
            ++r;
        isqrt[i] = static_cast<uint8_t>(r);
    }
    int32_t gauss[32];
    for (int32_t i = 0; i < 32; ++i)
        gauss[i] = static_cast<int32_t>(11.0f * std::exp(-static_cast<float>(i * i) / 50.0f));
    for (int32_t r = 0; r < 15; ++r)
        for (int32_t c = 0; c < 15; ++c)
        {
            const int32_t dx = c - 7, dy = r - 7;
            const int32_t du = c % 5 - 2, dv = r % 5 - 2;
            // The centre pixel gets 11 * 4 = 44, the largest weight. Corner (0, 0) has squared
            // distance 98, root 9, gauss 2 and tent 4 - 2, so its weight is 4.
            const int32_t weight = gauss[isqrt[dx * dx + dy * dy]] * (4 - isqrt[du * du + dv * dv]);
            weights.entries[r][c][0] = static_cast<uint8_t>(weight & 0xFF);
            weights.entries[r][c][1] = static_cast<uint8_t>(4 * (3 * (r / 5) + c / 5));
        }
}

// The grid version multiplies in signed 16-bit lanes and never reads the cell codes. A weight of
// 128 gives at most 128 * 255 = 32640, which fits; 129 * 255 = 32895 would not. Tables that fail
// here need PatchDescriptor36.
bool DescriptorWeightsOnGrid(const DescriptorWeights& weights)
{
    for (int32_t r = 0; r < 15; ++r)
    {
        for (int32_t c = 0; c < 15; ++c)
        {
            if (weights.entries[r][c][0] > 128 || weights.entries[r][c][1] != 4 * (3 * (r / 5) + c / 5))
                return false;
        }
    }
    return true;
}

int32_t PatchDescriptor36Grid(const uint8_t* patch, const DescriptorWeights& weights, int8_t* descriptor)
{
#if defined(__SSSE3__)
    int32_t sums[kDescriptorLength];
    const __m128i zero = _mm_setzero_si128();
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    // Lanes of the low half are columns 0-7, of the high half 8-15 (15 has
    // weight 0): the cells' lanes as 16-bit ones.
    const __m128i cell0 = _mm_setr_epi16(1, 1, 1, 1, 1, 0, 0, 0);
    const __m128i cell1Low = _mm_setr_epi16(0, 0, 0, 0, 0, 1, 1, 1);
    const __m128i cell1High = _mm_setr_epi16(1, 1, 0, 0, 0, 0, 0, 0);
    const __m128i cell2 = _mm_setr_epi16(0, 0, 1, 1, 1, 1, 1, 0);
    auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    for (int32_t band = 0; band < 3; ++band)
    {
        __m128i acc[3][4];
        for (auto& cell : acc)
            for (__m128i& q : cell)
                q = zero;
        for (int32_t r = 5 * band; r < 5 * band + 5; ++r)
        {
            const uint8_t* row = patch + (r + 1) * 17 + 1;
            // Weights: the low byte of each {weight, cell} pair; columns 7-14
            // loaded and moved down a lane (no read past the table).
            const __m128i wLow = _mm_and_si128(load(&weights.entries[r][0][0]), lowBytes);
            const __m128i wHigh = _mm_srli_si128(_mm_and_si128(load(&weights.entries[r][7][0]), lowBytes), 2);
            // Each load takes 16 bytes though 15 columns count; at r = 14 the one from row + 17
            // ends at byte 288, the last of the patch.
            const __m128i left = load(row - 1), right = load(row + 1), up = load(row - 17), down = load(row + 17);
            const __m128i q[2][4] = {
                {_mm_mullo_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(right, zero), _mm_unpacklo_epi8(left, zero)), wLow),
                 _mm_mullo_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(down, zero), _mm_unpacklo_epi8(up, zero)), wLow)},
                {_mm_mullo_epi16(_mm_sub_epi16(_mm_unpackhi_epi8(right, zero), _mm_unpackhi_epi8(left, zero)), wHigh),
                 _mm_mullo_epi16(_mm_sub_epi16(_mm_unpackhi_epi8(down, zero), _mm_unpackhi_epi8(up, zero)), wHigh)}};
            __m128i v[2][4];
            for (int32_t h = 0; h < 2; ++h)
            {
                v[h][0] = q[h][0];
                v[h][1] = q[h][1];
                v[h][2] = _mm_abs_epi16(q[h][0]);
                v[h][3] = _mm_abs_epi16(q[h][1]);
            }
            for (int32_t k = 0; k < 4; ++k)
            {
                // Multiplying by a 0 or 1 mask selects a cell's columns and adds lane pairs as
                // 32-bit values, so the totals do not overflow 16 bits. Cell 1 covers columns 5-9
                // and needs both halves.
                acc[0][k] = _mm_add_epi32(acc[0][k], _mm_madd_epi16(v[0][k], cell0));
                acc[1][k] = _mm_add_epi32(acc[1][k], _mm_add_epi32(_mm_madd_epi16(v[0][k], cell1Low),
                                                                   _mm_madd_epi16(v[1][k], cell1High)));
                acc[2][k] = _mm_add_epi32(acc[2][k], _mm_madd_epi16(v[1][k], cell2));
            }
        }
        for (int32_t cell = 0; cell < 3; ++cell)
        {
            for (int32_t k = 0; k < 4; ++k)
            {
                __m128i t = acc[cell][k];
                t = _mm_add_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(1, 0, 3, 2)));
                t = _mm_add_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(2, 3, 0, 1)));
                sums[4 * (3 * band + cell) + k] = _mm_cvtsi128_si32(t);
            }
        }
    }
    return FinishDescriptor(sums, descriptor);
#else
    return PatchDescriptor36(patch, weights, descriptor);
#endif
}

// With true inverse norms this is the squared distance of the unit vectors: about 0 for equal
// directions, 2 for orthogonal and 4 for opposite ones. PatchDescriptor36 returns the squared
// norm, so its root must be taken before inverting.
void descriptorDistances36x4(const int8_t* a, float invNormA, const int8_t* const b[4], const float invNormB[4],
                             float distances[4])
{
    for (int32_t k = 0; k < 4; ++k)
        distances[k] = 2.0f - 2.0f * static_cast<float>(dotProduct36(a, b[k])) * invNormA * invNormB[k];
}
}
