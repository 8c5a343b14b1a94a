#pragma once
// The map tracker: a frame's pose found against a map snapshot from the
// pose priors it is given, coarse to fine over the frame's pyramid (map
// points measured at a level, the pose refined under their robust cost with
// the nearby keyframes' depth costs where points are scarce, the level
// judged by its inliers), then one final pass at the finest level that
// held, rated 1 to 4 from that level's statistics (or its error). It keeps a
// motion-adaptive smoothed pose, and when the map was adjusted underneath it
// moves the priors by the correction the last pose needs against the new
// map. Without a tracked frame it can align the frame's depth to the fused
// volume or relocalise it against the keyframes' depth, each when switched
// on. Runs on the SLAMMapper node's worker thread; holds no lock.
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMMap/Pose12.h"
#include "Tracking/SLAMMapper/FrameInput/SLAMFrameInput.h"
#include "Tracking/SLAMMapper/Hooks/VolumeDepthTracker.h"
#include "Tracking/SLAMTracking/MapTracking/EdgeTracker.h"
#include "Tracking/SLAMPackages/Hooks/SE3GaussNewton.h"
#include "Tracking/SLAMTracking/MapTracking/KeyframeDepthTracker.h"
#include "Tracking/SLAMTracking/MapTracking/MapPointTracker.h"
#include "Tracking/SLAMTracking/MapTracking/TrackedPointDepthCost.h"
#include "Tracking/SmartTerrain/Hooks/PoseSmoother.h"

namespace VRIX
{

// The point tracker's view of a camera frame: its pyramid, and its metric
// depth image when the image holds as many values as its size says.
PointTrackingFrame TrackingFrameOf(const SLAMFrameInput& input);

class PoseTracker
{
public:
    explicit PoseTracker(const SLAMConfiguration& configuration);

    void setCalibration(const CameraCalibration& calibration);
    // The only prior of the next frame; another one beside those held.
    void setPoseHypothesis(const float pose[12]);
    void addPoseHypothesis(const float pose[12]);
    // A frame starts at time (seconds): the priors are emptied, and the
    // interval since the last start joins the last three.
    void beginFrame(double time);
    // The pose becomes the current and second pose, valid, at that level.
    void setPose(const float pose[12], int32_t level);
    void reset();

    // The frame tracked against the snapshot: true when state (1-4) is
    // written; error receives the final level's error in pixels. Without a
    // prior the last valid pose is the prior; with neither, false.
    bool trackAgainstMap(const PointTrackingFrame& frame, SLAMMapSnapshot& snapshot, SLAMTrackingResult& statistics,
                         int32_t& state, float& error);
    bool trackAgainstMap(const SLAMFrameInput& frame, SLAMMapSnapshot& snapshot, SLAMTrackingResult& statistics,
                         int32_t& state, float& error);
    // The candidate made the only prior of a fresh tracker: relocalised from
    // depth when both depth switches are on and the map's keyframes carry
    // depth; else tracked and accepted only when tracked at level 0 or 1 with
    // at least 75 measured points and 50 inliers, and in the modes that
    // track lines (1 and 2) at least 5 lines. The tracker's motion state
    // starts again.
    bool verifyCandidatePose(const float candidate[12], const PointTrackingFrame& frame, SLAMMapSnapshot& snapshot,
                             SLAMTrackingResult& statistics);

    // The quality of a value: 4 from 0.85, 3 from 0.6, 2 from 0.25, 1 from
    // 0.03, else 0.
    static int32_t qualityOfValue(float value);
    // From a level's error in pixels: value (3 - e) / 3; 4 below 0.6, 3 below
    // 1.2, 2 below 1.8, 1 below 3, else 0.
    static int32_t qualityOfError(float error, float& value);
    // From a level's counts: measured M, one-pixel inliers P, misses X,
    // inliers within 0.7 of the threshold, the level's image height; the
    // second variant also from the spread (u, v) over the image's width +
    // height and the smoothness s. None with 9 inliers or fewer (the first
    // variant only when tracking points alone).
    static int32_t qualityOfStatistics(bool firstVariant, uint64_t measured, uint64_t pixelInliers, uint64_t misses,
                                       uint64_t inliers, float levelHeight, float spreadU, float spreadV,
                                       float imageSpan, float smoothness, float& value, bool pointsOnly = true);
    // The first variant again from a level's line counts (L lines, L2 the
    // second count, Lm missed) where L is at least 4: value from the same
    // form; the quality follows it unless it falls below 0.03, when the
    // points' quality stays (the value is the lines' either way).
    static int32_t qualityOfLines(uint64_t lines, uint64_t secondLines, uint64_t missedLines, float levelHeight,
                                  int32_t pointQuality, float& value);
    // A depth relocalisation's quality from its RMS error e (limit E),
    // coverage c and conditioning k: none above E; else h = min(c, 1),
    // h + h (1 - h), value h (1 - e / E); 4 above 0.7, 3 above 0.5, 2 above
    // 0.3, else 1; and 1 whenever k exceeds 3.
    static int32_t qualityOfDepth(float rms, float maxRms, float coverage, float conditioning, float& value);

    // 0 points only (the start's setting), 1 lines only, 2 both; a request
    // is taken at the next frame, lines only when the map holds more than 6
    // lines. Lines are not measured yet: a frame in mode 1 finds nothing.
    void requestMode(int32_t mode) { m_RequestedMode = mode; }
    int32_t mode() const { return m_Mode; }

    // With the volume tracker switched on, a depth image and the map's
    // fused volume: the frame's depth aligned to the volume from the first
    // prior (or the pose); the result becomes the pose (level 0, the
    // smoothing started again) with state 3 and error the samples' mean
    // distance. False otherwise, nothing changed.
    bool trackFromMotion(const SLAMFrameInput& frame, SLAMMapSnapshot& snapshot, SLAMTrackingResult& statistics,
                         int32_t& state, float& error);
    bool trackFromMotion(const PointTrackingFrame& frame, SLAMMapSnapshot& snapshot, SLAMTrackingResult& statistics,
                         int32_t& state, float& error);
    // With depth relocalisation switched on and a depth image: from each
    // prior in turn (or the pose alone), the nearest keyframes with depth
    // chosen and the frame's depth aligned to them; the first pose the
    // limits accept becomes the pose (level 0, the smoothing started again),
    // rated by recoveryQuality. False otherwise.
    bool recover(const SLAMFrameInput& frame, SLAMMapSnapshot& snapshot, SLAMTrackingResult& statistics);
    bool recover(const PointTrackingFrame& frame, SLAMMapSnapshot& snapshot, SLAMTrackingResult& statistics);
    // The last recovery's quality (qualityOfDepth; 0 when none).
    int32_t recoveryQuality() const { return m_RecoveryQuality; }

    const float* pose() const { return m_Pose; }
    const float* secondPose() const { return m_SecondPose; }
    const float* smoothedPose() const { return m_SmoothedPose; }
    // The last frame's quality value (0 when none).
    float qualityValue() const { return m_QualityValue; }
    // Frames tracked in a row (0 after a failed one).
    uint64_t consecutiveTracked() const { return m_Consecutive; }
    // Whether the last frame moved its priors after a map adjustment, and by
    // which rigid motion (old pose to the pose refined against the new map).
    bool corrected() const { return m_Corrected; }
    const float* correction() const { return m_Correction; }
    bool poseValid() const { return m_PoseValid; }
    // The snapshot's revision and global-adjustment revision at the last
    // tracked frame.
    const int32_t* mapRevisions() const { return m_MapRevisions; }
    int32_t currentLevel() const { return m_Level; }
    float frameInterval() const { return m_MedianInterval; }
    const KitVector<Pose12>& hypotheses() const { return m_Priors; }
    // The points this frame made persistent outliers.
    const KitVector<MapPointHandle>& changedPoints() const { return m_ChangedPoints; }
    // Once they were handed back to the map store.
    void clearChangedPoints() { m_ChangedPoints.clear(); }
    MapPointTracker& pointTracker() { return m_Points; }
    const MapPointTracker& pointTracker() const { return m_Points; }
    SE3GaussNewton& refiner() { return m_Refiner; }
    // The tracked points' depth term of the last refinement (with the
    // point-depth switch on and a metric depth image).
    const TrackedPointDepthCost& pointDepthCost() const { return m_PointDepth; }
    KeyframeDepthTracker& depthTracker() { return m_Depth; }
    const KeyframeDepthTracker& depthTracker() const { return m_Depth; }
    VolumeDepthTracker& volumeTracker() { return m_Volume; }
    // The edges against the map's lines (with edge tracking switched on):
    // searched on each level the points measured, their cost summed with
    // the points' in the refinement, each line judged after it.
    EdgeTracker& edgeTracker() { return m_Edges; }
    const EdgeTracker& edgeTracker() const { return m_Edges; }
    // The last frame's edge figures of a level (cleared per frame).
    const EdgeLevelStatistics& edgeStatistics(int32_t level) const;
    // Whether the last verified level's edges supported its pose.
    bool edgesHeld() const { return m_EdgesHeld; }
    // For drawing and logging: the snapshot's lines of state 3 and 4, each
    // with the traces of its search in the last frame's final pass (at the
    // last good level). False, and nothing, with edge tracking off.
    bool exportLineMeasurements(const SLAMMapSnapshot& snapshot, KitVector<MapLineExport>& output) const;
    // The last depth relocalisation's figures, and what the keyframes' depth
    // costs added to the last refinement that used them.
    const DepthRelocalisationRecord& depthRecord() const { return m_DepthRecord; }
    const DepthTrackingTotals& depthTotals() const { return m_DepthTotals; }

private:
    bool refineLevel(const PointTrackingFrame& frame, const Pose12& from, int32_t level, bool finalPass, Pose12& out,
                     float& error);
    // The depth paths' result made the pose.
    void takeRecoveredPose(const float pose[12]);
    // The frame's levels and final pass: the pose and its level, or false.
    bool trackLevels(const PointTrackingFrame& frame, SLAMMapSnapshot& snapshot, SLAMTrackingResult& statistics,
                     float& error);
    // False when the map was adjusted and the last pose cannot follow it.
    bool reanchor(SLAMMapSnapshot& snapshot);
    void updateMotion();
    float smoothness(float meanDepth);
    int32_t computeQuality(float& value);
    void resetMotion();

    const SLAMConfiguration* m_Configuration;
    MapPointTracker m_Points;
    TrackedPointDepthCost m_PointDepth;
    KeyframeDepthTracker m_Depth;
    VolumeDepthTracker m_Volume;
    EdgeTracker m_Edges;
    EdgeLevelStatistics m_EdgeStatistics[EdgeTracker::kLevels];
    bool m_EdgesHeld = false;
    DepthRelocalisationRecord m_DepthRecord;
    DepthTrackingTotals m_DepthTotals;
    int32_t m_RecoveryQuality = 0;
    SE3GaussNewton m_Refiner;
    KitVector<Pose12> m_Priors;
    KitVector<Pose12> m_Working;
    float m_Pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    float m_SecondPose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    bool m_PoseValid = false;
    int32_t m_Level = kNoTrackingLevel;
    double m_LastFrameTime = -1.0;
    float m_Intervals[3] = {0, 0, 0};
    uint64_t m_IntervalCount = 0;
    float m_MedianInterval = 0.0f;
    KitVector<MapPointHandle> m_ChangedPoints;
    float m_SmoothedPose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    PoseSmoother m_Filter;
    float m_MotionRing[10][2];
    uint32_t m_MotionIndex = 0;
    KitVector<Pose12> m_History;
    int32_t m_Mode = 0, m_RequestedMode = 0;
    float m_QualityValue = 0.0f;
    LevelTrackingStats m_LastStatistics;
    uint64_t m_Consecutive = 0;
    int32_t m_MapRevisions[2] = {0, 0};
    bool m_Corrected = false;
    float m_Correction[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    float m_FocalX = 1.0f;
    float m_Height = 0.0f, m_Width = 0.0f;
};
}
