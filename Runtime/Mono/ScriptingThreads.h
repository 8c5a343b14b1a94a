#pragma once
#include <cstddef>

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

// ---- threads the engine did not start, attached for managed calls
//
// A table of the attached foreign threads, each with its nesting count,
// under one recursive mutex that comes before every other lock of the
// bridge. It grows as threads come, so attaching never fails while the
// runtime runs. A thread that was attached already when it first came (an
// engine thread) is never detached by the table.

// Attaches the calling thread (or counts one more nesting); its identifier,
// or null without a domain.
void* AttachForeignThread(ScriptingDomainPtr domain);
// One nesting less; the last detaches the thread. False when the calling
// thread is not in the table.
bool DetachForeignThread();
// Threads in the table now.
size_t GetForeignThreadCount();

// Attaches a thread other than the main thread for the scope; the main
// thread is left alone.
class ScopedThreadAttach
{
public:
    explicit ScopedThreadAttach(ScriptingDomainPtr domain = GetScriptingDomain());
    ~ScopedThreadAttach();
    ScopedThreadAttach(const ScopedThreadAttach&) = delete;
    ScopedThreadAttach& operator=(const ScopedThreadAttach&) = delete;

private:
    void* m_Thread;
};
