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
// No lock of its own: one thread calls it (the creator's: its commands are
// built there); the new-point detector it hands the commands takes its own
// lock where the back end runs them, and the back end's map access lock
// (taken by visitMap) guards the live map.
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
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
struct KeyframeInput;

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
    // Nothing pending to forget yet.
    void reset() {}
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
    // triangulate in front of both ("Adding keyframe %d").
    KeyframeHandle addKeyframe(MapHandle map, const SLAMFrameInput& frame, const KeyframeCandidate& candidate,
                               SLAMTrackingResult& statistics, bool wait);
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
    SmartPtr<Keyframe> makeKeyframe(MapHandle map, const SLAMFrameInput& frame, const float pose[12],
                                    SharedImage* depth);
    // The command queued (the back end woken), logged and told: the
    // keyframe's provisional handle, kNone when the back end refused it.
    KeyframeHandle queue(MapHandle map, MapCommand* command, const Keyframe& keyframe, bool wait);
    KeyframeHandle queueTargetStart(MapHandle map, const SLAMFrameInput& frame, const float pose[12],
                                    const KitVector<TargetObservationPoint>& keypoints, bool keypointFlag, bool wait);
    KeyframeHandle queueKeyframe(MapHandle map, const SLAMFrameInput& frame, const KeyframeCandidate& candidate,
                                 bool wait);
    KeyframeHandle queueDepthKeyframe(MapHandle map, const SLAMFrameInput& frame, const KeyframeCandidate& candidate,
                                      bool wait);
    // Tells the listeners of the keyframe.
    void finish(MapHandle map, KeyframeHandle keyframe);
    KeyframeInput* makeInput(const SLAMFrameInput& frame, const float pose[12], KeyframeHandle handle) const;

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
};
}
