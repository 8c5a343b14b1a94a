#include "Tracking/Services/DeviceAppInfo.h"

#include <cstring>

#include "Tracking/Graph/DeviceProfile.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/PlatformExtensions.h"

namespace VRIX
{
namespace
{
const char* const kFunctions[DeviceAppInfo::kFunctionCount] = {
    "arigai", "arigmid", "arigav",  "arigdid", "arigdidr", "arighid", "arigm",
    "arigmn", "arigosn", "arigosv", "arigkv",  "ariis",    "arignp",  "aricsturie"};

// A text function's answer in a 256-byte buffer; escaped in place when an
// escape function is given. False (out empty) when a call fails.
bool ReadText(const char* key, PLEscapeUrlFunction escape, KitString& out)
{
    out = KitString();
    auto function = reinterpret_cast<PLTextQueryFunction>(PLGetExtensionFunction(key));
    char buffer[DeviceAppInfo::kValueBytes] = {};
    uint32_t length = DeviceAppInfo::kValueBytes;
    if (function == nullptr || function(buffer, &length) != 0)
    {
        PLGetLastError();
        return false;
    }
    buffer[DeviceAppInfo::kValueBytes - 1] = '\0';
    if (escape != nullptr)
    {
        char escaped[DeviceAppInfo::kValueBytes] = {};
        length = DeviceAppInfo::kValueBytes;
        if (escape(buffer, escaped, &length) != 0)
        {
            PLGetLastError();
            return false;
        }
        escaped[DeviceAppInfo::kValueBytes - 1] = '\0';
        out = KitString(escaped);
        return true;
    }
    out = KitString(buffer);
    return true;
}
}

DeviceAppInfo::DeviceAppInfo()
{
    if (!PlatformHasExtension("AR_EXT_BX_VRIX"))
        return;
    for (const char* key : kFunctions)
        if (PLGetExtensionFunction(key) == nullptr)
        {
            PLGetLastError();
            return;
        }
    m_Available = true;
    auto escape = reinterpret_cast<PLEscapeUrlFunction>(PLGetExtensionFunction("aricsturie"));
    ReadText("arigai", escape, m_Facts.appId);
    ReadText("arigmid", escape, m_Facts.marketId);
    ReadText("arigav", nullptr, m_Facts.appVersion);
    ReadText("arigosn", nullptr, m_Facts.osName);
    ReadText("arigosv", nullptr, m_Facts.osVersion);
    ReadText("arigkv", nullptr, m_Facts.kernelVersion);
    ReadText("arigdid", nullptr, m_Facts.deviceId);
    ReadText("arigm", nullptr, m_Facts.manufacturer);
    ReadText("arigmn", nullptr, m_Facts.model);
    auto raw = reinterpret_cast<PLDeviceIdDigestFunction>(PLGetExtensionFunction("arigdidr"));
    uint8_t bytes[kValueBytes] = {};
    uint32_t length = kValueBytes;
    int32_t kind = 0;
    if (raw(bytes, &length, &kind) == 0 && length <= kValueBytes)
    {
        m_Facts.rawDeviceIdKind = static_cast<uint32_t>(kind);
        SmartPtr<KitMemoryBuffer> copy(new KitMemoryBuffer(length, 16));
        if (length == 0 || copy->data() != nullptr)
        {
            if (length > 0)
                std::memcpy(copy->data(), bytes, length);
            m_Facts.rawDeviceId = copy;
        }
    }
    else
        PLGetLastError();
}

DeviceAppFacts DeviceAppInfo::facts() const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Facts;
}

void DeviceAppInfo::setSdkVersion(const KitString& text, uint32_t number)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Facts.sdkVersionText = text;
    m_Facts.sdkVersion = number;
}

void DeviceAppInfo::setEnvironment(const KitString& type, const KitString& version, const KitString& wrapperType,
                                   const KitString& wrapperVersion)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Facts.engineType = type;
    m_Facts.engineVersion = version;
    m_Facts.wrapperType = wrapperType;
    m_Facts.wrapperVersion = wrapperVersion;
}

DeviceAppInfo& GetDeviceAppInfo()
{
    static DeviceAppInfo* const record = new DeviceAppInfo();
    return *record;
}
}
