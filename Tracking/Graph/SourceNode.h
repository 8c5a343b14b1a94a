#pragma once
#include <atomic>
#include <cstdint>

#include "Tracking/Graph/BaseNode.h"

namespace VRIX
{
class AttributeStore;

// The face of every node that starts a chain and holds its source link. The
// node keeps one link reference; the graph sets it when the node is added as
// a source and clears it when the source is removed or the graph torn down.
class ISourceNode : public Interface
{
    VRIX_TYPE(ISourceNode, Interface)

public:
    static const char* interfaceName() { return typeId(); }
    explicit ISourceNode(BaseNode* node);
    ~ISourceNode() override;

    // Retains the new link, releases the old one (the same one again: nothing).
    void setSourceLink(SourceLink* link);
    // The kept link (held for the caller), or null.
    SmartPtr<SourceLink> getSourceLink();
    void clearSourceLink() { setSourceLink(nullptr); }
    // One step of the source: without an open link nothing; else the node's
    // runStep with the link (nothing when it is inside a step already), then
    // the drain of the link on this thread.
    void process();
    bool stopChain() { return m_Node->stopChain(); }
    BaseNode* node() const { return m_Node; }

private:
    BaseNode* m_Node;
    KitMutex m_LinkLock;  // a leaf; links are released outside it
    SmartPtr<SourceLink> m_Link;
};

// The plain source: produces nothing, heads a chain driven from outside.
// Never threaded through its INode.
class SourceNode : public BaseNode
{
    VRIX_TYPE(SourceNode, BaseNode)

public:
    SourceNode();
    ~SourceNode() override;
    bool configure(const XmlElement*) override { return true; }
    void process() override {}
    bool publicSetThreaded(bool) override { return false; }
    ISourceNode* sourceInterface() const { return m_Source; }

private:
    ISourceNode* m_Source;
};

// Called by a reporter at the end of every step, with the graph's store.
class ReportListener
{
public:
    virtual void onReport(AttributeStore& store, uint64_t argument) = 0;

protected:
    ~ReportListener() = default;
};

// The reporter's face: report listeners (keys, not owned) with their
// arguments, and whether the reporter lets the graph purge. Listeners are
// added and removed while the graph runs no steps.
class IReporter : public Interface
{
    VRIX_TYPE(IReporter, Interface)

public:
    static const char* interfaceName() { return typeId(); }
    IReporter(BaseNode* node, class Reporter& reporter);

    // The same listener may be added again and is then called once per entry.
    void addEntry(ReportListener* listener, uint64_t argument);
    // Removes every entry of the listener, keeping the order of the others;
    // answers how many.
    int32_t removeEntries(ReportListener* listener);
    void setEnabled(bool purge);
    bool isEnabled() const;

private:
    Reporter& m_Reporter;
};

// The end of a chain: calls its listeners with the graph's store, lets the
// graph purge what every node has seen, then runs the store's report.
class Reporter : public BaseNode
{
    VRIX_TYPE(Reporter, BaseNode)

public:
    Reporter();
    ~Reporter() override;
    bool configure(const XmlElement*) override { return true; }
    void process() override;
    bool publicSetThreaded(bool) override { return false; }
    IReporter* reporterInterface() const { return m_Reporter; }

private:
    friend class IReporter;
    struct Entry
    {
        ReportListener* listener;
        uint64_t argument;
    };
    IReporter* m_Reporter;
    KitVector<Entry> m_Entries;
    std::atomic<bool> m_Purge;
};
}
