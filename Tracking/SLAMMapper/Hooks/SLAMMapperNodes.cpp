/*
 * Provides two graph nodes whose steps count themselves and mark the node seen, the factories that
 * make them, and the named SLAM contexts of a graph. The triggered source also owns a polling
 * thread that runs its step between start and stop, which trackers reach through a registered
 * interface object forwarding to the node. Contexts live in the graph's shared registry, are
 * configured through one common helper, and are initialised after their configuration is set.
 */
#include "Tracking/SLAMMapper/Hooks/SLAMMapperNodes.h"

#include <cstring>

#include "Tracking/Base/KitThread.h"
#include "Tracking/Graph/NodeGraph.h"

namespace VRIX
{
VRIX_DEFINE_TYPE(SLAMMapper, "SLAMMapper")
VRIX_DEFINE_TYPE(SLAMMapperTriggeredSource, "SLAMMapperTriggeredSource")
VRIX_DEFINE_TYPE(ISLAMMapperTriggeredSource, "ISLAMMapperTriggeredSource")

class SLAMMapperTriggeredSource::Face final : public ISLAMMapperTriggeredSource
{
public:
    // Holds a plain reference to the node, which owns this object and deletes it in its
    // destructor.
    explicit Face(SLAMMapperTriggeredSource* node)
        : ISLAMMapperTriggeredSource(node, node->interfaces()), m_Node(*node)
    {
    }
    int32_t start() override { return m_Node.start(); }
    int32_t stop() override { return m_Node.stop(); }

private:
    SLAMMapperTriggeredSource& m_Node;
};

class SLAMMapperTriggeredSource::PollingThread final : public KitThread
{
public:
    // The pause after a step, not a fixed rate: a step of 5 ms makes the polling period about 25
    // ms.
    static constexpr uint32_t kPeriodMs = 20;

    explicit PollingThread(SLAMMapperTriggeredSource& node) : m_Node(node) {}

    void run() override
    {
        while (!isStopRequested())
        {
            // Runs outside the wake lock, so a stop request need not wait for the step to finish.
            m_Node.process();
            KitLockGuard<KitMutex> guard(m_WakeLock);
            // Checked again under the lock, since a stop may have been requested during the step;
            // its broadcast would then be over and the wait would last the full period.
            if (!isStopRequested())
                m_Wake.waitTimed(m_WakeLock, kPeriodMs);
        }
    }

    // The flag is set under the wake lock, so the thread either sees it
    // before it waits or is waiting when the signal comes.
    void requestStop() override
    {
        KitLockGuard<KitMutex> guard(m_WakeLock);
        KitThread::requestStop();
        m_Wake.broadcast();
    }

private:
    SLAMMapperTriggeredSource& m_Node;
    KitMutex m_WakeLock;
    KitCondition m_Wake;
};

// The base is complete before the two helpers are made, so Face can ask the node for its
// interfaces. The thread object is only created here; nothing runs until start.
SLAMMapperTriggeredSource::SLAMMapperTriggeredSource()
    : BaseNode(1, 1, "SLAMMapperTriggeredSource"), m_Face(new Face(this)), m_Thread(new PollingThread(*this))
{
    registerInterface(ISLAMMapperTriggeredSource::interfaceName(), ISLAMMapperTriggeredSource::typeId(), m_Face);
}

SLAMMapperTriggeredSource::~SLAMMapperTriggeredSource()
{
    // Joined in the destructor body, while the counter and the node's own process() still exist
    // for a last step.
    stop();
    delete m_Thread;
    delete m_Face;
}

void SLAMMapperTriggeredSource::process()
{
    // Atomic because the polling thread and the graph may both run this step while others read the
    // count.
    m_Steps.fetch_add(1, std::memory_order_acq_rel);
    markSeen();
}

int32_t SLAMMapperTriggeredSource::start()
{
    // Held across the check and the thread start, so two callers at once start one thread and the
    // second gets 1.
    KitLockGuard<KitMutex> guard(m_StartLock);
    if (m_Started.load(std::memory_order_acquire))
        return 1;
    // A thread that could not start leaves the source stopped, so a later
    // start tries again.
    const bool started = m_Thread->start();
    // Written under the lock but atomic, because isStarted() reads it without one.
    m_Started.store(started, std::memory_order_release);
    return started ? 1 : 0;
}

// Must not be called from a step on the polling thread, which would then wait for itself to end.
int32_t SLAMMapperTriggeredSource::stop()
{
    KitLockGuard<KitMutex> guard(m_StartLock);
    // Cleared before the join, so isStarted() can already be false while a last step is finishing.
    m_Started.store(false, std::memory_order_release);
    // Has to come before the join: without the request the loop would go on and the join would not
    // return. A start made meanwhile waits for the lock until the old thread has ended.
    m_Thread->requestStop();
    m_Thread->join();
    return 1;
}

void SLAMMapper::process()
{
    m_Passes.fetch_add(1, std::memory_order_acq_rel);
    markSeen();
}

int32_t SLAMMapperNodeKindCount()
{
    // Kinds run from 0 to this count less one; a new kind needs a branch in the factory function
    // and a higher count here.
    return 2;
}

NodeFactory* MakeSLAMMapperNodeFactory(int32_t kind)
{
    if (kind == 0)
        return new TypedNodeFactory<SLAMMapper>("SLAMMapper");
    if (kind == 1)
        return new TypedNodeFactory<SLAMMapperTriggeredSource>("SLAMMapperTriggeredSource");
    return nullptr;
}

// ---- contexts

void SlamContext::initialise(SlamContextListener* listener, bool first, bool second, const char* logText)
{
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        m_Listener = listener;
        m_First = first;
        m_Second = second;
        m_LogText = logText != nullptr ? logText : "";
        m_Initialised = true;
        // Counts calls, not changes: preparing twice with the same values gives 2.
        ++m_Preparations;
    }
    // Outside the leaf lock: the listener may ask the context back.
    if (listener != nullptr)
        listener->onSlamContextPrepared(m_Name.c_str());
}

bool SlamContext::isInitialised() const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Initialised;
}

// Each getter locks for itself, so reading both switches in turn may mix the values of two
// preparations.
bool SlamContext::firstSwitch() const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_First;
}

bool SlamContext::secondSwitch() const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Second;
}

SlamContextListener* SlamContext::listener() const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Listener;
}

KitString SlamContext::logText() const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_LogText;
}

int32_t SlamContext::preparationCount() const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Preparations;
}

namespace
{
// Makes a group's holder with the full defaults.
class SLAMConfigurationCreator final : public SharedObjectCreator
{
public:
    explicit SLAMConfigurationCreator(const char* name) : m_Name(name) {}
    KitRefCounted* create() override { return new SlamContext(m_Name); }

private:
    // Borrowed from the caller of SlamContextOf, whose string outlasts the local creator.
    const char* m_Name;
};
}

SmartPtr<SlamContext> SlamContextOf(NodeGraph* graph, const char* name)
{
    if (graph == nullptr || name == nullptr || name[0] == '\0')
        return SmartPtr<SlamContext>();
    // Prefixed: the registry is shared with every other kind of object.
    KitString key("SLAMContext:");
    key.append(KitString(name));
    SLAMConfigurationCreator creator(name);
    // An existing object under the key is returned as it is; otherwise the creator supplies one.
    // The cast below trusts the key's prefix for the type.
    SmartPtr<KitRefCounted> object = graph->sharedObjects().getOrAdd(key.c_str(), creator);
    return SmartPtr<SlamContext>(static_cast<SlamContext*>(object.get()));
}

namespace
{
// The common steps: the holder, the reset, the preset, the editor.
void Configure(NodeGraph* graph, const char* group, bool reset, void (SLAMConfiguration::*preset)(),
               SLAMConfigurationEditor* editor)
{
    SmartPtr<SlamContext> context = SlamContextOf(graph, group);
    if (!context)
        return;
    SLAMConfiguration& configuration = context->configuration();
    // Reset comes first, as it would otherwise wipe out the preset and the editor's changes.
    if (reset)
        configuration.setDefaults();
    if (preset != nullptr)
        (configuration.*preset)();
    if (editor != nullptr)
        editor->edit(configuration);
}
}

void configureImageTargetSLAM(NodeGraph* graph, bool reset)
{
    Configure(graph, "default", reset, &SLAMConfiguration::applyImageTargetPreset, nullptr);
}

void configureReconstructionFromTargetSLAM(NodeGraph* graph, bool reset)
{
    Configure(graph, "default", reset, &SLAMConfiguration::applyReconstructionFromTargetPreset, nullptr);
}

void configureReconstructionFromEnvironmentSLAM(NodeGraph* graph, bool reset)
{
    Configure(graph, "default", reset, &SLAMConfiguration::applyReconstructionFromEnvironmentPreset, nullptr);
}

void configureNamedSLAMGroup(NodeGraph* graph, const char* group, SLAMConfigurationEditor* editor, bool reset)
{
    Configure(graph, group, reset, &SLAMConfiguration::applyNamedGroupPreset, editor);
}

void configureDefaultSLAMGroup(NodeGraph* graph, SLAMConfigurationEditor* editor, bool reset)
{
    // With no preset, a call with neither reset nor editor just makes sure that the holder exists.
    Configure(graph, "default", reset, nullptr, editor);
}

bool prepareSlamContext(NodeGraph* graph, bool first, bool second)
{
    return prepareSlamContext(graph, "default", nullptr, first, second, nullptr);
}

bool prepareSlamContext(NodeGraph* graph, const char* name, SlamContextListener* listener, bool first, bool second,
                        const char* logText)
{
    SmartPtr<SlamContext> context = SlamContextOf(graph, name);
    if (context == nullptr)
        return false;
    // Both branches reset, so preparing again discards earlier edits; a tracker's own changes have
    // to be made after this call.
    if (std::strcmp(name, "default") == 0)
        configureImageTargetSLAM(graph, true);
    else
        configureNamedSLAMGroup(graph, name, nullptr, true);
    // Comes last so that a context does not report itself initialised before its first
    // configuration is in place.
    context->initialise(listener, first, second, logText);
    return true;
}
}
