/*
 * Builds a mapping back end when its node joins a graph and passes requests and results between
 * the two. Interface calls go through a Face to its node and, for the mapper, on to the core,
 * which queues commands on the back end. The mapper's step publishes meshes and a waiting reset;
 * the triggered source's step, run by the graph or by its polling thread under one lock, attaches
 * a watcher to a mapper's back end, polls it and publishes what it found. Core and watcher are
 * null until a join finds a configuration holder, so their users test for null first.
 */
#include "Tracking/SLAMMapper/SLAMMapperNodes.h"

#include <algorithm>

#include "Tracking/Base/KitThread.h"
#include "Tracking/Graph/AttributeKinds.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/SLAMMapper/Backend/BackendKpiLog.h"
#include "Tracking/SLAMMapper/Backend/MapCommands.h"
#include "Tracking/SLAMMapper/Backend/MapperTriggeredSource.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/Debug/MapStreamClient.h"
#include "Tracking/SLAMPackages/Formats/MapFileFormat.h"
#include "Tracking/SLAMMapper/Backend/MapCommandObserver.h"
#include "Tracking/SLAMReconstruction/ReconstructionMesh.h"
#include "Tracking/SLAMMapper/KeyframeInserter.h"
#include "Tracking/SLAMMapper/MeshPublication.h"
#include "Tracking/SLAMReconstruction/MapMeshes/MapPointMesher.h"

namespace VRIX
{
VRIX_DEFINE_TYPE(ISLAMMapper, "ISLAMMapper")
VRIX_DEFINE_TYPE(ISLAMMapperTriggeredSource, "ISLAMMapperTriggeredSource")
VRIX_DEFINE_TYPE(SLAMMapper, "SLAMMapper")
VRIX_DEFINE_TYPE(SLAMMapperTriggeredSource, "SLAMMapperTriggeredSource")

// ---- the mapper's core

// Follows the one map reset the core may have queued: claimed by the caller
// that queues it (any thread), cleared on the back-end thread once the
// command ran, or when the command goes unrun (a back end stopping drops
// its queue: the flag would otherwise stay up for good). A command that ran
// clears nothing when it is destroyed: by then the next reset may hold the
// claim. The start is noted and read by nothing.
class MapResetListener final : public MapCommandListener
{
public:
    void commandStarted(MapCommand*) override { m_Started.store(1, std::memory_order_relaxed); }
    void commandFinished(MapCommand* command, int32_t) override
    {
        // Example: reset A runs, is noted here and lowers the flag; another thread then claims the
        // flag for reset B. When A is destroyed it finds itself noted and leaves B's claim
        // standing.
        m_Finished.store(command, std::memory_order_relaxed);
        clearQueued();
    }
    void commandDestroyed(MapCommand* command) override
    {
        if (m_Finished.load(std::memory_order_relaxed) != command)
            clearQueued();
    }
    // True for the caller that raised the flag (no reset was queued).
    bool claim()
    {
        uint8_t expected = 0;
        // Of several threads calling at once, one changes 0 to 1 and gets true. The strong form
        // matters: a spurious failure would read as "a reset is already queued" and the request
        // would be dropped.
        return m_Queued.compare_exchange_strong(expected, 1, std::memory_order_acq_rel);
    }
    void clearQueued() { m_Queued.store(0, std::memory_order_release); }
    bool queued() const { return m_Queued.load(std::memory_order_acquire) != 0; }

private:
    std::atomic<uint8_t> m_Queued{0};
    std::atomic<uint8_t> m_Started{0};
    // The last reset that ran (compared, never followed): only the back-end
    // thread and a refusing caller touch it, one command at a time.
    std::atomic<const MapCommand*> m_Finished{nullptr};
};

SLAMMapperCore::SLAMMapperCore(SlamContext& holder) : m_ResetListener(new MapResetListener()), m_Holder(&holder)
{
    const SLAMConfiguration& configuration = holder.configuration();
    m_Observer = new MapCommandObserver(&holder);
    if (!configuration.mapStreamHost.empty())
    {
        m_StreamClient = new MapStreamClient(&configuration);
        m_StreamClient->start();
    }
    // The observer and the stream client are made first because the back end is handed their
    // pointers; the client's is null when the configuration names no host. The inserter follows,
    // as it is handed the back end.
    m_Backend = new SLAMMapperBackend(m_Observer.get(), m_StreamClient.get(), &configuration, &holder);
    m_Backend->initialise();
    m_Inserter = new KeyframeInserter(m_Backend.get(), &holder);
    m_KpiLog = new BackendKpiLog(&configuration.kpi);
}

bool SLAMMapperCore::createMapPointMesher(MapHandle map, SmartPtr<MeshSource>& holder)
{
    return CreateMapPointMesher(*m_Backend, &m_Holder->configuration(), map, holder);
}

// After the body the members are released in reverse order of declaration: log, inserter, back
// end, then stream client, observer, holder and reset listener. The core thus lets go of the back
// end before the objects it was built on; keep that order when adding members.
SLAMMapperCore::~SLAMMapperCore()
{
    // The inserter may outlive the core (a front end holds it): it lets
    // the back end go first.
    m_Inserter->dropReferences();
    m_KpiLog->close();
}

void SLAMMapperCore::setTasksEnabled(bool enabled)
{
    m_Backend->setTasksEnabled(enabled);
}

bool SLAMMapperCore::tasksEnabled() const
{
    return m_Backend->tasksEnabled();
}

bool SLAMMapperCore::loadMap(int32_t kind, const StoragePath& path, const char* name)
{
    SmartPtr<MapFileFormat> format(MapFileFormat::create(kind, m_Holder.get()));
    if (!format)
        return false;
    // A load into a new map: the command names no map until it runs.
    return m_Backend->commandInterface().loadNewMap(format.get(), path, name, true, nullptr);
}

void SLAMMapperCore::removeAllKeyframeColorImages()
{
    // The handles are gathered into a local list first, so the commands are queued without walking
    // the store itself.
    KitVector<MapHandle> handles;
    m_Backend->mapStore().listMapHandles(handles);
    for (MapHandle handle : handles)
        m_Backend->commandInterface().removeKeyframeColorImages(handle);
}

bool SLAMMapperCore::waitingForCommands() const
{
    return m_Backend->waitingForCommands();
}

bool SLAMMapperCore::backendRunning() const
{
    return m_Backend->isRunning();
}

bool SLAMMapperCore::queueMapReset(MapHandle map)
{
    // The flag goes up before the command is queued. Raised afterwards, it could come after the
    // back-end thread had already run the command and cleared the flag, and would then stay up.
    // The claim does not record the map: while a reset of one map waits, a request for another
    // also returns true and queues nothing.
    if (!m_ResetListener->claim())
        return true;
    if (m_Backend->commandInterface().resetMap(map, m_ResetListener.get()))
        return true;
    // A refused command will not run, so the claim is given back here and the next request can
    // queue again.
    m_ResetListener->clearQueued();
    return false;
}

bool SLAMMapperCore::resetQueued() const
{
    return m_ResetListener->queued();
}

uint64_t SLAMMapperCore::meshCount() const
{
    return m_Backend->meshCount();
}

int32_t SLAMMapperCore::meshIdAt(uint64_t index) const
{
    return m_Backend->meshIdAt(index);
}

SmartPtr<MeshBuffer> SLAMMapperCore::meshAt(uint64_t index) const
{
    return m_Backend->meshAt(index);
}

SmartPtr<MeshBuffer> SLAMMapperCore::findMesh(int32_t id) const
{
    return m_Backend->findMesh(id);
}

void SLAMMapperCore::setMeshSourcesActive(bool active)
{
    m_Backend->setMeshSourcesEnabled(active);
}

bool SLAMMapperCore::meshSourcesActive() const
{
    return m_Backend->meshSourcesEnabled();
}

void SLAMMapperCore::setKeyframeFeedEnabled(bool enabled)
{
    if (m_Backend)
        m_Backend->setKeyframeFeedEnabled(enabled);
}

bool SLAMMapperCore::keyframeFeedEnabled() const
{
    return m_Backend && m_Backend->keyframeFeedEnabled();
}

bool SLAMMapperCore::createReconstruction(ReconstructionRecord& record)
{
    if (record.owner)
        return false;
    SmartPtr<MeshSource> source(new ReconstructionMeshSet());
    if (!m_Backend->addMeshSource(source.get()))
        return false;
    // The record is written only once the back end has accepted the set. On a refusal the local
    // pointer drops its reference and the record stays as it was.
    record.source = source;
    return true;
}

bool SLAMMapperCore::removeReconstruction(ReconstructionRecord& record)
{
    // The record keeps its reference after the removal, so the mesh set lives at least until the
    // record lets go of it.
    return record.source && m_Backend->removeMeshSource(record.source.get());
}

void SLAMMapperCore::setLogger(InitializerLogger* logger)
{
    m_Logger = logger;
    m_Backend->setLogger(logger);
}

bool SLAMMapperCore::mapGeneration(uint16_t id, uint16_t& generation, bool& consistent) const
{
    return m_Backend->mapStore().getGenerationState(id, generation, consistent);
}

// ---- the mapper node

class SLAMMapper::Face final : public ISLAMMapper
{
public:
    // A call can come before the node has a core. The methods that need one load the pointer once
    // into a local, test it, and do nothing or answer 0 or false while it is null.
    explicit Face(SLAMMapper* node) : ISLAMMapper(node, node->interfaces()), m_Node(*node) {}

    int32_t setTasksEnabled(int32_t enabled) override
    {
        SLAMMapperCore* core = m_Node.core();
        if (core == nullptr)
            return 0;
        core->setTasksEnabled(enabled != 0);
        return 1;
    }
    int32_t tasksEnabled() override
    {
        SLAMMapperCore* core = m_Node.core();
        return core != nullptr && core->tasksEnabled() ? 1 : 0;
    }
    int32_t isAvailable() override { return 1; }
    int32_t reservedFirst() override { return 0; }
    int32_t reservedSecond() override { return 0; }
    int32_t reservedThird() override { return 0; }
    int32_t reservedFourth() override { return 0; }
    int32_t loadMap(int32_t kind, const StoragePath& path, const char* name) override
    {
        SLAMMapperCore* core = m_Node.core();
        return core != nullptr && core->loadMap(kind, path, name) ? 1 : 0;
    }
    void setMappingEnabled(bool enabled) override { m_Node.setMappingEnabled(enabled); }
    void removeAllKeyframeColorImages() override
    {
        if (SLAMMapperCore* core = m_Node.core())
            core->removeAllKeyframeColorImages();
    }
    bool isWaitingForCommands() override
    {
        SLAMMapperCore* core = m_Node.core();
        return core != nullptr && core->waitingForCommands();
    }
    bool isBackendRunning() override
    {
        SLAMMapperCore* core = m_Node.core();
        return core != nullptr && core->backendRunning();
    }
    bool createMapPointMesher(MapHandle map, SmartPtr<MeshSource>& holder) override
    {
        SLAMMapperCore* core = m_Node.core();
        return core != nullptr && core->createMapPointMesher(map, holder);
    }
    bool removeMeshSource(MeshSource* source) override
    {
        SLAMMapperCore* core = m_Node.core();
        return core != nullptr && core->backend()->removeMeshSource(source);
    }
    bool setMeshSourcesActive(bool active) override
    {
        SLAMMapperCore* core = m_Node.core();
        if (core != nullptr)
            core->setMeshSourcesActive(active);
        // Tells whether there was a core to take the setting, not the setting itself: switching
        // the sources off also returns true.
        return core != nullptr;
    }
    bool meshSourcesActive() override
    {
        SLAMMapperCore* core = m_Node.core();
        return core != nullptr && core->meshSourcesActive();
    }

private:
    SLAMMapper& m_Node;
};

// The base class is constructed before m_Face, so the Face constructor can already call the node's
// interfaces().
SLAMMapper::SLAMMapper() : BaseNode(1, 1, "SLAMMapper"), m_Face(new Face(this))
{
    registerInterface(ISLAMMapper::interfaceName(), ISLAMMapper::typeId(), m_Face);
}

SLAMMapper::~SLAMMapper()
{
    // The exchange empties the pointer before the core is destroyed, so core() called during the
    // teardown gives null and not an object half gone.
    delete m_Core.exchange(nullptr);
    delete m_Face;
}

bool SLAMMapper::attachToGraph(NodeGraph* graph, const char* group)
{
    BaseNode::attachToGraph(graph, group);
    // Once: the core is built from what the holder says when the node
    // joins, and a later configuration of the group does not rebuild it.
    m_Holder.join(graph, getGroup());
    // The release store pairs with the acquire load in core(): a thread that sees the pointer also
    // sees the core fully built. Without a holder the core stays null and the attach still returns
    // true; a later attach tries again.
    if (m_Holder.get() != nullptr && core() == nullptr)
        m_Core.store(new SLAMMapperCore(*m_Holder.get()), std::memory_order_release);
    return true;
}

void SLAMMapper::process()
{
    m_Passes.fetch_add(1, std::memory_order_acq_rel);
    // Keyframes reach the back end through the trackers' keyframe
    // creators; the step hands the back end's results to the graph.
    SLAMMapperCore* mapper = core();
    NodeGraph* graph = getGraph();
    // Only the publishing depends on these conditions: the pass is counted and the node marked
    // seen even with mapping off.
    if (mappingEnabled() && mapper != nullptr && graph != nullptr)
    {
        publishMeshes();
        if (mapper->resetQueued())
        {
            // Sent again on every step while the reset waits. With no attribute to be had from the
            // pool this step sends none, and the next tries again. No false value follows once the
            // reset is over; the messages just stop.
            SmartPtr<AttributeBoolean> queued(graph->attributePool().acquire<AttributeBoolean>());
            if (queued)
            {
                queued->setName("ResetMapQueued");
                queued->setDataTime(KitTimestamp::now());
                queued->setSource("SLAMMapper");
                queued->set(true);
                graph->store().publish(queued.get());
            }
        }
    }
    markSeen();
}

namespace
{
// The kind a consumer tells meshes by: the producers' 1 to 4, else 0.
int32_t MeshKindCode(int32_t id)
{
    // Id 3 gives 3, while 0, -1 and 7 all give 0.
    return id >= 1 && id <= 4 ? id : 0;
}
}

uint64_t SLAMMapper::publishMeshes()
{
    SLAMMapperCore* mapper = core();
    NodeGraph* graph = getGraph();
    if (mapper == nullptr || graph == nullptr)
        return 0;
    const uint64_t count = mapper->meshCount();
    if (count == 0)
        return 0;
    SmartPtr<MeshBuffer> first = mapper->meshAt(0);
    if (!first)
        return 0;
    // The first mesh's revision stands for the whole set. It is read before the loop, so a change
    // during publication is not lost: if 7 is read and the mesh moves on to 8 meanwhile, 7 is kept
    // and the next step sees a difference and publishes again.
    const int64_t revision = static_cast<int64_t>(first->revision());
    if (revision == m_LastMeshRevision)
        return 0;
    // One time is taken for the whole pass, so the meshes that go out together carry the same
    // stamp.
    const KitTimestamp time = KitTimestamp::now();
    uint64_t published = 0;
    bool whole = true;
    for (uint64_t i = 0; i < count; ++i)
    {
        // The list may have shrunk since the count was taken. A place now empty is skipped and
        // does not count as a failure.
        SmartPtr<MeshBuffer> mesh = mapper->meshAt(i);
        if (!mesh)
            continue;
        // Held until the mesh has been published. Declared after the mesh pointer, the guard
        // unlocks before the reference is dropped.
        KitLockGuard<MeshBuffer> guard(*mesh);
        MeshStamp stamp;
        stamp.kind = MeshKindCode(mesh->id());
        // The stamp's id is the place in the list; the mesh's own id only decides the kind. Meshes
        // with ids 2 and 9 at places 0 and 1 go out as kind 2, id 0 and kind 0, id 1.
        stamp.id = static_cast<int32_t>(i);
        stamp.time = time;
        stamp.emptyIsWhole = true;
        bool all = true;
        published += PublishLockedMesh(*graph, *mesh, stamp, all);
        // One mesh that falls short keeps the revision from being stored. If the second of three
        // does, the third is still tried, and the next step sends all three again, those already
        // published included.
        whole = whole && all;
    }
    if (whole)
        m_LastMeshRevision = revision;
    return published;
}

// ---- the triggered source

class SLAMMapperTriggeredSource::Face final : public ISLAMMapperTriggeredSource
{
public:
    explicit Face(SLAMMapperTriggeredSource* node)
        : ISLAMMapperTriggeredSource(node, node->interfaces()), m_Node(*node)
    {
    }
    int32_t start() override { return m_Node.start(); }
    int32_t stop() override { return m_Node.stop(); }
    void setTriggerObject(TriggerObject* object) override { m_Node.setTriggerObject(object); }
    SmartPtr<TriggerObject> triggerObject() override { return m_Node.triggerObject(); }
    void clearTriggerObject() override { m_Node.clearTriggerObject(); }

private:
    SLAMMapperTriggeredSource& m_Node;
};

class SLAMMapperTriggeredSource::PollingThread final : public KitThread
{
public:
    // The wait starts after the poll has returned, so the time between two polls is the poll's own
    // duration plus up to 20 ms: a poll of 5 ms makes it about 25.
    static constexpr uint32_t kPeriodMs = 20;

    explicit PollingThread(SLAMMapperTriggeredSource& node) : m_Node(node) {}

    void run() override
    {
        while (!isStopRequested())
        {
            // Runs outside the wake lock, so requestStop() need not wait for a long step to raise
            // its flag.
            m_Node.pollTrigger();
            KitLockGuard<KitMutex> guard(m_WakeLock);
            // Waking early does no harm: the loop tests the flag again and at worst polls sooner
            // than the period.
            if (!isStopRequested())
                m_Wake.waitTimed(m_WakeLock, kPeriodMs);
        }
    }

    // The flag is set under the wake lock, so the thread either sees it
    // before it waits or is waiting when the signal comes.
    void requestStop() override
    {
        KitLockGuard<KitMutex> guard(m_WakeLock);
        KitThread::requestStop();
        m_Wake.broadcast();
    }

private:
    SLAMMapperTriggeredSource& m_Node;
    KitMutex m_WakeLock;
    KitCondition m_Wake;
};

// The thread object only keeps a reference to the node here; nothing polls until start().
SLAMMapperTriggeredSource::SLAMMapperTriggeredSource()
    : BaseNode(1, 1, "SLAMMapperTriggeredSource"), m_Face(new Face(this)), m_Thread(new PollingThread(*this))
{
    registerInterface(ISLAMMapperTriggeredSource::interfaceName(), ISLAMMapperTriggeredSource::typeId(), m_Face);
}

SLAMMapperTriggeredSource::~SLAMMapperTriggeredSource()
{
    // The thread must have ended before the watcher goes, because its steps use the watcher.
    stop();
    delete m_Thread;
    delete m_Watcher.exchange(nullptr);
    delete m_Face;
}

bool SLAMMapperTriggeredSource::attachToGraph(NodeGraph* graph, const char* group)
{
    BaseNode::attachToGraph(graph, group);
    m_Holder.join(graph, getGroup());
    // The watcher gets a pointer into the holder's configuration, so the holder has to outlive it.
    // It does: the destructor's body deletes the watcher, and m_Holder is released after that.
    if (m_Holder.get() != nullptr && watcher() == nullptr)
        m_Watcher.store(new MapperTriggeredSource(&m_Holder.get()->configuration().mapperTriggeredSource),
                        std::memory_order_release);
    return true;
}

void SLAMMapperTriggeredSource::process()
{
    step();
}

int32_t SLAMMapperTriggeredSource::step()
{
    KitLockGuard<KitMutex> guard(m_StepLock);
    // Only a step writes the count, under the step lock: no read-modify-write.
    m_Steps.store(m_Steps.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    MapperTriggeredSource* source = watcher();
    NodeGraph* graph = getGraph();
    if (source == nullptr || graph == nullptr)
        return 0;
    // Tried on every step until a mapper is taken, so the mapper may join the graph, or get its
    // core, later than this node.
    if (!source->attached() && !attach(*source))
        return 0;
    if (source->poll() == 0)
        return 0;
    const bool published = source->publish(graph->store(), graph->attributePool());
    // Reached whenever the poll ran, even if nothing was published; a step that ends earlier does
    // not mark the node.
    markSeen();
    return published ? 1 : 0;
}

bool SLAMMapperTriggeredSource::take(MapperTriggeredSource& source, INode* candidate)
{
    auto* mapper = TypeCast<SLAMMapper>(candidate->node());
    // A mapper that has no core yet is turned down like one the watcher cannot attach to. m_Mapper
    // is set only on success, so it names the mapper really in use. Called with m_StepLock held.
    if (mapper == nullptr || mapper->core() == nullptr || !source.attachToMapper(mapper->core()->backend()))
        return false;
    m_Mapper = candidate;
    return true;
}

bool SLAMMapperTriggeredSource::attach(MapperTriggeredSource& source)
{
    KitVector<SmartPtr<INode>> found;
    getGraph()->findNodesWithInterface(ISLAMMapper::typeId(), found);
    if (found.empty())
        return false;
    // A lone mapper is taken whatever its group and even if paused. With mappers in groups a, b
    // and b and this node in b, the first running one in b that accepts is taken; with none in
    // this node's group, none is.
    if (found.size() == 1)
        return take(source, found[0].get());
    // Plain pointers are enough here: found holds the references until the method returns.
    KitVector<INode*> group;
    for (const SmartPtr<INode>& node : found)
        if (node->getGroupName().equals(getGroup()))
            group.pushBack(node.get());
    if (group.size() == 1)
        return take(source, group[0]);
    for (INode* node : group)
        if (node->getPaused() == kNodeRunning && take(source, node))
            return true;
    return false;
}

void SLAMMapperTriggeredSource::setTriggerObject(TriggerObject* object)
{
    // Declared outside the locked block so that the old object's reference is dropped after the
    // unlock. If it was the last one, the object's destructor runs without m_TriggerLock and may
    // itself use the trigger methods.
    SmartPtr<TriggerObject> previous;
    {
        KitLockGuard<KitMutex> guard(m_TriggerLock);
        if (m_Trigger.get() == object)
            return;
        previous = m_Trigger;
        m_Trigger = object;
    }
}

SmartPtr<TriggerObject> SLAMMapperTriggeredSource::triggerObject()
{
    KitLockGuard<KitMutex> guard(m_TriggerLock);
    // The copy is made under the lock, so the caller has its own reference before another thread
    // can replace the object.
    return m_Trigger;
}

bool SLAMMapperTriggeredSource::pollTrigger()
{
    // The local reference keeps the object alive through isReady() even if it is cleared
    // meanwhile. A replacement made after this line counts from the next poll.
    SmartPtr<TriggerObject> trigger = triggerObject();
    if (trigger && !trigger->isReady())
        return false;
    step();
    // Says that a step was run, not that it published: step()'s own result is dropped.
    return true;
}

INode* SLAMMapperTriggeredSource::mapper()
{
    // A step holds this lock from start to end, so the call waits for a running one, including any
    // idle wait in its poll.
    KitLockGuard<KitMutex> guard(m_StepLock);
    return m_Mapper.get();
}

int32_t SLAMMapperTriggeredSource::start()
{
    KitLockGuard<KitMutex> guard(m_StartLock);
    if (m_Started.load(std::memory_order_acquire))
        return 1;
    // A thread that could not start leaves the source stopped, so a later
    // start tries again.
    const bool started = m_Thread->start();
    m_Started.store(started, std::memory_order_release);
    return started ? 1 : 0;
}

int32_t SLAMMapperTriggeredSource::stop()
{
    KitLockGuard<KitMutex> guard(m_StartLock);
    // isStarted() answers false from here on, though the thread may still be finishing a step. A
    // start() made meanwhile waits on m_StartLock until the join is done.
    m_Started.store(false, std::memory_order_release);
    // The request comes before the wait is cut: the thread, once freed from its poll, finds the
    // flag up and leaves the loop. The other way round it could enter another poll and wait again.
    m_Thread->requestStop();
    // A poll backing off would hold the join for its whole wait.
    if (MapperTriggeredSource* source = watcher())
        source->cutIdleWait();
    m_Thread->join();
    return 1;
}

// Kinds run from 0 to this count less one, so a new kind needs both this number and a branch in
// MakeSLAMMapperNodeFactory.
int32_t SLAMMapperNodeKindCount()
{
    return 2;
}

NodeFactory* MakeSLAMMapperNodeFactory(int32_t kind)
{
    if (kind == 0)
        return new TypedNodeFactory<SLAMMapper>("SLAMMapper");
    if (kind == 1)
        return new TypedNodeFactory<SLAMMapperTriggeredSource>("SLAMMapperTriggeredSource");
    return nullptr;
}
}
