/*
 * Finds a map point in one pyramid level of the current image by matching a template cut from a
 * keyframe that saw the point. A search projects the point, takes a keyframe sighting of it, works
 * out the 2x2 warp between the two images, samples the template through it, scores it around the
 * predicted pixel and brings the match back to level-0 pixels. Snapshot points and live map points
 * differ only in how their sightings are read, and both end in searchFrom. A step that cannot go
 * on returns its own refusal code. Template, pixel box, candidate lists and statistics are members
 * that a search overwrites or adds to, so one searcher serves one search at a time, and the
 * calibration has to be set before the first.
 */
#include "Tracking/SLAMTracking/MapTracking/PatchSearcher.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMTracking/FrameTrackers/PatchSearch.h"
#include "Tracking/SLAMTracking/Pose/PatchWarp.h"

namespace VRIX
{
namespace
{
// Compared in scanWindow with a sum of squared deviations over 64 pixels, not with a mean: 1500 is
// about 23.4 per pixel, a deviation of nearly 5 grey levels.
constexpr int32_t kFixedMinTemplateVariance = 1500;

// The statuses that give a point a normal to warp its template through:
// its own from 5 on, the estimate of its view directions at 1 and 2.
bool StatusGivesNormal(int32_t status) { return status >= 5 || status == 1 || status == 2; }

// Works on the squared length, so lengths from about 0.995 to 1.005 pass. A zero normal fails, and
// so does one with a NaN, since the comparison is then false.
bool IsUnit(const float normal[3])
{
    const float length = normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2];
    return std::fabs(length - 1.0f) < 0.01f;
}

// The normal a map point's template is warped through; none when its status
// gives none or when it is not a unit vector.
bool TangentNormalOf(const MapPoint& point, float normal[3])
{
    if (!StatusGivesNormal(point.status))
        return false;
    // Below status 5 the stored normal is not read; the estimate is computed on the spot from the
    // point.
    if (point.status >= 5)
        std::memcpy(normal, point.normal, sizeof(point.normal));
    else
        point.binNormal(normal);
    return IsUnit(normal);
}

// A snapshot point's normal is the one the snapshot copied with its status,
// under the same rule.
bool TangentNormalOf(const MapPointSnapshot& point, float normal[3])
{
    if (!StatusGivesNormal(point.normalStatus))
        return false;
    std::memcpy(normal, point.normal, sizeof(point.normal));
    return IsUnit(normal);
}

// The plain form's acceptance score, read at its first use in the process.
int32_t PlainAcceptScore(const SLAMConfiguration& configuration)
{
    // The static keeps the first configuration's value for every later searcher in the process.
    // The other forms read patchAcceptScore from their own configuration at each search, so a
    // later change reaches them but not the plain form.
    static const int32_t score = configuration.patchAcceptScore;
    return score;
}
}

// Only the address of the configuration is kept, so it must outlive the searcher.
PatchSearcher::PatchSearcher(const SLAMConfiguration& configuration) : m_Configuration(&configuration)
{
    m_Buffer.clearBorders();
    m_Template.reset();
}

// Projection, the border tests and the current camera's side of the warp read this copy; the
// source side uses the calibration stored with the keyframe.
void PatchSearcher::setCalibration(const CameraCalibration& calibration) { m_Calibration.assign(calibration); }

// The counts must go back to zero together with the extremes: a zero count is what makes the next
// sample set minimum and maximum instead of being compared with the zeros left here.
void PatchSearcher::resetStatistics()
{
    m_Searches = m_Found = m_Scales = 0;
    m_ScaleSum = 0;
    m_ScaleMin = m_ScaleMax = 0;
    m_PlainCount = m_PlainMean = m_PlainSquares = m_PlainMin = m_PlainMax = 0;
    m_PlainSamples = 0;
}

// Gives mean, minimum and maximum sampling scale, then the share of searches that found their
// point. Scales are counted before the template is sampled and searches after it, so 4 scales, 3
// searches and 2 finds give a share of 0.67, not 0.5. Without samples the values are 0.
void PatchSearcher::statistics(float out[4]) const
{
    out[0] = m_Scales > 0 ? static_cast<float>(m_ScaleSum / static_cast<double>(m_Scales)) : 0.0f;
    out[1] = m_ScaleMin;
    out[2] = m_ScaleMax;
    out[3] = m_Searches > 0 ? static_cast<float>(m_Found) / static_cast<float>(m_Searches) : 0.0f;
}

// Covers the plain form's scales only. The variance divides by the count itself, not by the count
// less one, and is 0 before the first sample.
void PatchSearcher::scaleStatistics(float& minimum, float& maximum, float& mean, float& variance) const
{
    minimum = m_PlainMin;
    maximum = m_PlainMax;
    mean = m_PlainMean;
    variance = m_PlainCount > 0.0f ? m_PlainSquares / m_PlainCount : 0.0f;
}

// Level i is taken below an area of 2 * 4^i, so the limits run 2, 8, 32 and so on: an area of 6
// gives level 1. Between the ends this keeps one template step at about 0.71 to 1.41 source
// pixels. Larger areas get the top level, which is capped at 7 and at the last level of the
// pyramid.
int32_t PatchSearcher::sourceLevelForArea(float area, int32_t levels)
{
    const int32_t top = std::min(levels - 1, 7);
    for (int32_t i = 0; i < top; ++i)
        if (area < 2.0f * static_cast<float>(1 << (2 * i)))
            return i;
    return top;
}

namespace
{
// The sightings of either kind of point, as the source choice reads them:
// usable (set, valid, with a keyframe and its pyramid), the keyframe, its
// handle and the observed pixel.
struct SnapshotSightings
{
    const MapPointSnapshot& point;
    template <typename F>
    void forEach(F f) const
    {
        for (const SnapshotObservation& o : point.observations)
            if (o.present != 0 && o.valid != 0 && o.keyframe != nullptr && o.keyframe->pyramid &&
                o.keyframe->pyramid->levelCount() > 0)
                f(o, *o.keyframe, o.keyframeHandle, o.image);
    }
    const SnapshotObservation* stored(KeyframeHandle handle) const
    {
        const SnapshotObservation* o = point.findObservation(handle);
        return o != nullptr && o->keyframe != nullptr && o->keyframe->pyramid ? o : nullptr;
    }
};

// Offers the same two calls as the snapshot version, so that one template can choose the source
// for both kinds of point.
struct MapSightings
{
    MapPoint& point;
    template <typename F>
    void forEach(F f) const
    {
        point.observations.forEach([&](Observation* o) {
            if (o != nullptr && o->active != 0 && o->keyframe && o->keyframe->pyramid &&
                o->keyframe->pyramid->levelCount() > 0)
                f(*o, *o->keyframe.get(), o->keyframe->handle, o->image);
        });
    }
    const Observation* stored(KeyframeHandle handle) const
    {
        const Observation* o = point.findObservation(handle);
        return o != nullptr && o->keyframe && o->keyframe->pyramid ? o : nullptr;
    }
};

// Returns 0 with source set, or a refusal code with source null. Sightings within 30 degrees of
// the current viewing direction compete by how close their depth is to the current one; if there
// are none, the sighting with the smallest angle is used, provided it is within 90 degrees.
template <typename Sightings, typename Sighting>
int32_t ChooseSourceOf(const Sightings& sightings, const float P[3], const float pose[12], int32_t level,
                       const CameraCalibration& camera, bool requireFlags, KitVector<const Sighting*>& views,
                       KitVector<float>& ratios, const Sighting*& source)
{
    source = nullptr;
    // Depth of the point in the current camera: the pose holds a row-major rotation followed by
    // the translation. A positive depth also means the point is not at the camera centre, so the
    // division by ul below has a nonzero length.
    const float h = pose[6] * P[0] + pose[7] * P[1] + pose[8] * P[2] + pose[11];
    if (!(h > 0.0f))
        return PatchSearcher::kBehindCamera;
    // Camera centre in the world, minus the transposed rotation times the translation: with no
    // rotation and a translation of (0, 0, 2) it is (0, 0, -2).
    const float C[3] = {-(pose[0] * pose[9] + pose[3] * pose[10] + pose[6] * pose[11]),
                        -(pose[1] * pose[9] + pose[4] * pose[10] + pose[7] * pose[11]),
                        -(pose[2] * pose[9] + pose[5] * pose[10] + pose[8] * pose[11])};
    float u[3] = {C[0] - P[0], C[1] - P[1], C[2] - P[2]};
    const float ul = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    for (float& e : u)
        e /= ul;
    // Six pixels of the search level expressed in level-0 pixels, 24 at level 2, so that a
    // template around the observed pixel has room in the keyframe.
    const float margin = 6.0f * static_cast<float>(1 << std::clamp(level, 0, 7));
    const float w = camera.width, hh = camera.height;
    // The two lists run in parallel, index for index. The views point into the point's own
    // observations and are good only while those stay unchanged.
    views.clear();
    ratios.clear();
    const Sighting* best = nullptr;
    KeyframeHandle bestHandle;
    float bestCosine = -1.0f;
    uint64_t counted = 0;
    sightings.forEach([&](const Sighting& o, const auto& keyframe, KeyframeHandle handle, const float image[2]) {
        // With the setting on, a keyframe needs at least one of the two flag bits in mask 6.
        if (requireFlags && (keyframe.flags & 6u) == 0)
            return;
        if (!(image[0] >= margin && image[0] <= w - margin && image[1] >= margin && image[1] <= hh - margin))
            return;
        const KeyframePose& k = keyframe.pose;
        const float d[3] = {P[0] - k.centre[0], P[1] - k.centre[1], P[2] - k.centre[2]};
        const float depth = k.rotation[6] * d[0] + k.rotation[7] * d[1] + k.rotation[8] * d[2];
        // A keyframe that would see the point behind it gives no view.
        if (!(depth > 0.0f))
            return;
        // Folded to 1 or more so that nearer and farther count alike: depths of 2 against 4 and of
        // 4 against 2 both give 2, and 1 is a perfect match of scale.
        float q = depth / h;
        if (q < 1.0f)
            q = 1.0f / q;
        const float dl = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // Cosine of the angle at the point between the current camera and the keyframe. The minus
        // is there because d runs from the keyframe to the point while u runs from the point to
        // the camera.
        const float c = -(u[0] * d[0] + u[1] * d[1] + u[2] * d[2]) / dl;
        // The bound is the cosine of 30 degrees. Within it the template is distorted little by the
        // change of view, so scale may decide between the sightings.
        if (c > 0.8660254f)
        {
            views.pushBack(&o);
            ratios.pushBack(q);
        }
        // Counts the sightings that passed the filters whatever their angle, which lets the caller
        // tell "no view passed" from "views exist, but from the wrong side".
        ++counted;
        if (c > bestCosine)
        {
            bestCosine = c;
            best = &o;
            bestHandle = handle;
        }
    });
    if (counted == 0)
        return PatchSearcher::kNoViewPassed;
    // A negative cosine means that even the best keyframe looked from more than 90 degrees away.
    if (best == nullptr || !bestHandle.valid() || bestCosine < 0.0f)
        return PatchSearcher::kNoSourceView;
    if (!views.empty())
    {
        // Smallest depth ratio wins; because of the <= the later of two equal sightings is taken.
        uint64_t pick = 0;
        for (uint64_t i = 1; i < ratios.size(); ++i)
            if (ratios[i] <= ratios[pick])
                pick = i;
        source = views[pick];
        return 0;
    }
    const Sighting* stored = sightings.stored(bestHandle);
    source = stored != nullptr ? stored : best;
    return 0;
}
}

int32_t PatchSearcher::chooseSource(const float pose[12], int32_t level, const MapPointSnapshot& point,
                                    const SnapshotObservation*& source)
{
    return ChooseSourceOf(SnapshotSightings{point}, point.position, pose, level, m_Calibration,
                          m_Configuration->requireKeyframeFlags != 0, m_Views, m_Ratios, source);
}

// Returns -1 when the search may go on and a refusal code of 0 or more otherwise. Once position is
// written, the prediction stays there if a later step refuses the point.
int32_t PatchSearcher::project(const float pose[12], const float X[3], int32_t level, int32_t radius, Form form,
                               bool hasObservations, Projection& out, Vec2& position, float cameraPoint[3]) const
{
    // Comes before any output is written, so in this case camera point and position keep what the
    // caller had in them.
    if (form == Form::kLevelTable && !hasObservations)
        return kNoObservation;
    TransformPoint(pose, X, out.camera);
    if (cameraPoint != nullptr)
        std::memcpy(cameraPoint, out.camera, sizeof(out.camera));
    const CameraCalibration& cam = m_Calibration;
    const float w = cam.width, h = cam.height;
    const float* c = out.camera;
    // The depth is divided by before its sign is known. A zero or negative depth is stopped by the
    // tests below, at the latest by the one on c[2], and a point behind the camera may therefore
    // be reported as outside the image.
    const Vec2 n{c[0] / c[2], c[1] / c[2]};
    out.undistorted = {n.x * cam.focalX + cam.principalX, n.y * cam.focalY + cam.principalY};
    const Vec2 nd = cam.distort(n);
    out.distorted = {nd.x * cam.focalX + cam.principalX, nd.y * cam.focalY + cam.principalY};
    const Vec2& pu = out.undistorted;
    // Outside the image the lens model must still map the pixel back.
    if (form == Form::kLevelTable && !(pu.x >= 0.0f && pu.x <= w && pu.y >= 0.0f && pu.y <= h))
    {
        const Vec2 back = cam.undistort(nd);
        const float bx = back.x * cam.focalX + cam.principalX, by = back.y * cam.focalY + cam.principalY;
        // The tolerance is one percent of the image, 6.4 by 4.8 pixels at 640x480. Far outside the
        // field a distortion model can fold a direction back into the image; the round trip then
        // ends elsewhere and the point is refused.
        if (!(std::fabs(bx - pu.x) <= 0.01f * w && std::fabs(by - pu.y) <= 0.01f * h))
            return kOutsideImage;
    }
    // Must precede the shift below, which needs a level in range.
    if (level < 0 || level > 7 || radius < 1 || radius > 5)
        return kOutsideImage;
    const float scale = static_cast<float>(1 << level);
    // Room for the search radius plus half a patch, in level-0 pixels: radius 3 at level 2 needs
    // (3 + 4) * 4 = 28. The other forms keep a fixed 8 level pixels, 32 at that level.
    const float border = static_cast<float>(form == Form::kLevelTable ? radius + 4 : 8) * scale;
    const Vec2& pd = out.distorted;
    if (!(pd.x >= border && pd.x < w - border && pd.y >= border && pd.y < h - border))
        return kOutsideImage;
    // The level-table form predicts in the distorted image, the others hand out the undistorted
    // pixel; the search itself starts from the distorted one in all forms.
    position = form == Form::kLevelTable ? pd : pu;
    if (!(c[2] > 0.0f))
        return kBehindCamera;
    return -1;
}

// Scores the pixels of an ellipse about the prediction and returns the best, or the prediction
// itself when nothing scores. The template must already be sampled. With an offset of (16, 8) at
// level 1 and an identity matrix the half axes are 8 and 4 pixels: (8, 0) lies on the edge and is
// scored, (8, 4) gives 2 and is skipped.
Point2I PatchSearcher::scanWindow(const ImageBuffer& image, Point2I predicted, int32_t level, const Window& window)
{
    const float down = 1.0f / static_cast<float>(1 << level);
    const float o[2] = {window.offset[0] * down, window.offset[1] * down};
    const float* m = window.uncertainty;  // m00 m01 / m10 m11
    const float least = static_cast<float>(window.minimumHalfSize);
    const float halfWidth = std::max({least, std::fabs(o[0] * m[0]), std::fabs(o[1] * m[2])});
    const float halfHeight = std::max({std::fabs(o[1] * m[3]), std::fabs(o[0] * m[1]), least});
    if (!(halfWidth >= 0.0f && halfHeight >= 0.0f) || !std::isfinite(halfWidth) || !std::isfinite(halfHeight))
        return predicted;
    // Clamped to the image (the scores' boxes need 4 pixels about them).
    const int32_t x0 = std::max(predicted.x - static_cast<int32_t>(std::min(halfWidth, 1e6f)), 4);
    // The cap at 1e6 keeps the conversion to an integer defined for huge windows. On a level 640
    // wide the last column is 635, which leaves four pixels to its right.
    const int32_t x1 = std::min(predicted.x + static_cast<int32_t>(std::min(halfWidth, 1e6f)), image.width() - 5);
    const int32_t y0 = std::max(predicted.y - static_cast<int32_t>(std::min(halfHeight, 1e6f)), 4);
    const int32_t y1 = std::min(predicted.y + static_cast<int32_t>(std::min(halfHeight, 1e6f)), image.height() - 5);
    Point2I best = predicted;
    int32_t bestScore = kNccNoMatch;
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x)
        {
            const float dx = static_cast<float>(x - predicted.x), dy = static_cast<float>(y - predicted.y);
            const float ex = (m[0] * dx + m[2] * dy) / o[0], ey = (m[1] * dx + m[3] * dy) / o[1];
            // A zero offset makes every pixel's measure not finite: none.
            if (!(ex * ex + ey * ey <= 1.0f) || !m_Box.extract(image, x, y))
                continue;
            m_Box.computeSums();
            // Sum of squared deviations from the mean. Half the pixels at 100 and half at 110 give
            // 707200 - 705600 = 1600, just enough texture to be scored.
            const int64_t spread =
                static_cast<int64_t>(m_Box.sumSq) - static_cast<int64_t>(m_Box.sum) * m_Box.sum / 64;
            if (spread < kFixedMinTemplateVariance)
                continue;  // too little texture to score
            const int32_t s = nccScore(m_Template, m_Box);
            // Strictly greater, so of equal scores the first in row order stays.
            if (s > bestScore)
            {
                bestScore = s;
                best = {x, y};
            }
        }
    return best;
}

// The part shared by all forms once a sighting is chosen: warp, source level, template, match. The
// caller sets score and offset beforehand, because the early returns leave them alone.
int32_t PatchSearcher::searchFrom(const float pose[12], const ImageBuffer& image, int32_t level, const float X[3],
                                  const Projection& projected, const KeyframePose& keyframePose,
                                  const CameraCalibration& keyframeCamera, const KeyframePyramid& pyramid,
                                  const float observed[2], int32_t radius, Form form, int32_t mode, Vec2& position,
                                  float offset[3], int32_t& score, const float* normal, const Window* window)
{
    const CameraCalibration& cam = m_Calibration;
    const bool plain = form == Form::kPlain;
    float keyframeToWorld[12], toKeyframe[12], k[3];
    keyframePose.inverseMatrix(keyframeToWorld);
    keyframePose.matrix(toKeyframe);
    TransformPoint(toKeyframe, X, k);
    // The source keyframe must have the point in front of it too, which a hinted sighting has not
    // been tested for.
    if (!(k[2] > 0.0f))
        return kNoSourceView;
    // A leads from current pixels to keyframe pixels. A usable normal warps through the tangent
    // plane; without one, mode 2 takes the plane facing the keyframe, mode 3 and the plain form
    // use fromDepth, and the rest use fromAxes.
    float A[4], forwardScale = 0.0f;
    bool warped = false;
    if (!plain && normal != nullptr)
    {
        // Through the point's tangent plane: a surface seen at a slant from
        // the source stretches the template the way the current view sees
        // it, where the plane facing the source would not.
        float forward[4];
        const Vec2 n{(projected.undistorted.x - cam.principalX) * cam.invFocalX,
                     (projected.undistorted.y - cam.principalY) * cam.invFocalY};
        warped = mode == 3 ? PatchWarp::fromNormal(X, normal, toKeyframe, keyframeCamera, pose, cam, forward)
                           : PatchWarp::fromNormalAnalytic(X, normal, n, toKeyframe, keyframeCamera, pose, cam,
                                                           mode == 2, forward);
        // The plane warps run from keyframe to current image, while sampling steps the other way,
        // hence the inversion. If it fails the point is refused; no other warp is tried.
        warped = warped && PatchWarp::invertForward(forward, A, forwardScale);
    }
    else if (mode == 2 && !plain)
    {
        // Through the plane facing the source keyframe by central
        // differences: the plane whose normal is against its optical axis.
        const float* axis = keyframePose.rotation + 6;
        // The third row of the rotation is the keyframe's optical axis in the world, so an
        // unrotated keyframe gives (0, 0, -1).
        const float facing[3] = {-axis[0], -axis[1], -axis[2]};
        const Vec2 n{(projected.undistorted.x - cam.principalX) * cam.invFocalX,
                     (projected.undistorted.y - cam.principalY) * cam.invFocalY};
        float forward[4];
        warped = PatchWarp::fromNormalAnalytic(X, facing, n, toKeyframe, keyframeCamera, pose, cam, true, forward) &&
                 PatchWarp::invertForward(forward, A, forwardScale);
    }
    else
        warped = mode == 3 || plain
                     ? PatchWarp::fromDepth(X, {observed[0], observed[1]}, pose, cam, keyframeToWorld, keyframeCamera,
                                            {cam.width, cam.height}, A, forwardScale)
                     : PatchWarp::fromAxes(X, projected.undistorted, pose, cam, keyframePose.rotationTransposed,
                                           keyframeCamera, k[2], A, forwardScale);
    if (!warped)
        return kNoWarp;
    const float scale = static_cast<float>(1 << level);
    // Keyframe area covered by one current pixel, both at level 0; the absolute value lets
    // mirrored warps through.
    const float inverseDeterminant = std::fabs(A[0] * A[3] - A[1] * A[2]);
    int32_t sourceLevel = 0;
    float toSource = 0.0f;
    if (plain)
    {
        // The forward warp scaled to the search level; the keyframe level
        // whose scale is nearest its own.
        const float levelScale = level <= 3 ? 1.0f / scale : 0.0625f;
        // Area scale from keyframe to search level. At level 1 with A twice the identity it is
        // 0.25 / 4 = 0.0625, a scale of 0.25; source level 2 then gives toSource = 1 / (0.5 * 4) =
        // 0.5 and a step of one source pixel.
        const float determinant = levelScale * levelScale / inverseDeterminant;
        // A degenerate A has a zero determinant and makes this infinite, which the second test
        // refuses.
        if (!(determinant >= 0.001f) || !std::isfinite(determinant))
            return kNoWarp;
        const float warpScale = std::sqrt(determinant);
        float chosenScale = 1.0f;
        sourceLevel = PatchWarp::chooseLevel(&pyramid, warpScale, chosenScale);
        if (sourceLevel < 0)
            return kNoWarp;
        toSource = 1.0f / (levelScale * static_cast<float>(1 << sourceLevel));
        const float x = warpScale * static_cast<float>(1 << sourceLevel);
        // The running variance needs the mean from before and after the sample. Samples 1 and 2
        // move the mean from 1 to 1.5 and add (2 - 1) * (2 - 1.5) = 0.5, a variance of 0.25.
        const float before = m_PlainMean;
        m_PlainCount += 1.0f;
        m_PlainMean += (x - m_PlainMean) / m_PlainCount;
        m_PlainSquares += (x - before) * (x - m_PlainMean);
        m_PlainMin = m_PlainSamples == 0 ? x : std::min(m_PlainMin, x);
        m_PlainMax = m_PlainSamples == 0 ? x : std::max(m_PlainMax, x);
        // Incremented last, since the two lines above still need to see 0 for the first sample.
        ++m_PlainSamples;
    }
    else
    {
        // Only the plain form searches level 4 and above.
        if (level >= 4)
            return kNoWarp;
        // The keyframe area one search-level pixel covers picks the source level.
        const float area = static_cast<float>(1 << (2 * level)) * inverseDeterminant;
        if (!(area >= 0.001f && area <= 1000.0f))
            return kNoWarp;
        // At level 1 with A twice the identity the area is 4 * 4 = 16, which picks level 2 and
        // again a step of one source pixel.
        sourceLevel = sourceLevelForArea(area, pyramid.levelCount());
        if (sourceLevel > 4)
            return kNoWarp;
        toSource = scale / static_cast<float>(1 << sourceLevel);
    }
    const float step[4] = {A[0] * toSource, A[1] * toSource, A[2] * toSource, A[3] * toSource};
    const float down = 1.0f / static_cast<float>(1 << sourceLevel);
    const float sample = std::sqrt(inverseDeterminant) * scale * down;
    m_ScaleSum += sample;
    m_ScaleMin = m_Scales == 0 ? sample : std::min(m_ScaleMin, sample);
    m_ScaleMax = m_Scales == 0 ? sample : std::max(m_ScaleMax, sample);
    ++m_Scales;
    // A pixel of level i is the mean of a 2^i block: level-0 position x lies
    // at (x - (2^(i-1) - 0.5)) / 2^i there, the same rule that takes a found
    // position back to level 0 below.
    const float shift = 0.5f - 0.5f * down;
    // At source level 1 the shift is 0.25, so an observation at 10.5, the middle of pixels 10 and
    // 11, lands on 5.25 - 0.25 = 5. At level 0 the shift is 0.
    if (!SampleWarpedPatch(m_Template, pyramid.level(sourceLevel),
                           {observed[0] * down - shift, observed[1] * down - shift}, step))
        return kTemplateOutside;
    ++m_Searches;
    const Vec2& pd = projected.distorted;
    // Cutting off the fraction finds the block that holds the pixel: 101 at level 2 gives 25,
    // which covers 100 to 103. The border test has already made the coordinates positive.
    Point2I predicted{static_cast<int32_t>(pd.x / scale), static_cast<int32_t>(pd.y / scale)};
    // The window form scans its window, then searches one pixel about the
    // best pixel of the scan.
    if (form == Form::kWindow && window != nullptr)
        predicted = scanWindow(image, predicted, level, *window);
    float found[2] = {0, 0};
    // Only the level-table form reads its least texture from the settings.
    const bool table = form == Form::kLevelTable;
    score = MatchPatchNcc(m_Buffer, m_Template, image, predicted, form == Form::kWindow ? 1 : radius, found, true,
                          kNccTextureCheck, table ? m_Configuration->patchMinTemplateVariance : kFixedMinTemplateVariance);
    // A rejected match still reports its score, but the position goes back to the distorted
    // prediction and the offset stays zero.
    if (score < (plain ? PlainAcceptScore(*m_Configuration) : m_Configuration->patchAcceptScore))
    {
        position = pd;
        return kNotFound;
    }
    // Centre of the level pixel's block: pixel 25 at level 2 becomes 1.5 + 100 = 101.5, the middle
    // of 100 to 103. Leaving it out would shift finds towards the top left, more so on coarser
    // levels.
    const float half = level > 0 ? scale * 0.5f - 0.5f : 0.0f;
    position = {half + scale * found[0], half + scale * found[1]};
    // Measured from the distorted prediction, in level-0 pixels; the third entry is the length.
    offset[0] = position.x - pd.x;
    offset[1] = position.y - pd.y;
    offset[2] = std::sqrt(offset[0] * offset[0] + offset[1] * offset[1]);
    ++m_Found;
    return kFound;
}

// Mode 0 selects the plain form, any other mode the level-table form. Score -1 and a zero offset
// are what a refused point reports.
int32_t PatchSearcher::search(const float pose[12], const ImageBuffer& image, int32_t level,
                              const MapPointSnapshot& point, KeyframeHandle observation, int32_t radius,
                              Vec2& position, float offset[3], int32_t& score, int32_t mode, float cameraPoint[3])
{
    score = -1;
    offset[0] = offset[1] = offset[2] = 0.0f;
    const Form form = mode == 0 ? Form::kPlain : Form::kLevelTable;
    Projection projected;
    const int32_t refused =
        project(pose, point.position, level, radius, form, !point.observations.empty(), projected, position, cameraPoint);
    if (refused >= 0)
        return refused;
    // A hinted sighting with a usable pyramid is taken as it is, without the angle, depth and
    // margin tests of chooseSource, which runs only when the hint gives nothing.
    const SnapshotObservation* source = observation.valid() ? point.findObservation(observation) : nullptr;
    if (source == nullptr || source->keyframe == nullptr || !source->keyframe->pyramid ||
        source->keyframe->pyramid->levelCount() < 1)
        if (const int32_t chosen = chooseSource(pose, level, point, source); chosen != 0)
            return chosen;
    const SnapshotKeyframe& keyframe = *source->keyframe;
    // Only the level-table and window forms warp through a plane.
    float normal[3];
    const bool hasNormal = form != Form::kPlain && TangentNormalOf(point, normal);
    return searchFrom(pose, image, level, point.position, projected, keyframe.pose, keyframe.calibration,
                      *keyframe.pyramid, source->image, radius, form, mode, position, offset, score,
                      hasNormal ? normal : nullptr);
}

// The live map's counterpart of search: it takes no hint, so the source is chosen anew at each
// call, and the offset is dropped.
int32_t PatchSearcher::searchMapPoint(const float pose[12], const ImageBuffer& image, int32_t level, MapPoint& point,
                                      int32_t radius, Vec2& position, int32_t& score, int32_t mode,
                                      float cameraPoint[3])
{
    score = -1;
    float offset[3];
    return searchMap(pose, image, level, point, radius, mode == 0 ? Form::kPlain : Form::kLevelTable, mode,
                     position, offset, score, cameraPoint);
}

int32_t PatchSearcher::searchMapPointInWindow(const float pose[12], const ImageBuffer& image, int32_t level,
                                              MapPoint& point, const float predictedOffset[2],
                                              const float uncertainty[4], int32_t minimumHalfSize,
                                              Vec2& position, int32_t& score, float cameraPoint[3])
{
    score = -1;
    float offset[3];
    const Window window{{predictedOffset[0], predictedOffset[1]},
                        {uncertainty[0], uncertainty[1], uncertainty[2], uncertainty[3]},
                        minimumHalfSize};
    // Radius 1 satisfies the range check in project, and the scan replaces a wider search. Mode 1
    // picks the tangent-plane warp if the point has a normal and fromAxes if not.
    return searchMap(pose, image, level, point, 1, Form::kWindow, 1, position, offset, score, cameraPoint, &window);
}

int32_t PatchSearcher::searchMap(const float pose[12], const ImageBuffer& image, int32_t level, MapPoint& point,
                                 int32_t radius, Form form, int32_t mode, Vec2& position, float offset[3],
                                 int32_t& score, float cameraPoint[3], const Window* window)
{
    offset[0] = offset[1] = offset[2] = 0.0f;
    Projection projected;
    // Only the level-table form looks at the sighting count here; in the other forms a point
    // without sightings is refused by the source choice below.
    const int32_t refused = project(pose, point.position, level, radius, form, point.observations.liveCount() > 0,
                                    projected, position, cameraPoint);
    if (refused >= 0)
        return refused;
    const Observation* source = nullptr;
    if (const int32_t chosen = ChooseSourceOf(MapSightings{point}, point.position, pose, level, m_Calibration,
                                              m_Configuration->requireKeyframeFlags != 0, m_MapViews, m_Ratios, source);
        chosen != 0)
        return chosen;
    // Borrowed from the sighting, which must keep hold of its keyframe until the search returns.
    const Keyframe& keyframe = *source->keyframe.get();
    // Only the level-table and window forms warp through a plane.
    float normal[3];
    const bool hasNormal = form != Form::kPlain && TangentNormalOf(point, normal);
    return searchFrom(pose, image, level, point.position, projected, keyframe.pose, keyframe.calibration,
                      *keyframe.pyramid, source->image, radius, form, mode, position, offset, score,
                      hasNormal ? normal : nullptr, window);
}
}
