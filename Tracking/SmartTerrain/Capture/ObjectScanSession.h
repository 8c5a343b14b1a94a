#pragma once
// The body of an object scan beside its SLAM stack: the scan and capture
// states, the raw target kept up to date from the scan map, one result per
// frame (the camera pose of the SLAM tracker's pose attribute, the raw
// target by reference) recycled through a pool, and the frames kept while a
// capture run is on. What it needs of the SLAM nodes (the map reset, mapping
// on and off, a new keyframe group, the tracker's map view) comes through
// ScanSlamStack, which the graph-attached builder implements.
//
// Threads: the application's (scan and capture control), the frame thread
// (collectFrameResults, reclaimResult) and the frame capture's worker.
// Lock order: m_StateLock before m_PoolLock; the frame capture's locks are
// taken with neither held. The flags are atomics the frame thread reads.
#include <atomic>
#include <cstdint>

#include "Tracking/Api/Base/TrackerBridge.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/SmartTerrain/Capture/RawTargetRefresh.h"
#include "Tracking/SmartTerrain/Capture/ScanFrameCapture.h"
#include "Tracking/SmartTerrain/Capture/TargetRemoval.h"
#include "Tracking/SmartTerrain/Hooks/SmartTerrainImpl.h"

namespace VRIX
{
class AttributeStore;
class StoragePath;

namespace SmartTerrain
{
// The tracker's map view of one frame: keyframe poses (12 floats each as
// the map keeps them), points, the map scale; valid until the next call.
struct ScanMapView
{
    const float* poses = nullptr;
    uint64_t keyframeCount = 0;
    const ScanMapPoint* points = nullptr;
    uint64_t pointCount = 0;
    float scale = 1.0f;
};

class ScanSlamStack
{
public:
    virtual ~ScanSlamStack() = default;
    // The scan map reset, waited for; false when it has no map.
    virtual bool resetMap() = 0;
    virtual bool setMappingEnabled(bool on) = 0;
    // The keyframes of the next run start a group of their own.
    virtual void startKeyframeGroup() = 0;
    // False when the tracker has no map view.
    virtual bool viewMap(ScanMapView& view) = 0;
    // The removal's six commands to the scan map, each waited for; false at
    // the first that fails.
    virtual bool removePoints(const TargetRemoval& removal) = 0;
    // Returns once the mapper has settled.
    virtual void waitUntilSettled() = 0;
    // The scan map as a package with the record and frames (the map-package
    // writer).
    virtual bool savePackage(const StoragePath& path, const PackageRecord& record,
                             KitVector<KitByteArray>* frames) = 0;
};

class ObjectScanSession
{
public:
    explicit ObjectScanSession(ScanSlamStack& stack);
    // Ends a running capture run first.
    ~ObjectScanSession();
    ObjectScanSession(const ObjectScanSession&) = delete;
    ObjectScanSession& operator=(const ObjectScanSession&) = delete;

    // The tracker started or stopped: results carry poses only while on.
    void setRunning(bool running) { m_Running.store(running, std::memory_order_release); }

    // Needs no active scan and a map reset: a new empty raw target, the
    // frame capture reset.
    bool startScan();
    // A continued scan: after the map reset the package's map and frames
    // are loaded by load (into the frame store, which the caller's loader
    // fills); the scan is active when it succeeds.
    template<class Load>
    bool continueScan(Load load)
    {
        if (m_ScanActive.load() || !resetScan())
            return false;
        KitVector<KitByteArray>* frames = m_Capture.frameStore();
        if (frames == nullptr || !load(*frames))
            return false;
        beginScan(false);
        return true;
    }
    // Needs an active scan and a map reset; a running capture run is ended
    // first.
    bool stopScan();
    // Need an active scan, and no run / a run.
    bool startFrameCapture();
    bool stopFrameCapture();
    bool isScanActive() const { return m_ScanActive.load(std::memory_order_acquire); }
    bool isCapturing() const { return m_Capturing.load(std::memory_order_acquire); }
    // The kept frames for a save (needs an active scan without a run);
    // null otherwise.
    KitVector<KitByteArray>* framesToSave();
    // The initialization target's half width: removal lengths are in its
    // units.
    void setScale(float scale) { m_Scale = scale; }
    // Needs an active scan.
    bool removeTargetPoints();
    // Needs an active scan without a run; the target's points first when
    // asked (a failed removal writes nothing).
    bool savePackage(const StoragePath& path, const PackageRecord& record, bool removeTargetFirst);
    int32_t savesCompleted() const { return m_SavesCompleted; }

    // This frame's result (none without a raw target, none while the SLAM
    // tracker's "ResetMapQueued" of this frame is true).
    void collectFrameResults(AttributeStore& frame, KitVector<SmartPtr<Internal::Result>>& results,
                             KitTimestamp frameTime);
    // True when the result is one of this session's kind (then pooled).
    bool reclaimResult(Internal::Result* result);

    // What a test reads.
    SmartPtr<ObjectTargetRaw> rawTarget();
    uint64_t pooledResults();
    uint64_t lastKeyframeCount() const { return m_LastKeyframeCount; }
    ScanFrameCapture& frameCapture() { return m_Capture; }
    // The time the refresh rule measures from (tests move it back).
    void setLastRefreshTime(KitTimestamp time) { m_LastRefreshTime = time; }

private:
    // The pooled results and the raw target go, then the map is reset.
    bool resetScan();
    void beginScan(bool fresh);
    SmartPtr<ObjectTargetRawResultImpl> acquireResult();  // under m_StateLock

    ScanSlamStack& m_Stack;
    KitMutex m_StateLock;  // the raw target and its refresh; before m_PoolLock
    KitMutex m_PoolLock;   // the result pool
    KitVector<SmartPtr<ObjectTargetRawResultImpl>> m_Pool;
    SmartPtr<ObjectTargetRaw> m_RawTarget;
    std::atomic<bool> m_Running{false};
    std::atomic<bool> m_ScanActive{false};
    std::atomic<bool> m_Capturing{false};
    // The frame thread's, under m_StateLock.
    uint64_t m_LastKeyframeCount = 0;
    uint64_t m_LastPointCount = 0;
    KitTimestamp m_LastRefreshTime;
    float m_Scale = 1.0f;
    int32_t m_SavesCompleted = 0;
    ScanFrameCapture m_Capture;
};
}
}
