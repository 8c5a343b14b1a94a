/*
 * Runs the nodes of a graph and passes source links from output ports to the input ports of
 * successors. A node without a worker queues itself on the link; drainTrigger pops nodes from that
 * queue and steps them, and each step emits to successors, which may queue in turn. A node with a
 * worker forwards the link at once and processes on its own thread when woken. Both paths call
 * process under m_ProcessLock and only at kNodeRunning.
 */
#include "Tracking/Graph/BaseNode.h"

#include <cstring>
#include <utility>

#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/GraphWalk.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Graph/SourceNode.h"

namespace VRIX
{
VRIX_DEFINE_TYPE(BaseNode, "BaseNode")
VRIX_DEFINE_TYPE(INode, "INode")

namespace
{
// Passes owed to links, summed over the nodes: raised with a node's m_LinkPassDue, lowered once
// that pass has run or been given up.
std::atomic<int64_t> g_LinkPassesDue{0};
}

// ---- ports --------------------------------------------------------------------

InputPort::InputPort(BaseNode* node) : m_Node(node)
{
    attachToOwner(node);
}

void InputPort::deliver(SourceLink* link)
{
    SmartPtr<SourceLink> held(link);
    m_Node->onInput(link, this);
}

INode* InputPort::getNodeInterface() const
{
    return m_Node->getINode();
}

OutputPort::OutputPort(BaseNode* node) : m_Node(node)
{
    attachToOwner(node);
}

bool OutputPort::setTarget(InputPort* target)
{
    m_Target = target;
    return true;
}

INode::INode(BaseNode* node) : Interface(node, node->interfaces()), m_Node(node) {}

// ---- BaseNode ----------------------------------------------------------------------

BaseNode::BaseNode(int32_t inputCount, int32_t outputCount, const char* className)
    : m_Worker(*this),
      m_Group("default"),
      m_Threaded(false),
      m_Busy(false),
      m_Waiting(false),
      m_INode(nullptr),
      m_ClassName(className),
      m_Name(className),
      m_Paused(kNodeRunning)
{
    for (int32_t i = 0; i < inputCount; ++i)
        m_Inputs.pushBack(new InputPort(this));
    for (int32_t i = 0; i < outputCount; ++i)
        m_Outputs.pushBack(new OutputPort(this));
    m_INode = new INode(this);
    registerInterface(INode::interfaceName(), INode::typeId(), m_INode);
    m_Link = new NodeLink(this);
}

NodePin::NodePin(const NodePin& other) : m_Node(other.m_Node), m_Retained(other.m_Retained)
{
    if (m_Retained)
        m_Node->retain();
}

NodePin& NodePin::operator=(const NodePin& other)
{
    // The copy retains the new node before the old one is released, so assigning a pin to itself
    // works.
    NodePin copy(other);
    std::swap(m_Node, copy.m_Node);
    std::swap(m_Retained, copy.m_Retained);
    return *this;
}

NodePin::~NodePin()
{
    if (m_Retained)
        ReleaseReference(m_Node);
}

// recycle and the destructor must take this lock in cut before the node goes, so a pin either
// comes first or finds null.
NodePin NodeLink::pin()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (m_Node == nullptr)
        return NodePin();
    if (m_Node->retainIfReferenced())
        return NodePin(m_Node, true);
    // No reference: going when it ever had one, else its creator's outright.
    return m_Node->wasShared() ? NodePin() : NodePin(m_Node, false);
}

void NodeLink::cut()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Node = nullptr;
}

bool BaseNode::recycle()
{
    m_Link->cut();
    return false;
}

int32_t BaseNode::retain()
{
    // Raised before the count, so that pin can tell a node whose count is back at 0 from one that
    // never had a reference.
    if (!m_Shared.load(std::memory_order_relaxed))
        m_Shared.store(true, std::memory_order_release);
    return Object::retain();
}

namespace
{
// Connections let go by nodes being deleted on this thread; the outermost
// deletion releases them, so a chain is deleted node by node.
thread_local KitVector<SmartPtr<InputPort>>* t_ReleasedConnections = nullptr;
}

BaseNode::~BaseNode()
{
    // A node deleted without its last release (never shared) is cut here.
    m_Link->cut();
    // A worker left running would run on a deleted node.
    if (m_Worker.isRunning())
        stopWorker();
    delete m_INode;
    KitVector<SmartPtr<InputPort>> released;
    // Take a chain A, B, C and delete A: its list receives B's port, releasing that deletes B,
    // whose nested destructor adds C's port to the same list and returns, and the loop goes on
    // with C. Otherwise each deletion would run inside the one before, as deep as the chain is
    // long.
    const bool outermost = t_ReleasedConnections == nullptr;
    if (outermost)
        t_ReleasedConnections = &released;
    for (OutputPort* port : m_Outputs)
    {
        SmartPtr<InputPort> target = port->takeTarget();
        if (target)
            t_ReleasedConnections->pushBack(target);
        delete port;
    }
    for (InputPort* port : m_Inputs)
        delete port;
    if (!outermost)
        return;
    while (!released.empty())
    {
        SmartPtr<InputPort> last;
        // Taken out of the vector before its release, because the release may append to that same
        // vector.
        last.swap(released.back());
        released.erase(released.size() - 1);
        last.reset();  // may delete a successor, which adds its own connections
    }
    // The vector is a local, so the thread's pointer must not outlast it.
    t_ReleasedConnections = nullptr;
}

int32_t queryInterfaceByName(const BaseNode& node, SmartPtr<Interface>& out, const char* name)
{
    if (name == nullptr)
        return 0;
    // The first entry of that name decides: if its query fails, the answer is 0 without trying
    // later entries, and out stays unchanged.
    for (uint64_t i = 0; i < node.interfaceCount(); ++i)
    {
        const char* entry = node.interfaceName(i);
        if (entry == nullptr || std::strcmp(entry, name) != 0)
            continue;
        Interface* found = nullptr;
        if (!node.queryInterface(node.interfaceType(i), &found) || found == nullptr)
            return 0;
        out = found;
        return 1;
    }
    return 0;
}

void BaseNode::registerInterface(const char* name, TypeId type, Interface* adapter)
{
    m_Interfaces.registerInterface(name, type, adapter);
}

uint64_t BaseNode::lastSequence()
{
    return m_LastSequence.load(std::memory_order_acquire);
}

void BaseNode::takeSequence()
{
    NodeGraph* graph = m_Graph.get();
    const uint64_t sequence = graph != nullptr ? graph->store().sequence() : 0;
    m_LastSequence.store(sequence, std::memory_order_release);
}

void BaseNode::markSeen()
{
    takeSequence();
}

bool BaseNode::attachToGraph(NodeGraph* graph, const char* group)
{
    m_Graph = graph;
    if (group != nullptr)
        m_Group = group;
    return true;
}

bool BaseNode::setPaused(uint32_t mode)
{
    m_Paused.store(mode, std::memory_order_release);
    return true;
}

InputPort* BaseNode::inputPort(int32_t index) const
{
    return index >= 0 && index < inputCount() ? m_Inputs[static_cast<uint64_t>(index)] : nullptr;
}

OutputPort* BaseNode::outputPort(int32_t index) const
{
    return index >= 0 && index < outputCount() ? m_Outputs[static_cast<uint64_t>(index)] : nullptr;
}

void BaseNode::emit(SourceLink* link)
{
    // At kNodeBlocked or above the successors are cut off. Below it links still go on, even when
    // the node's own process is skipped.
    if (getPaused() >= kNodeBlocked)
        return;
    for (OutputPort* port : m_Outputs)
    {
        InputPort* target = port->getTarget();
        if (target != nullptr)
        {
            SmartPtr<SourceLink> held(link);
            target->deliver(link);
        }
    }
}

void BaseNode::onInput(SourceLink* link, InputPort*)
{
    enqueue(link);
}

// True says the link was accepted, not that anything ran. Without a worker the node only joins the
// link's queue, and its successors hear of the link when runStep emits.
bool BaseNode::enqueue(SourceLink* link)
{
    if (link == nullptr)
        return false;
    if (!m_Worker.isRunning())
    {
        link->push(this);
        return true;
    }
    SmartPtr<SourceLink> held(link);
    // While the worker is stopping, a link is accepted but neither queued nor passed on.
    if (m_Worker.isStopRequested() || !m_Worker.isRunning())
        return true;
    takeSequence();
    // A link that arrives during a pass wakes nobody: the worker processes
    // again at its next wake-up. The pass it asks for is counted before the
    // successors run, so whoever sees their results also sees it due.
    const bool wakes = !isBusy();
    if (wakes)
    {
        KitLockGuard<KitMutex> guard(m_WakeLock);
        // Two links before the worker wakes add one pass, not two, to match the single subtraction
        // in run.
        if (!m_LinkPassDue)
        {
            m_LinkPassDue = true;
            g_LinkPassesDue.fetch_add(1, std::memory_order_acq_rel);
        }
    }
    // The successors go ahead without waiting for this node.
    emit(link);
    if (wakes)
        wake();
    return true;
}

int64_t BaseNode::linkPassesDue()
{
    return g_LinkPassesDue.load(std::memory_order_acquire);
}

void BaseNode::wake()
{
    KitLockGuard<KitMutex> guard(m_WakeLock);
    // The flag holds the wake-up for a worker that is not waiting yet; the signal alone would be
    // lost.
    m_WakePending = true;
    m_WakeUp.signal();
}

void BaseNode::recordPass(float milliseconds)
{
    KitLockGuard<KitMutex> guard(m_TimingLock);
    m_History.pushBack(milliseconds);
    if (m_History.size() > static_cast<uint64_t>(kHistoryLength))
        m_History.erase(0);
}

bool BaseNode::processingIdle()
{
    if (!m_ProcessLock.tryLock())
        return false;
    m_ProcessLock.unlock();
    return true;
}

void BaseNode::runStep(SourceLink* link)
{
    // A node whose step is already under way is skipped, not waited for.
    if (!m_StepLock.tryLock())
        return;
    if (!m_Worker.isRunning())
    {
        // Taken before process: with the store at 40 and a pass that publishes 41 and 42, the node
        // records 40, so both still count as new.
        takeSequence();
        m_ProcessLock.lock();
        m_Stopwatch.start(true);
        if (getPaused() == kNodeRunning)
            process();
        m_Stopwatch.stop();
        recordPass(m_Stopwatch.elapsedMilliseconds());
        m_ProcessLock.unlock();
        emit(link);
    }
    m_StepLock.unlock();
}

void BaseNode::run()
{
    KitLockGuard<KitMutex> running(m_RunLock);
    while (!m_Worker.isStopRequested())
    {
        bool linkPass = false;
        {
            KitLockGuard<KitMutex> guard(m_WakeLock);
            m_Waiting.store(true, std::memory_order_release);
            while (!m_WakePending && !m_Worker.isStopRequested())
                m_WakeUp.wait(m_WakeLock);
            m_WakePending = false;
            linkPass = m_LinkPassDue;
            // Mark and wake flag are cleared under one lock. A link arriving between here and the
            // setting of m_Busy sets both again and so gets another pass.
            m_LinkPassDue = false;
            m_Waiting.store(false, std::memory_order_release);
        }
        m_ProcessLock.lock();
        if (m_Worker.isStopRequested())
        {
            m_ProcessLock.unlock();
            // The mark was cleared above, so stopWorker cannot settle this pass; it is taken off
            // here.
            if (linkPass)
                g_LinkPassesDue.fetch_sub(1, std::memory_order_acq_rel);
            break;
        }
        m_Busy.store(true, std::memory_order_release);
        m_Stopwatch.start(true);
        if (getPaused() == kNodeRunning)
            process();
        m_Stopwatch.stop();
        recordPass(m_Stopwatch.elapsedMilliseconds());
        m_Busy.store(false, std::memory_order_release);
        m_ProcessLock.unlock();
        // Lowered only after process has ended, so linkPassesDue stays above 0 while a link's pass
        // runs.
        if (linkPass)
            g_LinkPassesDue.fetch_sub(1, std::memory_order_acq_rel);
    }
}

// Do not call this with m_ProcessLock held: the worker may need it to reach its stop check, and
// join would then never return.
void BaseNode::stopWorker()
{
    m_Worker.requestStop();
    {
        // Under the wake lock: a worker about to wait sees the request.
        KitLockGuard<KitMutex> guard(m_WakeLock);
        m_WakeUp.signal();
    }
    m_Worker.join();
    // A pass asked for that the stopped worker never ran is owed no more.
    KitLockGuard<KitMutex> guard(m_WakeLock);
    if (m_LinkPassDue)
    {
        m_LinkPassDue = false;
        g_LinkPassesDue.fetch_sub(1, std::memory_order_acq_rel);
    }
}

bool BaseNode::setThreaded(bool on)
{
    // Stored even when the answer is false; the answer tells whether this call started or stopped
    // a worker.
    m_Threaded.store(on, std::memory_order_release);
    if (on)
    {
        if (m_Worker.isRunning())
            return false;
        m_Busy.store(false, std::memory_order_release);
        m_Waiting.store(false, std::memory_order_release);
        {
            KitLockGuard<KitMutex> guard(m_WakeLock);
            // A wake-up left from a time without a worker must not give the new one a pass nobody
            // asked for.
            m_WakePending = false;
        }
        return m_Worker.start();
    }
    if (!m_Worker.isRunning())
        return false;
    stopWorker();
    return true;
}

bool BaseNode::stopThread()
{
    if (!isThreaded())
        return false;
    if (m_Worker.isRunning())
        stopWorker();
    return true;
}

bool BaseNode::stopChain()
{
    if (!m_StopLock.tryLock())
        return false;
    WalkChain(this, [](BaseNode* node) {
        if (node->m_Worker.isRunning())
            node->stopWorker();
    });
    m_StopLock.unlock();
    return true;
}

int32_t BaseNode::waitIdle()
{
    // Waits for the pass under way, but does not keep the next one from starting. Passes made by
    // runStep do not set m_Busy and are not waited for.
    if (isBusy())
    {
        m_ProcessLock.lock();
        m_ProcessLock.unlock();
    }
    return 0;
}

void BaseNode::lockProcessing()
{
    m_ProcessLock.lock();
}

void BaseNode::unlockAndTrigger()
{
    // Unlocked first, or the woken worker would run straight into the lock. wake marks no link
    // pass, so linkPassesDue does not count this one.
    m_ProcessLock.unlock();
    wake();
}

bool BaseNode::timingStats(float* last, float* max)
{
    KitLockGuard<KitMutex> guard(m_TimingLock);
    if (m_History.empty())
        return false;
    // Passes of 4, 9 and 6 ms give a last of 6 and a max of 9.
    float largest = m_History[0];
    for (float value : m_History)
        largest = value > largest ? value : largest;
    if (last != nullptr)
        *last = m_History.back();
    if (max != nullptr)
        *max = largest;
    return true;
}

uint64_t BaseNode::timingCount()
{
    KitLockGuard<KitMutex> guard(m_TimingLock);
    return m_History.size();
}

// Runs a trigger to its end on the calling thread. With A leading to B, A is popped, processes and
// emits, which queues B for the next round. An empty queue ends the loop with true; a missing
// link, or one closed between two steps, gives false.
bool BaseNode::drainTrigger(ISourceNode* source)
{
    if (source == nullptr)
        return false;
    SmartPtr<SourceLink> link = source->getSourceLink();
    if (!link)
        return false;
    KitLockGuard<KitMutex> guard(link->drainLock());
    link->setDraining(true);
    bool drained = true;
    for (;;)
    {
        if (!link->isOpen())
        {
            drained = false;
            break;
        }
        SmartPtr<BaseNode> node = link->popFront();
        if (!node)
            break;
        node->runStep(link.get());
    }
    link->setDraining(false);
    return drained;
}
}
