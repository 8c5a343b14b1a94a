#pragma once
// The map tracker's point measurement: for each frame it prepares the
// candidates of a pinned snapshot, then level by level (coarse to fine)
// measures map points under one or several pose priors, hands the pose
// refinement its robust cost, judges the refined level by its inliers, and
// afterwards feeds viewing directions back to the map and summarises every
// point for the front end. Runs on the SLAMMapper node's worker thread
// through the pose tracker; it takes no lock. The adaptive score bounds are
// read once per process (a thread-safe static), the only shared state.
#include <cstdint>
#include <utility>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMMap/Pose12.h"
#include "Tracking/SLAMTracking/FrontEnd/SLAMTrackingResult.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "Tracking/SLAMTracking/MapTracking/PatchSearcher.h"
#include "Tracking/SLAMTracking/MapTracking/TrackedPointsVerifier.h"
#include "Tracking/SLAMTracking/MapTracking/TrackingPointSelector.h"
#include "Tracking/SLAMTracking/Pose/WeightedReprojectionCost.h"
#include "Tracking/SensorFusion/ImagePyramid.h"

namespace VRIX
{
class SLAMMapSnapshot;

// A frame as the point tracker reads it: its pyramid and an optional depth
// image, in metres (floats) or in millimetres (16 bits), rows of depthWidth.
struct PointTrackingFrame
{
    const ImagePyramid* pyramid = nullptr;
    const float* depthMetres = nullptr;
    const uint16_t* depthMillimetres = nullptr;
    int32_t depthWidth = 0, depthHeight = 0;

    bool hasDepth() const
    {
        return (depthMetres != nullptr || depthMillimetres != nullptr) && depthWidth > 0 && depthHeight > 0;
    }
};

struct PointTrackerLevel
{
    uint64_t cursor = 0;
    KitVector<PointMeasurement> measurements;
    KitVector<float> weights;
    KitVector<MeasurementLogEntry> log;
};

struct PoseHypothesis
{
    float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    float inverse[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    KitVector<MeasurementLogEntry> log;
    KitVector<MapPointSnapshot*> trackedPoints;
    KitVector<PointMeasurement> measurements;
    KitVector<float> weights;
    LevelTrackingStats statistics;
    KitVector<PointMatch> matches;
};

struct PointTrackStats
{
    MapPointHandle handle;
    uint64_t inliers = 0;
    uint64_t outliers = 0;
    int32_t lastFrame = 0;
    int32_t scoreThreshold = 0;
};

struct TrackedPointInfo
{
    float position[3] = {0, 0, 0};
    float normal[3] = {0, 0, 0};
    int32_t pointClass = 5;
    int32_t normalCode = 0;
    int32_t state = 100;
    int32_t validity = 200;
};

class MapPointTracker
{
public:
    static constexpr int32_t kLevels = 5;

    explicit MapPointTracker(const SLAMConfiguration& configuration);
    MapPointTracker(const MapPointTracker&) = delete;
    MapPointTracker& operator=(const MapPointTracker&) = delete;

    void setCalibration(const CameraCalibration& calibration);
    void reset();
    void prepareFrame(SLAMMapSnapshot& snapshot, const KitVector<Pose12>& priors, SLAMTrackingResult& frameStatistics,
                      int32_t levelCount);
    // The unit direction from each tracked point towards the camera centre
    // goes to the point's map point.
    void updateViewingDirections(const float pose[12]);

    KeyframeHandle chooseObservation(const MapPointSnapshot& point, int32_t level, const PoseHypothesis& hypothesis,
                                     bool requireKeyframeFlags) const;
    bool measurePoint(const PointTrackingFrame& frame, int32_t level, int32_t searchRadius, bool finalPass,
                      MapPointSnapshot& point, KeyframeHandle observation, PoseHypothesis& hypothesis,
                      KitVector<MeasurementLogEntry>& log, const SLAMTrackingResult& frameStatistics,
                      LevelTrackingStats& levelStatistics, Vec2& position, KitVector<PointMeasurement>& measurements,
                      KitVector<float>& weights, KitVector<MapPointSnapshot*>& trackedPoints, int32_t& score);
    bool passesScoreThreshold(const MapPointSnapshot& point, int32_t score, int32_t frameNumber);
    float measurementWeight(int32_t score, Vec2 x) const;

    bool measureLevel(const PointTrackingFrame& frame, const KitVector<Pose12>& poses, SLAMMapSnapshot& snapshot,
                      int32_t level, int32_t levelsDone, bool finalPass, SLAMTrackingResult& frameStatistics,
                      float frameInterval, LevelTrackingStats& levelStatistics, int32_t& bestOut);
    bool evaluateLevel(SLAMMapSnapshot& snapshot, int32_t level, bool finalPass, int32_t levelsDone,
                       LevelTrackingStats& levelStatistics);

    // A refined level holds with more than 14 inliers that are at least a
    // quarter of its measurements.
    static bool levelHolds(uint64_t inliers, uint64_t measurements)
    {
        return inliers > 14 && inliers >= measurements / 4;
    }

    // A level whose refinement failed gives the points of the level before
    // back, as a level that failed its measurement does.
    void discardLevel() { m_PreviousTrackedPoints.swap(m_TrackedPoints); }

    bool setUpRefinement(SLAMMapSnapshot& snapshot, int32_t level);
    // The mean absolute spread of the measured positions along their two
    // principal axes, larger first; (0, 0) without measured entries.
    static std::pair<float, float> measurementSpread(const KitVector<MeasurementLogEntry>& log);
    static MapPointSnapshot* findSnapshotPoint(SLAMMapSnapshot& snapshot, MapPointHandle handle);

    bool summarise(SLAMMapSnapshot& snapshot, int32_t level, bool normalsFromImage, KitVector<TrackedPointInfo>& out);

    // The score bounds as this process read them first.
    static std::pair<int32_t, int32_t> scoreBounds(const SLAMConfiguration& configuration);

    WeightedReprojectionCost& cost() { return m_Cost; }
    TrackingPointSelector& selector() { return m_Selector; }
    TrackedPointsVerifier& verifier() { return m_Verifier; }
    PatchSearcher& searcher() { return m_Search; }
    const KitVector<MeasurementLogEntry>& levelLog(int32_t level) const;
    const KitVector<PointMeasurement>& levelMeasurements(int32_t level) const;
    const KitVector<float>& levelWeights(int32_t level) const;
    const PointTrackerLevel& level(int32_t level) const { return m_Levels[level]; }
    PointTrackerLevel& level(int32_t level) { return m_Levels[level]; }
    const KitVector<MapPointSnapshot*>& trackedPoints() const { return m_TrackedPoints; }
    const KitVector<MapPointHandle>& remainingHandles() const { return m_RemainingHandles; }
    const KitVector<Vec2>& remainingPositions() const { return m_RemainingPositions; }
    KitVector<MapPointHandle>& outlierHandles() { return m_OutlierHandles; }
    KitVector<PointTrackStats>& pointStats() { return m_PointStats; }
    const KitVector<PoseHypothesis>& hypotheses() const { return m_Hypotheses; }
    float adaptiveBudget() const { return m_AdaptiveBudget; }
    float depthScaleX() const { return m_DepthScaleX; }
    const CameraCalibration& calibration() const { return m_Calibration; }

private:
    struct LevelSetUp
    {
        int32_t searchRadius;
        uint64_t budget;
        uint64_t maxCandidates;
    };

    // The candidate's hinted sighting, else the one chosen for the hypothesis.
    KeyframeHandle observationFor(const TrackingCandidate& candidate, int32_t level,
                                  const PoseHypothesis& hypothesis) const;
    // Every level's cursor and lists, and the tracked and remaining lists.
    void clearLevels();
    LevelSetUp setUpLevel(int32_t level, int32_t levelsDone, bool finalPass, const KitVector<Pose12>& poses,
                          float frameInterval, LevelTrackingStats& levelStatistics, uint64_t candidateCount);
    void measureSingle(const PointTrackingFrame& frame, int32_t level, bool finalPass, const LevelSetUp& setUp,
                       SLAMTrackingResult& frameStatistics, LevelTrackingStats& levelStatistics);
    void measureWithHypotheses(const PointTrackingFrame& frame, int32_t level, bool finalPass,
                               const LevelSetUp& setUp, SLAMTrackingResult& frameStatistics,
                               LevelTrackingStats& levelStatistics, int32_t& best);
    void verifyLevel(int32_t level, bool finalPass, const PoseHypothesis& hypothesis,
                     KitVector<MapPointSnapshot*>& trackedPoints, LevelTrackingStats& levelStatistics);
    std::pair<uint64_t, uint64_t> countInliers(int32_t level, int32_t radius, bool finalPass);
    PointTrackStats& statsFor(const MapPointSnapshot& point);
    int32_t radiusFor(const MapPointSnapshot& point, int32_t searchRadius) const;

    CameraCalibration m_Calibration;
    WeightedReprojectionCost m_Cost;
    KitVector<PoseHypothesis> m_Hypotheses;
    PointTrackerLevel m_Levels[kLevels];
    float m_AdaptiveBudget = 1e9f;
    KitVector<MeasurementLogEntry> m_NoLevelLog;
    KitVector<PointMeasurement> m_NoLevelMeasurements;
    KitVector<float> m_NoLevelWeights;
    KitVector<MapPointSnapshot*> m_TrackedPoints;
    KitVector<MapPointSnapshot*> m_PreviousTrackedPoints;
    KitVector<MapPointHandle> m_RemainingHandles;
    KitVector<int32_t> m_IndexMap;
    KitVector<Vec2> m_RemainingPositions;
    PatchSearcher m_Search;
    TrackedPointsVerifier m_Verifier;
    const PointTrackerSettings* m_Settings;
    const SLAMConfiguration* m_Configuration;
    int32_t m_LevelCount = 0;
    uint8_t m_RequireKeyframeFlags = 0;
    KitVector<uint32_t> m_SortKeys;
    KitVector<MapPointHandle> m_OutlierHandles;
    float m_DepthScaleX = 0, m_DepthScaleY = 0;
    KitVector<PointTrackStats> m_PointStats;
    TrackingPointSelector m_Selector;
    // The snapshot of the frame being measured (for the selector's lists).
    SLAMMapSnapshot* m_Snapshot = nullptr;
    int32_t m_ScoreLow, m_ScoreHigh;
    float m_ScoreSpan;
};
}
