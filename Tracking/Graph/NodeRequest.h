#pragma once
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Graph/BaseNode.h"

namespace VRIX
{
class NodeGraph;

// What node a graph user wants and where: a node whose instance name is the
// node type, in the group (empty: any), on a chain from a source on which the
// predecessors' instance names appear in order.
class NodeSpec
{
public:
    NodeSpec() = default;
    virtual ~NodeSpec() = default;
    NodeSpec(const NodeSpec&) = delete;
    NodeSpec& operator=(const NodeSpec&) = delete;

    // True when the existing node is the wanted one at the wanted place.
    virtual bool match(INode* node, NodeGraph& graph);
    // Makes the wanted node and splices it in behind the insertion point (the
    // root, or the last predecessor found behind the others); held for the
    // caller, or null with nothing changed.
    virtual SmartPtr<INode> create(NodeGraph& graph);

    void setNodeType(const char* type) { m_NodeType = type; }
    void setGroup(const KitString& group) { m_Group = group; }
    void setRoot(INode* root) { m_Root = root; }
    // The names are not copied: they must outlive this request.
    void setPredecessors(const KitVector<const char*>& names) { m_Predecessors.assign(names); }

    const KitString& nodeType() const { return m_NodeType; }
    INode* root() const { return m_Root.get(); }

private:
    KitVector<const char*> m_Predecessors;
    KitString m_NodeType;
    KitString m_Group;
    SmartPtr<INode> m_Root;
};

// True when the names appear, in order, among the instance names of the
// nodes on some path from current to target (current not counted, the
// target counted). Paths longer than the chain depth limit do not match.
bool PathMatches(INode* target, INode* current, const char* const* names, uint64_t count);

class NodeHandleManager;

// A user's hold on a shared node. Clients start and stop tracking and
// activate and deactivate the node under their own ids; the node's tracker
// runs while a tracking client wants it, and the node processes while a
// client is active. When the last reference goes the node is unlinked and
// its neighbours are joined. The handle's lock is taken before the graph's
// sources lock.
class NodeHandle : public KitRefCounted
{
public:
    NodeHandle(INode* node, NodeHandleManager* manager, int32_t flags);
    ~NodeHandle() override;

    INode* node() const { return m_Node.get(); }
    bool startTracking(uint32_t client);
    bool stopTracking(uint32_t client);
    bool activate(uint32_t client);
    bool deactivate(uint32_t client);

    int32_t flags() const { return m_Flags; }
    uint64_t trackingClientCount();
    uint64_t activeClientCount();

private:
    friend class NodeHandleManager;
    static bool Contains(const KitVector<uint32_t>& ids, uint32_t id);
    static void Insert(KitVector<uint32_t>& ids, uint32_t id);
    static void Remove(KitVector<uint32_t>& ids, uint32_t id);

    KitMutex m_Lock;
    SmartPtr<INode> m_Node;
    NodeHandleManager* m_Manager;  // null once the manager is gone
    SmartPtr<NodeGraph> m_Graph;
    int32_t m_Flags;
    KitVector<uint32_t> m_Tracking;  // sorted, no duplicates
    KitVector<uint32_t> m_Active;
};

struct NodeHandleResult
{
    SmartPtr<NodeHandle> handle;
    uint32_t client;  // 65535 without a handle
};

// One per graph: hands out handles to shared or new nodes, with client ids
// 0, 1, 2, ... Callers set graphs up from one thread at a time. The manager
// does not keep handles alive; handles that outlive it still mend their chain
// when they go.
class NodeHandleManager
{
public:
    static constexpr int32_t kFlagAlwaysNew = 1;
    static constexpr uint32_t kNoClient = 65535;

    explicit NodeHandleManager(NodeGraph* graph);
    virtual ~NodeHandleManager();
    NodeHandleManager(const NodeHandleManager&) = delete;
    NodeHandleManager& operator=(const NodeHandleManager&) = delete;

    // A handle to a node the request matches (unless flag bit 0 asks for a new
    // one) or to a new node, configured with defaults and paused.
    virtual NodeHandleResult getOrCreate(NodeSpec& wanted, int32_t flags);

    NodeGraph* graph() const { return m_Graph.get(); }
    uint64_t handleCount() const { return m_Handles.size(); }

private:
    friend class NodeHandle;
    SmartPtr<NodeGraph> m_Graph;
    KitMutex m_Lock;
    KitVector<NodeHandle*> m_Handles;
    int32_t m_NextClient = 0;
};

// A holder's hold on one of its nodes: the lease and the client id it came
// with. An empty slot (a node class the graph lacked) answers null or false.
struct LeasedNode
{
    SmartPtr<NodeHandle> lease;
    uint32_t client = NodeHandleManager::kNoClient;

    INode* node() const { return lease ? lease->node() : nullptr; }
    bool startTracking() const { return lease && lease->startTracking(client); }
    bool stopTracking() const { return lease && lease->stopTracking(client); }
    bool activate() const { return lease && lease->activate(client); }
    bool deactivate() const { return lease && lease->deactivate(client); }
    // The node's worker cut short, waited for and stopped: it stops between
    // two items.
    void stopWorker() const;
    void release()
    {
        lease = nullptr;
        client = NodeHandleManager::kNoClient;
    }
};
}
