#pragma once
#include <string>

// What the hardware-statistics report reads of the device facts, the
// graphics capabilities and the screen, until the shell's device functions
// and the graphics device serve the player: values filled from this machine on
// first use, settable by tests. The screen size is the screen manager's once
// it exists.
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
    // the screen's size in pixels while there is no screen manager
    unsigned screenWidth = 0;
    unsigned screenHeight = 0;
};

HardwareStatsInputs& GetHardwareStatsInputs();
