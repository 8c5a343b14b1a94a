/*
 * Lets a transfer walk the math value types by handing over each float, or each nested vector,
 * under its stored name. One template serves the types written in flow style, and the others spell
 * out their own members. The order and names used here are the stored layout, since one Transfer
 * body serves reading, writing and type trees alike, so changing either changes what files mean.
 * The byte minimums must follow the member lists, because readers use them to judge element
 * counts.
 */
#pragma once
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/SphericalHarmonics.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Serialize/SerializeTraits.h"

// The math value types in transfers, their floats back to back: "Vector2f" (x,
// y), "Vector3f" (x, y, z), "Vector4f" and "Quaternionf" (x, y, z, w), the
// vectors and quaternions with kFlowStyleMask; "Rectf" (version 2: x, y,
// width, height); "SphericalHarmonicsL2" (the 27 floats "sh[ 0]" ..
// "sh[26]"); "Matrix4x4f" (e00 ... e33 row by row, each eRC the float
// at 4C + R of the column-major matrix); "AABB" (m_Center, m_Extent).

// Values of float members x, y (and z, w), written in flow style.
template<class T, int kCount>
struct FlowFloatVectorTraits
{
    static constexpr bool kIsBasicType = false;
    static constexpr bool kMightContainPPtr = false;
    // Four bytes for each float, so Vector3f gives 4 * 3 = 12. With 120 bytes left in a stream, a
    // reader can refuse a count of 11 such vectors before it allocates anything.
    static constexpr size_t kMinimumByteSize = 4 * kCount;
    template<class TransferFunction>
    static void Transfer(T& data, TransferFunction& transfer)
    {
        transfer.AddMetaFlag(kFlowStyleMask);
        transfer.Transfer(data.x, "x");
        transfer.Transfer(data.y, "y");
        // Dropped at compile time for the shorter types, so Vector2f needs no z member; an
        // ordinary if would not compile for it.
        if constexpr (kCount > 2)
            transfer.Transfer(data.z, "z");
        if constexpr (kCount > 3)
            transfer.Transfer(data.w, "w");
    }
};

// Only the type name is added here; the member walk and the constants come from the base, whose
// count must equal the number of floats the type has.
template<>
struct SerializeTraits<Vector2f> : FlowFloatVectorTraits<Vector2f, 2>
{
    static const char* GetTypeString(const void* = nullptr) { return CommonString(Vector2f); }
};

template<>
struct SerializeTraits<Vector3f> : FlowFloatVectorTraits<Vector3f, 3>
{
    static const char* GetTypeString(const void* = nullptr) { return CommonString(Vector3f); }
};

template<>
struct SerializeTraits<Quaternionf> : FlowFloatVectorTraits<Quaternionf, 4>
{
    static const char* GetTypeString(const void* = nullptr) { return CommonString(Quaternionf); }
};

template<>
struct SerializeTraits<Vector4f> : FlowFloatVectorTraits<Vector4f, 4>
{
    static const char* GetTypeString(const void* = nullptr) { return CommonString(Vector4f); }
};

template<>
struct SerializeTraits<Rectf>
{
    static const char* GetTypeString(const void* = nullptr) { return CommonString(Rectf); }
    static constexpr bool kIsBasicType = false;
    static constexpr bool kMightContainPPtr = false;
    // Four floats of 4 bytes. The version number adds nothing to this figure.
    static constexpr size_t kMinimumByteSize = 16;
    template<class TransferFunction>
    static void Transfer(Rectf& data, TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(data.x, "x");
        transfer.Transfer(data.y, "y");
        transfer.Transfer(data.width, "width");
        transfer.Transfer(data.height, "height");
    }
};

template<>
struct SerializeTraits<Matrix4x4f>
{
    static const char* GetTypeString(const void* = nullptr) { return CommonString(Matrix4x4f); }
    static constexpr bool kIsBasicType = false;
    static constexpr bool kMightContainPPtr = false;
    static constexpr size_t kMinimumByteSize = 64;
    template<class TransferFunction>
    static void Transfer(Matrix4x4f& data, TransferFunction& transfer)
    {
        // Indexed by row * 4 + column, the order in which the floats are stored, which is not
        // their order in memory.
        static const char* const kNames[16] = {"e00", "e01", "e02", "e03", "e10", "e11", "e12", "e13",
                                               "e20", "e21", "e22", "e23", "e30", "e31", "e32", "e33"};
        // Rows form the outer loop, so the stream holds m_Data[0], [4], [8], [12], then [1], [5]
        // and so on. For row 1, column 2 the value is m_Data[1 + 4 * 2] = m_Data[9] and the name
        // is kNames[6], "e12". Copying the 64 bytes in one piece would store the transposed
        // matrix.
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                transfer.Transfer(data.m_Data[row + 4 * column], kNames[row * 4 + column]);
    }
};

template<>
struct SerializeTraits<SphericalHarmonicsL2>
{
    static const char* GetTypeString(const void* = nullptr) { return "SphericalHarmonicsL2"; }
    static constexpr bool kIsBasicType = false;
    static constexpr bool kMightContainPPtr = false;
    // 27 floats of 4 bytes make 108.
    static constexpr size_t kMinimumByteSize = 4 * SphericalHarmonicsL2::kFloatCount;
    template<class TransferFunction>
    static void Transfer(SphericalHarmonicsL2& data, TransferFunction& transfer)
    {
        // The blank in the one-digit names belongs to the stored name: "sh[0]" would be a
        // different field from "sh[ 0]".
        static const char* const kNames[SphericalHarmonicsL2::kFloatCount] = {
            "sh[ 0]", "sh[ 1]", "sh[ 2]", "sh[ 3]", "sh[ 4]", "sh[ 5]", "sh[ 6]", "sh[ 7]", "sh[ 8]",
            "sh[ 9]", "sh[10]", "sh[11]", "sh[12]", "sh[13]", "sh[14]", "sh[15]", "sh[16]", "sh[17]",
            "sh[18]", "sh[19]", "sh[20]", "sh[21]", "sh[22]", "sh[23]", "sh[24]", "sh[25]", "sh[26]"};
        for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; ++i)
            transfer.Transfer(data.sh[i], kNames[i]);
    }
};

template<>
struct SerializeTraits<AABB>
{
    static const char* GetTypeString(const void* = nullptr) { return "AABB"; }
    static constexpr bool kIsBasicType = false;
    static constexpr bool kMightContainPPtr = false;
    // Two vectors of three floats, 12 bytes each.
    static constexpr size_t kMinimumByteSize = 24;
    template<class TransferFunction>
    static void Transfer(AABB& data, TransferFunction& transfer)
    {
        // Both members go through their own traits, so each becomes a nested value with its own x,
        // y and z rather than six floats side by side.
        transfer.Transfer(data.m_Center, "m_Center");
        transfer.Transfer(data.m_Extent, "m_Extent");
    }
};
