/*
 * Runs several sub-graphs in parallel by handing work to parked threads and meeting them at a
 * barrier. A step first makes the missing workers, then sizes the barrier, hands out the
 * sub-graphs, runs its own share and waits. The go signal is an auto-reset event that holds one
 * permit at most, and both the start-up handshake and the shutdown order depend on that.
 */
#include "Tracking/Graph/MultiGraph.h"

#include <algorithm>

#include "Tracking/Graph/NodeGraph.h"

namespace VRIX
{
VRIX_DEFINE_TYPE(IMultiGraph, "IMultiGraph")
VRIX_DEFINE_TYPE(MultiGraph, "MultiGraph")

// ---- worker

MultiGraphWorker::MultiGraphWorker(MultiGraph* owner) : KitThread(0), m_Owner(owner), m_Go(true) {}

void MultiGraphWorker::run()
{
    // Takes the permit the signal was created with, then meets process at the start barrier. Were
    // that permit still there when go is called, the two would merge into one and the worker would
    // miss its step.
    m_Go.wait();
    m_Owner->m_Start.wait();
    for (;;)
    {
        if (isStopRequested())
            return;
        m_Go.wait();
        if (isStopRequested())
            return;
        m_Busy.store(true, std::memory_order_release);
        if (subGraph)
            MultiGraph::RunSubGraph(*subGraph);
        // Cleared before the barrier, so no helper still reads as busy once process has returned.
        m_Busy.store(false, std::memory_order_release);
        m_Owner->m_Done.wait();
    }
}

// ---- face

IMultiGraph::IMultiGraph(MultiGraph* node) : Interface(node, node->interfaces()), m_Node(*node) {}

int32_t IMultiGraph::addSubGraph(INode* first, KitRefCounted* extra)
{
    return m_Node.addSubGraph(first, extra);
}

bool IMultiGraph::removeSubGraph(int32_t index)
{
    return m_Node.removeSubGraph(index);
}

int32_t IMultiGraph::subGraphCount()
{
    return m_Node.subGraphCount();
}

// ---- node

MultiGraph::MultiGraph() : BaseNode(1, 1, "MultiGraph"), m_Face(new IMultiGraph(this))
{
    m_Start.setThreshold(2);
    registerInterface(IMultiGraph::interfaceName(), IMultiGraph::typeId(), m_Face);
}

MultiGraph::~MultiGraph()
{
    delete m_Face;
    for (MultiGraphWorker* worker : m_Workers)
    {
        // The stop request must precede the signal. A worker woken first could see no request, run
        // its sub-graph again and wait at the done barrier, and join would not return.
        worker->requestStop();
        worker->go();
        worker->join();
        delete worker;
    }
    m_Workers.clear();
    m_SubGraphs.clear();
}

int32_t MultiGraph::addSubGraph(INode* first, KitRefCounted* extra)
{
    NodeGraph* graph = getGraph();
    if (graph == nullptr || first == nullptr)
        return -1;
    SmartPtr<SubGraphSource> source(new SubGraphSource());
    source->attachToGraph(graph);
    source->firstNode = SmartPtr<INode>(first);
    source->extra = SmartPtr<KitRefCounted>(extra);
    // On this and the next failure the smart pointer lets the new source go, and the list stays
    // unchanged.
    if (!ConnectNodes(source->getINode(), first))
        return -1;
    source->source = source->sourceInterface();
    if (!graph->addSource(source->source))
        return -1;
    m_SubGraphs.pushBack(source);
    return static_cast<int32_t>(m_SubGraphs.size()) - 1;
}

bool MultiGraph::removeSubGraph(int32_t index)
{
    if (index < 0 || index >= subGraphCount())
        return false;
    // An index is a position in the list, so the indices of later sub-graphs change with this.
    m_SubGraphs.erase(static_cast<uint64_t>(index));
    return true;
}

void MultiGraph::RunSubGraph(SubGraphSource& source)
{
    if (source.source != nullptr)
        source.source->process();
}

void MultiGraph::process()
{
    const uint64_t count = m_SubGraphs.size();
    // Worker i serves sub-graph i; the last one runs here.
    while (m_Workers.size() + 1 < count)
    {
        MultiGraphWorker* worker = new MultiGraphWorker(this);
        if (!worker->start())
        {
            // No thread to meet at the barriers: the sub-graphs without a
            // worker run here, before the last one.
            delete worker;
            break;
        }
        m_Workers.pushBack(worker);
        m_Start.wait();
    }
    // With three sub-graphs and two workers, helpers is 2, the barrier expects 3 arrivals and
    // sub-graph 2 runs here. If only one worker could be started, helpers is 1, the barrier
    // expects 2, and sub-graphs 1 and 2 run here in turn. Surplus workers stay parked and are not
    // counted.
    const uint64_t helpers = count == 0 ? 0 : std::min<uint64_t>(m_Workers.size(), count - 1);
    // Set before any worker is handed its step: every arrival of the last
    // step has passed the barrier by now.
    m_Done.setThreshold(static_cast<int32_t>(helpers + 1));
    for (uint64_t i = 0; i < helpers; ++i)
    {
        // Assigned before go, because the worker reads it as soon as it wakes.
        m_Workers[i]->subGraph = m_SubGraphs[i];
        m_Workers[i]->go();
    }
    if (count == 0)
        return;
    for (uint64_t i = helpers; i < count; ++i)
        RunSubGraph(*m_SubGraphs[i]);
    m_Done.wait();
}
}
