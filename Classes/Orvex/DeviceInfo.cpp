#include "Classes/Orvex/DeviceInfo.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>

#include "Classes/Orvex/DisplayManager.h"
#include "Classes/Orvex/FontLookup.h"
#include "Platform/Folders.h"
#include "Platform/Services/Device.h"
#include "Platform/Services/FoundationValue.h"
#include "Platform/Services/UIKit.h"
#include "Platform/SystemInfo.h"
#include "Runtime/Player/PlayerServiceHooks.h"
#include "Runtime/Settings/PlayerSettings.h"

namespace
{
// Kept for the process: callers hold on to the pointers.
const char* DeviceInfo_Keep(const std::string& text)
{
    static std::list<std::string> kept;
    kept.push_back(text);
    return kept.back().c_str();
}

int g_DeviceGeneration = 0;
float g_ScreenDPI = -1.0f;
int g_ProcessorCount = 0;

// The decimal number after the comma of a model such as "iPad4,5".
int DeviceInfo_ModelNumber(const char* model, size_t prefixLength)
{
    return std::atoi(model + prefixLength);
}

bool DeviceInfo_BeginsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}
}

const char* OrvexApplicationBundlePath()
{
    static const char* path = DeviceInfo_Keep(GetBundlePath());
    return path;
}

const char* OrvexLibraryPath()
{
    static const char* path = DeviceInfo_Keep(GetLibraryPath());
    return path;
}

const char* OrvexCachesPath()
{
    static const char* path = DeviceInfo_Keep(GetCachesPath());
    return path;
}

bool OrvexSetSkipBackup(const char* path, bool skip)
{
    return path != nullptr && SetExcludedFromBackup(path, skip);
}

const char* OrvexVendorIdentifier()
{
    static const char* identifier = DeviceInfo_Keep(orvex::ui::DeviceVendorIdentifier());
    return identifier;
}

const char* OrvexSystemName()
{
    static const char* name = DeviceInfo_Keep(orvex::ui::GetDeviceSettings().systemName);
    return name;
}

const char* OrvexSystemVersion()
{
    static const char* version = DeviceInfo_Keep(orvex::foundation::GetSystemVersion());
    return version;
}

const char* OrvexDeviceModel()
{
    static const char* model = DeviceInfo_Keep(orvex::ui::GetDeviceSettings().model);
    return model;
}

int OrvexProcessorCount()
{
    if (g_ProcessorCount <= 0)
        g_ProcessorCount = GetProcessorCount();
    return g_ProcessorCount;
}

int OrvexDeviceGenerationForModel(const char* model)
{
    if (model == nullptr)
        return 0;
    struct Row
    {
        const char* prefix;
        bool exact;
        int below;  // the number after the comma is below this (0: any)
        int generation;
    };
    // In the order they are tested; rows of one prefix go from the lowest
    // number range up.
    static const Row kRows[] = {
        {"iPhone2,1", true, 0, 3},   {"iPhone3,", false, 0, 8},    {"iPhone4,", false, 0, 11},
        {"iPhone5,", false, 3, 13},  {"iPhone5,", false, 0, 17},   {"iPhone6,", false, 0, 18},
        {"iPhone7,2", false, 0, 21}, {"iPhone7,1", false, 0, 22},  {"iPod4,1", true, 0, 9},
        {"iPod5,", false, 0, 14},    {"iPad2,", false, 5, 10},     {"iPad2,", false, 0, 15},
        {"iPad3,", false, 4, 12},    {"iPad3,", false, 0, 16},     {"iPad4,", false, 4, 19},
        {"iPad4,", false, 7, 20},    {"iPad4,", false, 0, 23},
    };
    for (const Row& row : kRows)
    {
        if (row.exact ? std::strcmp(model, row.prefix) != 0 : !DeviceInfo_BeginsWith(model, row.prefix))
            continue;
        if (row.below != 0 && DeviceInfo_ModelNumber(model, std::strlen(row.prefix)) >= row.below)
            continue;
        return row.generation;
    }
    if (DeviceInfo_BeginsWith(model, "iPad5,") && DeviceInfo_ModelNumber(model, 6) >= 3)
        return 24;
    if (DeviceInfo_BeginsWith(model, "iPhone"))
        return 10001;
    if (DeviceInfo_BeginsWith(model, "iPad"))
        return 10002;
    if (DeviceInfo_BeginsWith(model, "iPod"))
        return 10003;
    return 0;
}

int OrvexDeviceGeneration()
{
    if (g_DeviceGeneration == 0)
        g_DeviceGeneration = OrvexDeviceGenerationForModel(orvex::ui::GetDeviceSettings().model.c_str());
    return g_DeviceGeneration;
}

float OrvexScreenDPIForGeneration(int generation, float fallback)
{
    switch (generation)
    {
    case 3:
    case 15: return 163.0f;
    case 8:
    case 9:
    case 11:
    case 13:
    case 14:
    case 17:
    case 18:
    case 20:
    case 21:
    case 23:
    case 10001:
    case 10003: return 326.0f;
    case 10: return 132.0f;
    case 12:
    case 16:
    case 19:
    case 24:
    case 10002: return 264.0f;
    case 22: return 401.0f;
    default: return fallback;
    }
}

float OrvexScreenDPI()
{
    g_ScreenDPI = OrvexScreenDPIForGeneration(OrvexDeviceGeneration(), g_ScreenDPI);
    return g_ScreenDPI;
}

const char* OrvexDeviceUniqueIdentifier()
{
    static const char* identifier = OrvexVendorIdentifier();
    return identifier;
}

void OrvexTargetResolutionFor(int targetResolution, int generation, double screenWidth, double screenHeight,
                              int* width, int* height)
{
    double scale = 1.0;
    switch (targetResolution)
    {
    case 3: scale = generation == 8 ? 0.6 : 0.75; break;
    case 4: scale = generation == 8 ? 0.8 : 1.0; break;
    case 5:
        *width = 320;
        *height = 480;
        return;
    case 6:
        *width = 640;
        *height = 960;
        return;
    case 7:
        *width = 768;
        *height = 1024;
        return;
    default: break;
    }
    *width = static_cast<int>(scale * screenWidth);
    *height = static_cast<int>(scale * screenHeight);
}

void OrvexGetTargetResolution(int* width, int* height)
{
    const PlayerSettings* settings = GetPlayerSettingsPtr();
    const int setting = settings != nullptr ? settings->GetTargetResolution() : 0;
    double screenWidth = 0, screenHeight = 0;
    if (DisplayConnection* main = DisplayManager::Instance().GetMainDisplay())
    {
        screenWidth = main->GetScreenWidth();
        screenHeight = main->GetScreenHeight();
    }
    OrvexTargetResolutionFor(setting, OrvexDeviceGeneration(), screenWidth, screenHeight, width, height);
}

const char* GetOperatingSystemText()
{
    static const char* text = DeviceInfo_Keep(std::string(OrvexSystemName()) + " " + OrvexSystemVersion());
    return text;
}

const char* GetProcessorArchitecture()
{
    static const char* architecture = [] {
        struct utsname name;
        if (uname(&name) != 0 || name.machine[0] == '\0')
            return DeviceInfo_Keep("UNKNOWN");
        return DeviceInfo_Keep(name.machine);
    }();
    return architecture;
}

int GetPhysicalMemoryMB()
{
    static const int megabytes = [] {
        struct sysinfo info;
        if (sysinfo(&info) == 0 && info.totalram > 0)
            return static_cast<int>((static_cast<unsigned long long>(info.totalram) * info.mem_unit) >> 20);
        // The page counts, as the host's memory statistics give them.
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long pageSize = sysconf(_SC_PAGESIZE);
        if (pages > 0 && pageSize > 0)
            return static_cast<int>((static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(pageSize)) >> 20);
        return 0;
    }();
    return megabytes;
}

void OrvexResetDeviceInfoCacheForTests()
{
    g_DeviceGeneration = 0;
    g_ScreenDPI = -1.0f;
}

namespace
{
void DeviceInfo_AttemptRotation()
{
    orvex::ui::application::AttemptRotationToDeviceOrientation();
}

const ShellDeviceServices kShellDeviceServices = {
    &OrvexScreenDPI,         &DeviceInfo_AttemptRotation, &OrvexSystemName,
    &OrvexSystemVersion,     &GetProcessorArchitecture,   &OrvexProcessorCount,
    &GetPhysicalMemoryMB,    &OrvexDeviceModel,           &OrvexVendorIdentifier,
    &GetSystemFontPath,
};
}

void OrvexInstallDeviceInfoHooks()
{
    SetShellDeviceServices(&kShellDeviceServices);
}
