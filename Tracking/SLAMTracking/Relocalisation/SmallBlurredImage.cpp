/*
 * Shrinks an image in three steps: a padded copy, its integral image, then one box mean per output
 * pixel. Box ranges and reciprocals depend on the column or the row alone, so they are worked out
 * once per axis before the pixel loop. Ranges are in padded coordinates, so the border given to
 * Boxes must be the one the padded copy was filled with. Every early return comes before the first
 * write to the destination.
 */
#include "Tracking/SLAMTracking/Relocalisation/SmallBlurredImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Platform/ImagePrimitives/IntegralImage.h"
#include "Tracking/Image/Core/FixedPoint.h"

namespace VRIX
{
namespace
{
// The largest pixel count whose sum still fits a signed 32-bit integral entry when every pixel is
// 255.
constexpr int64_t kMaxPaddedPixels = 0x7FFFFFFF / 255;

// Edge-repeating mirror of index i into [0, n): -1 -> 0, n -> n - 1, and on
// past a border as wide as the image (a small source under a wide box).
int32_t Mirror(int64_t i, int32_t n)
{
    // One period is the image followed by its reflection: with n = 4, index 5 gives 8 - 1 - 5 = 2.
    // The remainder keeps the sign of i, hence the correction below.
    const int64_t period = 2 * int64_t(n);
    int64_t m = i % period;
    if (m < 0)
        m += period;
    return int32_t(m < n ? m : period - 1 - m);
}

// The boxes of count output positions at scale s with half length h,
// border b (padded coordinates), and their reciprocals.
bool Boxes(int32_t count, float s, float h, int32_t b, int32_t padded, KitVector<BoxRange>& boxes,
           KitVector<int32_t>& scales)
{
    if (!boxes.resize(uint64_t(count)) || !scales.resize(uint64_t(count)))
        return false;
    for (int32_t i = 0; i < count; ++i)
    {
        const float c = s * (float(i) + 0.5f);
        BoxRange& r = boxes[uint64_t(i)];
        // With s = 8, h = 12 and b = 13, position 10 has c = 84 and covers padded 85 up to 109, 24
        // columns. Truncation goes towards zero, so position 0 covers 6 up to 29, only 23; the
        // reciprocal therefore uses the actual length, not 2h.
        r.first = std::clamp(int32_t(std::trunc(c - h + 0.5f)) + b, 0, padded - 1);
        // At least one column remains, so the division below never meets zero.
        r.end = std::clamp(int32_t(std::trunc(c + h + 0.5f)) + b, r.first + 1, padded);
        scales[uint64_t(i)] = FloatToFixed(16, 1.0f / float(r.end - r.first));
    }
    return true;
}
}

void BuildSmallBlurredImage(SmallBlurredImageWork& work, const ImageBuffer& source, ImageBuffer& destination,
                            uint32_t flags, float width)
{
    const int32_t W = source.width(), H = source.height(), w = destination.width(), h = destination.height();
    if (W < 1 || H < 1 || w < 1 || h < 1 || source.pixels() == nullptr || destination.pixels() == nullptr ||
        !(width > 0.0f))
        return;
    const float sx = float(W) / float(w), sy = float(H) / float(h);
    const float hx = sx * width * 0.5f, hy = sy * width * 0.5f;
    // Keeps the conversions to int32_t below in range.
    if (!(hx < 1e6f && hy < 1e6f))
        return;
    const int32_t bx = int32_t(hx) + 1, by = int32_t(hy) + 1;
    const int64_t PW = int64_t(W) + 2 * bx, PH = int64_t(H) + 2 * by;
    if (PW * PH > kMaxPaddedPixels)
        return;
    if (!work.padded.resize({int32_t(PW), int32_t(PH)}, 16))
        return;
    // The source at (bx, by), mirrored into the borders with the edge
    // pixel repeated first.
    for (int32_t y = 0; y < int32_t(PH); ++y)
    {
        const uint8_t* from = source.row(Mirror(int64_t(y) - by, H));
        uint8_t* to = work.padded.row(y);
        std::memcpy(to + bx, from, size_t(W));
        for (int32_t j = 0; j < bx; ++j)
        {
            to[bx - 1 - j] = from[Mirror(j, W)];
            to[bx + W + j] = from[Mirror(int64_t(W) - 1 - j, W)];
        }
    }
    // A box end may equal PW or PH, so the integral needs at least one column and row more than
    // the padded image.
    if (!work.integral.resize({int32_t(PW) + 8, int32_t(PH) + 8}, 16))
        return;
    if (orvex::ipp::IntegralImage8u32s(work.padded.pixels(), int32_t(PW), int32_t(PH), work.padded.bufferWidth(),
                                       work.integral.pixels(), work.integral.bufferWidth() * 4) != 0)
        return;
    const bool two = (flags & kSmallBlurredTwoBoxes) != 0;
    if (!Boxes(w, sx, hx, bx, int32_t(PW), work.columns, work.columnScales) ||
        !Boxes(h, sy, hy, by, int32_t(PH), work.rows, work.rowScales))
        return;
    if (two && (!Boxes(w, sx, 0.7f * hx, bx, int32_t(PW), work.narrowColumns, work.narrowColumnScales) ||
                !Boxes(h, sy, 0.7f * hy, by, int32_t(PH), work.narrowRows, work.narrowRowScales)))
        return;
    const ImageBufferI32& I = work.integral;
    // (S x column reciprocal x row reciprocal) >> 32, in 64 bits: a box
    // taller than 128 rows would carry the first product past 32 bits.
    auto box = [&](const BoxRange& c, int32_t cs, const BoxRange& r, int32_t rs) {
        // Sum over the box from its four corners, widened first because two entries added can pass
        // 32 bits. A 16 x 16 box of value 100 has S = 25600 and reciprocals of 4096, which gives
        // 100 again.
        const int64_t S = int64_t(I.row(r.end)[c.end]) + I.row(r.first)[c.first] - I.row(r.first)[c.end] -
                          I.row(r.end)[c.first];
        return uint32_t((uint64_t(S) * uint64_t(cs) * uint64_t(rs)) >> 32);
    };
    for (int32_t i = 0; i < h; ++i)
    {
        uint8_t* out = destination.row(i);
        for (int32_t j = 0; j < w; ++j)
        {
            uint32_t v = box(work.columns[uint64_t(j)], work.columnScales[uint64_t(j)], work.rows[uint64_t(i)],
                             work.rowScales[uint64_t(i)]);
            if (two)
                v = (v + box(work.narrowColumns[uint64_t(j)], work.narrowColumnScales[uint64_t(j)],
                             work.narrowRows[uint64_t(i)], work.narrowRowScales[uint64_t(i)])) >>
                    1;
            // The cast alone would wrap 256 to 0.
            out[j] = uint8_t(std::min<uint32_t>(v, 255));
        }
    }
}
}
