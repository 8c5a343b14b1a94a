/*
 * Keeps the list of frame markers behind the public tracker and turns the poses published for a
 * frame into results. Two roads answer the same calls: once attach finds the node class installed,
 * they go through the lease to the graph node, otherwise to the least target list held here. A
 * marker wrapper only borrows its target handle, so createFrameMarker and destroyMarker handle
 * both together under the marker lock. The usual order is attach, initialise, start, then
 * collectFrameResults for each frame, with reclaimResult returning result objects to the pool;
 * stop, deinitialise and detach undo these steps.
 */
#include "Tracking/FrameMarkers/Hooks/MarkerTrackerImpl.h"

#include <atomic>

#include "Tracking/FrameMarkers/Hooks/MarkerHandle.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/BaseNode.h"
#include "Tracking/Graph/CameraNode.h"
#include "Tracking/Graph/DeviceProfile.h"
#include "Tracking/Graph/NodeRequest.h"

namespace VRIX::FrameMarkers
{
VRIX_DEFINE_TYPE(IMarkerTracker, "IMarkerTracker")
VRIX_DEFINE_TYPE(MarkerTrackerImpl, "MarkerTrackerImpl")
VRIX_DEFINE_TYPE(MarkerTracker, "MarkerTracker")
VRIX_DEFINE_TYPE(MarkerTrackerBridge, "MarkerTrackerBridge")
VRIX_DEFINE_TYPE(MarkerResult, "MarkerResult")
VRIX_DEFINE_TYPE(MarkerResultImpl, "MarkerResultImpl")

namespace
{
// One value for the process, shared by all trackers. While it is null, nodeTypeCount answers 0 and
// attach leaves the tracker on the least list.
std::atomic<MarkerTrackerNodeType> g_NodeType{nullptr};

// What objects without a target answer: one empty name for all (made once,
// also when threads ask first at once) and the zero size.
const KitString& EmptyName()
{
    static const KitString empty;
    return empty;
}
}

const KitString& MarkerTargetHandle::name() const
{
    return m_Name;
}

Vec2F MarkerTargetHandle::size() const
{
    // No method changes the kind after construction, so it is tested without the lock; the size
    // can change at any time through setSize.
    if (m_Kind != kFrameIdMarker)
        return Vec2F{{0, 0}};
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Size;
}

void MarkerTargetHandle::getSize(float out[2]) const
{
    // Locking is left to size(), which returns both floats from one locked read, so width and
    // height belong together.
    const Vec2F copy = size();
    out[0] = copy.data[0];
    out[1] = copy.data[1];
}

bool MarkerTargetHandle::getMarkerId(int32_t& out) const
{
    // A handle made without an identifier holds -1. In that case out keeps the value the caller
    // gave it.
    if (m_Kind != kFrameIdMarker || m_MarkerId < 0)
        return false;
    out = m_MarkerId;
    return true;
}

bool MarkerTargetHandle::setSize(const float size[2])
{
    if (m_Kind != kFrameIdMarker || size == nullptr)
        return false;
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Size = Vec2F{{size[0], size[1]}};
    return true;
}

MarkerTargetList::~MarkerTargetList()
{
    for (MarkerTargetHandle* handle : m_Targets)
        delete handle;
}

MarkerTargetHandle* MarkerTargetList::createFrameMarker(const char* name, int32_t markerId, const Vec2F& size)
{
    // Both ends are valid: 0 and 511 pass, while -1 and 512 are refused before anything is
    // allocated.
    if (markerId < 0 || markerId > kMaxMarkerId)
        return nullptr;
    auto* handle = new MarkerTargetHandle(MarkerTargetHandle::kFrameIdMarker, name, size, m_TargetLock, markerId);
    KitLockGuard<KitMutex> guard(m_TargetLock);
    // The list owns a handle only once it is stored, so a failed append has to delete it here.
    if (!m_Targets.pushBack(handle))
    {
        delete handle;
        return nullptr;
    }
    return handle;
}

bool MarkerTargetList::destroyMarker(MarkerTargetHandle* handle)
{
    KitLockGuard<KitMutex> guard(m_TargetLock);
    // The search compares addresses only and reads the handle after a match, so an unknown pointer
    // is refused without being dereferenced. After the delete, a FrameMarkerImpl that still holds
    // this handle must not use it, which is why the tracker deletes its wrapper in the same call.
    for (uint64_t i = 0; i < m_Targets.size(); ++i)
        if (m_Targets[i] == handle && handle != nullptr)
        {
            m_Targets.erase(i);
            delete handle;
            return true;
        }
    return false;
}

uint64_t MarkerTargetList::targetCount() const
{
    KitLockGuard<KitMutex> guard(m_TargetLock);
    return m_Targets.size();
}

const KitString& FrameMarkerImpl::getName() const
{
    return m_Target != nullptr ? m_Target->getName() : EmptyName();
}

Vec2F FrameMarkerImpl::getSize() const
{
    float size[2] = {0, 0};
    if (m_Target != nullptr)
        m_Target->getSize(size);
    return Vec2F{{size[0], size[1]}};
}

bool FrameMarkerImpl::setSize(const Vec2F& size)
{
    if (m_Target == nullptr)
        return false;
    const float copy[2] = {size.data[0], size.data[1]};
    // The way through the owner takes the marker lock and, with a node, holds processing around
    // the change. A marker without an owner reaches the handle directly and has only the handle's
    // own locking.
    return m_Owner != nullptr ? m_Owner->setMarkerSize(m_Target, copy) : m_Target->setSize(copy);
}

int32_t FrameMarkerImpl::getMarkerKind() const
{
    return m_Target != nullptr && m_Target->getType() == MarkerHandle::kFrameMarker ? MarkerHandle::kFrameMarker
                                                                                    : MarkerHandle::kOtherTarget;
}

namespace
{
// The node's processing held, and no frame in progress, for its lifetime.
class ProcessingHold
{
public:
    explicit ProcessingHold(INode* node) : m_Node(node)
    {
        // The lock comes first so that no new frame can begin; the wait then only has to outlast
        // the one already running. In the reverse order a frame could start between the two calls.
        // The node pointer is borrowed and must outlive the hold.
        m_Node->lockProcessing();
        m_Node->waitUntilIdle();
    }
    ~ProcessingHold() { m_Node->unlockProcessing(); }
    ProcessingHold(const ProcessingHold&) = delete;
    ProcessingHold& operator=(const ProcessingHold&) = delete;

private:
    INode* m_Node;
};
}

void SetMarkerTrackerNodeType(MarkerTrackerNodeType type)
{
    // The release store pairs with the acquire loads below, so a thread that sees the function
    // also sees what was written before it was installed.
    g_NodeType.store(type, std::memory_order_release);
}

MarkerTrackerImpl::MarkerTrackerImpl() : m_Client(NodeHandleManager::kNoClient) {}

int32_t MarkerTrackerImpl::nodeTypeCount()
{
    return g_NodeType.load(std::memory_order_acquire) != nullptr ? 1 : 0;
}

NodeFactory* MarkerTrackerImpl::nodeType(int32_t index)
{
    // Loaded once into a local, so the null test and the call use the same value even if another
    // thread installs a different one meanwhile.
    const MarkerTrackerNodeType type = g_NodeType.load(std::memory_order_acquire);
    return type != nullptr && index == 0 ? type() : nullptr;
}

MarkerTrackerImpl::~MarkerTrackerImpl()
{
    // The node (or the least list) deletes the targets' handles.
    for (FrameMarkerImpl* marker : m_Markers)
        delete marker;
    m_Markers.clear();
}

bool MarkerTrackerImpl::hasNode() const
{
    return m_Lease && m_Lease->node() != nullptr;
}

INode* MarkerTrackerImpl::markerNode() const
{
    return m_Lease ? m_Lease->node() : nullptr;
}

IMarkerTracker* MarkerTrackerImpl::markerFace() const
{
    return hasNode() ? m_Lease->node()->node()->findInterface<IMarkerTracker>() : nullptr;
}

bool MarkerTrackerImpl::attach(NodeGraph* graph, INode* camera, NodeHandleManager* leases)
{
    // Without the node class the least list answers.
    if (graph == nullptr || camera == nullptr || leases == nullptr || nodeTypeCount() == 0)
        return true;
    // From here on the node answers, also once it is released.
    m_NodeRoad = true;
    // m_NodeRoad is already set, so a failure to acquire a node does not lead back to the least
    // list: createFrameMarker then gives null and start gives false.
    NodeSpec wanted;
    wanted.setRoot(camera);
    wanted.setNodeType("MarkerTracker");
    NodeHandleResult acquired = leases->getOrCreate(wanted, 0);
    m_Lease = acquired.handle;
    m_Client = acquired.client;
    if (!hasNode())
        return false;
    auto* vision = m_Lease->node()->node()->findInterface<IVisionTracker>();
    if (vision == nullptr)
        return false;
    // The node learns its camera by instance name, not by pointer. m_Camera is set only after
    // every step has succeeded, and initialise refuses to run without it.
    vision->setCameraName(camera->getInstanceName());
    m_Camera = camera;
    return true;
}

// m_NodeRoad stays set, so a detached tracker refuses start and new markers instead of turning to
// the least list. The wrappers stay listed too; deinitialise, which needs the lease, has to come
// before this call if they are to go.
void MarkerTrackerImpl::detach()
{
    m_Lease = nullptr;
    m_Client = NodeHandleManager::kNoClient;
    m_Camera = nullptr;
}

void MarkerTrackerImpl::setCameraNode(INode* camera)
{
    // The camera is stored even without a node. A null camera clears only this pointer; the node
    // keeps the camera name it was last given.
    m_Camera = camera;
    if (camera == nullptr || !hasNode())
        return;
    if (auto* vision = m_Lease->node()->node()->findInterface<IVisionTracker>())
        vision->setCameraName(camera->getInstanceName());
}

void MarkerTrackerImpl::onCameraChanged(const CameraModeView* record)
{
    if (!hasNode() || !m_Camera)
        return;
    auto* vision = m_Lease->node()->node()->findInterface<IVisionTracker>();
    auto* sequence = m_Camera->node()->findInterface<IImageSequence>();
    if (vision == nullptr || sequence == nullptr)
        return;
    // Filled while the node is held but used after the hold ends, so the camera's addOutputFormat
    // calls run with the node's processing released.
    KitVector<ImageFormatRecord> formats;
    {
        // The worker remakes its camera stage on a first frame: not meanwhile.
        ProcessingHold hold(m_Lease->node());
        // Each early return in this block also ends the hold through its destructor, so the node
        // cannot stay locked after a failure.
        if (!vision->setCalibration(nullptr))
            return;
        if (record != nullptr)
        {
            const CaptureBlock capture = record->captureBlock();
            vision->setImageSize(capture.width, capture.height);
        }
        if (!vision->getImageFormats(formats))
            return;
    }
    for (const ImageFormatRecord& format : formats)
        if (format.first != 0)
            sequence->addOutputFormat(format.width, format.height, format.format);
}

bool MarkerTrackerImpl::initialise()
{
    if (!m_NodeRoad)
        return true;
    if (!hasNode() || !m_Camera || !m_Lease->startTracking(m_Client))
        return false;
    // startTracking has readied the node, but frames should wait for start(), so the client is
    // deactivated again and m_Started is false on success.
    stop();
    return true;
}

void MarkerTrackerImpl::deinitialise()
{
    // On the least list nothing is torn down: its markers and targets outlive this call.
    if (!hasNode())
        return;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        // Only the wrappers go here; their target handles belong to the node.
        for (FrameMarkerImpl* marker : m_Markers)
            delete marker;
        m_Markers.clear();
    }
    {
        // The marker lock is already released, so the two locks are not nested here. Results
        // handed out earlier are not in the pool and are not touched.
        KitLockGuard<KitMutex> pool(m_PoolLock);
        m_Pool.clear();
    }
    m_Lease->stopTracking(m_Client);
}

bool MarkerTrackerImpl::start()
{
    // m_Started records the outcome, not the request: a refused activation leaves it false.
    if (m_NodeRoad)
        m_Started = hasNode() && m_Lease->activate(m_Client);
    else
        m_Started = answers.start;
    return m_Started;
}

void MarkerTrackerImpl::stop()
{
    if (hasNode())
        m_Lease->deactivate(m_Client);
    m_Started = false;
}

FrameMarkerImpl* MarkerTrackerImpl::createFrameMarker(const char* name, int32_t markerId, const Vec2F& size)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    MarkerHandle* target = nullptr;
    const float copy[2] = {size.data[0], size.data[1]};
    if (m_NodeRoad)
    {
        IMarkerTracker* face = markerFace();
        if (face == nullptr)
            return nullptr;
        // The hold ends with this block, so processing resumes before the wrapper is allocated.
        ProcessingHold hold(m_Lease->node());
        target = face->createFrameMarker(name, markerId, copy);
    }
    else
        target = m_Node.createFrameMarker(name, markerId, size);
    if (target == nullptr)
        return nullptr;
    auto* marker = new FrameMarkerImpl(markerId, target, this);
    // If the wrapper cannot be listed, its target is taken back as well. Otherwise a target would
    // remain that no listed marker leads to.
    if (!m_Markers.pushBack(marker))
    {
        if (m_NodeRoad)
        {
            ProcessingHold hold(m_Lease->node());
            markerFace()->destroyMarker(target);
        }
        else
            m_Node.destroyMarker(static_cast<MarkerTargetHandle*>(target));
        delete marker;
        return nullptr;
    }
    return marker;
}

bool MarkerTrackerImpl::destroyMarker(FrameMarkerImpl* marker)
{
    if (marker == nullptr)
        return false;
    KitLockGuard<KitMutex> guard(m_Lock);
    for (uint64_t i = 0; i < m_Markers.size(); ++i)
    {
        if (m_Markers[i] != marker)
            continue;
        // The target goes first. If that is refused, the wrapper stays listed and valid, so the
        // caller can go on using it.
        bool destroyed = false;
        if (m_NodeRoad)
        {
            IMarkerTracker* face = markerFace();
            if (face == nullptr)
                return false;
            ProcessingHold hold(m_Lease->node());
            destroyed = face->destroyMarker(marker->target());
        }
        else
            destroyed = answers.destroyMarker && m_Node.destroyMarker(static_cast<MarkerTargetHandle*>(marker->target()));
        if (!destroyed)
            return false;
        m_Markers.erase(i);
        delete marker;
        return true;
    }
    return false;
}

bool MarkerTrackerImpl::setMarkerSize(MarkerHandle* handle, const float size[2])
{
    KitLockGuard<KitMutex> guard(m_Lock);
    // The marker lock is enough here, because the handle's setSize takes the target lock itself.
    if (!m_NodeRoad)
        return handle->setSize(size);
    if (!hasNode())
        return false;
    ProcessingHold hold(m_Lease->node());
    return handle->setSize(size);
}

FrameMarkerImpl* MarkerTrackerImpl::getMarker(int32_t index)
{
    // The lock covers the lookup only. The returned pointer stays valid until destroyMarker,
    // deinitialise or the destructor deletes the marker, and an index can name another marker
    // after a removal.
    KitLockGuard<KitMutex> guard(m_Lock);
    return index >= 0 && static_cast<uint64_t>(index) < m_Markers.size() ? m_Markers[static_cast<uint64_t>(index)]
                                                                         : nullptr;
}

FrameMarkerImpl* MarkerTrackerImpl::getMarkerById(int32_t markerId)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    for (FrameMarkerImpl* marker : m_Markers)
        if (marker->getMarkerId() == markerId)
            return marker;
    return nullptr;
}

int32_t MarkerTrackerImpl::getNumMarkers()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return static_cast<int32_t>(m_Markers.size());
}

void MarkerTrackerImpl::collectFrameResults(AttributeStore& store, KitVector<SmartPtr<Internal::Result>>& results,
                                            KitTimestamp frameTime)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    const SmartPtr<AttributeList> poses = store.queryByType(AttributePose::typeId());
    m_ResultMap.clear();
    for (uint64_t i = 0; i < poses->size(); ++i)
    {
        const auto* pose = static_cast<const AttributePose*>(poses->at(i));
        // A pose counts only if it carries exactly this frame's time, comes from the marker node
        // and has the required flag. Poses left from earlier frames therefore give no result.
        if (!(pose->dataTime() == frameTime) || !pose->source().equals("MarkerTracker") || !pose->hasFlags(4))
            continue;
        const FrameMarkerImpl* owner = nullptr;
        // Poses are tied to markers by target name. A pose whose name no listed marker has, such
        // as one whose marker was just destroyed, is dropped.
        for (const FrameMarkerImpl* marker : m_Markers)
            if (marker->getName().equals(pose->name()))
            {
                owner = marker;
                break;
            }
        if (owner == nullptr)
            continue;
        // Sorted by id; the first attribute of an id wins.
        uint64_t at = 0;
        // Poses for ids 5, 2, 5 show the steps: 5 goes in at 0, 2 goes in before it at 0, and the
        // second 5 stops at index 1, finds its id there and is skipped. The map ends as 2, 5.
        while (at < m_ResultMap.size() && m_ResultMap[at].markerId < owner->getMarkerId())
            ++at;
        if (at < m_ResultMap.size() && m_ResultMap[at].markerId == owner->getMarkerId())
            continue;
        m_ResultMap.insert(at, Entry{owner->getMarkerId(), pose->pose()});
    }
    for (const Entry& entry : m_ResultMap)
    {
        SmartPtr<MarkerResultImpl> result;
        {
            // The pool lock is held just long enough to take one object from the end, where
            // erasing moves no other entry. An empty pool leaves result null and a new object is
            // made.
            KitLockGuard<KitMutex> pool(m_PoolLock);
            if (!m_Pool.empty())
            {
                result = m_Pool[m_Pool.size() - 1];
                m_Pool.erase(m_Pool.size() - 1);
            }
        }
        if (!result)
            result = SmartPtr<MarkerResultImpl>(new MarkerResultImpl());
        result->markerId = entry.markerId;
        // Rotation row by row, then the translation, into [R | t] rows.
        for (int r = 0; r < 3; ++r)
        {
            // For r = 1, pose[3..5] go to data[4..6] and pose[10] goes to data[7].
            for (int c = 0; c < 3; ++c)
                result->pose.data[r * 4 + c] = entry.pose[r * 3 + c];
            result->pose.data[r * 4 + 3] = entry.pose[9 + r];
        }
        results.pushBack(SmartPtr<Internal::Result>(result.get()));
    }
    // The entries hold bare pointers into this frame's pose attributes, so none may remain once
    // the call returns.
    m_ResultMap.clear();
}

bool MarkerTrackerImpl::reclaimResult(Internal::Result* result)
{
    // The type must match exactly, as the cast below relies on it; a plain MarkerResult is refused
    // too.
    if (result == nullptr || result->typeName() != MarkerResultImpl::typeId())
        return false;
    auto* typed = static_cast<MarkerResultImpl*>(result);
    // Reset before pooling, so a reused object starts with id -1 and a zero pose.
    typed->reset();
    KitLockGuard<KitMutex> pool(m_PoolLock);
    return m_Pool.pushBack(SmartPtr<MarkerResultImpl>(typed));
}

uint64_t MarkerTrackerImpl::pooledResultCount()
{
    KitLockGuard<KitMutex> pool(m_PoolLock);
    return m_Pool.size();
}

Internal::TrackerFactory* MakeMarkerTrackerFactory()
{
    // Each call makes a new factory.
    return new Internal::PairFactory<MarkerTrackerBridge, MarkerTrackerImpl>("MarkerTracker");
}
}
