#pragma once
#include <cstdint>

#include "Tracking/Base/KitString.h"
#include "Tracking/Graph/NodeRequest.h"
#include "Tracking/ImageTargets/Hooks/TargetImpl.h"

// The image tracker's builder of user-defined targets as the public builder
// reaches it. Least form with settable answers: a build is accepted while a
// scan runs, for a non-empty name and a positive scene width, unless the test
// refuses it; its source appears once the test says the build finished. The
// image tracker grows it in place.
namespace VRIX
{
class AttributeStore;
}

namespace VRIX::ImageTargets
{
class ImageTrackerImpl;

class ImageTargetBuilder
{
public:
    static constexpr int32_t kNoQuality = 255;
    struct Answers
    {
        int32_t frameQuality = 2;  // what a running scan reads
        bool build = true;
        bool finished = true;  // a build's source is ready when fetched
    };

    ImageTargetBuilder() = default;
    // The image tracker's builder: it starts and stops the plane finder
    // (lease, may be null) for the tracker's client while it scans.
    ImageTargetBuilder(ImageTrackerImpl* tracker, NodeHandle* planeFinder, uint32_t client);
    ~ImageTargetBuilder();
    ImageTargetBuilder(const ImageTargetBuilder&) = delete;
    ImageTargetBuilder& operator=(const ImageTargetBuilder&) = delete;

    // The plane finder's start for the client answers (true without one).
    bool startScan();
    void stopScan();
    bool isScanning() const { return m_Scanning; }
    // Once per processed frame, with the frame's attributes; only while a
    // scan runs.
    void onFrame(AttributeStore& store);
    uint64_t scannedFrames() const { return m_ScannedFrames; }
    ImageTrackerImpl* tracker() const { return m_Tracker; }
    NodeHandle* planeFinder() const { return m_PlaneFinder.get(); }
    uint32_t client() const { return m_Client; }
    // 255 while no scan runs.
    int32_t getFrameQuality() const { return m_Scanning ? answers.frameQuality : kNoQuality; }
    bool build(const KitString& name, float sceneSizeWidth);
    // The finished build's source (kept by the builder until the next
    // build), made under the unique id; null before.
    TrackableSourceImpl* getTrackableSource(const KitString& uniqueId);
    const KitString& lastUniqueId() const { return m_UniqueId; }
    int32_t buildCount() const { return m_Builds; }

    Answers answers;

private:
    ImageTrackerImpl* m_Tracker = nullptr;
    SmartPtr<NodeHandle> m_PlaneFinder;
    uint32_t m_Client = NodeHandleManager::kNoClient;
    uint64_t m_ScannedFrames = 0;
    bool m_Scanning = false;
    bool m_Pending = false;
    KitString m_Name;
    float m_Width = 0;
    KitString m_UniqueId;
    TrackableSourceImpl* m_Source = nullptr;
    int32_t m_Builds = 0;
};
}
