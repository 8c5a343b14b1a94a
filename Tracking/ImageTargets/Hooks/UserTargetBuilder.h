#pragma once
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Graph/NodeRequest.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/ImageTargets/Hooks/TargetImpl.h"

// The image tracker's builder of user-defined targets. While it scans it
// follows the plane finder's judgement of each frame; a build takes the
// frame's camera image best suited to a target (the one nearest 320 pixels
// wide) and prepares a trackable source from it.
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
    static constexpr int32_t kNoQuality = -1;

    // The image tracker's builder: it starts and stops the plane finder
    // (lease, may be null) for the tracker's client while it scans.
    ImageTargetBuilder(ImageTrackerImpl* tracker, NodeHandle* planeFinder, uint32_t client);
    virtual ~ImageTargetBuilder();
    ImageTargetBuilder(const ImageTargetBuilder&) = delete;
    ImageTargetBuilder& operator=(const ImageTargetBuilder&) = delete;

    // The plane finder's start for the client answers (true without one).
    virtual bool startScan();
    // False for an empty name, a width not above 0, no scan or no quality
    // reported yet; else the next frame with a camera image takes it.
    virtual bool build(const KitString& name, float sceneSizeWidth);
    // Stops the plane finder; the quality is unknown again.
    virtual void stopScan();
    // Once per processed frame, with the frame's attributes; nothing unless
    // a scan runs.
    virtual void onFrame(AttributeStore& store);
    // -1 while unknown (no scan, or no report since it started), else 0-2.
    virtual int32_t getFrameQuality() const { return m_FrameQuality.load(std::memory_order_acquire); }
    // The source of the last build once its image was taken (its identifier
    // text set), null before and while a build is pending. The builder's.
    virtual TrackableSourceImpl* getTrackableSource(const KitString& identifier);
    virtual bool isScanning() const { return m_Scanning.load(std::memory_order_acquire); }

    ImageTrackerImpl* tracker() const { return m_Tracker; }
    NodeHandle* planeFinder() const { return m_PlaneFinder.get(); }
    uint32_t client() const { return m_Client; }
    // The builder's copy of, or view on, the last image taken (read it only
    // while no frame runs).
    const ImageBuffer& image() const { return m_Image; }

private:
    // The chosen image into m_Image; false when there is none.
    bool takeCameraImage(AttributeStore& store);
    void readFrameQuality(AttributeStore& store);

    ImageTrackerImpl* m_Tracker;
    SmartPtr<NodeHandle> m_PlaneFinder;
    uint32_t m_Client;
    // The application's calls and the tracker's frames meet on these; the
    // request, image and source are under m_Lock, a leaf taken inside the
    // image tracker's frame lock.
    std::atomic<bool> m_Scanning{false};
    std::atomic<bool> m_BuildRequested{false};
    std::atomic<int32_t> m_FrameQuality{kNoQuality};
    KitMutex m_Lock;
    TrackableSourceImpl* m_Source;
    KitString m_TargetName;
    ImageBuffer m_Image;
    float m_TargetWidth = 0;
};
}
