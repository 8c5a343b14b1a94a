#pragma once
#include <cstdint>

#include "Runtime/Animation/OffsetPtr.h"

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

// count entries of the kind, entry i with index i and no identifiers (no
// entry block for 0); null when it cannot be had.
ValueArrayConstant* CreateValueArrayConstant(uint32_t type, uint32_t count, memory::Allocator& allocator);
void DestroyValueArrayConstant(ValueArrayConstant* constant, memory::Allocator& allocator);
}
