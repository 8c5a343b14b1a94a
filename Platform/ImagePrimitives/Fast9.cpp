/*
 * Finds FAST-9 corners with SSE2, sixteen centres at a time, and finishes each row one pixel at a
 * time. The four public entry points pack their arguments and hand them to Fast9DetectInto, which
 * validates them, scans rows top to bottom and passes each hit to a local emit step that applies
 * the mask, the capacity and the optional score. Both the block and the single-pixel path turn the
 * circle into 16-bit brighter and darker patterns and look them up in one shared table, so they
 * accept the same pixels.
 */
#include "Platform/ImagePrimitives/Fast9.h"
#include "Platform/ImagePrimitives/Fast9Detection.h"

#include <emmintrin.h>

#include <cstddef>

#include "Platform/ImagePrimitives/ImageScale.h"

namespace orvex::ipp
{
namespace
{
// Bit p of the table: the 16-bit circle pattern p holds 9 contiguous set
// bits (bit 15 next to bit 0).
struct ArcTable
{
    uint64_t words[1024];
    ArcTable()
    {
        // The constructor only sets bits, so the words must already be zero. The one instance, in
        // Arcs(), is static and its storage is zeroed before construction; an automatic instance
        // would start with garbage.
        for (uint32_t pattern = 0; pattern < 65536; ++pattern)
        {
            int run = 0, best = 0;
            // Going round the 16 bits twice counts a run that crosses from bit 15 to bit 0. For
            // 0xF01F, bits 12-15 and then 0-4 give a run of 9 at i = 20, so bit 31 of word 960 is
            // set.
            for (int i = 0; i < 32; ++i)
            {
                run = (pattern >> (i & 15)) & 1 ? run + 1 : 0;
                best = run > best ? run : best;
            }
            if (best >= 9)
                words[pattern >> 6] |= uint64_t{1} << (pattern & 63);
        }
    }
    bool has(uint32_t pattern) const { return (words[pattern >> 6] >> (pattern & 63)) & 1; }
};

const ArcTable& Arcs()
{
    // Built on first use; C++ makes the initialisation of a local static thread-safe.
    static const ArcTable table;
    return table;
}

// Neighbouring entries must stay neighbours on the circle, since the table looks for runs of
// consecutive indices. Entries 0, 4, 8 and 12 must stay the compass points, because the block
// path's quick rejection reads them by index.
constexpr int kCircle[16][2] = {{0, 3},  {1, 3},   {2, 2},   {3, 1},   {3, 0},  {3, -1}, {2, -2}, {1, -3},
                                {0, -3}, {-1, -3}, {-2, -2}, {-3, -1}, {-3, 0}, {-3, 1}, {-2, 2}, {-1, 3}};

struct Circle
{
    // Distances from a centre to its circle pixels, valid for one stride only. With stride 640,
    // entry 0 is 1920 and entry 12 is -3.
    ptrdiff_t offsets[16];
    explicit Circle(int32_t stride)
    {
        for (int i = 0; i < 16; ++i)
            offsets[i] = kCircle[i][0] + static_cast<ptrdiff_t>(kCircle[i][1]) * stride;
    }
};

bool PassesAt(const uint8_t* p, const Circle& circle, int32_t threshold, const ArcTable& arcs)
{
    // 32-bit sums cannot wrap, and both comparisons are strict: with centre 100 and threshold 20,
    // 121 is brighter and 79 is darker, but 120 and 80 are neither.
    const int32_t high = *p + threshold, low = *p - threshold;
    uint32_t brighter = 0, darker = 0;
    for (int i = 0; i < 16; ++i)
    {
        const int32_t value = p[circle.offsets[i]];
        brighter |= static_cast<uint32_t>(value > high) << i;
        darker |= static_cast<uint32_t>(value < low) << i;
    }
    return arcs.has(brighter) || arcs.has(darker);
}

// Unsigned a > b per byte, as 0xFF lanes.
inline __m128i Greater(__m128i a, __m128i b)
{
    // SSE2 compares bytes for order only as signed values. The saturated difference is 0 exactly
    // when a <= b, so the test for zero is inverted.
    return _mm_xor_si128(_mm_cmpeq_epi8(_mm_subs_epu8(a, b), _mm_setzero_si128()), _mm_set1_epi8(-1));
}

// PassesAt at each threshold of the bisection, the circle read once into
// sixteen lanes: a centre plus or minus a threshold past 0-255 saturates,
// which no value can pass, as in the plain comparison.
int32_t Score(const uint8_t* p, const Circle& circle, int32_t threshold, const ArcTable& arcs)
{
    alignas(16) uint8_t ring[16];
    for (int i = 0; i < 16; ++i)
        ring[i] = p[circle.offsets[i]];
    const __m128i values = _mm_load_si128(reinterpret_cast<const __m128i*>(ring));
    const __m128i centre = _mm_set1_epi8(static_cast<char>(*p));
    // Bisection is valid because raising the threshold can only clear pattern bits. With centre
    // 100, an arc of nine at 150, the rest at 100 and threshold 20, it tries 137, 78, 49, 63, 56,
    // 52 and 50; only 49 passes, and that is the score.
    return BisectFast9Score(threshold, [&](int32_t t) {
        const __m128i step = _mm_set1_epi8(static_cast<char>(t));
        const uint32_t brighter = static_cast<uint32_t>(_mm_movemask_epi8(Greater(values, _mm_adds_epu8(centre, step))));
        const uint32_t darker = static_cast<uint32_t>(_mm_movemask_epi8(Greater(_mm_subs_epu8(centre, step), values)));
        return arcs.has(brighter) || arcs.has(darker);
    });
}

// Positive results mean a smaller mask, negative ones a larger mask, and 999 no match. Both sides
// must match at the same power of two: for a 640x480 image, 160x120 gives 2 and 1280x960 gives -1.
int MaskShift(const Fast9Mask& mask, int32_t width, int32_t height)
{
    const int32_t mw = mask.width, mh = mask.height;
    if (mw == width && mh == height)
        return 0;
    for (int k = 1; k <= 3; ++k)
    {
        if (mw == width << k && mh == height << k)
            return -k;
        if (width == mw << k && height == mh << k)
            return k;
    }
    return 999;
}

bool Masked(const Fast9Mask& mask, int shift, int32_t x, int32_t y)
{
    // With shift 2, x = 37 maps to mask column 9, which is bit 0x40 of byte 1. A larger mask is
    // sampled at one point per pixel, not over the whole block it covers.
    const int32_t mx = shift >= 0 ? x >> shift : x << -shift, my = shift >= 0 ? y >> shift : y << -shift;
    return (mask.bits[static_cast<ptrdiff_t>(my) * mask.bytesPerRow + (mx >> 3)] & (0x80 >> (mx & 7))) != 0;
}
}

int Fast9DetectInto(const Fast9Detection& d)
{
    // Everything is checked before the first write. Pixels are read with unaligned loads below, so
    // their alignment is enforced only when alignedPixels asks for it.
    if (d.pixels == nullptr || d.corners == nullptr ||
        (d.alignedPixels && (reinterpret_cast<uintptr_t>(d.pixels) & 15) != 0) ||
        (reinterpret_cast<uintptr_t>(d.corners) & 15) != 0 || d.width <= 0 || d.width % 8 != 0 ||
        d.width > kMaxVectorWidth || d.height <= 0 || d.stride < d.width || d.threshold < 0 ||
        d.threshold > 255 || d.capacity < 0 ||
        (d.scores != nullptr && (reinterpret_cast<uintptr_t>(d.scores) & 15) != 0) ||
        (d.mask != nullptr && d.mask->bits == nullptr))
        return kBadArgument;
    int shift = 0;
    if (d.mask != nullptr)
    {
        shift = MaskShift(*d.mask, d.width, d.height);
        // Only the 999 of a mismatched mask exceeds 10; this counts as no corners, not as a bad
        // argument.
        if (shift > 10)
            return 0;
    }
    // At least 3, so the radius-3 circle stays inside the image; a smaller or negative border is
    // raised.
    const int32_t b = d.border > 3 ? d.border : 3;
    if (b >= d.height - b)
        return 0;
    const ArcTable& arcs = Arcs();
    const Circle circle(d.stride);
    const __m128i t = _mm_set1_epi8(static_cast<char>(d.threshold));
    int count = 0;
    // Returns false only to stop the scan. A masked pixel returns true without using capacity, and
    // the scan ends at the first unmasked corner that no longer fits.
    auto emit = [&](int32_t x, int32_t y, const uint8_t* p) {
        if (d.mask != nullptr && Masked(*d.mask, shift, x, y))
            return true;
        if (count >= d.capacity)
            return false;
        d.corners[2 * count] = x;
        d.corners[2 * count + 1] = y;
        if (d.scores != nullptr)
            d.scores[count] = Score(p, circle, d.threshold, arcs);
        ++count;
        return true;
    };
    const int32_t last = d.width - b - 1;
    for (int32_t y = b; y < d.height - b; ++y)
    {
        const uint8_t* row = d.pixels + static_cast<ptrdiff_t>(y) * d.stride;
        int32_t x = b;
        // Sixteen centres at a time: a run of 9 holds two neighbouring
        // compass points (0, 4, 8, 12), which rejects most pixels at once;
        // the rest get their full patterns transposed per lane.
        for (; x + 15 <= last; x += 16)
        {
            const uint8_t* p = row + x;
            const __m128i centre = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i high = _mm_adds_epu8(centre, t), low = _mm_subs_epu8(centre, t);
            __m128i bright[4], dark[4];
            for (int i = 0; i < 4; ++i)
            {
                const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + circle.offsets[i * 4]));
                bright[i] = Greater(c, high);
                dark[i] = Greater(low, c);
            }
            __m128i any = _mm_setzero_si128();
            for (int i = 0; i < 4; ++i)
            {
                // The & 3 pairs point 12 with point 0. Bright and dark are paired separately, as a
                // corner's arc must be all one kind.
                any = _mm_or_si128(any, _mm_and_si128(bright[i], bright[(i + 1) & 3]));
                any = _mm_or_si128(any, _mm_and_si128(dark[i], dark[(i + 1) & 3]));
            }
            uint32_t candidates = static_cast<uint32_t>(_mm_movemask_epi8(any));
            if (candidates == 0)
                continue;
            // Every lane's two circle patterns at once: bits 0-7 and 8-15 as
            // one byte per lane, interleaved into sixteen 16-bit patterns. A
            // bit is set where the saturated difference is nonzero (Greater).
            const __m128i zero = _mm_setzero_si128();
            __m128i brightLow = zero, brightHigh = zero, darkLow = zero, darkHigh = zero;
            for (int i = 0; i < 16; ++i)
            {
                const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + circle.offsets[i]));
                // Point i sets bit i & 7 of its half: point 10 sets bit 2 of the high byte, which
                // becomes bit 10 of the pattern.
                const __m128i bit = _mm_set1_epi8(static_cast<char>(1 << (i & 7)));
                const __m128i brighter = _mm_andnot_si128(_mm_cmpeq_epi8(_mm_subs_epu8(c, high), zero), bit);
                const __m128i darker = _mm_andnot_si128(_mm_cmpeq_epi8(_mm_subs_epu8(low, c), zero), bit);
                if (i < 8)
                {
                    brightLow = _mm_or_si128(brightLow, brighter);
                    darkLow = _mm_or_si128(darkLow, darker);
                }
                else
                {
                    brightHigh = _mm_or_si128(brightHigh, brighter);
                    darkHigh = _mm_or_si128(darkHigh, darker);
                }
            }
            alignas(16) uint16_t brightBits[16];
            alignas(16) uint16_t darkBits[16];
            // The low half goes first because x86 is little-endian; unpacklo yields lanes 0-7 and
            // unpackhi lanes 8-15.
            _mm_store_si128(reinterpret_cast<__m128i*>(brightBits), _mm_unpacklo_epi8(brightLow, brightHigh));
            _mm_store_si128(reinterpret_cast<__m128i*>(brightBits + 8), _mm_unpackhi_epi8(brightLow, brightHigh));
            _mm_store_si128(reinterpret_cast<__m128i*>(darkBits), _mm_unpacklo_epi8(darkLow, darkHigh));
            _mm_store_si128(reinterpret_cast<__m128i*>(darkBits + 8), _mm_unpackhi_epi8(darkLow, darkHigh));
            while (candidates != 0)
            {
                // Taking the lowest set bit first keeps corners in raster order, which also
                // decides which ones fit the capacity.
                const int lane = __builtin_ctz(candidates);
                candidates &= candidates - 1;
                const uint32_t brighter = brightBits[lane], darker = darkBits[lane];
                if ((arcs.has(brighter) || arcs.has(darker)) && !emit(x + lane, y, p + lane))
                    return count;
            }
        }
        for (; x <= last; ++x)
            if (PassesAt(row + x, circle, d.threshold, arcs) && !emit(x, y, row + x))
                return count;
    }
    return count;
}

int Fast9Detect(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, int32_t threshold,
                int32_t border, int32_t* corners, int32_t capacity)
{
    return Fast9DetectInto({pixels, width, height, stride, threshold, border, nullptr, corners, nullptr, capacity, true});
}

int Fast9DetectMasked(const Fast9Mask& mask, const uint8_t* pixels, int32_t width, int32_t height, int32_t stride,
                      int32_t threshold, int32_t border, int32_t* corners, int32_t capacity)
{
    return Fast9DetectInto({pixels, width, height, stride, threshold, border, &mask, corners, nullptr, capacity, true});
}

int Fast9DetectScored(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, int32_t threshold,
                      int32_t border, int32_t* corners, int32_t* scores, int32_t capacity)
{
    // Fast9DetectInto takes null scores to mean that none are wanted, so the null has to be
    // rejected here.
    if (scores == nullptr)
        return kBadArgument;
    return Fast9DetectInto({pixels, width, height, stride, threshold, border, nullptr, corners, scores, capacity, true});
}

int Fast9DetectScoredMasked(const Fast9Mask& mask, const uint8_t* pixels, int32_t width, int32_t height,
                            int32_t stride, int32_t threshold, int32_t border, int32_t* corners, int32_t* scores,
                            int32_t capacity)
{
    if (scores == nullptr)
        return kBadArgument;
    return Fast9DetectInto({pixels, width, height, stride, threshold, border, &mask, corners, scores, capacity, true});
}
}
