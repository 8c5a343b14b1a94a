#pragma once
// The map tracker: a frame's pose found against a map snapshot from the
// pose priors it is given, coarse to fine over the frame's pyramid (map
// points measured at a level, the pose refined under their robust cost, the
// level judged by its inliers), then one final pass at the finest level that
// held, graded 1 to 4 by its share of inliers. Runs on the SLAMMapper node's
// worker thread; holds no lock.
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMMap/Pose12.h"
#include "Tracking/SLAMMapper/FrameInput/SLAMFrameInput.h"
#include "Tracking/SLAMPackages/Hooks/SE3GaussNewton.h"
#include "Tracking/SLAMTracking/MapTracking/MapPointTracker.h"

namespace VRIX
{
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
    // Not built yet: both answer false.
    bool trackFromMotion(const SLAMFrameInput& frame, SLAMMapSnapshot& snapshot, SLAMTrackingResult& statistics,
                         int32_t& state, float& error);
    bool recover(const SLAMFrameInput& frame, SLAMMapSnapshot& snapshot, SLAMTrackingResult& statistics);

    const float* pose() const { return m_Pose; }
    const float* secondPose() const { return m_SecondPose; }
    bool poseValid() const { return m_PoseValid; }
    int32_t currentLevel() const { return m_Level; }
    float frameInterval() const { return m_MedianInterval; }
    const KitVector<Pose12>& hypotheses() const { return m_Priors; }
    // The points this frame made persistent outliers.
    const KitVector<MapPointHandle>& changedPoints() const { return m_ChangedPoints; }
    MapPointTracker& pointTracker() { return m_Points; }
    SE3GaussNewton& refiner() { return m_Refiner; }

private:
    bool refineLevel(const Pose12& from, int32_t level, bool finalPass, Pose12& out, float& error);

    const SLAMConfiguration* m_Configuration;
    MapPointTracker m_Points;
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
    float m_FocalX = 1.0f;
    float m_Height = 0.0f, m_Width = 0.0f;
};
}
