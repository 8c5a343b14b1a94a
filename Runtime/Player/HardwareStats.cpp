/*
 * Builds a form-encoded report about the device and posts it at most once per stored preference.
 * SendHardwareStats checks the conditions, gathers the fields, computes a digest over some of them
 * and starts the request. The caller's holder then owns that request until
 * ReleaseHardwareStatsRequest lets it go.
 */
#include "Runtime/Player/HardwareStats.h"

#include "Platform/Crypto/Digest.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Network/WWW.h"
#include "Runtime/Misc/PreferenceFlags.h"
#include "Runtime/Player/PlayerServiceHooks.h"
#include "Runtime/Player/ScreenManager.h"
#include "Runtime/Settings/BuildSettings.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Utilities/Argv.h"
#include "Runtime/Utilities/OrvexVersion.h"
#include "Runtime/Utilities/Word.h"

namespace
{
const char kStatsDoneKey[] = "StatsDone";
const int kRuntimePlatform = 8;
}

std::string EscapeFormValue(const std::string& text)
{
    static const char kHex[] = "0123456789abcdef";
    static const char kReserved[] = "@&;:<>=?\"'/\\!#%+";
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
    {
        // The unsigned copy matters twice: bytes above 0x7F compare as large values, and the shift
        // below gives a valid index into the digits. Escapes are lower case, so "a b/c" becomes
        // "a+b%2fc".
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
    // The character before the driver goes with it, as it is the separator: "4.1 X-77" with driver
    // "X-77" has position 4, and erasing 5 characters from index 3 leaves "4.1". A position below
    // 2 would leave no version text in front, so the string is returned whole.
    const size_t position = version.find(driver);
    if (position == std::string::npos || position < 2)
        return version;
    std::string result = version;
    result.erase(position - 1, driver.size() + 1);
    return result;
}

std::string HardwareStatsDigest(const std::string& salt, const HardwareStatsFields& fields)
{
    // The digest runs over the raw values, before any form escaping, joined without separators.
    // Their order is part of the result, so a receiver has to join them in the same order.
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
    // Without settings, without consent to analytics, or once a report was tried, nothing is sent.
    if (settings == nullptr || !settings->GetSubmitAnalytics() || GetPrefBool(kStatsDoneKey, false))
        return;
    // The salt and the address are the application's; without them there is
    // nowhere to send to, and the report stays untried.
    const std::string& salt = settings->GetHardwareStatsSalt();
    const std::string& serviceURL = settings->GetHardwareStatsURL();
    if (salt.empty() || serviceURL.empty())
        return;
    // Set before the request starts, so a request that fails is not tried again on the next
    // launch.
    SetPrefBool(kStatsDoneKey, true);

    // The device's facts come from the shell, the graphics ones from the
    // capabilities the device found when it started.
    const GraphicsCaps& caps = GetGraphicsCaps();
    HardwareStatsFields fields;
    fields.os = Format("%s %s", GetDeviceSystemName(), GetDeviceSystemVersion());
    // An empty architecture string would leave the field blank, so a fixed word stands in for it.
    fields.cpu = *GetDeviceProcessorArchitecture() != '\0' ? GetDeviceProcessorArchitecture() : "UNKNOWN";
    fields.gfxName = caps.rendererString;
    fields.gfxVendor = caps.vendorString;
    // The driver is reported in its own field, so it is cut out of the version to keep that
    // comparable across drivers.
    fields.gfxVersion = RemoveDriverFromVersion(caps.versionString, caps.driverString);
    fields.gfxDriver = caps.driverString;
    fields.cpuCount = GetDeviceProcessorCount();
    fields.ram = GetDevicePhysicalMemoryMB();
    fields.vram = static_cast<int>(caps.videoMemoryMB);
    if (const ScreenManager* screen = GetScreenManagerPtr())
    {
        fields.screenWidth = static_cast<unsigned>(screen->GetWidth());
        fields.screenHeight = static_cast<unsigned>(screen->GetHeight());
    }
    uint32_t flags = 0x40 | 0x800 | 0xC0000000u;
    if (caps.renderTextureFormatSupported[kRenderTextureFormatDepth])
        flags |= 0x1000000;
    if (caps.hasNativeShadowMap)
        flags |= 0x2000000;
    // The two top bits are always set, so the signed value is negative and the body prints it with
    // a minus sign.
    fields.flags = static_cast<int>(flags);
    fields.appId = settings->GetBundleIdentifier();
    fields.uuid = GetDeviceVendorIdentifier();
    fields.model = GetDeviceModel();
    const BuildSettings* build = GetBuildSettingsPtr();
    fields.build = build != nullptr ? build->GetVersion() : "0.0.0";

    // The digest is computed only after the fields it covers are filled; setting one of them later
    // would make body and digest disagree.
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
        // Clearing the holder makes a second call harmless, as it then finds nothing to release.
        holder = nullptr;
    }
}
