#include "Runtime/Mono/ScriptRPCRegistration.h"

#include <atomic>

namespace
{
// Installed once at start-up, read by whichever thread loads scripts.
std::atomic<ScriptRPCRegistrationHook> g_Hook{nullptr};
}

void SetScriptRPCRegistrationHook(ScriptRPCRegistrationHook hook)
{
    g_Hook.store(hook);
}

void RegisterScriptRPCName(const char* name)
{
    if (ScriptRPCRegistrationHook hook = g_Hook.load(); hook != nullptr && name != nullptr)
        hook(name);
}
