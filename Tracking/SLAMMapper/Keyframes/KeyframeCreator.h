#pragma once
// The mapper's keyframe creator: the map initialisation asks it whether a
// map is empty or initialised, and has it add keyframes (the first at a
// pose, later ones from a keyframe candidate with their new map points, or
// with points from the frame's depth) and restart a map.
//
// Every keyframe but the plain first one of an empty map (from a candidate,
// with the frame's depth, or a start from a target's known points) is made in
// the map's table (not yet in it) and handed to its command: run at once on
// the caller's thread with wait (the handle then has its slot, or kNone
// when the command refused the keyframe), else queued and the back end
// woken (the handle is the provisional one: id only). The plain first
// keyframe and a restart's go into the live map directly under the back
// end's map access lock, then it is published: such a map stays
// uninitialised until a command adds its next keyframe.
//
// Every keyframe it made is remembered (handle and camera-to-world pose) in
// its pending list until a snapshot the nearest-keyframe query reads shows
// it, so that the query sees keyframes whose commands have not yet run.
//
// One thread builds commands (the creator's caller); the pending list has a
// lock of its own, a leaf never held while a command is queued or a
// listener runs, since the coupler's and the tracker's threads may share a
// creator. The new-point detector it hands the commands takes its own lock
// where the back end runs them, and the back end's map access lock (taken
// by visitMap) guards the live map.
//
// With the dump switch on, each first keyframe and each keyframe from a
// candidate writes its call to "KeyframeCreatorCall_%03lu.bin" in the
// current directory (KeyframeCallDump.h), numbered from 000 by the pending
// list's counter (reset restarts it).
#include <cstdint>
#include <string>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMMap/Hooks/MapHandles.h"
#include "Tracking/SLAMMap/Hooks/SlotTable.h"
#include "Tracking/SLAMMapper/FrameInput/SLAMFrameInput.h"
#include "Tracking/SLAMMapper/Hooks/SLAMContexts.h"

namespace VRIX
{
class InitializerLogger;
class Keyframe;
class KeyframeCandidate;
class SLAMMap;
class SLAMMapperBackend;
class KeyframeDepthObserver;
class MapCommand;
class NewPointDetector;
class SharedImage;
class SLAMTrackingResult;
class SharedTrackingResult;
class SLAMMapSnapshot;
struct KeyframeInput;

// A keyframe the creator made: its handle (the provisional one, id only,
// while its command is queued) and its camera-to-world pose (rotation rows,
// then the camera centre).
struct PendingKeyframe
{
    KeyframeHandle handle;
    float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
};

// What the nearest-keyframe query answers: the distance between camera
// centres (mode 2's farthest measure: its square) and the angle (radians)
// between the viewing axes.
struct NearestKeyframe
{
    float distance = 0;
    float angle = 0;
};

// The scene depth of a keyframe's points: (sum, count) over the points
// whose depth in the pose (world to camera) is finite and positive.
void SumPointDepths(const float pose[12], const float* points, uint64_t count, uint64_t stride, float& sum,
                    uint64_t& counted);
// The scene depth a keyframe command is handed: the mean over the
// candidate's new points (SumPointDepths) and its converged ones; with
// neither, the length of the pose's translation; 1 for exactly 0.
float KeyframeSceneDepth(const KeyframeCandidate& candidate);
// The tracking result a keyframe command is handed for a candidate: its
// new points with finite positions, each seen in its source keyframe and
// in the new one; its measured map points as the new keyframe's sightings
// and the map points it did not search as untracked ones.
SmartPtr<SharedTrackingResult> CandidateTrackingResult(const KeyframeCandidate& candidate);

// Hears of every keyframe the creator added (on the creator's caller's
// thread, outside the map access lock).
class KeyframeCreatorListener
{
public:
    virtual void keyframeCreated(MapHandle map, KeyframeHandle keyframe) = 0;

protected:
    ~KeyframeCreatorListener() = default;
};

class KeyframeCreator : public KitRefCounted
{
public:
    static constexpr KeyframeHandle kNone{};

    // backend: retained (its store holds the maps); context: retained.
    KeyframeCreator(SLAMMapperBackend* backend, SlamContext* context);

    void setCalibration(const CameraCalibration& calibration);
    // The pending list emptied, the dump numbering back at 000 and the
    // group miss forgotten.
    void reset();
    // There is a back end and its tasks are on.
    bool isEnabled() const;
    // The keyframe nearest to the pose (camera to world) among the
    // snapshot's keyframes and the pending ones, by the configuration's
    // mode: 0 all, 1 the last, 2 the online ones of a map with loaded
    // keyframes (else the farthest pending or snapshot keyframe, squared),
    // 3 those of the snapshot's current group (a group with none reports
    // 1e20 once). Pending entries the snapshot shows are forgotten. (0, 0)
    // for an empty snapshot or another mode.
    NearestKeyframe nearestKeyframe(const float pose[12], const SLAMMapSnapshot& snapshot);
    uint64_t pendingCount() const;
    // Forgets the pending entries the snapshot shows (what the query above
    // does on its way), for a caller that measures against keyframes of its
    // own.
    void forgetShown(const SLAMMapSnapshot& snapshot);
    // The next dump's number.
    uint64_t dumpCounter() const;
    // The detector the creator's keyframe commands use.
    NewPointDetector* detector() const { return m_Detector.get(); }
    // The creator's own sink; without one it logs to the back end's.
    void setLogger(InitializerLogger* logger) { m_Logger = logger; }
    // Once each; not retained. False for null or one already added.
    bool addListener(KeyframeCreatorListener* listener);
    float scale() const { return m_Scale; }
    // Whether keyframes may be made with the frame's depth (the front end's
    // initialisation modes 4 and 5 need it).
    void setDepthKeyframes(bool enabled) { m_DepthKeyframes = enabled; }
    bool depthKeyframes() const { return m_DepthKeyframes; }

    bool isMapInitialised(MapHandle map);
    bool isMapEmpty(MapHandle map);
    // The first keyframe of an empty map from the frame's pyramid at the
    // pose (world to camera); slot (when given) receives the keyframe's
    // input record (the caller's), as the candidate tracker takes it.
    KeyframeHandle addInitialKeyframe(MapHandle map, const SLAMFrameInput& frame, const float pose[12],
                                      KeyframeInput** slot, SLAMTrackingResult& statistics);
    // The first keyframe at the target's pose by its command, which commits
    // the map: the keypoints whose positions are known become points seen in
    // the keyframe, at the creator's scale, all with the first flag when
    // keypointFlag is set, else only the first. With wait kNone unless the
    // command succeeded.
    KeyframeHandle addInitialKeyframeFromTarget(MapHandle map, const SLAMFrameInput& frame, const float pose[12],
                                                const KitVector<TargetObservationPoint>& keypoints, KeyframeInput** slot,
                                                SLAMTrackingResult& statistics, bool keypointFlag, bool wait);
    // A keyframe at the candidate's pose; each of its new points is seen in
    // its source keyframe and in this one, kept when the two sightings
    // triangulate in front of both ("Adding keyframe %d"). Known 3-D points
    // (the coupler's features; null: none) with finite values become points
    // seen by the keyframe where no map point lies near them in its image.
    KeyframeHandle addKeyframe(MapHandle map, const SLAMFrameInput& frame, const KeyframeCandidate& candidate,
                               SLAMTrackingResult& statistics, bool wait,
                               const KitVector<TargetObservationPoint>* knownPoints = nullptr);
    // A keyframe at the candidate's pose whose corners become points at the
    // frame's depth (the configuration's depth range); none without a depth
    // image. With wait it needs 50 such points unless both depth sampling
    // switches are set, and the map is committed by its first.
    KeyframeHandle addKeyframeWithDepth(MapHandle map, const SLAMFrameInput& frame, const KeyframeCandidate& candidate,
                                        SLAMTrackingResult& statistics, bool wait);
    // The map emptied (a new generation), then the frame's initial keyframe
    // at the pose; newMap receives the map's new handle (the old one when it
    // is gone).
    void restartMap(MapHandle map, const SLAMFrameInput& frame, const float pose[12], KeyframeInput** slot,
                    SLAMTrackingResult& statistics, MapHandle& newMap);

private:
    // The keyframe built and added to the map (null when refused).
    Keyframe* addToMap(SLAMMap& map, const SLAMFrameInput& frame, const float pose[12]);
    void publish(SLAMMap& map);
    // The keyframe made in the map's table at the pose (not added); null
    // for a map that is gone, a pose that is not finite or no pyramid.
    // The keyframe in the map's current group (else group 0) when asked;
    // remembered as pending.
    SmartPtr<Keyframe> makeKeyframe(MapHandle map, const SLAMFrameInput& frame, const float pose[12],
                                    SharedImage* depth, bool currentGroup = false);
    // The command queued (the back end woken), logged and told: the
    // keyframe's provisional handle, kNone when the back end refused it.
    KeyframeHandle queue(MapHandle map, MapCommand* command, const Keyframe& keyframe, bool wait);
    KeyframeHandle queueTargetStart(MapHandle map, const SLAMFrameInput& frame, const float pose[12],
                                    const KitVector<TargetObservationPoint>& keypoints, bool keypointFlag, bool wait);
    KeyframeHandle queueKeyframe(MapHandle map, const SLAMFrameInput& frame, const KeyframeCandidate& candidate,
                                 bool wait, const KitVector<TargetObservationPoint>* knownPoints);
    KeyframeHandle queueDepthKeyframe(MapHandle map, const SLAMFrameInput& frame, const KeyframeCandidate& candidate,
                                      bool wait);
    // Tells the listeners of the keyframe.
    void finish(MapHandle map, KeyframeHandle keyframe);
    KeyframeInput* makeInput(const SLAMFrameInput& frame, const float pose[12], KeyframeHandle handle) const;
    // The scale of a first keyframe at the pose (the configuration's mode)
    // and the pose normalised: rows made orthonormal, the translation
    // divided by the scale. False for a scale that is 0 or not finite.
    bool scaledPose(const float pose[12], float& scale, float normalised[12]) const;
    void remember(KeyframeHandle handle, const float worldToCamera[12]);
    // insert() timed into the statistics when it made a keyframe; kNone
    // without a back end.
    template<class Insert>
    KeyframeHandle timedInsertion(SLAMTrackingResult& statistics, Insert insert);
    // The next dump's name, its number taken (also when the open fails).
    std::string nextDumpName();

    SmartPtr<SLAMMapperBackend> m_Backend;
    SmartPtr<SlamContext> m_Context;
    SmartPtr<NewPointDetector> m_Detector;
    // Samples a depth keyframe's depth when the configuration asks for it
    // at insertion.
    SmartPtr<KeyframeDepthObserver> m_DepthObserver;
    CameraCalibration m_Calibration;
    InitializerLogger* m_Logger = nullptr;
    KitVector<KeyframeCreatorListener*> m_Listeners;
    float m_Scale = 1.0f;
    bool m_DepthKeyframes = false;
    KitStopwatch m_InsertionTimer;
    mutable KitMutex m_PendingLock;  // guards the three below; a leaf
    KitVector<PendingKeyframe> m_Pending;
    uint64_t m_DumpCounter = 0;
    bool m_GroupMissReported = false;
};
}
