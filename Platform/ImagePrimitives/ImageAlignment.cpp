// Whole-image alignment primitives. The warp steps its source position in
// 16.16 fixed point along each row; a row's inside test is monotone in x, so
// its inside pixels form one run whose ends the caller gets.
#include "Platform/ImagePrimitives/ImageAlignment.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Platform/ImagePrimitives/ImageScale.h"

namespace orvex::ipp
{
int ImageGradient(const uint8_t* image, int32_t width, int32_t height, int32_t stride, int16_t* gx, int16_t* gy,
                  int32_t gradientStride)
{
    if (image == nullptr || gx == nullptr || gy == nullptr || width < 1 || height < 1 || stride < width ||
        gradientStride < width)
        return kBadArgument;
    for (int32_t y = 1; y + 1 < height; ++y)
    {
        const uint8_t* row = image + static_cast<int64_t>(y) * stride;
        int16_t* outX = gx + static_cast<int64_t>(y) * gradientStride;
        int16_t* outY = gy + static_cast<int64_t>(y) * gradientStride;
        for (int32_t x = 1; x + 1 < width; ++x)
        {
            outX[x] = static_cast<int16_t>(row[x + 1] - row[x - 1]);
            outY[x] = static_cast<int16_t>(row[x + stride] - row[x - stride]);
        }
    }
    return kOk;
}

int WarpAffineBilinear(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, int32_t sourceStride,
                       uint8_t* destination, int32_t width, int32_t height, int32_t destinationStride,
                       const float matrix[6], int32_t* ranges)
{
    if (source == nullptr || destination == nullptr || matrix == nullptr || ranges == nullptr || sourceWidth < 1 ||
        sourceHeight < 1 || width < 1 || height < 1 || sourceStride < sourceWidth || destinationStride < width)
        return kBadArgument;
    for (int32_t i = 0; i < 6; ++i)
        if (!std::isfinite(matrix[i]) || std::fabs(matrix[i]) > 1e6f)
            return kBadArgument;
    const int64_t one = 65536;
    const int64_t limitX = static_cast<int64_t>(sourceWidth - 1) * one, limitY = static_cast<int64_t>(sourceHeight - 1) * one;
    const int64_t stepX = std::llround(static_cast<double>(matrix[0]) * one);
    const int64_t stepY = std::llround(static_cast<double>(matrix[3]) * one);
    for (int32_t y = 0; y < height; ++y)
    {
        int64_t fx = std::llround((static_cast<double>(matrix[1]) * y + matrix[2]) * one);
        int64_t fy = std::llround((static_cast<double>(matrix[4]) * y + matrix[5]) * one);
        uint8_t* out = destination + static_cast<int64_t>(y) * destinationStride;
        int32_t start = 0, end = 0;
        bool seen = false;
        for (int32_t x = 0; x < width; ++x, fx += stepX, fy += stepY)
        {
            if (fx < 0 || fy < 0 || fx > limitX || fy > limitY)
            {
                out[x] = 0;
                continue;
            }
            const int32_t ix = static_cast<int32_t>(fx >> 16), iy = static_cast<int32_t>(fy >> 16);
            const int32_t wx = static_cast<int32_t>((fx >> 8) & 255), wy = static_cast<int32_t>((fy >> 8) & 255);
            const int32_t ix1 = std::min(ix + 1, sourceWidth - 1), iy1 = std::min(iy + 1, sourceHeight - 1);
            const uint8_t* r0 = source + static_cast<int64_t>(iy) * sourceStride;
            const uint8_t* r1 = source + static_cast<int64_t>(iy1) * sourceStride;
            const int32_t top = r0[ix] * (256 - wx) + r0[ix1] * wx;
            const int32_t bottom = r1[ix] * (256 - wx) + r1[ix1] * wx;
            out[x] = static_cast<uint8_t>((top * (256 - wy) + bottom * wy + 32768) >> 16);
            if (!seen)
            {
                start = x;
                seen = true;
            }
            end = x + 1;
        }
        ranges[2 * y] = start;
        ranges[2 * y + 1] = end;
    }
    return kOk;
}

int AccumulateRigid(const uint8_t* warped, int32_t warpedStride, const uint8_t* templ, int32_t templateStride,
                    const int16_t* gx, const int16_t* gy, int32_t gradientStride, int32_t width, int32_t height,
                    const int32_t* ranges, float cx, float cy, float* jtj, float* jte, float* errorSum,
                    int32_t* count)
{
    if (warped == nullptr || templ == nullptr || gx == nullptr || gy == nullptr || ranges == nullptr ||
        jtj == nullptr || jte == nullptr || errorSum == nullptr || count == nullptr || width < 1 || height < 1 ||
        warpedStride < width || templateStride < width || gradientStride < width)
        return kBadArgument;
    // Per row: integer sums of the gradient products and of the gradients
    // weighted by the column; the centre offsets enter once per row in
    // double, then everything is scaled by 1 / 255^2.
    double A[3][3] = {}, b[3] = {}, error = 0.0;
    int32_t n = 0;
    for (int32_t y = 1; y + 1 < height; ++y)
    {
        const int32_t x0 = std::max({ranges[2 * (y - 1)], ranges[2 * y] + 1, ranges[2 * (y + 1)], 0});
        const int32_t x1 = std::min({ranges[2 * (y - 1) + 1], ranges[2 * y + 1] - 1, ranges[2 * (y + 1) + 1], width});
        if (x0 >= x1)
            continue;
        const uint8_t* w = warped + static_cast<int64_t>(y) * warpedStride;
        const uint8_t* t = templ + static_cast<int64_t>(y) * templateStride;
        const int16_t* tx = gx + static_cast<int64_t>(y) * gradientStride;
        const int16_t* ty = gy + static_cast<int64_t>(y) * gradientStride;
        // Row sums of the products the rotation column needs, and of e.
        int64_t sxx = 0, sxy = 0, syy = 0, sxyX = 0, syyX = 0, syyXX = 0;
        int64_t sxe = 0, sye = 0, syeX = 0, sae = 0;
        for (int32_t x = x0; x < x1; ++x)
        {
            const int64_t Gx = w[x + 1] - w[x - 1] + tx[x];
            const int64_t Gy = w[x + warpedStride] - w[x - warpedStride] + ty[x];
            const int64_t e = static_cast<int64_t>(w[x]) - t[x];
            const int64_t X = x;
            sxx += Gx * Gx;
            sxy += Gx * Gy;
            syy += Gy * Gy;
            sxyX += X * Gx * Gy;
            syyX += X * Gy * Gy;
            syyXX += X * X * Gy * Gy;
            sxe += Gx * e;
            sye += Gy * e;
            syeX += X * Gy * e;
            sae += e < 0 ? -e : e;
        }
        // J2 = (x - cx) Gy - (y - cy) Gx = X Gy - cx Gy - dy Gx with dy = y - cy.
        const double dy = static_cast<double>(y) - cy, c = cx;
        const double xx = static_cast<double>(sxx), xy = static_cast<double>(sxy), yy = static_cast<double>(syy);
        A[0][0] += xx;
        A[0][1] += xy;
        A[1][1] += yy;
        // sum Gx J2, sum Gy J2
        A[0][2] += static_cast<double>(sxyX) - c * xy - dy * xx;
        A[1][2] += static_cast<double>(syyX) - c * yy - dy * xy;
        // sum J2^2 = sum (X Gy)^2 + c^2 Gy^2 + dy^2 Gx^2 - 2c X Gy^2 - 2dy X Gx Gy + 2 c dy Gx Gy
        A[2][2] += static_cast<double>(syyXX) + c * c * yy + dy * dy * xx - 2.0 * c * static_cast<double>(syyX) -
                   2.0 * dy * static_cast<double>(sxyX) + 2.0 * c * dy * xy;
        b[0] += static_cast<double>(sxe);
        b[1] += static_cast<double>(sye);
        b[2] += static_cast<double>(syeX) - c * static_cast<double>(sye) - dy * static_cast<double>(sxe);
        error += static_cast<double>(sae);
        n += x1 - x0;
    }
    const double scale = 1.0 / 65025.0;
    A[1][0] = A[0][1];
    A[2][0] = A[0][2];
    A[2][1] = A[1][2];
    for (int32_t i = 0; i < 3; ++i)
    {
        for (int32_t j = 0; j < 3; ++j)
            jtj[3 * i + j] = static_cast<float>(A[i][j] * scale);
        jte[i] = static_cast<float>(b[i] * scale);
    }
    *errorSum = static_cast<float>(error / 255.0);
    *count = n;
    return kOk;
}
}
