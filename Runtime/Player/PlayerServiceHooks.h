#pragma once
#include <cstdint>
#include <string>

// The player's calls into services whose subsystems are not built yet: each
// is named as its subsystem names it and does nothing (or answers what an
// absent service answers) until that subsystem fills it in place.

// ---- built-in resources: the table filled at graphics start-up, the loaded
// ones destroyed at its clean-up
void InitializeBuiltinResources();
void CleanupBuiltinResources();

// ---- touch input: player shutdown. The tracker lives in the shell, above
// the player, and installs its stop here when tracking starts.
void StopInputTracking();
void SetInputTrackingStopHandler(void (*stop)());

// ---- game centre: the queued notification of the frame. The queue lives in
// the shell, above the player, which installs its drain here.
void SetGameCenterCallbackDrain(void (*drain)());
void RunGameCenterCallbackDrain();

// ---- the shell's device facts and services. The shell, above the player,
// puts its functions in place with SetShellDeviceServices (its cached
// answers may be read from any thread); a function left null, or no table,
// answers what an absent service does: -1 dots per inch, empty texts, 0
// counts, and a rotation request does nothing.
struct ShellDeviceServices
{
    float (*screenDPI)();
    // The platform's attempt to turn the interface to the device's orientation.
    void (*attemptRotationToDeviceOrientation)();
    const char* (*systemName)();
    const char* (*systemVersion)();
    const char* (*processorArchitecture)();
    int (*processorCount)();
    int (*physicalMemoryMB)();
    // The hardware model, as "iPhone7,2".
    const char* (*deviceModel)();
    // The identifier for the application's vendor, as UUID text.
    const char* (*vendorIdentifier)();
    // The file of the system's font of a family name; empty when none.
    std::string (*systemFontPath)(const std::string& familyName);
};
// The table is kept, not copied: it must outlive its use (null: none).
void SetShellDeviceServices(const ShellDeviceServices* services);

// Dots per inch of the screen; -1 while unknown.
float GetDeviceDPI();
// Asks the shell to rotate the interface to the device's orientation.
void AttemptRotationToDeviceOrientation();
const char* GetDeviceSystemName();
const char* GetDeviceSystemVersion();
const char* GetDeviceProcessorArchitecture();
int GetDeviceProcessorCount();
int GetDevicePhysicalMemoryMB();
const char* GetDeviceModel();
const char* GetDeviceVendorIdentifier();
// The shell's font file for the family name; empty without the service.
std::string GetSystemFontPathFromShell(const std::string& familyName);
