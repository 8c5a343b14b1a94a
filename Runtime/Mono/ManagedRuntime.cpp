#include "Runtime/Mono/ManagedRuntime.h"

#include <atomic>
#include <string>

#include "Runtime/Misc/ScriptGameObject.h"
#include "Runtime/Mono/ScriptingClasses.h"

namespace
{
std::atomic<bool> g_ManagedRuntimeRunning{false};

std::string& ManagedDataFolder()
{
    static std::string* folder = new std::string();
    return *folder;
}
}

void SetManagedDataFolder(const char* path)
{
    ManagedDataFolder() = path != nullptr ? path : "";
}

const char* GetManagedDataFolder()
{
    return ManagedDataFolder().c_str();
}

void StartManagedRuntime()
{
    RegisterAllInternalCallsHook();
    g_ManagedRuntimeRunning.store(true);
}

bool IsManagedRuntimeRunning()
{
    return g_ManagedRuntimeRunning.load();
}

void ShutdownManagedRuntime()
{
    if (!g_ManagedRuntimeRunning.exchange(false))
        return;
    // The loaded classes go with the domain; the internal calls are the
    // engine's own functions and stay registered for a runtime started again.
    ClearManagedClasses();
}

void CollectManagedGarbage()
{
}
