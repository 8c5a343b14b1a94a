/*
 * Prepares small grey patches: thresholding to ink and background, warping, resizing and copying
 * between images. Apart from binarise, which takes raw pointers and strides, the functions work on
 * images the caller has already sized, and none of those written out here allocates. Pixels a copy
 * or nearest warp doesn't reach keep their old values, so a caller that needs a clean background
 * has to fill the target first.
 */
#include "Tracking/TextClassification/PatchOps.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Tracking/TextDetection/Engine/LineBinarisation.h"

namespace VRIX
{
int32_t PatchOps::binarise(const uint8_t* src, int32_t width, int32_t height, int32_t srcStride, uint8_t* dst,
                           int32_t dstStride, bool darkInk, float factor)
{
    if (src == nullptr || dst == nullptr || width <= 0 || height <= 0)
        return 0;
    const int32_t t = OtsuThresholdNonZero(src, width, height, srcStride);
    // A factor below 1 makes both cases stricter, by moving the threshold away from the level on
    // the ink's side: t = 120 and 0.75 give 90 for dark ink and 150 for bright.
    const int32_t T = darkInk ? static_cast<int32_t>(static_cast<float>(t) * factor)
                              : static_cast<int32_t>((2 - factor) * static_cast<float>(t));
    for (int32_t r = 0; r < height; ++r)
    {
        const uint8_t* in = src + static_cast<int64_t>(r) * srcStride;
        uint8_t* out = dst + static_cast<int64_t>(r) * dstStride;
        // Zero pixels were left out of the threshold, so dark ink has to exclude them here or they
        // would all turn into ink.
        for (int32_t c = 0; c < width; ++c)
            out[c] = darkInk ? ((in[c] != 0 && in[c] <= T) ? 255 : 0) : (in[c] > T ? 255 : 0);
    }
    return T;
}

void PatchOps::warpAffine(const ByteImage& src, ByteImage& dst, const float* m, int32_t mode)
{
    if (mode == 0)
    {
        WarpAffineBilinear(src, dst, m);
        return;
    }
    if (src.empty() || dst.empty())
        return;
    for (int32_t i = 0; i < dst.height; ++i)
        for (int32_t j = 0; j < dst.width; ++j)
        {
            // Adding a half before the floor rounds to the nearest pixel: 3.4 reads column 3, 3.6
            // column 4, and -0.3 still counts as column 0.
            const float x = m[2] + (m[0] * j + m[1] * i) + 0.5f, y = m[5] + (m[3] * j + m[4] * i) + 0.5f;
            const float xs = std::floor(x), ys = std::floor(y);
            // Compared as floats before the cast, so a coordinate too large for an int, or NaN,
            // fails the test instead of being converted.
            if (xs >= 0 && ys >= 0 && xs < static_cast<float>(src.width) && ys < static_cast<float>(src.height))
                dst.row(i)[j] = src.row(static_cast<int32_t>(ys))[static_cast<int32_t>(xs)];
        }
}

void PatchOps::resizeNearest(const ByteImage& src, ByteImage& dst)
{
    if (src.empty() || dst.empty())
        return;
    const float sy = static_cast<float>(src.height) / static_cast<float>(dst.height);
    const float sx = static_cast<float>(src.width) / static_cast<float>(dst.width);
    for (int32_t i = 0; i < dst.height; ++i)
    {
        // Takes the pixel at the truncated position: from 10 rows to 4 the step is 2.5 and rows 0,
        // 2, 5 and 7 are read. The minimum guards against the product rounding up to the height.
        const uint8_t* in = src.row(std::min(static_cast<int32_t>(sy * i), src.height - 1));
        for (int32_t j = 0; j < dst.width; ++j)
            dst.row(i)[j] = in[std::min(static_cast<int32_t>(sx * j), src.width - 1)];
    }
}

namespace
{
// Copies the overlap of a w x h rectangle at (sx, sy) of from and (dx, dy) of to.
void CopyRect(const ByteImage& from, int32_t sx, int32_t sy, ByteImage& to, int32_t dx, int32_t dy, int32_t w,
              int32_t h)
{
    if (from.empty() || to.empty())
        return;
    for (int32_t r = 0; r < h; ++r)
    {
        const int32_t fr = sy + r, tr = dy + r;
        if (fr < 0 || tr < 0 || fr >= from.height || tr >= to.height)
            continue;
        // First and last column that lie in both images. A 5 wide patch placed at column -2 of a
        // 10 wide image gives 2 and 5, so three bytes go to column 0.
        const int32_t c0 = std::max({0, -sx, -dx});
        const int32_t c1 = std::min({w, from.width - sx, to.width - dx});
        // Without overlap the difference is zero or negative and would become a huge size_t.
        if (c1 > c0)
            std::memcpy(to.row(tr) + dx + c0, from.row(fr) + sx + c0, static_cast<size_t>(c1 - c0));
    }
}
}

void PatchOps::copyInto(const ByteImage& src, ByteImage& dst, TextPoint position)
{
    CopyRect(src, 0, 0, dst, position.x, position.y, src.width, src.height);
}

// The target's size decides how much is cut out, where copyInto goes by the source's size.
void PatchOps::copyOut(const ByteImage& src, TextPoint position, ByteImage& dst)
{
    CopyRect(src, position.x, position.y, dst, 0, 0, dst.width, dst.height);
}

bool PatchOps::affineFromTriangles(const TextPointF* source, const TextPointF* target, float* out)
{
    return AffineFromTriangles(source, target, out);
}
}
