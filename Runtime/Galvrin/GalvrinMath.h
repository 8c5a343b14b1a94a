#pragma once
#include <cstddef>

#include "Runtime/Animation/OffsetPtr.h"

// The value types of the animation constants and the runtime's records.
namespace galvrin
{
// Four floats on a 16-byte boundary, so that every record holding one is
// 16-byte aligned. Stored as "float4" with x, y, z, w.
struct alignas(16) float4
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;

    GALVRIN_BLOB_RECORD(float4, 16)
};

inline bool operator==(const float4& a, const float4& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

// Translation (w kept 0), rotation quaternion (x, y, z, w) and scale; a new
// one is the identity. Stored as "xform" with t, q, s.
struct xform
{
    float4 t{0.0f, 0.0f, 0.0f, 0.0f};
    float4 q{0.0f, 0.0f, 0.0f, 1.0f};
    float4 s{1.0f, 1.0f, 1.0f, 1.0f};

    GALVRIN_BLOB_RECORD(xform, 48)
};

inline bool operator==(const xform& a, const xform& b)
{
    return a.t == b.t && a.q == b.q && a.s == b.s;
}
}
