#pragma once
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/BaseNode.h"
#include "Tracking/Graph/SourceLink.h"

namespace VRIX
{
class ISourceNode;

// Makes nodes of one class for a graph: stateless apart from the class
// name, owned by the graph that accepted it.
class NodeFactory
{
public:
    virtual ~NodeFactory() = default;
    // A new node (count 0), or null. For a class with two bases this is the
    // BaseNode part, not the start of the object; deleting through it uses
    // the node's own destructor.
    virtual BaseNode* create() = 0;
    // The class name, compared as text by the graph.
    virtual const char* typeName() const = 0;
};

template<class T>
class TypedNodeFactory : public NodeFactory
{
public:
    explicit TypedNodeFactory(const char* name) : m_Name(name) {}
    BaseNode* create() override { return new T(); }
    const char* typeName() const override { return m_Name; }

private:
    const char* m_Name;
};

// Makes the object of a shared-object entry.
class SharedObjectCreator
{
public:
    virtual KitRefCounted* create() = 0;

protected:
    ~SharedObjectCreator() = default;
};

// Named objects shared by the nodes of one graph, sorted by name (strcmp
// order). The creator runs under the registry's lock (a leaf): it must not
// call back into the same registry.
class SharedObjectRegistry
{
public:
    // The object under the name, made with the creator when absent; held for
    // the caller. A creator that gives null registers null under the name.
    SmartPtr<KitRefCounted> getOrAdd(const char* name, SharedObjectCreator& creator);
    void clear();

private:
    struct Entry
    {
        KitString name;
        SmartPtr<KitRefCounted> object;
    };
    KitVector<Entry> m_Entries;
    KitMutex m_Lock;
};

class SharedImagePool;

// An image of a graph's image pool: its last release hands it back to the
// pool instead of deleting it, while it is pooled.
class PooledImage : public SharedImage
{
public:
    explicit PooledImage(SharedImagePool* pool) : m_Pool(pool), m_Pooled(true) {}
    bool recycle() override;
    void detach();
    bool isPooled() const { return m_Pooled.load(std::memory_order_acquire); }

private:
    std::atomic<SharedImagePool*> m_Pool;
    std::atomic<bool> m_Pooled;
};

// Reuses image buffers from frame to frame. Owned-buffer images are matched
// on size, buffer size, format and alignment; views on having no buffer. The
// mutex is a leaf.
class SharedImagePool
{
public:
    SharedImagePool() = default;
    ~SharedImagePool();
    SharedImagePool(const SharedImagePool&) = delete;
    SharedImagePool& operator=(const SharedImagePool&) = delete;

    // Null when the buffer cannot be had.
    SharedImage* acquire(KitSize size, KitSize bufferSize, uint32_t format, uint32_t alignment);
    SharedImage* acquire(KitSize size, uint32_t format, uint32_t alignment) { return acquire(size, size, format, alignment); }
    // A view of pixels owned elsewhere (stride 0: width x bits per pixel / 8).
    SharedImage* wrap(KitSize size, uint32_t format, void* pixels, int32_t stride);
    // From an image's recycle: true when the pool took it back.
    bool recycle(PooledImage* image);
    // Lent images are detached (deleted when released), free ones released.
    void disable();
    bool isEnabled();
    uint64_t freeCount();
    uint64_t lentCount();

private:
    SharedImage* lend(PooledImage* image);

    KitVector<PooledImage*> m_Free;
    KitVector<PooledImage*> m_Lent;
    KitMutex m_Mutex;
    bool m_Enabled = true;
};

// The container every tracking graph lives in: node factories, the attribute
// store and pool, shared objects, the image pool, and one source link per
// source. All other nodes are reached from the sources along output
// connections.
//
// Lock order: a source link's drain lock, then the sources lock, then the
// store's lock; the factories lock is a leaf. (A drain may reach the sources
// lock through a reporter, so drain locks are never taken under it.)
class NodeGraph : public KitRefCounted
{
public:
    NodeGraph();
    ~NodeGraph() override;

    // A graph with the node classes and the attribute classes registered.
    static NodeGraph* create();

    // Takes ownership of the factory; false (and the factory destroyed) when
    // a factory answers the same class name, or for null.
    bool registerFactory(NodeFactory* factory);
    // A node of the class attached to this graph with the group (null: the
    // node's default); its INode, not retained. Null for an unknown class.
    INode* createNode(const char* className, const char* group);

    // False for null or a source added already; otherwise the source gets a
    // new open link.
    bool addSource(ISourceNode* source);
    // Closes the source's link, waits for a drain in progress to stop at its
    // next node, stops the chain and clears the source's link. False when the
    // source was not added.
    bool removeSource(ISourceNode* source);
    uint64_t sourceCount();

    // The INode of every node reachable from the sources (in their order)
    // that has the interface, or of the class; held by the list. A node
    // reachable along two paths is listed twice.
    void findNodesWithInterface(TypeId type, KitVector<SmartPtr<INode>>& out);
    void findNodesOfClass(const char* className, KitVector<SmartPtr<INode>>& out);
    // Purges what every node of a running source has seen; answers how many
    // attributes went.
    uint64_t collectGarbage();
    // Before the graph goes: factories destroyed, chains stopped and
    // disconnected, links cleared, store and pool cleared, image pool disabled.
    void tearDown();

    AttributeStore& store() { return m_Store; }
    AttributePool& attributePool() { return m_Pool; }
    SharedObjectRegistry& sharedObjects() { return m_Shared; }
    SharedImagePool& imagePool() { return m_Images; }

private:
    template<class Visit>
    void walkSources(Visit&& visit);
    void snapshotSources(KitVector<SmartPtr<SourceLink>>& out);

    KitVector<SmartPtr<SourceLink>> m_Sources;
    KitVector<NodeFactory*> m_Factories;
    AttributeStore m_Store;
    AttributePool m_Pool;
    SharedObjectRegistry m_Shared;
    SharedImagePool m_Images;
    KitMutex m_SourcesLock;
    KitMutex m_FactoriesLock;
};

// Registers the node classes of the graph layer ("Reporter", "SourceNode",
// "MultiGraph", ...) and those later areas installed (below), at their places
// among the kit's classes; answers how many succeeded.
int32_t RegisterNodeFactories(NodeGraph& graph);

// A node class of a later area (a graph-facing library) that has a place
// among the kit's classes: the area installs its factory maker at start-up,
// before graphs are made, and RegisterNodeFactories registers it there. False
// for a class without such a place ("MotionModelConstantVelocity" has one);
// a null maker takes the class out again.
using NodeFactoryMaker = NodeFactory* (*)();
bool SetNodeFactoryMaker(const char* className, NodeFactoryMaker maker);

// Output port 0 of a to input port 0 of b (replacing a's previous
// connection); false for null nodes or missing ports.
bool ConnectNodes(INode* a, INode* b);
// Clears every output port of a (index -1) or the one with that index whose
// connection leads into b; true when one was cleared.
bool DisconnectNodes(INode* a, INode* b, int32_t portIndex);
// The node behind every connected output port, in port order (held).
void CollectSuccessors(BaseNode* node, KitVector<SmartPtr<BaseNode>>& out);
}
