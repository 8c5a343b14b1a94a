/*
 * Finds where an 8 x 8 template best matches an image among the whole-pixel offsets inside a
 * circle of radius 1 to 5. The template's sums are taken once, while box sums come from sliding
 * column totals, so only the cross product is computed anew per offset. The best offset is scored
 * at the end and can be refined below a pixel from the stored neighbours. The vector code needs
 * SSE4.1.
 */
#include "Platform/ImagePrimitives/NccCircleSearch.h"

#include <smmintrin.h>

#include <cstddef>

#include "Platform/ImagePrimitives/ImageScale.h"

namespace orvex::ipp
{
namespace
{
constexpr int32_t kSide = 11;  // offsets -5..5

inline int32_t HorizontalSum(__m128i v)
{
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
    return _mm_cvtsi128_si32(v);
}

// The raw cross sum with the template of the 8 x 8 box at top-left p.
inline int32_t Cross(const uint8_t* p, ptrdiff_t stride, const __m128i templateRows[8])
{
    __m128i cross = _mm_setzero_si128();
    for (int32_t row = 0; row < 8; ++row)
    {
        const __m128i wide = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + row * stride)));
        cross = _mm_add_epi32(cross, _mm_madd_epi16(wide, templateRows[row]));
    }
    return HorizontalSum(cross);
}
}

int NccCircleSearch8x8(const uint8_t* patch, const uint8_t* image, uint16_t bufferWidth, uint16_t bufferHeight,
                       int32_t x, int32_t y, int32_t r, bool subPixel, int64_t varianceThreshold,
                       NccCircleMatch* match)
{
    // The box at offset (dx, dy) covers columns x + dx - 4 to x + dx + 3, so these limits keep
    // each box inside the image. The radius limit also keeps the fixed arrays large enough.
    if (patch == nullptr || image == nullptr || match == nullptr || r < 1 || r > 5 || x - r - 4 < 0 ||
        y - r - 4 < 0 || x + r + 4 > bufferWidth || y + r + 4 > bufferHeight)
        return kBadArgument;
    const ptrdiff_t stride = bufferWidth;
    __m128i templateRows[8];
    int32_t patchSum = 0, patchSquares = 0;
    for (int32_t row = 0; row < 8; ++row)
    {
        templateRows[row] = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(patch + row * 8)));
        for (int32_t i = 0; i < 8; ++i)
        {
            patchSum += patch[row * 8 + i];
            patchSquares += patch[row * 8 + i] * patch[row * 8 + i];
        }
    }
    const int64_t vp = NccSpread(patchSquares, patchSum);
    if (vp < varianceThreshold)
        return kNccFlatTemplate;
    // Cross terms (-128 outside the circle) and box spreads per offset.
    int32_t cross[kSide][kSide];
    int64_t spread[kSide][kSide];
    float bestO2 = 1, bestVi = 1;
    int32_t bestX = 0, bestY = 0;
    bool found = false;
    // Column sums of the 8 rows under the current row of boxes (window
    // columns 0..2(r + 4) - 1), slid down one row per offset row, and their
    // prefix sums: a box's sum is a difference of two prefixes.
    const int32_t side = 2 * (r + 4);
    const uint8_t* window = image + (y - r - 4) * stride + (x - r - 4);
    int32_t columnSum[18] = {}, columnSquares[18] = {};
    for (int32_t row = 0; row < 8; ++row)
        for (int32_t c = 0; c < side; ++c)
        {
            const int32_t v = window[row * stride + c];
            columnSum[c] += v;
            columnSquares[c] += v * v;
        }
    for (int32_t dy = -r; dy <= r; ++dy)
    {
        if (dy > -r)
        {
            // Moving one row down drops row dy + r - 1 and adds the row 8 below it. For r = 5 the
            // last row added is 17, the window's last.
            const uint8_t* leaving = window + (dy + r - 1) * stride;
            const uint8_t* entering = leaving + 8 * stride;
            for (int32_t c = 0; c < side; ++c)
            {
                columnSum[c] += entering[c] - leaving[c];
                columnSquares[c] += entering[c] * entering[c] - leaving[c] * leaving[c];
            }
        }
        int32_t prefixSum[19], prefixSquares[19];
        prefixSum[0] = prefixSquares[0] = 0;
        for (int32_t c = 0; c < side; ++c)
        {
            prefixSum[c + 1] = prefixSum[c] + columnSum[c];
            prefixSquares[c + 1] = prefixSquares[c] + columnSquares[c];
        }
        int32_t first = -r;
        // Finds the leftmost dx inside the circle; the right end mirrors it. For r = 5 and dy = 4,
        // first is -3, since 9 + 16 = 25. It stops at 0 at the latest.
        while (first * first + dy * dy > r * r)
            ++first;
        for (int32_t dx = -r; dx <= r; ++dx)
        {
            if (dx < first || dx > -first)
            {
                // Values stored inside the circle are never negative, so -128 cannot be confused
                // with one of them. spread gets no value here.
                cross[dy + r][dx + r] = -128;
                continue;
            }
            const int32_t a = dx + r;
            const int32_t boxSum = prefixSum[a + 8] - prefixSum[a];
            const int32_t boxSquares = prefixSquares[a + 8] - prefixSquares[a];
            const int32_t raw = Cross(window + (dy + r) * stride + a, stride, templateRows);
            // Takes away the part due to brightness alone, over 64 pixels: a flat box of 100 with
            // patchSum 6400 gives 640000 - 640000 = 0.
            const int64_t o = raw - ((static_cast<int64_t>(patchSum) * boxSum) >> 6);
            // Without this, squaring below would let an inverted pattern rank as high as a true
            // match.
            const int64_t c = o <= 0 ? 0 : o;
            const int64_t vi = NccSpread(boxSquares, boxSum);
            cross[dy + r][a] = static_cast<int32_t>(c);
            spread[dy + r][a] = vi;
            const float o2 = static_cast<float>(c) * static_cast<float>(c);
            // Compares o2 / vi with the best ratio by cross multiplication, avoiding a division.
            // The start of 1 / 1 means an offset must have o2 above its spread to count at all,
            // and on a tie the earlier offset stays. vp is the same for all offsets and is left
            // out.
            if (o2 * bestVi > bestO2 * static_cast<float>(vi))
            {
                bestO2 = o2;
                bestVi = static_cast<float>(vi);
                bestX = dx;
                bestY = dy;
                found = true;
            }
        }
    }
    if (!found)
        return kNccNoMatch;
    const int32_t a = bestX + r, b = bestY + r;
    const int32_t score = NccScoreOf(cross[b][a], vp, spread[b][a]);
    float ox = 0, oy = 0;
    // The callbacks take steps relative to the best offset, i along columns and j along rows.
    if (subPixel)
        RefineNccOffset(
            bestX, bestY, r, score, [&](int32_t i, int32_t j) { return cross[b + j][a + i]; },
            [&](int32_t i, int32_t j) { return NccScoreOf(cross[b + j][a + i], vp, spread[b + j][a + i]); }, ox, oy);
    *match = NccCircleMatch{x + bestX, y + bestY, score, {ox, oy}};
    // match is filled for a flat window too, but not on the earlier returns. A spread equal to the
    // threshold counts as flat here, while a template with that spread was accepted above.
    return spread[b][a] <= varianceThreshold ? kNccFlatWindow : kNccFound;
}
}
