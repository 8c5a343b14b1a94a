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

namespace
{
float (*g_DeviceDPIHook)() = nullptr;
}

void SetDeviceDPIHook(float (*dpi)())
{
    g_DeviceDPIHook = dpi;
}

float GetDeviceDPI()
{
    return g_DeviceDPIHook != nullptr ? g_DeviceDPIHook() : -1.0f;
}

void AttemptRotationToDeviceOrientation()
{
}
