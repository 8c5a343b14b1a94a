#include "Tracking/SLAMTracking/MapTracking/PoseTracker.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Tracking/SLAMMap/MapSnapshot.h"

namespace VRIX
{
namespace
{
constexpr int32_t kFinalPassIterations = 3;
constexpr float kFinalPassRobustFloor = 1.0f;

bool Finite(const float* v, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}

Pose12 PoseOf(const float* m)
{
    Pose12 p;
    std::memcpy(p.m, m, sizeof(p.m));
    return p;
}
}

PoseTracker::PoseTracker(const SLAMConfiguration& configuration)
    : m_Configuration(&configuration), m_Points(configuration)
{
    m_Priors.reserve(8);
    m_Refiner.minIterations = 5;
    m_Refiner.maxIterations = 10;
    m_Refiner.convergenceThreshold = 1e-4f;
    m_Refiner.robustError = 1;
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
}

bool PoseTracker::trackFromMotion(const SLAMFrameInput&, SLAMMapSnapshot&, SLAMTrackingResult&, int32_t& state,
                                  float& error)
{
    state = 0;
    error = 0;
    return false;
}

bool PoseTracker::recover(const SLAMFrameInput&, SLAMMapSnapshot&, SLAMTrackingResult&) { return false; }

bool PoseTracker::trackAgainstMap(const SLAMFrameInput& input, SLAMMapSnapshot& snapshot,
                                  SLAMTrackingResult& statistics, int32_t& state, float& error)
{
    PointTrackingFrame frame;
    frame.pyramid = input.pyramid.get();
    if (input.depth && input.depthWidth > 0 && input.depthHeight > 0 &&
        input.depth->size() >= static_cast<uint64_t>(input.depthWidth) * static_cast<uint64_t>(input.depthHeight))
    {
        frame.depthMetres = input.depth->data();
        frame.depthWidth = input.depthWidth;
        frame.depthHeight = input.depthHeight;
    }
    return trackAgainstMap(frame, snapshot, statistics, state, error);
}

bool PoseTracker::refineLevel(const Pose12& from, int32_t level, bool finalPass, Pose12& out, float& error)
{
    WeightedReprojectionCost& cost = m_Points.cost();
    cost.fixedThreshold = 0.0f;
    if (SE3GaussNewton::refine(m_Refiner, from.m, cost) == 0 || !Finite(m_Refiner.pose, 12))
        return false;
    if (finalPass)
    {
        // Again from the first result, a fixed robust scale from its spread.
        const float D = std::sqrt(cost.thresholdSquared()) * m_FocalX;
        const float m = kFinalPassRobustFloor == 0.0f ? 1.0f : std::min(std::max(D / 2.0f, kFinalPassRobustFloor), D);
        const float r = std::ldexp(1.0f, level) * m / m_FocalX;
        SE3GaussNewton second = m_Refiner;
        second.minIterations = second.maxIterations = kFinalPassIterations;
        second.convergenceThreshold = 0.0f;
        const Pose12 first = PoseOf(m_Refiner.pose);
        cost.fixedThreshold = r > 0.0f && std::isfinite(r) ? r : 0.0f;
        const int32_t ok = SE3GaussNewton::refine(second, first.m, cost);
        cost.fixedThreshold = 0.0f;
        if (ok == 0 || !Finite(second.pose, 12))
            return false;
        std::memcpy(m_Refiner.pose, second.pose, sizeof(second.pose));
        m_Refiner.currentError = second.currentError;
    }
    out = PoseOf(m_Refiner.pose);
    error = m_Refiner.currentError * m_FocalX;
    return true;
}

bool PoseTracker::trackAgainstMap(const PointTrackingFrame& frame, SLAMMapSnapshot& snapshot,
                                  SLAMTrackingResult& statistics, int32_t& state, float& error)
{
    state = 0;
    error = 0.0f;
    m_ChangedPoints.clear();
    if (m_Configuration->pointTracker.enabled == 0 || frame.pyramid == nullptr || frame.pyramid->levelCount() < 1)
        return false;
    if (m_Priors.empty())
    {
        if (!m_PoseValid)
            return false;
        m_Priors.pushBack(PoseOf(m_Pose));
    }
    const ImageBuffer& base = frame.pyramid->level(0);
    int32_t start = std::max(base.width(), base.height()) > 800 ? 3 : 2;
    start = std::min(start, frame.pyramid->levelCount() - 1);
    for (LevelTrackingStats& level : statistics.levels)
        level = LevelTrackingStats();
    statistics.trackingLevel = kNoTrackingLevel;
    if (m_PoseValid)
        std::memcpy(m_SecondPose, m_Pose, sizeof(m_Pose));
    m_PoseValid = false;
    m_Level = kNoTrackingLevel;
    const uint64_t outliersBefore = m_Points.outlierHandles().size();
    m_Points.prepareFrame(snapshot, m_Priors, statistics, start + 1);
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
        if (!refineLevel(m_Working[static_cast<uint64_t>(best)], level, false, refined, levelError))
        {
            m_Points.discardLevel();
            continue;
        }
        stats.meanReprojectionError = levelError;
        if (!m_Points.evaluateLevel(snapshot, level, false, done, stats))
            continue;
        lastGood = level;
        m_Working.clear();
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
        !refineLevel(m_Working[0], lastGood, true, refined, finalError))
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
    // Graded by the final pass's share of inliers.
    const uint64_t measured = m_Points.levelMeasurements(lastGood).size();
    const float share = measured > 0 ? static_cast<float>(finalStats.inliers) / static_cast<float>(measured) : 0.0f;
    state = finalStats.inliers <= 9 ? 0 : share >= 0.85f ? 4 : share >= 0.6f ? 3 : share >= 0.25f ? 2 : share >= 0.03f ? 1 : 0;
    return state >= 1 && state <= 4;
}
}
