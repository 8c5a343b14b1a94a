#pragma once
#include <atomic>
#include <cstdint>

#include "Tracking/Api/Base/TrackerBridge.h"
#include "Tracking/Api/Base/TrackingFrame.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Graph/SourceNode.h"

// What the kit keeps per camera device: the camera's source node in the
// shared graph with a "Reporter" at the end of its chain, the tracker pairs
// working on the camera, the newest processed frame (for the renderer), and
// the two uses of the camera that must not overlap, an initialised camera
// device and a change of its trackers.
namespace VRIX
{
class CameraDeviceImpl;
class NodeGraph;
class NodeHandleManager;

class CameraTrackingContext : public ReportListener
{
public:
    // Retains the camera node (null: a context without a chain, whose
    // trackers wait unattached); reads the platform's render hooks.
    CameraTrackingContext(CameraDeviceImpl* device, INode* cameraNode);
    explicit CameraTrackingContext(CameraDeviceImpl* device) : CameraTrackingContext(device, nullptr) {}
    virtual ~CameraTrackingContext();
    CameraTrackingContext(const CameraTrackingContext&) = delete;
    CameraTrackingContext& operator=(const CameraTrackingContext&) = delete;

    CameraDeviceImpl* device() const { return m_Device; }
    INode* cameraNode() const { return m_CameraNode.get(); }
    INode* reporter() const { return m_Reporter.get(); }
    NodeGraph* graph() const { return m_Graph; }

    // The camera registered as a source of the graph and a new Reporter
    // listened to behind it; false when the camera cannot be a source (one
    // already) or the two cannot be connected.
    bool attachToGraph(NodeGraph* graph, NodeHandleManager* leases);
    // The Reporter stops calling (a call in progress ends first), frames
    // handed out are deleted on their last release, the source goes.
    void detachFromGraph();

    // Inside a tracker change. False for nulls or when the implementation
    // refuses to attach (the vectors unchanged). A context without a chain
    // keeps the pair unattached.
    bool addTracker(Internal::Tracker* tracker, Internal::TrackerImpl* impl);
    // Nothing for a tracker not here (the others still hear of a sibling).
    void removeTracker(Internal::Tracker* tracker);
    // The tracker chain and every pair to the target, which must hold none
    // (both inside tracker changes).
    bool moveTrackersTo(CameraTrackingContext* target);
    Internal::Tracker* findTrackerByType(TypeId type);
    Internal::Tracker* findTrackerByName(const char* name);
    bool containsTracker(Internal::Tracker* tracker);
    Internal::TrackerImpl* implementationOf(Internal::Tracker* tracker);
    int32_t trackerCount() const { return static_cast<int32_t>(m_Trackers.size()); }
    Internal::Tracker* trackerAt(int32_t index) const;
    Internal::TrackerImpl* implementationAt(int32_t index) const;

    // The Reporter's call, on its worker thread: the frame of the newest
    // camera image with every tracker's results, to the listener and kept
    // as the newest frame.
    void onReport(AttributeStore& store, uint64_t argument) override;
    // A frame from the pool (retained).
    SmartPtr<TrackingFrame> acquireFrame();
    FramePool* framePool() const { return m_Pool.get(); }

    // Each succeeds (and sets its flag) only while neither flag is set; the
    // releases clear their flag.
    bool claimCamera();
    void releaseCamera();
    bool beginTrackerChange();
    void endTrackerChange();
    bool cameraClaimed();

    // Null detaches. Once the call returns no frame reaches the previous
    // listener. Without one, frames go to the registered camera-frame
    // receiver.
    void setStateListener(CameraFrameReceiver* listener);
    CameraFrameReceiver* stateListener();
    // A finished frame: to the listener, then kept as the newest.
    void publish(TrackingFrame* frame);
    // The newest frame, retained for the caller (null: none yet).
    SmartPtr<TrackingFrame> newestFrame();
    int64_t lastFrameTime() const { return m_LastFrameTime.load(std::memory_order_acquire); }

private:
    bool takeCameraFrame(AttributeStore& store, TrackingFrame& frame);

    CameraDeviceImpl* m_Device;  // not owned
    SmartPtr<INode> m_CameraNode;
    KitVector<Internal::Tracker*> m_Trackers;
    KitVector<Internal::TrackerImpl*> m_Implementations;  // parallel to m_Trackers
    SmartPtr<INode> m_Reporter;
    NodeGraph* m_Graph = nullptr;
    NodeHandleManager* m_Leases = nullptr;
    std::atomic<int64_t> m_LastFrameTime{0};
    SmartPtr<FramePool> m_Pool;
    // Lock order: the listener lock (held through a delivery, before the
    // listener's own locks), then the newest-frame lock. The flags lock is
    // held through a result collection, before the implementations' locks
    // and the pool lock; the pool lock is held while implementations detach.
    KitMutex m_ListenerLock;
    CameraFrameReceiver* m_Listener = nullptr;
    KitMutex m_NewestLock;
    SmartPtr<TrackingFrame> m_Newest;
    KitMutex m_FlagsLock;
    bool m_CameraClaimed = false;
    bool m_TrackerChange = false;
    KitVector<SmartPtr<Internal::Result>> m_Collected;  // reused by onReport (Reporter thread)
    using RenderModeHook = int32_t (*)(int32_t*);
    using RenderRequestHook = int32_t (*)();
    RenderModeHook m_GetRenderMode = nullptr;
    RenderRequestHook m_RequestRender = nullptr;
};
}
