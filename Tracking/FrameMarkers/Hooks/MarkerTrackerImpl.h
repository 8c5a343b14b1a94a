#pragma once
#include <cstdint>

#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Api/Base/TrackerBridge.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/FrameMarkers/Hooks/MarkerHandle.h"
#include "Tracking/Graph/Attribute.h"

// The frame-marker tracker as the public API reaches it: the implementation
// with its markers, the bridge registered as "MarkerTracker" and the
// per-frame result attribute. Least forms with settable answers (accepting by
// default); the frame-marker tracker grows them in place.
namespace VRIX
{
class INode;
class NodeFactory;
class NodeHandle;
}

namespace VRIX::FrameMarkers
{
// The "MarkerTracker" node class (a new factory per call): the marker
// pipeline's area installs it in the kit's start-up road; without it the
// tracker registers no node class and keeps the least form.
using MarkerTrackerNodeType = NodeFactory* (*)();
void SetMarkerTrackerNodeType(MarkerTrackerNodeType type);

// The least target list's handle for one target (a single marker or a
// multi-marker target). The list makes and deletes it. Its name, size and
// set size take the list's target lock.
class MarkerTargetHandle : public MarkerHandle
{
public:
    // A single-marker target of a frame-identifier marker.
    static constexpr int32_t kFrameIdMarker = 0;
    static constexpr int32_t kOtherTarget = 3;

    MarkerTargetHandle(int32_t kind, const char* name, const Vec2F& size, KitMutex& targetLock, int32_t markerId = -1)
        : m_Kind(kind), m_MarkerId(markerId), m_Name(name != nullptr ? name : ""), m_Size(size), m_Lock(targetLock)
    {
    }

    virtual int32_t kind() const { return m_Kind; }
    // The target's name (it never changes).
    virtual const KitString& name() const;
    // The single marker's size, copied under the target lock; (0, 0) for
    // any other target.
    virtual Vec2F size() const;
    // True when the single marker took the size; false for any other target.
    bool setSize(const float size[2]) override;

    int32_t getType() const override { return m_Kind == kFrameIdMarker ? kFrameMarker : kOtherTarget; }
    const KitString& getName() const override { return m_Name; }
    void getSize(float out[2]) const override;
    bool getMarkerId(int32_t& out) const override;

private:
    int32_t m_Kind;
    int32_t m_MarkerId;
    KitString m_Name;
    Vec2F m_Size;  // under the target lock
    KitMutex& m_Lock;
};

// The least target list of the "MarkerTracker" node (the node itself is
// vrix_frame_markers' MarkerTrackerNode): its targets' handles, made and deleted
// here, under its target lock (a leaf). Frame-identifier markers take the
// identifiers 0 to 511.
class MarkerTargetList
{
public:
    static constexpr int32_t kMaxMarkerId = 511;

    MarkerTargetList() = default;
    // Deletes every handle left.
    ~MarkerTargetList();
    MarkerTargetList(const MarkerTargetList&) = delete;
    MarkerTargetList& operator=(const MarkerTargetList&) = delete;

    // A frame-identifier marker's single-marker target, or null for an
    // identifier outside 0-511.
    MarkerTargetHandle* createFrameMarker(const char* name, int32_t markerId, const Vec2F& size);
    // Removes the target and deletes its handle; false for a handle the node
    // does not hold (null among them).
    bool destroyMarker(MarkerTargetHandle* handle);
    uint64_t targetCount() const;

private:
    mutable KitMutex m_TargetLock;
    KitVector<MarkerTargetHandle*> m_Targets;  // under the target lock
};

// One frame marker the tracker's implementation keeps: its identifier and
// the handle of its target (the node's, or the least list's; not owned),
// which answers its name, size and kind. Without a handle it answers the
// shared empty name, (0, 0), false and kind 3.
class FrameMarkerImpl
{
public:
    FrameMarkerImpl(int32_t markerId, MarkerHandle* target, class MarkerTrackerImpl* owner)
        : m_MarkerId(markerId), m_Target(target), m_Owner(owner)
    {
    }
    // Releases nothing: the handle is the node's, the list entry the owner's.
    virtual ~FrameMarkerImpl() = default;
    FrameMarkerImpl(const FrameMarkerImpl&) = delete;
    FrameMarkerImpl& operator=(const FrameMarkerImpl&) = delete;

    virtual const KitString& getName() const;
    // A copy of the target's size.
    virtual Vec2F getSize() const;
    // The handle gets a copy of its own, never the caller's storage; with a
    // node, outside any frame (the owner's locks).
    virtual bool setSize(const Vec2F& size);
    virtual int32_t getMarkerId() const { return m_MarkerId; }
    // 0 for a frame-identifier marker the node tracks, else 3.
    virtual int32_t getMarkerKind() const;

    MarkerHandle* target() const { return m_Target; }
    MarkerTrackerImpl* owner() const { return m_Owner; }

private:
    int32_t m_MarkerId;
    MarkerHandle* m_Target;
    MarkerTrackerImpl* m_Owner;
};

// One found marker: its marker identifier and pose.
class MarkerResult : public Internal::Result
{
    VRIX_TYPE(MarkerResult, Internal::Result)

public:
    MarkerResult(AttributePool* pool = nullptr, int32_t pooled = 0) : Internal::Result(pool, pooled) {}
    void reset() override
    {
        markerId = -1;
        pose = Matrix34F{};
        BaseAttribute::reset();
    }

    int32_t markerId = -1;
    Matrix34F pose{};
};

// The tracker's own results, pooled by it: the fields stay the landed
// MarkerResult's, where the state updater reads them.
class MarkerResultImpl : public MarkerResult
{
    VRIX_TYPE(MarkerResultImpl, MarkerResult)

public:
    int32_t getId() const { return markerId; }
    Matrix34F getPose() const { return pose; }
};

// With the "MarkerTracker" node (attached behind the camera when its class
// is installed) the markers are the node's targets and the results its
// published poses; without one, the least target list answers.
//
// Lock order: the marker lock, then the node's processing lock (taken by
// createFrameMarker, destroyMarker and a marker's size change, so no frame
// sees a half-changed target list); the pool lock is a leaf.
class MarkerTrackerImpl : public Internal::TrackerImpl
{
    VRIX_TYPE(MarkerTrackerImpl, Internal::TrackerImpl)

public:
    struct Answers
    {
        bool start = true;
        // The least list refuses to destroy a marker.
        bool destroyMarker = true;
    };

    MarkerTrackerImpl();
    // Deletes every listed marker, then the pooled results.
    ~MarkerTrackerImpl() override;
    bool start() override;
    void stop() override;
    bool initialise() override;
    void deinitialise() override;
    // The node class, once installed.
    int32_t nodeTypeCount() override;
    NodeFactory* nodeType(int32_t index) override;
    bool attach(NodeGraph* graph, INode* camera, NodeHandleManager* leases) override;
    void detach() override;
    void setCameraNode(INode* camera) override;
    void collectFrameResults(AttributeStore& store, KitVector<SmartPtr<Internal::Result>>& results,
                             KitTimestamp frameTime) override;
    bool reclaimResult(Internal::Result* result) override;
    // The node reads the camera's calibration from the graph, works at the
    // camera's capture size and asks the camera for the formats it needs;
    // outside any frame (the node's processing lock).
    void onCameraChanged(const CameraModeView* record) override;
    bool isStarted() const { return m_Started; }
    bool hasNode() const;
    // The node behind the lease, or null.
    INode* markerNode() const;

    // A new marker appended to the list, or null when the node refuses it
    // (an identifier outside 0-511, a name taken).
    FrameMarkerImpl* createFrameMarker(const char* name, int32_t markerId, const Vec2F& size);
    // False when the marker is not listed or the node refuses; otherwise its
    // target goes, it leaves the list (later ones move up) and is deleted.
    bool destroyMarker(FrameMarkerImpl* marker);
    int32_t getNumMarkers();
    // Null outside [0, count).
    FrameMarkerImpl* getMarker(int32_t index);
    // The first listed marker of the identifier, or null.
    FrameMarkerImpl* getMarkerById(int32_t markerId);
    // The marker's size set outside any frame.
    bool setMarkerSize(MarkerHandle* handle, const float size[2]);
    MarkerTargetList& node() { return m_Node; }
    uint64_t pooledResultCount();

    Answers answers;

private:
    // The node's interface, or null without a node.
    IMarkerTracker* markerFace() const;

    KitMutex m_Lock;  // the marker lock: the list; then the node's processing lock
    KitVector<FrameMarkerImpl*> m_Markers;
    MarkerTargetList m_Node;
    SmartPtr<INode> m_Camera;
    SmartPtr<NodeHandle> m_Lease;
    uint32_t m_Client;
    KitMutex m_PoolLock;  // a leaf
    KitVector<SmartPtr<MarkerResultImpl>> m_Pool;
    struct Entry
    {
        int32_t markerId;
        const float* pose;
    };
    KitVector<Entry> m_ResultMap;  // under the marker lock
    bool m_Started = false;
    // Attached with the node class installed: the least list is not used.
    bool m_NodeRoad = false;
};

class MarkerTracker : public Internal::Tracker
{
    VRIX_TYPE(MarkerTracker, Internal::Tracker)

public:
    using Tracker::Tracker;
};

class MarkerTrackerBridge : public MarkerTracker
{
    VRIX_TYPE(MarkerTrackerBridge, MarkerTracker)

public:
    explicit MarkerTrackerBridge(MarkerTrackerImpl* impl) : MarkerTracker(impl) {}
    MarkerTrackerImpl* tracker() const { return static_cast<MarkerTrackerImpl*>(m_Impl); }
};

// "MarkerTracker".
Internal::TrackerFactory* MakeMarkerTrackerFactory();

}
