#include "Runtime/Mono/ScriptingThreads.h"

#include <atomic>

#include "Runtime/Mono/ManagedRuntime.h"

struct ScriptingDomain
{
    int unused;
};

namespace
{
ScriptingDomain g_RootDomain = {0};
std::atomic<size_t> g_AttachedThreads{0};
thread_local bool t_Attached = false;
}

ScriptingDomainPtr GetScriptingDomain()
{
    return IsManagedRuntimeRunning() ? &g_RootDomain : nullptr;
}

void ScriptingThreadAttach(ScriptingDomainPtr domain)
{
    if (domain == nullptr || t_Attached)
        return;
    t_Attached = true;
    g_AttachedThreads.fetch_add(1);
}

void ScriptingThreadDetach()
{
    if (!t_Attached)
        return;
    t_Attached = false;
    g_AttachedThreads.fetch_sub(1);
}

bool IsCurrentThreadAttachedToScripting()
{
    return t_Attached;
}

size_t GetAttachedScriptingThreadCount()
{
    return g_AttachedThreads.load();
}
