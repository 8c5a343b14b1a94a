#include "Runtime/Player/PlayerServiceHooks.h"

void InitializeBuiltinResources()
{
}

void CleanupBuiltinResources()
{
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
