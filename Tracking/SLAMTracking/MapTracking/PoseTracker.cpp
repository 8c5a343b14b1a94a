#include "Tracking/SLAMTracking/MapTracking/PoseTracker.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMPackages/Hooks/WeightedSumCost.h"

namespace VRIX
{
namespace
{
constexpr uint64_t kHistory = 5;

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
        out[9 + r] = a[r * 3] * b[9] + a[r * 3 + 1] * b[10] + a[r * 3 + 2] * b[11] + a[9 + r];
    }
}

// The motion from pose a to pose b: b a^-1.
void MotionBetween(const float a[12], const float b[12], float out[12])
{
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

// The smoothed pose moves towards the pose by a share that grows with the
// recent motion: half way at rest, all the way in fast motion, so a still
// camera's jitter is damped and a moving one does not lag.
void SmoothTowards(float smoothed[12], const float pose[12], float translationGain, float rotationGain)
{
    const float at = 0.5f + 0.5f * std::clamp(translationGain, 0.0f, 1.0f);
    const float ar = 0.5f + 0.5f * std::clamp(rotationGain, 0.0f, 1.0f);
    float step[12];
    MotionBetween(smoothed, pose, step);
    float axis[3], angle = 0.0f;
    RotationToAxisAngle(step, axis, angle);
    float partial[9];
    AxisAngleToRotation(axis[0], axis[1], axis[2], angle * ar, partial);
    float rotation[9];
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 3; ++c)
            rotation[r * 3 + c] =
                partial[r * 3] * smoothed[c] + partial[r * 3 + 1] * smoothed[3 + c] + partial[r * 3 + 2] * smoothed[6 + c];
    OrthonormalizeRotation(rotation);
    std::memcpy(smoothed, rotation, sizeof(rotation));
    for (int32_t i = 9; i < 12; ++i)
        smoothed[i] += at * (pose[i] - smoothed[i]);
}
}

PoseTracker::PoseTracker(const SLAMConfiguration& configuration)
    : m_Configuration(&configuration), m_Points(configuration)
{
    m_Priors.reserve(8);
    m_Refiner.minIterations = 5;
    m_Refiner.maxIterations = 10;
    m_Refiner.convergenceThreshold = 1e-4f;
    m_Refiner.robustError = configuration.poseTracker.robustCost;
    m_Mode = m_RequestedMode = std::clamp(configuration.poseTracker.initialMode, 0, 2);
    m_History.reserve(kHistory);
    resetMotion();
}

void PoseTracker::resetMotion()
{
    m_FilterReady = false;
    for (float(&pair)[2] : m_MotionRing)
        pair[0] = pair[1] = 1.0f;
    m_MotionIndex = 0;
    m_History.clear();
}

void PoseTracker::setCalibration(const CameraCalibration& calibration)
{
    m_Points.setCalibration(calibration);
    m_FocalX = calibration.focalX;
    m_Width = calibration.width;
    m_Height = calibration.height;
}

void PoseTracker::setPoseHypothesis(const float pose[12])
{
    m_Priors.clear();
    m_Priors.pushBack(PoseOf(pose));
}

void PoseTracker::addPoseHypothesis(const float pose[12]) { m_Priors.pushBack(PoseOf(pose)); }

void PoseTracker::beginFrame(double time)
{
    m_Priors.clear();
    if (m_LastFrameTime >= 0.0 && time >= m_LastFrameTime)
    {
        m_Intervals[m_IntervalCount % 3] = static_cast<float>(time - m_LastFrameTime);
        if (++m_IntervalCount >= 3)
        {
            float a = m_Intervals[0], b = m_Intervals[1], c = m_Intervals[2];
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
    m_FilterReady = false;
    m_Level = level;
    m_PoseValid = true;
}

void PoseTracker::reset()
{
    m_Points.reset();
    m_Priors.clear();
    m_PoseValid = false;
    m_Level = kNoTrackingLevel;
    m_ChangedPoints.clear();
    resetMotion();
}

bool PoseTracker::trackFromMotion(const SLAMFrameInput&, SLAMMapSnapshot&, SLAMTrackingResult&, int32_t& state,
                                  float& error)
{
    state = 0;
    error = 0;
    return false;
}

PointTrackingFrame TrackingFrameOf(const SLAMFrameInput& input)
{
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

bool PoseTracker::recover(const SLAMFrameInput&, SLAMMapSnapshot&, SLAMTrackingResult&) { return false; }

bool PoseTracker::trackAgainstMap(const SLAMFrameInput& input, SLAMMapSnapshot& snapshot,
                                  SLAMTrackingResult& statistics, int32_t& state, float& error)
{
    return trackAgainstMap(TrackingFrameOf(input), snapshot, statistics, state, error);
}

bool PoseTracker::refineLevel(const PointTrackingFrame& frame, const Pose12& from, int32_t level, bool finalPass,
                              Pose12& out, float& error)
{
    WeightedReprojectionCost& cost = m_Points.cost();
    cost.fixedThreshold = 0.0f;
    WeightedSumCost sum;
    sum.add(cost, 1.0f);
    const PointDepthSettings& depth = m_Configuration->pointDepth;
    const ImageBuffer* base = frame.pyramid != nullptr ? &frame.pyramid->level(0) : nullptr;
    if (depth.enabled != 0 && base != nullptr &&
        m_PointDepth.fill(frame, m_Points.level(level).measurements, static_cast<float>(base->width()),
                          static_cast<float>(base->height())))
        sum.add(m_PointDepth, depth.weight);
    if (SE3GaussNewton::refine(m_Refiner, from.m, sum) == 0 || !AllFinite(m_Refiner.pose, 12))
        return false;
    if (finalPass)
    {
        // Again from the first result, a fixed robust scale from its spread.
        const float D = std::sqrt(cost.thresholdSquared()) * m_FocalX;
        const float floor = m_Configuration->poseTracker.finalPassRobustFloor;
        const float m = floor == 0.0f ? 1.0f : std::min(std::max(D / 2.0f, floor), D);
        const float r = std::ldexp(1.0f, level) * m / m_FocalX;
        SE3GaussNewton second = m_Refiner;
        second.minIterations = second.maxIterations = std::max(m_Configuration->poseTracker.finalPassIterations, 0);
        second.convergenceThreshold = 0.0f;
        const Pose12 first = PoseOf(m_Refiner.pose);
        cost.fixedThreshold = r > 0.0f && std::isfinite(r) ? r : 0.0f;
        const int32_t ok = SE3GaussNewton::refine(second, first.m, sum);
        cost.fixedThreshold = 0.0f;
        if (ok == 0 || !AllFinite(second.pose, 12))
            return false;
        std::memcpy(m_Refiner.pose, second.pose, sizeof(second.pose));
        m_Refiner.currentError = second.currentError;
    }
    // The level's error is the points' own, in pixels: the depth term's is
    // in metres.
    out = PoseOf(m_Refiner.pose);
    error = (sum.size() == 1 ? m_Refiner.currentError : sum.termError(0)) * m_FocalX;
    return true;
}

bool PoseTracker::reanchor(SLAMMapSnapshot& snapshot)
{
    m_Corrected = false;
    const int32_t current[2] = {snapshot.revision, snapshot.gbaRevision};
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

int32_t PoseTracker::qualityOfValue(float value)
{
    return value >= 0.85f ? 4 : value >= 0.6f ? 3 : value >= 0.25f ? 2 : value >= 0.03f ? 1 : 0;
}

int32_t PoseTracker::qualityOfError(float e, float& value)
{
    value = (3.0f - e) / 3.0f;
    return e < 0.6f ? 4 : e < 1.2f ? 3 : e < 1.8f ? 2 : (e >= 0.0f && e < 3.0f) ? 1 : 0;
}

int32_t PoseTracker::qualityOfStatistics(bool firstVariant, uint64_t measured, uint64_t pixelInliers,
                                         uint64_t misses, uint64_t inliers, float levelHeight, float spreadU,
                                         float spreadV, float imageSpan, float smoothnessValue, float& value,
                                         bool pointsOnly)
{
    value = 0.0f;
    if (inliers <= 9 && (pointsOnly || !firstVariant))
        return 0;
    const float M = static_cast<float>(measured), P = static_cast<float>(pixelInliers),
                X = static_cast<float>(misses), H = levelHeight;
    const float seen = M + X > 0.0f ? M / (M + X) : 0.0f;
    if (firstVariant)
    {
        const float a = std::clamp(std::sqrt(P) / 12.25f, 0.0f, 1.5f);
        const float b = std::clamp(std::sqrt(M) / 15.81f, 0.0f, 1.5f);
        const float c = 1.2f * seen;
        const float d = H > 800 ? 1.5f : H > 600 ? 1.25f : H > 400 ? 1.0f : H > 200 ? 0.75f : 0.5f;
        value = std::min(a * b * c * d, 1.0f);
        return qualityOfValue(value);
    }
    const float a = std::clamp(std::sqrt(P) / 12.25f, 0.6f, 1.25f);
    const float b = std::clamp(std::sqrt(M) / 15.81f, 0.6f, 1.25f);
    const float c = 1.25f * seen;
    const float d = H > 800 ? 1.4f : H > 600 ? 1.2f : H > 400 ? 1.0f : H > 200 ? 0.8f : 0.6f;
    const float spread = imageSpan > 0.0f ? 1.25f * (0.35f * spreadU + 0.65f * spreadV) / (0.1f * imageSpan) : 0.0f;
    const float w = spread > 0.0f ? std::clamp(spread, 0.6f, 1.25f) : 1.0f;
    value = std::min(a * b * c * d * w * smoothnessValue, 1.0f);
    return qualityOfValue(value);
}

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
    return std::clamp(1.2f - 10.0f * T / meanDepth - 10.0f * R, 0.6f, 1.2f);
}

void PoseTracker::updateMotion()
{
    float translationChange = 0.0f, rotationChange = 0.0f;
    PoseDifference(m_SecondPose, m_Pose, translationChange, rotationChange);
    m_MotionIndex = (m_MotionIndex + 1) % 10;
    m_MotionRing[m_MotionIndex][0] = std::min(6.0f * std::pow(std::max(translationChange, 0.0f), 0.45f), 1.0f);
    m_MotionRing[m_MotionIndex][1] = std::min(6.0f * std::pow(std::max(rotationChange, 0.0f), 0.45f), 1.0f);
    float gainT = 0.0f, gainR = 0.0f;
    for (const float(&pair)[2] : m_MotionRing)
    {
        gainT = std::max(gainT, pair[0]);
        gainR = std::max(gainR, pair[1]);
    }
    if (!m_FilterReady)
    {
        std::memcpy(m_SmoothedPose, m_Pose, sizeof(m_Pose));
        m_FilterReady = true;
        return;
    }
    SmoothTowards(m_SmoothedPose, m_Pose, gainT, gainR);
}

int32_t PoseTracker::computeQuality(float& value)
{
    value = 0.0f;
    if (m_Level == kNoTrackingLevel || m_Level < 0 || m_Level >= MapPointTracker::kLevels)
        return 0;
    const LevelTrackingStats& stats = m_LastStatistics;
    const PoseTrackerSettings& s = m_Configuration->poseTracker;
    if (s.robustCost == 0)
        return qualityOfError(stats.meanReprojectionError, value);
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
            const float z = m_Pose[6] * m.world[0] + m_Pose[7] * m.world[1] + m_Pose[8] * m.world[2] + m_Pose[11];
            if (z > 0.0f && std::isfinite(z))
            {
                depth += z;
                ++n;
            }
        }
        steadiness = smoothness(n > 0 ? static_cast<float>(depth / static_cast<double>(n)) : 0.0f);
    }
    return qualityOfStatistics(s.qualityVariant != 0, stats.measured, stats.pixelInliers, stats.failed, stats.inliers,
                               height, u, v, m_Width + m_Height, steadiness, value, m_Mode == 0);
}

bool PoseTracker::trackAgainstMap(const PointTrackingFrame& frame, SLAMMapSnapshot& snapshot,
                                  SLAMTrackingResult& statistics, int32_t& state, float& error)
{
    state = 0;
    error = 0.0f;
    m_QualityValue = 0.0f;
    m_ChangedPoints.truncate(0);
    if (!trackLevels(frame, snapshot, statistics, error))
    {
        m_Consecutive = 0;
        return false;
    }
    ++m_Consecutive;
    updateMotion();
    state = computeQuality(m_QualityValue);
    return state >= 1 && state <= 4;
}

bool PoseTracker::verifyCandidatePose(const float candidate[12], const PointTrackingFrame& frame,
                                      SLAMMapSnapshot& snapshot, SLAMTrackingResult& statistics)
{
    reset();
    setPoseHypothesis(candidate);
    int32_t state = 0;
    float error = 0.0f;
    if (!trackAgainstMap(frame, snapshot, statistics, state, error) || (m_Level != 0 && m_Level != 1))
        return false;
    const LevelTrackingStats& stats = m_LastStatistics;
    // Lines are not tracked: no candidate has the 5 lines asked for.
    const uint64_t lines = 0;
    return stats.measured >= 75 && lines >= 5 && stats.inliers >= 50;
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
    int32_t start = settings.startLevel > 0 ? settings.startLevel - 1
                                            : std::max(base.width(), base.height()) > 800 ? 3 : 2;
    start = std::min({start, frame.pyramid->levelCount() - 1, MapPointTracker::kLevels - 1});
    if (m_PoseValid)
        std::memcpy(m_SecondPose, m_Pose, sizeof(m_Pose));
    else
    {
        m_FilterReady = false;
        if (m_Priors.empty())
            return false;
    }
    for (LevelTrackingStats& level : statistics.levels)
        level = LevelTrackingStats();
    statistics.trackingLevel = kNoTrackingLevel;
    m_MapRevisions[0] = snapshot.revision;
    m_MapRevisions[1] = snapshot.gbaRevision;
    m_PoseValid = false;
    if (m_Priors.empty())
        m_Priors.pushBack(PoseOf(m_Pose));
    m_Level = kNoTrackingLevel;
    const uint64_t outliersBefore = m_Points.outlierHandles().size();
    m_Points.prepareFrame(snapshot, m_Priors, statistics, start + 1);
    if (m_Mode == 1)
        return false;  // no line measurements: no level can hold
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
        if (!refineLevel(frame, m_Working[static_cast<uint64_t>(best)], level, false, refined, levelError))
        {
            m_Points.discardLevel();
            continue;
        }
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
    LevelTrackingStats& finalStats = statistics.levels[lastGood];
    int32_t best = 0;
    Pose12 refined;
    float finalError = 0.0f;
    if (!m_Points.measureLevel(frame, m_Working, snapshot, lastGood, done, true, statistics, m_MedianInterval,
                               finalStats, best) ||
        !refineLevel(frame, m_Working[0], lastGood, true, refined, finalError))
        return false;
    finalStats.meanReprojectionError = finalError;
    const bool held = m_Points.evaluateLevel(snapshot, lastGood, true, done, finalStats);
    for (uint64_t i = outliersBefore; i < m_Points.outlierHandles().size(); ++i)
        m_ChangedPoints.pushBack(m_Points.outlierHandles()[i]);
    if (!held)
        return false;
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
    m_LastStatistics = finalStats;
    return true;
}
}
