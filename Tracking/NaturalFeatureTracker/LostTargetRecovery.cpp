// Re-finding lost targets without the detector: keyframes of targets
// tracked well are stored as small images with their poses; a frame that
// shows fewer targets than enabled is compared with the keyframes of the
// lost ones, the camera rotation since the best keyframe estimated from the
// small images, and the rotated keyframe pose verified by feature search at
// three pyramid levels.
#include <cmath>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/Image/Graph/Relocalisation.h"
#include "Tracking/NaturalFeatureTracker/FeatureSearch.h"
#include "Tracking/NaturalFeatureTracker/TrackerRecords.h"
#include "Tracking/NaturalFeatureTracker/TrackingTarget.h"

namespace VRIX::NaturalFeatures
{
namespace
{
uint32_t NowMilliseconds()
{
    return static_cast<uint32_t>(GetEpochMilliseconds());
}

// The camera rotation of a homography between normalised coordinates
// (a pure rotation up to scale); false when it is not one.
bool RotationFromHomography(const float H[9], float R[9])
{
    const float det = H[0] * (H[4] * H[8] - H[5] * H[7]) - H[1] * (H[3] * H[8] - H[5] * H[6]) +
                      H[2] * (H[3] * H[7] - H[4] * H[6]);
    // The comparison is negated so that a NaN determinant is rejected along with one near zero; an
    // infinite one is caught by the second test.
    if (!(std::fabs(det) > 1e-12f) || !std::isfinite(det))
        return false;
    // Scaling a 3 x 3 matrix by s multiplies its determinant by s cubed, so the cube root recovers
    // s with its sign. For H = -2R the determinant is -8, the root -2 and the scale -0.5, which
    // gives back R.
    const float scale = 1.0f / std::cbrt(det);
    for (int32_t i = 0; i < 9; ++i)
        R[i] = H[i] * scale;
    OrthonormalizeRotation(R);
    for (int32_t i = 0; i < 9; ++i)
        if (!std::isfinite(R[i]))
            return false;
    return true;
}

// A lost multi target is not tracked, so nothing would clear the
// hypotheses of its failed verifications: one stale pose a frame.
void DropRecoveryHypothesis(TargetTrackingState& state)
{
    // The two lists run in parallel and lose their last entries together. The empty test must come
    // first, since size() - 1 has no valid index then.
    if (state.hypotheses.empty())
        return;
    state.hypotheses.erase(state.hypotheses.size() - 1);
    state.hypothesisNames.erase(state.hypothesisNames.size() - 1);
}

// Expects low <= high; both bounds are inclusive.
uint64_t Clamp(uint64_t value, uint64_t low, uint64_t high)
{
    return value < low ? low : (value > high ? high : value);
}
}

// Gives a target that has never been seen a synthetic keyframe made from its own texture, so that
// recovery can find it like a lost one. Only states with exactly one non-null member qualify.
bool TrackingCore::registerForRecovery(TargetTrackingState& state)
{
    if (state.members.size() != 1 || state.members[0].target == nullptr)
        return false;
    TrackingTarget& target = *state.members[0].target;
    FramePyramid texture;
    const KitVector<ImageBuffer>& levels = target.pyramid();
    texture.levelCount = static_cast<int32_t>(levels.size() < 4 ? levels.size() : 4);
    // The levels are borrowed by pointer from the target's pyramid, not copied, so the target must
    // stay alive until the store call below returns.
    for (int32_t i = 0; i < texture.levelCount; ++i)
        texture.levels[i] = &levels[static_cast<uint64_t>(i)];
    target.setRegisteredForRecovery(false);
    state.resetLevelCursors();

    // Fronto-parallel at the distance where the target spans the image's
    // width (target y up is camera y down).
    TargetPose entry;
    entry.state = &state;
    // From width in pixels = focal * target width / distance. With a focal length of 800, a target
    // 0.2 wide and an image of 640 pixels, the distance is 0.25, and 800 * 0.2 / 0.25 is 640
    // again.
    const float distance = camera.width > 0 ? camera.focalX * target.size()[0] / camera.width : 0.0f;
    entry.pose = {{1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, distance}};
    const uint32_t now = NowMilliseconds();
    recoveryStore.store(texture, &entry, 1, true, now);

    // A state gets at most one entry here; registering it again refreshes the keyframe but keeps
    // the existing entry and its time.
    for (const LostTarget& lost : lostTargets)
        if (lost.state == &state)
            return true;
    lostTargets.pushBack(LostTarget{&state, now});
    return true;
}

void TrackingCore::storeRecoveryKeyframe()
{
    stopwatch.start(true);
    const uint32_t now = NowMilliseconds();
    if (!recoveryStore.isDue(now) || frame == nullptr)
        return;
    recoveryPoses.clear();
    for (TargetTrackingState* state : attemptedStates)
    {
        // Only poses that have proved stable become keyframes: at least ten successes, no current
        // failure and no pending retry flag.
        if (state == nullptr || state->retryFlag.load(std::memory_order_relaxed) != 0 || state->successes < 10 ||
            state->failures != 0)
            continue;
        // Picks the level with the most features found; on a tie the lower level index wins.
        int32_t best = 0;
        for (int32_t level = 1; level < 4; ++level)
            if (state->levelStats[level].found > state->levelStats[best].found)
                best = level;
        const LevelStats& stats = state->levelStats[best];
        // Level quality gate: enough features found, at most a quarter of the tried ones rejected,
        // and a mean score above 99. With 40 tried, 10 rejected still pass and 11 do not.
        if (stats.found < finalLevelFeatureBudget || stats.tried < 4 * stats.rejected || stats.meanScore <= 99)
            continue;
        TargetPose entry;
        entry.state = state;
        entry.pose = state->pose;
        recoveryPoses.pushBack(entry);
    }
    // All qualifying targets of this frame share one store call, so the image goes in once with
    // several poses.
    if (!recoveryPoses.empty())
        recoveryStore.store(*frame, recoveryPoses.data(), recoveryPoses.size(), false, now);
    recoveryStatistics[0] = stopwatch.elapsedSeconds(true);
}

void TrackingCore::recoverLostTargets()
{
    if (lostTargets.empty() || frame == nullptr)
        return;
    stopwatch.start(true);
    recoveryStore.makeSmallImage(*frame, smallImage, &halfImage);
    recoveryStatistics[1] = stopwatch.elapsedSeconds(true);
    stopwatch.start(true);

    // The rotation estimator works in the small image's camera; a frame of
    // another size (a new working resolution) sets it up again.
    const int32_t smallWidth = smallImage.image.width(), smallHeight = smallImage.image.height();
    // These sizes are divisors below, so an empty image or an unset camera ends the attempt here.
    if (smallWidth <= 0 || smallHeight <= 0 || camera.width <= 0 || camera.height <= 0)
        return;
    // Both the small size and the source camera size are compared, because two working resolutions
    // can shrink to the same small image yet need different scale factors.
    if (!estimatorReady || recoveryCamera.width != static_cast<float>(smallWidth) ||
        recoveryCamera.height != static_cast<float>(smallHeight) || recoveryCameraSource[0] != camera.width ||
        recoveryCameraSource[1] != camera.height)
    {
        // The scaling below works in place, so it must start from the full-size camera each time
        // or the factors would accumulate.
        recoveryCamera.assign(camera);
        const float sx = static_cast<float>(smallWidth) / camera.width;
        const float sy = static_cast<float>(smallHeight) / camera.height;
        // One factor, taken from the longer side, scales both focal lengths and so keeps their
        // ratio, while the principal point follows each axis separately.
        const float factor = smallWidth > smallHeight ? sx : sy;
        recoveryCamera.principalX *= sx;
        recoveryCamera.principalY *= sy;
        recoveryCamera.focalX *= factor;
        recoveryCamera.focalY *= factor;
        recoveryCamera.width = static_cast<float>(smallWidth);
        recoveryCamera.height = static_cast<float>(smallHeight);
        recoveryCamera.updateDerived();
        prepareKeyframeGrid(rotationEstimator, recoveryCamera);
        recoveryCameraSource[0] = camera.width;
        recoveryCameraSource[1] = camera.height;
        estimatorReady = 1;
    }

    recoveryCandidates.clear();
    for (const LostTarget& lost : lostTargets)
    {
        RecoveryCandidate candidate;
        candidate.state = lost.state;
        recoveryCandidates.pushBack(candidate);
    }
    recoveryStore.findKeyframes(smallImage, &halfImage, 80, recoveryCandidates);
    const RecoveryCandidate* chosen = nullptr;
    // Keeps the highest score above 79, the first one on a tie. The pointer refers into
    // recoveryCandidates, so that list must not change while chosen is in use.
    for (const RecoveryCandidate& candidate : recoveryCandidates)
        if (candidate.bestScore > 79 && candidate.state != nullptr && !candidate.state->members.empty() &&
            (chosen == nullptr || candidate.bestScore > chosen->bestScore))
            chosen = &candidate;
    recoveryStatistics[2] = stopwatch.elapsedSeconds(true);
    stopwatch.start(true);
    if (chosen == nullptr)
        return;

    const RecoveryKeyframe& keyframe = recoveryStore.slots[chosen->keyframe];
    float H[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, R[9];
    float residual = 1e10f;
    const float prior[3] = {0, 0, 0};
    const bool aligned =
        relocaliseByHomography(rotationEstimator, keyframe.small.image, smallImage.image, H, residual, prior);
    recoveryStatistics[3] = stopwatch.elapsedSeconds(true);
    if (!aligned || !RotationFromHomography(H, R))
        return;
    stopwatch.start(true);

    // The keyframe's view of the target turned with the camera (the
    // homography maps keyframe to current coordinates).
    TargetTrackingState& state = *chosen->state;
    const float* k = chosen->pose.m;
    Pose34 working;
    for (int32_t i = 0; i < 3; ++i)
    {
        // The camera is taken to turn about its own centre, so R multiplies both the rotation and
        // the translation. A target at (0, 0, 2) under a 10 degree turn about y moves to about
        // (0.35, 0, 1.97), still 2 away.
        for (int32_t j = 0; j < 3; ++j)
            working.m[3 * i + j] = R[3 * i] * k[j] + R[3 * i + 1] * k[3 + j] + R[3 * i + 2] * k[6 + j];
        working.m[9 + i] = R[3 * i] * k[9] + R[3 * i + 1] * k[10] + R[3 * i + 2] * k[11];
    }
    OrthonormalizeRotation(working.m);

    // A multi target is verified on the parts the rotated pose shows: its
    // state takes the pose as a hypothesis, and the parts are chosen from it.
    TrackingTarget* first = state.members[0].target;
    if (first == nullptr)
        return;
    bool hypothesisAdded = false;
    if (TrackingMultiTarget* multi = first->owningMultiTarget())
    {
        // The hypothesis and the part selection belong to the multi target's own state, so a
        // member tracked through a different state is not handled here.
        if (&multi->trackingState() != &state)
            return;
        state.pose = working;
        state.addHypothesis(working.m, KitString());
        hypothesisAdded = true;
        multi->selectVisibleParts(camera);
        if (state.members.empty())
        {
            DropRecoveryHypothesis(state);
            return;
        }
    }

    state.beginStep();
    uint64_t features = 0;
    for (const TrackingMember& member : state.members)
        if (member.target != nullptr)
            features += member.target->featureSet().features().size();
    // n0 is the goal of the finest pass, n1 that of the two coarser ones. 8 features give 15 and
    // 15, 60 give 60 and 25, 500 give 100 and 25.
    const uint64_t n0 = Clamp(features, 15, 100), n1 = Clamp(features, 15, 25);
    state.prepareCandidates();
    // Two pixels expressed in normalised camera coordinates: a mean focal length of 800 gives
    // 0.0025.
    const float s0 = 2.0f / ((camera.focalX + camera.focalY) / 2.0f);

    struct Pass
    {
        int32_t level, radius;
        uint64_t wanted, attempts;
        float threshold;
    };
    // Coarse to fine: the error threshold shrinks from 8 to 4 to 2 full-size pixels as the pose
    // improves, and the finest pass gets the fewest attempts per wanted feature.
    const Pass passes[3] = {{2, firstLevelRadius, n1, 3 * n1, 4 * s0},
                            {1, laterLevelRadius, n1, 2 * n1, 2 * s0},
                            {0, finalRadius, n0, static_cast<uint64_t>(1.35 * static_cast<double>(n0)), s0}};
    bool estimated = false;
    int32_t inliers = 0;
    for (const Pass& pass : passes)
    {
        // Each pass searches around working. A failed level 2 leaves the rotated keyframe pose in
        // place for level 1, whereas a failed level 1 ends the recovery, so level 0 starts from a
        // fitted pose.
        if (pass.level == 0 && estimated)
            working = state.pose;
        frameMatches.clear();
        // Cleared per pass, so the acceptance test after the loop reads the counts of this search
        // alone.
        state.levelStats[pass.level] = LevelStats{};
        if (pass.level != 2)
            state.selector.reset();
        FeatureSearch::searchLevel(searchContext, state, working, frameMatches, pass.level, pass.radius, pass.wanted,
                                   pass.attempts);
        float error = 0, rms = 0;
        estimated = estimateTargetPose(state, working, frameMatches, state.levelStats[pass.level], state.pose,
                                       state.normalMatrix, state.cutOff, pass.threshold,
                                       pass.threshold * pass.threshold, error, true, inliers, rms, false);
        if (estimated && pass.level == 2)
            working = state.pose;
        if (!estimated && pass.level == 1)
        {
            state.reportTiming();
            recoveryStatistics[4] = stopwatch.elapsedSeconds(true);
            if (hypothesisAdded)
                DropRecoveryHypothesis(state);
            return;
        }
    }
    state.reportTiming();
    recoveryStatistics[4] = stopwatch.elapsedSeconds(true);

    const LevelStats& finest = state.levelStats[0];
    // Acceptance is stricter than the search itself. With n0 = 15 the last pass may make 20
    // attempts, but the pose needs at least 10 inliers, a mean score of 100 and no more than 19
    // tries.
    if (!estimated || inliers < static_cast<int32_t>(0.7 * static_cast<double>(n0)) || finest.meanScore < 100 ||
        finest.tried > static_cast<uint64_t>(1.3 * static_cast<double>(n0)))
    {
        // On success the hypothesis stays with the state; only the failure paths remove it.
        if (hypothesisAdded)
            DropRecoveryHypothesis(state);
        return;
    }
    state.flags |= 1u;
    state.smoothedPose = state.pose;
    if (state.failures == 0)
        refound.pushBack(&state);
    state.resetFilter();
    for (uint64_t i = 0; i < lostTargets.size(); ++i)
        if (lostTargets[i].state == &state)
        {
            // Erasing shifts the later entries, so the loop must stop here rather than go on with
            // the old index.
            lostTargets.erase(i);
            break;
        }
}
}
