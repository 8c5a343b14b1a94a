// The text-line geometry's curves, corners and rectification into a
// straight line image.
#include <cmath>

#include "Tracking/Image/Core/FixedPoint.h"
#include "Tracking/TextClassification/PatchOps.h"
#include "Tracking/TextDetection/Engine/TextBlock.h"

namespace VRIX
{
float TextLineGeometry::curveY(int32_t which, float x) const
{
    if (which == 2)
        return topC0 + topC1 * x + (topC2 * x) * x;
    if (which == 3)
        return bottomC0 + bottomC1 * x + (bottomC2 * x) * x;
    return 0;
}

void TextLineGeometry::updateCorners()
{
    // A non-zero second entry in xLeft or xRight leaves the four corners as they were; otherwise
    // only the first entries are used, and each corner is put on its curve at that x.
    if (xLeft[1] != 0 || xRight[1] != 0)
        return;
    topLeft = {xLeft[0], curveY(2, xLeft[0])};
    topRight = {xRight[0], curveY(2, xRight[0])};
    bottomRight = {xRight[0], curveY(3, xRight[0])};
    bottomLeft = {xLeft[0], curveY(3, xLeft[0])};
}

void TextLineGeometry::setupRectification(int32_t lineHeight, int32_t outWidth, int32_t outHeight, int32_t m,
                                          int32_t topOffset)
{
    // The exact test for zero picks the affine map over the curved one. outputToSource and rectify
    // repeat it, so topC2 must keep its value after this call, or they would use terms that were
    // not set here.
    if (topC2 == 0)
    {
        const TextPointF out[3] = {{static_cast<float>(m), static_cast<float>(m + topOffset)},
                                   {static_cast<float>(outWidth - m - 1), static_cast<float>(m + topOffset)},
                                   {static_cast<float>(outWidth - m - 1), static_cast<float>(outHeight - m - 1)}};
        // Three point pairs fix an affine map, so bottomLeft takes no part. The corners are read
        // as they stand, so updateCorners has to come first.
        const TextPointF source[3] = {topLeft, topRight, bottomRight};
        // A degenerate output triangle leaves the previous terms.
        PatchOps::affineFromTriangles(out, source, affine);
        return;
    }
    originX = static_cast<float>(rectX);
    // With outHeight 32, topOffset 4 and m 2 there are 24 rows; a lineHeight of 48 then gives
    // scaleY 2, two source pixels for each output row.
    const int32_t rows = outHeight - topOffset - 2 * m, cols = outWidth - 2 * m;
    // Sizes that leave no rows or columns map every point onto the origin.
    scaleY = rows != 0 ? static_cast<float>(lineHeight) / static_cast<float>(rows) : 0;
    scaleX = cols != 0 ? static_cast<float>(rectWidth) / static_cast<float>(cols) : 0;
    margin = static_cast<float>(m);
    bandTop = static_cast<float>(m + topOffset);
}

TextPointF TextLineGeometry::outputToSource(float u, float v) const
{
    if (topC2 == 0)
        return {affine[0] * u + affine[1] * v + affine[2], affine[3] * u + affine[4] * v + affine[5]};
    // x depends on u alone, so an output column samples a vertical source column, starting on the
    // top curve at v = bandTop and moving down by scaleY a row.
    const float x = originX + scaleX * (u - margin);
    return {x, topC0 + topC1 * x + (topC2 * x) * x + scaleY * (v - bandTop)};
}

void TextLineGeometry::rectify(const ByteImage& source, ByteImage& output) const
{
    if (source.empty() || output.empty())
        return;
    if (topC2 == 0)
    {
        PatchOps::warpAffine(source, output, affine, 0);
        return;
    }
    for (int32_t v = 0; v < output.height; ++v)
    {
        uint8_t* out = output.row(v);
        for (int32_t u = 0; u < output.width; ++u)
        {
            const float x = originX + scaleX * (static_cast<float>(u) - margin);
            // Non-finite or huge coordinates are outside every image.
            if (!(x > -1.0f) || x >= static_cast<float>(source.width - 1))
                continue;
            // A non-negative x below width - 1 truncates to at most width - 2, so xi + 1 is still
            // in the row: with width 10, x = 8.9 blends columns 8 and 9.
            const int32_t xi = static_cast<int32_t>(x);
            const float y = topC0 + topC1 * x + x * (x * topC2) + scaleY * (static_cast<float>(v) - bandTop);
            // A skipped pixel keeps whatever output already held, because this branch does not
            // clear it.
            if (!(y > -1.0f) || y >= static_cast<float>(source.height - 1))
                continue;
            const int32_t yi = static_cast<int32_t>(y);
            const int64_t fx = FloatToFixed(16, x) & 0xFFFF, fy = FloatToFixed(16, y) & 0xFFFF;
            const uint8_t* r0 = source.row(yi);
            const uint8_t* r1 = source.row(yi + 1);
            // The four 16-bit weights add up to at most 65536, so the result cannot exceed 255.
            // With both fractions 32768 each weight is 16384, and pixels 10, 20, 30 and 40 give
            // 25. The products can reach 2^32, hence the 64-bit arithmetic.
            const int64_t value = (((fx * (65536 - fy)) >> 16) * r0[xi + 1] +
                                   (((65536 - fx) * (65536 - fy)) >> 16) * r0[xi] +
                                   ((fy * (65536 - fx)) >> 16) * r1[xi] + ((fx * fy) >> 16) * r1[xi + 1]) >>
                                  16;
            out[u] = static_cast<uint8_t>(value);
        }
    }
}
}
