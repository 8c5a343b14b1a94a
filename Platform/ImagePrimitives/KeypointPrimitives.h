#pragma once
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Platform/ImagePrimitives/ImageScale.h"  // kOk, kBadArgument

// The image-processing primitives of keypoint description and matching:
// 3 x 3 smoothing, the two-thirds scale-down, the 36-value descriptor of a
// 17 x 17 patch and the descriptor dot products. 8-bit images are addressed
// by their first pixel and their row stride in bytes; descriptors are 36
// signed bytes. Entries that take images check their arguments and answer
// non-zero (kBadArgument), writing nothing, when they fail.
namespace orvex::ipp
{
constexpr int32_t kDescriptorLength = 36;

// Gaussian smoothing with the weights 1 2 1 along both axes (sum 16, rounded
// to nearest); the border pixels repeat the image's outermost row and
// column. Source and destination must not overlap.
int GaussianSmooth3x3(const uint8_t* source, int32_t width, int32_t height, int32_t sourceStride,
                      uint8_t* destination, int32_t destinationStride);

// (width / 3) x 2 by (height / 3) x 2: every 3 x 3 block becomes 2 x 2, each
// output pixel weighting its nearer source pixel twice along each axis
// (weights 4 2 2 1 over 9, rounded to nearest). Sides of at least 3.
int ScaleImageTwoThirds(const uint8_t* source, int32_t width, int32_t height, int32_t sourceStride,
                        uint8_t* destination, int32_t destinationStride);

// The descriptor's weight table: 15 x 15 interior pixels of the patch, each
// {weight, cell code}; the cell code is the first of the cell's four sums.
struct DescriptorWeights
{
    uint8_t entries[15][15][2];
};

// The descriptor of a 17 x 17 patch (rows 17 bytes apart): per interior
// pixel the central differences dx, dy weighted by the table accumulate
// (w dx, w dy, |w dx|, |w dy|) into the pixel's cell; the 36 sums, shifted
// right by 3, are clipped to +-b (b = max(1, 20 isqrt(norm^2) / 128), or the
// largest magnitude when nothing needs clipping) and scaled to 127 / b. The
// squared norm of the 36 bytes written, or 0 (nothing written) when the sums
// are all zero.
int32_t PatchDescriptor36(const uint8_t* patch, const DescriptorWeights& weights, int8_t* descriptor);

// The kit's one weight table: a Gaussian of the distance from the patch
// centre times a tent within each 5 x 5 cell of the 3 x 3 grid. Both the
// detector's descriptor and the relocalisation index's rotated patches use it.
void StandardDescriptorWeights(DescriptorWeights& weights);
// True when the table's cells are the 3 x 3 grid of 5 x 5 pixels (code
// 4 (3 (row / 5) + column / 5)) and every weight is at most 128.
bool DescriptorWeightsOnGrid(const DescriptorWeights& weights);
// PatchDescriptor36 for a table on the grid (the same bytes and answer),
// a row of pixels at a time where the target has SSSE3.
int32_t PatchDescriptor36Grid(const uint8_t* patch, const DescriptorWeights& weights, int8_t* descriptor);

// The integer dot product of two descriptors (inline: the searchers and
// readers call it per feature; SSE2 where the target has it).
inline int32_t dotProduct36(const int8_t* a, const int8_t* b)
{
#if defined(__SSE2__)
    auto load = [](const int8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    // Bytes widened to 16 bits (sign by an arithmetic shift), multiplied
    // pairwise into 32-bit sums.
    auto madd = [](__m128i x, __m128i y) {
        const __m128i xl = _mm_srai_epi16(_mm_unpacklo_epi8(x, x), 8), yl = _mm_srai_epi16(_mm_unpacklo_epi8(y, y), 8);
        const __m128i xh = _mm_srai_epi16(_mm_unpackhi_epi8(x, x), 8), yh = _mm_srai_epi16(_mm_unpackhi_epi8(y, y), 8);
        return _mm_add_epi32(_mm_madd_epi16(xl, yl), _mm_madd_epi16(xh, yh));
    };
    int32_t ta, tb;
    std::memcpy(&ta, a + 32, 4);
    std::memcpy(&tb, b + 32, 4);
    __m128i sum = _mm_add_epi32(madd(load(a), load(b)), madd(load(a + 16), load(b + 16)));
    sum = _mm_add_epi32(sum, madd(_mm_cvtsi32_si128(ta), _mm_cvtsi32_si128(tb)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(sum);
#else
    int32_t sum = 0;
    for (int32_t i = 0; i < kDescriptorLength; ++i)
        sum += static_cast<int32_t>(a[i]) * b[i];
    return sum;
#endif
}

// 2 - 2 dot(a, b_i) invNorm(a) invNorm(b_i) for four descriptors b_i at once.
void descriptorDistances36x4(const int8_t* a, float invNormA, const int8_t* const b[4], const float invNormB[4],
                             float distances[4]);
}
