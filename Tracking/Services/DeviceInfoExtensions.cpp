#include "Tracking/Services/DeviceInfoExtensions.h"

#include <cstring>

#include "Tracking/Graph/DeviceProfile.h"
#include "Tracking/Platform/Core/PlatformCore.h"

namespace VRIX
{
namespace
{
struct HeaderSource
{
    const char* header;
    const char* key;
    bool escaped;
};

constexpr HeaderSource kHeaders[DeviceInfoExtensions::kHeaderCount] = {
    {"X-Vrix-App-Id", "arigai", true},
    {"X-Vrix-App-Version", "arigav", false},
    {"X-Vrix-Device-Id", "arigdid", false},
    {"X-Vrix-Device-Hardware", "arighid", false},
    {"X-Vrix-Device-Manufacturer", "arigm", false},
    {"X-Vrix-Device-Model", "arigmn", false},
    {"X-Vrix-Os-Type", "arigosn", false},
    {"X-Vrix-Os-Version", "arigosv", false},
    {"X-Vrix-Os-Kernel-Version", "arigkv", false},
    {"X-Vrix-Market-Id", "arigmid", true},
};
}

DeviceInfoExtensions DeviceInfoExtensions::FromPlatform()
{
    DeviceInfoExtensions record;
    if (!PlatformHasExtension("AR_EXT_BX_VRIX"))
        return record;
    bool all = true;
    for (int i = 0; i < kHeaderCount; ++i)
    {
        record.m_Values[i] = reinterpret_cast<PLTextQueryFunction>(PLGetExtensionFunction(kHeaders[i].key));
        all = all && record.m_Values[i] != nullptr;
    }
    record.m_Escape = reinterpret_cast<PLEscapeUrlFunction>(PLGetExtensionFunction("aricsturie"));
    PLGetLastError();
    record.m_Available = all && record.m_Escape != nullptr;
    return record;
}

const char* DeviceInfoExtensions::headerName(int index)
{
    return index >= 0 && index < kHeaderCount ? kHeaders[index].header : "";
}

KitString DeviceInfoExtensions::headerValue(int index) const
{
    if (index < 0 || index >= kHeaderCount || m_Values[index] == nullptr)
        return KitString();
    char buffer[kValueBytes];
    uint32_t length = kValueBytes;
    if (m_Values[index](buffer, &length) != 0)
    {
        PLGetLastError();
        return KitString();
    }
    buffer[kValueBytes - 1] = '\0';
    if (kHeaders[index].escaped)
    {
        length = kValueBytes;
        if (m_Escape == nullptr || m_Escape(buffer, buffer, &length) != 0)
        {
            PLGetLastError();
            return KitString();
        }
        buffer[kValueBytes - 1] = '\0';
    }
    return KitString(buffer);
}

bool DeviceInfoExtensions::addRequestHeaders(HttpRequest* request) const
{
    if (request == nullptr || !m_Available)
        return false;
    for (int i = 0; i < kHeaderCount; ++i)
        request->setHeader(KitString(kHeaders[i].header), headerValue(i));
    return true;
}

bool DeviceInfoExtensions::addConnectionHeaders(ARHttpRequest_t* request, HttpConnectionProvider* client) const
{
    if (request == nullptr || !m_Available)
        return false;
    HttpConnectionProvider fallback;
    HttpConnectionProvider& through = client != nullptr ? *client : fallback;
    for (int i = 0; i < kHeaderCount; ++i)
    {
        const KitString value = headerValue(i);
        through.addHeader(request, kHeaders[i].header, value.c_str());
    }
    return true;
}

const DeviceInfoExtensions& GetDeviceInfoExtensions()
{
    static const DeviceInfoExtensions record = DeviceInfoExtensions::FromPlatform();
    return record;
}
}
