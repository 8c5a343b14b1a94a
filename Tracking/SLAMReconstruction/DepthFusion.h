#pragma once
// The mapper's "DepthFusion" worker: tracked frames with depth arrive from
// the back end's frame forwarding on any thread, are filtered (quality,
// format, novelty of the pose, optional matching), queued and fused one by
// one into the voxel-block volume on the worker's thread; every few fused
// frames the mesh builder is woken. After every fused frame each map is
// delivered back to the worker, which keeps a cache of the current map's
// keyframes for the mesh builder and publishes a copy of its volume into
// the map.
//
// Lock order (each only after those before it; never the reverse):
//   the shared block index lock -> the volume lock;
//   the back end's map lock -> the cache lock; the back end's map lock ->
//   the volume lock (a publication into the map).
// The cache lock and the volume lock are never held together; the queue
// lock and the calibration lock are leaves. Flags and counters polled by
// another thread are atomics.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Image/PixelFormatConverter.h"
#include "Tracking/SLAMReconstruction/DepthFusionVolume.h"
#include "Tracking/SLAMMap/KeyframePyramid.h"
#include "Tracking/SLAMReconstruction/Texturing/KeyframeTexture.h"
#include "Tracking/SLAMMapper/Backend/MapperWorker.h"
#include "Tracking/SLAMMapper/Hooks/DepthFusionSettings.h"

namespace VRIX
{
class Keyframe;
class MeshBuilderThread;
class ReconstructionMeshSet;
struct SLAMConfiguration;

// A depth frame to fuse: its depth image ("DEPTH-FLOAT" or "DEPTH-USHORT")
// and camera pose (world to camera).
class DepthFrame : public KitRefCounted
{
public:
    SmartPtr<SharedImage> depth;
    float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
};

// Matches frames against earlier ones: none is found, so with a match
// error limit every frame is dropped.
class DepthFrameMatcher
{
public:
    void add(const DepthFrame& frame);
    // The best match and its error; false for none.
    bool findBest(const DepthFrame& frame, float& error);
    void update() {}
};

class DepthFusion : public MapperWorker, public MapperFrameConsumer, public MapperMapConsumer
{
public:
    // The configuration's depth-fusion block is copied; the back end (not
    // owned; may be null for a worker of no back end) lists and delivers the
    // maps. The volume is set up and the mesh builder started here; the
    // worker itself starts with start().
    DepthFusion(SLAMMapperBackend* backend, const SLAMConfiguration* configuration);
    // Shuts down in this order: stopAndClear (every queued frame released
    // once), the worker's thread stopped and joined when it runs (so no
    // fused frame reaches a freed mesh builder), the mesh builder stopped
    // (flag, wake-up, join) and freed, then the members in reverse order.
    ~DepthFusion() override;

    // From any thread (the back end's frame forwarding).
    void addFrame(MapHandle map, SharedImage* depth, const float pose[12], int32_t quality) override;
    // On the back end's thread under its map lock.
    void onMap(SLAMMap* map) override;

    void run() override;
    void requestStop() override;
    // Under the queue lock: releases every queued frame at once, zeroes the
    // frame counters and asks the worker's thread (woken) to empty the
    // volume, the pose history and the meshes.
    void stopAndClear();
    void reset() override { stopAndClear(); }
    void requestKeyframeRefresh();
    // The last integration's time (the worker's thread), the mesh builder's
    // last regular post-processing and last export texturing (seconds), and
    // whether a frame is being integrated now.
    struct Status
    {
        float integrationSeconds;
        float postProcessSeconds;
        float exportSeconds;
        bool integrating;
    };
    Status status() const;

    // The back end's requests.
    void toggleMeshingVariant();
    void requestFullRebuild();
    void requestRefresh();
    ReconstructionMeshSet* meshSet() const;
    int32_t meshProgress() const;
    MeshBuilderThread& meshBuilder() const { return *m_MeshBuilder; }

    // The mesh builder's services.
    void copyKeyframeCache(std::vector<KeyframeTexture>& list);
    void returnKeyframeCache(const std::vector<KeyframeTexture>& list);
    void copyVolume(DepthFusionVolume& destination);
    void copyChangedBlocks(DepthFusionVolume& destination);
    bool firstMeshingSwitch() const { return m_FirstSwitch.load(std::memory_order_relaxed) != 0; }
    bool secondMeshingSwitch() const { return m_SecondSwitch.load(std::memory_order_relaxed) != 0; }

    const DepthFusionSettings& settings() const { return m_Settings; }
    // Counters since the last reset, under the queue lock.
    uint32_t acceptedFrames();
    uint32_t droppedFrames();
    uint64_t queuedFrames();
    // The queued frames' camera translations, oldest first.
    std::vector<std::array<float, 3>> queuedTranslations();
    uint64_t fusedFrames() const { return m_Fused.load(std::memory_order_acquire); }
    // Frames the worker popped and finished with (fused or not).
    uint64_t processedFrames() const { return m_Processed.load(std::memory_order_acquire); }
    bool calibrated() const { return m_Calibrated.load(std::memory_order_acquire); }
    // Copies for readers, under the cache lock and the volume lock.
    std::vector<KeyframeTexture> keyframeCache();
    MapHandle currentMap();
    uint64_t volumeBlockCount();
    // The shared block index is handed to every integration while set.
    void setUseSharedBlockIndex(bool use) { m_UseSharedIndex.store(use, std::memory_order_relaxed); }

private:
    void queueFrame(MapHandle map, SharedImage* depth, const float pose[12]);
    SmartPtr<DepthFrame> popFrame();
    bool isNovelPose(const DepthFrame& frame);
    // The integration's touched blocks join the unmarked set.
    void fuseFrame(const DepthFrame& frame);
    void deliverMaps();
    bool calibrate(MapHandle map, const SharedImage& depth);

    DepthFusionSettings m_Settings;
    KitMutex m_QueueLock;  // guards m_Queue, m_Accepted, m_Dropped; a leaf
    KitCondition m_QueueCondition;
    // Each queued frame with the sum of its translation's distances to the
    // other queued frames', kept up to date as frames come and go, so the
    // most central frame is found without measuring every pair again.
    // Plain values, so the queue moves by memory copies; each frame is
    // retained while queued.
    struct QueuedFrame
    {
        DepthFrame* frame;
        double centrality;
        float translation[3];
        int32_t slot;  // its row of m_Distances, -1 for none
    };
    std::vector<QueuedFrame> m_Queue;
    // The distances between queued frames by slot (m_Slots x m_Slots), so a
    // leaving frame's distances need not be measured again; a queue longer
    // than the slots measures the frames beyond them.
    int32_t m_Slots = 0;
    std::vector<float> m_Distances;
    std::vector<int32_t> m_FreeSlots;
    // Under the queue lock. Appending answers the index of the most central
    // frame now queued (the least summed distance, the first on ties).
    uint64_t appendQueued(const SmartPtr<DepthFrame>& frame);
    SmartPtr<DepthFrame> removeQueued(uint64_t index);
    void clearQueued();
    uint32_t m_Accepted = 0;
    // Whether a frame was accepted since the last reset (m_Accepted above
    // 0), for the unlocked look of addFrame; written under the queue lock.
    std::atomic<bool> m_AcceptedAny{false};
    uint32_t m_Dropped = 0;
    std::atomic<bool> m_ResetRequested{false};
    std::atomic<bool> m_UseSharedIndex{false};
    KitMutex m_SharedIndexLock;  // guards m_SharedIndex; before the volume lock
    BlockKeySet m_SharedIndex;
    KitMutex m_VolumeLock;  // guards m_Volume, m_VolumeChanged, m_Unmarked
    DepthFusionVolume m_Volume;
    bool m_VolumeChanged = false;
    // Blocks fused since they were last marked changed for the mesh builder.
    BlockKeySet m_Unmarked;
    float m_VolumePose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    KitMutex m_CalibrationLock;  // guards the first calibration; a leaf
    CameraCalibration m_ColourCalibration;
    CameraCalibration m_DepthCalibration;
    std::atomic<bool> m_Calibrated{false};
    std::atomic<float> m_LastFusionTime{0.0f};
    std::atomic<bool> m_Busy{false};
    std::atomic<uint32_t> m_FusedSinceMesh{0};
    std::atomic<uint64_t> m_Fused{0};
    std::atomic<uint64_t> m_Processed{0};
    KitMutex m_CacheLock;  // guards m_Cache and m_CurrentMap
    std::vector<KeyframeTexture> m_Cache;
    MapHandle m_CurrentMap = 0;
    std::atomic<int32_t> m_RefreshRequests{0};
    const bool m_Paused;
    // Keyframe colours into the cache's RGB565 (tables only read: any thread).
    PixelFormatConverter m_Converter;
    std::atomic<uint8_t> m_FirstSwitch{0};
    std::atomic<uint8_t> m_SecondSwitch{0};
    // The worker thread's alone.
    std::vector<std::array<float, 12>> m_PoseHistory;
    DepthFrameMatcher m_Matcher;
    std::unique_ptr<MeshBuilderThread> m_MeshBuilder;
};

// The "DEPTH-FLOAT" copy (metres) of a "DEPTH-USHORT" image, or null.
SmartPtr<SharedImage> DepthAsFloatImage(const SharedImage& depth);
}
