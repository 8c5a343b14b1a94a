#pragma once
#include <cstdint>

#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Api/Base/TrackerBridge.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Graph/Attribute.h"

// The frame-marker tracker as the public API reaches it: the implementation
// with its markers, the bridge registered as "MarkerTracker" and the
// per-frame result attribute. Least forms with settable answers (accepting by
// default); the frame-marker tracker grows them in place.
namespace VRIX
{
class NodeFactory;
}

namespace VRIX::FrameMarkers
{
// The "MarkerTracker" node class (a new factory per call): the marker
// pipeline's area installs it in the kit's start-up road; without it the
// tracker registers no node class and keeps the least form.
using MarkerTrackerNodeType = NodeFactory* (*)();
void SetMarkerTrackerNodeType(MarkerTrackerNodeType type);

// The marker node's handle for one target (a single marker or a
// multi-marker target): what a frame marker asks of its target. The node
// makes and deletes it. Its name, size and set size take the node's target
// lock, so a size set on the application's thread never tears the size a
// frame reads.
class MarkerTargetHandle
{
public:
    // A single-marker target of a frame-identifier marker.
    static constexpr int32_t kFrameIdMarker = 0;
    static constexpr int32_t kOtherTarget = 3;

    MarkerTargetHandle(int32_t kind, const char* name, const Vec2F& size, KitMutex& targetLock)
        : m_Kind(kind), m_Name(name != nullptr ? name : ""), m_Size(size), m_Lock(targetLock)
    {
    }
    virtual ~MarkerTargetHandle() = default;
    MarkerTargetHandle(const MarkerTargetHandle&) = delete;
    MarkerTargetHandle& operator=(const MarkerTargetHandle&) = delete;

    virtual int32_t kind() const { return m_Kind; }
    // The target's name (it never changes).
    virtual const KitString& name() const;
    // The single marker's size, copied under the target lock; (0, 0) for
    // any other target.
    virtual Vec2F size() const;
    // True when the single marker took the size; false for any other target.
    virtual bool setSize(const float* size);

private:
    int32_t m_Kind;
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
// the node's handle of its target (not owned), which answers its name,
// size and kind. Without a handle it answers the shared empty name, (0, 0),
// false and kind 3.
class FrameMarkerImpl
{
public:
    FrameMarkerImpl(int32_t markerId, MarkerTargetHandle* target, class MarkerTrackerImpl* owner)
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
    // The handle gets a copy of its own, never the caller's storage.
    virtual bool setSize(const Vec2F& size);
    virtual int32_t getMarkerId() const { return m_MarkerId; }
    // 0 for a frame-identifier marker the node tracks, else 3.
    virtual int32_t getMarkerKind() const;

    MarkerTargetHandle* target() const { return m_Target; }
    MarkerTrackerImpl* owner() const { return m_Owner; }

private:
    int32_t m_MarkerId;
    MarkerTargetHandle* m_Target;
    MarkerTrackerImpl* m_Owner;
};

class MarkerTrackerImpl : public Internal::TrackerImpl
{
    VRIX_TYPE(MarkerTrackerImpl, Internal::TrackerImpl)

public:
    struct Answers
    {
        bool start = true;
        // The node refuses to destroy a marker.
        bool destroyMarker = true;
    };

    // Deletes every listed marker, then the node (which deletes its
    // targets' handles).
    ~MarkerTrackerImpl() override;
    bool start() override;
    void stop() override { m_Started = false; }
    // The node class, once installed.
    int32_t nodeTypeCount() override;
    NodeFactory* nodeType(int32_t index) override;
    bool isStarted() const { return m_Started; }
    // A new marker appended to the list, or null when the node refuses it
    // (an identifier outside 0-511).
    FrameMarkerImpl* createMarker(const char* name, int32_t markerId, const Vec2F& size);
    // False when the marker is not listed or the node refuses; otherwise its
    // target goes, it leaves the list (later ones move up) and is deleted.
    bool destroyMarker(FrameMarkerImpl* marker);
    // The first listed marker of the identifier, or null.
    FrameMarkerImpl* getMarkerById(int32_t markerId);
    int32_t markerCount();
    MarkerTargetList& node() { return m_Node; }

    Answers answers;

private:
    KitMutex m_Lock;  // the list; then the node's target lock
    KitVector<FrameMarkerImpl*> m_Markers;
    MarkerTargetList m_Node;
    bool m_Started = false;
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
}
