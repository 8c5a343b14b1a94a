#pragma once
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Platform/PlatformExtensions.h"

// Builds user-defined image targets from what the camera sees: a scan, a
// build under a name and a scene width, then the result as a trackable
// source (kind 3) that a dataset turns into an image target.
namespace VRIX
{
namespace ImageTargets
{
class ImageTargetBuilder;
class TrackableSourceImpl;
}
class TrackableSource;

class ImageTargetBuilder
{
public:
    static constexpr int32_t kMaxNameLength = 64;
    // The process-wide scan state.
    enum ScanState : int32_t
    {
        kNoScan = 0,
        kScanning = 1,
        kBuildRequested = 2
    };

    explicit ImageTargetBuilder(ImageTargets::ImageTargetBuilder* impl);
    virtual ~ImageTargetBuilder();
    ImageTargetBuilder(const ImageTargetBuilder&) = delete;
    ImageTargetBuilder& operator=(const ImageTargetBuilder&) = delete;

    // False at once while another build or fetch holds the lock; the
    // refusals log why at ERROR level.
    virtual bool build(const char* name, float sceneSizeWidth);
    // Telemetry event 50 with the scan counter (0 for the first scan).
    virtual void startScan();
    // Telemetry event 52 (not built) when a scan or build was under way.
    virtual void stopScan();
    // -1 while no scan runs.
    virtual int32_t getFrameQuality();
    // The built target's source once the build finished (null before, and
    // while another call holds the lock); the same object from then on.
    virtual TrackableSource* getTrackableSource();
    // The source getTrackableSource answered last (null before), without
    // fetching a new build.
    TrackableSource* issuedTrackableSource() const { return m_PublicSource.load(); }

    static int32_t scanState() { return s_ScanState.load(std::memory_order_relaxed); }

private:
    // The 32 characters of the platform's unique id, or empty.
    void uniqueId(char (&id)[33]) const;

    ImageTargets::ImageTargetBuilder* m_Impl;
    // Written under m_Lock; the fetch reads the two atomics before it tries
    // the lock. m_Lock is a leaf but for the telemetry recorder's locks.
    ImageTargets::TrackableSourceImpl* m_BuiltSource = nullptr;
    std::atomic<TrackableSource*> m_PublicSource{nullptr};
    std::atomic<bool> m_BuildPending{false};
    PLTextQueryFunction m_UniqueIdFunction = nullptr;
    bool m_Scanning = false;
    // The scan number of the diagnostics: 1 for the first, 0 after 255.
    std::atomic<uint8_t> m_ScanCounter{0};
    KitMutex* m_Lock;

    static std::atomic<int32_t> s_ScanState;
};
}
