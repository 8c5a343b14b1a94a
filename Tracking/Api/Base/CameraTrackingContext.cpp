/*
 * Ties one camera to the shared graph and to the trackers working on it. A Reporter node ends the
 * camera's chain, and whatever the trackers insert sits between the two. Each report runs
 * onReport, which takes a new camera frame from the store, adds the images and tracker results of
 * the same time to a pooled frame and passes it to publish. Trackers and implementations sit in
 * two arrays that share their indexes, so a change must touch both. Callers bracket such changes
 * with beginTrackerChange and endTrackerChange, which keep them apart from result collection.
 */
#include "Tracking/Api/Base/CameraTrackingContext.h"

#include <cstring>

#include "Tracking/Graph/AttributeKinds.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/PlatformCamera.h"

namespace VRIX
{
CameraTrackingContext::CameraTrackingContext(CameraDeviceImpl* device, INode* cameraNode)
    : m_Device(device), m_CameraNode(cameraNode), m_Pool(new FramePool())
{
    const char* extensions = PLGetString(kPLStringExtensions);
    // Without the extension both hooks stay null, and onReport then skips its render request.
    if (extensions != nullptr && std::strstr(extensions, "AR_EXT_BX_VRIX") != nullptr)
    {
        m_GetRenderMode = reinterpret_cast<RenderModeHook>(PLGetExtensionFunction("arrgm"));
        m_RequestRender = reinterpret_cast<RenderRequestHook>(PLGetExtensionFunction("arrrr"));
    }
}

CameraTrackingContext::~CameraTrackingContext()
{
    // After an explicit detach this finds the Reporter and the graph already null, so neither is
    // taken down twice.
    detachFromGraph();
}

// ---- the chain -------------------------------------------------------------------

namespace
{
ISourceNode* SourceOf(INode* node)
{
    // A null node and a node without the interface both give null, so callers need a single test.
    return node != nullptr ? node->node()->findInterface<ISourceNode>() : nullptr;
}

IReporter* ReporterOf(INode* node)
{
    return node != nullptr ? node->node()->findInterface<IReporter>() : nullptr;
}

// The node behind output port 0, held; null when it is not connected.
SmartPtr<INode> Downstream(INode* node)
{
    OutputPort* port = node != nullptr ? node->getOutput(0) : nullptr;
    InputPort* target = port != nullptr ? port->getTarget() : nullptr;
    BaseNode* next = target != nullptr ? target->node() : nullptr;
    return SmartPtr<INode>(next != nullptr ? next->getINode() : nullptr);
}
}

bool CameraTrackingContext::attachToGraph(NodeGraph* graph, NodeHandleManager* leases)
{
    // A false return below undoes nothing: the members set so far stay until detachFromGraph runs.
    m_Graph = graph;
    m_Leases = leases;
    if (graph == nullptr)
        return false;
    ISourceNode* source = SourceOf(m_CameraNode.get());
    if (source == nullptr || !graph->addSource(source))
        return false;
    SmartPtr<INode> reporter(graph->createNode("Reporter", nullptr));
    m_Reporter = reporter;
    IReporter* listener = ReporterOf(m_Reporter.get());
    if (listener == nullptr)
        return false;
    // The entry list is changed under the process lock for the same reason as in detachFromGraph.
    m_Reporter->lockProcessing();
    listener->addEntry(this, 0);
    m_Reporter->unlockProcessing();
    if (m_CameraNode->getOutputCount() < 1 || m_Reporter->getInputCount() < 1)
        return false;
    // Connecting comes last, so the listener is already registered when the first data can reach
    // the Reporter.
    return ConnectNodes(m_CameraNode.get(), m_Reporter.get());
}

void CameraTrackingContext::detachFromGraph()
{
    if (IReporter* reporter = ReporterOf(m_Reporter.get()))
    {
        // The Reporter calls its listeners under its process lock: taking it
        // waits for a call in progress, and no call sees the list change.
        m_Reporter->lockProcessing();
        reporter->removeEntries(this);
        m_Reporter->unlockProcessing();
    }
    // Closed only after the listener is gone: by now no onReport is running that could still be
    // filling a frame.
    m_Pool->close();
    if (m_Graph != nullptr)
    {
        if (ISourceNode* source = SourceOf(m_CameraNode.get()))
            m_Graph->removeSource(source);
        // A null graph also marks the context as having no chain; addTracker, removeTracker and
        // moveTrackersTo test for it.
        m_Graph = nullptr;
    }
    m_Reporter = nullptr;
    m_CameraNode = nullptr;
    // newestFrame may be copying the pointer on another thread, so it is cleared under the same
    // lock.
    KitLockGuard<KitMutex> guard(m_NewestLock);
    m_Newest = nullptr;
}

// ---- trackers ------------------------------------------------------------------------

bool CameraTrackingContext::addTracker(Internal::Tracker* tracker, Internal::TrackerImpl* impl)
{
    if (tracker == nullptr || impl == nullptr)
        return false;
    const bool chained = m_Graph != nullptr && m_CameraNode != nullptr;
    // The siblings are told before the chain changes, and also when the attach below is then
    // refused.
    for (Internal::TrackerImpl* sibling : m_Implementations)
        if (sibling != nullptr)
            sibling->beforeSiblingAttach();
    // Attaching comes before either array grows, so a refusal leaves both as they were.
    if (chained && !impl->attach(m_Graph, m_CameraNode.get(), m_Leases))
        return false;
    if (!m_Trackers.pushBack(tracker))
        return false;
    if (!m_Implementations.pushBack(impl))
    {
        // Takes the tracker back out, or every later index would pair a tracker with the wrong
        // implementation.
        m_Trackers.erase(m_Trackers.size() - 1);
        return false;
    }
    return true;
}

void CameraTrackingContext::removeTracker(Internal::Tracker* tracker)
{
    for (Internal::TrackerImpl* sibling : m_Implementations)
        if (sibling != nullptr)
            sibling->beforeSiblingAttach();
    for (uint64_t i = 0; i < m_Trackers.size(); ++i)
    {
        // A null argument matches nothing, not even an empty slot.
        if (m_Trackers[i] != tracker || tracker == nullptr)
            continue;
        Internal::TrackerImpl* impl = m_Implementations[i];
        m_Trackers.erase(i);
        m_Implementations.erase(i);
        const bool chained = m_Graph != nullptr && m_CameraNode != nullptr;
        // forgetLocked and detach run under one hold of the pool lock, in this order, so no other
        // holder of that lock meets the implementation between the two steps.
        m_Pool->whileLocked([&] {
            m_Pool->forgetLocked(impl);
            if (impl != nullptr && chained)
                impl->detach();
        });
        return;
    }
}

bool CameraTrackingContext::moveTrackersTo(CameraTrackingContext* target)
{
    // An empty target has no tracker order of its own to merge with, so the pairs keep their
    // indexes when appended.
    if (target == nullptr || target == this || !target->m_Trackers.empty())
        return false;
    const bool chained = m_Graph != nullptr && m_CameraNode != nullptr && m_Reporter != nullptr;
    const bool targetChained = target->m_Graph != nullptr && target->m_CameraNode != nullptr;
    if (chained)
    {
        for (Internal::TrackerImpl* impl : m_Implementations)
            if (impl != nullptr)
                impl->beforeSiblingAttach();
        // The chain between the camera and the Reporter moves as it is.
        SmartPtr<INode> first = Downstream(m_CameraNode.get());
        // Finds the last node before the Reporter. For camera, A, B, Reporter the walk ends with
        // first = A and last = B. Without tracker nodes first is the Reporter itself and the loop
        // does not run; a chain that ends before the Reporter resets last. In both cases last is
        // null and no link is touched.
        SmartPtr<INode> last;
        for (SmartPtr<INode> at = first; at != nullptr && at.get() != m_Reporter.get();)
        {
            SmartPtr<INode> next = Downstream(at.get());
            if (next == nullptr)
            {
                last = nullptr;
                break;
            }
            last = at;
            at = next;
        }
        if (first != nullptr && first.get() != m_Reporter.get() && last != nullptr)
        {
            // Both ends of the tracker chain are cut and the gap is closed, so this camera keeps
            // reporting frames, now without tracker nodes. The links between first and last stay
            // untouched.
            DisconnectNodes(m_CameraNode.get(), first.get(), -1);
            DisconnectNodes(last.get(), m_Reporter.get(), -1);
            ConnectNodes(m_CameraNode.get(), m_Reporter.get());
            if (targetChained && target->m_Reporter != nullptr)
            {
                // The target's direct link from camera to Reporter makes room for the moved chain.
                DisconnectNodes(target->m_CameraNode.get(), target->m_Reporter.get(), -1);
                ConnectNodes(target->m_CameraNode.get(), first.get());
                ConnectNodes(last.get(), target->m_Reporter.get());
            }
        }
    }
    else if (!chained && targetChained)
    {
        // Pairs that waited without a chain attach to the target's camera.
        for (uint64_t i = 0; i < m_Implementations.size(); ++i)
            if (m_Implementations[i] != nullptr &&
                !m_Implementations[i]->attach(target->m_Graph, target->m_CameraNode.get(), target->m_Leases))
                return false;
    }
    // This context's pool forgets every implementation before the pairs appear in the target, all
    // under one hold of the pool lock.
    m_Pool->whileLocked([&] {
        for (Internal::TrackerImpl* impl : m_Implementations)
            m_Pool->forgetLocked(impl);
        for (uint64_t i = 0; i < m_Trackers.size(); ++i)
        {
            target->m_Trackers.pushBack(m_Trackers[i]);
            target->m_Implementations.pushBack(m_Implementations[i]);
        }
        m_Trackers.reserve(0);
        m_Implementations.reserve(0);
    });
    return true;
}

Internal::Tracker* CameraTrackingContext::findTrackerByType(TypeId type)
{
    // Uses == on the type id, where findTrackerByName compares characters. The first match in the
    // order of adding wins.
    for (Internal::Tracker* tracker : m_Trackers)
        if (tracker != nullptr && tracker->typeName() == type)
            return tracker;
    return nullptr;
}

Internal::Tracker* CameraTrackingContext::findTrackerByName(const char* name)
{
    if (name == nullptr)
        return nullptr;
    for (Internal::Tracker* tracker : m_Trackers)
        if (tracker != nullptr && std::strcmp(tracker->typeName(), name) == 0)
            return tracker;
    return nullptr;
}

bool CameraTrackingContext::containsTracker(Internal::Tracker* tracker)
{
    for (Internal::Tracker* held : m_Trackers)
        if (held != nullptr && held == tracker)
            return true;
    return false;
}

Internal::TrackerImpl* CameraTrackingContext::implementationOf(Internal::Tracker* tracker)
{
    // Relies on the parallel arrays: the index found in one is used directly in the other.
    for (uint64_t i = 0; i < m_Trackers.size(); ++i)
        if (m_Trackers[i] != nullptr && m_Trackers[i] == tracker)
            return m_Implementations[i];
    return nullptr;
}

Internal::Tracker* CameraTrackingContext::trackerAt(int32_t index) const
{
    // The range test comes before the cast, which would turn -1 into a huge unsigned index.
    return index >= 0 && index < trackerCount() ? m_Trackers[static_cast<uint64_t>(index)] : nullptr;
}

Internal::TrackerImpl* CameraTrackingContext::implementationAt(int32_t index) const
{
    return index >= 0 && index < trackerCount() ? m_Implementations[static_cast<uint64_t>(index)] : nullptr;
}

// ---- frames ----------------------------------------------------------------------------

SmartPtr<TrackingFrame> CameraTrackingContext::acquireFrame()
{
    return m_Pool->acquire();
}

bool CameraTrackingContext::takeCameraFrame(AttributeStore& store, TrackingFrame& frame)
{
    const KitString& cameraName = m_CameraNode->getInstanceName();
    // The time of the last frame taken, which the next one must exceed: after 100, a candidate at
    // 100 is passed over and one at 133 is taken. It starts at 0, so a frame needs a positive
    // time.
    const int64_t last = m_LastFrameTime.load(std::memory_order_acquire);
    SmartPtr<AttributeList> frames = store.queryByType(AttributeCameraFrame::typeId());
    for (uint64_t i = 0; i < frames->size(); ++i)
    {
        auto* candidate = static_cast<AttributeCameraFrame*>(frames->at(i));
        const int64_t time = candidate->dataTime().toNanoseconds();
        if (!candidate->name().equals("camera-image") || !candidate->source().equals(cameraName) || time <= last)
            continue;
        // onReport reads this value back as the time that images and results have to match.
        m_LastFrameTime.store(time, std::memory_order_release);
        // A candidate without a platform frame still counts as the camera's frame; the tracking
        // frame then gets null here.
        frame.setPlatformFrame(candidate->frame != nullptr ? candidate->frame->frame() : nullptr);
        frame.addAttribute(candidate);
        return true;
    }
    return false;
}

void CameraTrackingContext::onReport(AttributeStore& store, uint64_t)
{
    if (m_CameraNode == nullptr)
        return;
    SmartPtr<TrackingFrame> frame = acquireFrame();
    // When the store holds nothing newer, as when the same image is reported again, nothing is
    // published and the acquired frame is simply released.
    if (!takeCameraFrame(store, *frame))
        return;
    const int64_t time = m_LastFrameTime.load(std::memory_order_acquire);
    const KitString& cameraName = m_CameraNode->getInstanceName();
    SmartPtr<AttributeList> images = store.queryByType(AttributeImage::typeId());
    for (uint64_t i = 0; i < images->size(); ++i)
    {
        auto* image = static_cast<AttributeImage*>(images->at(i));
        // Only images of exactly the taken frame's time are added, so a frame never mixes two
        // exposures of the camera.
        if (image->name().equals("camera-image") && image->source().equals(cameraName) &&
            image->dataTime().toNanoseconds() == time)
        {
            frame->addImage(image->getImage());
            frame->addAttribute(image);
        }
    }
    {
        // A tracker change waits for a collection; a collection never sees a
        // half-changed tracker set.
        KitLockGuard<KitMutex> guard(m_FlagsLock);
        // During a tracker change the frame still goes out, with its images but without results.
        if (!m_TrackerChange)
            for (Internal::TrackerImpl* impl : m_Implementations)
            {
                if (impl == nullptr)
                    continue;
                // Emptied before each implementation, so that every result is added under the one
                // that produced it.
                m_Collected.reserve(0);
                impl->collectFrameResults(store, m_Collected, KitTimestamp::fromNanoseconds(time));
                for (const SmartPtr<Internal::Result>& result : m_Collected)
                    frame->addResult(result.get(), impl);
            }
        // Drops the last references here; otherwise they would keep results alive until the next
        // report.
        m_Collected.reserve(0);
    }
    // Called after the flags lock is released, so the listener's update does not run while that
    // lock is held.
    publish(frame.get());
    if (m_GetRenderMode != nullptr && m_RequestRender != nullptr)
    {
        // The request follows publish, so a render it triggers can already get this frame from
        // newestFrame. The mode starts at 0, so a hook that leaves it unwritten requests nothing.
        int32_t mode = 0;
        if (m_GetRenderMode(&mode) == 0 && mode == 2)
            m_RequestRender();
    }
}

// ---- flags and listener ------------------------------------------------------------------

bool CameraTrackingContext::claimCamera()
{
    KitLockGuard<KitMutex> guard(m_FlagsLock);
    // Testing both flags under one lock makes the two uses exclude each other, and a second claim
    // fails until the first is released.
    if (m_CameraClaimed || m_TrackerChange)
        return false;
    m_CameraClaimed = true;
    return true;
}

void CameraTrackingContext::releaseCamera()
{
    // Clears the flag whoever set it, so only a caller whose claimCamera returned true may call
    // this.
    KitLockGuard<KitMutex> guard(m_FlagsLock);
    m_CameraClaimed = false;
}

bool CameraTrackingContext::beginTrackerChange()
{
    // onReport holds this lock while collecting, so the call waits for a collection in progress;
    // later ones see the flag and skip the trackers.
    KitLockGuard<KitMutex> guard(m_FlagsLock);
    if (m_CameraClaimed || m_TrackerChange)
        return false;
    m_TrackerChange = true;
    return true;
}

void CameraTrackingContext::endTrackerChange()
{
    KitLockGuard<KitMutex> guard(m_FlagsLock);
    m_TrackerChange = false;
}

bool CameraTrackingContext::cameraClaimed()
{
    KitLockGuard<KitMutex> guard(m_FlagsLock);
    return m_CameraClaimed;
}

void CameraTrackingContext::setStateListener(CameraFrameReceiver* listener)
{
    // publish holds this lock throughout a delivery, which makes the call wait for one in
    // progress. Calling it from inside update would request a lock the same thread already holds.
    KitLockGuard<KitMutex> guard(m_ListenerLock);
    m_Listener = listener;
}

CameraFrameReceiver* CameraTrackingContext::stateListener()
{
    KitLockGuard<KitMutex> guard(m_ListenerLock);
    return m_Listener;
}

void CameraTrackingContext::publish(TrackingFrame* frame)
{
    if (frame == nullptr)
        return;
    // The argument is a raw pointer; this reference keeps the frame alive through the delivery and
    // is the one stored as newest.
    const SmartPtr<TrackingFrame> held(frame);
    {
        KitLockGuard<KitMutex> guard(m_ListenerLock);
        if (m_Listener != nullptr)
            m_Listener->update(frame);
        else
            DeliverCameraFrame(frame);
    }
    // Declared outside the block so that the old frame's reference is dropped after the
    // newest-frame lock is free, and its release never runs under that lock.
    SmartPtr<TrackingFrame> previous;
    {
        KitLockGuard<KitMutex> guard(m_NewestLock);
        previous = m_Newest;
        // Stored after the delivery: a listener that calls newestFrame during update still gets
        // the previous frame.
        m_Newest = held;
    }
}

SmartPtr<TrackingFrame> CameraTrackingContext::newestFrame()
{
    KitLockGuard<KitMutex> guard(m_NewestLock);
    // The copy is retained while the lock is held, so publish cannot drop the last reference
    // between reading and retaining.
    return m_Newest;
}
}
