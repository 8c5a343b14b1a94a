/*
 * Turns map snapshots into published planes, one worker run at a time. A run links a mapper if
 * none is linked, reads gravity and notices from the graph's store, estimates on a pinned snapshot
 * and then publishes the estimator's current planes. The order matters: estimation consumes the
 * notice that reading left pending, and publication stamps the planes with the counter and time
 * that estimation recorded. Calls through the interface only set atomic flags, which the next run
 * picks up.
 */
#include "Tracking/SmartTerrain/Nodes/PlaneDetector.h"

#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Image/Graph/AttributeMapInfo.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/SLAMMapperNodes.h"
#include "Tracking/SLAMTracking/MapperChoice.h"
#include "Tracking/SmartTerrain/Hooks/TerrainInterfaces.h"
#include "Tracking/SmartTerrain/Nodes/AttributePlane.h"

namespace VRIX
{
VRIX_DEFINE_TYPE(PlaneDetector, "PlaneDetector")

// ---- the core

PlaneDetectorCore::~PlaneDetectorCore() = default;

void PlaneDetectorCore::reset()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_HasGravity = false;
    m_FirstTriggerRevision = -1;
    m_FirstTriggerTime = 0;
    m_HasFirstTrigger = false;
    // No snapshot is remembered any more, so the comparison in estimate() lets the next one
    // through even if its revision was already estimated.
    m_LastCounter = -1;
    m_LastTime = 0;
    m_Force.store(false, std::memory_order_relaxed);
    m_NoPlaneYet = true;
}

void PlaneDetectorCore::setMapHandle(const uint32_t* handle)
{
    if (handle != nullptr)
        m_MapHandle.store(*handle, std::memory_order_relaxed);
}

int32_t PlaneDetectorCore::attachMapper(SLAMMapperCore* mapper)
{
    if (mapper == nullptr)
        return 0;
    SLAMMapperBackend* backend = mapper->backend();
    // Attaching to the same back end again keeps the reader bit already held, so repeated calls
    // use up no further bits.
    if (backend != m_Backend.get())
    {
        // The old store's bit given back, a new one taken from the new store.
        if (m_Backend && m_ClientBit != -1)
            m_Backend->mapStore().releaseClient(m_ClientBit);
        m_ClientBit = -1;
        m_Backend = backend;
    }
    if (!m_Backend)
    {
        m_Linked = false;
        return 0;
    }
    // Reached with -1 for a new back end, or for the same one when an earlier registration gave no
    // bit; attaching again then retries.
    if (m_ClientBit == -1)
        m_ClientBit = m_Backend->mapStore().registerClient("PlaneDetector");
    m_Linked = true;
    return 1;
}

int32_t PlaneDetectorCore::readInputs(NodeGraph& graph)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    const int64_t now = KitTimestamp::now().toNanoseconds();
    // Nanoseconds divided by 1e6 give milliseconds: with the default 4000, a first notice stamped
    // 10.0 s forces a plane in a run at 14.1 s but not at 13.9 s. Without a first notice the
    // timeout never starts.
    if (m_NoPlaneYet && m_HasFirstTrigger && double(now - m_FirstTriggerTime) / 1e6 > timeoutMs)
        m_Force.store(true, std::memory_order_relaxed);

    AttributeStore& store = graph.store();
    SmartPtr<AttributeList> gravity = store.query(QueryCriterion::ofType(QueryCriterion::kTypeExact, AttributeVec3F::typeId()),
                                                  QueryCriterion::ofText(QueryCriterion::kName, "gravity"));
    for (uint64_t i = 0; i < gravity->size(); ++i)
    {
        const auto* vector = TypeCast<AttributeVec3F>(gravity->at(i));
        if (vector == nullptr)
            continue;
        const int64_t time = vector->dataTime().toNanoseconds();
        // Older readings are passed over, while one of equal time replaces the value, so the last
        // of several equals wins. The kept time outlives reset(), but the cleared flag then lets
        // any reading in.
        if (m_HasGravity && time < m_GravityTime)
            continue;
        m_HasGravity = true;
        m_GravityTime = time;
        for (int k = 0; k < 3; ++k)
            m_Gravity.data[k] = vector->get()[k];
    }

    if (triggered())
    {
        // Each read starts from nothing pending, so only notices in the store now can trigger this
        // run.
        m_TriggerRevision = -1;
        m_TriggerTime = 0;
        m_TriggerPending = false;
        SmartPtr<AttributeList> notices = store.queryByType(AttributeMapInfo::typeId());
        for (uint64_t i = 0; i < notices->size(); ++i)
        {
            const auto* notice = TypeCast<AttributeMapInfo>(notices->at(i));
            if (notice == nullptr)
                continue;
            const MapInfo& info = *notice->value();
            // Revisions 5, 7, 6 leave 7 pending; of two equal revisions the first is kept.
            if (m_TriggerPending && info.revision <= m_TriggerRevision)
                continue;
            m_TriggerTime = info.modificationTime.toNanoseconds();
            m_TriggerRevision = info.revision;
            m_TriggerPending = true;
        }
        // Taken once until reset(): later notices must not move the start of the timeout, or a
        // steady stream of them would keep postponing the forced plane.
        if (!m_HasFirstTrigger && m_TriggerPending)
        {
            m_FirstTriggerRevision = m_TriggerRevision;
            m_FirstTriggerTime = m_TriggerTime;
            m_HasFirstTrigger = true;
        }
    }
    return 1;
}

int32_t PlaneDetectorCore::estimate()
{
    if (!m_Linked || !m_Backend)
        return 0;
    KitLockGuard<KitMutex> guard(m_Lock);
    if (!m_HasGravity)
        return 0;
    // Stays 0 when not triggered; otherwise it carries the notice's modification time into the
    // snapshot request.
    int64_t wanted = 0;
    if (triggered())
    {
        // No notice means no estimation, yet the answer is 1, so step() still publishes the planes
        // of the last estimation.
        if (!m_TriggerPending)
            return 1;
        wanted = m_TriggerTime;
        m_TriggerRevision = -1;
        m_TriggerTime = 0;
        m_TriggerPending = false;
    }
    // A store out of reader bits: nothing is pinned with a bit that is not
    // ours.
    if (m_ClientBit == -1)
        return 1;
    SLAMMapStore& store = m_Backend->mapStore();
    const SLAMMapSnapshot* snapshot = store.acquireSnapshot(mapHandle(), m_ClientBit, &wanted);
    if (snapshot == nullptr)
        return 1;
    // Read once, so that the decision to run and the flag handed to the estimator agree.
    const bool force = m_Force.load(std::memory_order_relaxed);
    // Tested for difference, not for growth: after revision 9, a snapshot of revision 3 is
    // estimated too, and a second 9 only when forced.
    if (snapshot->revision != m_LastCounter || force)
    {
        m_LastCounter = snapshot->revision;
        m_LastTime = snapshot->modificationTime.toNanoseconds();
        PlaneEstimationInput input;
        input.init(snapshot, m_Gravity.data);
        ++m_Estimations;
        // A success ends the timeout's forcing until reset(); a failure leaves it on, so a later
        // run past the timeout forces again.
        if (m_Estimator.estimate(input, force))
            m_NoPlaneYet = false;
        m_Force.store(false, std::memory_order_relaxed);
    }
    // Every path that pinned a snapshot comes through here, and the estimation input that refers
    // to it has already gone out of scope.
    store.releaseSnapshot(m_ClientBit, snapshot, nullptr);
    return 1;
}

uint64_t PlaneDetectorCore::publish(NodeGraph& graph)
{
    // A reset from the tracker's thread clears the counter and its time:
    // they are read under the lock, the planes (only estimation on this
    // thread changes them) outside it.
    int32_t counter;
    int64_t time;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        counter = m_LastCounter;
        time = m_LastTime;
    }
    uint64_t published = 0;
    for (const DetectedPlane& plane : m_Estimator.planes)
    {
        SmartPtr<AttributePlane> attribute(graph.attributePool().acquire<AttributePlane>());
        if (!attribute)
            continue;
        attribute->setSource("PlaneDetector");
        attribute->setDataTime(KitTimestamp::fromNanoseconds(time));
        // The id is the snapshot's revision, so all planes of one run share it and it does not
        // tell them apart.
        attribute->setPlaneId(counter);
        attribute->setPose(plane.pose);
        attribute->setOutline(plane.outline);
        attribute->setPointIds(plane.pointIds);
        attribute->setLineIds(plane.lineIds);
        // Counts only the attributes the store accepted.
        published += graph.store().publish(attribute.get()) ? 1 : 0;
    }
    return published;
}

// ---- the node

class PlaneDetector::Face final : public IPlaneDetector
{
public:
    // Forwards interface calls to the node that owns it; the node deletes it in its destructor, so
    // the reference stays valid.
    explicit Face(PlaneDetector* node) : IPlaneDetector(node, node->interfaces()), m_Node(*node) {}
    int32_t setTriggered(int32_t mode) override { return m_Node.setTriggered(mode); }
    void forcePlane() override { m_Node.core()->setForce(); }

private:
    PlaneDetector& m_Node;
};

PlaneDetector::PlaneDetector()
    : BaseNode(1, 1, "PlaneDetector"), m_Face(new Face(this)), m_Core(new PlaneDetectorCore())
{
    registerInterface(IPlaneDetector::interfaceName(), IPlaneDetector::typeId(), m_Face);
    m_Core->setTriggered(true);
}

PlaneDetector::~PlaneDetector()
{
    // The worker runs the core: it stops before the core goes.
    stopThread();
    delete m_Face;
    delete m_Core;
}

int32_t PlaneDetector::setTriggered(int32_t mode)
{
    // Checked before anything is stored, so a refused mode leaves the current one in force.
    if (mode != 0 && mode != 1)
        return 0;
    m_Core->setTriggered(mode == 1);
    return 1;
}

bool PlaneDetector::linkMapper(INode* mapper)
{
    // A null pointer and a node of another type both end as null here and answer false.
    auto* node = mapper != nullptr ? TypeCast<SLAMMapper>(mapper->node()) : nullptr;
    return node != nullptr && m_Core->attachMapper(node->core()) != 0;
}

bool PlaneDetector::linkMapper()
{
    // Among several of the group: the first whose status is 0.
    return AttachToFirstUsableMapper(
        *this, [](INode* candidate) { return candidate->getStatus() == 0; },
        [this](INode* candidate) {
            auto* mapper = TypeCast<SLAMMapper>(candidate->node());
            return mapper != nullptr && m_Core->attachMapper(mapper->core()) != 0;
        });
}

int32_t PlaneDetector::step()
{
    NodeGraph* graph = getGraph();
    // Linking is tried only while unlinked; once it succeeds, later runs skip the search.
    if (graph == nullptr || (!m_Core->linked() && !linkMapper()))
        return 0;
    m_Core->readInputs(*graph);
    int32_t result = 0;
    // A 0 here, with a mapper linked, means gravity is still unknown; nothing is published then.
    if (m_Core->estimate() != 0)
    {
        m_Core->publish(*graph);
        result = 1;
    }
    // Reached with or without gravity, but not by a run that found no graph or no mapper.
    markSeen();
    return result;
}
}
