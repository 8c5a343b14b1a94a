#pragma once
#include <cstdint>

#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/Utilities/dynamic_array.h"

// Hands out 32-bit handles: a 24-bit slot index and an 8-bit generation, so a
// stale handle is told from a live one. Index 0 is reserved and never handed
// out; 0 is never a valid handle. Not locked.
class HandleAllocator
{
public:
    explicit HandleAllocator(MemLabelId label = kMemDefault);

    // A new handle, or 0 (logged) when all 2^24 slots are in use.
    uint32_t Allocate();
    uint32_t AllocateIndex() { return Allocate() & kIndexMask; }
    // Frees a live handle; a handle that is not valid is ignored.
    void Free(uint32_t handle);
    void FreeIndex(uint32_t index);
    // Puts every slot in use on the free list.
    void FreeAll();
    bool IsValid(uint32_t handle) const;
    // Releases the slots; the next Allocate starts afresh.
    void Clear();

    size_t GetSlotCount() const { return m_Slots.size(); }

    enum : uint32_t
    {
        kIndexMask = 0xFFFFFF,
        kGenerationShift = 24,
        kMaxSlots = 1u << 24,
    };

private:
    void Reset();
    // A free slot's link: the next free index, 0 for "the end of the slots".
    uint32_t LinkTo(uint32_t index) const { return index >= m_Slots.size() ? 0 : index; }

    dynamic_array<uint32_t> m_Slots;
    uint32_t m_FreeHead;
};
