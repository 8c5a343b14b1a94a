#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Platform/RakNet/BitStream.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Mono/NetworkStatePacker.h"
#include "Runtime/Networking/NetworkViewID.h"

// A received state message read as the networking layer reads one, then the
// values read sent back and read again. Input: byte 0 gives the value count
// (bits 0-4, plus 1) and delta mode (bit 5); then one byte per value for its
// kind; then the previous state's length and bytes; the rest is the message.
namespace
{
struct Value
{
    uint8_t kind = 0;
    NetworkViewID id;
    float number = 0;
    bool flag = false;
    int32_t integer = 0;
    uint8_t byte = 0;
    Vector3f vector;
    Quaternionf rotation;
};

// Maximum delta -1: every float travels in full, so what is sent back is read
// back exactly.
void Serialize(NetworkStatePacker& packer, Value& value)
{
    switch (value.kind % 7)
    {
    case 0: packer.Serialize(value.id); break;
    case 1: packer.Serialize(value.number, -1.0f); break;
    case 2: packer.Serialize(value.flag); break;
    case 3: packer.Serialize(value.integer); break;
    case 4: packer.Serialize(value.byte); break;
    case 5: packer.Serialize(value.vector, -1.0f); break;
    default: packer.Serialize(value.rotation, -1.0f); break;
    }
}

bool SameBits(const Value& a, const Value& b)
{
    return a.id == b.id && std::memcmp(&a.number, &b.number, sizeof(float)) == 0 && a.flag == b.flag &&
           a.integer == b.integer && a.byte == b.byte && std::memcmp(&a.vector, &b.vector, sizeof(Vector3f)) == 0 &&
           std::memcmp(&a.rotation, &b.rotation, sizeof(Quaternionf)) == 0;
}

// Reads the values over stream; with delta, the new state into state.
bool Read(orvex::raknet::BitStream& stream, std::vector<Value>& values, bool delta,
          const std::vector<uint8_t>& previous, dynamic_array<uint8_t>& state)
{
    NetworkStatePacker packer = delta ? NetworkStatePacker(&stream, &state, previous.data(),
                                                           static_cast<int32_t>(previous.size()), true)
                                      : NetworkStatePacker(&stream, true);
    for (Value& value : values)
        Serialize(packer, value);
    if (stream.GetReadOffset() > stream.GetNumberOfBitsUsed())
        __builtin_trap();
    return packer.IsReadComplete();
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t count = 1 + (data[0] & 31);
    const bool delta = (data[0] & 32) != 0;
    size_t at = 1;
    std::vector<Value> values(count);
    for (Value& value : values)
        value.kind = at < size ? data[at++] : 0;
    const size_t previousSize = at < size ? data[at++] : 0;
    const size_t previousEnd = at + previousSize < size ? at + previousSize : size;
    const std::vector<uint8_t> previous(data + at, data + previousEnd);
    at = previousEnd;

    orvex::raknet::BitStream message(data + at, size - at);
    dynamic_array<uint8_t> readState;
    Read(message, values, delta, previous, readState);

    // Sent back against the same previous state: the writer records the
    // state the reader recorded, and a reader of its message gets the values.
    orvex::raknet::BitStream reply;
    dynamic_array<uint8_t> writtenState;
    {
        NetworkStatePacker writer = delta ? NetworkStatePacker(&reply, &writtenState, previous.data(),
                                                               static_cast<int32_t>(previous.size()), false)
                                          : NetworkStatePacker(&reply, false);
        std::vector<Value> sent = values;
        for (Value& value : sent)
            Serialize(writer, value);
    }
    if (delta && (readState.size() != writtenState.size() ||
                  std::memcmp(readState.data(), writtenState.data(), readState.size()) != 0))
        __builtin_trap();
    std::vector<Value> back(count);
    for (size_t i = 0; i < count; ++i)
        back[i].kind = values[i].kind;
    dynamic_array<uint8_t> backState;
    if (!Read(reply, back, delta, previous, backState))
        __builtin_trap();
    for (size_t i = 0; i < count; ++i)
        if (!SameBits(values[i], back[i]))
            __builtin_trap();
    return 0;
}
