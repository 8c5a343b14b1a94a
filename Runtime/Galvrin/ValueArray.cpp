/*
 * Creates and destroys a ValueArrayConstant together with its separately allocated entries, both
 * from the allocator passed in.
 */
#include "Runtime/Galvrin/ValueArray.h"

#include "Runtime/Animation/GalvrinMemory.h"

namespace galvrin
{
ValueArrayConstant* CreateValueArrayConstant(uint32_t type, uint32_t count, memory::Allocator& allocator)
{
    ValueArrayConstant* constant = memory::New<ValueArrayConstant>(allocator);
    if (constant == nullptr)
        return nullptr;
    ValueConstant* values = memory::NewArray<ValueConstant>(allocator, count);
    // A null block is a failure only when entries were asked for; the constant is then given back,
    // so nothing leaks.
    if (count != 0 && values == nullptr)
    {
        memory::Delete(allocator, constant);
        return nullptr;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        values[i].m_ID = 0;
        values[i].m_TypeID = 0;
        values[i].m_Type = type;
        values[i].m_Index = i;
    }
    constant->m_Count = count;
    constant->m_ValueArray.Set(values);
    return constant;
}

void DestroyValueArrayConstant(ValueArrayConstant* constant, memory::Allocator& allocator)
{
    if (constant == nullptr)
        return;
    // Entries go first, since their address is read from the constant.
    memory::Delete(allocator, constant->m_ValueArray.Get());
    memory::Delete(allocator, constant);
}
}
