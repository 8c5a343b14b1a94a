/*
 * Moves a rough corner of a marker quadrilateral to the crossing of lines fitted to its two sides
 * in the image. refineCorner and refineCornerFixed derive sample counts and unit directions from
 * the side vectors, then share RefineFromCentre: searchEdgeAlong finds threshold crossings next to
 * each side, FitLine turns them into a line in doubles, and Intersect crosses the two. A failure
 * at any stage returns false before the corner is written. refineQuadCornersFixed runs the fixed
 * form for each corner of a quadrilateral.
 */
#include "Tracking/FrameMarkers/CornerRefinement.h"

#include <cmath>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/FrameMarkers/Feature.h"
#include "Tracking/Image/Core/FixedPoint.h"

namespace VRIX::FrameMarkers
{
namespace
{
// Also the size of the local point arrays, so a sample count above it would write past their end.
constexpr int32_t kMaxSamples = 12;
constexpr int32_t kMaxSteps = 6;

// The caller keeps x and y inside the image. Red, green and blue weigh 2, 5 and 1 eighths, so
// white gives 2040 >> 3 = 255 and the result stays within a byte; the colour cases differ only in
// where each channel's byte lies.
int32_t PixelIntensity(const SharedImage& image, int32_t x, int32_t y, const uint8_t* table)
{
    const uint32_t format = image.format();
    // The camera's usual format, read without looking its size up.
    if (format == kPixelFormatGrayscale)
        return image.pixels()[static_cast<int64_t>(image.stride()) * y + x];
    const uint32_t bytes = KitPixelFormatBitsPerPixel(format) / 8;
    const uint8_t* p = image.pixels() + static_cast<int64_t>(image.stride()) * y + static_cast<int64_t>(bytes) * x;
    switch (format)
    {
        case kPixelFormatGrayscale:
            return p[0];
        case kPixelFormatRGB565:
        {
            if (table == nullptr)
                return 0;
            const uint16_t pixel = static_cast<uint16_t>(p[0] | (p[1] << 8));
            return table[pixel];
        }
        case kPixelFormatRGB888:
        case kPixelFormatRGB8888:
            return (2 * p[0] + 5 * p[1] + p[2]) >> 3;
        case kPixelFormatARGB8888:
            return (2 * p[1] + 5 * p[2] + p[3]) >> 3;
        case kPixelFormatUnnamed24:
        case kPixelFormatBGRA8888:
            return (p[0] + 5 * p[1] + 2 * p[2]) >> 3;
        case kPixelFormatABGR8888:
            return (p[1] + 5 * p[2] + 2 * p[3]) >> 3;
        default:
            return 0;
    }
}

bool Inside(const SharedImage& image, const int32_t p[2])
{
    // Signs are tested on the full 16.16 value and the upper bounds on the whole pixel, so in a
    // 640-wide image x = 639.9 is inside and 640.0 is not.
    return p[0] >= 0 && p[1] >= 0 && (p[0] >> 16) < image.width() && (p[1] >> 16) < image.height();
}

// floor(3 floor(length) / 4), at most 12.
int32_t SampleCount(double length)
{
    const int32_t whole = static_cast<int32_t>(std::floor(length));
    // Samples lie one pixel apart, so they end by three quarters of the side, short of the
    // neighbouring corner. A length of 10.9 gives 30 / 4 = 7, a length of 3 gives 2, the least the
    // callers accept, and 16 or more gives 12.
    const int32_t n = 3 * whole / 4;
    return n < kMaxSamples ? n : kMaxSamples;
}

// The line of the points in double precision: through two points, or the
// better of the scatter's two principal axes through the centroid.
void FitLine(const double (*points)[2], int32_t n, double line[3])
{
    if (n == 2)
    {
        double a = points[0][1] - points[1][1], b = points[1][0] - points[0][0];
        const double length = std::sqrt(a * a + b * b);
        // Coincident points leave the whole line at zero; Intersect then gets a zero determinant
        // and reports no crossing.
        if (length > 0)
        {
            a /= length;
            b /= length;
        }
        line[0] = a;
        line[1] = b;
        line[2] = -(a * points[0][0] + b * points[0][1]);
        return;
    }
    double mx = 0, my = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        mx += points[i][0];
        my += points[i][1];
    }
    mx /= n;
    my /= n;
    double sxy = 0, sd = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        // Dividing by 8 shrinks sxy and sd by 64 alike, so their ratio is unchanged and only the
        // 0.001 test below feels the scale.
        const double dx = (points[i][0] - mx) / 8, dy = (points[i][1] - my) / 8;
        sxy += dx * dy;
        sd += dx * dx - dy * dy;
    }
    double candidates[2][2];
    // A tiny sxy, absolute or relative to sd, means the principal axes practically match the image
    // axes. Testing it first keeps the division by sxy from running with zero.
    if (std::fabs(sxy) < 0.001 || std::fabs(sd / sxy) > 10000)
    {
        candidates[0][0] = 1;
        candidates[0][1] = 0;
        candidates[1][0] = 0;
        candidates[1][1] = 1;
    }
    else
    {
        const double t = sd / sxy;
        // g is a root of g * g + t * g - 1 = 0, which makes (1, g) and (-g, 1) the two
        // perpendicular principal directions, used here as line normals. For points on y = x, sd
        // is 0, g is -1 and the normals are (1, -1) and (1, 1).
        const double g = (-t - std::sqrt(t * t + 4)) / 2;
        candidates[0][0] = -g;
        candidates[0][1] = 1;
        candidates[1][0] = 1;
        candidates[1][1] = g;
        for (auto& c : candidates)
        {
            const double length = std::sqrt(c[0] * c[0] + c[1] * c[1]);
            c[0] /= length;
            c[1] /= length;
        }
    }
    // One normal belongs to the line running along the points, the other to the line across them;
    // the smaller sum of distances tells which. On y = x the normal (1, -1) sums to 0 and wins.
    int best = 0;
    double bestSum = 0;
    for (int k = 0; k < 2; ++k)
    {
        const double c = -(candidates[k][0] * mx + candidates[k][1] * my);
        double sum = 0;
        for (int32_t i = 0; i < n; ++i)
            sum += std::fabs(candidates[k][0] * points[i][0] + candidates[k][1] * points[i][1] + c);
        if (k == 0 || sum < bestSum)
        {
            best = k;
            bestSum = sum;
        }
    }
    line[0] = candidates[best][0];
    line[1] = candidates[best][1];
    line[2] = -(line[0] * mx + line[1] * my);
}

// Nearly parallel sides cross far away: a crossing outside the 16.16 range
// is no corner (its fixed form would not even exist).
constexpr double kFarthest = 32767.0;

bool Intersect(const double l1[3], const double l2[3], double out[2])
{
    // Cramer's rule on the two line equations. For x = 3 and y = 4, that is (1, 0, -3) and (0, 1,
    // -4), d is 1 and the crossing (3, 4). out is also written when the range test fails, so it
    // counts only on true.
    const double d = l1[0] * l2[1] - l1[1] * l2[0];
    if (d == 0)
        return false;
    out[0] = (l1[1] * l2[2] - l1[2] * l2[1]) / d;
    out[1] = (l1[2] * l2[0] - l1[0] * l2[2]) / d;
    return std::fabs(out[0]) < kFarthest && std::fabs(out[1]) < kFarthest;
}

// The two sides' edge points from the pixel-centred corner (16.16) and
// the unit side directions; their lines crossed. False as the search or a
// parallel pair says.
bool RefineFromCentre(const int32_t centre[2], const int32_t uq[2], const int32_t ur[2], int32_t nq, int32_t nr,
                      const SharedImage& image, ConversionHelper* helper, int32_t threshold, double out[2])
{
    // The two sides are turned in opposite senses so that both normals point to the same side of
    // the outline. With uq = (0, 1) and ur = (1, 0) they are (-1, 0) and (0, -1), both away from
    // the quadrilateral; with the corners in the reverse order both point into it.
    const int32_t aq[2] = {-uq[1], uq[0]};
    const int32_t ar[2] = {ur[1], -ur[0]};
    int32_t edges[2][kMaxSamples][2];
    if (!searchEdgeAlong(centre, uq, aq, image, helper, threshold, edges[0], nq) ||
        !searchEdgeAlong(centre, ur, ar, image, helper, threshold, edges[1], nr))
        return false;
    double lines[2][3];
    const int32_t counts[2] = {nq, nr};
    for (int side = 0; side < 2; ++side)
    {
        double points[kMaxSamples][2];
        for (int32_t i = 0; i < counts[side]; ++i)
        {
            points[i][0] = edges[side][i][0] / 65536.0;
            points[i][1] = edges[side][i][1] / 65536.0;
        }
        FitLine(points, counts[side], lines[side]);
    }
    return Intersect(lines[0], lines[1], out);
}

// Gives a step of one pixel in 16.16. length must not be zero; the callers ensure this by
// returning first when a side has fewer than two samples.
void UnitFixed(double x, double y, double length, int32_t out[2])
{
    out[0] = static_cast<int32_t>(x / length * 65536.0);
    out[1] = static_cast<int32_t>(y / length * 65536.0);
}
}

int32_t sampleIntensityFixed(const SharedImage& image, const int32_t position[2], ConversionHelper* helper)
{
    // The table is made on first use, so it is asked for only when the format needs it. Without a
    // helper it stays null and RGB565 pixels read as 0.
    const uint8_t* table = image.format() == kPixelFormatRGB565 && helper != nullptr ? helper->rgb565Table() : nullptr;
    const int32_t xi = position[0] >> 16, yi = position[1] >> 16;
    // The blend needs a right and a lower neighbour, which the last column and row do not have.
    if (xi >= image.width() - 1 || yi >= image.height() - 1)
        return PixelIntensity(image, xi, yi, table);
    const int64_t fx = position[0] & 0xFFFF, fy = position[1] & 0xFFFF;
    int64_t i00, i10, i01, i11;
    if (image.format() == kPixelFormatGrayscale)
    {
        const int64_t stride = image.stride();
        const uint8_t* p = image.pixels() + stride * yi + xi;
        i00 = p[0];
        i10 = p[1];
        i01 = p[stride];
        i11 = p[stride + 1];
    }
    else
    {
        i00 = PixelIntensity(image, xi, yi, table);
        i10 = PixelIntensity(image, xi + 1, yi, table);
        i01 = PixelIntensity(image, xi, yi + 1, table);
        i11 = PixelIntensity(image, xi + 1, yi + 1, table);
    }
    // Blends along x in both rows, then along y between them, in 64 bits because the second
    // product can reach about 2^40. Halfway between 100 and 200 in both rows, top and bottom are
    // 150 << 16 and the result is 150.
    const int64_t top = (i00 << 16) + (i10 - i00) * fx;
    const int64_t bottom = (i01 << 16) + (i11 - i01) * fx;
    const int64_t value = top + (((bottom - top) * fy) >> 16);
    return static_cast<int32_t>(value >> 16);
}

bool searchEdgeAlong(const int32_t start[2], const int32_t side[2], const int32_t across[2],
                     const SharedImage& image, ConversionHelper* helper, int32_t threshold, int32_t (*out)[2],
                     int32_t n)
{
    // Starts at 1 because position 0 is the corner itself, where the two edges meet.
    for (int32_t m = 1; m <= n; ++m)
    {
        const int32_t s[2] = {start[0] + m * side[0], start[1] + m * side[1]};
        if (!Inside(image, s))
            return false;
        const int32_t first = sampleIntensityFixed(image, s, helper);
        const bool dark = first < threshold;
        // The side of the threshold decides the walking direction: a dark sample walks along
        // across towards brighter pixels, a bright one walks against it towards darker ones. The
        // direction of across therefore has to suit a dark marker on a lighter ground.
        const int32_t sign = dark ? 1 : -1;
        int32_t previous[2] = {s[0], s[1]};
        int32_t before = first;
        bool crossed = false;
        for (int32_t step = 0; step < kMaxSteps && !crossed; ++step)
        {
            const int32_t next[2] = {previous[0] + sign * across[0], previous[1] + sign * across[1]};
            if (!Inside(image, next))
                return false;
            const int32_t after = sampleIntensityFixed(image, next, helper);
            // A value equal to the threshold ends the walk in both directions, although as a first
            // sample it counts as bright.
            if (dark ? after >= threshold : after <= threshold)
            {
                // The crossing between the last two samples, at (T - I0) / (I1 - I0).
                const int64_t fraction = static_cast<int64_t>(threshold - before) *
                                         FixedReciprocal((after - before) * 65536) ;
                // With threshold 100, before 60 and after 140 the fraction is about 40 / 80, so
                // the edge point lies halfway between the two samples.
                out[m - 1][0] = previous[0] + static_cast<int32_t>((fraction * (next[0] - previous[0])) >> 16);
                out[m - 1][1] = previous[1] + static_cast<int32_t>((fraction * (next[1] - previous[1])) >> 16);
                crossed = true;
            }
            else
            {
                previous[0] = next[0];
                previous[1] = next[1];
                before = after;
            }
        }
        if (!crossed)
            return false;
    }
    return true;
}

void fitLineFixed(const int32_t (*points)[2], int32_t n, int32_t line[3])
{
    double in[kMaxSamples][2];
    // Points beyond the twelfth are ignored, as the local array holds no more.
    const int32_t count = n < kMaxSamples ? n : kMaxSamples;
    for (int32_t i = 0; i < count; ++i)
    {
        in[i][0] = points[i][0] / 65536.0;
        in[i][1] = points[i][1] / 65536.0;
    }
    double fitted[3];
    FitLine(in, count, fitted);
    for (int i = 0; i < 3; ++i)
        line[i] = static_cast<int32_t>(fitted[i] * 65536.0);
}

bool refineCorner(float p[2], const float q[2], const float r[2], const SharedImage& image, ConversionHelper* helper,
                  int32_t threshold)
{
    const double lq = std::sqrt(static_cast<double>(q[0]) * q[0] + static_cast<double>(q[1]) * q[1]);
    const double lr = std::sqrt(static_cast<double>(r[0]) * r[0] + static_cast<double>(r[1]) * r[1]);
    // The counts are settled before UnitFixed divides by the lengths.
    const int32_t nq = SampleCount(lq), nr = SampleCount(lr);
    // Under two samples a side has no line (as in the 16.16 form).
    if (nq <= 1 || nr <= 1)
        return false;
    int32_t uq[2], ur[2];
    UnitFixed(q[0], q[1], lq, uq);
    UnitFixed(r[0], r[1], lr, ur);
    // Half a pixel is added to the position as given, fraction included: 10.75 starts the search
    // at 11.25.
    const int32_t centre[2] = {static_cast<int32_t>((p[0] + 0.5f) * 65536.0f),
                               static_cast<int32_t>((p[1] + 0.5f) * 65536.0f)};
    double refined[2];
    if (!RefineFromCentre(centre, uq, ur, nq, nr, image, helper, threshold, refined))
        return false;
    p[0] = static_cast<float>(refined[0]);
    p[1] = static_cast<float>(refined[1]);
    return true;
}

bool refineCornerFixed(int32_t p[2], const int32_t q[2], const int32_t r[2], const SharedImage& image,
                       ConversionHelper* helper, int32_t threshold)
{
    const double qx = q[0] / 65536.0, qy = q[1] / 65536.0, rx = r[0] / 65536.0, ry = r[1] / 65536.0;
    const double lq = std::sqrt(qx * qx + qy * qy), lr = std::sqrt(rx * rx + ry * ry);
    const int32_t nq = SampleCount(lq), nr = SampleCount(lr);
    if (nq <= 1 || nr <= 1)
        return false;
    int32_t uq[2], ur[2];
    UnitFixed(qx, qy, lq, uq);
    UnitFixed(rx, ry, lr, ur);
    // Unlike the float form, this drops the fraction before adding the half, so 10.75 starts at
    // 10.5. The mask rounds down for negative values too.
    const int32_t centre[2] = {(p[0] & ~0xFFFF) + 32768, (p[1] & ~0xFFFF) + 32768};
    double refined[2];
    if (!RefineFromCentre(centre, uq, ur, nq, nr, image, helper, threshold, refined))
        return false;
    p[0] = static_cast<int32_t>(refined[0] * 65536.0);
    p[1] = static_cast<int32_t>(refined[1] * 65536.0);
    return true;
}

// corners are whole pixels and refined is 16.16, so they must be separate arrays: each corner is
// also read as a neighbour of others after its result is written.
bool refineQuadCornersFixed(const int32_t corners[4][2], int32_t refined[4][2], const SharedImage& image,
                            ConversionHelper* helper, int32_t threshold)
{
    bool result = false;
    for (int k = 0; k < 4; ++k)
    {
        const int32_t* c = corners[k];
        const int32_t* previous = corners[(k + 3) % 4];
        const int32_t* next = corners[(k + 1) % 4];
        // Coordinates and their differences must stay within 16 bits, or the scaling overflows.
        int32_t p[2] = {c[0] * 65536, c[1] * 65536};
        const int32_t q[2] = {(previous[0] - c[0]) * 65536, (previous[1] - c[1]) * 65536};
        const int32_t r[2] = {(next[0] - c[0]) * 65536, (next[1] - c[1]) * 65536};
        result = refineCornerFixed(p, q, r, image, helper, threshold);
        // refineCornerFixed leaves p alone on failure, so this stores either the refined corner or
        // the original one in 16.16.
        refined[k][0] = p[0];
        refined[k][1] = p[1];
    }
    return result;
}
}
