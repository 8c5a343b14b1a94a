#include "Tracking/Graph/NodeRequest.h"

#include <cstdint>

#include "Tracking/Graph/GraphWalk.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Graph/SourceNode.h"

namespace VRIX
{
namespace
{
// A place in the search: a node, and how many of the names are still to be
// met on the way to it.
struct MatchState
{
    INode* node;
    uint64_t remaining;
    bool operator<(const MatchState& other) const
    {
        const uintptr_t mine = reinterpret_cast<uintptr_t>(node->node());
        const uintptr_t theirs = reinterpret_cast<uintptr_t>(other.node->node());
        return mine != theirs ? mine < theirs : remaining < other.remaining;
    }
};

// Adds the state to the sorted set; false when it was there already.
bool MarkSeen(KitVector<MatchState>& seen, MatchState state)
{
    uint64_t low = 0, high = seen.size();
    while (low < high)
    {
        const uint64_t middle = low + (high - low) / 2;
        if (seen[middle] < state)
            low = middle + 1;
        else
            high = middle;
    }
    if (low < seen.size() && !(state < seen[low]))
        return false;
    seen.insert(low, state);
    return true;
}

INode* NodeBehind(INode* node)
{
    OutputPort* port = node != nullptr ? node->getOutput(0) : nullptr;
    InputPort* target = port != nullptr ? port->getTarget() : nullptr;
    return target != nullptr ? target->getNodeInterface() : nullptr;
}
}

bool PathMatches(INode* target, INode* current, const char* const* names, uint64_t count)
{
    if (target == nullptr || current == nullptr)
        return false;
    if (current->node() == target->node() && count == 0)
        return true;
    // Breadth first over (node, names still to meet). The names are met
    // greedily, so what lies ahead of a state depends on nothing else, and a
    // state reached again (behind a diamond, around a cycle) is not searched
    // again: the work grows with nodes x names, not with the number of paths.
    KitVector<MatchState> seen;
    KitVector<MatchState> frontier, next;
    const MatchState start{current, count};
    MarkSeen(seen, start);
    frontier.pushBack(start);
    for (int32_t depth = 0; depth < kMaxChainDepth && !frontier.empty(); ++depth)
    {
        next.clear();
        for (const MatchState& state : frontier)
        {
            for (int32_t i = 0; i < state.node->getOutputCount(); ++i)
            {
                InputPort* port = state.node->getOutput(i)->getTarget();
                if (port == nullptr)
                    continue;
                MatchState reached{port->getNodeInterface(), state.remaining};
                if (reached.remaining > 0 && reached.node->getInstanceName() == names[count - reached.remaining])
                    --reached.remaining;
                if (reached.node->node() == target->node() && reached.remaining == 0)
                    return true;
                if (MarkSeen(seen, reached))
                    next.pushBack(reached);
            }
        }
        frontier.swap(next);
    }
    return false;
}

// ---- Node requests ---------------------------------------------------------------------

bool NodeSpec::match(INode* node, NodeGraph& graph)
{
    if (node == nullptr || !(node->getInstanceName() == m_NodeType))
        return false;
    if (!m_Group.empty() && !(node->getGroupName() == m_Group))
        return false;
    KitVector<SmartPtr<INode>> sources;
    graph.findNodesWithInterface(ISourceNode::typeId(), sources);
    for (const SmartPtr<INode>& source : sources)
    {
        if (PathMatches(node, source.get(), m_Predecessors.data(), m_Predecessors.size()))
            return true;
    }
    return false;
}

SmartPtr<INode> NodeSpec::create(NodeGraph& graph)
{
    if (!m_Root)
        return SmartPtr<INode>();
    SmartPtr<INode> insertion;
    if (m_Predecessors.empty())
    {
        insertion = m_Root;
    }
    else
    {
        KitVector<SmartPtr<INode>> candidates;
        graph.findNodesOfClass(m_Predecessors.back(), candidates);
        for (const SmartPtr<INode>& candidate : candidates)
        {
            if (PathMatches(candidate.get(), m_Root.get(), m_Predecessors.data(), m_Predecessors.size() - 1))
            {
                insertion = candidate;
                break;
            }
        }
        if (!insertion)
            return SmartPtr<INode>();
    }
    if (insertion->getOutput(0) == nullptr)
        return SmartPtr<INode>();
    SmartPtr<INode> successor(NodeBehind(insertion.get()));
    SmartPtr<INode> node(graph.createNode(m_NodeType.c_str(), m_Group.empty() ? nullptr : m_Group.c_str()));
    if (!node)
        return node;
    // A node that cannot take the chain's place would cut it: refused, and
    // nothing is connected.
    if (node->getInput(0) == nullptr || (successor && node->getOutput(0) == nullptr))
        return SmartPtr<INode>();
    ConnectNodes(insertion.get(), node.get());
    if (successor)
        ConnectNodes(node.get(), successor.get());
    return node;
}

// ---- NodeHandleManager ---------------------------------------------------------------------

NodeHandleManager::NodeHandleManager(NodeGraph* graph) : m_Graph(graph) {}

NodeHandleManager::~NodeHandleManager()
{
    for (NodeHandle* handle : m_Handles)
    {
        KitLockGuard<KitMutex> guard(handle->m_Lock);
        handle->m_Manager = nullptr;
    }
}

NodeHandleResult NodeHandleManager::getOrCreate(NodeSpec& wanted, int32_t flags)
{
    if (!m_Graph)
        return NodeHandleResult{SmartPtr<NodeHandle>(), kNoClient};
    if ((flags & kFlagAlwaysNew) == 0)
    {
        for (NodeHandle* handle : m_Handles)
        {
            if (wanted.match(handle->node(), *m_Graph))
                return NodeHandleResult{SmartPtr<NodeHandle>(handle), static_cast<uint32_t>(m_NextClient++)};
        }
    }
    SmartPtr<INode> node = wanted.create(*m_Graph);
    if (!node)
        return NodeHandleResult{SmartPtr<NodeHandle>(), kNoClient};
    // A new node passes links on but does not process until a client
    // activates it.
    node->configure(nullptr);
    node->setPaused(kNodePaused);
    SmartPtr<NodeHandle> handle(new NodeHandle(node.get(), this, flags));
    m_Handles.pushBack(handle.get());
    return NodeHandleResult{handle, static_cast<uint32_t>(m_NextClient++)};
}

// ---- NodeHandle ---------------------------------------------------------------------------------

NodeHandle::NodeHandle(INode* node, NodeHandleManager* manager, int32_t flags)
    : m_Node(node), m_Manager(manager), m_Graph(manager->graph()), m_Flags(flags)
{
}

bool NodeHandle::Contains(const KitVector<uint32_t>& ids, uint32_t id)
{
    for (uint32_t value : ids)
    {
        if (value == id)
            return true;
    }
    return false;
}

void NodeHandle::Insert(KitVector<uint32_t>& ids, uint32_t id)
{
    uint64_t i = 0;
    while (i < ids.size() && ids[i] < id)
        ++i;
    if (i < ids.size() && ids[i] == id)
        return;
    ids.insert(i, id);
}

void NodeHandle::Remove(KitVector<uint32_t>& ids, uint32_t id)
{
    for (uint64_t i = 0; i < ids.size(); ++i)
    {
        if (ids[i] == id)
        {
            ids.erase(i);
            return;
        }
    }
}

bool NodeHandle::startTracking(uint32_t client)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (!m_Node)
        return false;
    if (m_Tracking.empty())
    {
        ITracker* tracker = m_Node->node()->findInterface<ITracker>();
        if (tracker != nullptr && !tracker->start())
            return false;
    }
    Insert(m_Tracking, client);
    return true;
}

bool NodeHandle::stopTracking(uint32_t client)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (!m_Node)
        return false;
    if (!Contains(m_Tracking, client))
        return true;
    if (m_Tracking.size() == 1)
    {
        ITracker* tracker = m_Node->node()->findInterface<ITracker>();
        if (tracker != nullptr && !tracker->stop())
            return false;
    }
    Remove(m_Tracking, client);
    return true;
}

bool NodeHandle::activate(uint32_t client)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (!m_Node)
        return false;
    if (!m_Active.empty())
    {
        Insert(m_Active, client);
        return true;
    }
    const bool resumed = m_Node->setPaused(kNodeRunning);
    if (ITracker* tracker = m_Node->node()->findInterface<ITracker>())
        tracker->activate(nullptr);
    if (resumed)
        Insert(m_Active, client);
    return resumed;
}

bool NodeHandle::deactivate(uint32_t client)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (!m_Node)
        return false;
    if (m_Active.empty() || !Contains(m_Active, client))
        return true;
    if (m_Active.size() == 1)
    {
        const bool paused = m_Node->setPaused(kNodePaused);
        // Waits for a pass in progress to end and wakes the worker once.
        m_Node->lockProcessing();
        m_Node->waitUntilIdle();
        m_Node->unlockProcessing();
        if (!paused)
            return false;
    }
    Remove(m_Active, client);
    return true;
}

uint64_t NodeHandle::trackingClientCount()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Tracking.size();
}

uint64_t NodeHandle::activeClientCount()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Active.size();
}

NodeHandle::~NodeHandle()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (m_Manager != nullptr)
    {
        KitVector<NodeHandle*>& handles = m_Manager->m_Handles;
        for (uint64_t i = 0; i < handles.size(); ++i)
        {
            if (handles[i] == this)
            {
                handles.erase(i);
                break;
            }
        }
    }
    if (!m_Node)
        return;
    INode* node = m_Node.get();
    SmartPtr<INode> predecessor;
    NodeGraph* graph = m_Graph.get();
    if (graph != nullptr)
    {
        KitVector<SmartPtr<INode>> sources;
        graph->findNodesWithInterface(ISourceNode::typeId(), sources);
        for (uint64_t s = 0; s < sources.size() && !predecessor; ++s)
        {
            INode* current = sources[s].get();
            for (int32_t steps = 0; current != nullptr && current->node() != node->node() && steps < kMaxChainDepth;
                 ++steps)
            {
                INode* next = NodeBehind(current);
                if (next != nullptr && next->node() == node->node())
                {
                    predecessor = current;
                    break;
                }
                current = next;
            }
        }
    }
    SmartPtr<INode> successor(NodeBehind(node));
    if (predecessor && successor)
        ConnectNodes(predecessor.get(), successor.get());
    if (predecessor)
        DisconnectNodes(predecessor.get(), node, -1);
    if (successor)
        DisconnectNodes(node, successor.get(), -1);
    m_Node.reset();
}

void LeasedNode::stopWorker() const
{
    INode* held = node();
    if (held == nullptr)
        return;
    held->abortProcessing();
    held->waitUntilIdle();
    held->stop();
}
}
