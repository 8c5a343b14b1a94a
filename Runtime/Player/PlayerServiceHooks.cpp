#include "Runtime/Player/PlayerServiceHooks.h"

#include "Runtime/Resources/BuiltinResourceManager.h"

void InitializeBuiltinResources()
{
    InitializeBuiltinResourceTable();
}

void CleanupBuiltinResources()
{
    GetBuiltinResourceManager().DestroyLoadedResources();
}

void StopInputTracking()
{
}

namespace
{
void (*g_GameCenterCallbackDrain)() = nullptr;
}

void SetGameCenterCallbackDrain(void (*drain)())
{
    g_GameCenterCallbackDrain = drain;
}

void RunGameCenterCallbackDrain()
{
    if (g_GameCenterCallbackDrain != nullptr)
        g_GameCenterCallbackDrain();
}

float GetDeviceDPI()
{
    return -1.0f;
}

void AttemptRotationToDeviceOrientation()
{
}
