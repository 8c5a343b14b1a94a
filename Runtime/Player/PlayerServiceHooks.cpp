#include "Runtime/Player/PlayerServiceHooks.h"

void UpdatePreloadManagerPerFrame()
{
}

void ShutdownPreloadManager()
{
}

void DestroyPreloadManager()
{
}

void ResetLevelState(int levelIndex)
{
}

void ActivatePendingObjects()
{
}

void LoadSceneAndWait(const char* scenePath, const char* assetsPath, int levelIndex, int mode, bool mustComplete)
{
}

void StartBatchDelete()
{
}

void StopBatchDelete()
{
}

void DeliverQueuedScriptMessages()
{
}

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
