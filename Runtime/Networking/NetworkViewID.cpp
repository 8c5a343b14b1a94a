/*
 * Packs a view identifier into 16 or 32 bits and unpacks it again. Write picks the shortest layout
 * that holds the values. Read recovers the layout from the leading bits: long or not, then for a
 * long one whether it is the 64-bit form, then allocated or scene. Field widths and order must
 * match between the two, since nothing in the stream names them.
 */
#include "Runtime/Networking/NetworkViewID.h"

#include <cstdio>

#include "Platform/RakNet/BitStream.h"

namespace
{
// The n low bits of value, as the stream writes right-aligned bits of a
// little-endian value: whole low bytes first, then the high rest.
void WriteField(orvex::raknet::BitStream& stream, uint32_t value, unsigned bits)
{
    // Ten bits of 0x2A5 go out as the whole byte 0xA5, then the low two bits of 0x02. Shifting
    // keeps that order whatever the host's endianness.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    stream.WriteBits(bytes, bits, true);
}

bool ReadField(orvex::raknet::BitStream& stream, uint32_t& value, unsigned bits)
{
    uint8_t bytes[4] = {};
    if (!stream.ReadBits(bytes, bits, true))
        return false;
    value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
            static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return true;
}

bool ReadBit(orvex::raknet::BitStream& stream, bool& bit)
{
    uint8_t value = 0;
    if (!stream.ReadBits(&value, 1, true))
        return false;
    bit = value != 0;
    return true;
}
}

void NetworkViewID::Write(orvex::raknet::BitStream& stream) const
{
    if (m_Type != 0)
    {
        // ID 1023 with prefix 15 still fits 2 + 4 + 10 = 16 bits; ID 1024 or prefix 16 needs 3 +
        // 15 + 14 = 32.
        if (m_ID < 1024 && m_LevelPrefix <= 15)
        {
            stream.Write0();
            stream.Write0();
            WriteField(stream, m_LevelPrefix, 4);
            WriteField(stream, m_ID, 10);
        }
        else if (m_ID <= 16383 && m_LevelPrefix <= 32767)
        {
            stream.Write1();
            stream.Write0();
            stream.Write0();
            WriteField(stream, m_LevelPrefix, 15);
            WriteField(stream, m_ID, 14);
        }
        return;
    }
    // The level prefix is not sent for an allocated identifier, so it reads back as 0.
    if (m_ID <= 16383)
    {
        stream.Write0();
        stream.Write1();
        WriteField(stream, m_ID, 14);
    }
    else if (m_ID <= 536870911)
    {
        stream.Write1();
        stream.Write0();
        stream.Write1();
        WriteField(stream, m_ID, 29);
    }
}

bool NetworkViewID::Read(orvex::raknet::BitStream& stream)
{
    *this = NetworkViewID();
    if (stream.GetNumberOfUnreadBits() < 16)
        return false;
    bool longForm = false;
    if (!ReadBit(stream, longForm))
        return false;
    enum class Form
    {
        k16,
        k32,
        k64
    } form = Form::k16;
    if (longForm)
    {
        bool wide = false;
        if (!ReadBit(stream, wide))
            return false;
        form = wide ? Form::k64 : Form::k32;
        // Two header bits are already consumed, leaving 30 of 32 or 62 of 64.
        if (stream.GetNumberOfUnreadBits() < (wide ? 62u : 30u))
            return false;
    }
    bool allocated = false;
    if (!ReadBit(stream, allocated))
        return false;
    m_Type = allocated ? 0 : 1;
    if (form == Form::k64)
        return true;
    const bool wide = form == Form::k32;
    // The && reads the prefix before the ID, as Write lays them out; if the ID then fails, the
    // reset below drops the prefix.
    const bool read = allocated ? ReadField(stream, m_ID, wide ? 29 : 14)
                                : ReadField(stream, m_LevelPrefix, wide ? 15 : 4) &&
                                      ReadField(stream, m_ID, wide ? 14 : 10);
    if (!read)
        *this = NetworkViewID();
    return read;
}

std::string NetworkViewID::ToString() const
{
    char text[128];
    if (m_Type == 1)
        snprintf(text, sizeof(text), "SceneID: %u Level Prefix: %u", m_ID, m_LevelPrefix);
    else
        snprintf(text, sizeof(text), "AllocatedID: %u", m_ID);
    return text;
}
