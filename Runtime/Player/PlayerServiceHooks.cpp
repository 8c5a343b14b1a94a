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

namespace
{
void (*g_StopInputTracking)() = nullptr;
void (*g_GameCenterCallbackDrain)() = nullptr;
}

void StopInputTracking()
{
    if (g_StopInputTracking != nullptr)
        g_StopInputTracking();
}

void SetInputTrackingStopHandler(void (*stop)())
{
    g_StopInputTracking = stop;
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
