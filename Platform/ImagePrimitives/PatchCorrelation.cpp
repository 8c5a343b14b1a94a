#include "Platform/ImagePrimitives/PatchCorrelation.h"

#include <smmintrin.h>

#include <cstddef>

#include "Platform/ImagePrimitives/ImageScale.h"

namespace orvex::ipp
{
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
            total = _mm_add_epi32(total, _mm_madd_epi16(pixels, rows[row]));
        }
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
}
