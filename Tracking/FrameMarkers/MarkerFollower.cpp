/*
 * Keeps track of markers seen before by finding them near their last corners, without decoding
 * them from scratch. MarkerFollowerRect::follow pairs old markers with new fiducials by corner
 * distance; followOcclusionResistant then takes the markers still not followed and rebuilds their
 * sides from edge points in the binary image, so a partly covered marker can survive. It has to
 * run after follow, which resets the followed mark it reads. Both check that no other id has taken
 * the marker's place, and both remove used fiducials from the detector's list so that the id
 * stages do not meet them. The corner refinement at the top also serves the detectors.
 */
#include "Tracking/FrameMarkers/MarkerFollower.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/FrameMarkers/CameraModel.h"
#include "Tracking/FrameMarkers/CornerRefinement.h"
#include "Tracking/FrameMarkers/FiducialDetector.h"
#include "Tracking/FrameMarkers/MarkerDetectors.h"
#include "Tracking/FrameMarkers/MarkerGeometry.h"
#include "Tracking/FrameMarkers/Markers.h"
#include "Tracking/FrameMarkers/TargetManager.h"
#include "Tracking/FrameMarkers/Thresholder.h"
#include "Tracking/FrameMarkers/TrackerMain.h"
#include "Tracking/Image/Core/LineGeometry.h"

namespace VRIX::FrameMarkers
{
namespace
{
// Shared loop of the two refinements below, which differ only in where the threshold comes from.
// Neighbours are read from the unrefined input, so moving one corner does not affect the next. For
// corner k, q and r are the directions to the previous and next corner, and p is both the start
// and the result.
template<class Threshold>
bool RefineCorners(const int32_t corners[4][2], float refined[4][2], const SharedImage& image,
                   ConversionHelper* helper, Threshold thresholdAt)
{
    bool result = false;
    for (int k = 0; k < 4; ++k)
    {
        const int32_t* c = corners[k];
        const int32_t* previous = corners[(k + 3) % 4];
        const int32_t* next = corners[(k + 1) % 4];
        float p[2] = {static_cast<float>(c[0]), static_cast<float>(c[1])};
        const float q[2] = {static_cast<float>(previous[0] - c[0]), static_cast<float>(previous[1] - c[1])};
        const float r[2] = {static_cast<float>(next[0] - c[0]), static_cast<float>(next[1] - c[1])};
        // The threshold is looked up at the contour corner, before refinement moves it.
        result = refineCorner(p, q, r, image, helper, thresholdAt(c));
        refined[k][0] = p[0];
        refined[k][1] = p[1];
    }
    return result;
}
}

bool refineCornersConstant(const int32_t corners[4][2], float refined[4][2], const SharedImage& image,
                           ConversionHelper* helper, int32_t threshold)
{
    return RefineCorners(corners, refined, image, helper, [threshold](const int32_t*) { return threshold; });
}

bool refineCornersLocal(const int32_t corners[4][2], float refined[4][2], const SharedImage& image,
                        ConversionHelper* helper, const SharedImage& thresholds)
{
    return RefineCorners(corners, refined, image, helper, [&thresholds](const int32_t* c) {
        // A corner outside the threshold image takes the middle threshold.
        if (c[0] < 0 || c[1] < 0 || c[0] >= thresholds.width() || c[1] >= thresholds.height())
            return 128;
        // The threshold image holds one byte per pixel, at the same coordinates as the camera
        // image.
        return static_cast<int32_t>(thresholds.pixels()[static_cast<int64_t>(thresholds.stride()) * c[1] + c[0]]);
    });
}
}

// ---- following ------------------------------------------------------------------------

namespace VRIX::FrameMarkers
{
namespace
{
// A followed marker gets nonzero flags, which is what stops the id stages from claiming it again.
// The flags named in kClearedFlags are dropped first, so detected and stored-pose marks of the
// last frame do not linger; other bits are kept.
constexpr int32_t kFollowedFlags = kMarkerFloatValid | kMarkerPoseComputed;
constexpr int32_t kClearedFlags = kMarkerFloatValid | kMarkerDetected | kMarkerPoseComputed | kMarkerPoseStored;

int64_t Squared(int64_t dx, int64_t dy)
{
    return dx * dx + dy * dy;
}

int32_t Round(float v)
{
    return static_cast<int32_t>(v + 0.5f);
}

// The points with nx * x + ny * y + c = 0. Where the normal has length 1, that expression is the
// signed distance in pixels, which the inlier tests depend on.
struct Line
{
    float nx, ny, c;
};

// The orthogonal regression of the points, or the better of the two axes
// through their mean for a scatter without a cross term.
Line Regression(const KitVector<LinePointF>& points)
{
    // The point list must not be empty because of the division; the caller passes at least five.
    double mx = 0, my = 0;
    for (const LinePointF& p : points)
    {
        mx += p.x;
        my += p.y;
    }
    mx /= static_cast<double>(points.size());
    my /= static_cast<double>(points.size());
    double sxy = 0, d = 0;
    for (const LinePointF& p : points)
    {
        // Dividing by 8 scales sxy and d alike, so their ratio is unchanged and only the
        // comparison of sxy with 0.001 feels it.
        const double u = (p.x - mx) / 8, v = (p.y - my) / 8;
        sxy += u * v;
        d += u * u - v * v;
    }
    double candidates[2][2];
    // Testing sxy first keeps a zero out of the division. A tiny cross term means the points lie
    // along an axis or have no direction, so the two axes are tried instead.
    if (std::fabs(sxy) < 0.001 || std::fabs(d / sxy) > 10000)
    {
        candidates[0][0] = 0;
        candidates[0][1] = 1;  // horizontal
        candidates[1][0] = 1;
        candidates[1][1] = 0;  // vertical
    }
    else
    {
        const double ratio = d / sxy;
        // A best or worst normal (1, t) satisfies t * t + ratio * t - 1 = 0. The roots multiply to
        // -1, so the two candidates are perpendicular: one fits the points best and the other
        // worst. For points on y = x the ratio is 0 and t is -1, which gives the normal (0.71,
        // -0.71) with a distance sum of 0.
        const double t = (-ratio - std::sqrt(ratio * ratio + 4)) / 2;
        const double s = 1 / std::sqrt(t * t + 1);
        candidates[0][0] = s;
        candidates[0][1] = s * t;
        candidates[1][0] = -s * t;
        candidates[1][1] = s;
    }
    int best = 0;
    double bestSum = 0;
    for (int k = 0; k < 2; ++k)
    {
        // Both candidates go through the mean; the smaller sum of absolute distances decides which
        // of them is the line and which runs across it.
        const double c = -(candidates[k][0] * mx + candidates[k][1] * my);
        double sum = 0;
        for (const LinePointF& p : points)
            sum += std::fabs(candidates[k][0] * p.x + candidates[k][1] * p.y + c);
        // The second on a tie.
        if (k == 0 || sum <= bestSum)
        {
            best = k;
            bestSum = sum;
        }
    }
    const double nx = candidates[best][0], ny = candidates[best][1];
    return Line{static_cast<float>(nx), static_cast<float>(ny), static_cast<float>(-(nx * mx + ny * my))};
}

// Intersects two lines by Cramer's rule. For x = 3 as (1, 0, -3) and y = 5 as (0, 1, -5), d is 1
// and the result is (3, 5). Parallel lines give d = 0 and no point; nearly parallel ones can
// overflow float, which the finite test catches.
bool Cross(const Line& a, const Line& b, float out[2])
{
    const double d = static_cast<double>(a.nx) * b.ny - static_cast<double>(a.ny) * b.nx;
    if (d == 0)
        return false;
    out[0] = static_cast<float>((static_cast<double>(a.ny) * b.c - static_cast<double>(a.c) * b.ny) / d);
    out[1] = static_cast<float>((static_cast<double>(a.c) * b.nx - static_cast<double>(a.nx) * b.c) / d);
    return std::isfinite(out[0]) && std::isfinite(out[1]);
}
}

bool MarkerFollower::isOfType(const char* name) const
{
    return TypeNameIs("MarkerFollower", name) || Feature::isOfType(name);
}

bool MarkerFollowerRect::isOfType(const char* name) const
{
    return TypeNameIs("MarkerFollowerRect", name) || MarkerFollower::isOfType(name);
}

// Decides whether a fiducial lies where the marker was, and how its corners are numbered against
// the marker's. On success, fiducial corner (rotation + k) % 4 belongs to marker corner k: with
// rotation 2, marker corner 3 is fiducial corner 1.
bool MarkerFollowerRect::matchFiducial(const Fiducial& fiducial, const Marker& marker, int32_t& rotation) const
{
    if (fiducial.pointCount < 4)
        return false;
    int64_t f[4][2], m[4][2];
    for (int k = 0; k < 4; ++k)
    {
        f[k][0] = fiducial.points[2 * fiducial.corners[k]];
        f[k][1] = fiducial.points[2 * fiducial.corners[k] + 1];
        // Truncated toward zero; a corner no int32 holds matches nothing.
        for (int i = 0; i < 2; ++i)
        {
            const float v = marker.data->corners[k][i];
            // The range is tested before the cast because converting a float outside int32_t is
            // undefined; NaN fails the test too.
            if (!(v > -2147483648.0f && v < 2147483648.0f))
                return false;
            m[k][i] = static_cast<int32_t>(v);
        }
    }
    // Squared distances are compared throughout, which avoids roots and keeps the arithmetic in
    // integers.
    const int64_t r2 = static_cast<int64_t>(m_SearchRadius) * m_SearchRadius;
    int32_t r = 0;
    int64_t nearest = Squared(f[0][0] - m[0][0], f[0][1] - m[0][1]);
    for (int k = 1; k < 4; ++k)
    {
        const int64_t d = Squared(f[k][0] - m[0][0], f[k][1] - m[0][1]);
        if (d < nearest)
        {
            nearest = d;
            r = k;
        }
    }
    // Corner 0 alone fixes the rotation. If even its nearest partner is beyond the radius, the
    // other corners need no look.
    if (nearest > r2)
        return false;
    int64_t worst = 0;
    for (int i = 1; i < 4; ++i)
    {
        const int64_t* fc = f[(r + i) % 4];
        // The remaining corners are compared in the same cyclic order, so a fiducial with one far
        // corner fails even if the other three agree. Corner 0 may lie exactly on the radius,
        // while these must lie inside it.
        worst = std::max(worst, Squared(fc[0] - m[i][0], fc[1] - m[i][1]));
    }
    rotation = r;
    return worst < r2;
}

// True only when a confident reading at these corners gives an id different from the marker's.
// False covers every doubtful case as well: a marker without an id, no owner, no matching stage,
// no homography or a weak reading. An occluded or blurred marker therefore goes on being followed.
// The corners are image positions, before undistortion.
bool MarkerFollowerRect::showsAnotherId(const Marker& marker, const float corners[4][2], const SharedImage& image)
{
    const bool frame = marker.isOfType("MarkerFrameSimpleId");
    if ((!frame && !marker.isOfType("MarkerSimpleId")) || m_Owner == nullptr)
        return false;
    // The stage's own border, threshold and acceptance are used, so this check judges a reading by
    // the same settings as the stage that would identify it.
    Feature* found = m_Owner->findFeature(frame ? "MarkerDetectorFrameSimpleId" : "MarkerDetectorSimpleId");
    if (found == nullptr)
        return false;
    const auto& stage = *static_cast<const MarkerDetector*>(found);
    float h[9];
    if (!homographyFromSquare(&corners[0][0], h))
        return false;
    ConversionHelper* helper = m_Owner->conversionHelper();
    std::memset(m_Pattern.pixels, 0, 36);
    m_Pattern.norm = 0;
    m_Pattern.mean = 0;
    m_Pattern.statisticsFlags = 0;
    DecodedId decoded;
    if (frame)
    {
        const auto& frameStage = *static_cast<const MarkerDetectorFrameSimpleId*>(found);
        // The comparisons repeat those of the detect methods, at least the acceptance for a frame
        // marker and above it for a simple one. If one side is changed, the other should follow.
        if (!samplePatternRing(h, corners, stage.borderWidth(), frameStage.ringMode(), image, helper, m_Pattern) ||
            !decodeFrameSimpleId(m_Pattern, stage.threshold(), decoded) || !(decoded.confidence >= stage.acceptance()))
            return false;
        return decoded.id != static_cast<const MarkerFrameSimpleId&>(marker).markerId;
    }
    samplePatternGrid(h, stage.borderWidth(), image, helper, m_Pattern);
    if (!decodeSimpleId(m_Pattern, stage.threshold(), decoded) || !(decoded.confidence > stage.acceptance()))
        return false;
    return decoded.id != static_cast<const MarkerSimpleId&>(marker).markerId;
}

// Reads the corners in the marker's order by applying the rotation from matchFiducial, so
// refined[k] is the new place of marker corner k.
void MarkerFollowerRect::refineFiducialCorners(const Fiducial& fiducial, int32_t rotation, const SharedImage& image,
                                               float refined[4][2])
{
    int32_t q[4][2];
    for (int k = 0; k < 4; ++k)
    {
        const int32_t at = fiducial.corners[(rotation + k) % 4];
        q[k][0] = fiducial.points[2 * at];
        q[k][1] = fiducial.points[2 * at + 1];
    }
    ConversionHelper* helper = m_Owner != nullptr ? m_Owner->conversionHelper() : nullptr;
    Feature* thresholder = m_Owner != nullptr ? m_Owner->findFeature("Thresholder") : nullptr;
    // With a non-uniform thresholder that has an image, each corner gets its local threshold; in
    // the other cases one mean value serves for all four. The type check comes before the cast to
    // Thresholder.
    if (thresholder != nullptr && thresholder->isOfType("ThresholderNonUniform") &&
        static_cast<Thresholder*>(thresholder)->getThresholdImage() != nullptr)
        refineCornersLocal(q, refined, image, helper, *static_cast<Thresholder*>(thresholder)->getThresholdImage());
    else
        refineCornersConstant(q, refined, image, helper, m_MeanThreshold);
}

// Stores undistorted corners, while refined stays in image coordinates. These corners are also
// what matchFiducial compares with next, so they set the start of the following search.
void MarkerFollowerRect::updateMarkerFromRefined(const Fiducial& fiducial, Marker& marker, const float refined[4][2],
                                                 Camera& camera)
{
    for (int k = 0; k < 4; ++k)
        camera.undistortPoint(refined[k], marker.data->corners[k]);
    marker.candidateArea = fiducial.area;
    marker.flags = (marker.flags & ~kClearedFlags) | kFollowedFlags;
}

void MarkerFollowerRect::follow(FiducialDetector* fiducials, const SharedImage* image, Camera* camera,
                                TargetManager* targets)
{
    if (fiducials == nullptr || image == nullptr || camera == nullptr || targets == nullptr)
        return;
    // A copy: reporting a marker found does not touch the previous list,
    // but the list is the manager's.
    const KitVector<Marker*> previous = targets->previousSingleMarkers();
    for (Marker* marker : previous)
    {
        if (marker->target == nullptr)
            continue;
        // Reset before the type check, so markers that are not rectangles lose last frame's mark
        // as well.
        marker->followed = false;
        if (!marker->isOfType("MarkerRectangle"))
            continue;
        // A reference to the detector's own list, so removals below show up in it at once.
        KitVector<Fiducial*>& list = fiducials->getFiducials();
        for (uint64_t i = 0; i < list.size();)
        {
            int32_t rotation = 0;
            if (!matchFiducial(*list[i], *marker, rotation))
            {
                ++i;
                continue;
            }
            float refined[4][2];
            refineFiducialCorners(*list[i], rotation, *image, refined);
            // Another marker in its place: the fiducial stays for the id
            // stages, which find that marker as itself.
            if (showsAnotherId(*marker, refined, *image))
            {
                ++i;
                continue;
            }
            // The fiducial's area is read here, so this must come before the fiducial is removed.
            updateMarkerFromRefined(*list[i], *marker, refined, *camera);
            marker->followed = true;
            // The index stays where it is, because removal brings another entry to this place. The
            // search then goes on with the marker's updated corners.
            fiducials->removeFiducial(list[i]);
            targets->reportMarkerFound(marker);
        }
    }
}

void MarkerFollowerRect::followOcclusionResistant(FiducialDetector* fiducials, const SharedImage* image,
                                                  Camera* camera, TargetManager* targets,
                                                  const SharedImage* binary)
{
    if (fiducials == nullptr || image == nullptr || camera == nullptr || targets == nullptr || binary == nullptr)
        return;
    const float w = static_cast<float>(image->width()), h = static_cast<float>(image->height());
    const auto inBox = [&](const float p[2]) {
        // Allows half an image beyond each edge: for 640 x 480, x from -320 to 960 and y from -240
        // to 720. A corner may thus be out of view, but the lines rasterized from it stay bounded,
        // and NaN is refused.
        return p[0] >= -0.5f * w && p[0] <= 1.5f * w && p[1] >= -0.5f * h && p[1] <= 1.5f * h;
    };
    const KitVector<Marker*> previous = targets->previousSingleMarkers();
    for (Marker* marker : previous)
    {
        if (marker->target == nullptr || marker->followed)
            continue;
        float c[4][2];
        bool inside = true;
        for (int k = 0; k < 4; ++k)
        {
            c[k][0] = marker->data->corners[k][0];
            c[k][1] = marker->data->corners[k][1];
            inside = inside && inBox(c[k]);
        }
        if (!inside)
            continue;
        KitVector<LinePoint> sides[4], normals[4];
        // Side k runs from corner k - 1 to corner k. The second raster line is perpendicular to
        // it, starts at the origin and has 0.8 of its length; it is the pattern for the edge scans
        // below.
        for (int k = 0; k < 4; ++k)
        {
            const float* p = c[(k + 3) % 4];
            const float* q = c[k];
            const float n[2] = {-(q[1] - p[1]), q[0] - p[0]};
            RasterizeLine(Round(p[0]), Round(p[1]), Round(q[0]), Round(q[1]), sides[k]);
            RasterizeLine(0, 0, Round(0.8f * n[0]), Round(0.8f * n[1]), normals[k]);
        }
        Line lines[4];
        int32_t samples[4] = {};
        int32_t counts[4] = {};
        KitVector<LinePointF> edges[4];
        bool usable = true;
        for (int k = 0; k < 4 && usable; ++k)
        {
            // The neighbouring sides show how far the marker extends across side k, so the shorter
            // of them, times half the border ratio, estimates the border's depth in pixels.
            const int64_t l = std::min(sides[(k + 1) % 4].size(), sides[(k + 3) % 4].size());
            int32_t v = static_cast<int32_t>(m_BorderRatio / 2 * static_cast<float>(l));
            // Brings the value down to an odd number: 12 becomes 11 and 11 stays. Small results,
            // including 0, end at the minimum of 2.
            if (v % 2 != 1)
                v -= 1;
            const int32_t half = std::max(v, 2);
            const float length = static_cast<float>(sides[k].size());
            // A side of 300 points is sampled every 20, starting 7.5 from its end, which makes 15
            // samples. The margin keeps scans away from the corners, where the neighbouring side
            // would add edges of its own.
            const float step = std::max(length / 15, 1.0f), margin = length / 40;
            const LinePoint middle = normals[k][normals[k].size() / 2];
            for (float t = margin; t < length - margin && static_cast<int64_t>(t) < static_cast<int64_t>(length);
                 t += step)
            {
                // Counted before the bounds test, so samples that fall outside the image weigh as
                // missing edges in the later check.
                ++samples[k];
                const LinePoint s = sides[k][static_cast<uint64_t>(t)];
                const int32_t x = s.x + middle.x, y = s.y + middle.y;
                if (!(4 * half <= x && x < binary->width() - 2 * half && 2 * half <= y &&
                      y < binary->height() - 2 * half))
                    continue;
                // Starting at s - middle centres the scan on the side. For a side 100 pixels long
                // it reaches about 40 pixels to either side, which is how far the marker may have
                // moved across that side.
                findStepEdgesAlongLine(LinePoint{s.x - middle.x, s.y - middle.y}, normals[k], half,
                                       binary->pixels(), binary->stride(), binary->height(), edges[k],
                                       static_cast<float>(half) - 0.75f);
            }
            const uint64_t count = edges[k].size();
            // With at least five edge points, a quarter of the list holds at least one point. One
            // side without enough edges gives up the whole marker.
            if (count < 5)
            {
                usable = false;
                break;
            }
            // Consensus: two points from different quarters of the edge list.
            int32_t bestCount = 0;
            double bestError = 1e7;
            Line best{0, 0, 0};
            // Rounded down: with 18 points a quarter is 4, so the pairs come from the first 16,
            // while the last two still vote.
            const uint64_t quarter = count / 4;
            for (int round = 0; round < 100 && bestCount < static_cast<int32_t>(count); ++round)
            {
                const int32_t a = RandomValue() % 4;
                int32_t b = RandomValue() % 3;
                // When both draws name the same quarter, the next one is taken. Edges are gathered
                // along the side, so points from different quarters tend to lie further apart and
                // give a steadier line.
                if (b == a)
                    b = (a + 1) % 4;
                if (quarter == 0)
                    break;
                const uint64_t i = static_cast<uint64_t>(RandomValue()) % quarter + quarter * static_cast<uint64_t>(a);
                const uint64_t j = static_cast<uint64_t>(RandomValue()) % quarter + quarter * static_cast<uint64_t>(b);
                if (i == j || i >= count || j >= count)
                    continue;
                const LinePointF& p = edges[k][i];
                const LinePointF& q = edges[k][j];
                if (p.x == q.x && p.y == q.y)
                    continue;
                // The normal of the line through both points, scaled to length 1. The coincidence
                // test above prevents a division by zero.
                double nx = p.y - q.y, ny = q.x - p.x;
                const double norm = std::sqrt(nx * nx + ny * ny);
                nx /= norm;
                ny /= norm;
                const double cc = -(nx * p.x + ny * p.y);
                int32_t inliers = 0;
                double error = 0;
                for (const LinePointF& e : edges[k])
                {
                    const double d = std::fabs(nx * e.x + ny * e.y + cc);
                    // Edges within 1.5 pixels vote for the line. More votes win, and equal votes
                    // go to the smaller distance sum. The rounds stop early once a line has every
                    // point.
                    if (d < 1.5)
                    {
                        ++inliers;
                        error += d;
                    }
                }
                if (inliers > bestCount || (inliers == bestCount && error < bestError))
                {
                    bestCount = inliers;
                    bestError = error;
                    best = Line{static_cast<float>(nx), static_cast<float>(ny), static_cast<float>(cc)};
                }
            }
            counts[k] = bestCount;
            lines[k] = best;
        }
        if (!usable)
            continue;
        // Every side keeps enough of its edge (the same divisor, side 3's step, for all).
        const float step3 = std::max(static_cast<float>(sides[3].size()) / 15, 1.0f);
        bool enough = true;
        // With 30 points on side 3 the step is 2, so a side with 15 samples needs 15 * 0.4 / 2 = 3
        // inliers.
        for (int k = 0; k < 4; ++k)
            enough = enough && counts[k] >= static_cast<int32_t>(static_cast<float>(samples[k]) * 0.4f / step3);
        if (!enough)
            continue;
        for (int k = 0; k < 4; ++k)
        {
            KitVector<LinePointF> close;
            for (const LinePointF& e : edges[k])
                if (std::fabs(lines[k].nx * e.x + lines[k].ny * e.y + lines[k].c) < 2.0f)
                    close.pushBack(e);
            if (close.size() >= 5)
                lines[k] = Regression(close);
        }
        if (!marker->isOfType("MarkerRectangle"))
            continue;
        // Neighbouring sides that are parallel have no corner: the marker is skipped.
        float x[4][2];
        bool crossed = true;
        for (int k = 0; k < 4 && crossed; ++k)
            crossed = Cross(lines[k], lines[(k + 1) % 4], x[k]) && inBox(x[k]);
        if (!crossed || showsAnotherId(*marker, x, *image))
            continue;
        // Written only now that every test has passed: a marker skipped earlier keeps its old
        // corners, data and flags.
        for (int k = 0; k < 4; ++k)
            camera->undistortPoint(x[k], marker->data->corners[k]);
        int64_t shoelace = 0;
        for (int k = 0; k < 4; ++k)
        {
            const float* p = x[k];
            const float* q = x[(k + 1) % 4];
            // The shoelace formula on the image corners, as there is no fiducial to take an area
            // from. For the square (0,0), (10,0), (10,10), (0,10) the terms are 0, 100, 100 and 0,
            // and half of 200 is 100.
            shoelace += static_cast<int64_t>(p[0] * q[1]) - static_cast<int64_t>(q[0] * p[1]);
        }
        marker->candidateArea = static_cast<int32_t>(shoelace / 2);
        marker->flags = (marker->flags & ~kClearedFlags) | kFollowedFlags;
        targets->reportMarkerFound(marker);
        marker->followed = true;
        KitVector<Fiducial*>& list = fiducials->getFiducials();
        for (uint64_t i = 0; i < list.size();)
        {
            int32_t rotation = 0;
            // Compares with the corners just stored, so fiducials at the marker's new place are
            // dropped and the id stages do not find it a second time. The rotation is not needed
            // here.
            if (matchFiducial(*list[i], *marker, rotation))
                fiducials->removeFiducial(list[i]);
            else
                ++i;
        }
    }
}
}
