#pragma once
#include <cstdint>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/BaseNode.h"
#include "Tracking/Graph/KitType.h"

// Every tracker is a pair: a small public-facing bridge (a Tracker) and the
// implementation that owns the tracker's graph node (a TrackerImpl). Factories
// make pairs by kind name; the TrackerRegistry keeps them. These are the
// kit's internal classes (the public Tracker of the API is another class), so
// they live in VRIX::Internal and name themselves with the graph's type tags.
namespace VRIX
{
class AttributeFactory;
class AttributeStore;
class CameraDeviceImpl;
class INode;
class NodeFactory;
class NodeGraph;
class NodeHandleManager;
class State;
class TrackingFrame;
class UsageEventSink;
class KitIdPool;
class CameraModeView;
struct BackgroundConfig;

// The tracking frame a State shows (null: none) for the trackers' draw and
// bind hooks, which sit below the API layer where State lives and so cannot
// read one: the API layer installs the reader (without it every State reads
// as frameless). The frame lives as long as the State does.
using StateFrameReader = const TrackingFrame* (*)(const State& state);
void SetStateFrameReader(StateFrameReader reader);
const TrackingFrame* TrackingFrameOf(const State& state);

namespace Internal
{
// What a tracker reports for one trackable in one frame: one of the kind's
// result attributes, pooled by the tracker (or the graph's attribute pool)
// that made it and offered back to its implementation when the frame that
// carried it is recycled.
class Result : public BaseAttribute
{
    VRIX_TYPE(Result, BaseAttribute)

public:
    Result(AttributePool* pool = nullptr, int32_t pooled = 0) : BaseAttribute(pool, pooled) {}
};

class TrackerImpl : public BaseType
{
    VRIX_TYPE(TrackerImpl, BaseType)

public:
    ~TrackerImpl() override = default;
    virtual bool start() = 0;
    virtual void stop() = 0;
    // Once after attach; a failure undoes the creation.
    virtual bool initialise() { return true; }
    // Before the implementation is deleted: the tracker's own objects go and
    // its node ends its work.
    virtual void deinitialise() {}

    // The node and attribute classes the kind adds to the shared graph, once
    // per kind: each call answers a new factory (the graph or its pool takes
    // it) or null (skipped).
    virtual int32_t nodeTypeCount() { return 0; }
    virtual NodeFactory* nodeType(int32_t) { return nullptr; }
    virtual int32_t attributeTypeCount() { return 0; }
    virtual AttributeFactory* attributeType(int32_t) { return nullptr; }

    // Makes the tracker's node in the graph behind the camera's source node
    // (shared nodes come from the lease registry); false refuses the pair.
    virtual bool attach(NodeGraph*, INode*, NodeHandleManager*) { return true; }
    // Drops the tracker's node.
    virtual void detach() {}
    // Binds to another camera's source node (a camera switch).
    virtual void setCameraNode(INode*) {}
    // Just before another tracker attaches to this one's camera.
    virtual void beforeSiblingAttach() {}
    // This frame's results (retained by the list) from the graph's store;
    // frameTime is the camera frame's data time.
    virtual void collectFrameResults(AttributeStore&, KitVector<SmartPtr<Result>>&, KitTimestamp) {}
    // A result of a recycled frame: true when the tracker took it back.
    virtual bool reclaimResult(Result*) { return false; }
    // The camera's mode (null without a profile) after a video mode was
    // selected.
    virtual void onCameraChanged(const CameraModeView*) {}

    // The six hooks every kind may keep as they are: each does nothing.
    virtual void setUsageEventQueue(UsageEventSink*) {}
    virtual void onSurfaceCreated() {}
    // After the camera image was drawn: the camera's background placement
    // and reflection code as the video-background renderer drew them.
    virtual void onVideoBackgroundRendered(const State&, const int32_t (&)[2], const int32_t (&)[2],
                                           const BackgroundConfig&)
    {
    }
    virtual void onVideoBackgroundBound(const State&, const int32_t (&)[2], const int32_t (&)[2]) {}
    virtual void onRenderSurface(const int32_t (&)[2], const int32_t (&)[2]) {}
    virtual void setIdAllocator(KitIdPool*) {}
};

class Tracker : public BaseType
{
    VRIX_TYPE(Tracker, BaseType)

public:
    explicit Tracker(TrackerImpl* impl) : m_Impl(impl) {}
    ~Tracker() override = default;
    virtual bool start() { return m_Impl != nullptr && m_Impl->start(); }
    virtual void stop()
    {
        if (m_Impl != nullptr)
            m_Impl->stop();
    }
    TrackerImpl* impl() const { return m_Impl; }

protected:
    TrackerImpl* m_Impl;
};

// One per kind of tracker; owned by the registry once registered.
class TrackerFactory
{
public:
    virtual ~TrackerFactory() = default;
    virtual const char* name() const = 0;
    // Makes the kind's bridge over a new implementation; false when it cannot.
    virtual bool create(Tracker*& tracker, TrackerImpl*& impl) = 0;
};

// The factory of a kind whose bridge is made over a default-made
// implementation.
template<class Bridge, class Impl>
class PairFactory : public TrackerFactory
{
public:
    explicit PairFactory(const char* name) : m_Name(name) {}
    const char* name() const override { return m_Name; }
    bool create(Tracker*& tracker, TrackerImpl*& impl) override
    {
        Impl* made = new Impl();
        impl = made;
        tracker = new Bridge(made);
        return true;
    }

private:
    const char* m_Name;
};
}

// What each camera device offers the tracker registry: its source node made
// in the shared graph, the device it stands for, and its calibration's image
// size (truncated to integers) for the trackers' render-surface hook. Not
// owned by the registry.
class CameraNodeFactory
{
public:
    // The new node's INode (held by the caller), or null.
    virtual SmartPtr<INode> createNode(NodeGraph& graph) = 0;
    virtual CameraDeviceImpl* camera() = 0;
    virtual void calibrationSize(int32_t (&size)[2]) = 0;

protected:
    ~CameraNodeFactory() = default;
};
}
