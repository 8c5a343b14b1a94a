/*
 * Forwards the player's requests to functions that the shell installs at run time, so nothing here
 * names a shell function. Input tracking and game centre each have one plain handler pointer,
 * while the device facts go through a table behind an atomic pointer. Each device question loads
 * that pointer once, tests the table and the wanted entry, and uses a fixed answer when either is
 * null.
 */
#include "Runtime/Player/PlayerServiceHooks.h"

#include <atomic>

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
// The release store that sets this pairs with the acquire loads, so a thread that sees the pointer
// also sees the entries written before it.
std::atomic<const ShellDeviceServices*> g_ShellDeviceServices{nullptr};

// The member pointer picks the entry, so one template serves each answer type: with no table, or
// with processorCount null, GetDeviceProcessorCount gets 0.
template<class Answer>
Answer AskShell(Answer (*ShellDeviceServices::*function)(), Answer absent)
{
    const ShellDeviceServices* services = g_ShellDeviceServices.load(std::memory_order_acquire);
    return services != nullptr && services->*function != nullptr ? (services->*function)() : absent;
}

const char* AskShellText(const char* (*ShellDeviceServices::*function)())
{
    // A second null case: an installed function may itself return null, and callers must still get
    // a usable pointer.
    const char* text = AskShell(function, "");
    return text != nullptr ? text : "";
}
}

void SetShellDeviceServices(const ShellDeviceServices* services)
{
    g_ShellDeviceServices.store(services, std::memory_order_release);
}

float GetDeviceDPI()
{
    return AskShell(&ShellDeviceServices::screenDPI, -1.0f);
}

void AttemptRotationToDeviceOrientation()
{
    const ShellDeviceServices* services = g_ShellDeviceServices.load(std::memory_order_acquire);
    if (services != nullptr && services->attemptRotationToDeviceOrientation != nullptr)
        services->attemptRotationToDeviceOrientation();
}

const char* GetDeviceSystemName()
{
    return AskShellText(&ShellDeviceServices::systemName);
}

const char* GetDeviceSystemVersion()
{
    return AskShellText(&ShellDeviceServices::systemVersion);
}

const char* GetDeviceProcessorArchitecture()
{
    return AskShellText(&ShellDeviceServices::processorArchitecture);
}

int GetDeviceProcessorCount()
{
    return AskShell(&ShellDeviceServices::processorCount, 0);
}

int GetDevicePhysicalMemoryMB()
{
    return AskShell(&ShellDeviceServices::physicalMemoryMB, 0);
}

const char* GetDeviceModel()
{
    return AskShellText(&ShellDeviceServices::deviceModel);
}

const char* GetDeviceVendorIdentifier()
{
    return AskShellText(&ShellDeviceServices::vendorIdentifier);
}

std::string GetSystemFontPathFromShell(const std::string& familyName)
{
    // Written out because AskShell only takes entries without arguments.
    const ShellDeviceServices* services = g_ShellDeviceServices.load(std::memory_order_acquire);
    if (services == nullptr || services->systemFontPath == nullptr)
        return std::string();
    return services->systemFontPath(familyName);
}
