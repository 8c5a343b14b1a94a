/*
 * Each slot is one 32-bit word with the generation in its top 8 bits. The low 24 bits hold the
 * slot's own index while it is in use, and the next free index otherwise, so a live slot's word
 * equals its handle. Allocate pops m_FreeHead, or appends a slot when the head equals the slot
 * count; Free pushes the slot back with its generation kept.
 */
#include "Runtime/Allocator/HandleAllocator.h"

#include "Runtime/Logging/LogAssert.h"

HandleAllocator::HandleAllocator(MemLabelId label) : m_Slots(label), m_FreeHead(1)
{
    Reset();
}

void HandleAllocator::Reset()
{
    m_Slots.clear();
    m_Slots.push_back(kIndexMask);  // slot 0, reserved
    m_FreeHead = 1;
}

uint32_t HandleAllocator::Allocate()
{
    if (m_Slots.empty())
        Reset();
    const uint32_t i = m_FreeHead;
    if (i >= m_Slots.size())
    {
        if (i >= kMaxSlots)
        {
            LogMessage("HandleAllocator: all 16777216 handle slots are in use", 0, "", __LINE__, kLogModeError);
            return 0;
        }
        m_Slots.push_back(0);  // generation 0, its link "the end"
    }
    const uint32_t word = m_Slots[i];
    const uint32_t link = word & kIndexMask;
    m_FreeHead = link == 0 ? static_cast<uint32_t>(m_Slots.size()) : link;
    // The first handle is 0x01000001; freed and allocated again, slot 1 gives 0x02000001. After
    // 255 the generation wraps to 0, and the handle is still nonzero because the index is.
    const uint32_t generation = ((word >> kGenerationShift) + 1) & 0xFF;
    const uint32_t handle = i | (generation << kGenerationShift);
    m_Slots[i] = handle;
    return handle;
}

bool HandleAllocator::IsValid(uint32_t handle) const
{
    const uint32_t i = handle & kIndexMask;
    return i != 0 && i < m_Slots.size() && m_Slots[i] == handle;
}

void HandleAllocator::Free(uint32_t handle)
{
    // A stale or foreign handle would put a slot on the free list twice.
    if (!IsValid(handle))
        return;
    const uint32_t i = handle & kIndexMask;
    m_Slots[i] = (m_Slots[i] & ~kIndexMask) | LinkTo(m_FreeHead);
    m_FreeHead = i;
}

void HandleAllocator::FreeIndex(uint32_t index)
{
    // A free slot's word names another free slot or index 0, which IsValid rejects, so freeing a
    // free index does nothing.
    if (index != 0 && index < m_Slots.size())
        Free(m_Slots[index]);
}

void HandleAllocator::FreeAll()
{
    for (uint32_t i = 1; i < m_Slots.size(); ++i)
        if ((m_Slots[i] & kIndexMask) == i)
            Free(m_Slots[i]);
}

void HandleAllocator::Clear()
{
    m_Slots.clear();
    // Allocate tests for empty slots before it reads this head. Generations are forgotten here,
    // unlike in FreeAll.
    m_FreeHead = kMaxSlots;
}
