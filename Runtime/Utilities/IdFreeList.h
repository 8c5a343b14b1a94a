#pragma once
#include <cstdint>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Utilities/dynamic_array.h"

// A pool of 24-bit IDs in one array with a free-list head: Take
// answers the most recently released ID, else a new one; Release pushes an
// ID back. IDs start at 1, so 0 stays "no ID"; when all 2^24 - 1 are taken
// Take answers 0. Releasing an ID that is not taken does nothing.
// Not thread-safe: its owner serializes the calls.
class IdFreeList
{
public:
    static constexpr uint32_t kIdMask = 0xFFFFFFu;

    explicit IdFreeList(MemLabelId label) : m_Entries(label) {}

    uint32_t Take();
    void Release(uint32_t id);
    bool IsTaken(uint32_t id) const;
    // IDs handed out and not released.
    uint32_t GetTakenCount() const { return m_Taken; }

private:
    // Entry id - 1: kTakenBit while taken, else the next free ID (0: none).
    static constexpr uint32_t kTakenBit = 0x80000000u;
    dynamic_array<uint32_t> m_Entries;
    uint32_t m_FreeHead = 0;
    uint32_t m_Taken = 0;
};
