#pragma once
#include <cstdint>

#include "Tracking/Api/Base/TrackingFrame.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"

// What the kit keeps per camera device: the listener each processed frame
// goes to (the state updater), the newest frame (for the renderer), and the
// two uses of the camera that must not overlap, an initialised camera device
// and a change of its trackers. The trackers' chain in the node graph and
// the frames' pool join it with the shared graph.
namespace VRIX
{
class CameraDeviceImpl;

class CameraTrackingContext
{
public:
    explicit CameraTrackingContext(CameraDeviceImpl* device) : m_Device(device) {}
    ~CameraTrackingContext();
    CameraTrackingContext(const CameraTrackingContext&) = delete;
    CameraTrackingContext& operator=(const CameraTrackingContext&) = delete;

    CameraDeviceImpl* device() const { return m_Device; }

    // Each succeeds (and sets its flag) only while neither flag is set; the
    // releases clear their flag.
    bool claimCamera();
    void releaseCamera();
    bool beginTrackerChange();
    void endTrackerChange();
    bool cameraClaimed();

    // Null detaches. Once the call returns no frame reaches the previous
    // listener.
    void setStateListener(CameraFrameReceiver* listener);
    CameraFrameReceiver* stateListener();
    // A finished frame: to the listener, then kept as the newest.
    void publish(TrackingFrame* frame);
    // The newest frame, retained for the caller (null: none yet).
    SmartPtr<TrackingFrame> newestFrame();

private:
    CameraDeviceImpl* m_Device;  // not owned
    // Lock order: the listener lock (held through a delivery, before the
    // listener's own locks), then the newest-frame lock; the flags lock is a
    // leaf.
    KitMutex m_ListenerLock;
    CameraFrameReceiver* m_Listener = nullptr;
    KitMutex m_NewestLock;
    SmartPtr<TrackingFrame> m_Newest;
    KitMutex m_FlagsLock;
    bool m_CameraClaimed = false;
    bool m_TrackerChange = false;
};
}
