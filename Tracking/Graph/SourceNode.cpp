/*
 * Runs the start and the end of a node chain. A source's process takes its link, runs its node's
 * step with it, then drains the nodes waiting on that link on the same thread. A Reporter calls
 * its listeners with the graph's store, lets the graph collect garbage if enabled, then runs the
 * store's report. Each node creates, registers and deletes its own interface object.
 */
#include "Tracking/Graph/SourceNode.h"

#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"

namespace VRIX
{
VRIX_DEFINE_TYPE(ISourceNode, "ISourceNode")
VRIX_DEFINE_TYPE(SourceNode, "SourceNode")
VRIX_DEFINE_TYPE(IReporter, "IReporter")
VRIX_DEFINE_TYPE(Reporter, "Reporter")

// ---- ISourceNode ----------------------------------------------------------------

ISourceNode::ISourceNode(BaseNode* node) : Interface(node, node->interfaces()), m_Node(node) {}

ISourceNode::~ISourceNode() = default;

void ISourceNode::setSourceLink(SourceLink* link)
{
    // Retains the new link before the lock is taken; after the swap this variable holds the old
    // one.
    SmartPtr<SourceLink> replacement(link);
    {
        KitLockGuard<KitMutex> guard(m_LinkLock);
        if (m_Link.get() == link)
            return;
        m_Link.swap(replacement);
    }
    // The old link is released here, outside the lock: its last release
    // releases this node.
}

SmartPtr<SourceLink> ISourceNode::getSourceLink()
{
    // The returned reference is made while the lock is held, so a concurrent setSourceLink cannot
    // release the link in between.
    KitLockGuard<KitMutex> guard(m_LinkLock);
    return m_Link;
}

void ISourceNode::process()
{
    // This local reference keeps the link alive for the whole step, even if it is cleared
    // meanwhile.
    SmartPtr<SourceLink> link = getSourceLink();
    if (!link || !link->isOpen())
        return;
    m_Node->runStep(link.get());
    BaseNode::drainTrigger(this);
}

// ---- SourceNode -------------------------------------------------------------------

SourceNode::SourceNode() : BaseNode(0, 1, "SourceNode"), m_Source(new ISourceNode(this))
{
    registerInterface(ISourceNode::interfaceName(), ISourceNode::typeId(), m_Source);
}

SourceNode::~SourceNode()
{
    delete m_Source;
}

// ---- IReporter and Reporter ------------------------------------------------------------

IReporter::IReporter(BaseNode* node, Reporter& reporter) : Interface(node, node->interfaces()), m_Reporter(reporter) {}

void IReporter::addEntry(ReportListener* listener, uint64_t argument)
{
    m_Reporter.m_Entries.pushBack(Reporter::Entry{listener, argument});
}

int32_t IReporter::removeEntries(ReportListener* listener)
{
    KitVector<Reporter::Entry>& entries = m_Reporter.m_Entries;
    const uint64_t before = entries.size();
    // Going backwards keeps the indexes still to be visited valid after an erase.
    for (uint64_t i = entries.size(); i-- > 0;)
    {
        if (entries[i].listener == listener)
            entries.erase(i);
    }
    return static_cast<int32_t>(before - entries.size());
}

void IReporter::setEnabled(bool purge)
{
    m_Reporter.m_Purge.store(purge, std::memory_order_release);
}

bool IReporter::isEnabled() const
{
    return m_Reporter.m_Purge.load(std::memory_order_acquire);
}

Reporter::Reporter() : BaseNode(1, 1, "Reporter"), m_Reporter(nullptr), m_Purge(true)
{
    m_Reporter = new IReporter(this, *this);
    registerInterface(IReporter::interfaceName(), IReporter::typeId(), m_Reporter);
}

Reporter::~Reporter()
{
    delete m_Reporter;
}

void Reporter::process()
{
    NodeGraph* graph = getGraph();
    if (graph == nullptr)
        return;
    AttributeStore& store = graph->store();
    for (const Entry& entry : m_Entries)
        entry.listener->onReport(store, entry.argument);
    // Purging waits until the listeners have run, so they still see the attributes it may remove.
    if (m_Purge.load(std::memory_order_acquire))
        graph->collectGarbage();
    store.report();
}
}
