#pragma once
// The 8 x 8 warped patch sampled in doubles, the independent answer the
// fixed-point patch sampler is measured against: the pyramid level whose
// scale is nearest sqrt|det A| (the finer on ties, at most eight levels),
// the grid of s A^-1 about s times the centre (offsets -4 to 3), exact
// bilinear weights.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Tracking/SensorFusion/ImagePyramid.h"

namespace orvex::test
{
// False when a sample would need a pixel beyond the level (the bilinear
// sample reads the next column and row).
inline bool SampleExactPatch(const VRIX::ImagePyramid& pyramid, const double A[4], const double centre[2],
                             double out[64])
{
    const double det = A[0] * A[3] - A[1] * A[2];
    const double wanted = std::sqrt(std::fabs(det));
    int32_t level = 0;
    double s = 1, best = std::fabs(1 - wanted);
    const int32_t levels = std::min(pyramid.levelCount(), 8);
    for (int32_t l = 1; l < levels; ++l)
    {
        const double scale = std::ldexp(1.0, -l);
        if (std::fabs(scale - wanted) < best)
        {
            best = std::fabs(scale - wanted);
            level = l;
            s = scale;
        }
    }
    const VRIX::ImageBuffer& image = pyramid.level(level);
    const double u[2] = {s * A[3] / det, -s * A[2] / det}, v[2] = {-s * A[1] / det, s * A[0] / det};
    for (int32_t i = 0; i < 8; ++i)
        for (int32_t j = 0; j < 8; ++j)
        {
            const double x = s * centre[0] + (j - 4) * u[0] + (i - 4) * v[0];
            const double y = s * centre[1] + (j - 4) * u[1] + (i - 4) * v[1];
            if (!(x >= 0 && y >= 0 && x < image.width() - 1 && y < image.height() - 1))
                return false;
            const int32_t x0 = static_cast<int32_t>(x), y0 = static_cast<int32_t>(y);
            const double fx = x - x0, fy = y - y0;
            const uint8_t* r0 = image.row(y0) + x0;
            const uint8_t* r1 = image.row(y0 + 1) + x0;
            const double top = r0[0] + fx * (r0[1] - r0[0]), bottom = r1[0] + fx * (r1[1] - r1[0]);
            out[8 * i + j] = top + fy * (bottom - top);
        }
    return true;
}
}
