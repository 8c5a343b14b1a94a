#pragma once
// What the sources of GfxDeviceClient share (the client's own, included by
// them only): writing a command's fields by the stream format's rules, and
// the forms of an operation that either writes its command or calls the
// real device.
#include <array>
#include <cstring>
#include <type_traits>

#include "Platform/Prefetch.h"
#include "Runtime/GfxDevice/threaded/GfxCommands.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

namespace gfxclient
{
template <size_t N, class T>
std::array<uint8_t, N> KeyOf(const T& desc)
{
    static_assert(sizeof(T) == N);
    std::array<uint8_t, N> key;
    std::memcpy(key.data(), &desc, N);
    return key;
}

// The ring's next lines asked for ahead of the writes: a run of commands
// otherwise waits on each new line (the reader held it last). A hint only:
// never a fault, past the buffer's end too.
inline void PrefetchForWrite(const void* written)
{
    orvex::platform::PrefetchWrite(static_cast<const uint8_t*>(written) + 1024);
}

// A record of 4-byte fields (or bytes), at the current position.
template <class T>
void WriteRecord(CommandStreamBuffer& stream, const T& record)
{
    if (void* target = stream.GetWriteDataPointer(sizeof(T)))
        std::memcpy(target, &record, sizeof(T));
}

// A record that holds an 8-byte field, at the next multiple of 8.
template <class T>
struct AlignedRecord
{
    const T& value;
};
template <class T>
AlignedRecord<T> Aligned(const T& value)
{
    return AlignedRecord<T>{value};
}

// One field by the format's rules: pointers and 64-bit integers at the next
// multiple of 8, records of 4-byte fields where they are.
template <class T>
void WriteField(CommandStreamBuffer& stream, const T& value)
{
    if constexpr (std::is_pointer_v<T> || (std::is_integral_v<T> && sizeof(T) == 8))
        gfxcmd::WriteAligned<T>(stream, value);
    else
        WriteRecord(stream, value);
}
template <class T>
void WriteField(CommandStreamBuffer& stream, const AlignedRecord<T>& record)
{
    gfxcmd::AlignWrite(stream, 8);
    WriteRecord(stream, record.value);
}
} // namespace gfxclient

template <class Direct, class... Fields>
void GfxDeviceClient::Forward(uint32_t id, Direct&& direct, const Fields&... fields)
{
    if (m_Serialize)
    {
        BeginCommand(id);
        (gfxclient::WriteField(Stream(), fields), ...);
    }
    else if (m_Real != nullptr)
        direct(*m_Real);
}

template <class Direct, class... Fields>
void GfxDeviceClient::ForwardSubmitted(uint32_t id, Direct&& direct, const Fields&... fields)
{
    if (m_Serialize)
    {
        BeginCommand(id);
        (gfxclient::WriteField(Stream(), fields), ...);
        Submit();
    }
    else if (m_Real != nullptr)
        direct(*m_Real);
}

template <class F>
auto GfxDeviceClient::OnRealDevice(F&& call) -> decltype(call(*static_cast<GfxDevice*>(nullptr)))
{
    // Runs now, not when a list replays.
    FailRecording();
    return QueryRealDevice(call);
}

template <class F>
auto GfxDeviceClient::QueryRealDevice(F&& call) -> decltype(call(*static_cast<GfxDevice*>(nullptr)))
{
    typedef decltype(call(*static_cast<GfxDevice*>(nullptr))) Result;
    if (m_Real == nullptr)
        return Result();
    // Inside an ownership window the worker runs nothing, so the real device
    // may be called here.
    AcquireThreadOwnership();
    struct Release
    {
        GfxDeviceClient* client;
        ~Release() { client->ReleaseThreadOwnership(); }
    } release{this};
    return call(*m_Real);
}
