#pragma once
#include <cstdint>

#include "Runtime/Animation/OffsetPtr.h"
#include "Runtime/Galvrin/GalvrinMath.h"

namespace galvrin
{
namespace memory
{
class Allocator;
}

// One animated value: its binding identifier (values are looked up by it),
// the name identifier of its type name, its kind and its index among the
// values of its kind. A new element, before it is read, has kind 10.
struct ValueConstant
{
    uint32_t m_ID = 0;
    uint32_t m_TypeID = 0;
    uint32_t m_Type = 10;
    uint32_t m_Index = 0;

    GALVRIN_BLOB_RECORD(ValueConstant, 16)
};

struct ValueArrayConstant
{
    uint32_t m_Count = 0;
    OffsetPtr<ValueConstant> m_ValueArray;

    GALVRIN_BLOB_RECORD(ValueArrayConstant, 4)
};

// Value kinds: where a value of each kind is kept in a ValueArray.
enum ValueType : uint32_t
{
    kFloatType = 1,
    kInt32Type = 3,
    kBoolType = 4,
    kPositionType = 6,
    kQuaternionType = 7,
    kScaleType = 8,
    kTriggerType = 9,
};

// Values by kind, each kind's array indexed by the m_Index of its
// ValueConstant entries (bools hold triggers too). The controller's default
// values and every animator's runtime values have this form.
struct ValueArray
{
    uint32_t m_BoolCount = 0;
    OffsetPtr<bool> m_BoolValues;
    uint32_t m_IntCount = 0;
    OffsetPtr<int32_t> m_IntValues;
    uint32_t m_FloatCount = 0;
    OffsetPtr<float> m_FloatValues;
    uint32_t m_PositionCount = 0;
    OffsetPtr<float4> m_PositionValues;
    uint32_t m_QuaternionCount = 0;
    OffsetPtr<float4> m_QuaternionValues;
    uint32_t m_ScaleCount = 0;
    OffsetPtr<float4> m_ScaleValues;

    GALVRIN_BLOB_RECORD(ValueArray, 24)
};

// count entries of the kind, entry i with index i and no identifiers (no
// entry block for 0); null when it cannot be had.
ValueArrayConstant* CreateValueArrayConstant(uint32_t type, uint32_t count, memory::Allocator& allocator);
void DestroyValueArrayConstant(ValueArrayConstant* constant, memory::Allocator& allocator);
}
