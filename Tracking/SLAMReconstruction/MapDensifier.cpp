/*
 * Turns keyframes that already have poses into new world points by matching warped patches between
 * them. The calibration must be set before densify, which takes the ranked list from
 * selectKeyframes, computes one fundamental matrix for its first two entries and then works
 * candidate by candidate. For each candidate, searchEpipolar fills m_Hypotheses, verifyIn appends
 * sightings to those entries, chooseHypothesis reads them as a score profile along the line, and
 * refine moves the winner. The hypothesis, summary and peak lists and the patch buffers are
 * members reused between candidates, so one instance can run one densify at a time.
 */
#include "Tracking/SLAMReconstruction/MapDensifier.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Tracking/Base/KitQuickSort.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMReconstruction/MapDensifierRecords.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMTracking/FrameTrackers/PatchSearch.h"
#include "Tracking/SLAMTracking/Pose/PatchWarp.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Hooks/RayTriangulation.h"
#include "Tracking/SLAMTracking/Keypoints/KeyframeCornerDetector.h"

namespace VRIX
{
namespace
{
// Applies R X + t with R stored row by row, so out[2] is the depth along the viewing axis. The
// depth tests and projections below rely on that layout.
void WorldToCamera(const KeyframePose& pose, const float X[3], float out[3])
{
    const float* R = pose.rotation;
    for (int i = 0; i < 3; ++i)
        out[i] = R[3 * i] * X[0] + R[3 * i + 1] * X[1] + R[3 * i + 2] * X[2] + pose.translation[i];
}

// The world direction R^T (x, y, 1) of a normalised position.
void WorldRay(const KeyframePose& pose, const float n[2], float out[3])
{
    // Indexing down the columns multiplies by the transpose, which for a rotation is its inverse.
    // The translation is left out because a direction has no position. The result is not of unit
    // length, so a caller that wants an angle must divide by the length, as verifyIn does.
    const float* R = pose.rotation;
    for (int i = 0; i < 3; ++i)
        out[i] = R[i] * n[0] + R[3 + i] * n[1] + R[6 + i];
}

float Distance(const float a[3], const float b[3])
{
    const float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// The strict comparison also refuses a NaN depth, so a failed triangulation counts as not in
// front, and so does a depth of 0, by which a projection would divide.
bool InFront(const KeyframePose& pose, const float X[3])
{
    float c[3];
    WorldToCamera(pose, X, c);
    return c[2] > 0.0f;
}

// A size of 0 stands for no image: Overlap and searchEpipolar return at once on it, and in
// verifyIn no projected position can be below a width of 0.
int32_t ImageWidth(const Keyframe& k) { return k.pyramid && k.pyramid->levelCount() > 0 ? k.pyramid->level(0).width() : 0; }
int32_t ImageHeight(const Keyframe& k)
{
    return k.pyramid && k.pyramid->levelCount() > 0 ? k.pyramid->level(0).height() : 0;
}

// The mean distance from the keyframe's centre to the points it observes;
// false when it observes none.
bool MeanDepth(const Keyframe& k, float& out)
{
    double sum = 0;
    uint64_t count = 0;
    for (const KeyframeObservation& entry : k.observations)
        if (entry.point != nullptr && std::isfinite(entry.point->position[0]))
        {
            sum += Distance(k.pose.centre, entry.point->position);
            ++count;
        }
    // out is left untouched here, so callers must give their variable a value first.
    if (count == 0)
        return false;
    out = float(sum / double(count));
    return true;
}

// The bounding box, in a's image, of a's sightings of the points b also
// sees, over a's image area; false when there is none.
bool Overlap(Keyframe& a, const Keyframe& b, float& out)
{
    const int32_t width = ImageWidth(a), height = ImageHeight(a);
    if (width <= 0 || height <= 0)
        return false;
    float lo[2] = {1e30f, 1e30f}, hi[2] = {-1e30f, -1e30f};
    bool any = false;
    for (const KeyframeObservation& entry : a.observations)
    {
        // A point counts only if both keyframes see it, but the box is built from a's pixels
        // alone, so Overlap(a, b) and Overlap(b, a) generally differ.
        if (entry.point == nullptr || entry.point->findObservation(b.handle) == nullptr)
            continue;
        const Observation* seen = entry.point->observations.find(entry.observation);
        if (seen == nullptr)
            continue;
        for (int i = 0; i < 2; ++i)
        {
            lo[i] = std::min(lo[i], seen->image[i]);
            hi[i] = std::max(hi[i], seen->image[i]);
        }
        any = true;
    }
    if (!any)
        return false;
    // Sightings spanning 320 x 240 pixels of a 640 x 480 image give 0.25. A single shared point
    // gives an area of 0 and still returns true.
    out = (hi[0] - lo[0]) * (hi[1] - lo[1]) / (float(width) * float(height));
    return true;
}

// One partner being ranked. The raw measures must be filled for all partners before any score is
// computed, because the scores are scaled by the ranges of those measures. depth is the squared
// difference of two mean depths, or -1 when the partner has none.
struct Ranked
{
    SmartPtr<Keyframe> keyframe;
    float distance, overlap, depth;
    bool depthKnown;
    float score;
};
}

MapDensifier::MapDensifier(SLAMMapStore* store, const SLAMConfiguration& configuration)
    : m_Store(store), m_Configuration(&configuration), m_Settings(&configuration.densifier)
{
    m_Buffer.clearBorders();
    m_Patch.reset();
}

// Defined here, where KeyframeCornerDetector is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
MapDensifier::~MapDensifier() = default;

// Gives the normalised position at depth 1 that WorldRay and triangulateRays take. With a focal
// length of 500 and a principal x of 320, pixel x 420 becomes 0.2 before the lens distortion is
// removed.
void MapDensifier::undistortPixel(const float pixel[2], float out[2]) const
{
    const Vec2 n = m_Calibration.undistort({(pixel[0] - m_Calibration.principalX) * m_Calibration.invFocalX,
                                            (pixel[1] - m_Calibration.principalY) * m_Calibration.invFocalY});
    out[0] = n.x;
    out[1] = n.y;
}

bool MapDensifier::selectKeyframes(SLAMMap& map, KeyframeHandle reference, int32_t wanted,
                                   KitVector<SmartPtr<Keyframe>>& out)
{
    out.clear();
    SmartPtr<Keyframe> R;
    KitVector<Ranked> partners;
    uint64_t total = 0;
    bool failed = false;
    map.keyframes.forEach([&](const SmartPtr<Keyframe>& k) {
        ++total;
        if (k->handle == reference)
            R = k;
        else if (!partners.pushBack(Ranked{k, 0, 0, 0, false, 0}))
            failed = true;
    });
    // total includes the reference, so wanted = 3 needs two partners. A failed push refuses the
    // whole call, since a partial list could miss the best partner.
    if (failed || !R || wanted < 1 || total < uint64_t(wanted))
        return false;
    float depthR = 0;
    MeanDepth(*R, depthR);
    for (Ranked& w : partners)
    {
        w.distance = Distance(R->pose.centre, w.keyframe->pose.centre);
        float rw = 0, wr = 0;
        // The score rises when the shared points fill more of the reference's image and less of
        // the partner's. With rw = 0.6, wr = 0.4 gives 0.9 while wr = 1 gives 0.6. If either
        // direction has no shared point the overlap is 0.
        w.overlap = Overlap(*R, *w.keyframe, rw) && Overlap(*w.keyframe, *R, wr) ? rw + (1.0f - wr) * 0.5f : 0.0f;
        float depthW = 0;
        w.depthKnown = MeanDepth(*w.keyframe, depthW);
        w.depth = w.depthKnown ? (depthR - depthW) * (depthR - depthW) : -1.0f;
    }
    // Normalised over all partners (the depth over those with points); an
    // empty range counts as 1.
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (const Ranked& w : partners)
    {
        lo[0] = std::min(lo[0], w.distance);
        hi[0] = std::max(hi[0], w.distance);
        lo[1] = std::min(lo[1], w.overlap);
        hi[1] = std::max(hi[1], w.overlap);
        // The -1 marker must stay out of the range, or it would become the minimum and shift every
        // known depth score.
        if (w.depthKnown)
        {
            lo[2] = std::min(lo[2], w.depth);
            hi[2] = std::max(hi[2], w.depth);
        }
    }
    float range[3];
    for (int i = 0; i < 3; ++i)
        range[i] = hi[i] - lo[i] != 0.0f && std::isfinite(hi[i] - lo[i]) ? hi[i] - lo[i] : 1.0f;
    const DensifierSettings& s = *m_Settings;
    for (Ranked& w : partners)
    {
        // Distance and depth are flipped so that the smallest raw value scores 1: distances 1, 2
        // and 5 become 1, 0.75 and 0. An unknown depth scores 0, the same as the worst known one.
        const float distance = 1.0f - (w.distance - lo[0]) / range[0];
        const float overlap = (w.overlap - lo[1]) / range[1];
        const float depth = w.depthKnown ? 1.0f - (w.depth - lo[2]) / range[2] : 0.0f;
        w.score = s.weightDistance * distance + s.weightOverlap * overlap + s.weightDepth * depth;
    }
    KitQuickSort(partners.data(), int32_t(partners.size()),
                 [](const Ranked& a, const Ranked& b) { return a.score > b.score; });
    out.pushBack(R);
    // The reference already takes one place, so wanted = 4 adds at most three partners. Their
    // order matters: densify searches epipolar lines in the first and uses the others for
    // checking.
    for (uint64_t i = 0; i + 1 < uint64_t(wanted) && i < partners.size(); ++i)
        out.pushBack(partners[i].keyframe);
    return true;
}

// Treats the surface at X as a small plane parallel to a's image, projects one-pixel steps on it
// into b to get a 2x2 warp, and samples a's patch through the inverse so that it looks as b should
// see it. Each call overwrites m_Patch and m_Buffer, so calls on one densifier must not overlap.
// matched is written only when the score is 0 or more.
int32_t MapDensifier::patchScore(const float X[3], const Keyframe& a, const float referencePixel[2],
                                 const Keyframe& b, const float pixel[2], float matched[2])
{
    // Counted before any refusal, so calls that return a negative code are included. Relaxed order
    // is enough because no other data is published through the counter.
    m_PatchScores.fetch_add(1, std::memory_order_relaxed);
    if (!a.pyramid || a.pyramid->levelCount() < 1 || !b.pyramid || b.pyramid->levelCount() < 1)
        return kNoWarp;
    float ca[3], cb[3];
    WorldToCamera(a.pose, X, ca);
    WorldToCamera(b.pose, X, cb);
    if (!(ca[2] > 0.0f) || !(cb[2] > 0.0f))
        return kNoWarp;
    // One reference pixel at X's depth along the reference camera's x and y
    // axes, seen in b: the forward warp's columns.
    const CameraCalibration& k = m_Calibration;
    const float anchor[2] = {k.focalX * cb[0] / cb[2] + k.principalX, k.focalY * cb[1] / cb[2] + k.principalY};
    const float step = ca[2] * k.invFocalX;
    float forward[4];
    for (int i = 0; i < 2; ++i)
    {
        // Row i of R is camera axis i in world coordinates. At depth 2 with a focal length of 500,
        // the step along it is 0.004 world units.
        const float* axis = a.pose.rotation + 3 * i;
        const float moved[3] = {X[0] + step * axis[0], X[1] + step * axis[1], X[2] + step * axis[2]};
        float c[3];
        WorldToCamera(b.pose, moved, c);
        if (!(c[2] > 0.0f))
            return kNoWarp;
        forward[i] = k.focalX * c[0] / c[2] + k.principalX - anchor[0];
        forward[2 + i] = k.focalY * c[1] / c[2] + k.principalY - anchor[1];
    }
    const float det = forward[0] * forward[3] - forward[1] * forward[2];
    // This test has to come first: a NaN determinant would pass both comparisons below.
    if (!std::isfinite(det))
        return kNoWarp;
    // Near zero, the patch is seen almost edge-on and collapses to a line, and dividing by the
    // determinant would give huge sampling steps.
    if (std::fabs(det) < PatchWarp::kMinDeterminant)
        return kDegenerateWarp;
    // A mirrored warp sees the patch from behind.
    if (det < 0.0f)
        return kNoWarp;
    // Maps an offset in b back to an offset in a. A forward warp of {2, 0, 0, 2} has determinant 4
    // and inverse {0.5, 0, 0, 0.5}: one pixel in b is half a pixel in a. The square root of the
    // determinant, here 2, is the linear scale passed to chooseLevel.
    const float inverse[4] = {forward[3] / det, -forward[1] / det, -forward[2] / det, forward[0] / det};
    float levelScale = 1.0f;
    const PyramidView levels(a.pyramid.get());
    const int32_t level = PatchWarp::chooseLevel(levels, std::sqrt(det), levelScale);
    if (level < 0)
        return kPatchOutside;
    // The warp is in level-0 pixels. Both the steps and the patch centre must be scaled to the
    // chosen level, or the patch would be read at the wrong size or place.
    const float steps[4] = {inverse[0] * levelScale, inverse[1] * levelScale, inverse[2] * levelScale,
                            inverse[3] * levelScale};
    if (!SampleWarpedPatch(m_Patch, levels.level(level), {referencePixel[0] * levelScale, referencePixel[1] * levelScale},
                           steps))
        return kPatchOutside;
    // Keeps the rounded position within 32 bits and refuses NaN, for which the comparison is
    // false.
    if (!(std::fabs(pixel[0]) < 1e6f && std::fabs(pixel[1]) < 1e6f))
        return kNccInvalid;
    float position[2] = {pixel[0], pixel[1]};
    const Point2I at{int32_t(std::lround(pixel[0])), int32_t(std::lround(pixel[1]))};
    const int32_t score = MatchPatchNcc(m_Buffer, m_Patch, b.pyramid->level(0), at, kSearchRadius, position, true,
                                        kNccTextureCheck, m_Configuration->patchMinTemplateVariance);
    if (score >= 0)
    {
        matched[0] = position[0];
        matched[1] = position[1];
    }
    return score;
}

void MapDensifier::detectCandidates(const Keyframe& reference)
{
    if (!reference.pyramid || reference.pyramid->levelCount() < 1)
        return;
    // Made on first use and kept, while the thresholds are set again for each run so that changed
    // settings take effect.
    if (!m_Detector)
        m_Detector = std::make_unique<KeyframeCornerDetector>();
    m_Detector->setDynamicThresholds(m_Settings->detector);
    const ImageBuffer* levels[KeyframePyramid::kMaxLevels] = {};
    const int32_t count = std::min(reference.pyramid->levelCount(), KeyframePyramid::kMaxLevels);
    for (int32_t i = 0; i < count; ++i)
        levels[i] = &reference.pyramid->level(i);
    ExtractionTimings timings{};
    // On failure the list stays as densify left it, which is empty, so the run has no candidates.
    if (m_Detector->detectLevels(levels, count, timings))
        m_Candidates.assign(m_Detector->keypoints());
}

// Treats each pixel on the candidate's epipolar line in k1 as a guess at the depth: it
// triangulates the guess, uses that point to warp the patch, and triangulates again from the
// matched pixel. Hypotheses are appended in order along the line, and chooseHypothesis depends on
// that order.
void MapDensifier::searchEpipolar(const Keyframe& k0, const Keyframe& k1, const float candidate[2], const float F[9],
                                  float weight1)
{
    const float width = float(ImageWidth(k1)), height = float(ImageHeight(k1));
    if (!(width > 1.0f) || !(height > 1.0f))
        return;
    const float l[3] = {F[0] * candidate[0] + F[1] * candidate[1] + F[2],
                        F[3] * candidate[0] + F[4] * candidate[1] + F[5],
                        F[6] * candidate[0] + F[7] * candidate[1] + F[8]};
    // The line's ends on the image's first and last column (a line nearer
    // the horizontal) or row: along that span the other coordinate moves by
    // at most the span, so a line whose ends are far out misses the image.
    const bool mostlyHorizontal = std::fabs(l[1]) >= std::fabs(l[0]);
    const float last = mostlyHorizontal ? width - 1.0f : height - 1.0f;
    const float along = mostlyHorizontal ? l[1] : l[0], across = mostlyHorizontal ? l[0] : l[1];
    // along is the larger of the two coefficients, so 0 means both are 0 and there is no line, as
    // happens when the two cameras share a centre and F is zero.
    if (along == 0.0f)
        return;
    // Solves l0 x + l1 y + l2 = 0 at both borders. For l = (-0.5, 1, -100) and a width of 640, y
    // is 100 at column 0 and 419.5 at column 639.
    const float first = -l[2] / along, second = -(across * last + l[2]) / along;
    constexpr float kFar = 1073741824.0f;  // 2^30
    // Keeps the rounded ends within 32 bits, and the negated form also refuses NaN.
    if (!(std::fabs(first) < kFar) || !(std::fabs(second) < kFar))
        return;
    int32_t a[2], b[2];
    if (mostlyHorizontal)
        a[0] = 0, a[1] = int32_t(std::lround(first)), b[0] = int32_t(last), b[1] = int32_t(std::lround(second));
    else
        a[0] = int32_t(std::lround(first)), a[1] = 0, b[0] = int32_t(std::lround(second)), b[1] = int32_t(last);
    const ClipRect image{0, int32_t(width) - 1, 0, int32_t(height) - 1};
    // The clip moves a and b in place, so from here on both ends are pixels inside k1's image.
    if (ClipSegmentToRect(image, a, b) == 0)
        return;
    const float p[2] = {float(a[0]), float(a[1])}, q[2] = {float(b[0]), float(b[1])};
    float n0[2];
    undistortPixel(candidate, n0);
    float pose0[12], pose1[12];
    k0.pose.matrix(pose0);
    k1.pose.matrix(pose1);
    // One pixel a step along the longer axis, the other coordinate in 16.16
    // from its end point plus 0.5.
    const float dx = q[0] - p[0], dy = q[1] - p[1];
    const bool alongX = std::fabs(dx) >= std::fabs(dy);
    const int32_t steps = int32_t(std::fabs(alongX ? dx : dy));
    const int32_t direction = (alongX ? dx : dy) < 0.0f ? -1 : 1;
    int32_t major = int32_t(alongX ? p[0] : p[1]);
    int64_t minor = int64_t(((alongX ? p[1] : p[0]) + 0.5f) * 65536.0f);
    // A line that rises 50 pixels over 200 steps has an increment of 16384, a quarter pixel.
    // Starting at 100.5, it reaches 101.0 after two steps, so the shift then yields 101. The test
    // on steps avoids dividing by zero when both ends are one pixel.
    const int64_t increment = steps > 0 ? int64_t((alongX ? dy : dx) / float(steps) * 65536.0f) : 0;
    const DensifierSettings& s = *m_Settings;
    for (int32_t i = 0; i <= steps; ++i, major += direction, minor += increment)
    {
        const int32_t other = int32_t(minor >> 16);
        const float pixel[2] = {float(alongX ? major : other), float(alongX ? other : major)};
        float n1[2], X[3], quality = 0;
        undistortPixel(pixel, n1);
        triangulateRays(pose0, n0, pose1, n1, X, quality);
        // A point behind either camera cannot have been seen by both, and a quality at or below
        // the minimum, or NaN, gives a depth too uncertain to warp with.
        if (!(quality > s.minTriangulationQuality) || !InFront(k0.pose, X) || !InFront(k1.pose, X))
            continue;
        float matched[2] = {0, 0};
        const int32_t score = patchScore(X, k0, candidate, k1, pixel, matched);
        if (score <= 0)
            continue;
        // Neighbouring pixels on the line often settle on the same match within the search radius.
        // Comparing with the last stored hypothesis drops such runs, which would otherwise put
        // repeated entries into the score profile.
        if (!m_Hypotheses.empty())
        {
            const DensifierObservation& last = m_Hypotheses.back().observations.back();
            if (last.pixel[0] == matched[0] && last.pixel[1] == matched[1])
                continue;
        }
        float nm[2];
        undistortPixel(matched, nm);
        DensifierHypothesis hypothesis;
        // The first triangulation used the pixel on the line; this one uses the matched position,
        // so the stored point agrees with what was found in the image.
        triangulateRays(pose0, n0, pose1, nm, hypothesis.point, hypothesis.quality);
        if (!std::isfinite(hypothesis.point[0]) || !std::isfinite(hypothesis.point[1]) ||
            !std::isfinite(hypothesis.point[2]))
            continue;
        DensifierObservation reference;
        reference.keyframe = const_cast<Keyframe*>(&k0);
        reference.handle = k0.handle;
        reference.pixel[0] = candidate[0];
        reference.pixel[1] = candidate[1];
        reference.weight = 1.0f;
        DensifierObservation seen;
        seen.keyframe = const_cast<Keyframe*>(&k1);
        seen.handle = k1.handle;
        seen.pixel[0] = matched[0];
        seen.pixel[1] = matched[1];
        seen.score = float(score);
        seen.weight = weight1;
        seen.angle = hypothesis.quality;
        // A failed push ends the search, but the hypotheses already stored stay and are still
        // judged.
        if (!hypothesis.observations.pushBack(reference) || !hypothesis.observations.pushBack(seen) ||
            !m_Hypotheses.pushBack(hypothesis))
            return;
    }
}

// Gives each hypothesis at most one more sighting. A keyframe that cannot see the point adds
// nothing, while one that should see it but finds no match adds a score of 0, which counts against
// the hypothesis.
void MapDensifier::verifyIn(const Keyframe& k0, Keyframe& ki, const float candidate[2], float weight)
{
    const int32_t width = ImageWidth(ki), height = ImageHeight(ki);
    const CameraCalibration& k = m_Calibration;
    float n0[2], ray0[3];
    undistortPixel(candidate, n0);
    WorldRay(k0.pose, n0, ray0);
    // The third row of the rotation is the camera's viewing direction in world axes.
    const float* view = ki.pose.rotation + 6;
    for (DensifierHypothesis& h : m_Hypotheses)
    {
        const float* X = h.point;
        const float towards[3] = {X[0] - ki.pose.centre[0], X[1] - ki.pose.centre[1], X[2] - ki.pose.centre[2]};
        if (!(towards[0] * view[0] + towards[1] * view[1] + towards[2] * view[2] > 0.0f))
            continue;
        float c[3];
        WorldToCamera(ki.pose, X, c);
        if (!(c[2] > 0.0f))
            continue;
        const float u = k.focalX * c[0] / c[2] + k.principalX, v = k.focalY * c[1] / c[2] + k.principalY;
        if (!(u >= 0.0f && u < float(width) && v >= 0.0f && v < float(height)))
            continue;
        // The image holds distorted pixels, so the search must start at the distorted position;
        // undistortPixel reverses this for the matched pixel below.
        const Vec2 d = k.distort({c[0] / c[2], c[1] / c[2]});
        const float pixel[2] = {d.x * k.focalX + k.principalX, d.y * k.focalY + k.principalY};
        float matched[2] = {pixel[0], pixel[1]};
        int32_t score = patchScore(X, k0, candidate, ki, pixel, matched);
        // Only this code becomes a zero score. Other results of 0 or less, such as a refused warp,
        // say nothing about the hypothesis and are skipped.
        if (score == kNccNoMatch)
        {
            score = 0;
            matched[0] = pixel[0];
            matched[1] = pixel[1];
        }
        else if (score <= 0)
            continue;
        // The parallax between the reference's ray and this one, both in
        // world axes (the cameras turn between keyframes).
        float nm[2], ray[3];
        undistortPixel(matched, nm);
        WorldRay(ki.pose, nm, ray);
        const float lengths = std::sqrt(ray0[0] * ray0[0] + ray0[1] * ray0[1] + ray0[2] * ray0[2]) *
                              std::sqrt(ray[0] * ray[0] + ray[1] * ray[1] + ray[2] * ray[2]);
        const float cosine = (ray0[0] * ray[0] + ray0[1] * ray[1] + ray0[2] * ray[2]) / lengths;
        // Rounding can push the cosine of nearly parallel rays just past 1, where acos gives NaN;
        // a NaN cosine is refused here too.
        if (!(cosine >= -1.0f && cosine <= 1.0f))
            continue;
        DensifierObservation seen;
        seen.keyframe = &ki;
        seen.handle = ki.handle;
        seen.pixel[0] = matched[0];
        seen.pixel[1] = matched[1];
        seen.score = float(score);
        seen.weight = weight;
        seen.angle = std::acos(cosine);
        h.observations.pushBack(seen);
    }
}

// Sums the good scores of each hypothesis, drops those with weak support, and looks for one clear
// peak among the sums in their order along the epipolar line. Several peaks of similar height mean
// a repeating texture or an unclear depth, and the candidate is given up.
int32_t MapDensifier::chooseHypothesis()
{
    const DensifierSettings& s = *m_Settings;
    m_Summaries.truncate(0);
    for (uint64_t i = 0; i < m_Hypotheses.size(); ++i)
    {
        const KitVector<DensifierObservation>& seen = m_Hypotheses[i].observations;
        if (seen.size() < 2)
            continue;
        ProfilePeak summary{0.0f, int32_t(i), 0, 0, 0, 1};
        for (uint64_t j = 1; j < seen.size(); ++j)
        {
            // With a goodScore of 100, 100 and above is good, 80 to 99 is medium and anything
            // below 80 is poor, including the zeros from verifyIn. Only good scores add to the
            // sum.
            const float score = seen[j].score;
            if (score >= float(s.goodScore))
            {
                ++summary.good;
                summary.value += score;
            }
            else if (score < 0.8f * float(s.goodScore))
                ++summary.poor;
            else
                ++summary.medium;
        }
        // The last test compares the mean good score without a division. Good scores of 110 and
        // 120 sum to 230, which passes a meanGoodScore of 110 because 230 > 220.
        if (summary.good > 1 && summary.poor < summary.good &&
            summary.value > float(s.meanGoodScore) * float(summary.good))
            m_Summaries.pushBack(summary);
    }
    const uint64_t m = m_Summaries.size();
    if (m == 0)
        return -1;
    // Two entries are too few for a profile, so the larger wins by any margin and a tie is
    // ambiguous.
    if (m < 3)
    {
        if (m == 1)
            return m_Summaries[0].hypothesis;
        if (m_Summaries[0].value == m_Summaries[1].value)
            return -1;
        return m_Summaries[m_Summaries[0].value > m_Summaries[1].value ? 0 : 1].hypothesis;
    }
    // Rise while the next is not lower (a run of equals at the top is the
    // peak's plateau), then fall while the next is not higher.
    m_Peaks.truncate(0);
    uint64_t j = 0;
    // For sums 200, 300, 300, 300, 100 the plateau runs from index 1 to 3, so the peak is the
    // middle entry, index 2, with a plateau of 3. The fall then stops at the lowest entry, from
    // which the next rise starts, or at the end of the list.
    while (true)
    {
        uint64_t plateauStart = j;
        while (j + 1 < m && m_Summaries[j + 1].value >= m_Summaries[j].value)
        {
            if (m_Summaries[j + 1].value > m_Summaries[j].value)
                plateauStart = j + 1;
            ++j;
        }
        ProfilePeak peak = m_Summaries[(plateauStart + j) / 2];
        peak.plateau = int32_t(j - plateauStart + 1);
        m_Peaks.pushBack(peak);
        if (j + 1 >= m)
            break;
        while (j + 1 < m && m_Summaries[j + 1].value <= m_Summaries[j].value)
            ++j;
        if (j + 1 >= m)
            break;
    }
    KitQuickSort(m_Peaks.data(), int32_t(m_Peaks.size()),
                 [](const ProfilePeak& a, const ProfilePeak& b) { return a.value > b.value; });
    // The second peak must be below 90% of the first: 400 against 350 is accepted, since 350 <
    // 360, and 400 against 370 is ambiguous.
    if (m_Peaks.size() == 1 || m_Peaks[1].value < 0.9f * m_Peaks[0].value)
        return m_Peaks[0].hypothesis;
    return -1;
}

bool MapDensifier::refine(DensifiedPoint& point) const
{
    const uint64_t count = point.observations.size();
    // One block holds three arrays: centres, directions, then weights. For three observations it
    // has 21 floats, with directions starting at 9 and weights at 18.
    KitVector<float> values;
    if (count < 2 || !values.resize(count * 7))
        return false;
    float(*centres)[3] = reinterpret_cast<float(*)[3]>(values.data());
    float(*directions)[3] = reinterpret_cast<float(*)[3]>(values.data() + 3 * count);
    float* weights = values.data() + 6 * count;
    for (uint64_t i = 0; i < count; ++i)
    {
        const DensifierObservation& seen = point.observations[i];
        const KeyframePose& pose = seen.keyframe->pose;
        float n[2];
        undistortPixel(seen.pixel, n);
        WorldRay(pose, n, directions[i]);
        std::memcpy(centres[i], pose.centre, sizeof(centres[i]));
        const float dx = pose.centre[0] - point.point[0], dy = pose.centre[1] - point.point[1];
        weights[i] = 1.0f / std::sqrt(dx * dx + dy * dy);
    }
    float refined[3];
    if (!intersectRays(centres, directions, weights, int32_t(count), refined))
        return false;
    // The rays are treated as lines, so their best intersection can fall behind a camera. The
    // point is overwritten only after this check has passed for all observations.
    for (uint64_t i = 0; i < count; ++i)
        if (!InFront(point.observations[i].keyframe->pose, refined))
            return false;
    std::memcpy(point.point, refined, sizeof(refined));
    return true;
}

int32_t MapDensifier::densify(const KitVector<SmartPtr<Keyframe>>& ranked, SLAMMap& map,
                              KitVector<DensifiedPoint>& out, int32_t cap)
{
    (void)map;
    if (ranked.size() < 2 || !ranked[0] || !ranked[1])
        return 0;
    const Keyframe& k0 = *ranked[0];
    const Keyframe& k1 = *ranked[1];
    const DensifierSettings& s = *m_Settings;
    // The list is kept across runs and detectCandidates can return early, so it must be emptied
    // first or old corners would be searched again.
    m_Candidates.truncate(0);
    if (s.skipDetection == 0)
        detectCandidates(k0);
    const int32_t n = int32_t(std::min<uint64_t>(m_Candidates.size(), INT32_MAX));
    const int32_t wanted = cap > 0 && cap < n ? cap : n;

    // F = K^-T [t]x R K^-1, (R, t) taking k0's camera into k1's.
    double R[9], t[3];
    // R1 R0^T undoes k0's rotation and applies k1's. The translation follows from substituting X =
    // R0^T (x0 - t0) into R1 X + t1, giving t1 - R t0.
    for (int i = 0; i < 3; ++i)
    {
        for (int j = 0; j < 3; ++j)
        {
            double sum = 0;
            for (int m = 0; m < 3; ++m)
                sum += double(k1.pose.rotation[3 * i + m]) * k0.pose.rotation[3 * j + m];
            R[3 * i + j] = sum;
        }
    }
    for (int i = 0; i < 3; ++i)
        t[i] = k1.pose.translation[i] - (R[3 * i] * k0.pose.translation[0] + R[3 * i + 1] * k0.pose.translation[1] +
                                         R[3 * i + 2] * k0.pose.translation[2]);
    double E[9];
    for (int j = 0; j < 3; ++j)
    {
        E[j] = t[1] * R[6 + j] - t[2] * R[3 + j];
        E[3 + j] = t[2] * R[j] - t[0] * R[6 + j];
        E[6 + j] = t[0] * R[3 + j] - t[1] * R[j];
    }
    const CameraCalibration& k = m_Calibration;
    const double Kinv[9] = {1.0 / k.focalX, 0, -double(k.principalX) / k.focalX, 0, 1.0 / k.focalY,
                            -double(k.principalY) / k.focalY, 0, 0, 1};
    double EK[9], Fd[9];
    // Having the inverse camera matrix on both sides lets F take pixel coordinates directly, which
    // is how searchEpipolar multiplies it. The products stay in double and are rounded to float
    // once, at the end.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EK[3 * i + j] = E[3 * i] * Kinv[j] + E[3 * i + 1] * Kinv[3 + j] + E[3 * i + 2] * Kinv[6 + j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            Fd[3 * i + j] = Kinv[i] * EK[j] + Kinv[3 + i] * EK[3 + j] + Kinv[6 + i] * EK[6 + j];
    float F[9];
    for (int i = 0; i < 9; ++i)
        F[i] = float(Fd[i]);

    // Nearer partners weigh more.
    KitVector<float> weights;
    if (!weights.resize(ranked.size()))
        return 0;
    float dmin = 10000.0f, dmax = 0.0f;
    for (uint64_t i = 1; i < ranked.size(); ++i)
    {
        const float d = ranked[i] ? Distance(k0.pose.centre, ranked[i]->pose.centre) : 0.0f;
        weights[i] = d;
        dmin = std::min(dmin, d);
        dmax = std::max(dmax, d);
    }
    for (uint64_t i = 1; i < ranked.size(); ++i)
        weights[i] = dmax > 0.0f ? 1.0f - (weights[i] - dmin) / dmax : 1.0f;

    int32_t tried = 0, made = 0;
    for (uint64_t c = 0; c < m_Candidates.size() && tried < wanted && made < wanted; ++c)
    {
        // The exchange reads and clears the flag in one step, so one cancel ends one run. A cancel
        // raised before the first candidate returns ~0, which is -1; after five finished
        // candidates the result is -6.
        if (m_Cancel.exchange(0, std::memory_order_acq_rel) != 0)
            return ~tried;
        ++tried;
        const float candidate[2] = {m_Candidates[c].x, m_Candidates[c].y};
        m_Hypotheses.truncate(0);
        searchEpipolar(k0, k1, candidate, F, weights[1]);
        // Starts at 2 because partner 1 produced the hypotheses and is already among their
        // sightings.
        for (uint64_t i = 2; i < ranked.size() && !m_Hypotheses.empty(); ++i)
            if (ranked[i])
                verifyIn(k0, *ranked[i], candidate, weights[i]);
        const int32_t chosen = chooseHypothesis();
        if (chosen < 0)
            continue;
        const DensifierHypothesis& h = m_Hypotheses[uint64_t(chosen)];
        // Finds the widest angle among the good sightings only, so a poorly matching view cannot
        // make a narrow baseline look wide enough.
        float widest = -1.0f;
        for (uint64_t j = 1; j < h.observations.size(); ++j)
            if (h.observations[j].score >= float(s.goodScore))
                widest = std::max(widest, h.observations[j].angle);
        if (!(widest > s.minAngle))
            continue;
        DensifiedPoint point;
        std::memcpy(point.point, h.point, sizeof(point.point));
        point.quality = h.quality;
        point.observations.pushBack(h.observations[0]);
        // Medium and poor sightings are left out so that their rays do not pull the refined point.
        for (uint64_t j = 1; j < h.observations.size(); ++j)
            if (h.observations[j].score >= float(s.goodScore))
                point.observations.pushBack(h.observations[j]);
        // chooseHypothesis requires two good sightings, which with the reference make three, so
        // fewer here means a push failed.
        if (point.observations.size() < 3 || !refine(point))
            continue;
        if (out.pushBack(point))
            ++made;
    }
    // Returns the number of candidates detected, not those tried or the points made: 500 corners
    // with a cap of 100 still return 500.
    return n;
}
}
