// Binary shape measures of glyph images.
#include "Tracking/TextClassification/ShapeMoments.h"

#include <cmath>

#include "Tracking/TextDetection/Engine/LineBinarisation.h"

namespace VRIX
{
// Scans for ink and fills each region found with 0, so that its other pixels are not counted
// again; the number of fills is the result. The fills run on a copy and leave the caller's image
// as it was.
int32_t CountComponents(const ByteImage& image)
{
    ByteImage work(image), scratch;
    if (work.empty())
        return 0;
    // One value for all ink: the fill follows equal values.
    for (int32_t y = 0; y < work.height; ++y)
        for (uint8_t* p = work.row(y); p != work.row(y) + work.width; ++p)
            *p = *p != 0 ? 255 : 0;
    int32_t components = 0;
    for (int32_t y = 0; y < work.height; ++y)
        for (int32_t x = 0; x < work.width; ++x)
            if (work.row(y)[x] != 0)
            {
                FloodFillRegion(work, x, y, 0, nullptr, 8, scratch);
                ++components;
            }
    return components;
}

ShapeMoments ComputeShapeMoments(const ByteImage& image)
{
    ShapeMoments m;
    // 64-bit sums: the same values as 32-bit ones wherever those do not
    // overflow (a large image's sum of x x does).
    int64_t n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (int32_t y = 0; y < image.height && !image.empty(); ++y)
        for (int32_t x = 0; x < image.width; ++x)
            if (image.row(y)[x] != 0)
            {
                ++n;
                sx += x;
                sy += y;
                sxx += static_cast<int64_t>(x) * x;
                syy += static_cast<int64_t>(y) * y;
                sxy += static_cast<int64_t>(x) * y;
            }
    if (n == 0)
        return m;
    m.count = static_cast<float>(n);
    m.sumX = static_cast<float>(sx);
    m.sumY = static_cast<float>(sy);
    m.sumXX = static_cast<float>(sxx);
    m.sumYY = static_cast<float>(syy);
    m.sumXY = static_cast<float>(sxy);
    const float fn = m.count;
    m.meanX = m.sumX / fn;
    m.meanY = m.sumY / fn;
    float Sxx = 0, Syy = 0, Sxy = 0;
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x)
            if (image.row(y)[x] != 0)
            {
                // dy is the mean minus the row, so it grows upwards: a stroke rising to the right
                // gives a positive Sxy.
                const float dx = static_cast<float>(x) - m.meanX, dy = m.meanY - static_cast<float>(y);
                Sxx += dx * dx;
                Syy += dy * dy;
                Sxy += dx * dy;
            }
    // 1/12 is the variance of a pixel one unit wide. It keeps both axes of a thin shape above 0: a
    // single pixel has a = c = 1/12 and a major axis of about 2.31, so the divisions by major
    // below are defined.
    const float a = Sxx / fn + 1.0f / 12.0f, c = Syy / fn + 1.0f / 12.0f, b = Sxy / fn;
    // a + c + r and a + c - r are twice the eigenvalues of the covariance matrix, hence the long
    // and the short axis.
    const float r = std::sqrt((a - c) * (a - c) + 4 * b * b);
    m.major = static_cast<float>(5.656854 * std::sqrt(static_cast<double>(a + c + r)));
    // a + c - r is at least 1/6 in exact arithmetic; rounding cannot take it
    // below 0 by more than an ulp, which the clamp absorbs.
    m.minor = static_cast<float>(5.656854 * std::sqrt(std::fmax(0.0, static_cast<double>(a + c - r))));
    m.axisRatio = m.minor / m.major;
    // The distance between the ellipse's foci over its major axis: 0 for a circle, near 1 for a
    // thin line.
    m.eccentricity = static_cast<float>(
        2 * std::sqrt(std::fmax(0.0, static_cast<double>(m.major * m.major / 4 - m.minor * m.minor / 4))) / m.major);
    const float q = static_cast<float>(static_cast<double>(c - a) +
                                       std::sqrt(static_cast<double>(c - a) * (c - a) + 4.0 * b * b));
    float quotient;
    // With c > a and b = 0, as for a vertical stroke, the quotient is infinite and the arctangent
    // gives 90 degrees. q and b both 0 would be 0 / 0, so that case is set to 0.
    if (c > a)
        quotient = (q == 0 && b == 0) ? 0 : q / (2 * b);
    else
        quotient = (q == 0 && b == 0) ? 0 : 2 * b / q;
    m.angle = static_cast<float>(std::atan(static_cast<double>(quotient))) * 57.29578f;
    // These come from the raw sums, without the 1/12 term, and are divided by the squared ink
    // count. Rows count downwards here, so mxy has the opposite sign to b.
    m.mxx = (m.sumXX / fn - m.meanX * m.meanX) / (fn * fn);
    m.myy = (m.sumYY / fn - m.meanY * m.meanY) / (fn * fn);
    m.mxy = (m.sumXY / fn - m.meanX * m.meanY) / (fn * fn);
    return m;
}
}
