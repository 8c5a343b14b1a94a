/*
 * Computes the sums behind 8 x 8 template matching (integral tables, cross products, block
 * statistics) and samples a template out of an image through an affine map. The four functions are
 * independent, keep no state and check their arguments before the first write. The sums are exact
 * integers. The extracted patch is packed, 8 bytes a row, the layout CrossCorrelate8x8Row takes
 * for its patch.
 */
#include "Platform/ImagePrimitives/PatchCorrelation.h"

#include <smmintrin.h>

#include <cstddef>

#include "Platform/ImagePrimitives/ImageScale.h"

namespace orvex::ipp
{
// Each row is first written as plain running sums, then the finished row above is added, so the
// tables build up in place from top to bottom. The largest entry, 324 x 255^2 = 21,068,100, fits
// 32 bits.
int Integral18x18(const uint8_t* window, int32_t stride, int32_t* sums, int32_t* squares, int32_t tableStride)
{
    if (window == nullptr || sums == nullptr || squares == nullptr || stride < 18 || tableStride < 19)
        return kBadArgument;
    for (int32_t r = 1; r <= 18; ++r)
    {
        const uint8_t* row = window + static_cast<ptrdiff_t>(r - 1) * stride;
        int32_t runSum = 0, runSquares = 0;
        int32_t* s = sums + static_cast<ptrdiff_t>(r) * tableStride;
        int32_t* q = squares + static_cast<ptrdiff_t>(r) * tableStride;
        for (int32_t c = 1; c <= 18; ++c)
        {
            const int32_t value = row[c - 1];
            runSum += value;
            runSquares += value * value;
            s[c] = runSum;
            q[c] = runSquares;
        }
        // Row 1 is its own running sums; later rows add the row above.
        if (r > 1)
            for (int32_t c = 1; c <= 18; ++c)
            {
                s[c] += s[c - tableStride];
                q[c] += q[c - tableStride];
            }
    }
    return kOk;
}

// Each of the 8 image rows must have count + 7 readable pixels, as candidate k covers columns k to
// k + 7. A count of 0 writes nothing.
int CrossCorrelate8x8Row(const uint8_t* patch, const uint8_t* image, int32_t stride, int32_t count,
                         int32_t* sums)
{
    if (patch == nullptr || image == nullptr || sums == nullptr || stride < 8 || count < 0)
        return kBadArgument;
    // The patch's rows widened to 16 bits once; per candidate eight
    // multiply-adds of a widened image row.
    __m128i rows[8];
    for (int32_t row = 0; row < 8; ++row)
        rows[row] = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(patch + row * 8)));
    for (int32_t k = 0; k < count; ++k)
    {
        __m128i total = _mm_setzero_si128();
        for (int32_t row = 0; row < 8; ++row)
        {
            const uint8_t* q = image + static_cast<ptrdiff_t>(row) * stride + k;
            const __m128i pixels = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)));
            // A multiply-add joins two products, at most 2 x 65025, and all 64 products together
            // reach at most 4,161,600, so no lane overflows.
            total = _mm_add_epi32(total, _mm_madd_epi16(pixels, rows[row]));
        }
        // Folds four lanes into one: 0x4E swaps the 64-bit halves, 0xB1 the neighbouring lanes.
        total = _mm_add_epi32(total, _mm_shuffle_epi32(total, 0x4E));
        total = _mm_add_epi32(total, _mm_shuffle_epi32(total, 0xB1));
        sums[k] = _mm_cvtsi128_si32(total);
    }
    return kOk;
}

int MeanVariance8x8(const uint8_t* block, int32_t stride, int32_t* sum, int32_t* sumSquares)
{
    if (block == nullptr || sum == nullptr || sumSquares == nullptr || stride < 8)
        return kBadArgument;
    int32_t s = 0, q = 0;
    for (int32_t row = 0; row < 8; ++row)
        for (int32_t i = 0; i < 8; ++i)
        {
            const int32_t value = block[static_cast<ptrdiff_t>(row) * stride + i];
            s += value;
            q += value * value;
        }
    *sum = s;
    *sumSquares = q;
    return kOk;
}
int ExtractAffinePatch8x8(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride,
                          const int32_t centre[2], const int32_t map[4], uint8_t* out)
{
    if (pixels == nullptr || centre == nullptr || map == nullptr || out == nullptr || width < 2 || height < 2 ||
        stride < width)
        return kBadArgument;
    const int64_t ax = map[0], bx = map[1], ay = map[2], by = map[3];
    const int64_t x0 = int64_t{centre[0]} - 4 * ax - 4 * bx;
    const int64_t y0 = int64_t{centre[1]} - 4 * ay - 4 * by;
    // The grid is affine: its four corners bound every sample.
    const int64_t cornerX[4] = {x0, x0 + 7 * ax, x0 + 7 * bx, x0 + 7 * ax + 7 * bx};
    const int64_t cornerY[4] = {y0, y0 + 7 * ay, y0 + 7 * by, y0 + 7 * ay + 7 * by};
    // The limits are exclusive so that the right and lower neighbours of every sample exist. With
    // width 15 the limit is 14.0: a centre x of 10.0 with unit steps samples 6.0 to 13.0 and
    // passes; width 14 puts the limit at 13.0 and is refused.
    const int64_t limitX = int64_t{width - 1} << 16, limitY = int64_t{height - 1} << 16;
    for (int c = 0; c < 4; ++c)
        if (cornerX[c] < 0 || cornerY[c] < 0 || cornerX[c] >= limitX || cornerY[c] >= limitY)
            return kPatchOutside;
    for (int64_t i = 0; i < 8; ++i)
        for (int64_t j = 0; j < 8; ++j)
        {
            const int64_t x = x0 + j * ax + i * bx, y = y0 + j * ay + i * by;
            const uint8_t* p = pixels + (y >> 16) * stride + (x >> 16);
            const int32_t fx = static_cast<int32_t>((x >> 8) & 0xFF), fy = static_cast<int32_t>((y >> 8) & 0xFF);
            // The shift rounds down on falling edges too: 20 to 10 with weight 1 gives 20 + (-10
            // >> 8) = 19. The result stays between the two pixels, so the final cast loses
            // nothing.
            const int32_t top = p[0] + ((fx * (p[1] - p[0])) >> 8);
            const int32_t bottom = p[stride] + ((fx * (p[stride + 1] - p[stride])) >> 8);
            out[8 * i + j] = static_cast<uint8_t>(top + (((bottom - top) * fy) >> 8));
        }
    return kOk;
}
}
