#pragma once
// The coupling engine of the SLAM coupler node: it lets a SLAM map grow
// while the camera pose comes from another tracker (an image target, a
// frame marker, the sensor fusion). Per coupled frame it optionally carries
// the target pose into the map's frame through the pose registration filter
// (and turns it by the gravity alignment), decides from the camera's motion
// against the nearest of its own keyframes in the map and the mean depth of
// the visible 3-D features whether the frame becomes a keyframe (the SLAM
// tracker's keyframes, which carry no 3-D features, do not hold it back),
// has its keyframe creator
// make the map's initial keyframe at the target pose (waited for) or a
// further one, and hands the frame and its pose to the back end's frame
// consumers.
//
// Threads: everything runs on the coupler node's worker except reset, which
// the smart-terrain set-up also calls from its own thread; the step and
// reset both hold m_Lock for their whole run. Lock order: m_Lock is taken
// before anything the keyframe creator, the back end or the map store
// takes (the creator's pending lock, the command queue, the store's reader
// protocol). The map is read only through acquireSnapshot/releaseSnapshot.
// The setters take no lock: the node calls them on its worker between
// steps.
#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "Tracking/Base/KitByteArray.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Graph/KitType.h"
#include "Tracking/SLAMMap/Hooks/MapHandles.h"
#include "Tracking/SLAMTracking/FrontEnd/SLAMTrackingResult.h"
#include "Tracking/SLAMMapper/FrameInput/SLAMFrameInput.h"

namespace VRIX
{
class CameraFrameData;
class InitializerLogger;
class KeyframeCreator;
class SharedImage;
class SLAMMapper;
class SLAMMapperBackend;
class SLAMMapperCore;
class SLAMMapSnapshot;
class SlamContext;
struct CouplingSettings;
struct NearestKeyframe;
struct TargetPoseRecord;

// The 3-D feature source of couplers that were given none of their own
// (smart terrain's set-up gives each its own): set before the couplers
// run and kept by the caller while any may read it; null for none.
void SetDefaultFeatureSource(I3DFeatureSet* source);
I3DFeatureSet* DefaultFeatureSource();

struct PoseHistoryEntry
{
    uint64_t time = 0;  // the camera frame's time stamp (ns)
    float pose[12];
};

// Carries target poses into the SLAM map's frame: the correction C is set
// when SLAM relocalisation reports its pose for a frame the history holds,
// and the newest target pose composed with C's inverse is the corrected
// pose. Rotations are re-orthonormalised by Gram-Schmidt over their rows
// in order. States: 0 idle (made, reset or registered), 1 tracking (a target
// pose appended), 2 waiting for registration (the target was lost; the
// history then keeps up to historyLimit frames so a late relocalisation
// still finds its frame).
class PoseRegistrationFilter
{
public:
    static constexpr uint64_t kHistoryLimit = 1000;

    PoseRegistrationFilter();
    // Identity correction and alignment, empty history, state 0.
    void clear();
    void append(const float pose[12], uint64_t time);
    // append, then the gravity alignment from the vector seen in the
    // corrected frame. A vector of zero or non-finite length counts as none
    // (the alignment stays as it was).
    void appendWithGravity(const float pose[12], const float gravity[3], uint64_t time);
    // A frame without target pose: state 1 becomes 2, correction and
    // alignment the identity, the history kept.
    void loseTarget();
    bool correctedPose(float out[12]) const;
    // The corrected pose, and it turned by the gravity alignment.
    bool correctedPoses(float corrected[12], float aligned[12]) const;
    // False (nothing changed) unless the history holds exactly that time.
    bool registerPose(const float slamPose[12], uint64_t time);

    int32_t state() const { return m_State; }
    const float* correction() const { return m_Correction; }
    const float* gravityAlignment() const { return m_GravityAlignment; }
    uint64_t historySize() const { return m_History.size(); }
    // The entry `back` before the newest (0 the newest); null beyond.
    const PoseHistoryEntry* historyEntry(uint64_t back) const;

private:
    int32_t m_State = 0;
    float m_Correction[12];
    float m_GravityAlignment[9];
    uint64_t m_HistoryLimit = kHistoryLimit;
    std::deque<PoseHistoryEntry> m_History;  // oldest first
};

class Coupler
{
public:
    // The inputs of the last coupled frame, as given (absent ones absent).
    struct FrameInputs
    {
        KitTimestamp time;
        int32_t levels = 0;
        bool depth = false;
        bool colour = false;
        bool target = false;
        bool gravity = false;
        KitByteArray targetId;
    };
    static constexpr char kReaderName[] = "Coupler";
    // The code frames are forwarded to the back end's consumers with.
    static constexpr int32_t kForwardQuality = 3;
    // A feature counts when its uncertainty over its depth is below this.
    static constexpr float kUncertaintyRatio = 0.25f;

    explicit Coupler(SlamContext* holder);
    virtual ~Coupler();
    Coupler(const Coupler&) = delete;
    Coupler& operator=(const Coupler&) = delete;

    // ---- the table's operations
    virtual void reset();
    virtual bool setFeatureSource(I3DFeatureSet* source);
    // Whether coupling would start an empty map at a target's pose: coupling
    // and keyframes on, and a feature source (its own or the default). Any
    // thread: the SLAM tracker leaves such a start to the coupler.
    bool startsMapsFromTargets() const;
    virtual uint32_t framesProcessed() const { return m_FramesProcessed.load(std::memory_order_acquire); }
    virtual void setLogger(InitializerLogger* logger);
    virtual void setKeyframesEnabled(bool on) { m_KeyframesEnabled.store(on, std::memory_order_release); }
    virtual bool keyframesEnabled() const { return m_KeyframesEnabled.load(std::memory_order_acquire); }
    virtual void requestKeyframe() { m_ForceKeyframe = true; }
    virtual bool reservedQuery() const { return false; }
    virtual bool setAcceptedTargetIds(const KitVector<KitByteArray>& ids) { return m_TargetIds.assign(ids); }
    virtual bool setAcceptedMarkerNames(const KitVector<KitString>& names) { return m_MarkerNames.assign(names); }
    virtual void setMap(uint16_t id, uint16_t generation) { m_Map = MakeMapHandle(id, generation); }
    virtual bool onMapHandle(uint16_t, uint16_t) { return true; }
    virtual void setMapKey(const KitByteArray& key) { m_MapKey = key; }
    virtual void clearMap() { m_Map = 0; }

    bool isReady() const { return true; }
    float poseScale() const { return 1.0f; }
    // False for a calibration without a size; handed to the back end for
    // the map when attached.
    bool setCalibration(const CameraCalibration& calibration);
    const CameraCalibration& calibration() const { return m_Calibration; }
    // Needs a map handle; the creator made once per back end, the reader
    // "Coupler" registered once.
    bool attachMapper(SLAMMapper* mapper);
    bool attachMapper(SLAMMapperCore* core);
    bool isAttached() const { return m_Attached; }
    int32_t readerBit() const { return m_ReaderBit; }

    // One frame (the coupling step). False when coupling is on and the
    // frame was not coupled: detached, no target pose, or the keyframe
    // decision found no usable feature list.
    bool couple(KitTimestamp t, const CameraFrameData& frame, const KitVector<SmartPtr<SharedImage>>& levels,
                SharedImage* depth, SharedImage* colour, const TargetPoseRecord* target, const float* gravity);
    // The filtered poses of the last frame (pose registration on).
    bool hasAlignedPoses() const { return m_FilteredPoseValid; }
    // 0 the target pose in the map's frame, 1 that turned by gravity.
    const float* alignedPose(int32_t which) const { return which != 0 ? m_AlignedPose : m_FilteredPose; }
    // SLAM relocalisation's pose of a frame: registered with the filter
    // (true when the filter held the frame).
    bool applyRelocalisation(const float pose[12], KitTimestamp t);
    const float* relocalisationPose() const { return m_Relocalisation; }
    KitTimestamp relocalisationTime() const { return m_RelocalisationTime; }
    const PoseRegistrationFilter& filter() const { return m_Filter; }
    const FrameInputs& lastInputs() const { return m_Last; }
    uint64_t coupledFrames() const { return framesProcessed(); }
    uint32_t keyframesAdded() const { return m_KeyframesAdded.load(std::memory_order_acquire); }
    bool initialMode() const { return m_InitialMode; }
    uint32_t framesSinceKeyframe() const { return m_FramesSinceKeyframe; }
    const SLAMTrackingResult& statistics() const { return m_Statistics; }
    KeyframeCreator* creator() const { return m_Creator.get(); }

    // What the node's ISLAMTracker hands over.
    // The ISLAMTracker switch, kept as handed (keyframe decisions follow
    // setKeyframesEnabled, on by default).
    void setKeyframeFromTargetEnabled(bool on) { m_KeyframeFromTarget = on; }
    bool keyframeFromTargetEnabled() const { return m_KeyframeFromTarget; }
    void requestKeyframeFromTarget() { requestKeyframe(); }
    bool keyframeRequested() const { return m_ForceKeyframe; }
    const KitVector<KitByteArray>& acceptedTargetIds() const { return m_TargetIds; }
    const KitVector<KitString>& acceptedMarkerNames() const { return m_MarkerNames; }
    MapHandle map() const { return m_Map; }
    const KitByteArray& mapKey() const { return m_MapKey; }

private:
    // Keyframe decision and insertion: false when no usable features.
    // The pose in the map's units, scale its units per metre.
    bool decideKeyframe(const CameraFrameData& frame, const KitVector<SmartPtr<SharedImage>>& levels,
                        SharedImage* depth, const float* gravity, const float pose[12], float scale);
    // The pose and mean depth in the map's units (the features' positions
    // divided by scale); the usable features keep theirs.
    bool collectUsableFeatures(const float cameraToWorld[12], float scale, float& meanDepth);
    // Whether the map's newest snapshot holds a keyframe and points (its
    // scale then taken).
    bool mapHasKeyframes();
    void takeScale(float scale);
    // True when the snapshot's rules take a keyframe.
    bool snapshotWantsKeyframe(const float cameraToWorld[12], float meanDepth);
    // The keyframe this coupler made (world-to-camera pose in the map's
    // units), remembered for the motion rule.
    void rememberKeyframe(KeyframeHandle handle, const float worldToCamera[12]);
    // The nearest of the coupler's keyframes the snapshot holds or has not
    // reached yet (those the map dropped are forgotten), as the creator's
    // query measures; with none, a distance of 1e20 and a half turn, so the
    // next decision takes a keyframe.
    NearestKeyframe nearestOwnKeyframe(const float cameraToWorld[12], const SLAMMapSnapshot& snapshot);
    void insertKeyframe(const CameraFrameData& frame, const KitVector<SmartPtr<SharedImage>>& levels,
                        SharedImage* depth, const float* gravity, const float pose[12]);
    void resetLocked();

    SmartPtr<SlamContext> m_Holder;
    const CouplingSettings* m_Settings;
    bool m_Attached = false;
    CameraCalibration m_Calibration;
    SmartPtr<SLAMMapperBackend> m_Backend;
    std::atomic<I3DFeatureSet*> m_FeatureSource{nullptr};
    InitializerLogger* m_Logger = nullptr;
    KitVector<KitByteArray> m_TargetIds;
    KitVector<KitString> m_MarkerNames;
    SmartPtr<KeyframeCreator> m_Creator;
    std::atomic<bool> m_KeyframesEnabled{true};
    bool m_ForceKeyframe = false;
    bool m_InitialMode = true;
    // The map's scale (its units per metre of the target poses): the
    // creator's from the initial keyframe, then each snapshot's.
    float m_MapScale = 1.0f;
    uint32_t m_FramesSinceKeyframe = 0;
    int32_t m_ReaderBit = -1;
    MapHandle m_Map = 0;
    KitByteArray m_MapKey;
    SLAMTrackingResult m_Statistics;
    PoseRegistrationFilter m_Filter;
    bool m_FilteredPoseValid = false;
    float m_FilteredPose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    float m_AlignedPose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    std::atomic<uint32_t> m_KeyframesAdded{0};
    std::atomic<uint32_t> m_FramesProcessed{0};
    // Held by the step and reset for their whole run (see the top).
    KitMutex m_Lock;

    FrameInputs m_Last;
    bool m_KeyframeFromTarget = false;
    float m_Relocalisation[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    KitTimestamp m_RelocalisationTime;
    // Scratch of the decision: the features asked for, the usable ones.
    KitVector<FeaturePoint3D> m_Features;
    KitVector<TargetObservationPoint> m_Usable;
    // The keyframes this coupler made in m_OwnMap: handle (id only while its
    // command is queued), camera-to-world pose, whether a snapshot showed it.
    struct OwnKeyframe
    {
        KeyframeHandle handle;
        float cameraToWorld[12];
        bool seen = false;
        uint32_t misses = 0;
    };
    std::vector<OwnKeyframe> m_OwnKeyframes;
    MapHandle m_OwnMap = 0;
};
}
