#pragma once
#include <string>

class WWW;

// The once-per-installation hardware-statistics report, posted during the
// graphics start of the player. The request is kept in the holder until the
// player shuts down; its answer is never read.
void SendHardwareStats(WWW*& holder);
void ReleaseHardwareStatsRequest(WWW*& holder);

// Form escaping: a blank becomes "+", bytes outside 0x20-0x7E and the
// characters @&;:<>=?"'/\!#%+ become "%" and two lower-case hex digits.
std::string EscapeFormValue(const std::string& text);

// The report's values, in the form's order; exposed so that the body and the
// digest can be checked on their own.
struct HardwareStatsFields
{
    std::string os, cpu, gfxName, gfxVendor, gfxVersion, gfxDriver;
    int cpuCount = 0, ram = 0, vram = 0;
    unsigned screenWidth = 0, screenHeight = 0;
    int flags = 0;
    std::string appId, uuid, model, build;
};
// The version text without " " + driver when the driver text is found at
// position 2 or later.
std::string RemoveDriverFromVersion(const std::string& version, const std::string& driver);
// 32 lower-case hex digits of MD5(salt, uuid, os, cpu, gfxname, gfxvendor, gfxversion).
std::string HardwareStatsDigest(const std::string& salt, const HardwareStatsFields& fields);
std::string BuildHardwareStatsBody(const HardwareStatsFields& fields, const std::string& digest);
