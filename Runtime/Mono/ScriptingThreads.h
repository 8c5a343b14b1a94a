#pragma once
#include <cstddef>

// Threads other than the main thread attach to the managed runtime's domain
// before they run managed code (or may create managed objects) and detach
// when they are done. The stand-in runtime has one domain while it runs.
struct ScriptingDomain;
typedef ScriptingDomain* ScriptingDomainPtr;

// The domain; null while the runtime does not run.
ScriptingDomainPtr GetScriptingDomain();
// Attaches the calling thread to the domain (nothing for null or when the
// thread is attached already).
void ScriptingThreadAttach(ScriptingDomainPtr domain);
// Detaches the calling thread when it is attached.
void ScriptingThreadDetach();
bool IsCurrentThreadAttachedToScripting();
// Threads attached now, the main thread not counted.
size_t GetAttachedScriptingThreadCount();
