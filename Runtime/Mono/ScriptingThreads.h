#pragma once
#include "Platform/ManagedRuntime/Mrt.h"

// Threads other than the main thread attach to the managed runtime before
// they run managed code or create managed objects, and detach when they are
// done; attaching registers the thread with the collector unless it is an
// engine thread, which the engine's thread start registered already.
typedef mrt::Domain* ScriptingDomainPtr;
typedef mrt::Thread* ScriptingThreadPtr;

// The root domain; null while the runtime does not run.
inline ScriptingDomainPtr GetScriptingDomain()
{
    return mrt::GetRootDomain();
}
// The calling thread's runtime thread, attaching it when it is not attached yet.
inline ScriptingThreadPtr ScriptingThreadAttach()
{
    return mrt::ThreadAttach();
}
// Null when the calling thread is not attached.
inline ScriptingThreadPtr ScriptingThreadCurrent()
{
    return mrt::ThreadCurrent();
}
inline void ScriptingThreadDetach(ScriptingThreadPtr thread)
{
    mrt::ThreadDetach(thread);
}
// Threads attached now, the main thread counted once the runtime runs.
inline size_t GetAttachedScriptingThreadCount()
{
    return mrt::GetAttachedThreadCount();
}
