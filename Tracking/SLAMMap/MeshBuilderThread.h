#pragma once
// The thread that meshes the depth-fusion worker's volume: one pass per
// wake-up on copies taken under the worker's locks, incremental (the
// changed blocks re-extracted into a per-block cache, merged and published
// into mesh 0), a refresh (the whole volume copied, no meshing) or a full
// rebuild (the whole-volume mesh, one vertex per cut edge, into a new mesh
// written as an X3D file). A reset request is served before the next wait.
//
// The wake-up keeps a signal given while the thread is busy, so a handed-
// over frame is always meshed and a stop never waits on a sleeping thread.
// Flags, mode and progress are atomics shared with the owner; the pass
// statistics and the pending frame have leaf locks of their own.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitThread.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMMap/Meshing/SurfaceMesh.h"
#include "Tracking/SLAMMap/ReconstructionMesh.h"

namespace VRIX
{
class DepthFusion;
class DepthFrame;
struct DepthFusionSettings;

class MeshBuilderThread : public KitThread
{
public:
    static constexpr int32_t kModeIncremental = 1;
    static constexpr int32_t kModeFullRebuild = 2;
    static constexpr int32_t kModeRefresh = 3;

    // The owner's services and settings (both outliving the thread).
    MeshBuilderThread(DepthFusion* owner, const DepthFusionSettings* settings);
    // Stops nothing itself: the owner calls stopAndJoin first.
    ~MeshBuilderThread() override;

    void setCalibrations(const CameraCalibration& colour, const CameraCalibration& depth);
    void requestReset();
    void handOverSnapshot(DepthFrame* frame);
    void stopAndJoin();
    void run() override;

    // The owner's requests: the mode (with progress 0).
    void setMode(int32_t mode);
    int32_t mode() const { return m_Mode.load(std::memory_order_acquire); }
    int32_t progress() const { return m_Progress.load(std::memory_order_acquire); }
    bool busy() const { return m_Busy.load(std::memory_order_acquire); }
    bool rebuilt() const { return m_Rebuilt.load(std::memory_order_acquire); }
    void clearRebuilt() { m_Rebuilt.store(false, std::memory_order_release); }
    MeshPassStatistics statistics() const;
    void clearStatistics();
    uint64_t passes() const { return m_Passes.load(std::memory_order_acquire); }
    uint64_t cachedBlocks() const { return m_CachedBlocks.load(std::memory_order_acquire); }
    ReconstructionMeshSet* meshSet() const { return m_MeshSet.get(); }
    bool hasTexturer() const { return m_Texturer != nullptr; }

private:
    void pass();
    void incremental(const std::vector<struct KeyframeCacheEntry>& keyframes, DepthFrame* frame,
                     MeshPassStatistics& statistics);
    void fullRebuild(const std::vector<struct KeyframeCacheEntry>& keyframes, MeshPassStatistics& statistics);

    DepthFusion* m_Owner;
    const DepthFusionSettings* m_Settings;
    std::atomic<int32_t> m_Mode{kModeIncremental};
    std::atomic<int32_t> m_Progress{-1};
    std::atomic<bool> m_Rebuilt{false};
    std::atomic<bool> m_Busy{false};
    std::atomic<bool> m_StopRequested{false};
    std::atomic<bool> m_ResetRequested{false};
    std::atomic<uint64_t> m_Passes{0};
    std::atomic<uint64_t> m_CachedBlocks{0};
    mutable KitMutex m_StatisticsLock;  // guards m_Statistics; a leaf
    MeshPassStatistics m_Statistics;
    // Written by the owner before the first frame is handed over; the
    // thread reads them in its passes.
    KitMutex m_CalibrationLock;  // guards both calibrations; a leaf
    CameraCalibration m_ColourCalibration;
    CameraCalibration m_DepthCalibration;
    KitMutex m_PendingLock;  // guards m_Pending; a leaf
    SmartPtr<DepthFrame> m_Pending;
    KitAutoResetEvent m_Wake;
    // The thread's own between passes.
    BlockMeshCache m_BlockCache;
    MeshingTables m_Tables;
    MeshChannels m_FullMesh;
    MeshChannels m_TexturedMesh;
    SmartPtr<ReconstructionMeshSet> m_MeshSet;
    std::unique_ptr<class MeshTexturer> m_Texturer;
};
}
