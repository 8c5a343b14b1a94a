/*
 * Finds the features of tracked targets in a camera frame under a predicted pose, and picks which
 * feature to try next. A search loop asks the selector for a feature, projects it, warps the
 * target's texture to the predicted view, correlates that patch with the frame and hands the
 * outcome back through accept or reject. Those two calls reorder the feature's pool, which is kept
 * in three runs: carried entries in front, untried ones in the middle, rejected ones at the end.
 * Accepted entries stay carried, so a later search offers them first. prepareCandidates must run
 * before a search, because it sizes the pools and points the selector at the members. The context
 * holds the patch and camera direction that these calls share, so two searches must not use one
 * context at the same time.
 */
#include "Tracking/NaturalFeatureTracker/FeatureSearch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Tracking/Base/KitLogger.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Geometry/TrackingGeometry.h"
#include "Tracking/Image/PatchNcc.h"
#include "Tracking/NaturalFeatureTracker/TrackerRecords.h"
#include "Tracking/NaturalFeatureTracker/TrackingTarget.h"

namespace VRIX::NaturalFeatures
{
namespace
{
constexpr int32_t kTextureVariance = 500;

struct Projection
{
    float x, y;
};

// Camera point of a target point.
inline void ToCamera(const Pose34& pose, const float P[3], float C[3])
{
    // The pose holds the rotation row by row in m[0] to m[8] and the translation in m[9] to m[11].
    const float* m = pose.m;
    C[0] = m[0] * P[0] + m[1] * P[1] + m[2] * P[2] + m[9];
    C[1] = m[3] * P[0] + m[4] * P[1] + m[5] * P[2] + m[10];
    C[2] = m[6] * P[0] + m[7] * P[1] + m[8] * P[2] + m[11];
}

// Undistorted pixel of a target point.
inline Projection ProjectPixel(const CameraCalibration& camera, const Pose34& pose, const float P[3])
{
    float C[3];
    ToCamera(pose, P, C);
    return Projection{camera.focalX * C[0] / C[2] + camera.principalX, camera.focalY * C[1] / C[2] + camera.principalY};
}

// The camera position in the target plane as a unit direction (zero when
// the camera is over the origin within `tiny`).
void CameraDirection(const Pose34& pose, float tiny, float direction[2])
{
    const float* m = pose.m;
    // c = -R^T t
    const float cx = -(m[0] * m[9] + m[3] * m[10] + m[6] * m[11]);
    const float cy = -(m[1] * m[9] + m[4] * m[10] + m[7] * m[11]);
    // With a positive `tiny` both components must be below it to count as zero; otherwise just an
    // exact zero does. Either way the division by the length below never sees a zero length.
    const bool zero = tiny > 0.0f ? (std::fabs(cx) < tiny && std::fabs(cy) < tiny) : (cx == 0.0f && cy == 0.0f);
    if (zero)
    {
        direction[0] = direction[1] = 0.0f;
        return;
    }
    const float length = std::sqrt(cx * cx + cy * cy);
    direction[0] = cx / length;
    direction[1] = cy / length;
}

// A level-a position to level 0.
inline float ToLevelZero(float value, int32_t level)
{
    if (level <= 0)
        return value;
    // A pixel of level a covers 2^a pixels of level 0, and the result is the centre of that block.
    // At level 2, position 10 covers pixels 40 to 43 and gives 4 * 10 + 2 - 0.5 = 41.5.
    const float scale = static_cast<float>(1 << level);
    return scale * value + scale * 0.5f - 0.5f;
}

// Fixed-point steps must fit 32 bits with room for the grid's eight steps.
inline bool FitsFixed(float value, float limit)
{
    return std::isfinite(value) && std::fabs(value) < limit;
}

// FloatToFixed(16, value) for a value FitsFixed has passed below 2^14: the
// product with 2^16 is exact and fits 31 bits, and both truncate toward zero
// (tiny values give 0 either way). Inline, where the general form is a call
// per step.
inline int32_t CheckedToFixed16(float value)
{
    return static_cast<int32_t>(value * 65536.0f);
}

// Position is in level 0 pixels. The index counts within the feature set of one target and the
// match does not record which target that was, so the feature's point and normal are copied in.
void AppendMatch(KitVector<FeatureMatch>& matches, const TargetFeature& feature, const float position[2],
                 uint32_t index, int32_t score)
{
    FeatureMatch match;
    match.X = feature.P[0];
    match.Y = feature.P[1];
    match.Z = feature.P[2];
    match.u = position[0];
    match.v = position[1];
    match.searchValue = 0.0f;
    match.featureIndex = static_cast<int32_t>(index);
    match.score = score;
    match.words[0] = match.words[1] = 0;
    match.normal[0] = feature.normal[0];
    match.normal[1] = feature.normal[1];
    match.normal[2] = feature.normal[2];
    match.hasNormal = 1;
    match.identifiers[0] = match.identifiers[1] = -1;
    matches.pushBack(match);
}
}

// Returns 1, or a negative code when the feature cannot be seen; position and affine are written
// just on success. With sideTest the caller must have set context.cameraDirection for this search,
// as the search loops do before their first feature.
int32_t FeatureSearch::projectFeature(FeatureSearchContext& context, const Pose34& pose, const TargetFeature& feature,
                                      int32_t level, float position[2], float affine[4], bool sideTest,
                                      float facingBound, float sideBound)
{
    const CameraCalibration& camera = context.camera;
    float C[3];
    ToCamera(pose, feature.P, C);
    // A point at or behind the camera has no image (its division would
    // mirror it into the frame).
    if (!(C[2] > 0.0f))
        return kSearchOutside;
    const float x = camera.focalX * C[0] / C[2] + camera.principalX;
    const float y = camera.focalY * C[1] / C[2] + camera.principalY;
    // The bounds apply to the undistorted pixel at level 0. Written as a negated conjunction, the
    // test also turns away a NaN coordinate.
    if (!(x >= context.bounds.pixel[0] && x <= context.bounds.pixel[2] && y >= context.bounds.pixel[1] && y <= context.bounds.pixel[3]))
        return kSearchOutside;
    const float* m = pose.m;
    const float* N = feature.normal;
    const float rn[3] = {m[0] * N[0] + m[1] * N[1] + m[2] * N[2], m[3] * N[0] + m[4] * N[1] + m[5] * N[2],
                         m[6] * N[0] + m[7] * N[1] + m[8] * N[2]};
    const float length = std::sqrt(C[0] * C[0] + C[1] * C[1] + C[2] * C[2]);
    // Cosine of the angle between the rotated normal and the direction from the point back to the
    // camera, given a unit normal. A point at C = (0, 0, 2) with rotated normal (0, 0, -1) gives
    // 1, seen head on; a bound of 0.5 drops features turned more than 60 degrees away.
    const float facing = -(C[0] * rn[0] + C[1] * rn[1] + C[2] * rn[2]) / length;
    if (facingBound > facing)
        return kSearchFacingAway;
    if (sideTest)
    {
        // Compares the direction of the point around the target's z axis with that of the camera:
        // 1 on the side nearest the camera, -1 on the far side. A point on the axis has no
        // direction and counts as 0.
        const float radial = std::sqrt(feature.P[0] * feature.P[0] + feature.P[1] * feature.P[1]);
        const float side = radial > 0.0f ? (feature.P[0] * context.cameraDirection[0] +
                                            feature.P[1] * context.cameraDirection[1]) / radial
                                         : 0.0f;
        if (sideBound > side)
            return kSearchFacingAway;
    }
    float px = x, py = y;
    // Just the position is distorted. The bounds test above and the affine below both work on
    // undistorted pixels, so u and v are compared with x and y, not with px and py.
    if (context.distortion != 0)
    {
        const Vec2 distorted = camera.distort(
            Vec2{(x - camera.principalX) * camera.invFocalX, (y - camera.principalY) * camera.invFocalY});
        px = distorted.x * camera.focalX + camera.principalX;
        py = distorted.y * camera.focalY + camera.principalY;
    }
    const float PU[3] = {feature.P[0] + feature.axisU[0], feature.P[1] + feature.axisU[1],
                         feature.P[2] + feature.axisU[2]};
    const float PV[3] = {feature.P[0] + feature.axisV[0], feature.P[1] + feature.axisV[1],
                         feature.P[2] + feature.axisV[2]};
    const Projection u = ProjectPixel(camera, pose, PU), v = ProjectPixel(camera, pose, PV);
    const float inverse = 1.0f / static_cast<float>(1 << level);
    position[0] = px * inverse;
    position[1] = py * inverse;
    // The affine comes from finite differences: how far the image moves for one step along axisU
    // (first column) and axisV (second column), stored row by row and scaled to the wanted level.
    affine[0] = (u.x - x) * inverse;
    affine[1] = (v.x - x) * inverse;
    affine[2] = (u.y - y) * inverse;
    affine[3] = (v.y - y) * inverse;
    return 1;
}

// Returns the correlation score, or a negative code when the feature could not be compared. On
// success position receives the found place in level 0 pixels; on failure it is left unwritten, so
// callers must look at the score first.
int32_t FeatureSearch::matchFeature(FeatureSearchContext& context, const TrackingTarget& target,
                                    const TargetFeature& feature, float position[2], const Pose34& pose,
                                    int32_t level, int32_t radius)
{
    float predicted[2], J[4];
    const bool curved = target.edgelSurface().surfaceKind == kSurfaceCurvedSide;
    const int32_t projected = projectFeature(context, pose, feature, level, predicted, J, curved,
                                             context.facingBound, context.sideBound);
    if (projected < 0)
        return projected;

    // The determinant is the image area covered by one step along each axis. Zero means the patch
    // is seen edge on, and the inverse needed below does not exist.
    const float det = J[0] * J[3] - J[1] * J[2];
    if (det == 0.0f)
        return kSearchDegenerate;
    const KitVector<float>& scales = target.levelScales();
    const KitVector<ImageBuffer>& textures = target.pyramid();
    if (scales.empty() || textures.size() < scales.size())
        return kSearchOutside;
    // The root of the area is the mean image size of one axis step, so the texture level whose
    // scale lies nearest needs the least resampling. On a tie the lower index stays chosen.
    const float size = std::sqrt(std::fabs(det));
    uint64_t chosen = 0;
    for (uint64_t i = 1; i < scales.size(); ++i)
        if (std::fabs(scales[i] - size) < std::fabs(scales[chosen] - size))
            chosen = i;
    const float m = scales[chosen];

    // Image steps to texture steps at the chosen level; texture v runs
    // against target y, hence the sign of the second row.
    const float s = m / det;
    // This is the inverse of J times the level's scale. With J = (0.5, 0, 0, -0.5) and m = 0.5,
    // det is -0.25 and s is -2, so A = (1, 0, 0, -1); after the sign change of the second row each
    // image pixel steps exactly one texel, 65536 in fixed point.
    const float A[4] = {s * J[3], -s * J[1], -s * J[2], s * J[0]};
    // Texel centres of a level sit at 2^i x + 2^(i-1) - 0.5 of level 0.
    const float centre[2] = {m * (feature.u + 0.5f) - 0.5f, m * (feature.v + 0.5f) - 0.5f};
    // A step below 2048 is below 2^27 in fixed point, so eight of them stay below 2^30. This check
    // has to come before the conversion, since casting a NaN or an oversized float to an integer
    // is undefined.
    for (float a : A)
        if (!FitsFixed(a, 2048.0f))
            return kSearchOutside;
    if (!FitsFixed(centre[0], 16384.0f) || !FitsFixed(centre[1], 16384.0f))
        return kSearchOutside;
    const int32_t steps[4] = {CheckedToFixed16(A[0]), CheckedToFixed16(A[1]), -CheckedToFixed16(A[2]),
                              -CheckedToFixed16(A[3])};
    WarpedPatch warped;
    if (!SampleWarpedPatch(textures[chosen], CheckedToFixed16(centre[0]), CheckedToFixed16(centre[1]), steps, warped,
                           context.templateMask != 0 ? kPatchMaskImage : 0))
        return kSearchOutside;
    std::memcpy(context.patch.pixels, warped.pixels, sizeof(warped.pixels));
    context.patch.flags = 0;

    const FramePyramid* frame = context.frame;
    if (frame == nullptr || frame->levelCount <= 0)
        return kSearchOutside;
    // Skips frame levels larger than the calibrated image in both directions, because the
    // projection is in calibrated pixels. With a 640 x 480 calibration and a 1280 x 960 frame
    // whose next level is half that size, first becomes 1.
    int32_t first = 0;
    while (first + 1 < frame->levelCount && static_cast<float>(frame->level(first).width()) > context.camera.width &&
           static_cast<float>(frame->level(first).height()) > context.camera.height)
        ++first;
    const int32_t frameLevel = std::min(first + level, frame->levelCount - 1);

    const Point2I at{static_cast<int32_t>(std::lround(predicted[0])), static_cast<int32_t>(std::lround(predicted[1]))};
    float found[2];
    const int32_t score = MatchPatchNcc(context.search, context.patch, frame->level(frameLevel), at, radius, found, true,
                                        kNccTextureCheck, kTextureVariance);
    // Mapped to a search code because the search loops count scores below kNccInvalid as failed
    // and the remaining low scores as rejected.
    if (score == kNccInvalid)
        return kSearchOutside;
    if (score < 0)
        return score;
    position[0] = ToLevelZero(found[0], level);
    position[1] = ToLevelZero(found[1], level);
    return score;
}

// Adds matches from one level until `wanted` are held, the attempts are used up or the selector
// runs dry. Matches already in the list count towards `wanted`, so calls can build on each other.
void FeatureSearch::searchLevel(FeatureSearchContext& context, TargetTrackingState& state, const Pose34& pose,
                                KitVector<FeatureMatch>& matches, int32_t level, int32_t radius, uint64_t wanted,
                                uint64_t attempts)
{
    if (matches.size() >= wanted)
        return;
    matches.reserve(wanted);
    LevelStats& stats = state.levelStats[level];
    // Restores the score sum from the stored mean so that the mean covers old and new matches. A
    // mean of 700 over 10 matches gives 7000; one more match of 810 makes 7810 / 11 = 710.
    int64_t sum = static_cast<int64_t>(stats.meanScore) * static_cast<int64_t>(matches.size());
    CameraDirection(pose, 1e-10f, context.cameraDirection);
    for (;;)
    {
        ++stats.tried;
        // Features that failed do not use up attempts, and 0 means no limit. The current try is
        // counted before the test: from cleared stats with attempts = 5 and no failures, four
        // features are compared and the fifth try ends the loop.
        if (attempts != 0 && stats.tried - stats.failed >= attempts)
            break;
        TrackingTarget* target = nullptr;
        uint32_t index = 0;
        if (!state.selector.next(level, target, index))
            break;
        const TargetFeature& feature = target->featureSet().features()[index];
        float position[2];
        const int32_t score = matchFeature(context, *target, feature, position, pose, level, radius);
        if (score < context.minimumScore)
        {
            // Each feature from next needs exactly one accept or reject before the following next.
            // Without it the pool's cursor and visit count stand still and the same feature would
            // be offered again.
            state.selector.reject();
            if (score < kNccInvalid)
                ++stats.failed;
            else
                ++stats.rejected;
            continue;
        }
        AppendMatch(matches, feature, position, index, score);
        state.selector.accept(score);
        sum += score;
        if (matches.size() >= wanted)
            break;
    }
    stats.found = matches.size();
    stats.meanScore = stats.found != 0 ? static_cast<int32_t>(sum / static_cast<int64_t>(stats.found)) : 0;
}

// Tests several poses on one shared sequence of features, so their match counts can be compared,
// and clears keep[p] for poses that fall behind. It returns without work as soon as one pose
// already holds enough matches. Dropped poses keep the matches they have gathered.
void FeatureSearch::searchLevelHypotheses(FeatureSearchContext& context, TargetTrackingState& state,
                                          const Pose34* poses, uint8_t* keep, uint64_t poseCount,
                                          KitVector<FeatureMatch>* matches, LevelStats* stats, int32_t level,
                                          int32_t radius, uint64_t wanted, uint64_t attempts)
{
    for (uint64_t p = 0; p < poseCount; ++p)
        if (matches[p].size() >= wanted)
            return;
    KitVector<int64_t> sums;
    sums.resize(poseCount);
    for (uint64_t p = 0; p < poseCount; ++p)
    {
        matches[p].reserve(wanted);
        sums[p] = static_cast<int64_t>(stats[p].meanScore) * static_cast<int64_t>(matches[p].size());
    }
    // One direction serves every pose, taken from the first, so the side test of curved targets
    // does not differ between hypotheses through the camera direction.
    if (poseCount != 0)
        CameraDirection(poses[0], 0.0f, context.cameraDirection);
    bool finished = false;
    uint64_t taken = 0;
    TrackingTarget* target = nullptr;
    uint32_t index = 0;
    while (!finished && state.selector.next(level, target, index))
    {
        ++taken;
        const TargetFeature& feature = target->featureSet().features()[index];
        int32_t best = INT32_MIN;
        for (uint64_t p = 0; p < poseCount; ++p)
        {
            if (keep[p] == 0)
                continue;
            LevelStats& s = stats[p];
            ++s.tried;
            if (attempts != 0 && s.tried - s.failed >= attempts)
            {
                // The flag ends the outer loop but not this one, so the remaining poses still get
                // their turn on the current feature.
                finished = true;
                continue;
            }
            float position[2];
            const int32_t score = matchFeature(context, *target, feature, position, poses[p], level, radius);
            best = std::max(best, score);
            if (score < context.minimumScore)
            {
                if (score < kNccInvalid)
                    ++s.failed;
                else
                    ++s.rejected;
                continue;
            }
            AppendMatch(matches[p], feature, position, index, score);
            sums[p] += score;
            if (matches[p].size() >= wanted)
                finished = true;
        }
        // The selector hears one verdict per feature: it is accepted if at least one pose matched
        // it. If no pose scored it, best is still INT32_MIN and the feature is rejected.
        if (best >= context.minimumScore)
            state.selector.accept(best);
        else
            state.selector.reject();
        // Poses are compared after every tenth feature, so that a few lucky or unlucky ones do not
        // decide.
        if (finished || taken % 10 != 0)
            continue;
        uint64_t kept = 0, most = 0;
        for (uint64_t p = 0; p < poseCount; ++p)
            if (keep[p] != 0)
            {
                ++kept;
                most = std::max<uint64_t>(most, matches[p].size());
            }
        if (kept < 2)
            continue;
        // With 10 features taken, 9 matches give 0.9 and leave just the best pose. With 5 matches
        // the share is 0.5, and poses with fewer than 2.5 matches, so 2 or less, are dropped.
        // Below that the evidence is too thin and all go on, unless more than `wanted` features
        // were taken.
        const float share = static_cast<float>(most) / static_cast<float>(taken);
        if (share > 0.89f || taken > wanted)
        {
            // Only the best pose goes on (the last of equals).
            uint64_t winner = 0;
            for (uint64_t p = 0; p < poseCount; ++p)
                if (keep[p] != 0 && matches[p].size() == most)
                    winner = p;
            for (uint64_t p = 0; p < poseCount; ++p)
                keep[p] = p == winner ? 1 : 0;
        }
        else if (share > 0.49f)
            for (uint64_t p = 0; p < poseCount; ++p)
                if (keep[p] != 0 && static_cast<float>(matches[p].size()) < static_cast<float>(most) / 2.0f)
                    keep[p] = 0;
    }
    for (uint64_t p = 0; p < poseCount; ++p)
    {
        stats[p].found = matches[p].size();
        stats[p].meanScore = stats[p].found != 0 ? static_cast<int32_t>(sums[p] / static_cast<int64_t>(stats[p].found)) : 0;
    }
}

// Thins out poses that project the sampled features to nearly the same places. A single pose is
// kept without sampling; when no feature can be sampled, keep stays zero for all poses.
void FeatureSearch::pruneHypotheses(FeatureSearchContext& context, TargetTrackingState& state, int32_t level,
                                    const Pose34* poses, uint64_t poseCount, uint64_t samples, float radiusSquared,
                                    uint8_t* keep)
{
    (void)context;
    if (poseCount == 0)
        return;
    for (uint64_t p = 0; p < poseCount; ++p)
        keep[p] = 0;
    if (poseCount == 1)
    {
        keep[0] = 1;
        return;
    }
    KitVector<const TargetFeature*> sampled;
    TrackingTarget* target = nullptr;
    uint32_t index = 0;
    while (sampled.size() < samples && state.selector.next(level, target, index))
    {
        sampled.pushBack(&target->featureSet().features()[index]);
        // Accepting is what moves the cursor to the next feature. It also makes a sampled entry
        // carried with score 0, and clearCursors leaves that in place, so a following search
        // offers these features first.
        state.selector.accept(0);
    }
    TrackingMember::clearCursors(state.members, level);
    if (sampled.empty())
    {
        KitLogger::instance().error("Error - target has no features");
        return;
    }
    // Normalised projections, pose by pose.
    KitVector<float> projected;
    // Laid out by pose, then by sample, then x and y. The coordinates are divided by depth but not
    // scaled by the focal length, so radiusSquared is in those units too: 0.0001 means a distance
    // of 0.01, or 10 pixels at a focal length of 1000.
    projected.resize(poseCount * sampled.size() * 2);
    for (uint64_t p = 0; p < poseCount; ++p)
        for (uint64_t k = 0; k < sampled.size(); ++k)
        {
            float C[3];
            ToCamera(poses[p], sampled[k]->P, C);
            projected[(p * sampled.size() + k) * 2] = C[0] / C[2];
            projected[(p * sampled.size() + k) * 2 + 1] = C[1] / C[2];
        }
    // The last pose is kept unconditionally and the walk goes backwards, so among similar poses
    // the later one survives. A pose is compared just with later poses that were kept.
    keep[poseCount - 1] = 1;
    for (uint64_t p = poseCount - 1; p-- > 0;)
    {
        // One sample that lies farther than the radius from its place under every kept later pose
        // is enough to keep this pose. A distance exactly on the radius counts as near.
        for (uint64_t k = 0; k < sampled.size() && keep[p] == 0; ++k)
        {
            const float* a = &projected[(p * sampled.size() + k) * 2];
            bool apartFromAll = true;
            for (uint64_t q = p + 1; q < poseCount && apartFromAll; ++q)
            {
                if (keep[q] == 0)
                    continue;
                const float* b = &projected[(q * sampled.size() + k) * 2];
                const float dx = a[0] - b[0], dy = a[1] - b[1];
                apartFromAll = dx * dx + dy * dy > radiusSquared;
            }
            if (apartFromAll)
                keep[p] = 1;
        }
    }
}
// ---- candidate pools and the member round robin

namespace
{
// Weights divided by the largest so that it is exactly 1 (values within
// 1e-4 of 1 snap to it); nothing changes while no weight is positive.
void NormaliseWeights(KitVector<TrackingMember>& members, const KitVector<MemberSelector::Entry>* only)
{
    float largest = 0.0f;
    const uint64_t count = only != nullptr ? only->size() : members.size();
    auto memberAt = [&](uint64_t i) -> TrackingMember& {
        return members[only != nullptr ? (*only)[i].member : i];
    };
    for (uint64_t i = 0; i < count; ++i)
        largest = std::max(largest, memberAt(i).weight);
    if (largest <= 0.0f)
        return;
    for (uint64_t i = 0; i < count; ++i)
    {
        float& weight = memberAt(i).weight;
        weight /= largest;
        if (weight >= 0.9999f && weight < 1.0001f)
            weight = 1.0f;
    }
}

// count is the divisor and must be above zero; the callers check that their range is not empty
// first.
int32_t RandomBelow(int64_t count)
{
    return static_cast<int32_t>(RandomValue() % count);
}
}

// Starts the level over without touching the entries or the carried count: rejected entries become
// untried again where they stand, and carried ones are offered first.
void TrackingMember::clearCursors(KitVector<TrackingMember>& members, int32_t level)
{
    for (TrackingMember& member : members)
    {
        FeatureCandidatePool& pool = member.pools[level];
        pool.rejected = 0;
        pool.cursor = 0;
        pool.visited = 0;
    }
}

// Rewinds the pools but not the selector: members it has dropped as exhausted return through
// MemberSelector::reset.
void TargetTrackingState::resetLevelCursors()
{
    for (int32_t level = 0; level < 4; ++level)
        TrackingMember::clearCursors(members, level);
}

// Readies the pools for a new search. A pool whose size still equals the feature count keeps its
// order and its carried entries; otherwise it is rebuilt in feature order with nothing carried. A
// member without a target gets an empty pool.
void TargetTrackingState::prepareCandidates()
{
    for (TrackingMember& member : members)
    {
        const uint64_t features = member.target != nullptr ? member.target->featureSet().features().size() : 0;
        for (FeatureCandidatePool& pool : member.pools)
        {
            const int64_t n = static_cast<int64_t>(pool.size());
            if (pool.size() == features)
            {
                // Last search's rejections go back among the untried at random places.
                for (int64_t i = n - pool.rejected; i < n && n > pool.carried; ++i)
                    std::swap(pool.entries[static_cast<uint64_t>(i)],
                              pool.entries[static_cast<uint64_t>(pool.carried + RandomBelow(n - pool.carried))]);
            }
            else
            {
                pool.entries.resize(features);
                for (uint64_t i = 0; i < features; ++i)
                    pool.entries[i] = FeatureCandidate{static_cast<uint32_t>(i), 0};
                pool.carried = 0;
            }
            pool.rejected = 0;
            pool.cursor = 0;
            pool.visited = 0;
        }
    }
    // The selector holds a pointer to this state's members, so the state must stay where it is
    // while the selector is in use.
    selector.members = &members;
    selector.reset();
}

// Returns surplus carried entries to the untried part by shrinking the carried count. Entries just
// change places, so no feature is lost or duplicated and the pool keeps its size, which
// prepareCandidates relies on.
void TargetTrackingState::thinCarriedOver(const int32_t reserves[4])
{
    if (members.empty())
        return;
    for (int32_t level = 0; level < 4; ++level)
    {
        const int32_t excess = members.back().pools[level].carried - reserves[level];
        if (excess <= 0)
            continue;
        for (TrackingMember& member : members)
        {
            FeatureCandidatePool& pool = member.pools[level];
            KitVector<FeatureCandidate>& e = pool.entries;
            const int64_t n = static_cast<int64_t>(pool.size());
            for (int32_t steps = pool.carried - static_cast<int32_t>(static_cast<float>(excess) * member.weight);
                 steps > 0 && pool.carried > 0; --steps)
            {
                if (n > pool.carried)
                {
                    // A random carried entry swaps places with a random untried
                    // one, which becomes the last carried before the part shrinks.
                    const uint64_t chosen = static_cast<uint64_t>(RandomBelow(pool.carried));
                    const uint64_t last = static_cast<uint64_t>(pool.carried - 1);
                    const FeatureCandidate taken = e[chosen];
                    e[chosen] = e[last];
                    const uint64_t untried = static_cast<uint64_t>(pool.carried + RandomBelow(n - pool.carried));
                    e[last] = e[untried];
                    e[untried] = taken;
                }
                // The last carried entry becomes the first untried one. With no untried entries to
                // swap with, this step alone does the work.
                --pool.carried;
            }
        }
    }
}

void MemberSelector::reset()
{
    entries.reserve(0);
    position = 0;
    current = -1;
    level = kNoLevel;
    if (members == nullptr)
        return;
    for (uint64_t i = 0; i < members->size(); ++i)
        entries.pushBack(Entry{i, 0.0f});
    NormaliseWeights(*members, nullptr);
}

// A weighted round robin: each visit adds the member's weight to its credit, and a full credit
// buys one feature. With weights 1 and 0.25 the first member gives a feature on every visit and
// the second on every fourth. Returns false once every pool is exhausted or no weight is positive.
bool MemberSelector::next(int32_t wanted, TrackingTarget*& target, uint32_t& feature)
{
    // A round in which no member gains credit would never end: with no
    // positive weight left there is nothing to give.
    bool anyWeight = false;
    for (const Entry& entry : entries)
        anyWeight = anyWeight || (*members)[entry.member].weight > 0.0f;
    while (!entries.empty() && anyWeight)
    {
        position = static_cast<int32_t>((static_cast<uint64_t>(position) + 1) % entries.size());
        Entry& entry = entries[static_cast<uint64_t>(position)];
        TrackingMember& member = (*members)[entry.member];
        const FeatureCandidatePool& pool = member.pools[wanted];
        // Accepted and rejected features both count as visited, so this holds once the whole pool
        // has been offered.
        if (static_cast<uint64_t>(pool.visited) >= pool.size())
        {
            // The position stays, so the entry moving into it waits a turn.
            entries.erase(static_cast<uint64_t>(position));
            // Scales the remaining weights up so that one member again earns a full credit per
            // visit. When the member with weight 1 runs out, the one left with 0.25 rises to 1.
            NormaliseWeights(*members, &entries);
            anyWeight = false;
            for (const Entry& left : entries)
                anyWeight = anyWeight || (*members)[left.member].weight > 0.0f;
            continue;
        }
        entry.credit += member.weight;
        if (entry.credit >= 1.0f)
        {
            entry.credit -= 1.0f;
            // Remembered so that accept or reject finds the pool this feature came from. The
            // cursor does not move until one of them is called.
            current = position;
            level = static_cast<uint8_t>(wanted);
            target = member.target;
            feature = pool.entries[static_cast<uint64_t>(pool.cursor)].feature;
            return true;
        }
    }
    return false;
}

// Keeps the feature and moves on. An entry already carried just gets its new score; an untried one
// sits right behind the carried part, so raising the count takes it in without moving it.
void MemberSelector::accept(int32_t score)
{
    if (current < 0 || level == kNoLevel || static_cast<uint64_t>(current) >= entries.size())
        return;
    FeatureCandidatePool& pool = (*members)[entries[static_cast<uint64_t>(current)].member].pools[level];
    if (pool.cursor < pool.carried)
        pool.entries[static_cast<uint64_t>(pool.cursor)].score = score;
    else
        pool.entries[static_cast<uint64_t>(pool.carried++)].score = score;
    ++pool.cursor;
    ++pool.visited;
}

// Moves the feature to the rejected part at the end of the pool. The cursor stays, because another
// entry has taken the slot and is offered next.
void MemberSelector::reject()
{
    if (current < 0 || level == kNoLevel || static_cast<uint64_t>(current) >= entries.size())
        return;
    FeatureCandidatePool& pool = (*members)[entries[static_cast<uint64_t>(current)].member].pools[level];
    KitVector<FeatureCandidate>& e = pool.entries;
    const int64_t n = static_cast<int64_t>(pool.size());
    const uint64_t cursor = static_cast<uint64_t>(pool.cursor);
    // The last untried slot, which becomes the first of the rejected part once the count is raised
    // below.
    const uint64_t end = static_cast<uint64_t>(n - pool.rejected - 1);
    if (pool.cursor >= pool.carried)
        std::swap(e[cursor], e[end]);
    else
    {
        const uint64_t last = static_cast<uint64_t>(pool.carried - 1);
        const int64_t untried = n - pool.rejected - pool.carried;
        // With 10 entries, 4 carried, 2 rejected and the cursor at 1, last is 3, end is 7 and the
        // slot is one of 4 to 7. Afterwards 3 are carried, slots 3 to 6 are untried and 7 to 9 are
        // rejected. Taking the untried entry at random varies which feature is tried first after
        // the carried ones.
        if (untried > 0)
        {
            // Rotate: cursor -> rejected part, last carried -> cursor, a random
            // untried -> last carried, the last untried -> the random slot
            // (written in this order so the slots may coincide).
            const uint64_t slot = static_cast<uint64_t>(pool.carried + RandomBelow(untried));
            const FeatureCandidate atCursor = e[cursor], atLast = e[last], atSlot = e[slot], atEnd = e[end];
            e[slot] = atEnd;
            e[end] = atCursor;
            e[cursor] = atLast;
            e[last] = atSlot;
        }
        else
            std::swap(e[cursor], e[last]);
        // With nothing untried, the last carried slot borders the rejected part, so the swap above
        // and this decrement are enough to hand the entry over.
        --pool.carried;
    }
    ++pool.rejected;
    ++pool.visited;
}
}
