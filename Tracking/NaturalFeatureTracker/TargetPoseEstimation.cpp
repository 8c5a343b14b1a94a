/*
 * Estimates a target's camera pose from 2D-3D matches, with or without edgels. Matches are first
 * converted to normalised image coordinates, then the prior pose is refined into one candidate,
 * and weak tracking may add a second one from a RANSAC. An optional mirror test can swap a
 * candidate for its planar twin before the better one is chosen and held against the error
 * threshold. The steps share the working lists and refiners of TrackingCore, so each refiner
 * result has to be copied out before the next run.
 */
#include "Tracking/NaturalFeatureTracker/TargetPoseEstimation.h"

#include <algorithm>
#include <cmath>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/NaturalFeatureTracker/TrackerRecords.h"
#include "Tracking/NaturalFeatureTracker/TrackingTarget.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/TextClassification/Hooks/AxisAngleRotation.h"

namespace VRIX::NaturalFeatures
{
namespace
{
// Error of a candidate that no solver has filled in. It loses to a smaller real error and fails
// the final comparison with any threshold up to this value.
constexpr float kNoError = 1000000.0f;
// Below this many matches the homography RANSAC can never verify a subset.
constexpr uint64_t kVerifiableMatches = 12;

// One candidate pose of an estimate with what the caller gets with it.
struct Candidate
{
    // Has no initialiser, so it may be read only after it was filled or after `exists` was seen to
    // be true.
    float pose[12];
    float error = kNoError;
    float normal[36] = {};
    float cutOff = 0.0f;
    bool exists = false;

    void takeRefiner(const PoseRefiner& refiner)
    {
        std::copy(refiner.pose(), refiner.pose() + 12, pose);
        error = refiner.rmsAfter();
        std::copy(refiner.normalMatrix(), refiner.normalMatrix() + 36, normal);
        cutOff = refiner.cutoff();
        exists = true;
    }
};

// Poses are stored as nine row-major rotation values followed by the translation in elements 9 to
// 11, so column 2 of the rotation (elements 2, 5, 8) is the target's normal in camera space.
void PoseTransform(const float pose[12], const float x[3], float out[3])
{
    for (int r = 0; r < 3; ++r)
        out[r] = pose[3 * r] * x[0] + pose[3 * r + 1] * x[1] + pose[3 * r + 2] * x[2] + pose[9 + r];
}

// Also serves as the precondition of PlanarReinitialisation: a true result guarantees exactly one
// member with a non-null target and a non-zero area.
bool IsPlanar(const TargetTrackingState& state)
{
    if (state.threeDimensional != 0 || state.members.size() != 1 || state.members[0].target == nullptr)
        return false;
    const float* size = state.members[0].target->size();
    return size[0] * size[1] != 0.0f;
}

// Whether a candidate replaces the pose refined from the prior. A planar
// one on the other side of the ambiguity (its normal nearer the mirrored
// normal than the held one) must fit clearly better: where both explain the
// matches alike, the previous frame's side is kept instead of the one the
// re-initialisation's draws or the noise happened to favour.
bool Replaces(const float candidate[12], float candidateError, const float held[12], float heldError,
              const KitVector<FeatureMatch>& points, bool planar)
{
    // Written as a negated less-than so that a NaN error on either side keeps the held pose, as
    // does a tie.
    if (!(candidateError < heldError))
        return false;
    float flipped[12];
    // Without a mirrored twin, for example when the plane is seen straight on, the lower error
    // alone decides.
    if (!planar || !FlipPlanarPose(held, points, flipped))
        return true;
    // The dot products compare normals. With held normal (0.5, 0, -0.87), mirror (-0.5, 0, -0.87)
    // and candidate (-0.4, 0, -0.92), the candidate scores about 0.6 towards the held side and 1.0
    // towards the mirror, so it must pass the stricter error test.
    const float towardsHeld = candidate[2] * held[2] + candidate[5] * held[5] + candidate[8] * held[8];
    const float towardsMirror = candidate[2] * flipped[2] + candidate[5] * flipped[5] + candidate[8] * flipped[8];
    return towardsMirror <= towardsHeld || candidateError < kPlanarMirrorClearlyBetter * heldError;
}

// The pose of the plane's homography (columns k1, k2, k3): the rotation
// from the first two columns, the translation scaled by their mean length.
void PoseFromHomography(const float h[9], float pose[12])
{
    const float k1[3] = {h[0], h[3], h[6]}, k2[3] = {h[1], h[4], h[7]}, k3[3] = {h[2], h[5], h[8]};
    const float l1 = std::sqrt(k1[0] * k1[0] + k1[1] * k1[1] + k1[2] * k1[2]);
    const float l2 = std::sqrt(k2[0] * k2[0] + k2[1] * k2[1] + k2[2] * k2[2]);
    // A zero column divides by zero here; the caller tests the resulting pose with AllFinite
    // before refining it.
    const float r1[3] = {k1[0] / l1, k1[1] / l1, k1[2] / l1};
    const float u2[3] = {k2[0] / l2, k2[1] / l2, k2[2] / l2};
    // The third axis is the cross product of the first two, and the second is then rebuilt from
    // it, so r1 keeps its direction and r2 takes up any skew between the homography's columns.
    // Under skew r3 and r2 come out shorter than one, which the orthonormalisation below corrects.
    const float r3[3] = {r1[1] * u2[2] - r1[2] * u2[1], r1[2] * u2[0] - r1[0] * u2[2], r1[0] * u2[1] - r1[1] * u2[0]};
    const float r2[3] = {r3[1] * r1[2] - r3[2] * r1[1], r3[2] * r1[0] - r3[0] * r1[2], r3[0] * r1[1] - r3[1] * r1[0]};
    for (int i = 0; i < 3; ++i)
    {
        pose[3 * i] = r1[i];
        pose[3 * i + 1] = r2[i];
        pose[3 * i + 2] = r3[i];
    }
    OrthonormalizeRotation(pose);
    // A homography is known only up to scale, and a rotation's columns have length one, so the
    // mean column length gives the scale. With l1 = l2 = 2 and k3 = (0, 0, 4) the factor is 0.5
    // and the translation (0, 0, 2).
    const float scale = 2.0f / (l1 + l2);
    for (int i = 0; i < 3; ++i)
        pose[9 + i] = k3[i] * scale;
}
}

// Multiplies the share of judged features that were found by their mean score over 128. With 30
// found, 70 rejected and a mean score of 64 this is 0.3 x 0.5 = 0.15, which is weak; 60 found and
// 40 rejected give 0.3, which is not. A level with nothing judged does not count as weak, so it
// does not trigger a re-initialisation by itself.
bool IsWeakLevel(const LevelStats& stats)
{
    const uint64_t judged = stats.found + stats.rejected;
    if (judged == 0)
        return false;
    const float ratio = static_cast<float>(stats.found) / static_cast<float>(judged);
    return ratio * (static_cast<float>(stats.meanScore) / 128.0f) < 0.2f;
}

// Builds the second pose that explains a plane's image almost as well: the target is turned about
// the centroid of its matched points until its normal lies on the other side of the viewing axis.
// Returns false without points, for a normal exactly along the camera's z axis, which has no
// distinct twin, or for a non-finite result. `flipped` is written only on success.
bool FlipPlanarPose(const float pose[12], const KitVector<FeatureMatch>& points, float flipped[12])
{
    const float nx = pose[2], ny = pose[5], nz = pose[8];
    const float axisLength = std::sqrt(nx * nx + ny * ny);
    if (points.empty() || !(axisLength > 0.0f))
        return false;
    // Angle between the normal and the direction back to the camera. The clamp keeps rounding such
    // as 1.0000001 from turning acos into NaN.
    const float theta = std::acos(std::clamp(-nz, -1.0f, 1.0f));
    // The axis lies in the image plane at right angles to the normal, and twice the angle carries
    // the normal across to the mirrored side: a tilt of 30 degrees needs a turn of 60.
    const float vector[3] = {-ny / axisLength * 2.0f * theta, nx / axisLength * 2.0f * theta, 0.0f};
    float q[9];
    RotationFromAxisAngle(vector, q);
    OrthonormalizeRotation(q);

    // The points are summed in camera space, in double so that long lists lose little precision;
    // their mean is the pivot of the turn.
    double sum[3] = {0, 0, 0};
    for (const FeatureMatch& m : points)
    {
        const float x[3] = {m.X, m.Y, m.Z};
        float c[3];
        PoseTransform(pose, x, c);
        for (int k = 0; k < 3; ++k)
            sum[k] += c[k];
    }
    const float n = static_cast<float>(points.size());
    const float centre[3] = {static_cast<float>(sum[0]) / n, static_cast<float>(sum[1]) / n,
                             static_cast<float>(sum[2]) / n};

    float out[12];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[3 * i + j] = q[3 * i] * pose[j] + q[3 * i + 1] * pose[3 + j] + q[3 * i + 2] * pose[6 + j];
    OrthonormalizeRotation(out);
    // Turning the translation about the centroid keeps the matched points' centre where it was in
    // the camera, so the twin starts close to the same image positions. Rotating about the camera
    // origin instead would swing the target out of place.
    const float d[3] = {pose[9] - centre[0], pose[10] - centre[1], pose[11] - centre[2]};
    for (int i = 0; i < 3; ++i)
        out[9 + i] = centre[i] + q[3 * i] * d[0] + q[3 * i + 1] * d[1] + q[3 * i + 2] * d[2];
    if (!AllFinite(out, 12))
        return false;
    std::copy(out, out + 12, flipped);
    return true;
}

// Projects the target's origin and `point` into the image and compares the direction between them
// with the one expected for the current surface orientation. An orientation outside the four cases
// gives a true result, so the check then rejects nothing.
bool CheckUprightAgainstDevice(const float point[3], const float pose[12], const CameraCalibration& calibration)
{
    float reference[2];
    switch (PLGetSurfaceOrientationChecked())
    {
    case 0x10005012: reference[0] = -1, reference[1] = 0; break;
    case 0x10005013: reference[0] = 1, reference[1] = 0; break;
    case 0x10005014: reference[0] = 0, reference[1] = -1; break;
    case 0x10005015: reference[0] = 0, reference[1] = 1; break;
    default: return true;
    }
    const float origin[3] = {0, 0, 0};
    float a[3], b[3];
    PoseTransform(pose, origin, a);
    PoseTransform(pose, point, b);
    const float ax = calibration.focalX * a[0] / a[2] + calibration.principalX;
    const float ay = calibration.focalY * a[1] / a[2] + calibration.principalY;
    const float bx = calibration.focalX * b[0] / b[2] + calibration.principalX;
    const float by = calibration.focalY * b[1] / b[2] + calibration.principalY;
    const float dx = bx - ax, dy = by - ay;
    const float length = std::sqrt(dx * dx + dy * dy);
    // Coincident (or unprojectable) points give no direction to test.
    if (!(length > 0.0f) || !std::isfinite(length))
        return true;
    // The normalised dot product is the cosine of the angle between the two directions, so
    // deviations up to about 41 degrees pass. A direction of (3, 4) against (0, 1) gives 0.8 and
    // passes; against (1, 0) it gives 0.6 and fails.
    return (dx * reference[0] + dy * reference[1]) / length >= 0.7558f;
}

// Fills two parallel lists in which index i is the same match. PlanarReinitialisation depends on
// this when it restores the estimator points from normalisedMatches, so entries must be added to
// both lists in the same order.
void TrackingCore::copyPointMatches(const KitVector<FeatureMatch>& matches)
{
    const uint64_t n = matches.size();
    normalisedMatches.reserve(n);
    estimatorPoints.reserve(n);
    if (!normalisedMatches.resize(n) || !estimatorPoints.resize(n))
    {
        normalisedMatches.reserve(0);
        estimatorPoints.reserve(0);
        return;
    }
    for (uint64_t i = 0; i < n; ++i)
    {
        const FeatureMatch& in = matches[i];
        FeatureMatch& out = normalisedMatches[i];
        out = in;
        out.searchValue = 0.0f;
        // Pixels become normalised image coordinates: with a principal point of 320 and a focal
        // length of 500, u = 420 becomes 0.2. The undistortion works on these normalised values
        // and so has to follow this step.
        Vec2 position{(in.u - camera.principalX) * camera.invFocalX, (in.v - camera.principalY) * camera.invFocalY};
        if (undistort != 0)
            position = camera.undistort(position);
        out.u = position.x;
        out.v = position.y;

        PoseCorrespondence& c = estimatorPoints[i];
        c.point[0] = out.X;
        c.point[1] = out.Y;
        c.point[2] = out.Z;
        c.observed[0] = out.u;
        c.observed[1] = out.v;
        c.quality = out.score;
        std::copy(out.normal, out.normal + 3, c.normal);
        c.normalValid = out.hasNormal;
        // Identifiers of -1 fall outside every id space: never checked.
        c.pointId = static_cast<uint64_t>(out.identifiers[0]);
        c.featureId = static_cast<uint64_t>(out.identifiers[1]);
    }
}

void TrackingCore::copyEdgelMatches(const KitVector<EdgelMatch>& matches)
{
    const uint64_t n = matches.size();
    edgelMatches.reserve(n);
    if (!edgelMatches.resize(n))
    {
        edgelMatches.reserve(0);
        return;
    }
    for (uint64_t i = 0; i < n; ++i)
    {
        const EdgelMatch& in = matches[i];
        EdgelMatch& out = edgelMatches[i];
        std::copy(in.P, in.P + 3, out.P);
        std::fill(out.Q, out.Q + 3, 0.0f);
        out.x = out.y = 0.0f;
        out.identifier = in.identifier;
        std::copy(in.words, in.words + 6, out.words);
        out.flag = in.flag;
        out.identifiers[0] = in.identifiers[0];
        out.identifiers[1] = in.identifiers[1];
        out.searched = in.searched;
        // The edge normal is brought to unit length, (3, 4) becoming (0.6, 0.8); a zero normal
        // stays zero instead of dividing by zero.
        const float length = std::sqrt(in.nx * in.nx + in.ny * in.ny);
        out.nx = length > 0.0f ? in.nx / length : 0.0f;
        out.ny = length > 0.0f ? in.ny / length : 0.0f;
        out.candidates.reserve(0);
        out.candidates.reserve(in.candidates.size());
        for (const EdgeCandidate& e : in.candidates)
        {
            Vec2 position{(e.x - camera.principalX) * camera.invFocalX, (e.y - camera.principalY) * camera.invFocalY};
            if (undistort != 0)
                position = camera.undistort(position);
            out.candidates.pushBack(EdgeCandidate{position.x, position.y, e.weight});
        }
    }
}

namespace
{
// The planar re-initialisation: the homography RANSAC over the working
// points scaled by the target's larger side, its pose refined on the same
// scaled points and the translation scaled back.
bool PlanarReinitialisation(TrackingCore& core, const TargetTrackingState& state, float threshold, float squaredBound,
                            Candidate& out, int32_t& inlierCount, float& inlierRms)
{
    // These parameters are set on every call because the RANSAC object belongs to the shared core.
    // Its inlier bound is 0.4 of the caller's threshold, tighter than the final acceptance test.
    HomographyRansac::Parameters& p = core.planarRansac.parameters;
    p.inlierThreshold = 0.4f * threshold;
    p.confidence = 0.995f;
    p.minIterations = 50;
    p.mirrored = true;
    p.facingCheck = true;
    p.facingCosine = 0.0f;
    const float* size = state.members[0].target->size();
    const float side = std::max(size[0], size[1]);
    const uint64_t n = core.estimatorPoints.size();
    // Four correspondences already determine a homography, so at least five are needed for one to
    // be left over as a check. Returning here or at the failed resize below is harmless to later
    // steps, since the points are not scaled yet.
    if (n <= 4 || !(side > 0.0f))
        return false;
    core.planarPoints.reserve(n);
    if (!core.planarPoints.resize(n))
        return false;
    // For a 200 x 100 target the point (100, 50) becomes (0.5, 0.25). Scaling points and
    // translation alike leaves the projections unchanged, so errors measured on the scaled points
    // remain comparable with those of the tracking candidate.
    const float inverse = 1.0f / side;
    for (uint64_t i = 0; i < n; ++i)
    {
        PoseCorrespondence& c = core.estimatorPoints[i];
        for (float& v : c.point)
            v *= inverse;
        core.planarPoints[i] = PlanarCorrespondence{{c.point[0], c.point[1]}, {c.observed[0], c.observed[1]}};
    }
    // From here until the restoring loop at the end there must be no early return: the estimator
    // points are in scaled units, and the mirror test that may follow refines on the same list in
    // target units.
    bool found = false;
    float h[9];
    KitVector<uint32_t> inliers;
    if (core.planarRansac.run(core.planarPoints.data(), n, n, h, inliers))
    {
        float start[12];
        PoseFromHomography(h, start);
        int32_t count = 0;
        float rms = 0.0f;
        if (AllFinite(start, 12) &&
            core.refinerA.refinePoints(start, core.estimatorPoints.data(), n, count, rms, squaredBound))
        {
            out.takeRefiner(core.refinerA);
            // Undoes the scaling of the points: with a side of 200 a translation of 3 becomes 600.
            // The rotation does not depend on the scale.
            for (int i = 9; i < 12; ++i)
                out.pose[i] *= side;
            inlierCount = count;
            inlierRms = rms;
            found = true;
        }
    }
    // Back to target units, from the unscaled copy rather than by multiplying.
    for (uint64_t i = 0; i < n; ++i)
    {
        const FeatureMatch& m = core.normalisedMatches[i];
        PoseCorrespondence& c = core.estimatorPoints[i];
        c.point[0] = m.X;
        c.point[1] = m.Y;
        c.point[2] = m.Z;
    }
    return found;
}

bool ThreePointReinitialisation(TrackingCore& core, float threshold, uint64_t minInliers, uint64_t points,
                                Candidate& out)
{
    PoseRansac::Parameters& p = core.threePointRansac.parameters;
    p.inlierThreshold = threshold;
    p.minIterations = 50;
    p.minInliers = minInliers;
    float pose[12];
    if (!core.threePointRansac.run(core.estimatorPoints.data(), points, pose) || !AllFinite(pose, 12))
        return false;
    // The RANSAC pose is used without a further refinement, so the error is the RANSAC's own and
    // the normal matrix and cut-off are reported as zero. On failure `out` is left untouched.
    std::copy(pose, pose + 12, out.pose);
    out.error = core.threePointRansac.error();
    std::fill(out.normal, out.normal + 36, 0.0f);
    out.cutOff = 0.0f;
    out.exists = true;
    return true;
}
}

bool TrackingCore::estimateTargetPose(TargetTrackingState& state, const Pose34& prior,
                                      const KitVector<FeatureMatch>& matches, const LevelStats& stats, Pose34& pose,
                                      float normalMatrix[36], float& cutOff, float threshold, float squaredBound,
                                      float& error, bool allowReinitialisation, int32_t& inlierCount,
                                      float& inlierRms, bool flipTest)
{
    // On this return and the next one no output has been written, whereas a false result from the
    // final threshold test still delivers the chosen pose and its error.
    if (matches.size() < 8)
        return false;
    copyPointMatches(matches);
    // Counted again after the copy, because copyPointMatches gives up its lists when they cannot
    // be sized.
    const uint64_t n = estimatorPoints.size();
    if (n < 8)
        return false;
    Candidate reinit;
    std::copy(kIdentityPose, kIdentityPose + 12, reinit.pose);
    inlierCount = 0;
    inlierRms = 0.0f;

    // Starts as the unrefined prior with kNoError, so if refinement fails and nothing replaces it,
    // the caller gets the prior back with that error. The result is copied out of refinerA at once
    // because the re-initialisation and the mirror test run the same refiner again.
    Candidate tracking;
    std::copy(prior.m, prior.m + 12, tracking.pose);
    if (refinerA.refinePoints(prior.m, estimatorPoints.data(), n, inlierCount, inlierRms, squaredBound))
        tracking.takeRefiner(refinerA);

    // A homography RANSAC that could have verified (12 matches or more) and
    // found no plane counts as a failed attempt, as a three-point one does:
    // matches that agree on no plane pass only below half the threshold.
    bool reinitFailed = false;
    if (stats.tried != 0 && reinitialisation != 0 && allowReinitialisation && IsWeakLevel(stats))
    {
        KitStopwatch& watch = state.timers[TargetTrackingState::kRobustTimer];
        watch.start(false);
        if (IsPlanar(state))
            reinitFailed = !PlanarReinitialisation(*this, state, threshold, squaredBound, reinit, inlierCount,
                                                   inlierRms) &&
                           n >= kVerifiableMatches;
        else
            reinitFailed = !ThreePointReinitialisation(*this, threshold, 11, n, reinit);
        watch.stop();
    }

    if (flipTest)
    {
        // A reference, so accepting the mirror overwrites the better candidate in place and the
        // final choice below works on the updated one.
        Candidate& base = reinit.exists && reinit.error < tracking.error ? reinit : tracking;
        float flipped[12];
        int32_t flippedCount = 0;
        float flippedRms = 0.0f;
        if (FlipPlanarPose(base.pose, normalisedMatches, flipped) &&
            refinerA.refinePoints(flipped, estimatorPoints.data(), n, flippedCount, flippedRms, squaredBound))
        {
            bool take;
            if (orientationCheck != 0)
            {
                const float up[3] = {0, 0, 2};
                // With the orientation check on, uprightness alone decides: the mirror is taken
                // only if the present pose fails the test and the mirror passes it, whatever their
                // errors. The tested direction runs from the target's origin along its normal.
                take = !CheckUprightAgainstDevice(up, base.pose, camera) &&
                       CheckUprightAgainstDevice(up, refinerA.pose(), camera);
            }
            else
                take = refinerA.rmsAfter() < kPlanarMirrorClearlyBetter * base.error;
            if (take)
            {
                base.takeRefiner(refinerA);
                inlierCount = flippedCount;
                inlierRms = flippedRms;
            }
        }
    }

    const bool useReinit = reinit.exists && Replaces(reinit.pose, reinit.error, tracking.pose, tracking.error,
                                                     normalisedMatches, IsPlanar(state));
    const Candidate& chosen = useReinit ? reinit : tracking;
    std::copy(chosen.pose, chosen.pose + 12, pose.m);
    std::copy(chosen.normal, chosen.normal + 36, normalMatrix);
    cutOff = chosen.cutOff;
    error = chosen.error;
    reinitialised = useReinit ? 1 : 0;
    if (useReinit)
        return error < threshold;
    // With a threshold of 0.01 a tracked error of 0.007 normally passes, but after a failed
    // re-initialisation the bound is 0.005 and the pose is refused.
    return error < (reinitFailed ? threshold * 0.5f : threshold);
}

namespace
{
// The working edgel matches as the refiner's edge records (candidates in one
// list, so the records' references stay valid).
void BuildEdgeCorrespondences(TrackingCore& core)
{
    // Candidates are counted first so that their list is sized once, before pointers into it are
    // handed out; growing it during the fill could move the storage. Edgels with 2, 0 and 3
    // candidates give a total of 5 and start at offsets 0, 2 and 2.
    uint64_t total = 0;
    for (const EdgelMatch& e : core.edgelMatches)
        total += e.candidates.size();
    core.estimatorEdges.resize(core.edgelMatches.size());
    core.estimatorEdgeCandidates.resize(total);
    if (core.estimatorEdges.size() != core.edgelMatches.size() || core.estimatorEdgeCandidates.size() != total)
    {
        // With no edge records the estimate goes on from the points alone.
        core.estimatorEdges.resize(0);
        return;
    }
    uint64_t next = 0;
    for (uint64_t i = 0; i < core.edgelMatches.size(); ++i)
    {
        const EdgelMatch& in = core.edgelMatches[i];
        EdgeCorrespondence& out = core.estimatorEdges[i];
        std::copy(in.P, in.P + 3, out.point);
        out.normal[0] = in.nx;
        out.normal[1] = in.ny;
        out.candidates = core.estimatorEdgeCandidates.data() + next;
        out.candidateCount = static_cast<uint32_t>(in.candidates.size());
        out.transform = nullptr;
        for (const EdgeCandidate& c : in.candidates)
            core.estimatorEdgeCandidates[next++] = EdgeCandidatePoint{c.x, c.y, c.weight};
    }
}
}

bool TrackingCore::estimateTargetPoseWithEdges(TargetTrackingState& state, const Pose34& prior,
                                               const KitVector<FeatureMatch>& points,
                                               const KitVector<EdgelMatch>& edgels, const LevelStats& stats,
                                               Pose34& pose, float& error, float threshold, float edgeWeight,
                                               float pointWeight, uint32_t flags)
{
    // Points and edgels count together, so 4 points and 8 edgels suffice while 11 measurements in
    // all do not. In `flags`, bit 0 permits the re-initialisation and 0x100 asks for the mirror
    // test.
    if (points.size() + edgels.size() <= 11)
        return false;
    copyPointMatches(points);
    copyEdgelMatches(edgels);
    // Here switchBeforeOrientationCheck decides whether the cone tracker's rim matches join the
    // point matches, and either setting moves the refinement to refinerB.
    const bool silhouettes = silhouetteRefinement != 0, modelPoints = switchBeforeOrientationCheck != 0;
    if (silhouettes || modelPoints)
    {
        for (FeatureMatch& m : normalisedMatches)
            m.words[0] = m.words[1] = 0;
        // The second and third bookkeeping words hold the Jacobian transform.
        for (EdgelMatch& e : edgelMatches)
            e.words[1] = e.words[2] = 0;
        if (modelPoints)
        {
            coneTracker.rimMatches.clear();
            coneTracker.collectRimMatches(coneTracker.rimMatches);
            for (const FeatureMatch& rim : coneTracker.rimMatches)
            {
                // A rim match arrives in pixels and goes through the same normalisation as the
                // ordinary matches. It has no feature behind it, hence the index -1 and the
                // all-ones identifiers, which equal a converted -1.
                FeatureMatch m;
                m.featureIndex = -1;
                m.X = rim.X, m.Y = rim.Y, m.Z = rim.Z;
                Vec2 position{(rim.u - camera.principalX) * camera.invFocalX,
                              (rim.v - camera.principalY) * camera.invFocalY};
                if (undistort != 0)
                    position = camera.undistort(position);
                m.u = position.x, m.v = position.y;
                if (!normalisedMatches.pushBack(m))
                    break;
                PoseCorrespondence c{};
                c.point[0] = m.X, c.point[1] = m.Y, c.point[2] = m.Z;
                c.observed[0] = m.u, c.observed[1] = m.v;
                c.normalValid = m.hasNormal;
                c.pointId = c.featureId = ~uint64_t(0);
                estimatorPoints.pushBack(c);
            }
        }
    }
    BuildEdgeCorrespondences(*this);
    // Includes the appended rim matches, so it can exceed points.size(). The re-initialisation
    // below therefore tests points.size() to demand eight of the caller's own matches.
    const uint64_t n = estimatorPoints.size();
    const uint64_t ne = estimatorEdges.size();
    Candidate tracking;
    // Stays 1 unless the inlier check runs, so on the silhouette path the ratio does not normally
    // ask for a re-initialisation and IsWeakLevel decides.
    float ratio = 1.0f;
    if (silhouettes || modelPoints)
    {
        // Points and edges on refiner B, with the cone's silhouettes while
        // both lines were found.
        ConeSilhouettes source(coneTracker);
        if (refinerB.refineWithSilhouettes(prior.m, estimatorPoints.data(), n, estimatorEdges, &source, edgeWeight,
                                           pointWeight))
            tracking.takeRefiner(refinerB);
    }
    else
    {
        if (refinerA.refineHybrid(prior.m, estimatorPoints.data(), n, estimatorEdges.data(), ne, edgeWeight,
                                  pointWeight))
            tracking.takeRefiner(refinerA);
        if (inlierRatioCheck != 0 && tracking.exists)
        {
            // Inlier share of the measurements under c^2 / 4.
            KitVector<uint32_t> inlierPoints, inlierEdges;
            // Reads the state of the refinement just done, so it must come before refinerA is used
            // again. With 40 points and 60 edges, of which 30 and 15 are inliers, the ratio is 45
            // / 100 = 0.45.
            refinerA.collectInliers(inlierPoints, inlierEdges, threshold * threshold * 0.25f);
            const uint64_t measured = n + ne;
            ratio = measured == 0 ? 1.0f
                                  : static_cast<float>(inlierPoints.size() + inlierEdges.size()) /
                                        static_cast<float>(measured);
        }
    }

    Candidate reinit;
    bool reinitFailed = false;
    if (points.size() > 7 && stats.tried != 0 && reinitialisation != 0 && (flags & 1u) != 0 &&
        (IsWeakLevel(stats) || ratio < inlierRatioBound))
    {
        KitStopwatch& watch = state.timers[TargetTrackingState::kRobustTimer];
        watch.start(false);
        // This method has no outputs for the inlier count and RMS, so they are discarded. The
        // re-initialisation works on the points only; edges do not enter its error.
        int32_t ignoredCount = 0;
        float ignoredRms = 0.0f;
        if (IsPlanar(state))
            reinitFailed = !PlanarReinitialisation(*this, state, threshold, threshold * threshold * 0.25f, reinit,
                                                   ignoredCount, ignoredRms) &&
                           n >= kVerifiableMatches;
        else
            reinitFailed = !ThreePointReinitialisation(*this, threshold, 10, n, reinit);
        watch.stop();
    }

    if ((flags & 0x100u) != 0 && (tracking.exists || reinit.exists))
    {
        // The tracking candidate's pose is uninitialised when its refinement failed, so `exists`
        // is tested before the errors are compared.
        Candidate& base = reinit.exists && (!tracking.exists || reinit.error < tracking.error) ? reinit : tracking;
        float flipped[12];
        if (FlipPlanarPose(base.pose, normalisedMatches, flipped) &&
            refinerA.refineHybrid(flipped, estimatorPoints.data(), n, estimatorEdges.data(), ne, edgeWeight,
                                  pointWeight))
        {
            bool take;
            if (orientationCheck != 0)
            {
                const float up[3] = {0, 0, 2};
                take = !CheckUprightAgainstDevice(up, base.pose, camera) &&
                       CheckUprightAgainstDevice(up, refinerA.pose(), camera);
            }
            else
                take = refinerA.rmsAfter() < kPlanarMirrorClearlyBetter * base.error;
            if (take)
            {
                // Only pose and error are replaced, since the normal matrix and cut-off are not
                // returned from this method.
                std::copy(refinerA.pose(), refinerA.pose() + 12, base.pose);
                base.error = refinerA.rmsAfter();
            }
        }
    }

    // The short circuit matters: Replaces reads the held pose, which is filled only when
    // tracking.exists is true.
    const bool useReinit = reinit.exists && (!tracking.exists || Replaces(reinit.pose, reinit.error, tracking.pose,
                                                                          tracking.error, normalisedMatches,
                                                                          IsPlanar(state)));
    // Neither solver produced a pose, so `pose` and `error` keep the caller's values.
    if (!useReinit && !tracking.exists)
    {
        reinitialised = 0;
        return false;
    }
    const Candidate& chosen = useReinit ? reinit : tracking;
    std::copy(chosen.pose, chosen.pose + 12, pose.m);
    error = chosen.error;
    reinitialised = useReinit ? 1 : 0;
    if (useReinit)
        return error < threshold;
    return error < (reinitFailed ? threshold * 0.5f : threshold);
}
}
