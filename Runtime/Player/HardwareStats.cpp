#include "Runtime/Player/HardwareStats.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "Platform/Crypto/Digest.h"
#include "Platform/SystemInfo.h"
#include "Runtime/Network/WWW.h"
#include "Runtime/Misc/PreferenceFlags.h"
#include "Runtime/Player/HardwareStatsInputs.h"
#include "Runtime/Player/ScreenManager.h"
#include "Runtime/Settings/BuildSettings.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Utilities/Argv.h"
#include "Runtime/Utilities/GUID.h"
#include "Runtime/Utilities/OrvexVersion.h"
#include "Runtime/Utilities/Word.h"

namespace
{
const char kStatsDoneKey[] = "StatsDone";
const int kRuntimePlatform = 8;

HardwareStatsInputs MakeMachineInputs()
{
    HardwareStatsInputs inputs;
    struct utsname name;
    if (uname(&name) == 0)
    {
        inputs.systemName = name.sysname;
        inputs.systemVersion = name.release;
        inputs.processorArchitecture = name.machine[0] ? name.machine : "UNKNOWN";
        inputs.deviceModel = name.machine;
    }
    else
        inputs.processorArchitecture = "UNKNOWN";
    inputs.processorCount = GetProcessorCount();
    struct sysinfo info;
    if (sysinfo(&info) == 0)
        inputs.physicalMemoryMB = static_cast<int>((static_cast<unsigned long long>(info.totalram) * info.mem_unit) >> 20);
    inputs.vendorIdentifier = GUIDToString(GenerateGUID());
    return inputs;
}
}

HardwareStatsInputs& GetHardwareStatsInputs()
{
    static HardwareStatsInputs* inputs = new HardwareStatsInputs(MakeMachineInputs());
    return *inputs;
}

std::string EscapeFormValue(const std::string& text)
{
    static const char kHex[] = "0123456789abcdef";
    static const char kReserved[] = "@&;:<>=?\"'/\\!#%+";
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
    {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte == ' ')
            out += '+';
        else if (byte < 0x20 || byte > 0x7E || std::string_view(kReserved).find(c) != std::string_view::npos)
        {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
        else
            out += c;
    }
    return out;
}

std::string RemoveDriverFromVersion(const std::string& version, const std::string& driver)
{
    if (driver.empty())
        return version;
    const size_t position = version.find(driver);
    if (position == std::string::npos || position < 2)
        return version;
    std::string result = version;
    result.erase(position - 1, driver.size() + 1);
    return result;
}

std::string HardwareStatsDigest(const std::string& salt, const HardwareStatsFields& fields)
{
    return orvex::platform::MD5HexDigest(salt + fields.uuid + fields.os + fields.cpu + fields.gfxName +
                                         fields.gfxVendor + fields.gfxVersion);
}

std::string BuildHardwareStatsBody(const HardwareStatsFields& fields, const std::string& digest)
{
    std::string body = "os=" + EscapeFormValue(fields.os);
    body += "&cpu=" + EscapeFormValue(fields.cpu);
    body += "&gfxname=" + EscapeFormValue(fields.gfxName);
    body += "&gfxvendor=" + EscapeFormValue(fields.gfxVendor);
    body += "&gfxversion=" + EscapeFormValue(fields.gfxVersion);
    body += "&gfxdriver=" + EscapeFormValue(fields.gfxDriver);
    body += Format("&cpucount=%i", fields.cpuCount);
    body += Format("&ram=%i", fields.ram);
    body += Format("&vram=%i", fields.vram);
    body += "&screen=" + EscapeFormValue(Format("%u x %u", fields.screenWidth, fields.screenHeight));
    body += Format("&platform=%i", kRuntimePlatform);
    body += Format("&flags=%i", fields.flags);
    body += "&hash=" + digest;
    body += "&appId=" + EscapeFormValue(fields.appId);
    body += "&uuid=" + fields.uuid;
    body += "&model=" + fields.model;
    body += "&orvex=" ORVEX_VERSION_STRING;
    body += "&build=" + fields.build;
    return body;
}

void SendHardwareStats(WWW*& holder)
{
    if (!IsHumanControllingUs())
        return;
    const PlayerSettings* settings = GetPlayerSettingsPtr();
    if (settings == nullptr || !settings->GetSubmitAnalytics() || GetPrefBool(kStatsDoneKey, false))
        return;
    // The salt and the address are the application's; without them there is
    // nowhere to send to, and the report stays untried.
    const std::string& salt = settings->GetHardwareStatsSalt();
    const std::string& serviceURL = settings->GetHardwareStatsURL();
    if (salt.empty() || serviceURL.empty())
        return;
    SetPrefBool(kStatsDoneKey, true);

    const HardwareStatsInputs& inputs = GetHardwareStatsInputs();
    HardwareStatsFields fields;
    fields.os = Format("%s %s", inputs.systemName.c_str(), inputs.systemVersion.c_str());
    fields.cpu = inputs.processorArchitecture.empty() ? "UNKNOWN" : inputs.processorArchitecture;
    fields.gfxName = inputs.rendererName;
    fields.gfxVendor = inputs.vendorName;
    fields.gfxVersion = RemoveDriverFromVersion(inputs.versionText, inputs.driverText);
    fields.gfxDriver = inputs.driverText;
    fields.cpuCount = inputs.processorCount;
    fields.ram = inputs.physicalMemoryMB;
    fields.vram = static_cast<int>(inputs.videoMemoryMB);
    if (const ScreenManager* screen = GetScreenManagerPtr())
    {
        fields.screenWidth = static_cast<unsigned>(screen->GetWidth());
        fields.screenHeight = static_cast<unsigned>(screen->GetHeight());
    }
    else
    {
        fields.screenWidth = inputs.screenWidth;
        fields.screenHeight = inputs.screenHeight;
    }
    uint32_t flags = 0x40 | 0x800 | 0xC0000000u;
    if (inputs.supportsDepthTextures)
        flags |= 0x1000000;
    if (inputs.supportsNativeShadowMaps)
        flags |= 0x2000000;
    fields.flags = static_cast<int>(flags);
    fields.appId = settings->GetBundleIdentifier();
    fields.uuid = inputs.vendorIdentifier;
    fields.model = inputs.deviceModel;
    const BuildSettings* build = GetBuildSettingsPtr();
    fields.build = build != nullptr ? build->GetVersion() : "0.0.0";

    const std::string body = BuildHardwareStatsBody(fields, HardwareStatsDigest(salt, fields));
    WWWHeaders headers;
    headers["Content-Type"] = "application/x-www-form-urlencoded";
    holder = WWW::Create(serviceURL.c_str(), body.data(), static_cast<int>(body.size()), headers);
}

void ReleaseHardwareStatsRequest(WWW*& holder)
{
    if (holder)
    {
        WWW::Release(holder);
        holder = nullptr;
    }
}
