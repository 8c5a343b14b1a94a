/*
 * Runs 3 x 3 minimum, maximum and Gaussian filters over 8-bit images and solves for the affine
 * transform given by three point pairs. The minimum and maximum share one loop that differs only
 * in the function picking between two pixels; erosion and dilation are the same filters after a
 * stride of 0 is replaced. The image filters pass ValidPlanes before writing, and nothing is kept
 * between calls.
 */
#include "Platform/ImagePrimitives/MorphologyFilters.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "Platform/ImagePrimitives/ImageScale.h"

namespace orvex::ipp
{
namespace
{
bool ValidPlanes(const uint8_t* source, int32_t width, int32_t height, int32_t sourceStride, const uint8_t* destination,
                 int32_t destinationStride)
{
    if (source == nullptr || destination == nullptr || width < 1 || height < 1 || sourceStride < width ||
        destinationStride < width)
        return false;
    // The destination is written while the source is still read.
    const uint8_t* sourceEnd = source + static_cast<ptrdiff_t>(height - 1) * sourceStride + width;
    const uint8_t* destinationEnd = destination + static_cast<ptrdiff_t>(height - 1) * destinationStride + width;
    // The end pointers lie one past the last pixel of the last row, so buffers that merely touch
    // are accepted. Regions interleaved in one buffer are refused.
    return destinationEnd <= source || sourceEnd <= destination;
}

// pick must return one of its two arguments regardless of order, as minimum and maximum do, since
// the centre pixel is both the starting value and visited again in the loop.
template<class Pick>
int Filter3x3(const uint8_t* source, int32_t width, int32_t height, int32_t sourceStride, uint8_t* destination,
              int32_t destinationStride, Pick pick)
{
    if (!ValidPlanes(source, width, height, sourceStride, destination, destinationStride))
        return kBadArgument;
    for (int32_t y = 0; y < height; ++y)
    {
        const int32_t y0 = std::max(0, y - 1), y1 = std::min(height - 1, y + 1);
        uint8_t* out = destination + static_cast<ptrdiff_t>(y) * destinationStride;
        for (int32_t x = 0; x < width; ++x)
        {
            // At a corner the window shrinks to 2 x 2 pixels, and a 1 x 1 image is copied
            // unchanged.
            const int32_t x0 = std::max(0, x - 1), x1 = std::min(width - 1, x + 1);
            uint8_t value = source[static_cast<ptrdiff_t>(y) * sourceStride + x];
            for (int32_t yy = y0; yy <= y1; ++yy)
            {
                const uint8_t* row = source + static_cast<ptrdiff_t>(yy) * sourceStride;
                for (int32_t xx = x0; xx <= x1; ++xx)
                    value = pick(value, row[xx]);
            }
            out[x] = value;
        }
    }
    return kOk;
}
}

int GaussianFilter3x3(const uint8_t* source, int32_t width, int32_t height, int32_t sourceStride,
                      uint8_t* destination, int32_t destinationStride)
{
    if (!ValidPlanes(source, width, height, sourceStride, destination, destinationStride))
        return kBadArgument;
    for (int32_t y = 0; y < height; ++y)
    {
        const uint8_t* rows[3] = {source + static_cast<ptrdiff_t>(std::max(0, y - 1)) * sourceStride,
                                  source + static_cast<ptrdiff_t>(y) * sourceStride,
                                  source + static_cast<ptrdiff_t>(std::min(height - 1, y + 1)) * sourceStride};
        uint8_t* out = destination + static_cast<ptrdiff_t>(y) * destinationStride;
        for (int32_t x = 0; x < width; ++x)
        {
            // Indices are held at the edge instead of cutting the window, so the weights still add
            // up to 16. A corner pixel of 160 with zeros around it counts 9 times: 1440 + 8,
            // shifted by 4, gives 90.
            const int32_t x0 = std::max(0, x - 1), x1 = std::min(width - 1, x + 1);
            int32_t sum = 0;
            for (int32_t k = 0; k < 3; ++k)
            {
                const int32_t weight = k == 1 ? 2 : 1;
                sum += weight * (rows[k][x0] + 2 * rows[k][x] + rows[k][x1]);
            }
            out[x] = static_cast<uint8_t>((sum + 8) >> 4);
        }
    }
    return kOk;
}

int MinFilter3x3(const uint8_t* source, int32_t width, int32_t height, int32_t sourceStride, uint8_t* destination,
                 int32_t destinationStride)
{
    return Filter3x3(source, width, height, sourceStride, destination, destinationStride,
                     [](uint8_t a, uint8_t b) { return std::min(a, b); });
}

int MaxFilter3x3(const uint8_t* source, int32_t width, int32_t height, int32_t sourceStride, uint8_t* destination,
                 int32_t destinationStride)
{
    return Filter3x3(source, width, height, sourceStride, destination, destinationStride,
                     [](uint8_t a, uint8_t b) { return std::max(a, b); });
}

int Erode3x3(const uint8_t* source, int32_t width, int32_t height, int32_t sourceStride, uint8_t* destination,
             int32_t destinationStride)
{
    // Only 0 is replaced; a negative stride, or one shorter than the row, is still refused by the
    // filter.
    return MinFilter3x3(source, width, height, sourceStride != 0 ? sourceStride : width, destination,
                        destinationStride != 0 ? destinationStride : width);
}

int Dilate3x3(const uint8_t* source, int32_t width, int32_t height, int32_t sourceStride, uint8_t* destination,
              int32_t destinationStride)
{
    return MaxFilter3x3(source, width, height, sourceStride != 0 ? sourceStride : width, destination,
                        destinationStride != 0 ? destinationStride : width);
}

int AffineFromThreePoints(const float* from, const float* to, float* out)
{
    if (from == nullptr || to == nullptr || out == nullptr)
        return kBadArgument;
    // NaN must be caught here, because the comparison with det below is false for NaN and would
    // let it through.
    for (int i = 0; i < 6; ++i)
        if (!std::isfinite(from[i]) || !std::isfinite(to[i]))
            return kBadArgument;
    // Solve [x y 1] rows against each output coordinate (Cramer's rule in
    // double precision).
    const double x0 = from[0], y0 = from[1], x1 = from[2], y1 = from[3], x2 = from[4], y2 = from[5];
    // Twice the signed area of the source triangle: (0, 0), (1, 0), (0, 1) give 1, while (0, 0),
    // (1, 1), (2, 2) give 0.
    const double det = x0 * (y1 - y2) - y0 * (x1 - x2) + (x1 * y2 - x2 * y1);
    const double scale = std::max({std::fabs(x0), std::fabs(y0), std::fabs(x1), std::fabs(y1), std::fabs(x2),
                                   std::fabs(y2), 1.0});
    // The determinant grows with the square of the coordinates, so the limit does too. The floor
    // of 1.0 in scale keeps the limit above zero when all coordinates are tiny.
    if (std::fabs(det) <= 1e-12 * scale * scale)
        return kBadArgument;
    double m[6];
    for (int axis = 0; axis < 2; ++axis)
    {
        // Axis 0 takes the x values of to, axis 1 the y values. With the source (0, 0), (1, 0),
        // (0, 1) and x values 5, 7, 5, the results are a = 2, b = 0, c = 5, so x' = 2x + 5.
        const double v0 = to[axis], v1 = to[2 + axis], v2 = to[4 + axis];
        const double a = (v0 * (y1 - y2) - y0 * (v1 - v2) + (v1 * y2 - v2 * y1)) / det;
        const double b = (x0 * (v1 - v2) - v0 * (x1 - x2) + (x1 * v2 - x2 * v1)) / det;
        const double c = (x0 * (y1 * v2 - y2 * v1) - y0 * (x1 * v2 - x2 * v1) + v0 * (x1 * y2 - x2 * y1)) / det;
        m[axis * 3 + 0] = a;
        m[axis * 3 + 1] = b;
        m[axis * 3 + 2] = c;
    }
    // Copied out only after both axes are solved, so out may share memory with from or to.
    for (int i = 0; i < 6; ++i)
        out[i] = static_cast<float>(m[i]);
    return kOk;
}
}
