/*
 * Turns a grey image into straight segments through a chain of stages that share the detector's
 * arrays. prepareSource fills the working image, computeGradients derives magnitude, unit
 * direction and class from it, and findCandidates has growRegion gather like-directed pixels into
 * pooled candidates. sortCandidates ranks pointers into that pool, and validateCandidate fits and
 * checks one candidate at a time with RobustLineFit, refining it when given a full-resolution
 * image. The class array doubles as the visited mark, so a search uses it up and the gradients
 * must be computed again before another. detect runs the chain in order and publishes the
 * survivors.
 */
#include "Tracking/SLAMMapper/LineMapping/LineSegmentDetector.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "Platform/ImagePrimitives/KeypointPrimitives.h"
#include "Tracking/Base/KitStorage.h"

namespace VRIX
{
namespace
{
// Each round takes the weighted centre and scatter, picks a normal, measures the residuals and
// derives the weights of the next round. The line is overwritten in every round, so a failure
// after the first fit leaves the latest line in it, while a failure before the loop leaves it
// untouched.
template<class Point>
float FitRobustLine(const Point* points, uint64_t count, const float reference[2], int32_t iterations, float line[3])
{
    // The scale below divides by 2n - 6, which is 0 at n = 3 and 4 at n = 5, so the small-sample
    // factor is at most 1 + 5/4 = 2.25.
    if (count < 5)
        return kRobustFitFailed;
    const double n = static_cast<double>(count);
    KitVector<double> weights, residuals, ranked;
    if (!weights.resize(count) || !residuals.resize(count) || !ranked.resize(count))
        return kRobustFitFailed;
    // Equal weights make the first round a plain least-squares fit of perpendicular distances;
    // outliers lose influence from the second round on.
    std::fill(weights.begin(), weights.end(), 1.0);
    double weightSum = n;
    double error = 10000.0;
    for (int32_t round = 0; round < iterations; ++round)
    {
        double mx = 0, my = 0;
        for (uint64_t j = 0; j < count; ++j)
        {
            mx += weights[j] * points[j].x;
            my += weights[j] * points[j].y;
        }
        mx /= weightSum;
        my /= weightSum;
        double s = 0, p = 0;
        for (uint64_t j = 0; j < count; ++j)
        {
            // The weight multiplies both offsets, so it enters the scatter squared, whereas the
            // centre above uses it once. A point of weight 0 drops out of both.
            const double qx = weights[j] * (points[j].x - mx), qy = weights[j] * (points[j].y - my);
            s += qx * qx - qy * qy;
            p += qx * qy;
        }
        // The two principal axes of the weighted scatter (axis-aligned when
        // the cross term is negligible).
        double a[2] = {1, 0}, b[2] = {0, 1};
        if (!(std::fabs(p) < 0.001 || std::fabs(s / p) > 10000.0))
        {
            const double ratio = s / p;
            // The negative root of t * t + ratio * t - 1 = 0. For points along y = x, s is 0 and p
            // positive, so t = -1, giving a = (0.71, 0.71) and b = (0.71, -0.71), one along the
            // points and one across them. As t is below 0, neither axis has a negative x.
            const double t = (-ratio - std::sqrt(ratio * ratio + 4)) / 2;
            const double norm = std::sqrt(1 + t * t);
            a[0] = -t / norm;
            a[1] = 1 / norm;
            b[0] = 1 / norm;
            b[1] = t / norm;
        }
        // The scatter alone is not asked which axis crosses the line; the reference decides. The
        // absolute value ignores the sign, so the normal may point against the reference, and
        // callers that care about the side must test it themselves.
        const double* normal = std::fabs(a[0] * reference[0] + a[1] * reference[1]) > 0.5 ? a : b;
        line[0] = static_cast<float>(normal[0]);
        line[1] = static_cast<float>(normal[1]);
        line[2] = static_cast<float>(-(normal[0] * mx + normal[1] * my));
        error = 0;
        for (uint64_t j = 0; j < count; ++j)
        {
            const double r = normal[0] * points[j].x + normal[1] * points[j].y + line[2];
            residuals[j] = r * r;
            error += weights[j] * weights[j] * residuals[j];
        }
        // nth_element reorders its input, so it works on a copy; residuals must stay in point
        // order because the weights are computed from them by index.
        std::copy(residuals.begin(), residuals.end(), ranked.begin());
        const uint64_t middle = count / 2;
        std::nth_element(ranked.begin(), ranked.begin() + static_cast<int64_t>(middle), ranked.end());
        // 1.4826 turns a median absolute residual into a standard deviation for normal noise, and
        // 4.6851 is Tukey's usual cut-off. With 17 points the whole factor is about 8.19, so a
        // median distance of 0.1 pixels gives weight 0 to points beyond about 0.82.
        const double scale = (1 + 5 / (2 * n - 6)) * 1.4826 * std::sqrt(ranked[middle]) * 4.6851;
        const double sigma2 = scale * scale;
        // Every point on the line (the edges of a rendered or printed
        // object): the fit is exact, not failed.
        if (sigma2 < 1e-5)
            return static_cast<float>(std::sqrt(error / weightSum));
        weightSum = 0;
        for (uint64_t j = 0; j < count; ++j)
        {
            // Tukey's weight falls smoothly to 0 at the cut-off: a point at half that distance has
            // u = 1 - 0.25 = 0.75 and weight 0.5625.
            const double u = residuals[j] <= sigma2 ? 1 - residuals[j] / sigma2 : 0;
            weights[j] = u * u;
            weightSum += weights[j];
        }
        // Not-a-number input ends here: its comparisons are false, so the weights become 0, and
        // going on would divide by that sum.
        if (!(weightSum > 0))
            return kRobustFitFailed;
    }
    return static_cast<float>(std::sqrt(error / weightSum));
}
}

float RobustLineFit(const LinePoint* points, uint64_t count, const float reference[2], int32_t iterations,
                    float line[3])
{
    return FitRobustLine(points, count, reference, iterations, line);
}

float RobustLineFit(const LinePointF* points, uint64_t count, const float reference[2], int32_t iterations,
                    float line[3])
{
    return FitRobustLine(points, count, reference, iterations, line);
}

namespace
{
// The image at a point between pixel centres (whole coordinates), which
// lies within the image.
float SampleBilinear(const ImageBuffer& image, float x, float y)
{
    // Truncation serves as floor because coordinates are never negative here.
    const auto x0 = static_cast<int32_t>(x), y0 = static_cast<int32_t>(y);
    // On the last column or row the second sample falls back onto the first; its share is 0 there,
    // but reading one further would leave the image.
    const int32_t x1 = std::min(x0 + 1, image.width() - 1), y1 = std::min(y0 + 1, image.height() - 1);
    const float ax = x - static_cast<float>(x0), ay = y - static_cast<float>(y0);
    const uint8_t* top = image.row(y0);
    const uint8_t* bottom = image.row(y1);
    const float upper = (1 - ax) * static_cast<float>(top[x0]) + ax * static_cast<float>(top[x1]);
    const float lower = (1 - ax) * static_cast<float>(bottom[x0]) + ax * static_cast<float>(bottom[x1]);
    return (1 - ay) * upper + ay * lower;
}

// The profile's values from (x, y) at the offsets, up to the first sample off
// the image's pixel centres (NaN positions too); answers how many were read.
int32_t ReadProfile(const ImageBuffer& image, float x, float y, const KitVector<LinePointF>& offsets, float* values)
{
    const float lastX = static_cast<float>(image.width() - 1), lastY = static_cast<float>(image.height() - 1);
    int32_t count = 0;
    for (const LinePointF& offset : offsets)
    {
        const float fx = x + offset.x, fy = y + offset.y;
        // Reading stops at the first miss instead of skipping it, so values[j] keeps belonging to
        // offsets[j]. Writing the test as a negated range is what makes a NaN position fail it.
        if (!(fx >= 0 && fx <= lastX && fy >= 0 && fy <= lastY))
            break;
        values[count++] = SampleBilinear(image, fx, fy);
    }
    return count;
}

// The eight neighbours, in the order the regions grow.
constexpr int32_t kNeighbours[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};

// Answers null instead of throwing when memory runs out, so the constructor can leave the detector
// invalid.
template<class T>
std::unique_ptr<T[]> MakeArray(uint64_t count)
{
    return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}
}

LineSegmentDetector::LineSegmentDetector(int32_t width, int32_t height, const LineMappingConfig& parameters,
                                         bool halfResolution)
    : m_Parameters(parameters), m_HalfResolution(halfResolution)
{
    const int32_t w = halfResolution ? width >> 1 : width;
    const int32_t h = halfResolution ? height >> 1 : height;
    // The side limit bounds the pixel count at 8192 * 8192 = 67108864, so a pixel index fits the
    // queue entry's 32-bit field.
    if (w <= 0 || h <= 0 || w > kLargestSide || h > kLargestSide)
        return;
    const uint64_t pixels = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    m_Magnitude = MakeArray<uint64_t>(pixels);
    m_GradientX = MakeArray<int16_t>(pixels);
    m_GradientY = MakeArray<int16_t>(pixels);
    m_Class = MakeArray<int32_t>(pixels);
    m_Unit = MakeArray<LinePointF>(pixels);
    m_Queue = MakeArray<QueueEntry>(pixels);
    if (!m_Magnitude || !m_GradientX || !m_GradientY || !m_Class || !m_Unit || !m_Queue ||
        !m_Working.resize(KitSize{w, h}, 16) || !m_Candidates.reserve(kCandidateCapacity) ||
        !m_Sorted.reserve(kCandidateCapacity))
        return;
    for (int32_t k = 0; k < kCandidateCapacity; ++k)
        m_Candidates.pushBack(SmartPtr<LineSegment2D>(new LineSegment2D()));
    // The size is set last: an early return above leaves the width at 0, and that is what valid()
    // tests.
    m_Width = w;
    m_Height = h;
}

LineSegmentDetector::~LineSegmentDetector() = default;

void LineSegmentDetector::reset()
{
    // The whole arrays are cleared because computeGradients skips a two-pixel border, and does
    // nothing below 5 x 5. Without this, values of the previous image would remain there and could
    // join a region.
    const uint64_t pixels = static_cast<uint64_t>(m_Width) * static_cast<uint64_t>(m_Height);
    std::fill(m_Magnitude.get(), m_Magnitude.get() + pixels, 0);
    std::fill(m_Class.get(), m_Class.get() + pixels, kUnusable);
    std::fill(m_Unit.get(), m_Unit.get() + pixels, LinePointF{0, 0});
    std::fill(m_GradientX.get(), m_GradientX.get() + pixels, 0);
    std::fill(m_GradientY.get(), m_GradientY.get() + pixels, 0);
}

bool LineSegmentDetector::prepareSource(const ImageBuffer& full, const ImageBuffer* half,
                                        const ImageBuffer*& refinement)
{
    const KitSize working{m_Width, m_Height};
    const ImageBuffer* source = m_HalfResolution ? half : &full;
    // A source of another size is averaged down (or up) to the working
    // size: later keyframes of another size still get their segments.
    if (source == nullptr || source->pixels() == nullptr || !(source->size() == working))
    {
        // With no usable half image the full one is averaged down; a half image of the wrong size
        // is still preferred as the starting point.
        const ImageBuffer& from = source != nullptr && source->pixels() != nullptr ? *source : full;
        if (!m_Source.resize(working, 16) || !m_Resampler.resample(from, m_Source, 2.0f))
            return false;
        source = &m_Source;
    }
    // The working image is the source itself or its 3 x 3 Gaussian.
    if (m_Parameters.smoothImage != 0)
    {
        if (orvex::ipp::GaussianSmooth3x3(source->pixels(), m_Width, m_Height, source->stride(), m_Working.pixels(),
                                          m_Working.stride()) != 0)
            return false;
    }
    else
        for (int32_t y = 0; y < m_Height; ++y)
            std::copy(source->row(y), source->row(y) + m_Width, m_Working.row(y));
    refinement = nullptr;
    if (m_HalfResolution)
    {
        // The halving drops an odd column: a width of 641 gives a working width of 320 and a
        // doubled width of 640. The full image is then resampled, so that twice a working
        // coordinate is a refinement coordinate.
        const KitSize twice{2 * m_Width, 2 * m_Height};
        refinement = &full;
        if (!(full.size() == twice))
        {
            if (!m_Refinement.resize(twice, 16) || !m_Resampler.resample(full, m_Refinement, 2.0f))
                return false;
            refinement = &m_Refinement;
        }
    }
    return true;
}

void LineSegmentDetector::computeGradients()
{
    const int32_t w = m_Width, h = m_Height;
    if (h < 5 || w < 5)
        return;
    const bool simple = m_Parameters.simpleGradient != 0;
    for (int32_t y = 2; y <= h - 3; ++y)
    {
        const uint8_t* up = m_Working.row(y - 1);
        const uint8_t* at = m_Working.row(y);
        const uint8_t* down = m_Working.row(y + 1);
        for (int32_t x = 2; x <= w - 3; ++x)
        {
            int32_t gx, gy;
            if (simple)
            {
                // The simple form is the halved 2 x 2 difference, within 255 either way; the other
                // is the 3 x 3 Sobel operator, at most 4 * 255 = 1020. Both fit the 16-bit arrays.
                gx = (down[x + 1] + at[x + 1] - at[x] - down[x]) >> 1;
                gy = (down[x] + down[x + 1] - at[x + 1] - at[x]) >> 1;
            }
            else
            {
                gx = up[x + 1] + down[x + 1] + 2 * (at[x + 1] - at[x - 1]) - up[x - 1] - down[x - 1];
                gy = down[x - 1] + down[x + 1] + 2 * (down[x] - up[x]) - up[x - 1] - up[x + 1];
            }
            const uint64_t i = Index(x, y);
            m_GradientX[i] = static_cast<int16_t>(gx);
            m_GradientY[i] = static_cast<int16_t>(gy);
            const int64_t m2 = static_cast<int64_t>(gx) * gx + static_cast<int64_t>(gy) * gy;
            // The threshold is compared with the squared magnitude, before any root is taken. The
            // separate zero test protects the division by the magnitude when the threshold is 0 or
            // less.
            if (m2 < m_Parameters.gradientThreshold || m2 == 0)
            {
                m_Magnitude[i] = 0;
                m_Class[i] = kUnusable;
                m_Unit[i] = LinePointF{0, 0};
                continue;
            }
            const double magnitude = std::sqrt(static_cast<double>(m2));
            m_Magnitude[i] = static_cast<uint64_t>(magnitude);
            // 1 marks a gradient at least as strong across as down, 0 the rest. For gx = 3, gy = 4
            // the magnitude is 5, the unit vector (0.6, 0.8) and the class 0.
            m_Class[i] = static_cast<int64_t>(gx) * gx >= static_cast<int64_t>(gy) * gy ? 1 : 0;
            m_Unit[i] = LinePointF{static_cast<float>(gx / magnitude), static_cast<float>(gy / magnitude)};
        }
    }
}

// Grows breadth first from the seed into the next free pool slot. The seed's class is not tested
// here, so the caller must pass a usable pixel; findCandidates checks that first.
bool LineSegmentDetector::growRegion(int32_t x, int32_t y)
{
    if (m_CandidateCount >= static_cast<uint64_t>(kCandidateCapacity))
        return false;
    LineSegment2D& candidate = *m_Candidates[m_CandidateCount];
    candidate.reset();
    const uint64_t seed = Index(x, y);
    candidate.addPixel(x, y, m_Magnitude[seed], m_Unit[seed].x, m_Unit[seed].y);
    m_Class[seed] = kUnusable;
    uint64_t head = 0, tail = 0;
    // A pixel is marked unusable before it is queued, so it enters at most once and the queue,
    // sized for all working pixels, cannot overflow.
    m_Queue[tail++] = QueueEntry{static_cast<int32_t>(seed), x, y};
    const float limit = m_Parameters.minAlignment;
    while (head < tail)
    {
        const QueueEntry entry = m_Queue[head++];
        // The border's pixels join but are not grown from.
        if (entry.x <= 3 || entry.x >= m_Width - 4 || entry.y <= 3 || entry.y >= m_Height - 4)
            continue;
        for (const auto& step : kNeighbours)
        {
            // Entries grown from lie at least 4 pixels inside the image, so their neighbours are
            // at least 3 inside, where the index is valid and gradients have been computed.
            const int32_t nx = entry.x + step[0], ny = entry.y + step[1];
            const uint64_t i = Index(nx, ny);
            if (m_Class[i] == kUnusable)
                continue;
            // Visited once: a neighbour that does not join is spent too.
            m_Class[i] = kUnusable;
            if (m_Unit[i].x * candidate.meanGradientX + m_Unit[i].y * candidate.meanGradientY < limit)
                continue;
            candidate.addPixel(nx, ny, m_Magnitude[i], m_Unit[i].x, m_Unit[i].y);
            m_Queue[tail++] = QueueEntry{static_cast<int32_t>(i), nx, ny};
        }
    }
    // 16 pixels are dropped and 17 kept. The count does not advance for a dropped region, so the
    // next seed reuses the slot, but the region's pixels stay spent.
    if (candidate.pixels.size() <= kLargestDroppedRegion)
        return false;
    ++m_CandidateCount;
    return true;
}

void LineSegmentDetector::findCandidates()
{
    m_CandidateCount = 0;
    const int32_t w = m_Width, h = m_Height;
    if (h < 9 || w < 9)
        return;
    for (int32_t y = 4; y <= h - 5; ++y)
        for (int32_t x = 4; x <= w - 5; ++x)
        {
            if (m_CandidateCount >= static_cast<uint64_t>(kCandidateCapacity))
                return;
            const uint64_t i = Index(x, y);
            // A seed must be stronger than its right neighbour, which picks the falling side of an
            // edge. In a row of magnitudes 10, 40, 40, 12 only the second 40 qualifies, as the
            // first ties with its neighbour.
            if (m_Class[i] != kUnusable && m_Magnitude[i] > m_Magnitude[i + 1])
                growRegion(x, y);
        }
}

void LineSegmentDetector::sortCandidates()
{
    // Only pointers are sorted, and the pool keeps ownership. They stay meaningful until the next
    // search resets and refills the candidates.
    m_Sorted.clear();
    for (uint64_t k = 0; k < m_CandidateCount; ++k)
        m_Sorted.pushBack(m_Candidates[k].get());
    // The summed magnitude as a signed 32-bit value, largest first (equal
    // sums in no particular order).
    std::sort(m_Sorted.begin(), m_Sorted.end(), [](const LineSegment2D* a, const LineSegment2D* b) {
        return static_cast<int32_t>(a->valueSum) > static_cast<int32_t>(b->valueSum);
    });
}

// Works in two steps: a fit to the region's pixels in working coordinates, then, with a full
// image, a second fit to edge points measured there. Accepted candidates end in the coordinates of
// the image last used; a rejected one may be left half updated and must not be read as a segment.
bool LineSegmentDetector::validateCandidate(LineSegment2D& candidate, const ImageBuffer* full) const
{
    const float reference[2] = {candidate.meanGradientX, candidate.meanGradientY};
    float line[3] = {candidate.lineA, candidate.lineB, candidate.lineC};
    const float error = RobustLineFit(candidate.pixels.data(), candidate.pixels.size(), reference, 2, line);
    candidate.lineA = line[0];
    candidate.lineB = line[1];
    candidate.lineC = line[2];
    // The negated comparison rejects a NaN error as well as the failure value of 10000, provided
    // maxFitError is below that.
    if (!(error <= m_Parameters.maxFitError))
        return false;
    // The seed and the last pixel added, at their pixels' centres of the
    // 2 x 2 gradient, ordered by the gradient's side of the line.
    const LinePoint first = candidate.pixels[0];
    const LinePoint last = candidate.pixels[candidate.pixels.size() - 1];
    candidate.x0 = static_cast<float>(first.x) + 0.5f;
    candidate.y0 = static_cast<float>(first.y) + 0.5f;
    candidate.x1 = static_cast<float>(last.x) + 0.5f;
    candidate.y1 = static_cast<float>(last.y) + 0.5f;
    // The fitted normal never points left, whatever the edge. A gradient of (-1, 0) on a vertical
    // edge meets the normal (1, 0), gives -1 and swaps the ends, so that edges brightening to
    // opposite sides run in opposite directions.
    if (candidate.meanGradientX * line[0] + candidate.meanGradientY * line[1] < 0)
    {
        std::swap(candidate.x0, candidate.x1);
        std::swap(candidate.y0, candidate.y1);
    }
    candidate.projectEndpoints(line[0], line[1], line[2]);
    // No direction: no segment, whatever the least length.
    if (!candidate.updateDirection())
        return false;
    // The least length is in working pixels, so at half resolution it stands for twice as many
    // full pixels; it is not tested again after the refinement.
    if (candidate.length < static_cast<float>(m_Parameters.minSegmentLength))
        return false;
    if (full == nullptr)
    {
        candidate.valid = 1;
        return true;
    }
    // Along the segment at full resolution, every 4 pixels: the brightening
    // edge across it, the strongest central difference of the 7-sample
    // profile along the mean gradient.
    KitVector<LinePointF> offsets;
    LineSegment2D::sampleProfile(candidate.meanGradientX, candidate.meanGradientY, 3, offsets);
    // The length is doubled to full pixels and divided by the step of 4: a working length of 10
    // gives 5 samples, at 0, 4, 8, 12 and 16 pixels from the start.
    const int32_t samples = static_cast<int32_t>(candidate.length * 2 * 0.25f);
    if (samples <= 0)
        return false;
    KitVector<LinePointF> refined;
    const float sx = 2 * candidate.x0, sy = 2 * candidate.y0;
    const float stepX = 4 * candidate.directionX, stepY = 4 * candidate.directionY;
    float values[7];
    for (int32_t i = 0; i < samples; ++i)
    {
        const float px = sx + static_cast<float>(i) * stepX, py = sy + static_cast<float>(i) * stepY;
        const int32_t m = ReadProfile(*full, px, py, offsets, values);
        // A central difference spans three samples, so a shorter profile holds none.
        if (m <= 2)
            continue;
        int32_t best = -1;
        float bestValue = 0;
        for (int32_t j = 0; j + 2 < m; ++j)
        {
            // The difference starting at j belongs to the sample j + 1. For 10, 10, 12, 40, 60,
            // 60, 60 the differences are 2, 30, 48, 20, 0, so best is 2 and the edge sits at the
            // middle sample. Equal peaks keep the earlier one, and differences of 4 or less count
            // as noise.
            const float d = values[j + 2] - values[j];
            const float next = j + 3 < m ? values[j + 3] - values[j + 1] : -1.0f;
            if (d > 4 && d >= next && (best < 0 || d > bestValue))
            {
                best = j;
                bestValue = d;
            }
        }
        if (best < 0)
            continue;
        // Between the samples: the centroid of the brightening differences
        // of a profile of the same steps centred on the chosen sample (an
        // edge near the window's end still has its whole response), so
        // short segments are not bent by whole-pixel points.
        const LinePointF& step = offsets[4];
        const LinePointF& at = offsets[static_cast<uint64_t>(best) + 1];
        const float cx = px + at.x, cy = py + at.y;
        float around[7];
        float shift = 0;
        // Only a complete profile is used, since a cut one would pull the centroid to one side;
        // otherwise the point stays on the chosen sample. Differences of 2, 30, 48, 20, 0 sum to
        // 100 with moment -4 - 30 + 20 = -14, a shift of -0.14 steps.
        if (ReadProfile(*full, cx, cy, offsets, around) == 7)
        {
            float sum = 0, moment = 0;
            for (int32_t j = 0; j < 5; ++j)
            {
                const float d = std::max(around[j + 2] - around[j], 0.0f);
                sum += d;
                moment += d * static_cast<float>(j - 2);
            }
            shift = moment / sum;  // the centre's difference is above 4
        }
        refined.pushBack(LinePointF{cx + shift * step.x, cy + shift * step.y});
    }
    // The fit itself needs 5 points, so with maxFitError below 10000 fewer edge points also fail
    // just after this. A working length under 10 yields at most 4 samples and therefore cannot
    // pass the refinement.
    if (refined.size() <= 1)
        return false;
    float fitted[3] = {line[0], line[1], line[2]};
    const float refinedError = RobustLineFit(refined.data(), refined.size(), reference, 2, fitted);
    if (!(refinedError <= m_Parameters.maxFitError))
        return false;
    candidate.lineA = fitted[0];
    candidate.lineB = fitted[1];
    candidate.lineC = fitted[2];
    // The ends become the first and last edge points found, so a segment shrinks where its ends
    // show no clear brightening.
    candidate.x0 = refined[0].x;
    candidate.y0 = refined[0].y;
    candidate.x1 = refined[refined.size() - 1].x;
    candidate.y1 = refined[refined.size() - 1].y;
    candidate.projectEndpoints(fitted[0], fitted[1], fitted[2]);
    if (!candidate.updateDirection())
        return false;
    candidate.valid = 1;
    return true;
}

bool LineSegmentDetector::detect(const ImageBuffer& full, const ImageBuffer* half, bool debug, const char* debugPath)
{
    // Cleared before the checks, so a failed detection leaves no results of the previous image
    // behind.
    m_Results.clear();
    m_CandidateCount = 0;
    // An invalid detector may have null arrays, which reset would write through.
    if (!valid() || full.pixels() == nullptr || full.width() <= 0 || full.height() <= 0)
        return false;
    m_Stopwatches[0].start();
    reset();
    const ImageBuffer* refinement = nullptr;
    const bool prepared = prepareSource(full, half, refinement);
    m_Stopwatches[0].stop();
    if (!prepared)
        return false;
    m_Stopwatches[1].start();
    computeGradients();
    m_Stopwatches[1].stop();
    m_Stopwatches[2].start();
    m_Stopwatches[2].stop();
    m_Stopwatches[3].start();
    findCandidates();
    m_Stopwatches[3].stop();
    m_Stopwatches[4].start();
    sortCandidates();
    // Results in the given full image's pixels: the refinement's (twice the
    // working size) or the working image's, scaled when either was
    // resampled.
    const float resultWidth = m_HalfResolution ? 2.0f * static_cast<float>(m_Width) : static_cast<float>(m_Width);
    const float resultHeight = m_HalfResolution ? 2.0f * static_cast<float>(m_Height) : static_cast<float>(m_Height);
    // With a full width of 641 and a working width of 320 the factor is 641 / 640; it is exactly 1
    // when the sizes already match.
    const float scaleX = static_cast<float>(full.width()) / resultWidth;
    const float scaleY = static_cast<float>(full.height()) / resultHeight;
    uint64_t accepted = 0;
    // Going from the strongest down means that stopping early loses the weaker candidates, and
    // saves validating them.
    for (uint64_t k = 0; k < m_Sorted.size(); ++k)
    {
        LineSegment2D& candidate = *m_Sorted[k];
        if (!validateCandidate(candidate, refinement))
            continue;
        const float start[2] = {candidate.x0 * scaleX, candidate.y0 * scaleY};
        const float end[2] = {candidate.x1 * scaleX, candidate.y1 * scaleY};
        const float gradient[2] = {candidate.meanGradientX, candidate.meanGradientY};
        const float point[3] = {0, 0, 0};
        // The place k counts rejected candidates too, so ids rise with gaps. The pool's limit of
        // 1000 keeps it well inside 16 bits.
        SmartPtr<LineSegmentFeature> segment(
            new LineSegmentFeature(start, end, gradient, point, 0.0f, 0, static_cast<uint16_t>(k), 1.0f));
        m_Results.pushBack(segment);
        if (++accepted > m_Parameters.maxSegments)
            break;
    }
    m_Stopwatches[4].stop();
    m_LastMilliseconds = 0;
    for (const KitStopwatch& stopwatch : m_Stopwatches)
        m_LastMilliseconds += stopwatch.elapsedMilliseconds();
    // The picture is written after the timings are summed, so it does not count towards them, and
    // a picture that cannot be made does not change the answer.
    if (debug && debugPath != nullptr && debugPath[0] != '\0')
        writeDebug(debugPath);
    return true;
}

void LineSegmentDetector::writeDebug(const char* path) const
{
    ImageBuffer16 picture;
    if (!picture.resize(KitSize{m_Width, m_Height}, 16))
        return;
    for (int32_t y = 0; y < m_Height; ++y)
        for (int32_t x = 0; x < m_Width; ++x)
        {
            const uint16_t g = m_Working.row(y)[x];
            // Grey is packed with 5, 6 and 5 bits: 200 becomes 25, 50 and 25. Green keeps one bit
            // more, as the format demands.
            picture.row(y)[x] = static_cast<uint16_t>(((g >> 3) << 11) | ((g >> 2) << 5) | (g >> 3));
        }
    // The accepted segments in working pixels.
    const float toWorking = m_HalfResolution ? 0.5f : 1.0f;
    // Results are kept in full-image pixels, while the picture has the working size, so at half
    // resolution they are halved before drawing.
    for (const SmartPtr<LineSegmentFeature>& segment : m_Results)
    {
        LineSegment2D drawn;
        drawn.x0 = segment->start[0] * toWorking;
        drawn.y0 = segment->start[1] * toWorking;
        drawn.x1 = segment->end[0] * toWorking;
        drawn.y1 = segment->end[1] * toWorking;
        drawn.meanGradientX = segment->third[0];
        drawn.meanGradientY = segment->third[1];
        drawn.valid = 1;
        LineSegment2D::drawDebug(drawn, picture, true, true);
    }
    picture.setRequestedFormat(kPixelFormatRGB565);
    savePng(StoragePath(path, kStorageFull), picture);
}
}
