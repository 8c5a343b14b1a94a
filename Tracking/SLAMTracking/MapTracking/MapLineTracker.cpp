/*
 * Projects a 3D map line into an image, looks for the brightening edge across it and fits a 2D
 * line to the edge points. The end points pass through project into 16.16 fixed point, where the
 * search steps along the line and samples pixels across it. Each position gives at most one
 * sub-pixel edge point, and fitLine2D reduces these to one line with a residual. That residual and
 * the angle to the previous normal decide whether the sighting is accepted, and the output record
 * is written only after both tests. Sorting records by score is separate and uses none of the
 * search.
 */
#include "Tracking/SLAMTracking/MapTracking/MapLineTracker.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Tracking/Image/Core/FixedPoint.h"

namespace VRIX
{
namespace
{
// The line a x + b y + c = 0 with (a, b) of unit length, so its value at a point is the signed
// distance in pixels.
struct WeightedFit
{
    float a = 0, b = 0, c = 0;
};

// The total least-squares line of the weighted points; false without a
// spread (every weight 0 or every point in one place).
bool FitWeighted(const KitVector<LinePointF>& points, const float* weights, WeightedFit& fit)
{
    // Two passes: the weighted centroid first, then the scatter about it, since the best line
    // passes through the centroid.
    double sw = 0, mx = 0, my = 0;
    for (uint64_t i = 0; i < points.size(); ++i)
    {
        sw += weights[i];
        mx += weights[i] * points[i].x;
        my += weights[i] * points[i].y;
    }
    // Negated so that a NaN sum fails as well as a zero one.
    if (!(sw > 0))
        return false;
    mx /= sw;
    my /= sw;
    double sxx = 0, sxy = 0, syy = 0;
    for (uint64_t i = 0; i < points.size(); ++i)
    {
        const double dx = points[i].x - mx, dy = points[i].y - my;
        sxx += weights[i] * dx * dx;
        sxy += weights[i] * dx * dy;
        syy += weights[i] * dy * dy;
    }
    if (!(sxx + syy > 0))
        return false;
    // The major axis of the scatter is the line's direction.
    const double angle = 0.5 * std::atan2(2.0 * sxy, sxx - syy);
    // The normal is the direction turned by a quarter. Points along y = 3 give sxy = syy = 0 and
    // angle 0, hence a = 0, b = 1, c = -3.
    fit.a = static_cast<float>(-std::sin(angle));
    fit.b = static_cast<float>(std::cos(angle));
    fit.c = static_cast<float>(-(fit.a * mx + fit.b * my));
    return true;
}
}

// Starts from equal weights, then each round measures distances to the current fit, derives new
// weights from them and fits again. With 0 iterations this is the plain least-squares line.
float fitLine2D(const KitVector<LinePointF>& points, const float direction[2], int32_t iterations, float line[3])
{
    const uint64_t n = points.size();
    if (n < 5)
        return kNoFit;
    KitVector<float> weights, distances;
    weights.resize(n);
    distances.resize(n);
    std::fill(weights.begin(), weights.end(), 1.0f);
    WeightedFit fit;
    if (!FitWeighted(points, weights.data(), fit))
        return kNoFit;
    for (int32_t round = 0; round < iterations; ++round)
    {
        for (uint64_t i = 0; i < n; ++i)
            distances[i] = std::fabs(fit.a * points[i].x + fit.b * points[i].y + fit.c);
        // A copy, because nth_element reorders its input and distances must keep matching points
        // by index.
        KitVector<float> sorted(distances);
        std::nth_element(sorted.begin(), sorted.begin() + n / 2, sorted.end());
        // A robust spread of the distances, kept above a quarter pixel so
        // that points already on the line do not make every other an outlier.
        const float scale = std::max(1.4826f * sorted[n / 2], 0.25f);
        for (uint64_t i = 0; i < n; ++i)
        {
            // With the scale at its floor of 0.25, a point 1 pixel off has r = 4 and weight 1/17,
            // while one on the line keeps weight 1.
            const float r = distances[i] / scale;
            weights[i] = 1.0f / (1.0f + r * r);
        }
        WeightedFit next;
        if (!FitWeighted(points, weights.data(), next))
            break;
        fit = next;
    }
    // The residual measures the final fit but uses the weights of the last round, so stray points
    // count little in it too.
    double sw = 0, sr = 0;
    for (uint64_t i = 0; i < n; ++i)
    {
        const double r = fit.a * points[i].x + fit.b * points[i].y + fit.c;
        sw += weights[i];
        sr += weights[i] * r * r;
    }
    // The direction (b, -a) follows the caller's.
    if (direction != nullptr && fit.b * direction[0] - fit.a * direction[1] < 0)
    {
        // All three change sign together: the line and the squared residual stay the same, only
        // the direction turns.
        fit.a = -fit.a;
        fit.b = -fit.b;
        fit.c = -fit.c;
    }
    line[0] = fit.a;
    line[1] = fit.b;
    line[2] = fit.c;
    return static_cast<float>(std::sqrt(sr / sw));
}

// The pose holds a row-major rotation in its first nine values and the translation in the last
// three. Lens distortion applies to the normalised coordinates, so it comes before the focal
// length and principal point. pixel is written even when the answer is false.
bool MapLineTracker::project(const float world[3], const float pose[12], float pixel[2]) const
{
    const float x = pose[0] * world[0] + pose[1] * world[1] + pose[2] * world[2] + pose[9];
    const float y = pose[3] * world[0] + pose[4] * world[1] + pose[5] * world[2] + pose[10];
    const float z = pose[6] * world[0] + pose[7] * world[1] + pose[8] * world[2] + pose[11];
    const Vec2 distorted = m_Camera.distort(Vec2{x / z, y / z});
    pixel[0] = m_Camera.focalX * distorted.x + m_Camera.principalX;
    pixel[1] = m_Camera.focalY * distorted.y + m_Camera.principalY;
    // Written so that NaN (z = 0 and the like) fails too; strictly inside,
    // so that the difference of two ends stays below 2^15.
    return std::fabs(pixel[0]) < kLargestCoordinate && std::fabs(pixel[1]) < kLargestCoordinate;
}

namespace
{
// Clips to the debug image's own size, as fit marks may fall outside it; a null image turns
// marking off.
void Mark(ImageBuffer16* debug, int32_t x, int32_t y, uint16_t value)
{
    if (debug != nullptr && x >= 0 && y >= 0 && x < debug->width() && y < debug->height())
        debug->row(y)[x] = value;
}

// The latest sighting: the last entry that is not null.
const LineSegment2D* LatestObservation(const ControllerMapLine& line)
{
    for (uint64_t i = line.observations.size(); i > 0; --i)
        if (line.observations[i - 1])
            return line.observations[i - 1].get();
    return nullptr;
}
}

bool MapLineTracker::searchEdge(const ControllerMapLine& line, const float pose[12], const ImageBuffer& image,
                                int32_t halfLength, int32_t minGradient, int32_t samples, LineSegment2D& out,
                                float minCosine, ImageBuffer16* debug) const
{
    float p1[2], p2[2];
    if (!project(line.start, pose, p1) || !project(line.end, pose, p2))
        return false;
    // Both ends inside +-2^14 pixels keep every difference below 2^15, so
    // its 16.16 value fits in 32 bits.
    const int32_t dx = FloatToFixed(16, p2[0] - p1[0]);
    const int32_t dy = FloatToFixed(16, p2[1] - p1[1]);
    // The larger component in whole pixels, not the Euclidean length, so spacing counts pixels
    // along the dominant axis.
    const int32_t length = std::max(std::abs(dx), std::abs(dy)) >> 16;

    const LineSegment2D* latest = LatestObservation(line);
    if (latest == nullptr)
        return false;
    // Copied before out is written, so the later angle test still uses the previous normal even if
    // out is that same record.
    const float nx = latest->normalX, ny = latest->normalY;

    // A 100 pixel line with samples 20 gets spacing 5 and 20 positions; with samples 0 or 80 the
    // floor of 2 gives 50. A line under 2 pixels gets no position and fails the edge count below.
    const int32_t spacing = std::max(samples > 0 ? length / samples : 0, 2);
    const int32_t positions = length / spacing;
    const int32_t reciprocal = positions > 0 ? FixedReciprocal(positions << 16) : 0;
    // The product of two 16.16 values needs 64 bits before the shift. Positions start at the first
    // end and stop about one step short of the second.
    const int64_t stepX = (static_cast<int64_t>(dx) * reciprocal) >> 16;
    const int64_t stepY = (static_cast<int64_t>(dy) * reciprocal) >> 16;
    const int64_t startX = FloatToFixed64(16, p1[0]);
    const int64_t startY = FloatToFixed64(16, p1[1]);

    // The offsets across the line: n scaled to a larger component of 1.
    const float larger = std::max(std::fabs(nx), std::fabs(ny));
    // A normal of (0.6, 0.8) becomes steps of (0.75, 1), so each offset advances one whole pixel
    // along the dominant axis and no pixel is sampled twice.
    const float sx = larger > 0 ? nx / larger : 0.0f, sy = larger > 0 ? ny / larger : 0.0f;
    const int32_t offsetCount = halfLength >= 0 ? 2 * halfLength + 1 : 0;
    KitVector<int64_t> offsetsX, offsetsY;
    for (int32_t i = -halfLength; i <= halfLength; ++i)
    {
        offsetsX.pushBack(FloatToFixed64(16, static_cast<float>(i) * sx));
        offsetsY.pushBack(FloatToFixed64(16, static_cast<float>(i) * sy));
    }

    KitVector<LinePointF> edges;
    KitVector<LinePoint> pixels;
    KitVector<int32_t> intensity, gradient;
    pixels.reserve(static_cast<uint64_t>(offsetCount));
    for (int32_t q = 0; q < positions; ++q)
    {
        const int64_t px = startX + q * stepX, py = startY + q * stepY;
        pixels.clear();
        intensity.clear();
        for (int32_t o = 0; o < offsetCount; ++o)
        {
            const int64_t x = (px + offsetsX[o]) >> 16, y = (py + offsetsY[o]) >> 16;
            // Stops rather than skips, so the samples stay contiguous and the gradient compares
            // true neighbours. A position whose first sample is outside gets none.
            if (x < 0 || y < 0 || x >= image.width() || y >= image.height())
                break;
            pixels.pushBack(LinePoint{static_cast<int32_t>(x), static_cast<int32_t>(y)});
            intensity.pushBack(image.row(static_cast<int32_t>(y))[x]);
            Mark(debug, static_cast<int32_t>(x), static_cast<int32_t>(y), kVisitedMark);
        }
        const int32_t c = static_cast<int32_t>(intensity.size());
        // A cut-off profile is still used if it has at least halfLength samples, such as 5 of 11
        // for halfLength 5; below 3 no sample has two neighbours.
        if (c < halfLength || c < 3)
            continue;
        gradient.resize(static_cast<uint64_t>(c));
        // The ends lack a neighbour and can't win, but they are read as before or after when the
        // winner lies next to them.
        gradient[0] = 0;
        gradient[c - 1] = 0;
        for (int32_t j = 1; j + 1 < c; ++j)
            gradient[j] = intensity[j + 1] - intensity[j - 1];
        // Only edges that brighten along n count; the earliest of equal
        // maxima wins.
        int32_t best = -1, bestValue = 0;
        // bestValue starts at 0, so a flat or darkening step can't win even when minGradient is 0
        // or negative.
        for (int32_t j = 1; j + 1 < c; ++j)
            if (gradient[j] >= minGradient && gradient[j] >= gradient[j + 1] && gradient[j] > bestValue)
            {
                best = j;
                bestValue = gradient[j];
            }
        if (best < 0)
            continue;
        // The peak of the parabola through three gradients. For 10, 40, 30 the denominator is 160
        // - 80 = 80 and delta is 20 / 80 = 0.25. The winner exceeds before and is no lower than
        // after, which keeps delta within half a step.
        const int32_t before = gradient[best - 1], at = gradient[best], after = gradient[best + 1];
        float delta = 0;
        if ((at >= before && at >= after) || (before >= at && after >= at))
        {
            const int32_t denominator = 4 * at - 2 * (before + after);
            delta = denominator != 0 ? static_cast<float>(after - before) / static_cast<float>(denominator) : 0.0f;
        }
        const LinePoint& pixel = pixels[best];
        edges.pushBack(LinePointF{static_cast<float>(pixel.x) + delta * nx, static_cast<float>(pixel.y) + delta * ny});
        Mark(debug, pixel.x, pixel.y, kEdgeMark);
    }

    // At most a quarter of the positions with an edge is no line.
    if (static_cast<uint64_t>(positions) >= 4 * edges.size())
        return false;
    float fitted[3];
    const float direction[2] = {p2[0] - p1[0], p2[1] - p1[1]};
    // Also catches kNoFit from fewer than 5 edge points, in which case fitted was never set and
    // must not be read.
    if (fitLine2D(edges, direction, 3, fitted) > 3.0f)
        return false;
    const float cosine = fitted[0] * nx + fitted[1] * ny;
    if (std::fabs(cosine) < minCosine)
        return false;
    // The fit is oriented from p1 to p2, so its normal may oppose the brightening direction. The
    // stored normal is flipped to match the old one, while lineA to lineC keep the fit's
    // orientation; the two can differ in sign.
    const float sign = cosine < 0 ? -1.0f : 1.0f;
    out.normalX = sign * fitted[0];
    out.normalY = sign * fitted[1];
    out.lineA = fitted[0];
    out.lineB = fitted[1];
    out.lineC = fitted[2];
    out.x0 = p1[0];
    out.y0 = p1[1];
    out.x1 = p2[0];
    out.y1 = p2[1];
    // Needs the ends stored above; updateDirection comes after, so that direction and length
    // describe the moved ends.
    out.projectEndpoints(fitted[0], fitted[1], fitted[2]);
    out.updateDirection();
    out.score = static_cast<int32_t>(edges.size());
    out.tracked = 1;
    if (debug != nullptr)
    {
        // One step more than the rounded-up length keeps marks under a pixel apart and avoids
        // dividing by 0 for a zero length.
        const int32_t steps = static_cast<int32_t>(std::ceil(out.length)) + 1;
        for (int32_t s = 0; s <= steps; ++s)
        {
            const float t = static_cast<float>(s) / static_cast<float>(steps);
            Mark(debug, static_cast<int32_t>(std::floor(out.x0 + t * (out.x1 - out.x0))),
                 static_cast<int32_t>(std::floor(out.y0 + t * (out.y1 - out.y0))), kFitMark);
        }
    }
    return true;
}

// A quicksort with its own stack instead of recursion, swapping the pointers themselves.
void sortLinesByScore(SmartPtr<LineSegment2D>* lines, uint64_t count)
{
    // Also keeps count - 1 from wrapping when count is 0.
    if (count < 2)
        return;
    // With the smaller part taken first at most log2(count) ranges wait, so
    // 64 entries hold any count.
    struct Range
    {
        uint64_t first, last;
    };
    Range pending[64];
    int32_t top = 0;
    pending[top++] = Range{0, count - 1};
    // Null records rank lowest and so end up at the back.
    auto score = [&](uint64_t i) { return lines[i] ? lines[i]->score : INT32_MIN; };
    while (top > 0)
    {
        Range range = pending[--top];
        while (range.first < range.last)
        {
            // The first element is the pivot; larger scores go before it.
            const int32_t pivot = score(range.first);
            // Entries after the first up to split score above the pivot. Scores 5, 9, 2, 7 become
            // 5, 9, 7, 2 with split 2, and the final swap gives 7, 9, 5, 2 with the pivot in its
            // final place.
            uint64_t split = range.first;
            for (uint64_t i = range.first + 1; i <= range.last; ++i)
                if (score(i) > pivot)
                    std::swap(lines[++split], lines[i]);
            std::swap(lines[range.first], lines[split]);
            // split - 1 would wrap when split is 0; the left part is empty then and is not used.
            const Range left{range.first, split > range.first ? split - 1 : range.first};
            const Range right{split + 1, range.last};
            const uint64_t leftSize = split - range.first, rightSize = range.last - split;
            if (leftSize < rightSize)
            {
                if (rightSize > 1)
                    pending[top++] = right;
                // Range{1, 0} is an empty range that ends the inner loop, since a part of one
                // entry or none is already sorted.
                range = leftSize > 1 ? left : Range{1, 0};
            }
            else
            {
                if (leftSize > 1)
                    pending[top++] = left;
                range = rightSize > 1 ? right : Range{1, 0};
            }
        }
    }
}
}
