#pragma once
#include <string>

// What the hardware-statistics report reads of the device facts, the
// graphics capabilities and the screen, until the shell's device functions,
// the graphics device and the screen manager serve the player: values filled
// from this machine on first use, settable by tests.
struct HardwareStatsInputs
{
    std::string systemName;
    std::string systemVersion;
    std::string processorArchitecture;  // "UNKNOWN" when the system names none
    int processorCount = 0;
    int physicalMemoryMB = 0;
    std::string deviceModel;
    std::string vendorIdentifier;
    // graphics capabilities
    std::string rendererName;
    std::string vendorName;
    std::string versionText;
    std::string driverText;
    float videoMemoryMB = 0;
    bool supportsDepthTextures = false;
    bool supportsNativeShadowMaps = false;
    // the screen manager's current size in pixels
    unsigned screenWidth = 0;
    unsigned screenHeight = 0;
};

HardwareStatsInputs& GetHardwareStatsInputs();
