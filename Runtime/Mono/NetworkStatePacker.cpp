#include "Runtime/Mono/NetworkStatePacker.h"

#include <cmath>
#include <cstring>

#include "Platform/RakNet/BitStream.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Networking/NetworkViewID.h"

namespace
{
// Asked once: whether the stream keeps multi-byte values as the host holds them.
bool StreamIsNetworkOrder()
{
    static const bool networkOrder = orvex::raknet::BitStream::IsNetworkOrder();
    return networkOrder;
}

// The four bytes of a 32-bit value in the order they travel: big-endian
// unless the stream itself is in network order.
void ToWire(uint32_t bits, uint8_t* bytes)
{
    if (StreamIsNetworkOrder())
    {
        std::memcpy(bytes, &bits, 4);
        return;
    }
    bytes[0] = static_cast<uint8_t>(bits >> 24);
    bytes[1] = static_cast<uint8_t>(bits >> 16);
    bytes[2] = static_cast<uint8_t>(bits >> 8);
    bytes[3] = static_cast<uint8_t>(bits);
}

uint32_t FromWire(const uint8_t* bytes)
{
    if (StreamIsNetworkOrder())
    {
        uint32_t bits;
        std::memcpy(&bits, bytes, 4);
        return bits;
    }
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | static_cast<uint32_t>(bytes[3]);
}

void Write32(orvex::raknet::BitStream& stream, uint32_t bits)
{
    uint8_t bytes[4];
    ToWire(bits, bytes);
    stream.WriteBits(bytes, 32, true);
}

bool Read32(orvex::raknet::BitStream& stream, uint32_t& bits)
{
    uint8_t bytes[4];
    if (!stream.ReadBits(bytes, 32, true))
        return false;
    bits = FromWire(bytes);
    return true;
}
}

NetworkStatePacker::NetworkStatePacker(orvex::raknet::BitStream* stream, dynamic_array<uint8_t>* newState,
                                       const uint8_t* previousState, int32_t previousSize, bool reading)
    : m_Stream(stream), m_PreviousState(previousState),
      m_PreviousSize(previousState != nullptr && previousSize > 0 ? previousSize : 0), m_NewState(newState),
      m_Reading(reading)
{
}

NetworkStatePacker::NetworkStatePacker(orvex::raknet::BitStream* stream, bool reading)
    : NetworkStatePacker(stream, nullptr, nullptr, 0, reading)
{
}

NetworkStatePacker::NetworkStatePacker(orvex::raknet::BitStream* stream, dynamic_array<uint8_t>* newState,
                                       bool reading)
    : NetworkStatePacker(stream, newState, nullptr, 0, reading)
{
    m_FullRecorded = newState != nullptr;
}

void NetworkStatePacker::WriteNetworkFloat(orvex::raknet::BitStream& stream, float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    Write32(stream, bits);
}

// Both in line: their sizes are the values' own, so the copies are too.
inline void NetworkStatePacker::TakePrevious(void* value, int32_t size)
{
    // In 64 bits: a position near the top of the range cannot wrap.
    if (static_cast<int64_t>(m_PreviousPos) + size > m_PreviousSize)
        std::memset(value, 0, static_cast<size_t>(size));
    else
        std::memcpy(value, m_PreviousState + m_PreviousPos, static_cast<size_t>(size));
    m_PreviousPos += size;
}

inline void NetworkStatePacker::Append(const void* value, int32_t size)
{
    const size_t end = static_cast<size_t>(m_NewStatePos) + static_cast<size_t>(size);
    // The position never passes the state's size, so every byte a growth
    // adds is written just below; doubling keeps a long state's growth linear.
    if (m_NewState->size() < end)
        m_NewState->resize_uninitialized(end, true);
    std::memcpy(m_NewState->data() + m_NewStatePos, value, static_cast<size_t>(size));
    m_NewStatePos += size;
}

bool NetworkStatePacker::ReadBit(bool& bit)
{
    const uint64_t offset = m_Stream->GetReadOffset();
    if (offset >= m_Stream->GetNumberOfBitsUsed())
        return false;
    bit = (m_Stream->GetData()[offset >> 3] & (0x80u >> (offset & 7))) != 0;
    m_Stream->SetReadOffset(offset + 1);
    return true;
}

void NetworkStatePacker::WriteValue(int32_t value)
{
    Write32(*m_Stream, static_cast<uint32_t>(value));
}

void NetworkStatePacker::WriteValue(uint8_t value)
{
    m_Stream->WriteBits(&value, 8, true);
}

void NetworkStatePacker::WriteValue(float value)
{
    WriteNetworkFloat(*m_Stream, value);
}

void NetworkStatePacker::WriteValue(const NetworkViewID& value)
{
    value.Write(*m_Stream);
}

bool NetworkStatePacker::ReadValue(int32_t& value)
{
    uint32_t bits;
    if (!Read32(*m_Stream, bits))
        return false;
    value = static_cast<int32_t>(bits);
    return true;
}

bool NetworkStatePacker::ReadValue(uint8_t& value)
{
    return m_Stream->ReadBits(&value, 8, true);
}

bool NetworkStatePacker::ReadValue(float& value)
{
    uint32_t bits;
    if (!Read32(*m_Stream, bits))
        return false;
    std::memcpy(&value, &bits, 4);
    return true;
}

bool NetworkStatePacker::ReadValue(NetworkViewID& value)
{
    NetworkViewID read;
    if (!read.Read(*m_Stream))
        return false;
    value = read;
    return true;
}

template<class T>
void NetworkStatePacker::SerializeFull(T& value)
{
    if (!m_Reading)
    {
        WriteValue(value);
        m_AnyChanged = true;
    }
    else if (!ReadValue(value))
        m_ReadComplete = false;
    if (m_FullRecorded)
        Append(&value, sizeof(T));
}

template<class T>
void NetworkStatePacker::WriteDelta(const T& value, const T& previous, bool unchanged)
{
    if (unchanged)
    {
        m_Stream->Write0();
        Append(&previous, sizeof(T));
        return;
    }
    m_Stream->Write1();
    WriteValue(value);
    Append(&value, sizeof(T));
    m_AnyChanged = true;
}

template<class T>
void NetworkStatePacker::ReadDelta(T& value, const T& previous)
{
    bool changed = false;
    if (!ReadBit(changed))
    {
        m_ReadComplete = false;
        value = previous;
    }
    else if (!changed)
        value = previous;
    else if (!ReadValue(value))
    {
        // A value cut off by the end of the message keeps the previous one
        // too, as though the change had not arrived.
        m_ReadComplete = false;
        value = previous;
    }
    Append(&value, sizeof(T));
}

template<class T>
void NetworkStatePacker::SerializeExact(T& value)
{
    if (!IsDelta())
        return SerializeFull(value);
    T previous;
    TakePrevious(&previous, sizeof(T));
    if (m_Reading)
        ReadDelta(value, previous);
    else
        WriteDelta(value, previous, std::memcmp(&previous, &value, sizeof(T)) == 0);
}

void NetworkStatePacker::Serialize(NetworkViewID& value)
{
    SerializeExact(value);
}

void NetworkStatePacker::Serialize(int32_t& value)
{
    SerializeExact(value);
}

void NetworkStatePacker::Serialize(uint8_t& value)
{
    SerializeExact(value);
}

void NetworkStatePacker::Serialize(float& value, float maxDelta)
{
    if (!IsDelta())
        return SerializeFull(value);
    float previous;
    TakePrevious(&previous, sizeof(float));
    if (m_Reading)
        ReadDelta(value, previous);
    else
        // Within the delta the new state keeps the value last sent, so small
        // drifts add up until they exceed it; a NaN difference always sends,
        // and so does a negative delta.
        WriteDelta(value, previous, std::fabs(value - previous) <= maxDelta);
}

void NetworkStatePacker::Serialize(bool& value)
{
    // A bool has no change bit: it always costs its one bit.
    if (!m_Reading)
    {
        if (value)
            m_Stream->Write1();
        else
            m_Stream->Write0();
        const uint8_t current = value ? 1 : 0;
        if (!IsDelta())
        {
            m_AnyChanged = true;
            if (m_FullRecorded)
                Append(&current, 1);
        }
        else
        {
            uint8_t previous;
            TakePrevious(&previous, 1);
            if (previous != current)
                m_AnyChanged = true;
            Append(&current, 1);
        }
        return;
    }
    if (IsDelta())
        m_PreviousPos += 1;
    bool bit = false;
    if (ReadBit(bit))
        value = bit;
    else
        m_ReadComplete = false;
    if (m_NewState != nullptr)
    {
        const uint8_t stored = value ? 1 : 0;
        Append(&stored, 1);
    }
}

void NetworkStatePacker::Serialize(Vector3f& value, float maxDelta)
{
    Serialize(value.x, maxDelta);
    Serialize(value.y, maxDelta);
    Serialize(value.z, maxDelta);
}

void NetworkStatePacker::Serialize(Quaternionf& value, float maxDelta)
{
    Serialize(value.x, maxDelta);
    Serialize(value.y, maxDelta);
    Serialize(value.z, maxDelta);
    Serialize(value.w, maxDelta);
}
