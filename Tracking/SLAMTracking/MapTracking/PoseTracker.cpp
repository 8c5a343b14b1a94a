/*
 * Estimates the camera pose of a frame against a map snapshot, stored as world-to-camera rotation
 * and translation in 12 floats. Per frame, beginFrame comes first because it clears the priors,
 * then pose hypotheses are added, then trackAgainstMap runs. That call refines from the start
 * level down to level 0, repeats the finest level that held as a final pass, and only then commits
 * the pose, updates the smoother and rates the result. trackFromMotion and recover find a pose
 * from depth instead and commit it through takeRecoveredPose. The refinements share the settings
 * in m_Refiner, and m_PoseValid tells the next frame whether m_Pose can serve as its start.
 */
#include "Tracking/SLAMTracking/MapTracking/PoseTracker.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/SLAMReconstruction/DepthFusionVolume.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMPackages/Hooks/WeightedSumCost.h"

namespace VRIX
{
namespace
{
// Poses kept for smoothness: five poses give four motions and three changes between them.
constexpr uint64_t kHistory = 5;

// The layout is the rotation row by row in 0 to 8 and the translation in 9 to 11; the other
// helpers index by it.
Pose12 PoseOf(const float* m)
{
    Pose12 p;
    std::memcpy(p.m, m, sizeof(p.m));
    return p;
}

// a b for poses as 12 floats (b applied first).
void Compose(const float a[12], const float b[12], float out[12])
{
    for (int32_t r = 0; r < 3; ++r)
    {
        for (int32_t c = 0; c < 3; ++c)
            out[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
        // The translation of b is rotated by a before a's own is added. out is written while a and
        // b are still read, so it must not alias either of them.
        out[9 + r] = a[r * 3] * b[9] + a[r * 3 + 1] * b[10] + a[r * 3 + 2] * b[11] + a[9 + r];
    }
}

// The motion from pose a to pose b: b a^-1.
void MotionBetween(const float a[12], const float b[12], float out[12])
{
    // The result T satisfies Compose(T, a) = b, so it acts on the left, in camera coordinates.
    // reanchor relies on this to move the priors.
    float inverse[12];
    InvertRigidPose(a, inverse);
    Compose(b, inverse, out);
}

float RotationAngle(const float motion[12])
{
    float axis[3], angle = 0.0f;
    RotationToAxisAngle(motion, axis, angle);
    return std::fabs(angle);
}

// The state the depth paths report for a pose they found.
constexpr int32_t kRecoveredState = 3;
// Depth costs join a level's refinement below this many measured points
// (the final pass has its own count in the settings).
constexpr uint64_t kScarcePoints = 25;
}

PoseTracker::PoseTracker(const SLAMConfiguration& configuration)
    : m_Configuration(&configuration), m_Points(configuration), m_Depth(configuration.keyframeDepth),
      m_Volume(configuration.volumeTracker), m_Edges(nullptr, configuration.edgeTracking)
{
    m_Priors.reserve(8);
    m_Refiner.minIterations = 5;
    m_Refiner.maxIterations = 10;
    m_Refiner.convergenceThreshold = 1e-4f;
    m_Refiner.robustError = configuration.poseTracker.robustCost;
    // Clamping keeps both modes within 0 to 2 whatever the settings hold.
    m_Mode = m_RequestedMode = std::clamp(configuration.poseTracker.initialMode, 0, 2);
    m_History.reserve(kHistory);
    resetMotion();
}

void PoseTracker::resetMotion()
{
    m_Filter.reset();
    // The ring starts at 1, the largest gain. updateMotion takes the maximum over all ten entries,
    // so the gains stay at 1 for the first nine updates and can first fall on the tenth, when the
    // last initial entry is overwritten.
    for (float(&pair)[2] : m_MotionRing)
        pair[0] = pair[1] = 1.0f;
    m_MotionIndex = 0;
    m_History.clear();
}

void PoseTracker::setCalibration(const CameraCalibration& calibration)
{
    m_Points.setCalibration(calibration);
    m_Depth.setCalibration(calibration);
    m_Volume.setCalibration(calibration);
    m_Edges.setCalibration(calibration);
    m_FocalX = calibration.focalX;
    m_Width = calibration.width;
    m_Height = calibration.height;
}

// Replaces the priors, where addPoseHypothesis appends. The first prior matters most:
// trackFromMotion starts from it, and trackLevels selects the depth keyframes by it.
void PoseTracker::setPoseHypothesis(const float pose[12])
{
    m_Priors.clear();
    m_Priors.pushBack(PoseOf(pose));
}

void PoseTracker::addPoseHypothesis(const float pose[12]) { m_Priors.pushBack(PoseOf(pose)); }

void PoseTracker::beginFrame(double time)
{
    m_Priors.clear();
    // A negative last time or a time running backwards adds no interval, but the new time still
    // becomes the reference for the next frame.
    if (m_LastFrameTime >= 0.0 && time >= m_LastFrameTime)
    {
        m_Intervals[m_IntervalCount % 3] = static_cast<float>(time - m_LastFrameTime);
        if (++m_IntervalCount >= 3)
        {
            float a = m_Intervals[0], b = m_Intervals[1], c = m_Intervals[2];
            // Median of three without sorting: for 30, 10 and 20 the inner terms are min(30, 10) =
            // 10 and min(30, 20) = 20, and the larger, 20, is the median. It is first computed
            // once three intervals are in.
            m_MedianInterval = std::max(std::min(a, b), std::min(std::max(a, b), c));
        }
    }
    m_LastFrameTime = time;
}

void PoseTracker::setPose(const float pose[12], int32_t level)
{
    std::memcpy(m_Pose, pose, sizeof(m_Pose));
    std::memcpy(m_SecondPose, pose, sizeof(m_SecondPose));
    std::memcpy(m_SmoothedPose, pose, sizeof(m_SmoothedPose));
    // With the filter reset, the next update starts at this pose instead of gliding over from the
    // old one.
    m_Filter.reset();
    m_Level = level;
    m_PoseValid = true;
}

void PoseTracker::reset()
{
    m_Points.reset();
    m_Edges.reset();
    m_Priors.clear();
    // m_Pose keeps its numbers but no longer counts as valid, so trackLevels refuses to run until
    // a prior is given.
    m_PoseValid = false;
    m_Level = kNoTrackingLevel;
    m_ChangedPoints.clear();
    // A fresh tracker has no last pose to carry into an adjusted map: the
    // next frame starts from its priors in the map as it is.
    m_MapRevisions[0] = m_MapRevisions[1] = 0;
    resetMotion();
}

// Commits a pose found from depth. Level 0 stands in for a tracking level, so a later reanchor has
// a level to set its refinement up at.
void PoseTracker::takeRecoveredPose(const float pose[12])
{
    std::memcpy(m_Pose, pose, sizeof(m_Pose));
    std::memcpy(m_SmoothedPose, pose, sizeof(m_SmoothedPose));
    m_Filter.reset();
    m_Level = 0;
    m_PoseValid = true;
}

bool PoseTracker::trackFromMotion(const SLAMFrameInput& input, SLAMMapSnapshot& snapshot,
                                  SLAMTrackingResult& statistics, int32_t& state, float& error)
{
    return trackFromMotion(TrackingFrameOf(input), snapshot, statistics, state, error);
}

bool PoseTracker::trackFromMotion(const PointTrackingFrame& frame, SLAMMapSnapshot& snapshot, SLAMTrackingResult&,
                                  int32_t& state, float& error)
{
    state = 0;
    error = 0.0f;
    // The volume tracker's switch or the depth-tracking mode's.
    const bool on = m_Volume.enabled() || m_Configuration->depthTracking.depthTrackingEnabled != 0;
    if (!on || !frame.hasDepth() || !m_Volume.bindModel(snapshot))
    {
        m_Volume.release();
        return false;
    }
    // Only the first prior is tried here, unlike recover, which goes through them all.
    const float* start = m_Priors.empty() ? m_Pose : m_Priors[0].m;
    const bool depth = frame.depthMetres != nullptr
                           ? m_Volume.setDepthImage(frame.depthMetres, frame.depthWidth, frame.depthHeight)
                           : m_Volume.setDepthImage(frame.depthMillimetres, frame.depthWidth, frame.depthHeight);
    if (!m_Volume.prepare(m_Volume.cost().volume, start) || !depth)
    {
        m_Volume.release();
        return false;
    }
    // A copy of m_Refiner is refined, so the shared refiner keeps its pose and error if this path
    // fails.
    SE3GaussNewton refinement = m_Refiner;
    const bool refined = SE3GaussNewton::refine(refinement, start, m_Volume.cost()) != 0 && AllFinite(refinement.pose, 12);
    // The residual is read before release, while the volume tracker still holds the image and
    // model it belongs to.
    const float mean = m_Volume.meanResidual();
    m_Volume.release();
    if (!refined)
        return false;
    takeRecoveredPose(refinement.pose);
    state = kRecoveredState;
    error = mean;
    return true;
}

PointTrackingFrame TrackingFrameOf(const SLAMFrameInput& input)
{
    // The frame borrows raw pointers to the input's pyramid and depth, so the input must outlive
    // it.
    PointTrackingFrame frame;
    frame.pyramid = input.pyramid.get();
    // A depth image smaller than its stated size is left out, not read past.
    if (input.depth && input.depthWidth > 0 && input.depthHeight > 0 &&
        input.depth->size() >= static_cast<uint64_t>(input.depthWidth) * static_cast<uint64_t>(input.depthHeight))
    {
        frame.depthMetres = input.depth->data();
        frame.depthWidth = input.depthWidth;
        frame.depthHeight = input.depthHeight;
    }
    return frame;
}

bool PoseTracker::recover(const SLAMFrameInput& input, SLAMMapSnapshot& snapshot, SLAMTrackingResult& statistics)
{
    return recover(TrackingFrameOf(input), snapshot, statistics);
}

bool PoseTracker::recover(const PointTrackingFrame& frame, SLAMMapSnapshot& snapshot, SLAMTrackingResult&)
{
    m_RecoveryQuality = 0;
    const KeyframeDepthSettings& depth = m_Configuration->keyframeDepth;
    if (depth.relocalisation == 0 || !frame.hasDepth())
        return false;
    // The priors in turn, or the last pose when there are none.
    const uint64_t count = m_Priors.empty() ? 1 : m_Priors.size();
    // The first candidate that relocalises wins and later priors are not tried, so their order
    // matters. The depth keyframes are selected anew for each candidate.
    for (uint64_t i = 0; i < count; ++i)
    {
        float candidate[12];
        std::memcpy(candidate, m_Priors.empty() ? m_Pose : m_Priors[i].m, sizeof(candidate));
        m_Depth.selectKeyframes(snapshot, candidate);
        if (!m_Depth.relocalise(frame, candidate, m_DepthRecord))
            continue;
        takeRecoveredPose(m_Depth.refiner().pose);
        m_RecoveryQuality = qualityOfDepth(m_DepthRecord.rms, depth.maxRms, m_DepthRecord.coverage,
                                           m_DepthRecord.conditioning, m_QualityValue);
        return true;
    }
    return false;
}

bool PoseTracker::trackAgainstMap(const SLAMFrameInput& input, SLAMMapSnapshot& snapshot,
                                  SLAMTrackingResult& statistics, int32_t& state, float& error)
{
    return trackAgainstMap(TrackingFrameOf(input), snapshot, statistics, state, error);
}

bool PoseTracker::refineLevel(const PointTrackingFrame& frame, const Pose12& from, int32_t level, bool finalPass,
                              Pose12& out, float& error)
{
    // Sums the cost terms that apply to this level and refines the pose over them. The points'
    // term must be added first, because the level's error is read back below as term 0.
    WeightedReprojectionCost& cost = m_Points.cost();
    cost.fixedThreshold = 0.0f;
    WeightedSumCost sum;
    sum.add(cost, 1.0f);
    // The nearby keyframes' depth where the level measured few points.
    const KeyframeDepthSettings& keyframes = m_Configuration->keyframeDepth;
    const uint64_t measured = m_Points.level(level).measurements.size();
    // The comparison with this count is strict: outside the final pass, 24 measured points let the
    // depth join and 25 do not. A negative final-pass setting becomes 0, which keeps the
    // keyframes' depth out of that pass.
    const uint64_t scarce = finalPass ? static_cast<uint64_t>(std::max(keyframes.finalPassPoints, 0)) : kScarcePoints;
    // setDepthImage stands last so that the image is only set when the other conditions hold.
    // trackAgainstMap releases it once all levels are done, so it may serve several levels.
    const bool withKeyframes = keyframes.trackingEnabled != 0 && frame.hasDepth() && level <= keyframes.deepestLevel &&
                               measured < scarce && m_Depth.setDepthImage(frame);
    if (withKeyframes)
        m_Depth.addCosts(sum, keyframes.weight);
    const PointDepthSettings& depth = m_Configuration->pointDepth;
    const ImageBuffer* base = frame.pyramid != nullptr ? &frame.pyramid->level(0) : nullptr;
    if (depth.enabled != 0 && base != nullptr &&
        m_PointDepth.fill(frame, m_Points.level(level).measurements, static_cast<float>(base->width()),
                          static_cast<float>(base->height())))
        sum.add(m_PointDepth, depth.weight);
    // The level's edge matches, bound by the search just before.
    EdgeCost* edges = m_Edges.enabled() && m_Edges.costReady() ? &m_Edges.cost() : nullptr;
    if (edges != nullptr)
    {
        edges->fixedCutoff = 0.0f;
        sum.add(*edges, 1.0f);
    }
    // A refinement that reports success but holds a non-finite number is treated as a failure, so
    // such a pose never reaches the next level.
    if (SE3GaussNewton::refine(m_Refiner, from.m, sum) == 0 || !AllFinite(m_Refiner.pose, 12))
        return false;
    // Taken right after the first refinement; the second one of a final pass does not update these
    // totals.
    if (withKeyframes)
        m_DepthTotals = m_Depth.totals(m_Refiner);
    if (finalPass)
    {
        // Again from the first result, a fixed robust scale from its spread.
        const float D = std::sqrt(cost.thresholdSquared()) * m_FocalX;
        const float floor = m_Configuration->poseTracker.finalPassRobustFloor;
        // D is the first pass's robust threshold in pixels. The scale is half of it, raised to the
        // floor but never above D itself: D = 5 with floor 1 gives 2.5, while D = 1 with floor 3
        // gives 1. A floor of 0 selects a plain scale of 1.
        const float m = floor == 0.0f ? 1.0f : std::min(std::max(D / 2.0f, floor), D);
        // The scale grows with the level's pixel size and goes back to normalised units: m = 2.5
        // at level 1 with focal length 500 gives 2 x 2.5 / 500 = 0.01.
        const float r = std::ldexp(1.0f, level) * m / m_FocalX;
        SE3GaussNewton second = m_Refiner;
        // Equal least and largest counts, together with a zero convergence threshold, ask for a
        // fixed number of iterations. They are set on a copy, so m_Refiner keeps its own limits
        // for later levels.
        second.minIterations = second.maxIterations = std::max(m_Configuration->poseTracker.finalPassIterations, 0);
        second.convergenceThreshold = 0.0f;
        const Pose12 first = PoseOf(m_Refiner.pose);
        // A scale that is not positive and finite, as from a zero focal length, falls back to 0,
        // the value the first refinement ran with.
        cost.fixedThreshold = r > 0.0f && std::isfinite(r) ? r : 0.0f;
        // The edges' cut-off fixed alike for the final pass.
        if (edges != nullptr)
            edges->fixedCutoff = cost.fixedThreshold;
        const int32_t ok = SE3GaussNewton::refine(second, first.m, sum);
        // The fixed scales are cleared before the result is tested, so a failed pass does not
        // leave them in the shared costs.
        cost.fixedThreshold = 0.0f;
        if (edges != nullptr)
            edges->fixedCutoff = 0.0f;
        if (ok == 0 || !AllFinite(second.pose, 12))
            return false;
        // The final pose and error go back into m_Refiner because the common exit below reads them
        // from there.
        std::memcpy(m_Refiner.pose, second.pose, sizeof(second.pose));
        m_Refiner.currentError = second.currentError;
    }
    // The level's error is the points' own, in pixels: the depth terms' are
    // in metres.
    out = PoseOf(m_Refiner.pose);
    error = (sum.size() == 1 ? m_Refiner.currentError : sum.termError(0)) * m_FocalX;
    return true;
}

const EdgeLevelStatistics& PoseTracker::edgeStatistics(int32_t level) const
{
    // An out-of-range level, such as one that edges do not cover, yields a shared record in its
    // initial state, so callers need no range check.
    static const EdgeLevelStatistics none;
    return level >= 0 && level < EdgeTracker::kLevels ? m_EdgeStatistics[level] : none;
}

bool PoseTracker::exportLineMeasurements(const SLAMMapSnapshot& snapshot, KitVector<MapLineExport>& output) const
{
    output.clear();
    return m_Edges.enabled() && m_Edges.exportLines(snapshot, output);
}

// Returns true when no correction is needed as well as after a successful one; false ends the
// frame in trackLevels before the new revisions are recorded, so the next frame compares against
// the same old ones.
bool PoseTracker::reanchor(SLAMMapSnapshot& snapshot)
{
    m_Corrected = false;
    const int32_t current[2] = {snapshot.revision, snapshot.gbaRevision};
    // Both revisions must have grown from non-zero values. From (4, 2), a snapshot at (5, 2)
    // changes nothing here, while (5, 3) triggers the correction. The zeros written by reset
    // therefore switch it off.
    if (m_MapRevisions[0] == 0 || m_MapRevisions[1] == 0 || !(m_MapRevisions[0] < current[0]) ||
        !(m_MapRevisions[1] < current[1]))
        return true;
    // The last pose refined against the adjusted map's points.
    if (m_Level == kNoTrackingLevel || !m_Points.setUpRefinement(snapshot, m_Level))
        return false;
    SE3GaussNewton state = m_Refiner;
    m_Points.cost().fixedThreshold = 0.0f;
    if (SE3GaussNewton::refine(state, m_Pose, m_Points.cost()) == 0 || !AllFinite(state.pose, 12))
        return false;
    // T leads from the old camera pose to the refined one. It is applied to every prior on the
    // left, and m_Correction keeps it together with the m_Corrected flag; m_Pose itself is left as
    // it was.
    float T[12];
    MotionBetween(m_Pose, state.pose, T);
    OrthonormalizeRotation(T);
    std::memcpy(m_Correction, T, sizeof(T));
    m_Corrected = true;
    for (Pose12& prior : m_Priors)
    {
        float moved[12];
        Compose(T, prior.m, moved);
        std::memcpy(prior.m, moved, sizeof(moved));
    }
    return true;
}

// Each threshold belongs to the better rating: 0.6 gives 3 and 0.59 gives 2. NaN fails every
// comparison and gives 0.
int32_t PoseTracker::qualityOfValue(float value)
{
    return value >= 0.85f ? 4 : value >= 0.6f ? 3 : value >= 0.25f ? 2 : value >= 0.03f ? 1 : 0;
}

int32_t PoseTracker::qualityOfError(float e, float& value)
{
    // The value falls linearly from 1 at no error to 0 at 3 pixels and turns negative beyond. An
    // error of 1.5 gives 0.5 and rating 2.
    value = (3.0f - e) / 3.0f;
    return e < 0.6f ? 4 : e < 1.2f ? 3 : e < 1.8f ? 2 : (e >= 0.0f && e < 3.0f) ? 1 : 0;
}

int32_t PoseTracker::qualityOfStatistics(bool firstVariant, uint64_t measured, uint64_t pixelInliers,
                                         uint64_t misses, uint64_t inliers, float levelHeight, float spreadU,
                                         float spreadV, float imageSpan, float smoothnessValue, float& value,
                                         bool pointsOnly)
{
    value = 0.0f;
    // Nine inliers or fewer rate 0 at once, except in the first variant when lines are used too:
    // computeQuality may then still rate the frame by its lines.
    if (inliers <= 9 && (pointsOnly || !firstVariant))
        return 0;
    const float M = static_cast<float>(measured), P = static_cast<float>(pixelInliers),
                X = static_cast<float>(misses), H = levelHeight;
    const float seen = M + X > 0.0f ? M / (M + X) : 0.0f;
    if (firstVariant)
    {
        // The divisors make about 150 pixel inliers and 250 measured points count as 1. With
        // those, 150 misses and a level 480 high, c = 1.2 x 250 / 400 = 0.75 and d = 1, so the
        // value is about 0.75 and the rating 3.
        const float a = std::clamp(std::sqrt(P) / 12.25f, 0.0f, 1.5f);
        const float b = std::clamp(std::sqrt(M) / 15.81f, 0.0f, 1.5f);
        const float c = 1.2f * seen;
        const float d = H > 800 ? 1.5f : H > 600 ? 1.25f : H > 400 ? 1.0f : H > 200 ? 0.75f : 0.5f;
        value = std::min(a * b * c * d, 1.0f);
        return qualityOfValue(value);
    }
    // Here the factors have a floor of 0.6, so few points lower the value without cancelling it;
    // only the share of points seen can bring it down to 0.
    const float a = std::clamp(std::sqrt(P) / 12.25f, 0.6f, 1.25f);
    const float b = std::clamp(std::sqrt(M) / 15.81f, 0.6f, 1.25f);
    const float c = 1.25f * seen;
    const float d = H > 800 ? 1.4f : H > 600 ? 1.2f : H > 400 ? 1.0f : H > 200 ? 0.8f : 0.6f;
    // The spread is measured against a tenth of the image span, with v weighing more than u. For a
    // span of 1120 and u = v = 89.6 it is 1.25 x 89.6 / 112 = 1. A spread of 0 counts as unknown
    // and gets the neutral weight 1, not the floor of 0.6.
    const float spread = imageSpan > 0.0f ? 1.25f * (0.35f * spreadU + 0.65f * spreadV) / (0.1f * imageSpan) : 0.0f;
    const float w = spread > 0.0f ? std::clamp(spread, 0.6f, 1.25f) : 1.0f;
    value = std::min(a * b * c * d * w * smoothnessValue, 1.0f);
    return qualityOfValue(value);
}

int32_t PoseTracker::qualityOfLines(uint64_t lines, uint64_t secondLines, uint64_t missedLines, float levelHeight,
                                    int32_t pointQuality, float& value)
{
    const float L = static_cast<float>(lines), L2 = static_cast<float>(secondLines),
                Lm = static_cast<float>(missedLines), H = levelHeight;
    // Sixteen lines count as 1 in either factor. With 16 good, 16 confirmed and 4 missed lines on
    // a level 480 high, c = 1.2 x 16 / 20 = 0.96, so the value is 0.96 and the rating 4.
    const float a = std::clamp(0.25f * std::sqrt(L2), 0.0f, 1.5f);
    const float b = std::clamp(0.25f * std::sqrt(L), 0.0f, 1.5f);
    const float c = L + Lm > 0.0f ? 1.2f * L / (L + Lm) : 0.0f;
    const float d = H > 800 ? 1.5f : H > 600 ? 1.25f : H > 400 ? 1.0f : H > 200 ? 0.75f : 0.5f;
    value = std::min(a * b * c * d, 1.0f);
    // Without confirmed lines the first factor is 0 and the points' rating stands, though value
    // already holds the lines' figure by then.
    return value < 0.03f ? pointQuality : qualityOfValue(value);
}

int32_t PoseTracker::qualityOfDepth(float rms, float maxRms, float coverage, float conditioning, float& value)
{
    value = 0.0f;
    // The negated comparisons also catch NaN, which gives 0 like an error above the limit.
    if (!(rms <= maxRms) || !(maxRms > 0.0f))
        return 0;
    float h = std::min(coverage, 1.0f);
    // Lifts middling coverage and leaves 0 and 1 in place: 0.5 becomes 0.75. With an rms of a
    // quarter of the limit the value is then 0.75 x 0.75 = 0.5625, rating 3.
    h = h + h * (1.0f - h);
    value = h * (1.0f - rms / maxRms);
    // A conditioning above 3 holds the rating at 1 however good the value is; the value itself is
    // still reported.
    if (conditioning > 3.0f)
        return 1;
    return value > 0.7f ? 4 : value > 0.5f ? 3 : value > 0.3f ? 2 : 1;
}

// Each call with a usable depth appends m_Pose to the history, so it must run once per tracked
// frame. Without a usable depth it returns the neutral 1 and records nothing.
float PoseTracker::smoothness(float meanDepth)
{
    if (meanDepth == 0.0f || !std::isfinite(meanDepth))
        return 1.0f;
    if (m_History.size() >= kHistory)
        m_History.erase(0);
    m_History.pushBack(PoseOf(m_Pose));
    if (m_History.size() < 3)
        return 1.0f;
    // How much the motion between frames changes: a steady camera moves
    // alike from frame to frame.
    float previous[12], motion[12], change[12];
    MotionBetween(m_History[0].m, m_History[1].m, previous);
    double rotation = 0.0, translation = 0.0;
    // At least three poses are present here, so the count is 1 or more and the averages below
    // never divide by zero.
    const uint64_t changes = m_History.size() - 2;
    for (uint64_t k = 2; k < m_History.size(); ++k)
    {
        MotionBetween(m_History[k - 1].m, m_History[k].m, motion);
        float inverse[12];
        InvertRigidPose(previous, inverse);
        Compose(motion, inverse, change);
        rotation += RotationAngle(change);
        const float dt[3] = {motion[9] - previous[9], motion[10] - previous[10], motion[11] - previous[11]};
        translation += std::sqrt(dt[0] * dt[0] + dt[1] * dt[1] + dt[2] * dt[2]);
        std::memcpy(previous, motion, sizeof(motion));
    }
    const float R = static_cast<float>(rotation / static_cast<double>(changes));
    const float T = static_cast<float>(translation / static_cast<double>(changes));
    // The translation change is taken relative to the scene's depth. A mean change of 0.01 at
    // depth 2 and 0.01 radians gives 1.2 - 0.05 - 0.1 = 1.05; perfectly even motion gives 1.2, and
    // the floor is 0.6.
    return std::clamp(1.2f - 10.0f * T / meanDepth - 10.0f * R, 0.6f, 1.2f);
}

void PoseTracker::updateMotion()
{
    float translationChange = 0.0f, rotationChange = 0.0f;
    // m_SecondPose is the previous frame's pose, which trackLevels saved before m_Pose was
    // overwritten.
    PoseDifference(m_SecondPose, m_Pose, translationChange, rotationChange);
    m_MotionIndex = (m_MotionIndex + 1) % 10;
    // The curve rises steeply near zero: a change of 0.001 gives about 0.27 and the cap of 1 is
    // reached near 0.019. The inner maximum keeps pow away from negative input.
    m_MotionRing[m_MotionIndex][0] = std::min(6.0f * std::pow(std::max(translationChange, 0.0f), 0.45f), 1.0f);
    m_MotionRing[m_MotionIndex][1] = std::min(6.0f * std::pow(std::max(rotationChange, 0.0f), 0.45f), 1.0f);
    // Taking the largest of the last ten entries keeps the gains up for some frames after a
    // movement ends, so the smoother does not stiffen at once.
    float gainT = 0.0f, gainR = 0.0f;
    for (const float(&pair)[2] : m_MotionRing)
    {
        gainT = std::max(gainT, pair[0]);
        gainR = std::max(gainR, pair[1]);
    }
    // The smoother's gains follow the recent motion: a still camera's
    // jitter is damped, a moving one followed. Its first step starts every
    // stage at the pose.
    m_Filter.translationGain = gainT;
    m_Filter.rotationGain = gainR;
    m_Filter.update(m_Pose);
    std::memcpy(m_SmoothedPose, m_Pose, sizeof(m_Pose));
    m_Filter.estimate(0.0f, m_SmoothedPose);
}

// Needs the m_Level, m_Pose and m_LastStatistics of a successful trackLevels, so trackAgainstMap
// calls it only after one.
int32_t PoseTracker::computeQuality(float& value)
{
    value = 0.0f;
    if (m_Level == kNoTrackingLevel || m_Level < 0 || m_Level >= MapPointTracker::kLevels)
        return 0;
    const LevelTrackingStats& stats = m_LastStatistics;
    const PoseTrackerSettings& s = m_Configuration->poseTracker;
    // With the robust cost switched off, the mean reprojection error alone decides.
    if (s.robustCost == 0)
        return qualityOfError(stats.meanReprojectionError, value);
    // The image height at the tracked level: 480 at level 2 becomes 120, so coarse levels get a
    // smaller height factor.
    const float height = std::ldexp(m_Height, -m_Level);
    float u = 0.0f, v = 0.0f, steadiness = 1.0f;
    if (s.qualityVariant == 0)
    {
        const auto spread = MapPointTracker::measurementSpread(m_Points.levelLog(m_Level));
        u = spread.first;
        v = spread.second;
        // The mean depth of the final pass's points under the pose.
        double depth = 0.0;
        uint64_t n = 0;
        for (const PointMeasurement& m : m_Points.levelMeasurements(m_Level))
        {
            // The third row of the pose gives the point's depth in the camera. Points behind it or
            // with a non-finite depth stay out of the mean; if none remain, smoothness receives 0
            // and returns 1.
            const float z = m_Pose[6] * m.world[0] + m_Pose[7] * m.world[1] + m_Pose[8] * m.world[2] + m_Pose[11];
            if (z > 0.0f && std::isfinite(z))
            {
                depth += z;
                ++n;
            }
        }
        steadiness = smoothness(n > 0 ? static_cast<float>(depth / static_cast<double>(n)) : 0.0f);
    }
    const int32_t quality = qualityOfStatistics(s.qualityVariant != 0, stats.measured, stats.pixelInliers,
                                                stats.failed, stats.inliers, height, u, v, m_Width + m_Height,
                                                steadiness, value, m_Mode == 0);
    // The level's edge verdicts: good lines, confirmed ones and bad ones
    // (all 0 without edge tracking, below the 4 the lines' rating needs).
    const EdgeLevelStatistics& edges = edgeStatistics(m_Level);
    const uint64_t lines = edges.goodLines, secondLines = edges.confirmedLines, missedLines = edges.badLines;
    // From four good lines on, the lines' rating replaces the points' one, which is passed along
    // as the fallback.
    if (s.qualityVariant != 0 && m_Mode != 0 && lines >= 4)
        return qualityOfLines(lines, secondLines, missedLines, height, quality, value);
    return quality;
}

bool PoseTracker::trackAgainstMap(const PointTrackingFrame& frame, SLAMMapSnapshot& snapshot,
                                  SLAMTrackingResult& statistics, int32_t& state, float& error)
{
    state = 0;
    error = 0.0f;
    m_QualityValue = 0.0f;
    m_ChangedPoints.truncate(0);
    const bool tracked = trackLevels(frame, snapshot, statistics, error);
    // Runs before the result is tested, so the depth image that refineLevel may have set is
    // released on failure too.
    m_Depth.releaseDepthImage();
    if (!tracked)
    {
        m_Consecutive = 0;
        return false;
    }
    ++m_Consecutive;
    updateMotion();
    state = computeQuality(m_QualityValue);
    // A tracked frame rated 0 returns false as well, yet m_Pose, m_Level and the consecutive count
    // have already moved on.
    return state >= 1 && state <= 4;
}

bool PoseTracker::verifyCandidatePose(const float candidate[12], const PointTrackingFrame& frame,
                                      SLAMMapSnapshot& snapshot, SLAMTrackingResult& statistics)
{
    // Starting from a reset makes the candidate the only prior, so nothing of the earlier track
    // can hold the result up. The tracker's previous state is lost whatever the outcome.
    reset();
    setPoseHypothesis(candidate);
    const KeyframeDepthSettings& depth = m_Configuration->keyframeDepth;
    if (depth.trackingEnabled != 0 && depth.relocalisation != 0)
    {
        bool withDepth = false;
        snapshot.keyframes.forEach([&](const SmartPtr<SnapshotKeyframe>& keyframe) {
            // The cast gives null for feature sets of another kind; one keyframe with depth
            // features is enough to let recover decide instead of the points.
            const auto* model = keyframe ? dynamic_cast<const ICPFeatureSet*>(keyframe->features.get()) : nullptr;
            withDepth = withDepth || (model != nullptr && !model->features.empty());
        });
        if (withDepth)
            return recover(frame, snapshot, statistics);
    }
    int32_t state = 0;
    float error = 0.0f;
    if (!trackAgainstMap(frame, snapshot, statistics, state, error) || (m_Level != 0 && m_Level != 1))
        return false;
    const LevelTrackingStats& stats = m_LastStatistics;
    // Lines count only where lines are tracked (modes 1 and 2): the good
    // lines of the level's edge verdict.
    const uint64_t lines = edgeStatistics(m_Level).goodLines;
    const bool linesHold = m_Mode == 0 || lines >= 5;
    // In mode 0, 80 measured points with 52 inliers pass and 80 with 48 fail; the other modes need
    // five good lines as well.
    return stats.measured >= 75 && linesHold && stats.inliers >= 50;
}

bool PoseTracker::trackLevels(const PointTrackingFrame& frame, SLAMMapSnapshot& snapshot,
                              SLAMTrackingResult& statistics, float& error)
{
    const PoseTrackerSettings& settings = m_Configuration->poseTracker;
    if (settings.trackingEnabled == 0 || settings.mapTracking == 0 || m_Configuration->pointTracker.enabled == 0 ||
        frame.pyramid == nullptr || frame.pyramid->levelCount() < 1)
        return false;
    // Lines only needs lines enough in the map.
    if (m_RequestedMode != m_Mode && (m_RequestedMode != 1 || snapshot.lines.liveCount() > 6))
        m_Mode = std::clamp(m_RequestedMode, 0, 2);
    if (!reanchor(snapshot))
        return false;
    const ImageBuffer& base = frame.pyramid->level(0);
    // A positive setting counts from 1, so 3 means level 2. Otherwise the image size decides:
    // level 3 above 800 pixels on the longer side, else level 2. The next line caps it to the
    // levels that exist.
    int32_t start = settings.startLevel > 0 ? settings.startLevel - 1
                                            : std::max(base.width(), base.height()) > 800 ? 3 : 2;
    start = std::min({start, frame.pyramid->levelCount() - 1, MapPointTracker::kLevels - 1});
    if (m_PoseValid)
        std::memcpy(m_SecondPose, m_Pose, sizeof(m_Pose));
    else
    {
        m_Filter.reset();
        if (m_Priors.empty())
            return false;
    }
    for (LevelTrackingStats& level : statistics.levels)
        level = LevelTrackingStats();
    statistics.trackingLevel = kNoTrackingLevel;
    m_MapRevisions[0] = snapshot.revision;
    m_MapRevisions[1] = snapshot.gbaRevision;
    // Cleared until the final pass holds, so each early return below leaves the tracker without a
    // valid pose and the next frame needs a prior.
    m_PoseValid = false;
    if (m_Priors.empty())
        m_Priors.pushBack(PoseOf(m_Pose));
    m_Level = kNoTrackingLevel;
    // The count is taken before any measuring, so the loop near the end passes on only the
    // outliers appended during this frame.
    const uint64_t outliersBefore = m_Points.outlierHandles().size();
    m_Points.prepareFrame(snapshot, m_Priors, statistics, start + 1);
    for (EdgeLevelStatistics& edge : m_EdgeStatistics)
        edge = EdgeLevelStatistics();
    m_EdgesHeld = false;
    const bool edges = m_Edges.enabled();
    if (edges)
        m_Edges.prepareFrame(snapshot, m_Priors);
    if (m_Configuration->keyframeDepth.trackingEnabled != 0)
        m_Depth.selectKeyframes(snapshot, m_Priors[0].m);
    if (m_Mode == 1)
        return false;  // no line measurements: no level can hold
    // The coarsest level may try several priors, and best names the one to refine. After the first
    // level that holds, only its refined pose remains; a level that fails leaves the list as it
    // was for the next finer one.
    m_Working.assign(m_Priors);
    int32_t lastGood = kNoTrackingLevel, done = 0;
    for (int32_t level = start; level >= 0; --level)
    {
        LevelTrackingStats& stats = statistics.levels[level];
        int32_t best = 0;
        if (!m_Points.measureLevel(frame, m_Working, snapshot, level, done, false, statistics, m_MedianInterval, stats,
                                   best))
            continue;
        Pose12 refined;
        float levelError = 0.0f;
        const bool withEdges = edges && level < EdgeTracker::kLevels &&
                               m_Edges.searchLevel(*frame.pyramid, m_Working, level, false, m_EdgeStatistics[level], best);
        if (!refineLevel(frame, m_Working[static_cast<uint64_t>(best)], level, false, refined, levelError))
        {
            // Drops the level's measurements when no pose came out of them, before moving on to
            // the next level.
            m_Points.discardLevel();
            continue;
        }
        if (withEdges)
            m_EdgesHeld = m_Edges.verify(snapshot, *frame.pyramid, refined.m, m_EdgeStatistics[level], level);
        stats.meanReprojectionError = levelError;
        if (!m_Points.evaluateLevel(snapshot, level, false, done, stats))
            continue;
        lastGood = level;
        m_Working.truncate(0);
        m_Working.pushBack(refined);
        ++done;
    }
    if (done == 0)
        return false;
    // Measures the finest level that held once more from its own refined pose. m_Working has
    // exactly one entry by now, so index 0 is used and best is not needed.
    LevelTrackingStats& finalStats = statistics.levels[lastGood];
    int32_t best = 0;
    Pose12 refined;
    float finalError = 0.0f;
    if (!m_Points.measureLevel(frame, m_Working, snapshot, lastGood, done, true, statistics, m_MedianInterval,
                               finalStats, best))
        return false;
    // The final pass's edges with their traces.
    const bool finalEdges = edges && lastGood < EdgeTracker::kLevels &&
                            m_Edges.searchLevel(*frame.pyramid, m_Working, lastGood, true, m_EdgeStatistics[lastGood], 0);
    const bool refinedFinal = refineLevel(frame, m_Working[0], lastGood, true, refined, finalError);
    if (finalEdges && refinedFinal)
        m_EdgesHeld = m_Edges.verify(snapshot, *frame.pyramid, refined.m, m_EdgeStatistics[lastGood], lastGood);
    // Stands before the refinement's test so that the edge tracker's frame is closed even when the
    // refinement failed.
    if (edges)
        m_Edges.endFrame();
    if (!refinedFinal)
        return false;
    finalStats.meanReprojectionError = finalError;
    const bool held = m_Points.evaluateLevel(snapshot, lastGood, true, done, finalStats);
    // The outliers are handed on even when the final pass does not hold, since the check for that
    // follows.
    for (uint64_t i = outliersBefore; i < m_Points.outlierHandles().size(); ++i)
        m_ChangedPoints.pushBack(m_Points.outlierHandles()[i]);
    if (!held)
        return false;
    // The only place where point tracking commits a pose; until here m_Pose still held the
    // previous one.
    std::memcpy(m_Pose, refined.m, sizeof(m_Pose));
    m_PoseValid = true;
    m_Level = lastGood;
    m_Points.updateViewingDirections(m_Pose);
    statistics.trackingLevel = lastGood;
    std::memcpy(statistics.trackingPose, m_Pose, sizeof(m_Pose));
    statistics.trackedPointCount = finalStats.measured;
    statistics.expectedPointCount = m_Points.selector().candidates(lastGood).size();
    statistics.tracker.trackedPoints = static_cast<int32_t>(std::min<uint64_t>(finalStats.measured, 0x7FFFFFFF));
    error = finalError;
    // Kept for computeQuality and verifyCandidatePose, which read it after this returns.
    m_LastStatistics = finalStats;
    return true;
}
}
