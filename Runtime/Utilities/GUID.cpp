#include "Runtime/Utilities/GUID.h"

#include "Platform/PlatformUUID.h"

void CreateGUID(GUID& out)
{
    orvex::platform::CreateUUIDBytes(out.GetBytes());
}

void GUIDToString(const GUID& guid, char out[kGUIDStringLength + 1])
{
    static const char kHex[] = "0123456789abcdef";
    const uint8_t* bytes = guid.GetBytes();
    for (int i = 0; i < 16; ++i)
    {
        out[2 * i] = kHex[bytes[i] & 0xF];
        out[2 * i + 1] = kHex[bytes[i] >> 4];
    }
    out[kGUIDStringLength] = 0;
}

GUID GenerateGUID()
{
    GUID guid;
    CreateGUID(guid);
    return guid;
}

std::string GUIDToString(const GUID& guid)
{
    char text[kGUIDStringLength + 1];
    GUIDToString(guid, text);
    return std::string(text, kGUIDStringLength);
}
