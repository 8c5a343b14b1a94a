#include "Platform/ImagePrimitives/ImageStatistics.h"

#include <smmintrin.h>

#include <cstddef>

#include "Platform/ImagePrimitives/ImageScale.h"

namespace orvex::ipp
{
int ImageMeanVariance(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, double* mean,
                      double* variance)
{
    if (pixels == nullptr || mean == nullptr || variance == nullptr || width < 1 || height < 1 || stride < width)
        return kBadArgument;
    // Exact integer sums: a row's sums fit 32 bits up to 2^32 / 255^2 pixels,
    // rows are added in 64 bits.
    uint64_t sum = 0, squares = 0;
    const __m128i zero = _mm_setzero_si128();
    for (int32_t y = 0; y < height; ++y)
    {
        const uint8_t* row = pixels + static_cast<ptrdiff_t>(y) * stride;
        int32_t x = 0;
        __m128i rowSum = zero, rowSquares = zero;
        for (; x + 16 <= width && x < 65536; x += 16)
        {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
            rowSum = _mm_add_epi64(rowSum, _mm_sad_epu8(v, zero));
            const __m128i low = _mm_unpacklo_epi8(v, zero), high = _mm_unpackhi_epi8(v, zero);
            rowSquares = _mm_add_epi32(rowSquares, _mm_add_epi32(_mm_madd_epi16(low, low), _mm_madd_epi16(high, high)));
        }
        alignas(16) uint64_t sums[2];
        alignas(16) uint32_t quads[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(sums), rowSum);
        _mm_store_si128(reinterpret_cast<__m128i*>(quads), rowSquares);
        sum += sums[0] + sums[1];
        squares += static_cast<uint64_t>(quads[0]) + quads[1] + quads[2] + quads[3];
        for (; x < width; ++x)
        {
            sum += row[x];
            squares += static_cast<uint64_t>(row[x]) * row[x];
        }
    }
    const double count = static_cast<double>(width) * static_cast<double>(height);
    const double m = static_cast<double>(sum) / count;
    const double v = static_cast<double>(squares) / count - m * m;
    *mean = m;
    *variance = v > 0 ? v : 0;
    return kOk;
}
}
