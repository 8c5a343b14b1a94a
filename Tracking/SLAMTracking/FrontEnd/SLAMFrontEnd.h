#pragma once
// The per-camera-frame half of SLAM: tracks each frame against the newest
// snapshot of its map (pinned for the frame only) through a cascade of
// trackers (the map tracker, then the small-image and reference-frame
// trackers, then the small-image relocaliser), or, while there is no map
// yet, drives the map's initialisation; asks for keyframes, and reports the
// frame's pose, state and statistics to the KPI logger, the FIT report, the
// map store and an optional pose stream.
//
// One thread (the SLAMMapper node's worker) calls everything; the front end
// takes no lock of its own. It shares only the map store (its snapshots are
// pinned by the front end's reader bit) and its reference-counted parts.
#include <cstdint>
#include <memory>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMTracking/FrameTrackers/CandidateTracker.h"
#include "Tracking/SLAMMap/Hooks/MapHandles.h"
#include "Tracking/SLAMMap/Hooks/MapInfo.h"
#include "Tracking/SLAMMap/Hooks/SlotTable.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMTracking/FrontEnd/SLAMTrackingResult.h"
#include "Tracking/SLAMMapper/Hooks/SLAMContexts.h"
#include "Tracking/SLAMTracking/MapTracking/MapPointTracker.h"

namespace VRIX
{
class ActivityTimeline;
class FITReport;
class FrontEndKPILogger;
class InitializerLogger;
class KeyframeCreator;
class KeyframeSelector;
class MapCommandInterface;
class PoseTracker;
class ReferenceFrameTracker;
class RemotePoseStream;
class SBIRelocaliser;
class SLAMInitializer;
class SLAMMapInitializer;
class SLAMMapStore;
class SmallImageTracker;
struct MapLineExport;
struct SLAMFrameInput;

// A keyframe the front end asked the mapper for: when it asked (taken just
// before the request) and the handle it was answered.
struct KeyframeCreationRecord
{
    KitTimestamp requested;
    KeyframeHandle handle;
};

class SLAMFrontEnd
{
public:
    // Tracking states.
    static constexpr int32_t kNotTracking = 0;
    static constexpr int32_t kApproximated = 5;
    static constexpr int32_t kRelocalised = 6;
    static constexpr int32_t kInitialising = 7;
    // Which step of the cascade held the frame.
    enum Method : int32_t
    {
        kNone,
        kMapTracking,
        kReferenceFrame,
        kMotion,
        kRecovery,
        kSmallImage,
        kExternalPose
    };
    // Where the pose comes from.
    static constexpr int32_t kPoseFromMapTracker = 1;
    static constexpr int32_t kPoseFromInitialiser = 3;

    // Both loggers and the context are retained; nothing is built before
    // init.
    SLAMFrontEnd(FrontEndKPILogger* kpiLogger, FITReport* fitReport, SlamContext* context);
    // Saves the activity timeline to its path when it recorded past its
    // first second.
    virtual ~SLAMFrontEnd();
    SLAMFrontEnd(const SLAMFrontEnd&) = delete;
    SLAMFrontEnd& operator=(const SLAMFrontEnd&) = delete;

    virtual int32_t initialisationMode() const;
    virtual void setInitialisationMode(int32_t mode);
    // Depth starts (4, 5) are in the cycle only with a depth-capable
    // keyframe inserter.
    virtual void advanceInitialisationMode();
    // The pose source's pose (world to camera); the identity without one.
    virtual const float* cameraPose() const;
    virtual bool hasPose() const;
    virtual const float* secondaryPose() const;
    virtual SLAMInitializer* initialiserContext() const;
    // Also into the trackers that name the map (once built).
    virtual void setMapHandle(MapHandle handle);
    virtual MapHandle mapHandle() const { return m_MapHandle; }
    // The map-store client id the snapshots are pinned with (0: none; the
    // store's registration sets it). None of the front end's parts reads
    // the store itself, so the id stays here.
    virtual void setClientId(int32_t id) { m_ClientId = id; }
    virtual int32_t getClientId() const { return m_ClientId; }
    // The index is kept only when it is 0 or more.
    virtual void setMapName(const KitString& name, int32_t index);
    virtual KitString getMapName() const { return m_MapName; }
    virtual int32_t getMapIndex() const { return m_MapIndex; }

    // Builds the trackers, the relocaliser, the keyframe selector and the
    // initialisation driver.
    bool init();
    // False (nothing changed) before init.
    bool setCalibration(const CameraCalibration& calibration);
    // Registers as the store's reader "Tracker" (a second call with the same
    // store does nothing).
    void attachMapStore(SLAMMapStore* store);
    void attachKeyframeInserter(KeyframeCreator* inserter);
    // Not owned; null: no map commands.
    void setCommandInterface(MapCommandInterface* commands) { m_Commands = commands; }
    void setPoseStream(RemotePoseStream* stream);
    void setLogSink(InitializerLogger* sink);
    void setKeyframeCreationEnabled(int32_t enabled);
    int32_t keyframeCreationEnabled() const;
    // Every tracker back to its start; the map handle stays.
    void reset();

    bool isInitialiserPoseReady() const;
    const float* initialiserPose() const;
    bool isWaitingForMap() const;
    bool isLost() const;
    float mapScale() const;

    // One camera frame: true when it was tracked (or was an initialisation
    // frame). A frame without a pyramid gets one built from its image; its
    // target observation may be replaced by a rescaled copy.
    bool processFrame(SLAMFrameInput& frame, const float* priorPose);
    void applySnapshot(SLAMFrameInput& frame, SLAMMapSnapshot* snapshot);
    bool trackFrame(SLAMFrameInput& frame, const float* prior, SLAMMapSnapshot& snapshot);
    // Appends the request unless the mapper answered an invalid handle (an
    // id half of all ones); false when nothing was logged.
    bool logKeyframeRequest(const KeyframeCreationRecord& record);
    // Drops each logged request whose keyframe the snapshot holds, keeping
    // the seconds it took.
    void confirmPendingKeyframes(SLAMMapSnapshot& snapshot);
    bool finishFrame(const SLAMFrameInput& frame, SLAMMapSnapshot* snapshot, const float* prior, bool result);
    // The target's rotation re-orthonormalised, its translation and
    // keypoints scaled.
    float rescaleExternalPose(SLAMFrameInput& frame, float factor);

    // A coupler of the group starts the map at the target's pose with its
    // 3-D features: a start from the target's correspondences here would
    // win the race to the empty map with far fewer points, so while this is
    // set the front end waits for that map instead.
    void setMapStartLeftToCoupler(bool left) { m_MapStartLeftToCoupler = left; }
    bool mapStartLeftToCoupler() const { return m_MapStartLeftToCoupler; }
    // The next tracked frame asks for a keyframe even without a map track.
    void requestKeyframe() { m_KeyframeRequested = true; }
    // A pose tried instead of the caller's prior while not tracking.
    void setPriorHint(const float pose[12]);
    void setTimelinePath(const StoragePath& path) { m_TimelinePath = path; }

    int32_t state() const { return m_State; }
    int32_t trackingMethod() const { return m_TrackingMethod; }
    int32_t poseSource() const { return m_PoseSource; }
    float reprojectionError() const { return m_ReprojectionError; }
    bool trackedAgainstMap() const { return m_TrackedAgainstMap; }
    const MapInfo& mapInfo() const { return m_MapInfo; }
    const SLAMTrackingResult& frameResult() const { return m_FrameResult; }
    // The keyframes asked for and not yet seen in a snapshot, oldest first;
    // the seconds from asking to seeing of the last one seen (0 before).
    const KitVector<KeyframeCreationRecord>& keyframeRequests() const { return m_KeyframeRequests; }
    double lastKeyframeDelay() const { return m_LastKeyframeDelay; }
    const CameraCalibration& calibration() const { return m_Calibration; }
    ActivityTimeline* timeline() const { return m_Timeline.get(); }
    PoseTracker* mapTracker() const { return m_MapTracker.get(); }
    SmallImageTracker* approximator() const { return m_Approximator.get(); }
    ReferenceFrameTracker* referenceTracker() const { return m_ReferenceTracker.get(); }
    SBIRelocaliser* relocaliser() const { return m_Relocaliser.get(); }
    EpipolarCandidateTracker* candidateTracker() const { return m_Candidates; }
    SLAMMapInitializer* initialiser() const { return m_Initialiser.get(); }
    KeyframeSelector* keyframeSelector() const { return m_KeyframeCreator.get(); }

    // The frame's outputs (kept only with the keepOutputs switch): the
    // tracked points, the candidates to draw, the snapshot's points, the
    // applied snapshot's record, the map tracker's point-tracking mode and,
    // with edge tracking on, the map's lines with the frame's edge traces
    // (MapLineExport is in Tracking/SLAMTracking/MapTracking/EdgeTracker.h).
    const KitVector<TrackedPointInfo>& trackedPoints() const { return m_TrackedPoints; }
    const KitVector<CandidateDrawRecord>& drawRecords() const { return m_DrawRecords; }
    const KitVector<SnapshotPoint>& snapshotPoints() const { return m_SnapshotPoints; }
    const MapInfo& outputMapInfo() const { return m_OutputMapInfo; }
    int32_t outputTrackingMode() const { return m_OutputTrackingMode; }
    const KitVector<MapLineExport>& trackedLines() const { return m_TrackedLines; }

private:
    void markTimeline();
    void clearOutputs();
    // The forced target pose in place of the tracked one.
    void applyExternalPose(const SLAMFrameInput& frame);
    bool pyramidFitsCalibration(const ImagePyramid& pyramid) const;
    void learnFromTrackedFrame(const ImagePyramid& pyramid, SLAMMapSnapshot& snapshot);
    void streamPose();

    const FrontEndSettings* m_Switches;
    SmartPtr<SlamContext> m_Context;
    CameraCalibration m_Calibration;
    SmartPtr<CandidateTracker> m_CandidateTracker;
    EpipolarCandidateTracker* m_Candidates = nullptr;  // m_CandidateTracker's, type 2
    std::unique_ptr<SmallImageTracker> m_Approximator;
    SmartPtr<ReferenceFrameTracker> m_ReferenceTracker;
    std::unique_ptr<KeyframeSelector> m_KeyframeCreator;
    SmartPtr<KeyframeCreator> m_KeyframeInserter;
    std::unique_ptr<PoseTracker> m_MapTracker;
    SmartPtr<SLAMMapStore> m_MapStore;
    MapCommandInterface* m_Commands = nullptr;
    std::unique_ptr<SBIRelocaliser> m_Relocaliser;
    float m_PriorHint[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    MapInfo m_MapInfo;
    bool m_KeyframeRequested = false;
    int32_t m_State = kNotTracking;
    float m_ReprojectionError = 0;
    int32_t m_PoseSource = 0;
    int32_t m_TrackingMethod = kNone;
    SLAMTrackingResult m_FrameResult;
    KitVector<TrackedPointInfo> m_TrackedPoints;
    KitVector<CandidateDrawRecord> m_DrawRecords;
    KitVector<SnapshotPoint> m_SnapshotPoints;
    KitVector<MapLineExport> m_TrackedLines;
    MapInfo m_OutputMapInfo;
    int32_t m_OutputTrackingMode = -1;
    InitializerLogger* m_LogSink = nullptr;
    SmartPtr<FrontEndKPILogger> m_KPILogger;
    SmartPtr<FITReport> m_FITReport;
    KitStopwatch m_FrameTimer;
    KitStopwatch m_SpareTimer;
    bool m_TrackedAgainstMap = false;
    bool m_ExternalTracked = false;
    const float m_IdentityPose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    SmartPtr<RemotePoseStream> m_PoseStream;
    SmartPtr<ActivityTimeline> m_Timeline;
    StoragePath m_TimelinePath;
    std::unique_ptr<SLAMMapInitializer> m_Initialiser;
    KitTimestamp m_LastTrackedTime;
    KitVector<KeyframeCreationRecord> m_KeyframeRequests;
    double m_LastKeyframeDelay = 0;
    int32_t m_ClientId = 0;
    MapHandle m_MapHandle = 0;
    KitString m_MapName;
    int32_t m_MapIndex = 0;
    bool m_WasTracking = false;
    bool m_MapStartLeftToCoupler = false;
    // The frame's pyramid, kept for the cascade (built when the frame has
    // none).
    std::shared_ptr<const ImagePyramid> m_Pyramid;
};
}
