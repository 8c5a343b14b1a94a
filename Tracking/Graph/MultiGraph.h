#pragma once
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitThread.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Graph/SourceNode.h"

// A node that fans one step out to several sub-graphs and runs them side by
// side: the last on the thread that drained the multi-graph's link, each
// other one on a worker thread of its own, made on demand and kept from step
// to step. The step ends when every sub-graph has run once.
namespace VRIX
{
class MultiGraph;

// The private source heading one sub-graph: its first node, an object kept
// for the caller, and its source face (for its own link).
class SubGraphSource final : public SourceNode
{
public:
    SubGraphSource() = default;
    // Attached without a group.
    bool attachToGraph(NodeGraph* graph) { return BaseNode::attachToGraph(graph, nullptr); }
    using BaseNode::attachToGraph;

    SmartPtr<INode> firstNode;
    SmartPtr<KitRefCounted> extra;
    ISourceNode* source = nullptr;
};

// One worker of a multi-graph: parked on its go signal between steps, it runs
// the sub-graph it was handed and meets the multi-graph at the done barrier.
class MultiGraphWorker final : public KitThread
{
public:
    explicit MultiGraphWorker(MultiGraph* owner);
    void run() override;
    // Hands the worker its step (or, after a stop request, its end).
    void go() { m_Go.set(); }
    bool isBusy() const { return m_Busy.load(std::memory_order_acquire); }

    // Set by the multi-graph before go; read by the worker after it.
    SmartPtr<SubGraphSource> subGraph;

private:
    MultiGraph* m_Owner;
    // One permit at the start: the worker takes it on its way in.
    KitAutoResetEvent m_Go;
    std::atomic<bool> m_Busy{false};
};

// The multi-graph's face: adding, removing and counting sub-graphs.
class IMultiGraph final : public Interface
{
    VRIX_TYPE(IMultiGraph, Interface)

public:
    static const char* interfaceName() { return typeId(); }
    explicit IMultiGraph(MultiGraph* node);
    int32_t addSubGraph(INode* first, KitRefCounted* extra);
    bool removeSubGraph(int32_t index);
    int32_t subGraphCount();

private:
    MultiGraph& m_Node;
};

// The sub-graph and worker lists change only in addSubGraph, removeSubGraph
// and process, which callers never run at the same time. A step runs inside
// the drain of its caller's link and drains the sub-graphs' own links: a
// sub-graph must not lead back to its multi-graph. Within a step the
// done barrier is the only meeting point; the start barrier makes sure a new
// worker is parked on its go signal before it is handed a step.
class MultiGraph final : public BaseNode
{
    VRIX_TYPE(MultiGraph, BaseNode)

public:
    MultiGraph();
    // Ends every worker (parked ones too), then releases the sub-graphs.
    ~MultiGraph() override;
    bool configure(const XmlElement*) override { return true; }
    void process() override;
    // Always runs on the thread that drains its link.
    bool publicSetThreaded(bool) override { return false; }

    // The index of the new sub-graph, or -1 (no graph, a first node without
    // an input port, or the graph refusing the source).
    int32_t addSubGraph(INode* first, KitRefCounted* extra);
    // False unless 0 <= index < count. The graph keeps the source and its link.
    bool removeSubGraph(int32_t index);
    int32_t subGraphCount() const { return static_cast<int32_t>(m_SubGraphs.size()); }

    uint64_t workerCount() const { return m_Workers.size(); }
    IMultiGraph* multiGraphInterface() const { return m_Face; }

private:
    friend class MultiGraphWorker;
    // One step of a sub-graph on the calling thread.
    static void RunSubGraph(SubGraphSource& source);

    IMultiGraph* m_Face;
    KitVector<SmartPtr<SubGraphSource>> m_SubGraphs;
    KitVector<MultiGraphWorker*> m_Workers;
    KitBarrier m_Done;
    KitBarrier m_Start;
};
}
