/*
 * Keeps tracker pairs grouped by camera over one shared node graph, and changes those groups as
 * guarded steps. Creating, destroying, moving and merging take m_Lock, find the contexts concerned
 * and open a tracker change on them before touching a pair, then close the change on success and
 * failure alike. Tracker lookups and notifications walk a copy of the context list, so the calls
 * into contexts and hooks run without m_ContextsLock. init makes the id pool, graph and leases
 * that camera contexts attach to, and deinit drops the camera contexts before the leases and graph
 * they were given. New or moved pairs receive the current usage event queue directly, and the
 * graph's nodes receive it through a separate publish.
 */
#include "Tracking/Api/Base/TrackerRegistry.h"

#include <atomic>
#include <cstring>

#include "Tracking/Base/KitLogger.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Graph/NodeRequest.h"

namespace VRIX
{
namespace
{
// Atomic because the reader may be installed on one thread while another draws. Null is the valid
// starting state and means that no State has a frame.
std::atomic<StateFrameReader> g_StateFrameReader{nullptr};
}

void SetStateFrameReader(StateFrameReader reader)
{
    // Release pairs with the acquire load in TrackingFrameOf: what the installing thread wrote
    // before this call is visible to a thread that sees the new reader. Storing null turns frames
    // off again.
    g_StateFrameReader.store(reader, std::memory_order_release);
}

const TrackingFrame* TrackingFrameOf(const State& state)
{
    // Loaded once into a local, so the pointer that is tested is also the one that is called, even
    // if the reader is replaced in between.
    const StateFrameReader reader = g_StateFrameReader.load(std::memory_order_acquire);
    return reader != nullptr ? reader(state) : nullptr;
}

VRIX_DEFINE_TYPE(Internal::TrackerImpl, "TrackerImpl")
VRIX_DEFINE_TYPE(Internal::Tracker, "Tracker")
VRIX_DEFINE_TYPE(Internal::Result, "Result")

TrackerRegistry& TrackerRegistry::instance()
{
    // The language makes this first construction thread-safe. Since the object is held by pointer,
    // no destructor runs at exit, so the graph, contexts and factories go only through an explicit
    // deinit.
    static TrackerRegistry* registry = new TrackerRegistry();
    return *registry;
}

// The context of no camera is made here and not in init, so code may use m_NoCamera without a null
// test before init and after deinit.
TrackerRegistry::TrackerRegistry() : m_NoCamera(new CameraTrackingContext(nullptr)) {}

TrackerRegistry::~TrackerRegistry()
{
    // Harmless after an earlier deinit: the lists are then empty and the pointers null. m_NoCamera
    // goes last because deinit leaves it alone.
    deinit();
    delete m_NoCamera;
}

// ---- factories ---------------------------------------------------------------------

Internal::TrackerFactory* TrackerRegistry::findFactory(const char* name) const
{
    for (Internal::TrackerFactory* factory : m_Factories)
        if (std::strcmp(factory->name(), name) == 0)
            return factory;
    return nullptr;
}

bool TrackerRegistry::registerFactory(Internal::TrackerFactory* factory)
{
    if (factory == nullptr)
        return false;
    // The name test comes first, so a duplicate is never listed. A list that cannot grow ends the
    // same way as a duplicate: the factory is deleted, and after false the caller must not use the
    // pointer again.
    if (findFactory(factory->name()) != nullptr || !m_Factories.pushBack(factory))
    {
        delete factory;
        return false;
    }
    return true;
}

void TrackerRegistry::addCameraNodeFactory(CameraNodeFactory* factory)
{
    if (factory == nullptr)
        return;
    for (CameraNodeFactory* listed : m_NodeFactories)
        if (listed == factory)
            return;
    m_NodeFactories.pushBack(factory);
}

void TrackerRegistry::removeCameraNodeFactory(CameraNodeFactory* factory)
{
    for (uint64_t i = 0; i < m_NodeFactories.size(); ++i)
        if (m_NodeFactories[i] == factory)
        {
            // Stopping at the first match is enough, since addCameraNodeFactory lists a factory
            // once. The return also keeps the loop from going on with an index that erase has
            // shifted.
            m_NodeFactories.erase(i);
            return;
        }
}

CameraNodeFactory* TrackerRegistry::nodeFactoryFor(CameraDeviceImpl* camera) const
{
    for (CameraNodeFactory* factory : m_NodeFactories)
        if (factory->camera() == camera)
            return factory;
    return nullptr;
}

// ---- life ---------------------------------------------------------------------------------

bool TrackerRegistry::init()
{
    delete m_Ids;
    m_Ids = new KitIdPool();
    // The lease registry is built on the graph's raw pointer, so the graph has to exist first.
    // When the graph cannot be made, the id pool stays allocated until deinit or the next init.
    m_Graph = SmartPtr<NodeGraph>(NodeGraph::create());
    if (m_Graph != nullptr && m_Leases == nullptr)
        m_Leases = new NodeHandleManager(m_Graph.get());
    return m_Graph != nullptr;
}

void TrackerRegistry::deinit()
{
    // m_Kinds holds raw pointers to these factories, which is why it is emptied further down as
    // well. The live pairs themselves are not deleted here.
    for (Internal::TrackerFactory* factory : m_Factories)
        delete factory;
    m_Factories.clear();
    // Pairs left alive no longer name a kind: a factory registered again may
    // make its kind anew.
    m_Kinds.clear();
    // Contexts were attached with the graph and the lease registry, so they must be deleted while
    // both still exist. Reversing this order would leave their detaching with dangling pointers.
    destroyContexts();
    m_NodeFactories.clear();
    delete m_Leases;
    m_Leases = nullptr;
    // Torn down explicitly before the reference is dropped, because other holders of the smart
    // pointer could otherwise keep a working graph alive.
    if (m_Graph != nullptr)
        m_Graph->tearDown();
    m_Graph = nullptr;
    delete m_Ids;
    m_Ids = nullptr;
}

// ---- contexts --------------------------------------------------------------------------------

CameraTrackingContext* TrackerRegistry::existingContext(CameraDeviceImpl* camera)
{
    if (camera == nullptr)
        return nullptr;
    // Covers only the search. The returned pointer is used after the lock is released, so it stays
    // good only until the camera's context is destroyed.
    KitLockGuard<KitMutex> guard(m_ContextsLock);
    for (CameraTrackingContext* context : m_Contexts)
        if (context->device() == camera)
            return context;
    return nullptr;
}

CameraTrackingContext* TrackerRegistry::contextFor(CameraDeviceImpl* camera)
{
    if (camera == nullptr)
        return nullptr;
    // An existing context is returned as it is. One made before init, or before its camera's node
    // factory was added, has no source node, and this method does not add one later.
    if (CameraTrackingContext* context = existingContext(camera))
        return context;
    // The node is made outside the list lock: the device's factory takes
    // the device's own lock.
    SmartPtr<INode> node;
    CameraNodeFactory* factory = nodeFactoryFor(camera);
    if (factory != nullptr && m_Graph != nullptr)
    {
        // With a factory and a graph present, a failed node means no context at all, unlike the
        // case without either, where a context without a node is made. Nothing is listed yet, so a
        // later call tries again.
        node = factory->createNode(*m_Graph);
        if (node == nullptr)
            return nullptr;
        // Blocked before the context is built and attached, so the context never takes over a
        // source node that is still in its initial state.
        node->setPaused(kNodeBlocked);
    }
    auto* context = new CameraTrackingContext(camera, node.get());
    if (node != nullptr)
        context->attachToGraph(m_Graph.get(), m_Leases);
    // Another thread may have made the camera's context meanwhile: then
    // this one goes, after the list lock is released (the list lock is a
    // leaf, and a context detaches from the graph under its reporter's
    // process lock and the graph's source lock).
    CameraTrackingContext* kept = nullptr;
    // There are three outcomes. The context is listed and returned; another thread's context was
    // found, so kept is returned and this one deleted; or the list could not grow, so kept is
    // still null, this one is deleted and the caller gets null.
    bool listed = false;
    {
        KitLockGuard<KitMutex> guard(m_ContextsLock);
        for (CameraTrackingContext* made : m_Contexts)
            if (made->device() == camera)
                kept = made;
        listed = kept == nullptr && m_Contexts.pushBack(context);
    }
    if (listed)
        return context;
    delete context;
    return kept;
}

void TrackerRegistry::destroyContext(CameraDeviceImpl* camera)
{
    // The context is unlisted under the lock but deleted after it, because its destruction takes
    // graph locks that must not be taken inside the leaf lock. For an unknown camera gone stays
    // null and the delete does nothing.
    CameraTrackingContext* gone = nullptr;
    {
        KitLockGuard<KitMutex> guard(m_ContextsLock);
        for (uint64_t i = 0; i < m_Contexts.size(); ++i)
            if (m_Contexts[i]->device() == camera)
            {
                gone = m_Contexts[i];
                m_Contexts.erase(i);
                break;
            }
    }
    delete gone;
}

void TrackerRegistry::destroyContexts()
{
    KitVector<CameraTrackingContext*> gone;
    {
        KitLockGuard<KitMutex> guard(m_ContextsLock);
        // Swapping empties the shared list in one step, so a concurrent lookup finds either the
        // full list or none of it, never a context that is being deleted.
        gone.swap(m_Contexts);
    }
    for (CameraTrackingContext* context : gone)
        delete context;
    // The context of no camera stays: its pairs belong to their owners.
}

void TrackerRegistry::snapshotContexts(KitVector<CameraTrackingContext*>& out)
{
    KitLockGuard<KitMutex> guard(m_ContextsLock);
    out.reserve(0);
    // The context of no camera comes first, so searches and notifications also reach pairs waiting
    // without a camera. The entries are raw pointers, so contexts must outlive the use of the
    // copy.
    out.pushBack(m_NoCamera);
    for (CameraTrackingContext* context : m_Contexts)
        out.pushBack(context);
}

// The caller must hold m_Lock, which keeps pairs from changing context through this class during
// the search. A null tracker and one held by no context both give null.
CameraTrackingContext* TrackerRegistry::contextOfLocked(Internal::Tracker* tracker)
{
    if (tracker == nullptr)
        return nullptr;
    KitVector<CameraTrackingContext*> contexts;
    snapshotContexts(contexts);
    for (CameraTrackingContext* context : contexts)
        if (context->containsTracker(tracker))
            return context;
    return nullptr;
}

// Compares by the bridge's type, not by factory or name, and looks only at pairs alive now. The
// context being changed is left out, so its own pairs do not count.
bool TrackerRegistry::anotherContextHolds(const CameraTrackingContext* except, TypeId bridgeType)
{
    KitVector<CameraTrackingContext*> contexts;
    snapshotContexts(contexts);
    for (CameraTrackingContext* context : contexts)
        if (context != except && context->findTrackerByType(bridgeType) != nullptr)
            return true;
    return false;
}

// Does nothing without a graph. Null entries are skipped, so an implementation may count a type it
// does not supply.
void TrackerRegistry::registerTypes(Internal::TrackerImpl* impl)
{
    if (m_Graph == nullptr)
        return;
    for (int32_t i = 0; i < impl->nodeTypeCount(); ++i)
        if (NodeFactory* type = impl->nodeType(i))
            m_Graph->registerFactory(type);
    for (int32_t i = 0; i < impl->attributeTypeCount(); ++i)
        if (AttributeFactory* type = impl->attributeType(i))
            m_Graph->attributePool().registerFactory(type);
}

// ---- pairs ----------------------------------------------------------------------------------------

Internal::Tracker* TrackerRegistry::createTracker(const char* name, CameraDeviceImpl* camera)
{
    if (name == nullptr)
        return nullptr;
    KitLockGuard<KitMutex> guard(m_Lock);
    // Takes the context list lock inside m_Lock. The opposite order must not occur anywhere, or
    // two threads could block each other.
    CameraTrackingContext* context = camera != nullptr ? contextFor(camera) : m_NoCamera;
    // A refused change was never begun, so this exit must not end it. Every exit below has to call
    // endTrackerChange, or the context stays busy.
    if (context == nullptr || !context->beginTrackerChange())
        return nullptr;
    Internal::TrackerFactory* factory = findFactory(name);
    // A kind already on this context clears the factory, so a duplicate and an unknown name share
    // one failure path. The same kind on another camera does not matter: with one pair on camera
    // A, a request for camera B still goes through.
    for (const Kind& kind : m_Kinds)
        if (kind.factory == factory && context->containsTracker(kind.tracker))
            factory = nullptr;
    Internal::Tracker* tracker = nullptr;
    Internal::TrackerImpl* impl = nullptr;
    // A factory may fail after filling only one of the two pointers. Both start null, so deleting
    // them is right in each case.
    if (factory == nullptr || !factory->create(tracker, impl) || tracker == nullptr || impl == nullptr)
    {
        delete tracker;
        delete impl;
        context->endTrackerChange();
        return nullptr;
    }
    // Each kind's node and attribute classes once in the shared graph.
    if (!anotherContextHolds(context, tracker->typeName()))
        registerTypes(impl);
    if (!context->addTracker(tracker, impl))
    {
        delete tracker;
        delete impl;
        context->endTrackerChange();
        return nullptr;
    }
    // Given before initialise, so the implementation can already draw ids there.
    impl->setIdAllocator(m_Ids);
    // The kind is recorded only once initialise has succeeded, so a failed pair leaves no entry in
    // m_Kinds. The pair must leave the context before it is deleted, as the context would
    // otherwise keep dangling pointers.
    if (!impl->initialise() || !m_Kinds.pushBack(Kind{tracker, factory}))
    {
        context->removeTracker(tracker);
        delete tracker;
        delete impl;
        context->endTrackerChange();
        return nullptr;
    }
    impl->setUsageEventQueue(m_UsageEvents.get());
    context->endTrackerChange();
    // The new pair may have added nodes that send usage events, so the queue is handed out to the
    // graph again.
    publishUsageEventQueue();
    return tracker;
}

bool TrackerRegistry::destroyTracker(Internal::Tracker* tracker, void (*beforeDelete)(void*), void* beforeContext)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    CameraTrackingContext* context = contextOfLocked(tracker);
    if (context == nullptr)
        return false;
    if (!context->beginTrackerChange())
    {
        // The frames of an initialised camera run through the tracker's nodes.
        if (context->cameraClaimed())
            KitLogger::instance().error(
                "Failed to deinitialize the tracker because its camera is initialized: deinitialize the camera first.");
        return false;
    }
    // Runs with m_Lock held and with the pair still whole and listed in its context.
    if (beforeDelete != nullptr)
        beforeDelete(beforeContext);
    // Fetched before removeTracker, since the context can no longer look up the implementation
    // afterwards.
    Internal::TrackerImpl* impl = context->implementationOf(tracker);
    if (impl != nullptr)
        impl->deinitialise();
    context->removeTracker(tracker);
    for (uint64_t i = 0; i < m_Kinds.size(); ++i)
        if (m_Kinds[i].tracker == tracker)
        {
            m_Kinds.erase(i);
            break;
        }
    // The bridge goes before the implementation because it holds a raw pointer to it.
    delete tracker;
    delete impl;
    context->endTrackerChange();
    return true;
}

namespace
{
// A change begun on both contexts or on neither: when the second refuses,
// the first's change ends again.
bool BeginChangeOfBoth(CameraTrackingContext* first, CameraTrackingContext* second)
{
    if (!first->beginTrackerChange())
        return false;
    if (second->beginTrackerChange())
        return true;
    first->endTrackerChange();
    return false;
}
}

bool TrackerRegistry::moveTracker(Internal::Tracker* tracker, CameraDeviceImpl* camera)
{
    // A null camera is refused, so a pair can leave the context of no camera but cannot be moved
    // back to it.
    if (tracker == nullptr || camera == nullptr)
        return false;
    KitLockGuard<KitMutex> guard(m_Lock);
    CameraTrackingContext* source = contextOfLocked(tracker);
    // May make the camera's context, which then stays even if the move fails.
    CameraTrackingContext* target = contextFor(camera);
    if (source == nullptr || target == nullptr)
        return false;
    if (source == target)
        return true;
    // Both changes begin before the pair leaves its context, so a target
    // that refuses leaves the pair where it was, still destroyable.
    if (!BeginChangeOfBoth(source, target))
        return false;
    Internal::TrackerImpl* impl = source->implementationOf(tracker);
    // m_Kinds needs no update: its entries name the tracker and not the context, so the duplicate
    // test in createTracker follows the pair to its new camera.
    source->removeTracker(tracker);
    bool moved = target->addTracker(tracker, impl);
    if (!moved)
    {
        // Back where it came from: its old camera still takes it.
        source->addTracker(tracker, impl);
    }
    else if (impl != nullptr)
        impl->setUsageEventQueue(m_UsageEvents.get());
    target->endTrackerChange();
    source->endTrackerChange();
    publishUsageEventQueue();
    return moved;
}

bool TrackerRegistry::mergeCameras(CameraDeviceImpl* a, CameraDeviceImpl* b)
{
    if (a == nullptr || b == nullptr)
        return false;
    KitLockGuard<KitMutex> guard(m_Lock);
    CameraTrackingContext* from = contextFor(a);
    CameraTrackingContext* to = contextFor(b);
    if (from == nullptr || to == nullptr)
        return false;
    if (from == to)
        return true;
    if (!BeginChangeOfBoth(from, to))
        return false;
    const bool moved = from->moveTrackersTo(to);
    // Runs over the target's pairs after the move. Each is bound to the target's source node, or
    // keeps its present binding when the target has none, and receives the queue.
    if (moved)
        for (int32_t i = 0; i < to->trackerCount(); ++i)
            if (Internal::TrackerImpl* impl = to->implementationAt(i))
            {
                if (to->cameraNode() != nullptr)
                    impl->setCameraNode(to->cameraNode());
                impl->setUsageEventQueue(m_UsageEvents.get());
            }
    from->endTrackerChange();
    to->endTrackerChange();
    publishUsageEventQueue();
    return moved;
}

// ---- usage events and notifications ------------------------------------------------------

void TrackerRegistry::setUsageEventQueue(UsageEventSink* queue)
{
    // Only stores the queue. Nodes see it at the next publishUsageEventQueue, and implementations
    // when their pair is created, moved or merged.
    if (queue != m_UsageEvents.get())
        m_UsageEvents = queue;
}

void TrackerRegistry::publishUsageEventQueue()
{
    if (m_Graph == nullptr)
        return;
    // Smart pointers keep the found nodes alive while the queue is handed out. A null queue is
    // published too, which clears the old one from the senders.
    KitVector<SmartPtr<INode>> nodes;
    m_Graph->findNodesWithInterface(IVENMMessageSender::typeId(), nodes);
    for (const SmartPtr<INode>& node : nodes)
        if (auto* sender = node->node()->findInterface<IVENMMessageSender>())
            sender->setUsageEventQueue(m_UsageEvents.get());
}

namespace
{
// Reads the tracker count again on each pass and skips slots without an implementation. The hooks
// run under the caller's m_Lock.
template<class Hook>
void EachImplementation(const KitVector<CameraTrackingContext*>& contexts, Hook hook)
{
    for (CameraTrackingContext* context : contexts)
        for (int32_t i = 0; i < context->trackerCount(); ++i)
            if (Internal::TrackerImpl* impl = context->implementationAt(i))
                hook(*context, *impl);
}
}

void TrackerRegistry::notifySurfaceCreated()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    KitVector<CameraTrackingContext*> contexts;
    snapshotContexts(contexts);
    EachImplementation(contexts, [](CameraTrackingContext&, Internal::TrackerImpl& impl) { impl.onSurfaceCreated(); });
}

void TrackerRegistry::notifyVideoBackgroundRendered(const State& state, const int32_t (&surface)[2],
                                                    const int32_t (&image)[2], const BackgroundConfig& config)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    KitVector<CameraTrackingContext*> contexts;
    snapshotContexts(contexts);
    EachImplementation(contexts, [&](CameraTrackingContext&, Internal::TrackerImpl& impl) {
        const int32_t surfaceCopy[2] = {surface[0], surface[1]};
        const int32_t imageCopy[2] = {image[0], image[1]};
        impl.onVideoBackgroundRendered(state, surfaceCopy, imageCopy, config);
    });
}

void TrackerRegistry::notifyVideoBackgroundBound(const State& state, const int32_t (&surface)[2],
                                                 const int32_t (&image)[2])
{
    KitLockGuard<KitMutex> guard(m_Lock);
    KitVector<CameraTrackingContext*> contexts;
    snapshotContexts(contexts);
    EachImplementation(contexts, [&](CameraTrackingContext&, Internal::TrackerImpl& impl) {
        const int32_t surfaceCopy[2] = {surface[0], surface[1]};
        const int32_t imageCopy[2] = {image[0], image[1]};
        impl.onVideoBackgroundBound(state, surfaceCopy, imageCopy);
    });
}

void TrackerRegistry::notifyRenderSurface(const int32_t (&surface)[2])
{
    KitLockGuard<KitMutex> guard(m_Lock);
    KitVector<CameraTrackingContext*> contexts;
    snapshotContexts(contexts);
    EachImplementation(contexts, [&](CameraTrackingContext& context, Internal::TrackerImpl& impl) {
        // Stays 0 by 0 when no node factory stands for the context's camera, so hooks must accept
        // an empty image size.
        int32_t image[2] = {0, 0};
        if (CameraNodeFactory* factory = nodeFactoryFor(context.device()))
            factory->calibrationSize(image);
        const int32_t surfaceCopy[2] = {surface[0], surface[1]};
        impl.onRenderSurface(surfaceCopy, image);
    });
}

// ---- queries -------------------------------------------------------------------------------------

uint64_t TrackerRegistry::pairCount()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    KitVector<CameraTrackingContext*> contexts;
    snapshotContexts(contexts);
    // Pairs without a camera count too: one waiting there plus two and three on two cameras gives
    // 6.
    uint64_t count = 0;
    for (CameraTrackingContext* context : contexts)
        count += static_cast<uint64_t>(context->trackerCount());
    return count;
}

CameraDeviceImpl* TrackerRegistry::cameraOf(Internal::Tracker* tracker)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    CameraTrackingContext* context = contextOfLocked(tracker);
    // Null also comes back for a pair on the context of no camera. contextOf tells the two cases
    // apart, as it returns that context.
    return context != nullptr ? context->device() : nullptr;
}

CameraTrackingContext* TrackerRegistry::contextOf(Internal::Tracker* tracker)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return contextOfLocked(tracker);
}
}
