#pragma once
#include <cstdint>

#include "Runtime/Utilities/dynamic_array.h"

namespace orvex::raknet
{
class BitStream;
}
struct NetworkViewID;
struct Quaternionf;
struct Vector3f;

// Replicated network state into or out of a bit stream, one code path for
// both directions: the sender's sequence of Serialize calls writes what the
// receiver's same sequence reads. With a previous state (delta mode) a value
// equal to the one last sent costs one 0 bit; a changed one a 1 bit and the
// value. Each direction records the state it wrote or read into the new-state
// vector (the values back to back in their native form: view ID 12 bytes,
// int32 and float 4, byte and bool 1) for the next delta. Values travel as
// 32-bit big-endian int32 and float, 8-bit bytes, 1-bit bools and compact view
// IDs. The bytes read come from the network: a read that runs out of bits
// clears ReadComplete and never reads past the stream. A short-lived object
// on the stack of the main thread.
class NetworkStatePacker
{
public:
    // Delta mode: newState receives the state, previousState (null: none) is
    // what was last sent or received; a negative size counts as 0.
    NetworkStatePacker(orvex::raknet::BitStream* stream, dynamic_array<uint8_t>* newState,
                       const uint8_t* previousState, int32_t previousSize, bool reading);
    // Every value in full, nothing recorded.
    NetworkStatePacker(orvex::raknet::BitStream* stream, bool reading);
    // Every value in full, each recorded into newState (an initial state
    // that the next update is a delta against).
    NetworkStatePacker(orvex::raknet::BitStream* stream, dynamic_array<uint8_t>* newState, bool reading);

    void Serialize(NetworkViewID& value);
    void Serialize(float& value, float maxDelta);
    void Serialize(bool& value);
    void Serialize(int32_t& value);
    void Serialize(uint8_t& value);
    void Serialize(Vector3f& value, float maxDelta);
    void Serialize(Quaternionf& value, float maxDelta);

    bool IsReading() const { return m_Reading; }
    // Writing: at least one value was written in full (something to send).
    bool HasChanged() const { return m_AnyChanged; }
    // Reading: no read ran past the end of the stream.
    bool IsReadComplete() const { return m_ReadComplete; }

    // A float in its wire form: 32 bits, big-endian.
    static void WriteNetworkFloat(orvex::raknet::BitStream& stream, float value);

private:
    bool IsDelta() const { return m_NewState != nullptr && !m_FullRecorded; }
    // The previous value of size bytes (zero beyond the previous state); the
    // position advances by size in every case.
    void TakePrevious(void* value, int32_t size);
    void Append(const void* value, int32_t size);
    // The next bit, read from the stream's bytes; false with none left.
    bool ReadBit(bool& bit);
    template<class T>
    void SerializeFull(T& value);
    template<class T>
    void WriteDelta(const T& value, const T& previous, bool unchanged);
    template<class T>
    void ReadDelta(T& value, const T& previous);
    template<class T>
    void SerializeExact(T& value);
    void WriteValue(int32_t value);
    void WriteValue(uint8_t value);
    void WriteValue(float value);
    void WriteValue(const NetworkViewID& value);
    bool ReadValue(int32_t& value);
    bool ReadValue(uint8_t& value);
    bool ReadValue(float& value);
    bool ReadValue(NetworkViewID& value);

    orvex::raknet::BitStream* m_Stream;
    int32_t m_PreviousPos = 0;
    const uint8_t* m_PreviousState;
    int32_t m_PreviousSize;
    dynamic_array<uint8_t>* m_NewState;
    int32_t m_NewStatePos = 0;
    bool m_AnyChanged = false;
    bool m_Reading;
    bool m_ReadComplete = true;
    bool m_FullRecorded = false;
};
