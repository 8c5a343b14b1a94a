#pragma once
// The SLAM system's configuration groups of a graph: one shared context per
// group name ("default" and named ones such as "3DRO"), holding the group's
// configuration record, which the SLAM nodes of the group look up when they
// join the graph and the trackers configure and prepare before they enable
// those nodes.
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"

namespace VRIX
{
class NodeGraph;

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

// A SLAM node's tie to its group: the holder, looked up by the node's group
// name when it first joins a graph (made with the full defaults when no
// configuration came first) and kept for the node's lifetime. Set while the
// node is created, before any of its threads runs.
class SLAMGroupHolder
{
public:
    // Once: a later graph or group keeps the first holder.
    void join(NodeGraph* graph, const KitString& group);
    SlamContext* get() const { return m_Holder.get(); }

private:
    SmartPtr<SlamContext> m_Holder;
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
// A new holder of that name with the full defaults, held once by the answer
// (what a graph's registry and the process-wide instance are made from).
SmartPtr<SlamContext> CreateSlamContext(const char* name);

// The process-wide holder ("process") for code that runs outside a graph
// (the coupler's target-pose fallback): made with the full defaults on the
// first request, once however many threads ask at the same time, and kept
// (callers count no reference) until a request with destroy deletes it and
// answers null, which the kit's shutdown makes when no node runs; the next
// request makes a fresh one.
SlamContext* GetProcessSLAMSettings(bool destroy = false);
// No settings file format is read: false, and the settings stay as they are.
bool LoadSLAMSettingsFile(const StoragePath& path);
}
