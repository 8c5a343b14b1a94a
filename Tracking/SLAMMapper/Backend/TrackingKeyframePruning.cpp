#include "Tracking/SLAMMapper/Backend/TrackingKeyframePruning.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
// Built for the baseline the library targets; the windowed rows are chosen
// when the running CPU has AVX2.
#include <immintrin.h>
#define VRIX_PRUNING_AVX2 1
#endif

#include "Platform/Prefetch.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMTracking/Pose/PatchWarp.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"

namespace VRIX
{
namespace
{
const ImageBuffer* BaseLevel(const Keyframe& keyframe)
{
    const KeyframePyramid* pyramid = keyframe.pyramid.get();
    if (pyramid == nullptr || pyramid->levelCount() < 1 || pyramid->level(0).pixels() == nullptr)
        return nullptr;
    return &pyramid->level(0);
}

// The point's normal as the pruning reads it: its own once it has one
// (status 5 and above), its viewing directions' while it is being seen
// (1 and 2), otherwise the one read before it; made a unit vector (a zero
// normal stays zero).
// In two steps: the point's own normal read into normal (false, normal
// left alone, when the one before is used again), then made a unit vector.
bool ReadOwnNormal(const MapPoint& point, float normal[3])
{
    if (point.status >= 5)
        std::memcpy(normal, point.normal, 3 * sizeof(float));
    else if (point.status == 1 || point.status == 2)
        point.binNormal(normal);
    else
        return false;
    return true;
}

void MakeUnit(float normal[3])
{
    const float length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    if (length > 0 && std::isfinite(length))
        for (int i = 0; i < 3; ++i)
            normal[i] /= length;
}

void PointNormal(const MapPoint& point, float normal[3])
{
    ReadOwnNormal(point, normal);
    MakeUnit(normal);
}

// A box corner truncated to an integer: positions are clamped first (a
// map's positions may be anything), far enough out that the window rules
// below see them as beyond the image.
int32_t BoxValue(float v, int32_t size)
{
    const float clamped = std::fmin(std::fmax(v, -2.0f), static_cast<float>(size) + 1.0f);
    return static_cast<int32_t>(clamped);
}

bool Finite16(double v)
{
    // Positions in 16.16 fixed point that still fit 32 bits after the
    // eight steps of a patch.
    return std::isfinite(v) && std::fabs(v) < 16384.0;
}

using I16x8 = int16_t __attribute__((vector_size(16)));
using U16x8 = uint16_t __attribute__((vector_size(16)));
using U32x8 = uint32_t __attribute__((vector_size(32)));
using U8x8 = uint8_t __attribute__((vector_size(8)));

I16x8 Widen(const uint8_t* pixels)
{
    U8x8 bytes;
    std::memcpy(&bytes, pixels, sizeof(bytes));
    return __builtin_convertvector(bytes, I16x8);
}

// An observation is three dependent reads away from a keyframe's list (the
// point, its observation table's slot, the observation): asked for in
// stages ahead of the entry being read, so that the misses of several
// entries overlap instead of following one another.
constexpr uint64_t kAheadPoint = 24, kAheadSlot = 16, kAheadObservation = 8;

// entryAt gives an element's point and observation handle. Inlined always:
// a call that only prefetches counts as doing nothing, and GCC drops it.
template<class Entries, class EntryAt>
inline __attribute__((always_inline)) void PrefetchObservationChain(const Entries& entries, uint64_t i, EntryAt entryAt)
{
    const uint64_t n = entries.size();
    if (i + kAheadPoint < n)
        orvex::platform::PrefetchRead(entryAt(entries[i + kAheadPoint]).point);
    if (i + kAheadSlot < n)
    {
        const KeyframeObservation e = entryAt(entries[i + kAheadSlot]);
        orvex::platform::PrefetchRead(&e.point->observations.at(e.observation.slot));
    }
    if (i + kAheadObservation < n)
    {
        const KeyframeObservation e = entryAt(entries[i + kAheadObservation]);
        if (const Observation* observation = e.point->observations.at(e.observation.slot))
        {
            // Its handle and flag may lie in the line after its image.
            orvex::platform::PrefetchRead(observation);
            orvex::platform::PrefetchRead(&observation->active);
        }
    }
}

// Rounded to nearest in 16.16: floor(v * 65536 + 0.5), without a call (the
// values are below 2^31, where truncation and a step down give the floor).
int64_t Fixed(double v)
{
    const double shifted = v * 65536.0 + 0.5;
    const int64_t truncated = static_cast<int64_t>(shifted);
    return truncated - (static_cast<double>(truncated) > shifted ? 1 : 0);
}

// std::lround of a float below 2^31 in magnitude, without a call: half away
// from zero (the sum with 0.5 is exact in double for such floats, or too
// small to reach the next integer).
int32_t RoundHalfAway(float v)
{
    const double d = v;
    return d < 0 ? -static_cast<int32_t>(-d + 0.5) : static_cast<int32_t>(d + 0.5);
}

// The bilinear rows of a patch: row j starts at (x0 + j * down) and steps
// by along, all in 16.16 and inside the image (the caller checked the
// corners).
void SampleRowsPlain(const uint8_t* pixels, int32_t pitch, const int32_t origin[2], const int32_t along[2],
                     const int32_t down[2], uint8_t out[64])
{
    for (int32_t j = 0; j < 8; ++j)
    {
        int32_t x = origin[0] + j * down[0];
        int32_t y = origin[1] + j * down[1];
        for (int32_t i = 0; i < 8; ++i, x += along[0], y += along[1])
        {
            const uint32_t fx = static_cast<uint32_t>(x >> 8) & 255u, fy = static_cast<uint32_t>(y >> 8) & 255u;
            const uint8_t* p = pixels + (y >> 16) * pitch + (x >> 16);
            const uint32_t upper = p[0] * (256 - fx) + p[1] * fx;
            const uint32_t lower = p[pitch] * (256 - fx) + p[pitch + 1] * fx;
            out[j * 8 + i] = static_cast<uint8_t>((upper * (256 - fy) + lower * fy) >> 16);
        }
    }
}

#if defined(__SSE2__)
// The same eight samples of a row at a time. The horizontal blends fit 16
// bits unsigned (at most 255 x 256); the vertical products are made 32 bits
// wide from their low and high halves. Pixel offsets come from one 16-bit
// multiply-add per sample, so the image must be narrower and shorter than
// 32768 (the caller checks).
void SampleRowsSse2(const uint8_t* pixels, int32_t pitch, const int32_t origin[2], const int32_t along[2],
                    const int32_t down[2], uint8_t out[64])
{
    const __m128i lanesLow = _mm_setr_epi32(0, 1, 2, 3), lanesHigh = _mm_setr_epi32(4, 5, 6, 7);
    // i * along for the eight lanes (small: the grid lies in the image).
    const auto times = [](__m128i lanes, int32_t step) {
        alignas(16) int32_t v[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(v), lanes);
        return _mm_setr_epi32(v[0] * step, v[1] * step, v[2] * step, v[3] * step);
    };
    const __m128i stepX[2] = {times(lanesLow, along[0]), times(lanesHigh, along[0])};
    const __m128i stepY[2] = {times(lanesLow, along[1]), times(lanesHigh, along[1])};
    const __m128i byteMask = _mm_set1_epi32(255), highHalf = _mm_set1_epi32(static_cast<int32_t>(0xFFFF0000u));
    const __m128i rowAndColumn = _mm_set1_epi32(1 | (pitch << 16));
    const __m128i full = _mm_set1_epi16(256), lowByte = _mm_set1_epi16(255);
    for (int32_t j = 0; j < 8; ++j)
    {
        const __m128i x0 = _mm_set1_epi32(origin[0] + j * down[0]), y0 = _mm_set1_epi32(origin[1] + j * down[1]);
        __m128i fx[2], fy[2];
        alignas(16) int32_t offsets[8];
        for (int half = 0; half < 2; ++half)
        {
            const __m128i x = _mm_add_epi32(x0, stepX[half]), y = _mm_add_epi32(y0, stepY[half]);
            fx[half] = _mm_and_si128(_mm_srli_epi32(x, 8), byteMask);
            fy[half] = _mm_and_si128(_mm_srli_epi32(y, 8), byteMask);
            // (column, row) as two 16-bit halves, then column + row * pitch.
            const __m128i cell = _mm_or_si128(_mm_srli_epi32(x, 16), _mm_and_si128(y, highHalf));
            _mm_store_si128(reinterpret_cast<__m128i*>(offsets + 4 * half), _mm_madd_epi16(cell, rowAndColumn));
        }
        __m128i top = _mm_setzero_si128(), bottom = _mm_setzero_si128();
        const auto pair = [](const uint8_t* p) {
            uint16_t v;
            std::memcpy(&v, p, sizeof(v));
            return static_cast<int>(v);
        };
#define ORVEX_SAMPLE_LANE(i)                                       \
    top = _mm_insert_epi16(top, pair(pixels + offsets[i]), i);     \
    bottom = _mm_insert_epi16(bottom, pair(pixels + offsets[i] + pitch), i);
        ORVEX_SAMPLE_LANE(0)
        ORVEX_SAMPLE_LANE(1)
        ORVEX_SAMPLE_LANE(2)
        ORVEX_SAMPLE_LANE(3)
        ORVEX_SAMPLE_LANE(4)
        ORVEX_SAMPLE_LANE(5)
        ORVEX_SAMPLE_LANE(6)
        ORVEX_SAMPLE_LANE(7)
#undef ORVEX_SAMPLE_LANE
        const __m128i wx = _mm_packs_epi32(fx[0], fx[1]), wy = _mm_packs_epi32(fy[0], fy[1]);
        const __m128i rx = _mm_sub_epi16(full, wx), ry = _mm_sub_epi16(full, wy);
        const __m128i upper = _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(top, lowByte), rx),
                                            _mm_mullo_epi16(_mm_srli_epi16(top, 8), wx));
        const __m128i lower = _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(bottom, lowByte), rx),
                                            _mm_mullo_epi16(_mm_srli_epi16(bottom, 8), wx));
        const __m128i upperLow = _mm_mullo_epi16(upper, ry), upperHigh = _mm_mulhi_epu16(upper, ry);
        const __m128i lowerLow = _mm_mullo_epi16(lower, wy), lowerHigh = _mm_mulhi_epu16(lower, wy);
        const __m128i first = _mm_add_epi32(_mm_unpacklo_epi16(upperLow, upperHigh),
                                            _mm_unpacklo_epi16(lowerLow, lowerHigh));
        const __m128i second = _mm_add_epi32(_mm_unpackhi_epi16(upperLow, upperHigh),
                                             _mm_unpackhi_epi16(lowerLow, lowerHigh));
        const __m128i values = _mm_packs_epi32(_mm_srli_epi32(first, 16), _mm_srli_epi32(second, 16));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8 * j), _mm_packus_epi16(values, values));
    }
}
#endif

#ifdef VRIX_PRUNING_AVX2
// The rows of a patch read from a window of the image: rows top to
// top + rows - 1, sixteen bytes from column left each (inside the rows:
// the caller chose them so), held in both halves of a register; each
// sample's upper and lower pixel pairs are picked out of its row by a byte
// shuffle (the rows a patch row crosses each shuffled and blended in), as
// (pixel, 0, next pixel, 0). The horizontal blends are then one 16-bit
// multiply-add with (256 - fx, fx), the vertical ones 32-bit products.
__attribute__((target("avx2"))) void SampleRowsWindowAvx2(const uint8_t* pixels, int32_t pitch,
                                                          const int32_t origin[2], const int32_t along[2],
                                                          const int32_t down[2], int32_t left, int32_t top,
                                                          int32_t rows, uint8_t out[64])
{
    __m256i window[16];
    const uint8_t* first = pixels + int64_t(top) * pitch + left;
    for (int32_t r = 0; r < rows; ++r)
        window[r] =
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first + int64_t(r) * pitch)));
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i stepX = _mm256_mullo_epi32(lanes, _mm256_set1_epi32(along[0]));
    const __m256i stepY = _mm256_mullo_epi32(lanes, _mm256_set1_epi32(along[1]));
    const __m256i byteMask = _mm256_set1_epi32(255), full = _mm256_set1_epi32(256);
    // Byte indices (column, zero, column + 1, zero) per lane: 0x80 clears.
    const __m256i pairBytes = _mm256_set1_epi32(static_cast<int32_t>(0x80018000u));
    const __m256i leftColumn = _mm256_set1_epi32(left), topRow = _mm256_set1_epi32(top);
    for (int32_t j = 0; j < 8; ++j)
    {
        const int32_t rowStart = origin[1] + j * down[1];
        const __m256i x = _mm256_add_epi32(_mm256_set1_epi32(origin[0] + j * down[0]), stepX);
        const __m256i y = _mm256_add_epi32(_mm256_set1_epi32(rowStart), stepY);
        const __m256i fx = _mm256_and_si256(_mm256_srli_epi32(x, 8), byteMask);
        const __m256i fy = _mm256_and_si256(_mm256_srli_epi32(y, 8), byteMask);
        const __m256i column = _mm256_sub_epi32(_mm256_srli_epi32(x, 16), leftColumn);
        const __m256i index = _mm256_add_epi32(_mm256_add_epi32(column, _mm256_slli_epi32(column, 16)), pairBytes);
        // The rows of the first and last sample bound the row's others.
        const int32_t firstRow = (rowStart >> 16) - top, lastRow = ((rowStart + 7 * along[1]) >> 16) - top;
        const int32_t low = std::min(firstRow, lastRow), high = std::max(firstRow, lastRow);
        __m256i upperPairs = _mm256_shuffle_epi8(window[low], index);
        __m256i lowerPairs = _mm256_shuffle_epi8(window[low + 1], index);
        if (high != low)
        {
            const __m256i row = _mm256_sub_epi32(_mm256_srli_epi32(y, 16), topRow);
            for (int32_t r = low + 1; r <= high; ++r)
            {
                const __m256i here = _mm256_cmpeq_epi32(row, _mm256_set1_epi32(r));
                upperPairs = _mm256_blendv_epi8(upperPairs, _mm256_shuffle_epi8(window[r], index), here);
                lowerPairs = _mm256_blendv_epi8(lowerPairs, _mm256_shuffle_epi8(window[r + 1], index), here);
            }
        }
        const __m256i weights = _mm256_or_si256(_mm256_sub_epi32(full, fx), _mm256_slli_epi32(fx, 16));
        const __m256i upper = _mm256_madd_epi16(upperPairs, weights), lower = _mm256_madd_epi16(lowerPairs, weights);
        const __m256i blend = _mm256_add_epi32(_mm256_mullo_epi32(upper, _mm256_sub_epi32(full, fy)),
                                               _mm256_mullo_epi32(lower, fy));
        const __m256i values = _mm256_srli_epi32(blend, 16);
        const __m128i words =
            _mm_packus_epi32(_mm256_castsi256_si128(values), _mm256_extracti128_si256(values, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8 * j), _mm_packus_epi16(words, words));
    }
}

// The sharpness pass's step on sixteen pixels of 16 bits, as the SSE2 one.
__attribute__((target("avx2"))) inline void SharpnessStepAvx2(__m256i here, __m256i next, __m256i under,
                                                               __m256i& squaresX, __m256i& squaresY, __m256i& counts)
{
    const __m256i zero = _mm256_setzero_si256(), five = _mm256_set1_epi16(5);
    const __m256i dx = _mm256_sub_epi16(here, next), dy = _mm256_sub_epi16(here, under);
    const __m256i ax = _mm256_max_epi16(dx, _mm256_sub_epi16(zero, dx));
    const __m256i ay = _mm256_max_epi16(dy, _mm256_sub_epi16(zero, dy));
    const __m256i counted = _mm256_cmpgt_epi16(_mm256_max_epi16(ax, ay), five);
    const __m256i mx = _mm256_and_si256(dx, counted), my = _mm256_and_si256(dy, counted);
    squaresX = _mm256_add_epi32(squaresX, _mm256_madd_epi16(mx, mx));
    squaresY = _mm256_add_epi32(squaresY, _mm256_madd_epi16(my, my));
    counts = _mm256_sub_epi16(counts, counted);
}

// Thirty-two pixels of a row at a time from column x while they fit before
// right (the lanes' bounds per step those of the SSE2 pass); the column it
// stopped at.
__attribute__((target("avx2"))) int32_t SharpnessRowAvx2(const uint8_t* row, const uint8_t* below, int32_t x,
                                                         int32_t left, int32_t right, uint64_t& sumX, uint64_t& sumY,
                                                         uint64_t& count)
{
    const __m256i zero = _mm256_setzero_si256();
    __m256i squaresX = zero, squaresY = zero, counts = zero;
    for (; x + 32 <= right && x - left < 32 * 4096; x += 32)
    {
        const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x + 1));
        const __m256i under = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(below + x));
        SharpnessStepAvx2(_mm256_unpacklo_epi8(here, zero), _mm256_unpacklo_epi8(next, zero),
                          _mm256_unpacklo_epi8(under, zero), squaresX, squaresY, counts);
        SharpnessStepAvx2(_mm256_unpackhi_epi8(here, zero), _mm256_unpackhi_epi8(next, zero),
                          _mm256_unpackhi_epi8(under, zero), squaresX, squaresY, counts);
    }
    alignas(32) uint32_t sx[8], sy[8];
    alignas(32) uint16_t c[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(sx), squaresX);
    _mm256_store_si256(reinterpret_cast<__m256i*>(sy), squaresY);
    _mm256_store_si256(reinterpret_cast<__m256i*>(c), counts);
    for (int lane = 0; lane < 8; ++lane)
    {
        sumX += sx[lane];
        sumY += sy[lane];
    }
    for (int lane = 0; lane < 16; ++lane)
        count += c[lane];
    return x;
}

bool HasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2") != 0;
    return has;
}
#endif
}

bool PruningSimdAvailable(PruningSimd way)
{
    switch (way)
    {
    case PruningSimd::kPortable:
        return true;
    case PruningSimd::kSse2:
#if defined(__SSE2__)
        return true;
#else
        return false;
#endif
    case PruningSimd::kAvx2:
#ifdef VRIX_PRUNING_AVX2
        return HasAvx2();
#else
        return false;
#endif
    }
    return false;
}

PruningSimd WidestPruningSimd()
{
    static const PruningSimd widest = PruningSimdAvailable(PruningSimd::kAvx2)   ? PruningSimd::kAvx2
                                      : PruningSimdAvailable(PruningSimd::kSse2) ? PruningSimd::kSse2
                                                                                 : PruningSimd::kPortable;
    return widest;
}

float KeyframeImageSharpness(const ImageBuffer& image, const float boxMin[2], const float boxMax[2])
{
    return KeyframeImageSharpnessWith(WidestPruningSimd(), image, boxMin, boxMax);
}

float KeyframeImageSharpnessWith(PruningSimd way, const ImageBuffer& image, const float boxMin[2],
                                 const float boxMax[2])
{
    if (way == PruningSimd::kAvx2 && !PruningSimdAvailable(way))
        way = PruningSimd::kSse2;
    if (way == PruningSimd::kSse2 && !PruningSimdAvailable(way))
        way = PruningSimd::kPortable;
    const int32_t width = image.width(), height = image.height();
    if (image.pixels() == nullptr || width < 2 || height < 2)
        return 0.0f;
    const int32_t x0 = BoxValue(boxMin[0], width), y0 = BoxValue(boxMin[1], height);
    const int32_t x1 = BoxValue(boxMax[0], width), y1 = BoxValue(boxMax[1], height);
    int32_t left = 0, top = 0, right = width - 1, bottom = height - 1;
    if (x0 != -1 && y0 != -1 && x1 != -1 && y1 != -1)
    {
        left = std::max(x0, 0);
        top = std::max(y0, 0);
        right = std::min(x1 - 1, width - 1);
        bottom = std::min(y1 - 1, height - 1);
    }
    uint64_t sumX = 0, sumY = 0, count = 0;
    for (int32_t y = top; y < bottom; ++y)
    {
        const uint8_t* row = image.row(y);
        const uint8_t* below = image.row(y + 1);
        int32_t x = left;
#ifdef VRIX_PRUNING_AVX2
        if (way == PruningSimd::kAvx2)
            x = SharpnessRowAvx2(row, below, x, left, right, sumX, sumY, count);
#endif
#if defined(__SSE2__)
        // Sixteen pixels at a time: the dominant magnitude is the larger of
        // the two, the squares of the counted differences are summed in
        // pairs into 32-bit lanes (each lane at most 4096 steps of 2 x 255^2
        // a row), the counts in 16-bit lanes.
        if (way != PruningSimd::kPortable)
        {
            const __m128i zero = _mm_setzero_si128(), five = _mm_set1_epi16(5);
            __m128i squaresX = zero, squaresY = zero, counts = zero;
            const auto step = [&](__m128i here, __m128i next, __m128i under) {
                const __m128i dx = _mm_sub_epi16(here, next), dy = _mm_sub_epi16(here, under);
                const __m128i ax = _mm_max_epi16(dx, _mm_sub_epi16(zero, dx));
                const __m128i ay = _mm_max_epi16(dy, _mm_sub_epi16(zero, dy));
                const __m128i counted = _mm_cmpgt_epi16(_mm_max_epi16(ax, ay), five);
                const __m128i mx = _mm_and_si128(dx, counted), my = _mm_and_si128(dy, counted);
                squaresX = _mm_add_epi32(squaresX, _mm_madd_epi16(mx, mx));
                squaresY = _mm_add_epi32(squaresY, _mm_madd_epi16(my, my));
                counts = _mm_sub_epi16(counts, counted);
            };
            for (; x + 16 <= right && x - left < 16 * 4096; x += 16)
            {
                const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
                const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x + 1));
                const __m128i under = _mm_loadu_si128(reinterpret_cast<const __m128i*>(below + x));
                step(_mm_unpacklo_epi8(here, zero), _mm_unpacklo_epi8(next, zero), _mm_unpacklo_epi8(under, zero));
                step(_mm_unpackhi_epi8(here, zero), _mm_unpackhi_epi8(next, zero), _mm_unpackhi_epi8(under, zero));
            }
            alignas(16) uint32_t sx[4], sy[4];
            alignas(16) uint16_t c[8];
            _mm_store_si128(reinterpret_cast<__m128i*>(sx), squaresX);
            _mm_store_si128(reinterpret_cast<__m128i*>(sy), squaresY);
            _mm_store_si128(reinterpret_cast<__m128i*>(c), counts);
            for (int lane = 0; lane < 4; ++lane)
            {
                sumX += sx[lane];
                sumY += sy[lane];
            }
            for (int lane = 0; lane < 8; ++lane)
                count += c[lane];
        }
#endif
        // Eight pixels at a time: the squares fit 16 bits unsigned, and a
        // row's per-lane counts too (at most 4096 columns a lane).
        U32x8 laneX = {}, laneY = {};
        U16x8 laneCount = {};
        for (; x + 8 <= right && x - left < 8 * 4096; x += 8)
        {
            const I16x8 here = Widen(row + x), next = Widen(row + x + 1), under = Widen(below + x);
            const I16x8 dx = here - next, dy = here - under;
            const I16x8 ax = (dx ^ (dx >> 15)) - (dx >> 15), ay = (dy ^ (dy >> 15)) - (dy >> 15);
            const I16x8 larger = ax > ay;  // all ones or 0 per lane, as the other masks
            const I16x8 counted = ((ax & larger) | (ay & ~larger)) >= 6;
            const U16x8 mask = reinterpret_cast<const U16x8&>(counted);
            const U16x8 sx = reinterpret_cast<const U16x8&>(dx), sy = reinterpret_cast<const U16x8&>(dy);
            laneX += __builtin_convertvector((sx * sx) & mask, U32x8);
            laneY += __builtin_convertvector((sy * sy) & mask, U32x8);
            laneCount += mask & 1;
        }
        for (int lane = 0; lane < 8; ++lane)
        {
            sumX += laneX[lane];
            sumY += laneY[lane];
            count += laneCount[lane];
        }
        for (; x < right; ++x)
        {
            const int32_t dx = row[x] - row[x + 1];
            const int32_t dy = row[x] - below[x];
            const int32_t ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
            if ((ax > ay ? ax : ay) < 6)
                continue;
            sumX += static_cast<uint64_t>(dx * dx);
            sumY += static_cast<uint64_t>(dy * dy);
            ++count;
        }
    }
    if (count == 0)
        return 0.0f;
    return static_cast<float>(std::sqrt(static_cast<double>(sumX + sumY) / static_cast<double>(count)) * 0.00390625);
}

bool SampleSteppedPatch(const ImageBuffer& image, const float steps[4], const float centre[2], NccPatch& patch)
{
    return SampleSteppedPatchWith(WidestPruningSimd(), image, steps, centre, patch);
}

bool SampleSteppedPatchWith(PruningSimd way, const ImageBuffer& image, const float steps[4], const float centre[2],
                            NccPatch& patch)
{
    const int32_t width = image.width(), height = image.height();
    if (image.pixels() == nullptr || width < 2 || height < 2)
        return false;
    for (int i = 0; i < 4; ++i)
        if (!Finite16(steps[i]))
            return false;
    const double startX = centre[0] - 4.0 * steps[0] - 4.0 * steps[1];
    const double startY = centre[1] - 4.0 * steps[2] - 4.0 * steps[3];
    if (!Finite16(startX) || !Finite16(startY))
        return false;
    const int64_t sx[2] = {Fixed(steps[0]), Fixed(steps[2])};  // one step along the patch's rows
    const int64_t sy[2] = {Fixed(steps[1]), Fixed(steps[3])};  // one step down its columns
    const int64_t origin[2] = {Fixed(startX), Fixed(startY)};
    const int64_t limit[2] = {int64_t(width - 1) * 65536, int64_t(height - 1) * 65536};
    // The grid's four corners, each axis at once (the grid lies in their hull).
    int64_t nearest[2], farthest[2];
    for (int axis = 0; axis < 2; ++axis)
    {
        const int64_t first = origin[axis], along = first + 7 * sx[axis], down = first + 7 * sy[axis];
        const int64_t across = along + 7 * sy[axis];
        const int64_t low = std::min(std::min(first, along), std::min(down, across));
        const int64_t high = std::max(std::max(first, along), std::max(down, across));
        if (low < 0 || high >= limit[axis])
            return false;
        nearest[axis] = low >> 16;
        farthest[axis] = high >> 16;
    }
    // Every grid point lies within the corners' hull, inside the image: 32
    // bits hold each position.
    const int32_t pitch = image.bufferWidth();
    const int32_t start[2] = {static_cast<int32_t>(origin[0]), static_cast<int32_t>(origin[1])};
    const int32_t along[2] = {static_cast<int32_t>(sx[0]), static_cast<int32_t>(sx[1])};
    const int32_t down[2] = {static_cast<int32_t>(sy[0]), static_cast<int32_t>(sy[1])};
    // The SSE2 rows make offsets in 16 bits.
    const bool small = pitch < 32768 && height < 32768;
    // The window holds sixteen columns and rows: a grid that fits (the usual
    // one), its window's rows kept inside the image's.
    const bool windowed = width >= 16 && farthest[0] + 2 - nearest[0] <= 16 && farthest[1] + 2 - nearest[1] <= 16;
    if (way == PruningSimd::kAvx2 && (!windowed || !PruningSimdAvailable(way)))
        way = PruningSimd::kSse2;
    if (way == PruningSimd::kSse2 && (!small || !PruningSimdAvailable(way)))
        way = PruningSimd::kPortable;
    uint8_t* out = patch.pixels;
    switch (way)
    {
#ifdef VRIX_PRUNING_AVX2
    case PruningSimd::kAvx2:
        SampleRowsWindowAvx2(image.pixels(), pitch, start, along, down,
                             static_cast<int32_t>(std::min<int64_t>(nearest[0], width - 16)),
                             static_cast<int32_t>(nearest[1]), static_cast<int32_t>(farthest[1] + 2 - nearest[1]), out);
        break;
#endif
#if defined(__SSE2__)
    case PruningSimd::kSse2:
        SampleRowsSse2(image.pixels(), pitch, start, along, down, out);
        break;
#endif
    default:
        SampleRowsPlain(image.pixels(), pitch, start, along, down, out);
        break;
    }
    patch.reset();
    return true;
}

namespace
{
uint64_t SlotOf(const MapPoint* point, uint64_t mask)
{
    return ((reinterpret_cast<uintptr_t>(point) >> 4) * 0x9E3779B97F4A7C15ull >> 20) & mask;
}
}

bool KeyframeObservationLookup::build(Keyframe& keyframe)
{
    handle = keyframe.handle;
    m_Usable = false;
    uint64_t capacity = 16;
    while (capacity < 2 * keyframe.observations.size())
        capacity *= 2;
    m_Slots.truncate(0);
    if (!m_Slots.resize(capacity))
        return false;
    for (Slot& slot : m_Slots)
        slot = Slot{nullptr, {0, 0}, 0};
    m_Mask = capacity - 1;
    m_Usable = true;
    for (const KeyframeObservation& entry : keyframe.observations)
    {
        uint64_t at = SlotOf(entry.point, m_Mask);
        while (m_Slots[at].point != nullptr && m_Slots[at].point != entry.point)
            at = (at + 1) & m_Mask;
        Slot& slot = m_Slots[at];
        if (slot.point != nullptr)
            continue;  // listed twice
        slot.point = entry.point;
        if (const Observation* seen = entry.point->findObservation(keyframe.handle))
        {
            slot.image[0] = seen->image[0];
            slot.image[1] = seen->image[1];
            slot.seen = 1;
        }
    }
    return true;
}

bool KeyframeObservationLookup::find(const MapPoint* point, float image[2]) const
{
    for (uint64_t at = SlotOf(point, m_Mask);; at = (at + 1) & m_Mask)
    {
        const Slot& slot = m_Slots[at];
        if (slot.point == point)
        {
            image[0] = slot.image[0];
            image[1] = slot.image[1];
            return slot.seen != 0;
        }
        if (slot.point == nullptr)
            return false;
    }
}

KitString MapCommandPruneTrackingKeyframe::resultText(int32_t code) const
{
    static const ResultText texts[] = {{1, "Succeeded pruning tracking keyframe"},
                                       {-1, "Failed to prune tracking keyframe"}};
    return TextOf(texts, code);
}

KitString MapCommandPruneTrackingKeyframe::description() const
{
    return Format("MapCommandPruneTrackingKeyframe: id %d (generation %d)", int(map & 0xFFFFu), int(map >> 16));
}

int32_t MapCommandPruneTrackingKeyframe::execute(SLAMMapperBackend& backend)
{
    if (!CompleteHandle(map))
        return -1;
    SLAMMap* live = backend.mapStore().findMap(map);
    if (live == nullptr)
        return -1;
    // The traces are debugging outputs: off unless the back end asks.
    const bool trace = backend.settings().pruningTrace != 0;
    if (!scoreKeyframes(*live, trace))
        return -1;
    selectKeyframes(*live);
    // What scoring kept for the selection (some 48 bytes an observation).
    m_Seen.clear();
    m_SeenRanges.clear();
    if (trace)
        writeData();
    if (apply)
        applyPruning(*live);
    if (!trace || !report)
        return 1;
    // Once applied, the map has changed: a report that cannot be written
    // must not keep the back end from stamping and publishing it.
    return writeReport() || apply ? 1 : -1;
}

bool MapCommandPruneTrackingKeyframe::scoreKeyframes(SLAMMap& live, bool trace)
{
    double sum[3] = {0, 0, 0};
    uint64_t valid = 0;
    // A point whose position is not finite would make every direction NaN.
    live.points.forEach([&](const SmartPtr<MapPoint>& point) {
        const float* p = point->position;
        if (point->valid == 0 || !std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
            return;
        for (int i = 0; i < 3; ++i)
            sum[i] += p[i];
        ++valid;
    });
    if (valid == 0)
        return false;
    for (int i = 0; i < 3; ++i)
        centroid[i] = static_cast<float>(sum[i] / static_cast<double>(valid));
    if (trace)
        if (KitOutputFile* file = StorageManager::instance().createFile(StoragePath("centre.csv", kStorageFull), 2))
        {
            file->printf("%f,%f,%f\n", centroid[0], centroid[1], centroid[2]);
            KitOutputFile::destroy(file);
        }

    records.truncate(0);
    m_Seen.truncate(0);
    m_SeenRanges.truncate(0);
    uint64_t listed = 0;
    live.keyframes.forEach([&](const SmartPtr<Keyframe>& keyframe) { listed += keyframe->observations.size(); });
    bool seenComplete = m_Seen.reserve(listed);
    live.keyframes.forEach([&](const SmartPtr<Keyframe>& keyframe) {
        PruneRecord record;
        record.handle = keyframe->handle;
        record.keyframe = keyframe.get();
        record.observationCount = static_cast<int32_t>(std::min<uint64_t>(keyframe->activeObservations, INT32_MAX));
        float e[3];
        for (int i = 0; i < 3; ++i)
            e[i] = keyframe->pose.centre[i] - centroid[i];
        const float length = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
        for (float& v : e)
            v = length > 0 ? v / length : 0.0f;
        const ImageBuffer* base = BaseLevel(*keyframe);
        float boxMin[2] = {base != nullptr ? float(base->width()) : 0.0f, base != nullptr ? float(base->height()) : 0.0f};
        float boxMax[2] = {0, 0};
        float normal[3] = {0, 0, 0};
        double alignment = 0;
        uint64_t counted = 0;
        // The observations first, each asked for early (they are scattered),
        // then the sums.
        m_Shared.truncate(0);
        const KitVector<KeyframeObservation>& entries = keyframe->observations;
        SharedSighting* sightings = m_Shared.appendUninitialised(entries.size());
        // What the measures read of the keyframe's observations, kept as
        // they are read here (the map does not change before them). An empty
        // list needs no room (and may get a null pointer for none).
        const uint64_t firstSeen = m_Seen.size();
        SeenEntry* kept = sightings != nullptr ? m_Seen.appendUninitialised(entries.size()) : nullptr;
        const bool keeping = kept != nullptr || entries.empty();
        seenComplete = seenComplete && keeping;
        uint64_t seen = 0;
        for (uint64_t i = 0; i < entries.size() && sightings != nullptr; ++i)
        {
            PrefetchObservationChain(entries, i, [](const KeyframeObservation& e) { return e; });
            const KeyframeObservation& entry = entries[i];
            const Observation* observation = entry.point->observations.findItem(entry.observation);
            if (observation == nullptr)
                continue;
            orvex::platform::PrefetchRead(observation);
            // What the sums and the measures take of the point, read while
            // its lines are here.
            const MapPoint* point = entry.point;
            const bool valid = point->valid != 0;
            float own[3] = {0, 0, 0};
            const bool hasOwn = valid && ReadOwnNormal(*point, own);
            if (kept != nullptr)
            {
                SeenEntry& e = kept[seen];
                e.point = entry.point;
                std::memcpy(e.image, observation->image, sizeof(e.image));
                std::memcpy(e.normal, own, sizeof(own));
                std::memcpy(e.position, point->position, sizeof(e.position));
                e.valid = valid;
                e.ownNormal = hasOwn;
            }
            SharedSighting& sighting = sightings[seen++];
            sighting.point = entry.point;
            sighting.usable = observation->active != 0 && valid && point->status != 0;
            sighting.ownNormal = hasOwn;
            std::memcpy(sighting.normal, own, sizeof(own));
            std::memcpy(sighting.imageA, observation->image, sizeof(sighting.imageA));
        }
        m_Shared.truncate(seen);
        if (keeping)
        {
            m_Seen.truncate(firstSeen + seen);
            seenComplete = m_SeenRanges.pushBack(SeenRange{keyframe->handle, firstSeen, seen}) && seenComplete;
        }
        for (const SharedSighting& sighting : m_Shared)
        {
            if (sighting.usable == 0)
                continue;
            // As fmin and fmax (a NaN position leaves the box), without calls.
            for (int i = 0; i < 2; ++i)
            {
                const float v = sighting.imageA[i];
                boxMin[i] = v < boxMin[i] ? v : boxMin[i];
                boxMax[i] = v > boxMax[i] ? v : boxMax[i];
            }
            if (sighting.ownNormal != 0)
                std::memcpy(normal, sighting.normal, sizeof(normal));
            MakeUnit(normal);
            alignment += e[0] * normal[0] + e[1] * normal[1] + e[2] * normal[2] + 1.0;
            ++counted;
        }
        float d = counted > 0 ? static_cast<float>(alignment / (2.0 * static_cast<double>(counted))) : 0.0f;
        if (useSharpness)
            d *= base != nullptr ? KeyframeImageSharpness(*base, boxMin, boxMax) : 0.0f;
        record.score = d * static_cast<float>(record.observationCount);
        if (record.score <= std::max(scoreThreshold, 0.0f))
            record.state = PruneRecord::kDropped;
        records.pushBack(record);
    });
    const auto byHandle = [](KeyframeHandle a, KeyframeHandle b) {
        return a.id != b.id ? a.id < b.id : a.slot < b.slot;
    };
    std::sort(records.begin(), records.end(),
              [&](const PruneRecord& a, const PruneRecord& b) { return byHandle(a.handle, b.handle); });
    // In the records' order (handles are unique), or none: the measures
    // then read the map.
    if (seenComplete && m_SeenRanges.size() == records.size())
        std::sort(m_SeenRanges.begin(), m_SeenRanges.end(),
                  [&](const SeenRange& a, const SeenRange& b) { return byHandle(a.handle, b.handle); });
    else
        m_SeenRanges.truncate(0);
    return true;
}

void MapCommandPruneTrackingKeyframe::selectKeyframes(SLAMMap& live)
{
    // The picks in the order the greedy choice makes them: highest score
    // first, ties in record order (a score at or below -1, or NaN, is never
    // picked). Only the picked record's state changes between picks, so one
    // sort gives the same order as a search per pick.
    KitVector<uint32_t> order;
    for (uint64_t i = 0; i < records.size(); ++i)
        if (records[i].state == PruneRecord::kCandidate && records[i].score > -1.0f)
            order.pushBack(static_cast<uint32_t>(i));
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return records[a].score > records[b].score; });
    // The kept keyframes as their lookups, in the order they were kept.
    m_Lookups.truncate(0);
    for (uint32_t index : order)
    {
        PruneRecord& record = records[index];
        Keyframe* candidate = live.keyframes.find(record.handle).get();
        bool covered = false;
        for (uint64_t k = 0; k < m_Lookups.size() && candidate != nullptr && !covered; ++k)
        {
            const KeyframeObservationLookup& lookup = m_Lookups[k];
            Keyframe* kept = live.keyframes.find(lookup.handle).get();
            if (kept == nullptr)
                continue;
            PruneMatch match;
            measureWith(*candidate, *kept, lookup.usable() ? &lookup : nullptr, seenOf(index, record.handle), match);
            covered = covers(match, record.observationCount);
        }
        record.state = covered ? PruneRecord::kDropped : PruneRecord::kKept;
        if (covered || candidate == nullptr)
            continue;
        // A lookup that cannot be had leaves the measures to scan.
        if (m_Lookups.emplaceBack())
            m_Lookups.back().build(*candidate);
    }
}

bool MapCommandPruneTrackingKeyframe::covers(const PruneMatch& match, int32_t candidateObservations) const
{
    if (match.score > minimumMatchScore && match.count > minimumMatches)
        return true;
    // Fewer matches than asked can still cover a candidate that sees little:
    // most of what it sees, matched nearly as well.
    const int64_t most = static_cast<int64_t>(0.8 * candidateObservations);
    const int64_t nearly = static_cast<int64_t>(minimumMatchScore * 0.9);
    return match.count >= most && match.count < minimumMatches && match.score > nearly;
}

bool MapCommandPruneTrackingKeyframe::measure(SLAMMap& live, KeyframeHandle candidate, KeyframeHandle keptHandle,
                                              PruneMatch& out)
{
    Keyframe* a = live.keyframes.find(candidate).get();
    Keyframe* b = live.keyframes.find(keptHandle).get();
    if (a == nullptr || b == nullptr)
        return false;
    measureWith(*a, *b, nullptr, nullptr, out);
    return true;
}

const MapCommandPruneTrackingKeyframe::SeenRange* MapCommandPruneTrackingKeyframe::seenOf(uint64_t record,
                                                                                          KeyframeHandle handle) const
{
    if (record >= m_SeenRanges.size() || m_SeenRanges.size() != records.size())
        return nullptr;
    const SeenRange& range = m_SeenRanges[record];
    return range.handle.id == handle.id && range.handle.slot == handle.slot ? &range : nullptr;
}

void MapCommandPruneTrackingKeyframe::measureWith(Keyframe& keyframeA, Keyframe& keyframeB,
                                                  const KeyframeObservationLookup* lookup, const SeenRange* seenA,
                                                  PruneMatch& out)
{
    Keyframe* a = &keyframeA;
    Keyframe* b = &keyframeB;
    out = PruneMatch();
    const ImageBuffer* imageA = BaseLevel(*a);
    const ImageBuffer* imageB = BaseLevel(*b);
    // A keyframe without images (a detached one) has no patch to find.
    if (a->observations.empty() || imageA == nullptr || imageB == nullptr)
        return;
    float poseA[12], poseB[12];
    a->pose.matrix(poseA);
    b->pose.matrix(poseB);
    float normal[3] = {0, 0, 0};
    int64_t sum = 0;
    int32_t count = 0;
    // In passes, so that the reads of scattered points and observations
    // overlap: the entries B sees too (with where B saw them), then A's
    // observations of them (as scoring kept them, or read now), then what
    // the patches need of the points copied in, then the warps, then the
    // patches.
    const auto seenByB = [&](const MapPoint* point, SharedSighting& shared) {
        if (lookup != nullptr)
            return lookup->find(point, shared.imageB);
        const Observation* seenB = const_cast<MapPoint*>(point)->findObservation(b->handle);
        if (seenB == nullptr)
            return false;
        shared.imageB[0] = seenB->image[0];
        shared.imageB[1] = seenB->image[1];
        return true;
    };
    const KitVector<KeyframeObservation>& entries = a->observations;
    m_Shared.truncate(0);
    SharedSighting* sightings = m_Shared.appendUninitialised(seenA != nullptr ? seenA->count : entries.size());
    if (sightings == nullptr)
        return;
    uint64_t shared = 0;
    if (seenA != nullptr)
    {
        const SeenEntry* first = m_Seen.data() + seenA->first;
        for (uint64_t i = 0; i < seenA->count; ++i)
        {
            SharedSighting& sighting = sightings[shared];
            const SeenEntry& e = first[i];
            if (!seenByB(e.point, sighting))
                continue;
            sighting.point = e.point;
            sighting.usable = e.valid;
            sighting.ownNormal = e.ownNormal;
            std::memcpy(sighting.imageA, e.image, sizeof(sighting.imageA));
            std::memcpy(sighting.normal, e.normal, sizeof(sighting.normal));
            std::memcpy(sighting.position, e.position, sizeof(sighting.position));
            ++shared;
        }
        m_Shared.truncate(shared);
    }
    else
    {
        for (const KeyframeObservation& entry : entries)
        {
            SharedSighting& sighting = sightings[shared];
            if (!seenByB(entry.point, sighting))
                continue;
            orvex::platform::PrefetchRead(entry.point);
            sighting.point = entry.point;
            sighting.observation = entry.observation;
            ++shared;
        }
        m_Shared.truncate(shared);
        for (uint64_t i = 0; i < m_Shared.size(); ++i)
        {
            PrefetchObservationChain(m_Shared, i, [](const SharedSighting& e) {
                return KeyframeObservation{e.point, e.observation};
            });
            SharedSighting& sighting = m_Shared[i];
            const Observation* observation = sighting.point->observations.findItem(sighting.observation);
            sighting.usable = observation != nullptr;
            if (observation != nullptr)
                std::memcpy(sighting.imageA, observation->image, sizeof(sighting.imageA));
        }
    }
    // The normals in list order (one read for an earlier entry may be used
    // again), then the warps: in a pass of their own, where one warp's chain
    // of divisions overlaps the next one's.
    for (SharedSighting& sighting : m_Shared)
    {
        if (sighting.usable == 0)
            continue;
        if (seenA != nullptr)
        {
            if (sighting.ownNormal != 0)
                std::memcpy(normal, sighting.normal, sizeof(normal));
            MakeUnit(normal);
        }
        else
        {
            if (sighting.point->valid == 0)
            {
                sighting.usable = 0;
                continue;
            }
            PointNormal(*sighting.point, normal);
            std::memcpy(sighting.position, sighting.point->position, sizeof(sighting.position));
        }
        std::memcpy(sighting.normal, normal, sizeof(normal));
    }
    // Four at a time; an entry that does not warp is dropped from the
    // patch pass.
    SharedSighting* group[4];
    int32_t grouped = 0;
    const auto warpGroup = [&] {
        const float* positions[4];
        const float* normals[4];
        for (int32_t i = 0; i < grouped; ++i)
        {
            positions[i] = group[i]->position;
            normals[i] = group[i]->normal;
        }
        float forward[4][4];
        const uint32_t warped = PatchWarp::fromNormalFour(positions, normals, grouped, poseA, a->calibration, poseB,
                                                          b->calibration, forward);
        for (int32_t i = 0; i < grouped; ++i)
        {
            SharedSighting& shared = *group[i];
            const float* f = forward[i];
            const float det = f[0] * f[3] - f[1] * f[2];
            if ((warped & (1u << i)) == 0 || !(std::fabs(det) > 0) || !std::isfinite(det))
            {
                shared.usable = 0;
                continue;
            }
            // The sampler's steps: the inverse of the forward warp.
            shared.steps[0] = f[3] / det;
            shared.steps[1] = -f[1] / det;
            shared.steps[2] = -f[2] / det;
            shared.steps[3] = f[0] / det;
        }
        grouped = 0;
    };
    for (SharedSighting& shared : m_Shared)
    {
        if (shared.usable == 0)
            continue;
        group[grouped++] = &shared;
        if (grouped == 4)
            warpGroup();
    }
    if (grouped > 0)
        warpGroup();
    const uint8_t* pixelsA = imageA->pixels();
    const int64_t pitchA = imageA->bufferWidth();
    const uint8_t* pixelsB = imageB->pixels();
    const int64_t pitchB = imageB->bufferWidth();
    for (uint64_t k = 0; k < m_Shared.size(); ++k)
    {
        // The rows the next patch will read (about its centre) and search.
        if (k + 1 < m_Shared.size() && m_Shared[k + 1].usable != 0)
        {
            const float* next = m_Shared[k + 1].imageA;
            if (next[0] >= 4 && next[1] >= 5 && next[0] < float(imageA->width()) &&
                next[1] + 5 < float(imageA->height()))
                for (int32_t r = -5; r <= 4; ++r)
                {
                    orvex::platform::PrefetchRead(pixelsA + (int64_t(next[1]) + r) * pitchA + int64_t(next[0]) - 4);
                    orvex::platform::PrefetchRead(pixelsA + (int64_t(next[1]) + r) * pitchA + int64_t(next[0]) + 5);
                }
            const float* there = m_Shared[k + 1].imageB;
            if (there[0] >= 6 && there[1] >= 6 && there[0] + 6 < float(imageB->width()) &&
                there[1] + 6 < float(imageB->height()))
                for (int32_t r = -6; r <= 5; ++r)
                {
                    orvex::platform::PrefetchRead(pixelsB + (int64_t(there[1]) + r) * pitchB + int64_t(there[0]) - 6);
                    orvex::platform::PrefetchRead(pixelsB + (int64_t(there[1]) + r) * pitchB + int64_t(there[0]) + 6);
                }
        }
        const SharedSighting& shared = m_Shared[k];
        if (shared.usable == 0)
            continue;
        NccPatch patch;
        if (!SampleSteppedPatch(*imageA, shared.steps, shared.imageA, patch))
            continue;
        const float bx = shared.imageB[0], by = shared.imageB[1];
        if (!(std::fabs(bx) < 1e6f) || !(std::fabs(by) < 1e6f))
            continue;
        const Point2I centre = {RoundHalfAway(bx), RoundHalfAway(by)};
        if (searchLog != nullptr)
            searchLog->pushBack(PrunePatchSearch{patch, imageB, centre});
        float found[2];
        const int32_t result = MatchPatchNcc(m_Search, patch, *imageB, centre, 1, found, true, 0, 1500);
        ++patchSearches;
        if (result >= -126)
        {
            sum += result;
            ++count;
        }
    }
    out.count = count;
    out.score = count > 0 ? static_cast<int32_t>(sum / count) : kNccInvalid;
}

void MapCommandPruneTrackingKeyframe::applyPruning(SLAMMap& live)
{
    for (PruneRecord& record : records)
    {
        if (record.state != PruneRecord::kDropped)
            continue;
        if (erase)
            live.keyframes.remove(record.handle);
        else if (Keyframe* keyframe = live.keyframes.find(record.handle).get())
            keyframe->detach();
        record.keyframe = nullptr;
    }
}

void MapCommandPruneTrackingKeyframe::writeData() const
{
    KitOutputFile* file = StorageManager::instance().createFile(StoragePath("data.csv", kStorageFull), 2);
    if (file == nullptr)
        return;
    for (const PruneRecord& record : records)
    {
        const float* c = record.keyframe != nullptr ? record.keyframe->pose.centre : nullptr;
        file->printf("%d,%d,%f,%f,%f,%f,%d\n", int(record.handle.id), record.observationCount, record.score,
                     c != nullptr ? c[0] : 0.0f, c != nullptr ? c[1] : 0.0f, c != nullptr ? c[2] : 0.0f, record.state);
    }
    KitOutputFile::destroy(file);
}

bool MapCommandPruneTrackingKeyframe::writeReport() const
{
    KitOutputFile* file =
        StorageManager::instance().createFile(StoragePath("trackingPruningOutput.txt", kStorageFull), 2);
    if (file == nullptr)
        return false;
    file->printf("pruning tracking data\n1\n%d\n", int(records.size()));
    for (const PruneRecord& record : records)
        file->printf("%d  %d\n", int(record.handle.id), record.state != PruneRecord::kDropped ? 1 : 0);
    KitOutputFile::destroy(file);
    return true;
}
}
