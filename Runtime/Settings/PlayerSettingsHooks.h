#pragma once
#include <string>

// The few player and build settings that the hardware-statistics report
// reads, until the settings managers are built: test-settable values with the
// managers' defaults. The report's salt and service address are settings of
// the application too (never constants of the engine): without both, no
// report is sent.
struct PlayerSettingsForStats
{
    bool submitAnalytics = true;
    std::string bundleIdentifier = "com.Company.ProductName";
    std::string statsSalt;       // 28 ASCII characters known to the service
    std::string statsServiceURL; // the form endpoint, ending in "HWStats.cgi"
};

struct BuildSettingsForStats
{
    bool exists = false;
    std::string version;  // m_Version
};

PlayerSettingsForStats& GetPlayerSettingsForStats();
BuildSettingsForStats& GetBuildSettingsForStats();
