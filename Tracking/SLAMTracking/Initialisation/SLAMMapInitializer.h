#pragma once
// Turns the first frames after a tracking start into the first keyframes of
// a SLAM map, by the configuration's initialisation mode: 2 from a tracked
// image target (a first keyframe at its pose, then a second once the
// candidate tracker followed enough points), 3 from two views through the
// two-view initialiser, 4 from a depth image (the camera at the centre's
// depth, turned by gravity), 5 at a tracked target's pose with depth. The
// keyframe creator makes the keyframes; messages go to the log sink. Runs on
// the front end's thread; no lock of its own.
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMTracking/FrameTrackers/CandidateTracker.h"
#include "Tracking/SLAMMap/Hooks/MapHandles.h"
#include "Tracking/SLAMTracking/Keypoints/KeyframeCornerDetector.h"

namespace VRIX
{
class ActivityTimeline;
class InitializerLogger;
class KeyframeCreator;
class PoseTracker;
class SLAMInitializer;
class SLAMMapSnapshot;
class SLAMTrackingResult;
class SmallImageTracker;
struct KeyframeInput;
struct SLAMConfiguration;
struct SLAMFrameInput;
struct TargetObservation;

class SLAMMapInitializer
{
public:
    static constexpr int32_t kInitFromTarget = 2;
    static constexpr int32_t kInitTwoView = 3;
    static constexpr int32_t kInitFromDepth = 4;
    static constexpr int32_t kInitFromTargetPose = 5;
    // A second keyframe needs this many followed candidates, of which more
    // than kGoodShare converged and at least kMinGood.
    static constexpr uint64_t kMinTracked = 50;
    static constexpr uint64_t kMinGood = 41;
    static constexpr float kGoodShare = 0.7f;

    // The trackers and the timeline are the front end's (the candidate
    // tracker and the timeline retained; the map tracker and the small-image
    // tracker must outlive this); the configuration's map-initialisation
    // block holds the mode, which the front end writes.
    SLAMMapInitializer(PoseTracker* mapTracker, EpipolarCandidateTracker* candidateTracker,
                       SmallImageTracker* approximator, ActivityTimeline* timeline, SLAMConfiguration& configuration);
    ~SLAMMapInitializer();
    SLAMMapInitializer(const SLAMMapInitializer&) = delete;
    SLAMMapInitializer& operator=(const SLAMMapInitializer&) = delete;

    void setKeyframeInserter(KeyframeCreator* inserter) { m_Inserter = inserter; }
    void setLogSink(InitializerLogger* log) { m_Log = log; }
    void setCalibration(const CameraCalibration& calibration);
    // Forgets the two-view progress.
    void reset();
    // The next mode into the configuration.
    void advanceMode(bool inserterActive);
    // One frame: true when it was an initialisation frame (a keyframe was
    // attempted or the two-view tracking goes on); markers receives the
    // features and candidates to draw.
    bool step(const SLAMFrameInput& frame, SLAMMapSnapshot* snapshot, bool keyframesAllowed,
              SLAMTrackingResult& statistics, KitVector<CandidateDrawRecord>& markers);

    MapHandle& mapHandle() { return m_MapHandle; }
    SLAMInitializer* context() const { return m_Context.get(); }
    const CameraCalibration& calibration() const { return m_Calibration; }
    // The candidate tracker's counts of the last followed frame.
    const CandidateTrackingStats& candidateStats() const { return m_CandidateStats; }
    // A keyframe the tracked frame became after the start (its handle as
    // the creator answered it, its pose world to camera): the frame's
    // corners away from the map points it measured or expects become the
    // candidate tracker's candidates in it, at the depth, so that later
    // keyframes bring new points. False for a frame without a pyramid.
    bool seedKeyframe(const SLAMFrameInput& frame, const float pose[12], KeyframeHandle handle, float depth);

    // The mean of the five middle values of the 5 x 5 window about the
    // image's centre (metres, or millimetres read as 0.001 m), of the samples
    // that are finite and positive; 0 with 12 or fewer of them, for an image
    // smaller than 5 x 5 or one whose pixels are not all there (available:
    // the pixels the buffer holds).
    static float depthAtImageCentre(const float* metres, const uint16_t* millimetres, int32_t width, int32_t height,
                                    uint64_t available);
    static float depthAtImageCentre(const SLAMFrameInput& frame);
    // The next mode: with the depth-capable inserter 2, 3, 4, 5 and round
    // again; without, 2 and 3 in turn (anything else back to 2).
    static int32_t nextMode(int32_t mode, bool inserterActive);
    // The target's keypoints' mean depth in the camera (those in front; 0
    // when none).
    static float targetMeanDepth(const TargetObservation& target);

private:
    bool stepFromTarget(const SLAMFrameInput& frame, SLAMMapSnapshot& snapshot, SLAMTrackingResult& statistics,
                        KitVector<CandidateDrawRecord>& markers);
    bool stepTwoView(const SLAMFrameInput& frame, SLAMMapSnapshot& snapshot, SLAMTrackingResult& statistics,
                     KitVector<CandidateDrawRecord>& markers);
    bool stepFromDepth(const SLAMFrameInput& frame, SLAMTrackingResult& statistics);
    // The keyframe's candidates at the given pixels (free of map points),
    // or over the whole frame without them, at the target's mean depth
    // (the target in units of frameScale, the depth in the map's).
    bool seedCandidates(const SLAMFrameInput& frame, KeyframeInput* keyframe, const TargetObservation& target,
                        const KitVector<Vec2>* positions, float frameScale);
    // A restart's first keyframe at restartPose (in the target's units).
    bool trySecondKeyframe(const SLAMFrameInput& frame, const TargetObservation& target, const float restartPose[12],
                           KeyframeInput** keyframeSlot, SLAMTrackingResult& statistics, bool& restart,
                           MapHandle& newHandle);
    void markTimeline();
    void log(const char* text);

    SLAMConfiguration* m_Configuration;
    CameraCalibration m_Calibration;
    SmartPtr<ActivityTimeline> m_Timeline;
    InitializerLogger* m_Log = nullptr;
    PoseTracker* m_MapTracker;
    SmartPtr<SLAMInitializer> m_Context;
    SmallImageTracker* m_Approximator;
    SmartPtr<EpipolarCandidateTracker> m_CandidateTracker;
    KeyframeCreator* m_Inserter = nullptr;
    KeyframeCornerDetector m_Detector;
    MapHandle m_MapHandle = 0;
    CandidateTrackingStats m_CandidateStats;
};
}
