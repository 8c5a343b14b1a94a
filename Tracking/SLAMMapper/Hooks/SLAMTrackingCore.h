#pragma once
// The SLAM tracker node's tracking wrapper over the SLAM front end: it owns
// the front end with its KPI logger and FIT report and the device KPI log,
// attaches to a mapper node's back end (its map store, a keyframe creator
// on it, its map commands), and takes each frame as the node gathered it
// (the pyramid's level images, depth, a prior, a target pose, gravity),
// handing it to the front end as one frame input. What the frame left (the
// pose, the state, the tracked points as correspondences, a coverage mask
// of them) is read back by the node.
//
// Threads: the node's worker calls everything but the operations marked
// "any thread", which the node's adapters reach from the driving trackers'
// threads and other SLAM trackers' workers. Those keep their values under
// m_ShareLock, a leaf, or in atomics; the worker takes what they set at the
// start of its next frame, so the frame in progress keeps its inputs.
#include <atomic>
#include <cstdint>
#include <memory>

#include "Tracking/Base/KitByteArray.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMMap/Hooks/MapHandles.h"

namespace VRIX
{
class CameraFrameData;
class DeviceKpiLog;
class FITReport;
class FrontEndKPILogger;
class KeyframeCreator;
class SharedImage;
class SLAMFrontEnd;
class SLAMMapper;
class SLAMMapperBackend;
class SlamContext;

// A target point in map units and its observation as an undistorted
// normalised image position; the sixth value is not written by the tracker.
struct CorrespondenceEntry
{
    float X = 0, Y = 0, Z = 0;
    float u = 0, v = 0;
    float extra = 0;
};

// The target pose of a frame as the SLAM nodes gather it: a world-to-camera
// rotation (row by row) and translation in map units, whether it may start
// or recover tracking, its correspondences and the key of the pose taken.
struct TargetPoseRecord
{
    float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float translation[3] = {0, 0, 0};
    uint8_t poseFlag = 0;
    KitVector<CorrespondenceEntry> values;
    KitByteArray targetId;
};

struct SLAMFrameInput;

// A camera frame as the front end and the keyframe creator take it: the
// pyramid of its first level (at most levelCount levels), its depth in
// metres ("DEPTH-FLOAT" or "DEPTH-USHORT", else none) and the gravity when
// given; its camera time is its first level's. False when no pyramid can be built.
bool MakeSLAMFrameInput(const CameraFrameData& frame, uint64_t levelCount, SharedImage* depth, const float* gravity,
                        SLAMFrameInput& input);

// A pose correction for the graph's motion models, when pending.
struct MotionModelCorrection
{
    bool pending = false;
    float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
};

class SLAMTrackingCore
{
public:
    // The coverage mask is at half the frame's resolution; each tracked
    // point marks a square of this side (mask pixels) from the area A of
    // the points' bounding box (normalised extents times the frame's pixel
    // count): the integer part of sqrt(A / 9) + 0.5, or 8 when A is 0.
    static int32_t coverageCellSide(float area);

    // The holder is the node's group's (retained).
    explicit SLAMTrackingCore(SlamContext* holder);
    // Closes the device log before letting it go.
    ~SLAMTrackingCore();
    SLAMTrackingCore(const SLAMTrackingCore&) = delete;
    SLAMTrackingCore& operator=(const SLAMTrackingCore&) = delete;

    // Builds the front end; true.
    bool start();
    bool setCalibration(const CameraCalibration& calibration);
    const CameraCalibration& calibration() const { return m_Calibration; }
    // The mapper's back end (retained), its store as the front end's, a
    // keyframe creator on it and its map commands; false for a mapper
    // without a back end (the attachment stays as it was).
    bool attachMapper(SLAMMapper* mapper);
    bool isAttached() const { return m_Backend.get() != nullptr; }
    // The active map is held by the attached store and published there.
    bool isMapReady() const;

    // One frame: the level images of its pyramid (level 0 first), and
    // optional depth ("DEPTH-FLOAT" or "DEPTH-USHORT"), colour, prior pose,
    // target pose and gravity (null when absent). Nothing while the
    // configuration's tracker switch or the front end's tracking switch is
    // off (the last frame's tracked points are then dropped) or before
    // start. A frame tracked against the map (states 1-4) then goes with
    // its pose and state to the back end's frame consumers.
    void processFrame(const CameraFrameData& frame, const KitVector<SmartPtr<SharedImage>>& levels,
                      SharedImage* depth, SharedImage* colour, const float* prior, const TargetPoseRecord* target,
                      const float* gravity);
    // The capture time of the depth image the next processFrame takes (the
    // node's thread); it goes with that frame only.
    void setDepthTime(KitTimestamp time) { m_DepthTime = time; }

    bool isInitialising() const;
    const float* initPose() const;
    // Tracked, approximated or relocalised (states 1-6).
    bool isTracking() const;
    const float* trackedPose() const;
    const float* smoothedPose() const;
    // 0 lost, 1-4 tracked (worst to best), 5 approximated, 6 relocalised,
    // 7 initialising. Any thread.
    int32_t state() const { return m_State.load(std::memory_order_acquire); }
    // Whether a target pose may start the map (the start takes targets and
    // the map was never tracked), or bring back a camera lost from a map
    // started so.
    bool waitsForTarget() const;
    bool recoversFromTarget() const;
    // The map's scale (1 before start). Any thread.
    float poseScale() const { return m_PoseScale.load(std::memory_order_acquire); }
    const KitString& mapName() const { return m_MapName; }
    uint16_t mapTag() const { return m_MapTag; }

    // Any thread.
    void setMappingEnabled(bool enabled);
    bool isMappingEnabled() const { return m_Mapping.load(std::memory_order_acquire); }
    void requestKeyframe() { m_KeyframeRequest.store(true, std::memory_order_release); }
    bool setTargetIds(const KitVector<KitByteArray>& ids);
    bool setMarkerNames(const KitVector<KitString>& names);
    void targetIds(KitVector<KitByteArray>& out) const;
    void markerNames(KitVector<KitString>& out) const;
    void activeMap(uint16_t* id, uint16_t* generation) const;
    void setActiveMap(uint16_t id, uint16_t generation);
    // The tag only when it is not -1; the text is kept beside.
    void setMapKey(const KitString& name, int32_t tag, const KitString& text);
    KitString mapKeyText() const;
    void setPoseHint(const float pose[12]);
    // The last frame's tracked points as correspondences, when the active
    // map's name is the name; false otherwise (out untouched).
    bool correspondencesFor(const KitString& name, KitVector<CorrespondenceEntry>& out) const;

    const MotionModelCorrection& motionModelCorrection() const { return m_Correction; }
    // The coverage mask (one byte per pixel at half the frame's size, 1 where
    // a tracked point's square reaches) of the last tracked frame; null
    // when none is kept.
    const uint8_t* coverageMask() const { return m_CoverageKept ? m_Coverage.data() : nullptr; }
    int32_t coverageWidth() const { return m_CoverageWidth; }
    int32_t coverageHeight() const { return m_CoverageHeight; }

    SLAMFrontEnd* frontEnd() const { return m_FrontEnd.get(); }
    DeviceKpiLog* deviceLog() const { return m_DeviceLog.get(); }

private:
    // What the adapters set since the last frame, into the front end.
    void takeInputs();
    // The tracked points of the frame as correspondences and coverage.
    void keepTrackedPoints();

    SmartPtr<SlamContext> m_Holder;
    SmartPtr<FrontEndKPILogger> m_KpiLog;
    SmartPtr<FITReport> m_FitReport;
    SmartPtr<DeviceKpiLog> m_DeviceLog;
    std::unique_ptr<SLAMFrontEnd> m_FrontEnd;
    SmartPtr<SLAMMapperBackend> m_Backend;
    SmartPtr<KeyframeCreator> m_KeyframeCreator;
    CameraCalibration m_Calibration;
    KitString m_MapName{"SLAMMap"};
    uint16_t m_MapTag = 0;
    MotionModelCorrection m_Correction;
    KitVector<uint8_t> m_Coverage;
    int32_t m_CoverageWidth = 0, m_CoverageHeight = 0;
    bool m_CoverageKept = false;
    float m_Identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

    std::atomic<int32_t> m_State{0};
    std::atomic<float> m_PoseScale{1.0f};
    std::atomic<bool> m_Mapping{true};
    std::atomic<bool> m_MappingChanged{false};
    std::atomic<bool> m_KeyframeRequest{false};
    std::atomic<uint32_t> m_ActiveMap{0};
    MapHandle m_AppliedMap = 0;  // the worker's
    KitTimestamp m_DepthTime;    // the worker's

    mutable KitMutex m_ShareLock;  // a leaf: guards everything below
    KitVector<KitByteArray> m_TargetIds;
    KitVector<KitString> m_MarkerNames;
    KitString m_KeyName{"SLAMMap"};
    KitString m_KeyText;
    int32_t m_KeyTag = 0;
    bool m_KeyChanged = false;
    float m_PoseHint[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    bool m_HintPending = false;
    KitString m_SharedMapName{"SLAMMap"};
    KitVector<CorrespondenceEntry> m_Correspondences;
};
}
