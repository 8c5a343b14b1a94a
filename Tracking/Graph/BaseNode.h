#pragma once
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitThread.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Graph/KitType.h"
#include "Tracking/Graph/SourceLink.h"

class TiXmlElement;

namespace VRIX
{
class BaseNode;
class INode;
class NodeGraph;
// A node's configuration element (the XML layer's element type).
// Node configuration elements are TinyXML's.
using XmlElement = ::TiXmlElement;

// A node held for one use: retained when the node is shared, only borrowed
// when it never was (a node its creator owns outright outlives the uses it
// hands it to, as with a plain pointer).
class NodePin
{
public:
    NodePin() = default;
    NodePin(const NodePin& other);
    NodePin& operator=(const NodePin& other);
    ~NodePin();
    BaseNode* get() const { return m_Node; }
    BaseNode* operator->() const { return m_Node; }
    explicit operator bool() const { return m_Node != nullptr; }

private:
    friend class NodeLink;
    // Takes over a reference already counted when retained.
    NodePin(BaseNode* node, bool retained) : m_Node(node), m_Retained(retained) {}
    BaseNode* m_Node = nullptr;
    bool m_Retained = false;
};

// A way to a node that does not keep it alive, for holders that may outlive
// the nodes they were handed (the SLAM map manager's trackers, mapper and
// relocator). pin answers the node held, or nothing once it has begun to
// go: a pin retains only while a reference is held, and the node's last
// release cuts the link (under its lock, which pin holds) before any of its
// parts goes, so a pinned node is whole until the pin is let go. The link's
// lock is a leaf, held only while pinning and cutting.
class NodeLink : public KitRefCounted
{
public:
    explicit NodeLink(BaseNode* node) : m_Node(node) {}
    NodePin pin();
    // The node's, as it goes.
    void cut();

private:
    KitMutex m_Lock;
    BaseNode* m_Node;
};

// An input of a node, attached to it. deliver hands the link to the node.
class InputPort : public KitRefCounted
{
public:
    explicit InputPort(BaseNode* node);
    // Calls the node's onInput with the link held for the call.
    void deliver(SourceLink* link);
    INode* getNodeInterface() const;
    BaseNode* node() const { return m_Node; }

private:
    BaseNode* m_Node;
};

// An output of a node, attached to it, with at most one connection. The
// connection keeps the successor alive: a chain is owned from its source down.
class OutputPort : public KitRefCounted
{
public:
    explicit OutputPort(BaseNode* node);
    // Retains the new target first, releases the old one (null disconnects).
    bool setTarget(InputPort* target);
    InputPort* getTarget() const { return m_Target.get(); }
    // Hands the connection to the caller, leaving the port unconnected.
    SmartPtr<InputPort> takeTarget()
    {
        SmartPtr<InputPort> target;
        target.swap(m_Target);
        return target;
    }
    BaseNode* node() const { return m_Node; }

private:
    BaseNode* m_Node;
    SmartPtr<InputPort> m_Target;
};

// Processing modes (a node's paused value).
enum NodeMode : uint32_t
{
    kNodeRunning = 0,  // processes and passes the link on
    kNodePaused = 1,   // passes the link on without processing
    kNodeBlocked = 2   // and above: neither
};

// Base of every node of a tracking graph. What travels along the connections
// is the source link of the chain, once per step; results go through the
// graph's attribute store. A node runs on the thread that drains the link
// (it queues itself there) or, once threaded, on its own worker thread.
//
// Locks, in the order they may be taken: the step lock (try-lock only), the
// process lock (held for every processing pass), then leaves: the wake lock
// (the worker's wake-up signal), the timing lock and the graph's store lock.
// The stop lock is taken with try-lock only.
class BaseNode : public Object
{
    VRIX_TYPE(BaseNode, Object)

public:
    static constexpr int32_t kHistoryLength = 30;

    BaseNode(int32_t inputCount, int32_t outputCount, const char* className);
    // Stops a worker that still runs (the owner should have stopped it), then
    // deletes adapters and ports. Successors that go with it are deleted one
    // after another, not recursively, however long the chain.
    ~BaseNode() override;

    // The interface table; INode is its first entry.
    void registerInterface(const char* name, TypeId type, Interface* adapter);
    const InterfaceTable& interfaces() const { return m_Interfaces; }
    uint64_t interfaceCount() const { return m_Interfaces.interfaceCount(); }
    TypeId interfaceType(uint64_t index) const { return m_Interfaces.interfaceType(index); }
    bool queryInterface(TypeId type, Interface** out) const { return m_Interfaces.queryInterface(type, out); }
    const char* interfaceName(uint64_t index) const { return m_Interfaces.interfaceName(index); }
    template<class T>
    T* findInterface() const
    {
        Interface* found = nullptr;
        return queryInterface(T::typeId(), &found) ? static_cast<T*>(found) : nullptr;
    }

    // Reads the node's "Config" element (null: defaults); true on success.
    virtual bool configure(const XmlElement* element) = 0;
    // The newest store sequence the node has seen.
    virtual uint64_t lastSequence();
    // On: starts the worker (false when it runs already). Off: stops and
    // joins it (false when none ran).
    virtual bool setThreaded(bool on);
    // A node's own status value; 0 unless a class says otherwise.
    virtual int32_t status() { return 0; }
    bool isThreaded() const { return m_Threaded.load(std::memory_order_acquire); }
    // False when the node is not threaded; else stops and joins a running worker.
    virtual bool stopThread();
    NodeGraph* getGraph() const { return m_Graph.get(); }
    // A null group keeps the current one.
    virtual bool attachToGraph(NodeGraph* graph, const char* group);
    // One processing pass.
    virtual void process() = 0;
    // Passes the link to the successors (not in blocked modes).
    virtual void emit(SourceLink* link);
    // Takes the link: queued on it when unthreaded, else passed on at once
    // and the worker woken. False for a null link.
    virtual bool enqueue(SourceLink* link);
    // One synchronous step; nothing when the worker runs or when this node is
    // inside a step already.
    virtual void runStep(SourceLink* link);
    // Stops the workers of this node and of everything behind it; false when
    // a stop of the chain from here is running already.
    virtual bool stopChain();

    const KitString& getClassName() const { return m_ClassName; }
    const KitString& getName() const { return m_Name; }
    const KitString& getGroup() const { return m_Group; }
    void setName(const char* name) { m_Name = name; }
    virtual bool setPaused(uint32_t mode);
    uint32_t getPaused() const { return m_Paused.load(std::memory_order_acquire); }
    // An integer the node's owner keeps on it.
    void setTag(int32_t tag) { m_Tag.store(tag, std::memory_order_release); }
    int32_t getTag() const { return m_Tag.load(std::memory_order_acquire); }
    // A class's own flag word; 0 for every node class of the graph layer.
    virtual int32_t nodeFlags() { return 0; }
    // Asks a pass in progress to give up its work early, from any thread;
    // nothing unless a class has work worth cutting short.
    virtual void abortProcessing() {}

    // The entries the INode face calls; a class overrides one of these to
    // change what its INode allows without changing the internal operation.
    virtual bool publicConfigure(const XmlElement* element) { return configure(element); }
    // Returns when a processing pass in progress has ended. Always 0.
    virtual int32_t waitIdle();
    virtual void lockProcessing();
    // Releases the process lock and wakes the worker once.
    virtual void unlockAndTrigger();
    virtual int32_t publicStatus() { return status(); }
    virtual bool publicStopThread() { return stopThread(); }
    virtual bool publicSetThreaded(bool on) { return setThreaded(on); }
    virtual bool publicIsThreaded() { return isThreaded(); }

    // The newest and the largest duration of the last passes, in milliseconds;
    // false when no pass ran.
    bool timingStats(float* last, float* max);
    uint64_t timingCount();

    int32_t inputCount() const { return static_cast<int32_t>(m_Inputs.size()); }
    InputPort* inputPort(int32_t index) const;
    int32_t outputCount() const { return static_cast<int32_t>(m_Outputs.size()); }
    OutputPort* outputPort(int32_t index) const;
    BaseNode* node() { return this; }
    INode* getINode() const { return m_INode; }
    // The node's weak link (the same one for the node's life).
    NodeLink* link() const { return m_Link.get(); }
    // Asked when the last reference went: the link is cut before anything
    // of the node goes (false: the node is deleted).
    bool recycle() override;
    // Marks the node shared (its link then pins it by reference only).
    int32_t retain() override;
    bool wasShared() const { return m_Shared.load(std::memory_order_acquire); }

    // Last sequence := the store's counter. Sources call it after each step.
    void markSeen();
    // Runs the nodes queued on the source's link on this thread until none is
    // left (true) or the link closes (false; also without a link).
    static bool drainTrigger(ISourceNode* source);

    bool isWorkerRunning() { return m_Worker.isRunning(); }
    bool isBusy() const { return m_Busy.load(std::memory_order_acquire); }
    bool isWaiting() const { return m_Waiting.load(std::memory_order_acquire); }
    // The passes that links have woken threaded nodes for and that have not
    // ended yet, over the process (a link that finds its node busy asks for
    // none). Any thread.
    static int64_t linkPassesDue();

protected:
    // Whether no pass holds the processing lock now: it is tried, never
    // waited for, and released at once.
    bool processingIdle();
    // Calls enqueue; the port is not used.
    virtual void onInput(SourceLink* link, InputPort* port);
    // The worker thread's body.
    virtual void run();

private:
    friend class InputPort;
    class Worker final : public KitThread
    {
    public:
        explicit Worker(BaseNode& node) : KitThread(0), m_Node(node) {}
        void run() override { m_Node.run(); }

    private:
        BaseNode& m_Node;
    };

    void takeSequence();
    void recordPass(float milliseconds);
    // Requests the stop, wakes the worker and joins it.
    void stopWorker();
    void wake();

    Worker m_Worker;
    KitMutex m_ProcessLock;
    KitString m_Group;
    std::atomic<bool> m_Threaded;
    std::atomic<bool> m_Busy;
    std::atomic<bool> m_Waiting;
    KitMutex m_StepLock;
    KitMutex m_StopLock;
    KitMutex m_RunLock;
    // The worker waits on the wake-up signal under the wake lock, not the
    // process lock, so a link that arrives while it is about to wait is never
    // lost and a sender never waits for a pass to end.
    KitMutex m_WakeLock;
    KitCondition m_WakeUp;
    bool m_WakePending = false;  // under the wake lock
    // A link asked for the pass the worker owes (counted in linkPassesDue).
    bool m_LinkPassDue = false;  // under the wake lock
    SmartPtr<NodeGraph> m_Graph;
    // A source's step sets it and the collector reads it, every frame: an
    // atomic, as a lock pair per step was a fifth of an idle step's time.
    std::atomic<uint64_t> m_LastSequence{0};
    InterfaceTable m_Interfaces;
    INode* m_INode;
    SmartPtr<NodeLink> m_Link;
    std::atomic<bool> m_Shared{false};
    KitVector<InputPort*> m_Inputs;
    KitVector<OutputPort*> m_Outputs;
    KitString m_ClassName;
    KitString m_Name;
    std::atomic<uint32_t> m_Paused;
    std::atomic<int32_t> m_Tag{0};
    KitMutex m_TimingLock;
    KitVector<float> m_History;  // under the timing lock
    KitStopwatch m_Stopwatch;    // used by the pass that holds the process lock
};

// The node's interface whose table entry carries the name (the first such
// entry, names compared as text): 1 and out holding a new reference to it
// (the reference out held before released; nothing changes when it is the
// same adapter); 0, out unchanged, when no entry carries the name or the node
// answers no adapter for that entry's type. A null name matches nothing.
int32_t queryInterfaceByName(const BaseNode& node, SmartPtr<Interface>& out, const char* name);

// The public face of every node, registered first under "INode". Graph code
// outside a node holds nodes by this adapter.
class INode : public Interface
{
    VRIX_TYPE(INode, Interface)

public:
    static const char* interfaceName() { return typeId(); }
    explicit INode(BaseNode* node);

    const KitString& getClassName() const { return m_Node->getClassName(); }
    const KitString& getInstanceName() const { return m_Node->getName(); }
    void setInstanceName(const char* name) { m_Node->setName(name); }
    const KitString& getGroupName() const { return m_Node->getGroup(); }
    bool configure(const XmlElement* element) { return m_Node->publicConfigure(element); }
    bool setPaused(uint32_t mode) { return m_Node->setPaused(mode); }
    uint32_t getPaused() const { return m_Node->getPaused(); }
    bool setTag(int32_t tag)
    {
        m_Node->setTag(tag);
        return true;
    }
    int32_t getTag() const { return m_Node->getTag(); }
    int32_t getNodeFlags() { return m_Node->nodeFlags(); }
    // A slot kept for the interface's shape; does nothing.
    void reserved() {}
    int32_t waitUntilIdle() { return m_Node->waitIdle(); }
    int32_t getStatus() { return m_Node->publicStatus(); }
    void lockProcessing() { m_Node->lockProcessing(); }
    void unlockProcessing() { m_Node->unlockAndTrigger(); }
    void abortProcessing() { m_Node->abortProcessing(); }
    bool setThreaded(bool on) { return m_Node->publicSetThreaded(on); }
    bool isEnabled() { return m_Node->publicIsThreaded(); }
    bool stop() { return m_Node->publicStopThread(); }
    bool getTimings(float* last, float* max) { return m_Node->timingStats(last, max); }
    int32_t getInputCount() const { return m_Node->inputCount(); }
    InputPort* getInput(int32_t index) const { return m_Node->inputPort(index); }
    int32_t getOutputCount() const { return m_Node->outputCount(); }
    OutputPort* getOutput(int32_t index) const { return m_Node->outputPort(index); }
    BaseNode* node() const { return m_Node; }

private:
    BaseNode* m_Node;
};
}
