#pragma once
// The SLAM mapper as the image tracker acquires it, in its least form: the
// mapper node and the source it triggers (node types the tracker lists and
// keeps started while map commands run), and the SLAM system's shared
// contexts by name ("default" and named ones such as "3DRO"), which the
// tracker prepares before it enables its SLAM nodes. Nothing is mapped yet;
// the mapper grows these in place.
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Graph/KitType.h"
#include "Tracking/Graph/BaseNode.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"

namespace VRIX
{
class NodeFactory;
class NodeGraph;

// Runs while a client has it started; counts the steps it saw.
class SLAMMapper : public BaseNode
{
    VRIX_TYPE(SLAMMapper, BaseNode)

public:
    SLAMMapper() : BaseNode(1, 1, "SLAMMapper") {}
    bool configure(const XmlElement*) override { return true; }
    void process() override;
    uint64_t passCount() const { return m_Passes.load(std::memory_order_acquire); }

private:
    std::atomic<uint64_t> m_Passes{0};
};

// What the triggered source offers its trackers: its polling thread started
// (1 when already started, else the thread start's result) and stopped
// (joined; always 1).
class ISLAMMapperTriggeredSource : public Interface
{
    VRIX_TYPE(ISLAMMapperTriggeredSource, Interface)

public:
    static const char* interfaceName() { return typeId(); }
    virtual int32_t start() = 0;
    virtual int32_t stop() = 0;

protected:
    using Interface::Interface;
};

// The source the mapper triggers for the nodes behind it: while started,
// its polling thread runs the node's step every 20 ms (a stop cuts the wait
// short), besides the steps its graph gives it.
class SLAMMapperTriggeredSource : public BaseNode
{
    VRIX_TYPE(SLAMMapperTriggeredSource, BaseNode)

public:
    SLAMMapperTriggeredSource();
    // Stops and joins the polling thread first: it runs this node's step.
    ~SLAMMapperTriggeredSource() override;
    bool configure(const XmlElement*) override { return true; }
    void process() override;

    int32_t start();
    int32_t stop();
    bool isStarted() const { return m_Started.load(std::memory_order_acquire); }
    uint64_t stepCount() const { return m_Steps.load(std::memory_order_acquire); }

private:
    class Face;
    class PollingThread;
    Face* m_Face;
    PollingThread* m_Thread;
    // Lock order: m_StartLock, then the polling thread's wake lock (a leaf).
    // The polling thread never takes m_StartLock, so stop joins under it.
    KitMutex m_StartLock;
    std::atomic<bool> m_Started{false};
    std::atomic<uint64_t> m_Steps{0};
};

// 0 "SLAMMapper", 1 "SLAMMapperTriggeredSource"; null for any other kind.
// The factory is the caller's.
int32_t SLAMMapperNodeKindCount();
NodeFactory* MakeSLAMMapperNodeFactory(int32_t kind);

// Told by a SLAM context of what it does; the owner keeps it alive while the
// context holds it.
class SlamContextListener
{
public:
    virtual void onSlamContextPrepared(const char* name) = 0;

protected:
    ~SlamContextListener() = default;
};

// One named SLAM context of a graph, shared by every node and tracker of
// the graph that names it: the group's configuration holder. Its lock is a
// leaf guarding the preparation fields; the configuration record has none
// (it is set while the graph is built or its SLAM nodes are idle).
class SlamContext : public KitRefCounted
{
public:
    explicit SlamContext(const char* name) : m_Name(name) {}

    // Records the switches, the listener (or none) and the log text (or
    // none), marks the context initialised and tells the listener. Again
    // later: the newest values hold.
    void initialise(SlamContextListener* listener, bool first, bool second, const char* logText);
    const KitString& name() const { return m_Name; }
    bool isInitialised() const;
    bool firstSwitch() const;
    bool secondSwitch() const;
    SlamContextListener* listener() const;
    KitString logText() const;
    int32_t preparationCount() const;
    SLAMConfiguration& configuration() { return m_Configuration; }

private:
    SLAMConfiguration m_Configuration;
    KitString m_Name;
    mutable KitMutex m_Lock;
    bool m_Initialised = false;
    bool m_First = false;
    bool m_Second = false;
    SlamContextListener* m_Listener = nullptr;
    KitString m_LogText;
    int32_t m_Preparations = 0;
};

// The five ways trackers configure a graph's SLAM groups: the group's
// holder found or made (with the full defaults), the defaults restored on
// reset, the operation's preset applied, then the editor's changes.
// "default" for all but the named one; nothing without a graph (or name).
void configureImageTargetSLAM(NodeGraph* graph, bool reset);
void configureReconstructionFromTargetSLAM(NodeGraph* graph, bool reset);
void configureReconstructionFromEnvironmentSLAM(NodeGraph* graph, bool reset);
void configureNamedSLAMGroup(NodeGraph* graph, const char* group, SLAMConfigurationEditor* editor, bool reset);
void configureDefaultSLAMGroup(NodeGraph* graph, SLAMConfigurationEditor* editor, bool reset);

// The context "default" of the graph, made or found, configured for image
// targets (reset) and initialised with the switches (no listener, no log
// text); false without a graph.
bool prepareSlamContext(NodeGraph* graph, bool first, bool second);
// The named context likewise, configured as a named group (reset); false
// without a graph or with an empty name.
bool prepareSlamContext(NodeGraph* graph, const char* name, SlamContextListener* listener, bool first, bool second,
                        const char* logText);
// The graph's context of that name, made (not initialised) when none was
// there; null without a graph or with an empty name.
SmartPtr<SlamContext> SlamContextOf(NodeGraph* graph, const char* name);
}
