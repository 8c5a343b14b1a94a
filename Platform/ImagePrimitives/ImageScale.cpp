#include "Platform/ImagePrimitives/ImageScale.h"

#include <cstring>

#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif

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

namespace orvex::ipp
{
namespace
{
bool Aligned16(const void* pointer)
{
    return (reinterpret_cast<uintptr_t>(pointer) & 15u) == 0;
}

bool VectorArguments(const uint8_t* source, int32_t width, int32_t height, int32_t sourceStride,
                     const uint8_t* destination, int32_t destinationStride, int32_t factor)
{
    return source != nullptr && destination != nullptr && Aligned16(source) && Aligned16(destination) && width > 0 &&
           width % 8 == 0 && width <= kMaxVectorWidth && height > 0 && height % factor == 0 &&
           sourceStride >= width && destinationStride >= width / factor;
}

// The loads go through memcpy so the compiler may vectorise the rows: two (or
// four) bytes per destination pixel and source row, summed in wider lanes.
inline uint32_t PairSum(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return static_cast<uint32_t>(v & 0xFFu) + static_cast<uint32_t>(v >> 8);
}

inline uint32_t QuadSum(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return (v & 0xFFu) + ((v >> 8) & 0xFFu) + ((v >> 16) & 0xFFu) + (v >> 24);
}
}

int HalveImage(const uint8_t* source, int32_t width, int32_t height, int32_t sourceStride, uint8_t* destination,
               int32_t destinationStride)
{
    if (!VectorArguments(source, width, height, sourceStride, destination, destinationStride, 2))
        return kBadArgument;
    const int32_t outW = width / 2;
#if defined(__SSSE3__)
    const __m128i ones = _mm_set1_epi8(1);
#endif
    for (int32_t y = 0; y < height / 2; ++y)
    {
        const uint8_t* __restrict s0 = source + static_cast<int64_t>(2 * y) * sourceStride;
        const uint8_t* __restrict s1 = s0 + sourceStride;
        uint8_t* __restrict out = destination + static_cast<int64_t>(y) * destinationStride;
        int32_t x = 0;
#if defined(__SSSE3__)
        // Sixteen destination pixels a step: byte pairs summed into 16-bit
        // lanes (multiply-add by one), the two rows added, shifted, packed.
        for (; x + 16 <= outW; x += 16)
        {
            const __m128i* a = reinterpret_cast<const __m128i*>(s0 + 2 * x);
            const __m128i* b = reinterpret_cast<const __m128i*>(s1 + 2 * x);
            const __m128i low = _mm_srli_epi16(
                _mm_add_epi16(_mm_maddubs_epi16(_mm_loadu_si128(a), ones), _mm_maddubs_epi16(_mm_loadu_si128(b), ones)),
                2);
            const __m128i high = _mm_srli_epi16(_mm_add_epi16(_mm_maddubs_epi16(_mm_loadu_si128(a + 1), ones),
                                                              _mm_maddubs_epi16(_mm_loadu_si128(b + 1), ones)),
                                                2);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(low, high));
        }
#endif
        for (; x < outW; ++x)
            out[x] = static_cast<uint8_t>((PairSum(s0 + 2 * x) + PairSum(s1 + 2 * x)) >> 2);
    }
    return kOk;
}

int QuarterImage(const uint8_t* source, int32_t width, int32_t height, int32_t sourceStride, uint8_t* destination,
                 int32_t destinationStride)
{
    if (!VectorArguments(source, width, height, sourceStride, destination, destinationStride, 4))
        return kBadArgument;
    const int32_t outW = width / 4;
#if defined(__SSSE3__)
    const __m128i ones = _mm_set1_epi8(1);
#endif
    for (int32_t y = 0; y < height / 4; ++y)
    {
        const uint8_t* __restrict s0 = source + static_cast<int64_t>(4 * y) * sourceStride;
        const uint8_t* __restrict s1 = s0 + sourceStride;
        const uint8_t* __restrict s2 = s1 + sourceStride;
        const uint8_t* __restrict s3 = s2 + sourceStride;
        uint8_t* __restrict out = destination + static_cast<int64_t>(y) * destinationStride;
        int32_t x = 0;
#if defined(__SSSE3__)
        // Eight destination pixels from each 32 source bytes of the four
        // rows: byte pairs into 16-bit lanes, the rows added, neighbouring
        // pairs added (horizontal add), shifted; two such halves packed.
        const auto eight = [&](int32_t column) {
            __m128i sums[2];
            for (int32_t half = 0; half < 2; ++half)
            {
                const int32_t at = 4 * column + 16 * half;
                const __m128i r01 =
                    _mm_add_epi16(_mm_maddubs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s0 + at)), ones),
                                  _mm_maddubs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s1 + at)), ones));
                const __m128i r23 =
                    _mm_add_epi16(_mm_maddubs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s2 + at)), ones),
                                  _mm_maddubs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s3 + at)), ones));
                sums[half] = _mm_add_epi16(r01, r23);
            }
            return _mm_srli_epi16(_mm_hadd_epi16(sums[0], sums[1]), 4);
        };
        for (; x + 16 <= outW; x += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(eight(x), eight(x + 8)));
#endif
        for (; x < outW; ++x)
            out[x] = static_cast<uint8_t>(
                (QuadSum(s0 + 4 * x) + QuadSum(s1 + 4 * x) + QuadSum(s2 + 4 * x) + QuadSum(s3 + 4 * x)) >> 4);
    }
    return kOk;
}
}
