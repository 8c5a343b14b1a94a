#pragma once
#include <cstdint>

// The player's calls into services whose subsystems are not built yet: each
// is named as its subsystem names it and does nothing (or answers what an
// absent service answers) until that subsystem fills it in place.

// ---- background loader and level switching
// Integration of finished background work, once per frame.
void UpdatePreloadManagerPerFrame();
// Player shutdown: stop the loader, then destroy it.
void ShutdownPreloadManager();
void DestroyPreloadManager();
// The player's level record back to a level index.
void ResetLevelState(int levelIndex);
// Objects the object model read but nothing integrated yet are registered
// and activated (before the first scene loads).
void ActivatePendingObjects();
// Queues the load of a scene with its shared assets, waits until every
// queued operation is done and releases the operation.
void LoadSceneAndWait(const char* scenePath, const char* assetsPath, int levelIndex, int mode, bool mustComplete);

// ---- unloading of unused assets
// The thread that frees deleted objects: engine start-up and shutdown.
void StartBatchDelete();
void StopBatchDelete();

// ---- messages from native code to scripts, once per frame
void DeliverQueuedScriptMessages();

// ---- built-in resources: graphics start-up and its clean-up
void InitializeBuiltinResources();
void CleanupBuiltinResources();

// ---- touch input: player shutdown
void StopInputTracking();

// ---- game centre: the queued notification of the frame. The queue lives in
// the shell, above the player, which installs its drain here.
void SetGameCenterCallbackDrain(void (*drain)());
void RunGameCenterCallbackDrain();

// ---- the shell's device facts
// Dots per inch of the screen; -1 while unknown.
float GetDeviceDPI();
// Asks the shell to rotate the interface to the device's orientation.
void AttemptRotationToDeviceOrientation();
