#pragma once
// The back end's BlurD worker ("BlurD"): a thread beside the command loop
// that keeps its own copy of a map's keyframes (camera-to-world pose, image
// and handle), has its BlurD index describe each keyframe image, then,
// keyframe by keyframe, matches the features along epipolar lines against
// the other keyframes, triangulates points and keeps them as refined point
// tracks. It never changes the map: its tracks are its own.
//
// Lock order: the back end's map access lock (a delivered map) ->
// m_StateLock -> m_PassLock -> the index's lock (taken inside each of its
// operations). m_StateLock guards the keyframe list and the calibration the
// deliveries copy in; m_PassLock the tracks, the pass's working copies and
// the index's rows, which only this worker's thread changes. The trigger
// counts, the state and the reset flag cross threads as atomics.
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMMap/KeyframePyramid.h"
#include "Tracking/SLAMMapper/PlaceIndex/BlurDFeatureIndex.h"
#include "Tracking/SLAMMapper/PlaceIndex/BlurDTracks.h"
#include "Tracking/SLAMMapper/Backend/MapperWorker.h"

namespace VRIX
{
struct BlurDSettings;
struct SLAMConfiguration;

struct WorkerKeyframe
{
    float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // camera to world, row by row
    float centre[3] = {};
    SmartPtr<KeyframePyramid> image;  // level 0 is described
    KeyframeHandle handle;            // a null half: an empty slot

    bool empty() const { return !handle.valid(); }
};

// The pixel of a world point in a keyframe: false behind the camera or
// outside the calibration's image (NaN is neither in front nor inside).
bool ProjectIntoKeyframe(const WorkerKeyframe& keyframe, const CameraCalibration& camera, const float point[3],
                         float pixel[2]);
// The fundamental matrix taking pixels of keyframe k to epipolar lines in
// keyframe u (both through the camera); all zeros for one centre.
void BlurDFundamentalMatrix(const WorkerKeyframe& k, const WorkerKeyframe& u, const CameraCalibration& camera,
                            float out[9]);
// A candidate list thinned: of each cluster within the radius of its first
// member, the strongest (the earlier of equals). Lists under two stay.
void ThinBlurDCandidates(KitVector<BlurDIndexFeature>& list, float radius, KitVector<uint8_t>& marked,
                         KitVector<BlurDIndexFeature>& thinned);
inline uint32_t BlurDKeyOf(KeyframeHandle handle)
{
    return uint32_t(handle.slot) | uint32_t(handle.id) << 16;
}
inline KeyframeHandle BlurDHandleOf(uint32_t key)
{
    return KeyframeHandle{uint16_t(key & 0xFFFFu), uint16_t(key >> 16)};
}

class BlurDWorker : public MapperWorker, public MapperMapConsumer
{
public:
    enum State : int32_t
    {
        kIdle = 0,
        kRequested = 1,
        kChecking = 2,
    };
    static constexpr uint64_t kTrackReserve = 5000;

    // Not started: the back end starts it. The configuration outlives the
    // worker (its BlurD block and tree file are read from it).
    BlurDWorker(SLAMMapperBackend* backend, const SLAMConfiguration* configuration);
    // Stops and joins a running thread first.
    ~BlurDWorker() override;

    void requestStop() override;
    // The back end's: the map it worked on was replaced. Only flags: the
    // discarding is the worker thread's.
    void reset() override;
    // The back end's, after a command that changed keyframes: counts the
    // trigger and, while Idle, has every map delivered.
    void onMapChanged() override;
    // A delivered map (under the back end's map lock): its keyframes and
    // camera copied, then the state decided.
    void onMap(SLAMMap* map) override;
    void run() override;

    // The steps of a pass, on the worker's thread (or a test's while no
    // thread runs). The sync pass describes stale keyframes (at most the
    // settings' number) and answers whether none is left stale.
    bool syncPass();
    // Matches the first unprocessed described keyframe: its index half, or
    // -1 when there is nothing to do.
    int32_t processNextKeyframe();
    // The sync pass, then keyframes processed until none is left, a stop
    // is asked or a reset is pending.
    void pass();
    // Forgets every track, the features' links to them cleared.
    void clearTracks();
    // Empties tracks, index and keyframes; Idle, handled count 0.
    void carryOutReset();

    // Replaces the keyframe list and camera (what a delivery copies).
    void setKeyframes(const KitVector<WorkerKeyframe>& keyframes, const CameraCalibration& camera);

    int32_t state() const { return m_State.load(std::memory_order_acquire); }
    uint32_t triggerCount() const { return m_TriggerCount.load(std::memory_order_acquire); }
    uint32_t handledCount() const { return m_HandledCount.load(std::memory_order_acquire); }
    bool resetPending() const { return m_ResetPending.load(std::memory_order_acquire); }
    bool lastSyncComplete() const { return m_LastSyncComplete.load(std::memory_order_acquire); }
    uint64_t passCount() const { return m_Passes.load(std::memory_order_acquire); }
    uint64_t processedCount() const { return m_Processed.load(std::memory_order_acquire); }
    BlurDFeatureIndex& index() { return *m_Index; }
    const BlurDSettings& settings() const { return *m_Params; }
    uint64_t keyframeCount();
    // Copies under the pass lock (a running pass finishes its keyframe
    // first).
    KitVector<PointTrack> tracks();
    uint64_t trackCount();

    // Track steps (the pass lock held by the caller's pass).
    void applyChosenPoint(const float point[3], const KitVector<BlurDIndexFeature>& support);
    bool refinePoint(PointTrack& track);
    void rejectOutliers(PointTrack& track, float radius);
    void retire(PointTrack& track);
    // The list's tracks, for the steps above and their tests.
    KitVector<PointTrack>& trackList() { return m_Tracks; }
    const KitVector<WorkerKeyframe>& passKeyframes() const { return m_PassKeyframes; }
    const CameraCalibration& passCamera() const { return m_PassCamera; }
    // The working copies a pass takes of the keyframes and camera.
    void takeWorkingCopies();

private:
    // Has the back end deliver every map: false when none was delivered.
    bool deliverMaps();
    bool designates(const FeatureLink& link, const PointTrack& track);
    void linkFeature(const FeatureLink& link, const PointTrack& track);
    void unlinkIfDesignates(const FeatureLink& link, const PointTrack& track);
    void addSupport(PointTrack& track, const BlurDIndexFeature& s);
    void signalWake() { m_Wake.set(); }
    // The keyframe slot of a key (its index half), when it holds that key.
    const WorkerKeyframe* slotOf(KeyframeHandle handle) const;

    const BlurDSettings* m_Params;
    KitMutex m_StateLock;
    KitVector<WorkerKeyframe> m_Keyframes;
    CameraCalibration m_Camera;
    uint16_t m_FollowedMap = 0xFFFF;  // the map id the keyframes come from
    SmartPtr<BlurDFeatureIndex> m_Index;
    KitMutex m_PassLock;
    KitVector<PointTrack> m_Tracks;
    uint32_t m_TracksMade = 0;
    KitVector<WorkerKeyframe> m_PassKeyframes;
    CameraCalibration m_PassCamera;
    KitVector<uint8_t> m_Packed;  // a level repacked to rows of its width
    // Keeps a signal given while nobody waits: a stop between the loop's
    // Idle test and its wait must still wake it.
    KitAutoResetEvent m_Wake;
    std::atomic<int32_t> m_State{kIdle};
    std::atomic<uint32_t> m_TriggerCount{0};
    std::atomic<uint32_t> m_HandledCount{0};
    std::atomic<bool> m_ResetPending{false};
    std::atomic<bool> m_LastSyncComplete{true};
    std::atomic<uint64_t> m_Passes{0};
    std::atomic<uint64_t> m_Processed{0};
};
}
