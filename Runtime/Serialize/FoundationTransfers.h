#pragma once
// How the value types of the engine foundation take part in transfers: colours
// of 8-bit channels, 128-bit hashes, streamed resources and gradients. Include
// it in source files that transfer these types.
#include <cstdint>
#include <cstring>

#include "Runtime/Files/StreamedResource.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Gradient.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Serialize/SwapEndianBytes.h"
#include "Runtime/Utilities/Hash128.h"

namespace foundation_transfer_detail
{
// Whether a reader byte-swaps the values it reads.
template<class TransferFunction>
bool SwapsStoredBytes(TransferFunction& transfer)
{
    if constexpr (requires { TransferFunction::kSwapsBytes; })
        return TransferFunction::kSwapsBytes;
    else if constexpr (requires { transfer.ConvertsEndianess(); })
        return transfer.ConvertsEndianess();
    else
        return false;
}
}

// "ColorRGBA" (version 2) with one field "rgba" ("unsigned int"): the four
// bytes r, g, b, a as one word. Readers keep the colour's bytes in file order:
// a reader that swaps the word swaps it back.
template<>
struct SerializeTraits<ColorRGBA32>
{
    static const char* GetTypeString(const void* = nullptr) { return CommonString(ColorRGBA); }
    static constexpr bool kIsBasicType = false;
    static constexpr bool kMightContainPPtr = false;
    static constexpr size_t kMinimumByteSize = 4;
    template<class TransferFunction>
    static void Transfer(ColorRGBA32& color, TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        // The bytes in memory order, as one word.
        uint8_t bytes[4] = {color.r, color.g, color.b, color.a};
        uint32_t rgba;
        std::memcpy(&rgba, bytes, 4);
        transfer.Transfer(rgba, "rgba");
        if constexpr (TransferFunction::IsReading())
        {
            if (foundation_transfer_detail::SwapsStoredBytes(transfer))
                SwapEndianBytes(rgba);
            std::memcpy(bytes, &rgba, 4);
            color = ColorRGBA32(bytes[0], bytes[1], bytes[2], bytes[3]);
        }
    }
};

// "Hash128": the sixteen "UInt8" fields "bytes[0]" to "bytes[15]".
template<>
struct SerializeTraits<Hash128>
{
    static const char* GetTypeString(const void* = nullptr) { return "Hash128"; }
    static constexpr bool kIsBasicType = false;
    static constexpr bool kMightContainPPtr = false;
    static constexpr size_t kMinimumByteSize = 16;
    template<class TransferFunction>
    static void Transfer(Hash128& hash, TransferFunction& transfer)
    {
        static const char* const kNames[16] = {"bytes[0]",  "bytes[1]",  "bytes[2]",  "bytes[3]",
                                               "bytes[4]",  "bytes[5]",  "bytes[6]",  "bytes[7]",
                                               "bytes[8]",  "bytes[9]",  "bytes[10]", "bytes[11]",
                                               "bytes[12]", "bytes[13]", "bytes[14]", "bytes[15]"};
        for (int i = 0; i < 16; ++i)
            transfer.Transfer(hash.hashData.bytes[i], kNames[i]);
    }
};

// "StreamedResource": m_Source, aligned, then m_Offset and m_Size ("UInt64").
// It references no object.
template<>
struct SerializeTraits<StreamedResource>
{
    static const char* GetTypeString(const void* = nullptr) { return "StreamedResource"; }
    static constexpr bool kIsBasicType = false;
    static constexpr bool kMightContainPPtr = false;
    static constexpr size_t kMinimumByteSize = 20;
    template<class TransferFunction>
    static void Transfer(StreamedResource& resource, TransferFunction& transfer)
    {
        transfer.Transfer(resource.m_Source, "m_Source");
        transfer.Align();
        transfer.Transfer(resource.m_Offset, "m_Offset");
        transfer.Transfer(resource.m_Size, "m_Size");
    }
};

template<class TransferFunction>
void Gradient::Transfer(TransferFunction& transfer)
{
    static const char* const kKeyNames[kMaxKeys] = {"key0", "key1", "key2", "key3", "key4", "key5", "key6", "key7"};
    static const char* const kColorTimeNames[kMaxKeys] = {"ctime0", "ctime1", "ctime2", "ctime3",
                                                          "ctime4", "ctime5", "ctime6", "ctime7"};
    static const char* const kAlphaTimeNames[kMaxKeys] = {"atime0", "atime1", "atime2", "atime3",
                                                          "atime4", "atime5", "atime6", "atime7"};
    for (int i = 0; i < kMaxKeys; ++i)
        transfer.Transfer(m_Keys[i], kKeyNames[i]);
    for (int i = 0; i < kMaxKeys; ++i)
        transfer.Transfer(m_ColorTimes[i], kColorTimeNames[i]);
    for (int i = 0; i < kMaxKeys; ++i)
        transfer.Transfer(m_AlphaTimes[i], kAlphaTimeNames[i]);
    transfer.Transfer(m_NumColorKeys, "m_NumColorKeys");
    transfer.Transfer(m_NumAlphaKeys, "m_NumAlphaKeys");
    transfer.Align();
    if constexpr (TransferFunction::IsReading())
        ValidateKeyCounts();
}
