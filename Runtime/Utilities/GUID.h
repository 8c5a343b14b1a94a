#pragma once
#include <cstdint>
#include <string>

// A 128-bit unique identifier (download cache, audio mixer). Its 16 bytes are
// kept in order as two 64-bit words; the empty identifier is all zero.
struct GUID
{
    uint64_t m_Data[2];

    GUID() { Init(); }
    void Init() { m_Data[0] = m_Data[1] = 0; }
    bool IsValid() const { return (m_Data[0] | m_Data[1]) != 0; }

    const uint8_t* GetBytes() const { return reinterpret_cast<const uint8_t*>(m_Data); }
    uint8_t* GetBytes() { return reinterpret_cast<uint8_t*>(m_Data); }

    friend bool operator==(const GUID& a, const GUID& b)
    {
        return a.m_Data[0] == b.m_Data[0] && a.m_Data[1] == b.m_Data[1];
    }
    friend bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
    friend bool operator<(const GUID& a, const GUID& b)
    {
        return a.m_Data[0] != b.m_Data[0] ? a.m_Data[0] < b.m_Data[0] : a.m_Data[1] < b.m_Data[1];
    }
};

static_assert(sizeof(GUID) == 16, "GUID is sixteen bytes");

// A new identifier from the system's UUID service, its 16 bytes in order.
void CreateGUID(GUID& out);

// Length of the text form, without the terminating zero.
const int kGUIDStringLength = 32;

// 32 lower-case hexadecimal characters and a terminating zero into out: every
// byte, in memory order, gives its low nibble and then its high nibble (the
// bytes read as four little-endian 32-bit words, each printed from its least
// significant nibble up).
void GUIDToString(const GUID& guid, char out[kGUIDStringLength + 1]);

// The same two operations by value: a new random identifier, and its text.
GUID GenerateGUID();
std::string GUIDToString(const GUID& guid);
