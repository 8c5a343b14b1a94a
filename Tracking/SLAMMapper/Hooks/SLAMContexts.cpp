/*
 * Keeps SLAM configuration holders: one per group name in a graph's shared registry, and one for
 * the whole process behind an atomic pointer. The configure functions share one helper that finds
 * or makes the holder and edits its record. Preparing a context resets and configures it first and
 * calls initialise last, so the listener is told about a finished configuration. The context's
 * lock covers the preparation fields but not the configuration record, so callers must keep
 * configuration apart from its use.
 */
#include "Tracking/SLAMMapper/Hooks/SLAMContexts.h"

#include <atomic>
#include <cstring>

#include "Tracking/Graph/NodeGraph.h"

namespace VRIX
{
void SlamContext::initialise(SlamContextListener* listener, bool first, bool second, const char* logText)
{
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        m_Listener = listener;
        m_First = first;
        m_Second = second;
        // A null text is stored as an empty string, so logText() cannot tell the two apart.
        m_LogText = logText != nullptr ? logText : "";
        m_Initialised = true;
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

// The copy is made while the guard is still held, so the caller's string does not depend on a
// later initialise.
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

SmartPtr<SlamContext> CreateSlamContext(const char* name)
{
    return SmartPtr<SlamContext>(new SlamContext(name));
}

namespace
{
// Makes a group's holder with the full defaults. The maker's reference is
// held until the creator goes, after the registry took its own.
class SLAMConfigurationCreator final : public SharedObjectCreator
{
public:
    explicit SLAMConfigurationCreator(const char* name) : m_Name(name) {}
    KitRefCounted* create() override
    {
        m_Made = CreateSlamContext(m_Name);
        return m_Made.get();
    }

private:
    // Borrowed, not copied: the creator must not outlive the caller's string, which holds for the
    // local one in SlamContextOf.
    const char* m_Name;
    SmartPtr<SlamContext> m_Made;
};

// Guards the process-wide holder's making and deletion (a leaf); its
// readers take it only while there is none.
KitMutex& ProcessSettingsLock()
{
    // Never destroyed: a request may come while the process exits.
    static KitMutex* lock = new KitMutex();
    return *lock;
}
std::atomic<SlamContext*> g_ProcessSettings{nullptr};
}

SlamContext* GetProcessSLAMSettings(bool destroy)
{
    // The usual path takes no lock. The acquire load pairs with the release store below, so a
    // thread that sees the pointer also sees the finished object.
    if (!destroy)
        if (SlamContext* settings = g_ProcessSettings.load(std::memory_order_acquire))
            return settings;
    KitLockGuard<KitMutex> guard(ProcessSettingsLock());
    if (destroy)
    {
        // The pointer is cleared before its reference is dropped, so later requests go to the
        // lock. Pointers handed out earlier hold no reference and must no longer be in use.
        ReleaseReference(g_ProcessSettings.exchange(nullptr, std::memory_order_acq_rel));
        return nullptr;
    }
    // Looked up again because another thread may have made the holder while this one waited for
    // the lock, which also gives the ordering that the relaxed load lacks.
    SlamContext* settings = g_ProcessSettings.load(std::memory_order_relaxed);
    if (settings == nullptr)
    {
        SmartPtr<SlamContext> made = CreateSlamContext("process");
        settings = made.get();
        // Without this the holder would go when made leaves the block, and the stored pointer
        // would dangle.
        settings->retain();  // the process-wide pointer's own reference
        g_ProcessSettings.store(settings, std::memory_order_release);
    }
    return settings;
}

bool LoadSLAMSettingsFile(const StoragePath&)
{
    return false;
}

SmartPtr<SlamContext> SlamContextOf(NodeGraph* graph, const char* name)
{
    if (graph == nullptr || name == nullptr || name[0] == '\0')
        return SmartPtr<SlamContext>();
    // Prefixed: the registry is shared with every other kind of object.
    KitString key("SLAMContext:");
    key.append(KitString(name));
    SLAMConfigurationCreator creator(name);
    SmartPtr<KitRefCounted> object = graph->sharedObjects().getOrAdd(key.c_str(), creator);
    // The cast is unchecked and relies on keys with this prefix, such as "SLAMContext:default",
    // naming nothing but SlamContext objects.
    return SmartPtr<SlamContext>(static_cast<SlamContext*>(object.get()));
}

void SLAMGroupHolder::join(NodeGraph* graph, const KitString& group)
{
    // An empty group name yields no holder, so a later join can still set one.
    if (graph != nullptr && !m_Holder)
        m_Holder = SlamContextOf(graph, group.c_str());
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
    // The reference stays valid because context holds the object until the function returns.
    SLAMConfiguration& configuration = context->configuration();
    if (reset)
        configuration.setDefaults();
    // Applied over the defaults after a reset; without one, earlier values that the preset does
    // not set remain. The editor runs last and so has the final word.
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
    // The name can be compared here because a null one has already produced a null context.
    if (std::strcmp(name, "default") == 0)
        configureImageTargetSLAM(graph, true);
    else
        configureNamedSLAMGroup(graph, name, nullptr, true);
    // Must follow the configuration: the listener is called from inside and may read the record.
    context->initialise(listener, first, second, logText);
    return true;
}
}
