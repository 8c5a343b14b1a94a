#pragma once
// How the value types of the engine foundation take part in transfers: float
// colours and colours of 8-bit channels, bit fields, 128-bit hashes, streamed
// resources, gradients and animation curves. Include it in source files that
// transfer these types.
#include <cstdint>
#include <cstring>

#include "Runtime/Files/StreamedResource.h"
#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Gradient.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Serialize/SwapEndianBytes.h"
#include "Runtime/Utilities/BitField.h"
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

// "ColorRGBA" (version 1, kFlowStyleMask): the floats "r", "g", "b", "a".
template<>
struct SerializeTraits<ColorRGBAf>
{
    static const char* GetTypeString(const void* = nullptr) { return CommonString(ColorRGBA); }
    static constexpr bool kIsBasicType = false;
    static constexpr bool kMightContainPPtr = false;
    static constexpr size_t kMinimumByteSize = 16;
    template<class TransferFunction>
    static void Transfer(ColorRGBAf& color, TransferFunction& transfer)
    {
        transfer.AddMetaFlag(kFlowStyleMask);
        transfer.Transfer(color.r, "r", kHideInEditorMask);
        transfer.Transfer(color.g, "g", kHideInEditorMask);
        transfer.Transfer(color.b, "b", kHideInEditorMask);
        transfer.Transfer(color.a, "a", kHideInEditorMask);
    }
};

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
        transfer.Transfer(rgba, "rgba", kHideInEditorMask);
        if constexpr (TransferFunction::IsReading())
        {
            // A converting read that found no "rgba" leaves the colour as it was.
            if (!transfer.DidReadLastProperty())
                return;
            if (foundation_transfer_detail::SwapsStoredBytes(transfer))
                SwapEndianBytes(rgba);
            std::memcpy(bytes, &rgba, 4);
            color = ColorRGBA32(bytes[0], bytes[1], bytes[2], bytes[3]);
        }
    }
};

// "BitField" (version 2) with one field "m_Bits" ("unsigned int"). A mask
// stored as version 1 that has bit 5 set reads with bits 16 to 31 set as well.
template<>
struct SerializeTraits<BitField>
{
    static const char* GetTypeString(const void* = nullptr) { return CommonString(BitField); }
    static constexpr bool kIsBasicType = false;
    static constexpr bool kMightContainPPtr = false;
    static constexpr size_t kMinimumByteSize = 4;
    template<class TransferFunction>
    static void Transfer(BitField& field, TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(field.m_Bits, "m_Bits", kHideInEditorMask | kBitMaskControlMask);
        if constexpr (TransferFunction::IsReading())
            if (transfer.IsOldVersion(1) && (field.m_Bits & 0x20u) != 0)
                field.m_Bits |= 0xffff0000u;
    }
};

// "Keyframe": "time" ("float"), then "value", "inSlope", "outSlope" of the
// curve's value type ("float", "Vector3f" or "Quaternionf").
template<class T>
struct SerializeTraits<KeyframeTpl<T>>
{
    static const char* GetTypeString(const void* = nullptr) { return "Keyframe"; }
    static constexpr bool kIsBasicType = false;
    static constexpr bool kMightContainPPtr = false;
    static constexpr size_t kMinimumByteSize = 4 + 3 * sizeof(T);
    template<class TransferFunction>
    static void Transfer(KeyframeTpl<T>& key, TransferFunction& transfer)
    {
        transfer.Transfer(key.time, "time");
        transfer.Transfer(key.value, "value");
        transfer.Transfer(key.inSlope, "inSlope");
        transfer.Transfer(key.outSlope, "outSlope");
    }
};

// "AnimationCurve" (version 2): "m_Curve" (a "vector" of "Keyframe"), then
// "m_PreInfinity" and "m_PostInfinity" ("int"), all with kHideInEditorMask.
// A read leaves the curve's evaluation caches invalid; the keys stay as stored.
// The curves of position and rotation keys take the same shape.
template<class T>
struct SerializeTraits<AnimationCurveTpl<T>>
{
    static const char* GetTypeString(const void* = nullptr) { return CommonString(AnimationCurve); }
    static constexpr bool kIsBasicType = false;
    static constexpr bool kMightContainPPtr = false;
    static constexpr size_t kMinimumByteSize = 12;
    template<class TransferFunction>
    static void Transfer(AnimationCurveTpl<T>& curve, TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        int32_t preInfinity = curve.GetPreInfinity();
        int32_t postInfinity = curve.GetPostInfinity();
        transfer.Transfer(curve.GetKeys(), "m_Curve", kHideInEditorMask);
        transfer.Transfer(preInfinity, "m_PreInfinity", kHideInEditorMask);
        transfer.Transfer(postInfinity, "m_PostInfinity", kHideInEditorMask);
        if constexpr (TransferFunction::IsReading())
        {
            curve.SetPreInfinity(preInfinity);
            curve.SetPostInfinity(postInfinity);
            curve.InvalidateCache();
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
        transfer.Transfer(m_Keys[i], kKeyNames[i], kHideInEditorMask);
    for (int i = 0; i < kMaxKeys; ++i)
        transfer.Transfer(m_ColorTimes[i], kColorTimeNames[i], kHideInEditorMask);
    for (int i = 0; i < kMaxKeys; ++i)
        transfer.Transfer(m_AlphaTimes[i], kAlphaTimeNames[i], kHideInEditorMask);
    transfer.Transfer(m_NumColorKeys, "m_NumColorKeys", kHideInEditorMask);
    transfer.Transfer(m_NumAlphaKeys, "m_NumAlphaKeys", kHideInEditorMask);
    transfer.Align();
    if constexpr (TransferFunction::IsReading())
        ValidateKeyCounts();
}
