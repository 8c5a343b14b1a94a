/*
 * Forwards the engine's scripting start-up, shutdown and collection calls to mrt, keeping no state
 * here and adding just the order of steps around them.
 */
#include "Runtime/Mono/ManagedRuntime.h"

#include "Platform/ManagedRuntime/Mrt.h"
#include "Runtime/Logging/LogHooks.h"
#include "Runtime/Misc/ScriptGameObject.h"
#include "Runtime/Utilities/Argv.h"

void InitializeScriptingCollector()
{
    mrt::InitializeCollector();
}

void InitializeScriptingRuntime()
{
    // A call while the runtime is up returns here, so the internal calls are not registered again
    // and no second root domain is asked for.
    if (mrt::IsInitialized())
        return;
    RegisterAllInternalCallsHook();
    mrt::Initialize("TARSEL Root Domain");
    mrt::SetCommandLine(GetArgc(), GetArgv());
}

bool IsScriptingRuntimeRunning()
{
    return mrt::IsInitialized();
}

bool SetScriptingRuntimeDirectories(const char* configFolder, const char* dataFolder)
{
    mrt::SetDirectories(configFolder, dataFolder);
    return true;
}

const char* GetScriptingRuntimeDataFolder()
{
    return mrt::GetDataFolder();
}

void ShutdownScriptingRuntime()
{
    SetLogPreHook(nullptr);
    mrt::Shutdown();
}

void ScriptingGCCollect()
{
    mrt::Collect();
    ScriptingRunPendingFinalizers();
}

void ScriptingRunPendingFinalizers()
{
    mrt::RunPendingFinalizers();
}
