/*
 * Holds a processing graph together: the node classes it can make, the sources that drive it, and
 * the attributes, images and shared objects its nodes use. Nodes are made by class name, connected
 * port to port, and run through the link that a source receives when it is added. Lookups, garbage
 * collection and tear-down reach nodes by walking from the added sources, so a chain whose source
 * was not added is not seen by them. Each shared list has its own lock, and waiting for a drain
 * happens after the source list's lock is released. Tear-down takes the parts apart in a fixed
 * order.
 */
#include "Tracking/Graph/NodeGraph.h"

#include "Tracking/Graph/CameraNode.h"
#include "Tracking/Graph/ImageSequence.h"
#include "Tracking/Graph/MotionModelNodes.h"
#include "Tracking/Graph/MultiGraph.h"
#include "Tracking/Graph/SensorNodes.h"
#include "Tracking/Graph/SensorSequence.h"
#include "Tracking/Graph/VirtualSensor.h"

#include <atomic>
#include <cstring>

#include "Tracking/Graph/GraphWalk.h"
#include "Tracking/Graph/SourceNode.h"

namespace VRIX
{
// ---- SourceLink ---------------------------------------------------------------------

SourceLink::SourceLink(ISourceNode* source) : m_Source(source), m_Open(true), m_Draining(0) {}

SourceLink::~SourceLink() = default;

void SourceLink::push(BaseNode* node)
{
    KitLockGuard<KitMutex> guard(m_QueueLock);
    m_Queue.pushBack(SmartPtr<BaseNode>(node));
}

SmartPtr<BaseNode> SourceLink::popFront()
{
    SmartPtr<BaseNode> first;
    KitLockGuard<KitMutex> guard(m_QueueLock);
    if (m_Queue.empty())
        return first;
    // Swapping moves the queue's reference into the result, so the node stays held throughout and
    // the slot erased next is empty. An empty queue gives a null pointer.
    first.swap(m_Queue[0]);
    m_Queue.erase(0);
    return first;
}

uint64_t SourceLink::pendingCount()
{
    KitLockGuard<KitMutex> guard(m_QueueLock);
    return m_Queue.size();
}

// ---- connection helpers -----------------------------------------------------------------

bool ConnectNodes(INode* a, INode* b)
{
    if (a == nullptr || b == nullptr)
        return false;
    // Only port 0 on either side is used; other ports must be connected directly through their
    // output port.
    OutputPort* out = a->getOutput(0);
    InputPort* in = b->getInput(0);
    if (out == nullptr || in == nullptr)
        return false;
    return out->setTarget(in);
}

// A portIndex of -1 means every output; any other value limits the search to that one port, and an
// index out of range clears nothing. True means that at least one connection was cut.
bool DisconnectNodes(INode* a, INode* b, int32_t portIndex)
{
    if (a == nullptr || b == nullptr || a->getOutputCount() == 0)
        return false;
    bool cleared = false;
    for (int32_t i = 0; i < a->getOutputCount(); ++i)
    {
        if (portIndex != -1 && i != portIndex)
            continue;
        OutputPort* port = a->getOutput(i);
        InputPort* target = port->getTarget();
        // Compares nodes and not ports, so a connection into any input of b counts.
        if (target != nullptr && target->node() == b->node())
        {
            port->setTarget(nullptr);
            cleared = true;
        }
    }
    return cleared;
}

// Appends to out without clearing it, one entry per connected output, so a successor fed by two
// ports appears twice.
void CollectSuccessors(BaseNode* node, KitVector<SmartPtr<BaseNode>>& out)
{
    if (node == nullptr)
        return;
    for (int32_t i = 0; i < node->outputCount(); ++i)
    {
        InputPort* target = node->outputPort(i)->getTarget();
        if (target != nullptr)
            out.pushBack(SmartPtr<BaseNode>(target->node()));
    }
}

// ---- SharedObjectRegistry ------------------------------------------------------------------

SmartPtr<KitRefCounted> SharedObjectRegistry::getOrAdd(const char* name, SharedObjectCreator& creator)
{
    if (name == nullptr)
        return SmartPtr<KitRefCounted>();
    KitLockGuard<KitMutex> guard(m_Lock);
    // The entries are kept sorted by name, and this finds the first one not less than the wanted
    // name. With "a" and "c" stored and "b" wanted, low ends at 1, which is both the place to
    // check for a match and the place to insert.
    uint64_t low = 0, high = m_Entries.size();
    while (low < high)
    {
        const uint64_t middle = low + (high - low) / 2;
        if (std::strcmp(m_Entries[middle].name.c_str(), name) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    if (low < m_Entries.size() && std::strcmp(m_Entries[low].name.c_str(), name) == 0)
        return m_Entries[low].object;
    // Runs under the lock, so two callers asking for the same new name get one object: the second
    // waits and then finds the entry. A null from the creator is stored too and handed out on
    // later calls.
    SmartPtr<KitRefCounted> object(creator.create());
    m_Entries.insert(low, Entry{KitString(name), object});
    return object;
}

void SharedObjectRegistry::clear()
{
    // The entries are moved out under the lock and destroyed after it is released, so the
    // destructors of shared objects do not run with the registry locked.
    KitVector<Entry> entries;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        entries.swap(m_Entries);
    }
}

// ---- SharedImagePool -------------------------------------------------------------------------

bool PooledImage::recycle()
{
    // True means that the pool has taken the image back; false means it has not, and the image is
    // no longer the pool's concern.
    SharedImagePool* pool = m_Pool.load(std::memory_order_acquire);
    if (!isPooled() || pool == nullptr)
        return false;
    return pool->recycle(this);
}

void PooledImage::detach()
{
    m_Pooled.store(false, std::memory_order_release);
    m_Pool.store(nullptr, std::memory_order_release);
}

SharedImagePool::~SharedImagePool()
{
    disable();
}

// The caller must hold m_Mutex, as acquire and wrap do. If the pool is disabled or the lent list
// cannot grow, the image is still handed out, but detached, so it will not come back to the pool.
SharedImage* SharedImagePool::lend(PooledImage* image)
{
    if (!m_Enabled || !m_Lent.pushBack(image))
        image->detach();
    return image;
}

SharedImage* SharedImagePool::acquire(KitSize size, KitSize bufferSize, uint32_t format, uint32_t alignment)
{
    KitLockGuard<KitMutex> guard(m_Mutex);
    for (uint64_t i = 0; i < m_Free.size(); ++i)
    {
        PooledImage* image = m_Free[i];
        // A free image is reused only when size, padded size, format and alignment all match; a
        // larger one will not do. Those without a buffer are left for wrap.
        if (image->buffer() != nullptr && image->size() == size && image->paddedSize() == bufferSize &&
            image->format() == format && image->alignment() == alignment)
        {
            m_Free.erase(i);
            return lend(image);
        }
    }
    PooledImage* image = new PooledImage(this);
    if (!image->allocate(size, bufferSize, format, alignment))
    {
        // A failed allocation leaves no trace in either list, and the caller gets null.
        image->detach();
        delete image;
        return nullptr;
    }
    return lend(image);
}

SharedImage* SharedImagePool::wrap(KitSize size, uint32_t format, void* pixels, int32_t stride)
{
    KitLockGuard<KitMutex> guard(m_Mutex);
    PooledImage* image = nullptr;
    for (uint64_t i = 0; i < m_Free.size() && image == nullptr; ++i)
    {
        // Looks for the opposite of what acquire needs: an image without a buffer, which can take
        // on foreign pixels. The loop condition ends the search at the first one, so erasing
        // inside the loop is harmless.
        if (m_Free[i]->buffer() == nullptr)
        {
            image = m_Free[i];
            m_Free.erase(i);
        }
    }
    if (image == nullptr)
        image = new PooledImage(this);
    image->wrap(size, format, pixels, stride);
    return lend(image);
}

bool SharedImagePool::recycle(PooledImage* image)
{
    {
        KitLockGuard<KitMutex> guard(m_Mutex);
        if (!m_Enabled)
            return false;
        // An image that is not on the lent list is refused, so the same image cannot enter the
        // free list twice.
        uint64_t i = 0;
        while (i < m_Lent.size() && m_Lent[i] != image)
            ++i;
        if (i == m_Lent.size())
            return false;
        m_Lent.erase(i);
    }
    // Outside the mutex: the pixel owner (a camera frame) goes back to the
    // platform with this release.
    image->setRelated(nullptr);
    KitLockGuard<KitMutex> guard(m_Mutex);
    // The mutex was released in between, so disable may have run meanwhile. It could not see this
    // image, which was on neither list, so the state is checked again and the image detached here.
    if (!m_Enabled || !m_Free.pushBack(image))
    {
        image->detach();
        return false;
    }
    return true;
}

// Splits the images by who holds them: lent ones are only detached and stay with their holders,
// while free ones belong to the pool and are deleted. Deleting happens after the mutex is
// released. A second call finds both lists empty, so the destructor may follow an earlier call.
void SharedImagePool::disable()
{
    KitVector<PooledImage*> idle;
    {
        KitLockGuard<KitMutex> guard(m_Mutex);
        m_Enabled = false;
        for (PooledImage* image : m_Lent)
            image->detach();
        m_Lent.clear();
        idle.swap(m_Free);
    }
    for (PooledImage* image : idle)
    {
        image->detach();
        delete image;
    }
}

bool SharedImagePool::isEnabled()
{
    KitLockGuard<KitMutex> guard(m_Mutex);
    return m_Enabled;
}

uint64_t SharedImagePool::freeCount()
{
    KitLockGuard<KitMutex> guard(m_Mutex);
    return m_Free.size();
}

uint64_t SharedImagePool::lentCount()
{
    KitLockGuard<KitMutex> guard(m_Mutex);
    return m_Lent.size();
}

// ---- NodeGraph ------------------------------------------------------------------------------

NodeGraph::NodeGraph() = default;

NodeGraph::~NodeGraph()
{
    // Factories and links normally went with tearDown.
    for (NodeFactory* factory : m_Factories)
        delete factory;
}

NodeGraph* NodeGraph::create()
{
    NodeGraph* graph = new NodeGraph();
    RegisterNodeFactories(*graph);
    RegisterAttributeFactories(graph->m_Pool);
    return graph;
}

// Takes over the factory: a second one with a known type name is deleted here, so the caller must
// not use the pointer after a duplicate is refused. The first registration of a name wins.
bool NodeGraph::registerFactory(NodeFactory* factory)
{
    if (factory == nullptr)
        return false;
    KitLockGuard<KitMutex> guard(m_FactoriesLock);
    for (NodeFactory* registered : m_Factories)
    {
        if (std::strcmp(registered->typeName(), factory->typeName()) == 0)
        {
            delete factory;
            return false;
        }
    }
    return m_Factories.pushBack(factory);
}

// The factory lock covers the lookup and the creation but not the attaching to the graph. The
// result is null for an unknown class, and also for a node without an INode face, which is deleted
// again.
INode* NodeGraph::createNode(const char* className, const char* group)
{
    if (className == nullptr)
        return nullptr;
    BaseNode* node = nullptr;
    {
        KitLockGuard<KitMutex> guard(m_FactoriesLock);
        for (NodeFactory* factory : m_Factories)
        {
            if (std::strcmp(factory->typeName(), className) == 0)
            {
                node = factory->create();
                break;
            }
        }
    }
    if (node == nullptr)
        return nullptr;
    INode* face = node->findInterface<INode>();
    if (face == nullptr)
    {
        delete node;
        return nullptr;
    }
    node->attachToGraph(this, group);
    return face;
}

bool NodeGraph::addSource(ISourceNode* source)
{
    if (source == nullptr)
        return false;
    KitLockGuard<KitMutex> guard(m_SourcesLock);
    for (const SmartPtr<SourceLink>& link : m_Sources)
    {
        if (link->source() == source)
            return false;
    }
    SmartPtr<SourceLink> link(new SourceLink(source));
    // The source learns of its link only after the graph has stored it, so a failed insert does
    // not leave it pointing at a link nobody keeps.
    if (!m_Sources.pushBack(link))
        return false;
    source->setSourceLink(link.get());
    return true;
}

bool NodeGraph::removeSource(ISourceNode* source)
{
    if (source == nullptr)
        return false;
    // The link is taken off the list under the lock, and the rest runs without it. Waiting for the
    // drain with the list locked could deadlock with a node that asks the graph about its sources
    // during that drain.
    SmartPtr<SourceLink> link;
    {
        KitLockGuard<KitMutex> guard(m_SourcesLock);
        for (uint64_t i = 0; i < m_Sources.size(); ++i)
        {
            if (m_Sources[i]->source() == source)
            {
                link = m_Sources[i];
                m_Sources.erase(i);
                break;
            }
        }
    }
    if (!link)
        return false;
    // Keeps the source alive through the calls below, whatever references are dropped on the way.
    SmartPtr<ISourceNode> held(source);
    link->close();
    // A drain in progress stops at its next node; none starts after.
    KitLockGuard<KitMutex> drain(link->drainLock());
    source->stopChain();
    source->clearSourceLink();
    return true;
}

uint64_t NodeGraph::sourceCount()
{
    KitLockGuard<KitMutex> guard(m_SourcesLock);
    return m_Sources.size();
}

// The visitor runs with the source list locked and being iterated, so it must not add or remove
// sources.
template<class Visit>
void NodeGraph::walkSources(Visit&& visit)
{
    KitLockGuard<KitMutex> guard(m_SourcesLock);
    for (const SmartPtr<SourceLink>& link : m_Sources)
        WalkChain(link->source()->node(), visit);
}

// Copies the references, so the caller can work through the links at length without holding the
// list's lock.
void NodeGraph::snapshotSources(KitVector<SmartPtr<SourceLink>>& out)
{
    KitLockGuard<KitMutex> guard(m_SourcesLock);
    out.assign(m_Sources);
}

void NodeGraph::findNodesWithInterface(TypeId type, KitVector<SmartPtr<INode>>& out)
{
    walkSources([&out, type](BaseNode* node) {
        // The null second argument makes this a mere test; the face collected is always the node's
        // INode.
        if (node->queryInterface(type, nullptr))
            out.pushBack(SmartPtr<INode>(node->getINode()));
    });
}

void NodeGraph::findNodesOfClass(const char* className, KitVector<SmartPtr<INode>>& out)
{
    if (className == nullptr)
        return;
    walkSources([&out, className](BaseNode* node) {
        if (node->getClassName() == className)
            out.pushBack(SmartPtr<INode>(node->getINode()));
    });
}

uint64_t NodeGraph::collectGarbage()
{
    // The limit becomes the lowest sequence that any node of a running chain has reached: with
    // nodes at 12, 9 and 15 it is 9, so the slowest node decides. Without a running source it
    // stays at the maximum and holds nothing back.
    uint64_t limit = UINT64_MAX;
    {
        KitLockGuard<KitMutex> guard(m_SourcesLock);
        for (const SmartPtr<SourceLink>& link : m_Sources)
        {
            BaseNode* source = link->source()->node();
            // A paused chain makes no progress; counting it would pin the limit and let the store
            // grow for as long as the pause lasts.
            if (source->getPaused() != kNodeRunning)
                continue;
            WalkChain(source, [&limit](BaseNode* node) {
                const uint64_t seen = node->lastSequence();
                limit = seen < limit ? seen : limit;
            });
        }
    }
    return m_Store.purge(limit);
}

void NodeGraph::tearDown()
{
    {
        // Factories go first: from here on createNode finds no class and no new node can join the
        // graph while it is taken apart.
        KitLockGuard<KitMutex> guard(m_FactoriesLock);
        for (NodeFactory* factory : m_Factories)
            delete factory;
        m_Factories.clear();
    }
    KitVector<SmartPtr<SourceLink>> links;
    snapshotSources(links);
    for (const SmartPtr<SourceLink>& link : links)
    {
        // Closing before taking the drain lock lets a running drain end early, and holding the
        // lock means the chain is stopped only once that drain is over.
        link->close();
        KitLockGuard<KitMutex> drain(link->drainLock());
        link->source()->stopChain();
    }
    // No connection may keep a node alive past the graph.
    KitVector<SmartPtr<INode>> nodes;
    // This must happen while the source list is still filled, since nodes are found by walking
    // from it. The collected references also keep each node alive while the connections around it
    // are cut.
    findNodesWithInterface(INode::typeId(), nodes);
    // Runs from the last node to the first: with three nodes i is 2, 1, 0 inside the loop, and
    // with none the body is skipped without the unsigned index wrapping.
    for (uint64_t i = nodes.size(); i-- > 0;)
    {
        for (int32_t port = 0; port < nodes[i]->getOutputCount(); ++port)
            nodes[i]->getOutput(port)->setTarget(nullptr);
    }
    nodes.clear();
    {
        KitLockGuard<KitMutex> guard(m_SourcesLock);
        // Emptied before the swap, so the graph's list ends up empty and links holds whatever was
        // registered, including sources added since the snapshot.
        links.clear();
        links.swap(m_Sources);
    }
    for (const SmartPtr<SourceLink>& link : links)
    {
        SmartPtr<ISourceNode> source(link->source());
        source->clearSourceLink();
    }
    links.clear();
    // The store goes before the pool, because published attributes, such as the motion nodes'
    // poses, were acquired from that pool.
    m_Store.clear();
    m_Pool.clear();
    m_Images.disable();
    // Shared objects may hold nodes or images: they go now too.
    m_Shared.clear();
}

namespace
{
// The places of later areas' classes; makers are set at start-up and read
// whenever a graph is made.
struct LaterNodeClass
{
    const char* className;
    // Null until a maker is set, which means that the class is not available.
    std::atomic<NodeFactoryMaker> maker;
};
LaterNodeClass g_LaterClasses[] = {{"MotionModelConstantVelocity", {nullptr}}};

// False when the class has no maker yet or its factory was refused; the caller then goes on with
// the remaining classes.
bool RegisterLaterClass(NodeGraph& graph, const char* className)
{
    for (LaterNodeClass& entry : g_LaterClasses)
        if (std::strcmp(entry.className, className) == 0)
            if (NodeFactoryMaker maker = entry.maker.load(std::memory_order_acquire))
                return graph.registerFactory(maker());
    return false;
}
}

// Only names already in the table are accepted. Makers are read when a graph is made, so a change
// does not reach existing graphs, and a null maker withdraws the class from later ones.
bool SetNodeFactoryMaker(const char* className, NodeFactoryMaker maker)
{
    if (className == nullptr)
        return false;
    for (LaterNodeClass& entry : g_LaterClasses)
        if (std::strcmp(entry.className, className) == 0)
        {
            // The release store pairs with the acquire load in RegisterLaterClass, so a thread
            // that sees the maker also sees what was written before it was set.
            entry.maker.store(maker, std::memory_order_release);
            return true;
        }
    return false;
}

// Returns how many factories were accepted: on a new graph 15 when the later class has its maker
// and 14 when it has not. Names already registered are refused and not counted.
int32_t RegisterNodeFactories(NodeGraph& graph)
{
    // The kit's node classes in their fixed order; those of later areas are
    // added at their places as they are built.
    int32_t registered = 0;
    registered += graph.registerFactory(new TypedNodeFactory<Camera>("Camera")) ? 1 : 0;
    registered += graph.registerFactory(new TypedNodeFactory<ImageSequence>("ImageSequence")) ? 1 : 0;
    registered += graph.registerFactory(new TypedNodeFactory<VirtualSensor>("VirtualSensor")) ? 1 : 0;
    registered += graph.registerFactory(new TypedNodeFactory<Reporter>("Reporter")) ? 1 : 0;
    registered += RegisterLaterClass(graph, "MotionModelConstantVelocity") ? 1 : 0;
    registered += graph.registerFactory(new TypedNodeFactory<MultiGraph>("MultiGraph")) ? 1 : 0;
    registered += graph.registerFactory(new TypedNodeFactory<SourceNode>("SourceNode")) ? 1 : 0;
    registered += graph.registerFactory(new TypedNodeFactory<SensorSequence>("SensorSequence")) ? 1 : 0;
    registered += graph.registerFactory(new TypedNodeFactory<Accelerometer>("Accelerometer")) ? 1 : 0;
    registered += graph.registerFactory(new TypedNodeFactory<Gyroscope>("Gyroscope")) ? 1 : 0;
    registered += graph.registerFactory(
                      new TypedNodeFactory<MotionModelGyroscopeIntegration>("MotionModelGyroscopeIntegration"))
                      ? 1
                      : 0;
    registered += graph.registerFactory(
                      new TypedNodeFactory<MotionModelGyroscopePrediction>("MotionModelGyroscopePrediction"))
                      ? 1
                      : 0;
    registered +=
        graph.registerFactory(new TypedNodeFactory<MotionModelGyroscopeUpdate>("MotionModelGyroscopeUpdate")) ? 1
                                                                                                             : 0;
    registered += graph.registerFactory(new TypedNodeFactory<StepDetector>("StepDetector")) ? 1 : 0;
    registered += graph.registerFactory(new TypedNodeFactory<AmbientLightSensor>("AmbientLightSensor")) ? 1 : 0;
    return registered;
}
}
