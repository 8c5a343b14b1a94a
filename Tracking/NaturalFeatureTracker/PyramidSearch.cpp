/*
 * Follows one target from frame to frame by refining its pose from coarse to fine over at most
 * four pyramid levels. searchPyramid drives the whole run: it picks a start pose from the
 * hypotheses or an appearance alignment, then at each level searches patches and edgels, estimates
 * a pose and has checkLevelAgainstEdges confirm it. Each accepted pose is the start of the next
 * finer level, and a last refinement runs at the finest accepted one. On success the pose is
 * stored and the target's visible area is painted into the tracking mask by RasterizeTargetMask
 * and markFeaturesInMask. Matches, statistics, hypotheses and the published error live in
 * TargetTrackingState, so later steps and the next frame depend on what earlier steps left there.
 */
#include "Tracking/NaturalFeatureTracker/PyramidSearch.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/NaturalFeatureTracker/CylinderShapes.h"
#include "Tracking/NaturalFeatureTracker/FeatureSearch.h"
#include "Tracking/NaturalFeatureTracker/TargetPoseEstimation.h"
#include "Tracking/NaturalFeatureTracker/TrackerRecords.h"
#include "Tracking/NaturalFeatureTracker/TrackingTarget.h"

namespace VRIX::NaturalFeatures
{
namespace
{
// A Pose34 holds the nine rotation entries row by row in m[0] to m[8], then the translation in
// m[9] to m[11]. All index arithmetic on poses here relies on that order.
constexpr Pose34 kSearchIdentity = {{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}};
// Sizes the per-level arrays in searchPyramid and caps its start and retry levels at 3.
constexpr int32_t kLevels = 4;

// Two pixels of level q in normalised image units.
float LevelScale(const CameraCalibration& camera, int32_t q)
{
    // The mean focal length turns pixels into normalised units. With both focal lengths 800, level
    // 0 gives 2 / 800 = 0.0025 and level 2 gives 8 / 800 = 0.01.
    return static_cast<float>(1 << q) * 2.0f / ((camera.focalX + camera.focalY) / 2.0f);
}

// Mean of the relative translation change and the rotation over pi.
float PoseChange(const Pose34& a, const Pose34& b)
{
    float translation = 0.0f, rotation = 0.0f;
    PoseDifference(a.m, b.m, translation, rotation);
    return (translation + rotation) / 2.0f;
}

// Composes the two so that the offset is applied first and the pose second: rotation R * Ro,
// translation R * to + t. The output is written while both inputs are still being read, so out
// must be a different object from either.
void PoseTimesOffset(const Pose34& pose, const float offset[12], Pose34& out)
{
    const float* a = pose.m;
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
            out.m[3 * r + c] = a[3 * r] * offset[c] + a[3 * r + 1] * offset[3 + c] + a[3 * r + 2] * offset[6 + c];
        out.m[9 + r] = a[3 * r] * offset[9] + a[3 * r + 1] * offset[10] + a[3 * r + 2] * offset[11] + a[9 + r];
    }
}

// The axis-aligned box (x, y) of corner lists, z from the first given.
struct PlanarBox
{
    float low[2] = {0, 0}, high[2] = {0, 0}, z = 0;
    bool set = false;
    void add(const float* corners, int32_t count)
    {
        for (int32_t i = 0; i < count; ++i)
        {
            const float* p = corners + 3 * i;
            if (!set)
            {
                // The first point seeds both ends. Growing from the initial zeros instead would
                // pull the origin into the box: points (5, 5) and (7, 6) must give a low corner of
                // (5, 5), not (0, 0).
                low[0] = high[0] = p[0];
                low[1] = high[1] = p[1];
                set = true;
                continue;
            }
            low[0] = std::min(low[0], p[0]);
            low[1] = std::min(low[1], p[1]);
            high[0] = std::max(high[0], p[0]);
            high[1] = std::max(high[1], p[1]);
        }
    }
};

// The edgel set's outline: a cone's, the stored corners of a target
// without size, else the bounds when set.
bool EdgelOutline(const TrackingTarget& target, float corners[12])
{
    const EdgelSet& set = target.edgelSet();
    const EdgelSurface& surface = target.edgelSurface();
    if (surface.surfaceKind == kSurfaceCurvedSide)
    {
        // A cone without a valid outline reports failure, so callers must check the result before
        // reading corners.
        if (surface.cylinder.valid == 0)
            return false;
        std::memcpy(corners, surface.cylinder.outline, 12 * sizeof(float));
        return true;
    }
    const Point3* source = nullptr;
    // A zero product means that at least one side has no extent. In that case the stored corners
    // are taken without looking at boundsValid.
    if (set.width * set.height == 0.0f)
        source = set.corners;
    else if (set.boundsValid != 0)
        source = set.boundCorners;
    if (source == nullptr)
        return false;
    for (int i = 0; i < 4; ++i)
    {
        corners[3 * i] = source[i].x;
        corners[3 * i + 1] = source[i].y;
        corners[3 * i + 2] = source[i].z;
    }
    return true;
}

bool FeatureBounds(const TrackingTarget& target, float corners[12])
{
    const FeatureSet& features = target.featureSet();
    // Without a size or without feature bounds there is no box, and corners stays unwritten.
    if (target.size()[0] * target.size()[1] == 0.0f || !features.boundsValid())
        return false;
    for (int i = 0; i < 4; ++i)
        std::memcpy(corners + 3 * i, features.corner(i), 3 * sizeof(float));
    return true;
}

// The start level under every competing hypothesis: those that predict
// alike are pruned, the rest searched together, each estimated robustly;
// the cheapest estimate wins and its matches become the level's.
void SearchHypotheses(TrackingCore& core, TargetTrackingState& state, Pose34& current, int32_t level, int32_t radius,
                      uint64_t wanted, uint64_t attempts)
{
    // s is two pixels of this level, so s / 2 below is one pixel, and both squared gates, (s / 2)
    // * (s / 2) and s * s / 4, are one pixel squared.
    const float s = LevelScale(core.camera, level);
    KitVector<uint64_t> indices;
    KitVector<Pose34> poses;
    // The hypothesis named "Tracker" does not compete. Skipping it makes the compact lists shorter
    // than state.hypotheses, so indices keeps the way back to the original position. An entry
    // beyond the end of the name list has no name and takes part.
    for (uint64_t i = 0; i < state.hypotheses.size(); ++i)
        if (!(i < state.hypothesisNames.size() && state.hypothesisNames[i] == "Tracker"))
        {
            indices.pushBack(i);
            poses.pushBack(state.hypotheses[i]);
        }
    const uint64_t n = poses.size();
    state.matches[level].reserve(0);
    state.levelStats[level] = LevelStats{};
    // The fallback pose if no candidate wins. It reads the last element, so the hypothesis list
    // must not be empty; searchPyramid calls this with at least two.
    current = state.hypotheses.back();
    if (n == 0)
        return;
    KitVector<uint8_t> keep;
    keep.resize(n);
    FeatureSearch::pruneHypotheses(core.searchContext, state, level, poses.data(), n, 25, (s / 2) * (s / 2),
                                   keep.data());
    KitVector<KitVector<FeatureMatch>> lists;
    KitVector<LevelStats> stats;
    lists.resize(n);
    stats.resize(n);
    // keep has one flag per candidate. Pruned candidates keep their place in lists and stats,
    // which therefore stay parallel to poses.
    FeatureSearch::searchLevelHypotheses(core.searchContext, state, poses.data(), keep.data(), n, lists.data(),
                                         stats.data(), level, radius, wanted, attempts);
    int64_t winner = -1;
    float best = 100000.0f;
    for (uint64_t c = 0; c < n; ++c)
    {
        // The default cost lies above the initial best of 100000, so a candidate that was pruned,
        // has fewer than 12 matches or fails its estimate cannot win.
        float cost = 1000000.0f;
        if (keep[c] != 0 && lists[c].size() >= 12)
        {
            Pose34 estimate = poses[c];
            float error = 0.0f, rms = 0.0f;
            int32_t inliers = 0;
            if (core.estimateTargetPose(state, poses[c], lists[c], stats[c], estimate, state.normalMatrix, state.cutOff, s,
                                        s * s / 4.0f, error, true, inliers, rms, false) &&
                inliers > 11)
            {
                // Dividing by the inlier count favours broad support over a slightly smaller
                // residual: rms 0.002 with 40 inliers costs 0.00005 and beats rms 0.001 with 12
                // inliers at about 0.000083.
                cost = rms / static_cast<float>(inliers);
                poses[c] = estimate;
            }
        }
        if (cost < best)
        {
            best = cost;
            winner = static_cast<int64_t>(c);
        }
    }
    // Without a winner the last candidate's results stand.
    const uint64_t used = winner >= 0 ? static_cast<uint64_t>(winner) : n - 1;
    if (winner >= 0)
    {
        // The winner's number is translated back to its place in state.hypotheses, which is what
        // currentHypothesis counts in. The refined estimate goes to current, while the list itself
        // keeps the unrefined pose.
        core.currentHypothesis = static_cast<int32_t>(indices[used]);
        current = poses[used];
        // When a hypothesis other than the appearance result wins, the appearance flag is
        // withdrawn, since the pose no longer comes from that alignment.
        if (state.appearanceFound != 0 && !(indices[used] < state.hypothesisNames.size() &&
                                            state.hypothesisNames[indices[used]] == "SSD"))
            state.appearanceFound = 0;
    }
    // Swapped rather than copied; lists is local and is dropped on return.
    state.matches[level].swap(lists[used]);
    state.levelStats[level] = stats[used];
    if (indices[used] < state.hypothesisNames.size())
        state.sourceName = state.hypothesisNames[indices[used]];
}
}

// Gives four corners in order round the outline. A cone uses its own outline; other targets get
// the smallest axis-aligned box holding both the edgel and the feature corners, whichever of them
// exist. Returns false and leaves corners unwritten when there is neither.
bool TargetOutline(const TrackingTarget& target, float corners[12])
{
    if (target.edgelSurface().surfaceKind == kSurfaceCurvedSide)
    {
        // The cone's outline points come line by line (first line bottom,
        // top, second line bottom, top): taken round the quad, or the
        // outline crosses itself and covers no pixel.
        float ends[12];
        if (!EdgelOutline(target, ends))
            return false;
        // Swaps the last two points, giving bottom and top of the first line, then top and bottom
        // of the second.
        const int order[4] = {0, 1, 3, 2};
        for (int i = 0; i < 4; ++i)
            std::memcpy(corners + 3 * i, ends + 3 * order[i], 3 * sizeof(float));
        return true;
    }
    float edgels[12], features[12];
    const bool haveEdgels = EdgelOutline(target, edgels);
    const bool haveFeatures = FeatureBounds(target, features);
    if (!haveEdgels && !haveFeatures)
        return false;
    PlanarBox box;
    if (haveEdgels)
        box.add(edgels, 4);
    if (haveFeatures)
        box.add(features, 4);
    // One depth serves all four corners. The features' value takes precedence, and edgels is read
    // just when there are no features, where the check above has ensured it was filled.
    const float z = haveFeatures ? features[2] : edgels[2];
    // Low-low, low-high, high-high, high-low: neighbours in the list share a side, so the quad
    // does not cross itself.
    const float out[12] = {box.low[0],  box.low[1],  z, box.low[0],  box.high[1], z,
                           box.high[0], box.high[1], z, box.high[0], box.low[1],  z};
    std::memcpy(corners, out, sizeof(out));
    return true;
}

// Takes a cone's stored centre, or the mean of the four outline corners otherwise. Corners (0, 0),
// (0, 4), (6, 4), (6, 0) give (3, 2). Returns false when the cone is not valid or there is no
// outline.
bool TargetCentre(const TrackingTarget& target, float centre[3])
{
    const EdgelSurface& surface = target.edgelSurface();
    if (surface.surfaceKind == kSurfaceCurvedSide)
    {
        if (surface.cylinder.valid == 0)
            return false;
        std::memcpy(centre, surface.cylinder.centre, 3 * sizeof(float));
        return true;
    }
    float corners[12];
    if (!TargetOutline(target, corners))
        return false;
    for (int k = 0; k < 3; ++k)
        centre[k] = (corners[k] + corners[3 + k] + corners[6 + k] + corners[9 + k]) / 4.0f;
    return true;
}

// Fills the projection of the target into the mask, one span per row. Curved shapes are handed to
// buildShapeMask; a planar target is projected as a rectangle centred on its origin. The planar
// path does not write the rows below the quad, so the mask has to be cleared beforehand, as
// searchPyramid does.
bool RasterizeTargetMask(const TrackingTarget& target, const CameraCalibration& camera, const Pose34& pose,
                         BitMask& mask)
{
    const EdgelSurface& surface = target.edgelSurface();
    if (surface.surfaceKind != kSurfacePlanar)
        return buildShapeMask(surface.cylinder, camera, pose.m, mask, surface.surfaceKind);
    const float w = target.size()[0], h = target.size()[1];
    // Written as a negated conjunction so that a NaN size is refused too. The camera size is
    // checked because it is divided by next.
    if (!(w > 0.0f && h > 0.0f) || mask.width() <= 0 || mask.height() <= 0 || camera.width <= 0.0f ||
        camera.height <= 0.0f)
        return false;
    // Camera pixels to mask pixels: a mask 320 wide for a camera 640 wide gives 0.5, so the mask
    // may have its own resolution.
    const float sx = static_cast<float>(mask.width()) / camera.width;
    const float sy = static_cast<float>(mask.height()) / camera.height;
    // The corners run round the rectangle, which the modulo-4 steps of the two chains below rely
    // on. They lie in the plane z = 0, so the third rotation column drops out of the projection.
    const float P[4][2] = {{-w / 2, h / 2}, {w / 2, h / 2}, {w / 2, -h / 2}, {-w / 2, -h / 2}};
    float x[4], y[4];
    const float* m = pose.m;
    for (int i = 0; i < 4; ++i)
    {
        const float X = m[0] * P[i][0] + m[1] * P[i][1] + m[9];
        const float Y = m[3] * P[i][0] + m[4] * P[i][1] + m[10];
        const float Z = m[6] * P[i][0] + m[7] * P[i][1] + m[11];
        // A corner at or behind the camera has no image to fill.
        if (!(Z > 0.0f))
            return false;
        // Clamped so the row and column conversions stay in range.
        x[i] = std::clamp((camera.focalX * X / Z + camera.principalX) * sx, -1048576.0f, 1048576.0f);
        y[i] = std::clamp((camera.focalY * Y / Z + camera.principalY) * sy, -1048576.0f, 1048576.0f);
    }
    // Finds the corner with the smallest y, the topmost in the image; on a tie the earlier one
    // stays.
    int top = 0;
    for (int i = 1; i < 4; ++i)
        if (y[i] < y[top])
            top = i;
    // The left and right chains from the top corner (walking the corner
    // order one way and the other), as spans row by row.
    const int32_t first = static_cast<int32_t>(std::lround(y[top]));
    // Rows above the quad get an empty span.
    for (int32_t row = 0; row < std::min(first, mask.height()); ++row)
        mask.setRowSpan(0, row, 0);
    // The x where edge a-b meets the row, by linear interpolation. An edge from (10, 0) to (30,
    // 40) at row 10 gives 10 + 20 * 10 / 40 = 15. A horizontal edge returns its end point, which
    // avoids a division by zero.
    auto edgeX = [&](int a, int b, float row) {
        const float dy = y[b] - y[a];
        return dy == 0.0f ? x[b] : x[a] + (x[b] - x[a]) * (row - y[a]) / dy;
    };
    // Adding 3 modulo 4 steps one corner back, adding 1 steps one forward. Both chains start at
    // the top corner and run towards each other.
    int leftA = top, leftB = (top + 3) % 4, rightA = top, rightB = (top + 1) % 4;
    const int32_t bottom = static_cast<int32_t>(std::lround(std::max(std::max(y[0], y[1]), std::max(y[2], y[3]))));
    for (int32_t row = std::max(0, first); row < std::min(mask.height(), bottom); ++row)
    {
        const float r = static_cast<float>(row);
        // Moves on to the next edge once the current one ends above this row. The test against the
        // other chain's end stops both at the corner where they meet, so neither runs up the
        // opposite side.
        while (y[leftB] < r && leftB != rightB)
        {
            leftA = leftB;
            leftB = (leftB + 3) % 4;
        }
        while (y[rightB] < r && rightB != leftB)
        {
            rightA = rightB;
            rightB = (rightB + 1) % 4;
        }
        // Which chain lies on the left depends on the winding of the projected corners, so the
        // ends are sorted. The span then never gets a negative width.
        float l = edgeX(leftA, leftB, r), g = edgeX(rightA, rightB, r);
        if (l > g)
            std::swap(l, g);
        const int32_t x0 = static_cast<int32_t>(std::lround(l)), x1 = static_cast<int32_t>(std::lround(g));
        mask.setRowSpan(x0, row, x1 - x0);
    }
    return true;
}

// Counts the features whose angle lies between a and b, in radians, from a running total over
// equal bins of one turn. If a exceeds b the range passes through zero. With totals {2, 5, 9, 10},
// a = 1.6 and b = 3.2 fall in bins 1 and 2 and give 9 - 2 = 7; a = 5 and b = 1 fall in bins 3 and
// 0 and give 2 + 10 - 9 = 3.
int32_t CountFeaturesBetween(const KitVector<int32_t>& cumulative, float a, float b)
{
    const int64_t c = static_cast<int64_t>(cumulative.size());
    if (c == 0)
        return 0;
    constexpr float kTurn = 6.283f;
    // One turn is added at most, so inputs must not lie below minus one turn. CurvedSidePatchBound
    // passes values within half a turn either way.
    if (a < 0.0f)
        a += kTurn;
    if (b < 0.0f)
        b += kTurn;
    // The clamp keeps an angle at or just past kTurn in the last bin instead of one beyond the
    // end.
    const int64_t i = std::clamp<int64_t>(static_cast<int64_t>(a * static_cast<float>(c) / kTurn), 0, c - 1);
    const int64_t j = std::clamp<int64_t>(static_cast<int64_t>(b * static_cast<float>(c) / kTurn), 0, c - 1);
    const auto at = [&](int64_t k) { return cumulative[static_cast<uint64_t>(k)]; };
    // A range starting in the first bin has no earlier total to subtract; at(i - 1) would index
    // before the start.
    if (i < 1)
        return at(j);
    if (a <= b)
        return at(j) - at(i - 1);
    return at(j) + at(c - 1) - at(i - 1);
}

// Derives the patch quality a curved target needs from how many features its visible side holds. x
// is the middle azimuth, y and z the lower and upper ends. The range is cut into four sectors, and
// the two next to x count double.
float CurvedSidePatchBound(float bound, const KitVector<int32_t>& cumulative, float x, float y, float z)
{
    // Limits the range to 60 degrees (1.0471 radians) on each side of the middle.
    y = std::max(y, x - 1.0471f);
    z = std::min(z, x + 1.0471f);
    // The histogram bins a feature by atan2(P.x, P.y), a quarter turn less
    // the azimuth atan2(P.y, P.x): the azimuths [a, b] are the histogram's
    // [pi/2 - b, pi/2 - a], brought back into one turn.
    constexpr float kQuarter = 1.5707963f, kFullTurn = 6.2831853f;
    const auto w = [&](float a, float b) {
        // Mirroring the angle swaps the ends, so b yields the start and a the end: azimuths [0,
        // 0.5] become about [1.07, 1.57]. remainder returns values within half a turn of zero, and
        // the negative ones are lifted by CountFeaturesBetween.
        const float from = std::remainder(kQuarter - b, kFullTurn), to = std::remainder(kQuarter - a, kFullTurn);
        // The floor at zero matters because the count becomes unsigned; a negative one would turn
        // into a huge number.
        return FeatureWeightFor(static_cast<uint64_t>(std::max(0, CountFeaturesBetween(cumulative, from, to))));
    };
    return (bound + w(y, (y + x) / 2) + 2 * w((y + x) / 2, x) + 2 * w(x, (x + z) / 2) + w((x + z) / 2, z)) / 6.0f;
}

// Decides whether a candidate pose may be accepted at a level. With level consistency on and at
// least ten matches, the refiner's residual must first be small enough; then the share of edges
// supporting the pose must reach a bound. searchPyramid calls it after the level's estimate and
// before taking over the pose, so state.pose is still the last successful one and serves as the
// reference for the motion.
bool TrackingCore::checkLevelAgainstEdges(TargetTrackingState& state, int32_t level, const Pose34& candidate,
                                          const KitVector<EdgelMatch>* edgels)
{
    // The support required. One curved member lowers it from 0.7 to 0.5 for the whole target.
    float bound = 0.7f;
    for (const TrackingMember& member : state.members)
        if (member.target != nullptr && member.target->edgelSurface().surfaceKind == kSurfaceCurvedSide)
            bound = 0.5f;
    // The cap at 0.06 keeps a large jump from widening the tolerances below without limit.
    const float change = std::min(0.06f, PoseChange(state.pose, candidate));
    if (levelConsistency != 0 && level >= 0 && level < kLevels && state.matches[level].size() > 9)
    {
        if (level > 6)
            return false;
        static constexpr float kGrowth[7] = {1.0f, 0.75f, 0.4f, 0.4f, 0.4f, 0.4f, 0.4f};
        const PoseRefiner& refiner = silhouetteContours != 0 || rimContours != 0 ? refinerB : refinerA;
        // The residual is measured in units of two level pixels, and the limit grows with the
        // motion. At level 0 it rises from 1 with no motion to 3.5 at the cap; at level 1 from
        // 0.75 to 2.625.
        if (kGrowth[level] * (change * 2.5f / 0.06f + 1.0f) < refiner.rmsAfter() / LevelScale(camera, level))
            return false;
    }
    if (level < 0 || level > 6)
        return false;
    const float* m = state.pose.m;
    // The third component of R^T t: the camera's height above the plane, negated.
    const float d = m[2] * m[9] + m[5] * m[10] + m[8] * m[11];
    const float e = d >= -150.0f && d < 150.0f ? 2.0f : 0.0f;
    static constexpr float kScale[7] = {1.0f, 2.0f, 4.0f, 8.0f, 16.0f, 1.0f, 0.9998f};
    // The search range widens with motion and with level. At level 1 with change 0.03 it is (1 + 2
    // + 0) * 2 = 6, or 10 when d lies within [-150, 150).
    const float range = (2.0f * change / 0.06f + 2.0f + e) * kScale[level];
    static const KitVector<EdgelMatch> kNone;
    return bound <= edgelTracker.poseSupport(level, candidate, static_cast<int32_t>(camera.width),
                                             static_cast<int32_t>(camera.height), edgels != nullptr ? *edgels : kNone,
                                             range);
}

// Marks a square for each good match and each strong edgel candidate, so that the target's mask
// covers just the parts where tracking found something. targetPixels is the target's area in the
// mask and sets the size of the squares.
void TrackingCore::markFeaturesInMask(const KitVector<FeatureMatch>& matches, const KitVector<EdgelMatch>& edgels,
                                      int32_t targetPixels, BitMask& mask)
{
    // The side is a third of that of a square with the target's area, at least 2: 9000 pixels give
    // sqrt(1000), rounded to 32. An area of zero uses 16.
    int32_t side = targetPixels == 0
                       ? 16
                       : std::max(2, static_cast<int32_t>(std::lround(std::sqrt(static_cast<double>(targetPixels) / 9.0))));
    const int32_t w = static_cast<int32_t>(camera.width), h = static_cast<int32_t>(camera.height);
    int32_t up = 1, down = 1;
    // Matches are in camera pixels, so the mask must have the camera's size, exactly double or
    // exactly half. Any other size returns without marking.
    if (mask.width() == w && mask.height() == h)
    {
    }
    else if (mask.width() == 2 * w && mask.height() == 2 * h)
    {
        up = 2;
        side *= 2;
    }
    else if (2 * mask.width() == w && 2 * mask.height() == h)
    {
        down = 2;
        side /= 2;
    }
    else
        return;
    auto mark = [&](float x, float y) {
        // Converting a NaN or an out-of-range float to an integer is undefined. The limit of one
        // million also keeps the doubling below within 32 bits.
        if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e6f || std::fabs(y) > 1e6f)
            return;
        const int32_t cx = static_cast<int32_t>(x) * up / down, cy = static_cast<int32_t>(y) * up / down;
        mask.fillRect(cx, cy, side, side);
    };
    for (const FeatureMatch& match : matches)
        if (match.score >= 90)
            mark(match.u, match.v);
    for (const EdgelMatch& edgel : edgels)
        for (const EdgeCandidate& candidate : edgel.candidates)
            if (candidate.weight >= 0.17f)
                mark(candidate.x, candidate.y);
}

bool TrackingCore::searchPyramid(TargetTrackingState& state, BitMask* mask)
{
    // 1. Start pose and mode.
    if (effectiveMode == 3)
    {
        // effectiveMode still holds the mode of the previous call here, so the table moves on
        // before the new mode is chosen.
        modeTable.advance();
        searchCounter = searchCounter >= 9999 ? 0 : searchCounter + 1;
    }
    // Mode 3 needs edgels; a target without them falls back to mode 1, which uses patches alone.
    const int32_t mode = trackingMode == 3 ? (state.edgeModel.hasEdgels != 0 ? 3 : 1) : trackingMode;
    effectiveMode = mode;
    const bool adaptive = mode == 3;
    // Taken before the appearance step may append a hypothesis, so the tests on this count further
    // down refer to those supplied by the caller.
    const uint64_t hypothesisCount = state.hypotheses.size();
    Pose34 current = state.pose;
    if (hypothesisCount != 0)
    {
        // The index survives from an earlier call while the list may have become shorter, hence
        // the clamp.
        currentHypothesis = std::clamp<int32_t>(currentHypothesis, 0, static_cast<int32_t>(hypothesisCount) - 1);
        current = state.hypotheses[static_cast<uint64_t>(currentHypothesis)];
        if (static_cast<uint64_t>(currentHypothesis) < state.hypothesisNames.size() &&
            !(state.sourceName == state.hypothesisNames[static_cast<uint64_t>(currentHypothesis)]))
            state.sourceName = state.hypothesisNames[static_cast<uint64_t>(currentHypothesis)];
    }
    state.appearanceFound = 0;
    state.appearancePose = kSearchIdentity;
    state.edgeModel.selectionBuilt = 0;

    // 2. Appearance pre-search.
    if (appearanceWarperEnabled != 0 && !state.members.empty() &&
        (edgeMissCheck == 0 || (state.edgeMissFlag == 0 && state.edgeMissChecked == 0)))
    {
        // The member with the largest weight stands for the whole target in the alignment; on a
        // tie the first one stays.
        const TrackingMember* heaviest = &state.members[0];
        for (const TrackingMember& member : state.members)
            if (member.weight > heaviest->weight)
                heaviest = &member;
        float centre[3], corners[12];
        // A curved member's centre and outline are its cone's under the
        // current pose (none while the camera is inside it).
        const bool curvedMember =
            heaviest->target != nullptr && heaviest->target->edgelSurface().surfaceKind == kSurfaceCurvedSide;
        const bool coneSeen = !curvedMember || heaviest->target->edgelSurface().cylinder.update(current.m);
        // The alignment also needs a target tracked in the previous frame, because it compares
        // against images and a pose stored by an earlier success.
        if (heaviest->target != nullptr && coneSeen && TargetCentre(*heaviest->target, centre) &&
            state.trackedPreviousFrame != 0 && TargetOutline(*heaviest->target, corners))
        {
            EdgelSurface& surface = heaviest->target->edgelSurface();
            // A curved member is aligned on the front plane of its cone under
            // the pose its appearance images were taken at.
            const bool curved = surface.surfaceKind == kSurfaceCurvedSide;
            float plane[4] = {surface.workingNormal[0], surface.workingNormal[1], surface.workingNormal[2],
                              surface.workingOffset};
            // If no front plane can be derived for the stored pose, the cone's own stored front
            // plane is used.
            if (curved && !surface.cylinder.frontPlane(state.warperPose.m, plane))
            {
                std::memcpy(plane, surface.cylinder.frontNormal, 3 * sizeof(float));
                plane[3] = surface.cylinder.frontOffset;
            }
            AppearanceKeyframe keyframe;
            keyframe.images = state.appearanceImages;
            keyframe.pose = &state.warperPose;
            Pose34 found;
            if (appearanceWarper.align(keyframe, centre, current, found, corners, plane))
            {
                // Both poses are scored against the same keyframe. The found pose is dropped if
                // its score exceeds the current one's by more than 0.5; if the current pose could
                // not be scored, that comparison is left out.
                float s1 = 0.0f, s2 = 0.0f;
                const bool scored = appearanceWarper.scorePose(keyframe, current, s1, corners, plane);
                appearanceWarper.scorePose(keyframe, found, s2, corners, plane);
                bool usable = true;
                // Small corrections pass unchecked. From a change of 0.025 on, the edges must also
                // agree with the found pose.
                if (appearanceVerification != 0 && PoseChange(current, found) >= 0.025f)
                {
                    edgelTracker.setPose(current);
                    const float e0 = edgelTracker.edgeAlignmentScore(&state.edgeModel, current, 1, 4.8f);
                    const float lengthCurrent = std::sqrt(current.m[9] * current.m[9] + current.m[10] * current.m[10] +
                                                          current.m[11] * current.m[11]);
                    const float lengthFound =
                        std::sqrt(found.m[9] * found.m[9] + found.m[10] * found.m[10] + found.m[11] * found.m[11]);
                    // The range of 4.8 is scaled by the ratio of the distances, so a pose twice as
                    // far away is checked with 2.4. The floor under the divisor prevents a
                    // division by zero.
                    const float eP =
                        edgelTracker.edgeAlignmentScore(&state.edgeModel, found, 1, 4.8f * lengthCurrent / std::max(lengthFound, 1e-10f));
                    // A loss of up to 2 percent is tolerated: with e0 = 0.80 the found pose needs
                    // at least 0.784.
                    usable = eP >= 0.98f * e0;
                }
                if (usable && !(scored && s2 - s1 > 0.5f))
                {
                    state.appearanceFound = 1;
                    state.appearancePose = found;
                    state.appearanceScore = s2;
                    current = found;
                    // Pose and name are appended together. SearchHypotheses later recognises the
                    // appearance result by the name "SSD".
                    state.hypotheses.pushBack(found);
                    state.hypothesisNames.pushBack(KitString("SSD"));
                    currentHypothesis = static_cast<int32_t>(state.hypotheses.size()) - 1;
                }
            }
        }
    }

    // 3. Cone contours of every curved member, searched from the pose the
    // appearance alignment found.
    bool anyCurved = false;
    for (const TrackingMember& member : state.members)
        if (member.target != nullptr && member.target->edgelSurface().surfaceKind == kSurfaceCurvedSide)
        {
            anyCurved = true;
            const CylinderGeometry& cone = member.target->edgelSurface().cylinder;
            // One cone tracker serves all curved members, so its shape is set anew for each before
            // its contours are searched.
            coneTracker.r0 = cone.r0;
            // The change of radius per unit of height: radii 3 and 5 over height 10 give 0.2. A
            // cone without height gets 0 instead of a division by zero.
            coneTracker.k = cone.h > 0.0f ? (cone.r1 - cone.r0) / cone.h : 0.0f;
            coneTracker.z0 = 0.0f;
            coneTracker.z1 = cone.h;
            coneTracker.camera = camera;
            if (state.appearanceFound != 0 && frame != nullptr)
            {
                if (silhouetteContours != 0)
                    coneTracker.trackSilhouettes(edgelTracker.levelCameras, current, *frame);
                if (rimContours != 0)
                    coneTracker.trackRims(edgelTracker.levelCameras, current, *frame);
            }
        }
    if (!anyCurved)
        silhouetteContours = 0;

    // 4. Edgels.
    if (trackingMode != 1)
    {
        edgelTracker.searchDistance = 20.0f;
        // The list holds a pointer to the model inside state, so state must outlive its use there.
        // This comes after the appearance step so that setPose receives the pose the level search
        // starts from.
        edgelTracker.states.pushBack(&state.edgeModel);
        edgelTracker.setPose(current);
    }

    // 5. Level range (levels 0 to 3 are kept).
    int32_t start = std::min(levelsSearchedFrom - 1, kLevels - 1);
    // After a tracked step the search may begin one level above the last final one: a final level
    // of 0 starts at 1.
    if (startFromLastFinalLevel != 0 && state.edgeModel.trackedLastStep != 0)
        start = std::min(start, state.finalLevel + 1);
    // With levelsSearchedFrom at 3 the search starts at 2 and can retry at 3. At 4 both are 3, so
    // no retry follows.
    const int32_t retryLevel = std::min(levelsSearchedFrom, kLevels - 1);
    state.retryFlag.store(0);

    bool accepted[kLevels] = {}, repeated[kLevels] = {}, edgelsSearched[kLevels] = {};
    float edgelWeight[kLevels] = {1, 1, 1, 1}, patchWeight[kLevels] = {0, 0, 0, 0};
    int32_t decisions[kLevels] = {mode, mode, mode, mode};
    KitVector<EdgelMatch> edgelResults[kLevels];
    int32_t lastAccepted = -1;
    bool chosen = false, retried = false, inRetry = false, flip = false;
    TrackingModeTable::Slot& slot = modeTable.currentSlot();

    // 6. Coarse to fine.
    int32_t q = start;
    while (q >= finestLevel && q >= 0 && start >= finestLevel)
    {
        flip = flip || flipTestEverywhere != 0 || (q == finestLevel + 1 && flipTestAboveFinest != 0);
        // Set after the retry level failed as well. The start level has already been tried, so it
        // is skipped on the way down.
        if (state.retryFlag.load() != 0 && q == start)
        {
            --q;
            continue;
        }
        const float s = LevelScale(camera, q);
        if (adaptive)
            decisions[q] = slot.decision[q];
        KitVector<FeatureMatch>& matches = state.matches[q];
        LevelStats& stats = state.levelStats[q];
        if (mode == 1 || mode == 3 || mode == 4)
        {
            state.timers[TargetTrackingState::kLevelSearchTimer + q].start();
            matches.reserve(0);
            stats = LevelStats{};
            state.selector.reset();
            // Until a level has been accepted the pose is less certain, so the radius for first
            // levels applies.
            const int32_t radius = lastAccepted >= 0 ? laterLevelRadius : firstLevelRadius;
            uint64_t wanted = static_cast<uint64_t>(std::max(0, featuresPerLevel));
            uint64_t attempts = attemptsLimit != 0 ? 4 * wanted : 0;
            if (state.denseRequest != 0 && state.denseLevel == q)
            {
                // A dense request is used up by one pass at its level and replaces the usual
                // budget with 100 features in at most 150 attempts.
                state.denseRequest = 0;
                wanted = 100;
                attempts = 150;
            }
            // The competition between hypotheses runs once per call; later passes over the start
            // level use the plain search.
            if (q == start && multiHypothesis != 0 && !chosen && hypothesisCount >= 2)
            {
                chosen = true;
                SearchHypotheses(*this, state, current, q, radius, wanted, attempts);
            }
            else
            {
                if (q == start && !retried && hypothesisCount != 0)
                {
                    // The last hypothesis is the appearance result if step 2 appended one.
                    current = state.hypotheses.back();
                    currentHypothesis = static_cast<int32_t>(hypothesisCount) - 1;
                    // Emptied in place: the name taken next frame reuses its
                    // storage.
                    state.sourceName.assign("", 0);
                    chosen = true;
                }
                state.selector.reset();
                FeatureSearch::searchLevel(searchContext, state, current, matches, q, radius, wanted, attempts);
            }
            // 6.5 The patch quality a level needs before it goes without edgels.
            float bound = 0.0f;
            for (const TrackingMember& member : state.members)
            {
                if (member.target == nullptr)
                    continue;
                if (member.target->edgelSurface().surfaceKind != kSurfaceCurvedSide)
                {
                    // Among planar members the most demanding one decides.
                    bound = std::max(bound, member.target->featureWeight());
                    continue;
                }
                CylinderGeometry& cone = member.target->edgelSurface().cylinder;
                float x = 0.0f, y = 0.0f, z = 0.0f;
                if (!cone.angles(current.m, x, y, z))
                    continue;
                bound = CurvedSidePatchBound(bound, member.target->featureSet().orientationHistogram(), x, y, z);
            }
            // 6.6 The level's quality decides how it is tracked next time.
            if (q < 3 && adaptive)
            {
                // Quality is the mean score over 128, times the share of found features, times
                // found over wanted. Mean score 96 with 40 found, 10 rejected and 50 wanted gives
                // 0.75 * 0.8 * 0.8 = 0.48. If nothing was found or rejected it is -1, meaning not
                // measured.
                const float found = static_cast<float>(stats.found), rejected = static_cast<float>(stats.rejected);
                const float quality = found + rejected != 0.0f
                                          ? static_cast<float>(stats.meanScore) * (1.0f / 128.0f) * found /
                                                (rejected + found) * found / static_cast<float>(std::max<uint64_t>(wanted, 1))
                                          : -1.0f;
                slot.quality[q] = quality;
                // Decision 1 uses patches alone, 2 edgels alone, 3 both. With a bound of 0.4 and
                // lowQualityBound at 0.2, quality 0.48 gives 1, 0.3 gives 3 and 0.1 gives 2. An
                // unmeasured level stays at 3 unless the bound is zero.
                int32_t decision = 3;
                if (bound == 0.0f || quality >= bound)
                    decision = 1;
                else if (quality >= lowQualityBound)
                    decision = 3;
                else if (quality >= 0.0f)
                    decision = 2;
                slot.decision[q] = decision;
                // The new decision also takes effect at once, for the weights of this level.
                decisions[q] = decision;
            }
            state.timers[TargetTrackingState::kLevelSearchTimer + q].stop();
            stats.searchTime = state.timers[TargetTrackingState::kLevelSearchTimer + q].elapsedSeconds();
        }
        // 6.7 Weights.
        if (q == 3)
        {
            // The coarsest level relies on patches alone, whatever the decision.
            patchWeight[q] = 1.0f;
            edgelWeight[q] = 0.0f;
        }
        else if (decisions[q] == 1 || decisions[q] == 2 || decisions[q] == 3 || decisions[q] == 4)
        {
            patchWeight[q] = decisions[q] == 1 ? 1.0f : decisions[q] == 2 ? 0.0f : 0.5f;
            edgelWeight[q] = decisions[q] == 1 ? 0.0f : decisions[q] == 2 ? 1.0f : 0.5f;
        }
        edgelsSearched[q] = edgelWeight[q] > 0.0f && q < 3 && trackingMode != 1;
        // 6.8 Edgels.
        edgelResults[q].reserve(0);
        if (edgelsSearched[q] && decisions[q] >= 2 && decisions[q] <= 4)
            edgelTracker.searchLevel(&state.edgeModel, current, edgelResults[q], q, lastAccepted == q + 1);
        // 6.9 Pose update.
        bool levelAccepted = false, again = false;
        // Either source may carry the estimate: 12 patch matches or 16 edgel results. Below both,
        // the level counts as not accepted.
        if (matches.size() >= 12 || (edgelsSearched[q] && edgelResults[q].size() >= 16))
        {
            state.timers[TargetTrackingState::kLevelPoseTimer + q].start();
            if (decisions[q] == 3 || decisions[q] == 4)
                flip = false;
            const uint32_t flags = (flip ? 0x100u : 0u) | (repeated[q] ? 0u : 1u);
            Pose34 candidate = current;
            float error = 0.0f;
            if (estimateTargetPoseWithEdges(state, current, matches, edgelResults[q], stats, candidate, error, s,
                                            edgelWeight[q], patchWeight[q], flags))
            {
                if (repeatLevel != 0)
                {
                    if (!(stopAfterRepeat != 0 && repeated[q]))
                    {
                        repeated[q] = true;
                        current = candidate;
                        again = true;
                    }
                }
                else
                {
                    // Recorded even if the pose is rejected below; state.error receives just the
                    // value of the final level.
                    stats.error = error;
                    const bool edgesDisagree =
                        edgelsSearched[q] && edgelWeight[q] > 0.0f && !checkLevelAgainstEdges(state, q, candidate, &edgelResults[q]);
                    // The error may reach twice s, which is four pixels of this level.
                    if (!edgesDisagree && !(error > 2.0f * s))
                    {
                        current = candidate;
                        accepted[q] = true;
                        lastAccepted = q;
                        levelAccepted = true;
                    }
                }
            }
            state.timers[TargetTrackingState::kLevelPoseTimer + q].stop();
            stats.poseTime = state.timers[TargetTrackingState::kLevelPoseTimer + q].elapsedSeconds();
        }
        if (again)
            continue;
        // 6.11 The level's error for the table.
        if (q < 3 && adaptive)
            slot.poseError[q] = levelAccepted ? stats.error : -1.0f;
        // 6.10 Retry one level coarser from the hypothesis, once.
        if (!levelAccepted && inRetry)
        {
            state.retryFlag.store(1);
            inRetry = false;
        }
        else if (inRetry)
            inRetry = false;
        if (!levelAccepted && q == start && !retried && retryLevel > start)
        {
            // Setting retried limits this to one retry per call. The pose goes back to the chosen
            // hypothesis, and continue skips the decrement so that the loop resumes at the retry
            // level.
            retried = true;
            inRetry = true;
            if (hypothesisCount != 0)
                current = state.hypotheses[static_cast<uint64_t>(currentHypothesis)];
            q = retryLevel;
            continue;
        }
        --q;
    }

    // 7. Final refinement at the last accepted level.
    const int32_t p = lastAccepted;
    bool finalWeak = false;
    if (p >= 0)
    {
        // The extra search pays off just when its budget exceeds the number of features the level
        // already asked for.
        if ((edgelsAtFinalLevel != 0 || decisions[p] == 1) &&
            static_cast<uint64_t>(std::max(0, featuresPerLevel)) < finalLevelFeatureBudget)
        {
            if (flipTestEverywhere != 0 || flipTestAboveFinest != 0)
                flip = false;
            state.timers[TargetTrackingState::kFinalSearchTimer].start();
            // This overwrites the matches and statistics of level p, which the mask painting below
            // then uses.
            FeatureSearch::searchLevel(searchContext, state, current, state.matches[p], p, finalRadius,
                                       finalLevelFeatureBudget, attemptsLimit != 0 ? 3 * finalLevelFeatureBudget : 0);
            state.timers[TargetTrackingState::kFinalSearchTimer].stop();
            finalWeak = IsWeakLevel(state.levelStats[p]);
            state.finalSearchTime = state.timers[TargetTrackingState::kFinalSearchTimer].elapsedSeconds();
            float patch = 1.0f, edgel = 0.0f;
            if (edgelsAtFinalLevel != 0)
            {
                edgelTracker.searchLevel(&state.edgeModel, current, edgelResults[p], p, false);
                // When edgels are used here they replace the patches in the estimate; the patch
                // search above still decides finalWeak.
                patch = 0.0f;
                edgel = 1.0f;
            }
            state.timers[TargetTrackingState::kFinalPoseTimer].start();
            Pose34 candidate = current;
            float error = 0.0f;
            if (estimateTargetPoseWithEdges(state, current, state.matches[p], edgelResults[p], state.levelStats[p],
                                            candidate, error, LevelScale(camera, p), edgel, patch,
                                            flip ? 0x100u : 0u))
            {
                // If the estimate fails, the pose accepted at this level stands.
                current = candidate;
                state.levelStats[p].error = error;
            }
            state.timers[TargetTrackingState::kFinalPoseTimer].stop();
            state.finalPoseTime = state.timers[TargetTrackingState::kFinalPoseTimer].elapsedSeconds();
        }
        // Stored before success is decided; the next call derives its start level from it.
        state.finalLevel = p;
        state.edgeModel.finalLevel = p;
    }

    // 8. The result. A target gone past the search range leaves clutter that
    // overlapping coarse templates match at one common offset, consistent
    // enough for a coarse estimate and even for a homography. Such a pose is
    // no measurement: it needs a level finer than the start level (unless
    // that is the finest) to accept it, where those templates come apart,
    // and the final refinement, which judges the most features under it,
    // must not find tracking there weak.
    const bool confirmed = p >= 0 && (p < start || p == finestLevel) && !finalWeak;
    // A level tracked by edgels alone counts as success at levels 0 and 1, not at coarser ones.
    const bool success = confirmed && (decisions[p] != 2 || p < 2);
    // Sequentially consistent stores stand for full fences (which the
    // thread sanitizer cannot follow).
    std::atomic_ref<float>(state.error).store(10000.0f, std::memory_order_seq_cst);
    for (uint32_t level = 0; level < EdgelSelector::kLevels; ++level)
    {
        // This frame's selection becomes the previous one. It runs before the failure return, so
        // the next frame has it either way.
        state.edgeModel.selector.previousFound[level].swap(state.edgeModel.selector.found[level]);
        state.edgeModel.selector.found[level].reserve(0);
    }
    if (!success)
        return false;

    // 9. Keep the pose and paint the target into the tracking mask.
    if (edgeMissCheck != 0)
    {
        const float ratio = edgelTracker.edgeMissRatio(&state.edgeModel, current, 0, 2);
        // The flag keeps the next call from running the appearance step while too many edges are
        // missed.
        state.edgeMissFlag = ratio > edgeMissBound ? 1 : 0;
        state.edgeMissChecked = 0;
        state.edgeMissRatio = ratio;
    }
    state.pose = current;
    // Stored after the pose, so a thread that reads this new error also sees the pose written
    // before it.
    std::atomic_ref<float>(state.error).store(state.levelStats[state.finalLevel].error, std::memory_order_seq_cst);
    // Pose and images are saved together because they form the keyframe the next appearance
    // alignment compares with.
    state.warperPose = current;
    appearanceWarper.copyImagesTo(state.appearanceImages);
    if (mask != nullptr)
    {
        // Two shared scratch masks: region holds the projected area of one member, marks the
        // places where tracking found something.
        BitMask& region = workMasks[0];
        BitMask& marks = workMasks[1];
        const KitSize size{mask->width(), mask->height()};
        region.resize(size);
        for (TrackingMember& member : state.members)
        {
            if (member.target == nullptr)
                continue;
            // Cleared for each member, or the area of the previous one would be counted again.
            region.clear();
            Pose34 memberPose = current;
            if (const TrackingMultiTarget* multi = member.target->owningMultiTarget())
                for (uint64_t i = 0; i < multi->partCount(); ++i)
                    if (multi->part(i).target == member.target)
                        PoseTimesOffset(current, multi->part(i).pose, memberPose);
            RasterizeTargetMask(*member.target, camera, memberPose, region);
            // The projection's return value is not needed: a region left empty counts zero pixels
            // and is skipped.
            const int32_t k = region.countSetBits();
            if (k > 0)
            {
                marks.resize(size);
                marks.clear();
                for (int32_t j = 0; j < kLevels; ++j)
                    if (accepted[j])
                        markFeaturesInMask(state.matches[j], edgelResults[j], k, marks);
                // Keeps the part of the projected area that lies near a match or an edgel, which
                // then goes into both the member's own mask and the shared one.
                region.andWith(marks);
                BitMask& own = member.target->mask();
                own.resize(size);
                own.clear();
                own.orWith(region);
                mask->orWith(region);
            }
            // k is the full projected area, counted before the marks reduced it, and zero is
            // reported as well.
            member.target->setMaskRegion(k, mask->width(), mask->height());
        }
    }
    return true;
}
}
