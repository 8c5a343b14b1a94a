#pragma once
#include <cstdint>

// The player's calls into services whose subsystems are not built yet: each
// is named as its subsystem names it and does nothing (or answers what an
// absent service answers) until that subsystem fills it in place.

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
// Dots per inch of the screen; -1 while unknown. The shell puts its answer
// in place with SetDeviceDPIHook.
float GetDeviceDPI();
void SetDeviceDPIHook(float (*dpi)());
// Asks the shell to rotate the interface to the device's orientation.
void AttemptRotationToDeviceOrientation();
