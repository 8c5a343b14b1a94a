#pragma once
// Records addressed by index, in blocks of BlockRecords that are never
// freed until the pool goes: a map item holds its record's index in one of
// its data slots, so that items come and go without an allocation each. The
// free indices are a stack, a new block's highest index on top; a taken
// record starts as Record{}. Not locked: its owner guards it.
#include <cstdint>
#include <cstring>
#include <new>

#include "Tracking/Base/KitVector.h"

namespace VRIX
{
template<class Record, uint32_t BlockRecords>
class IndexedRecordPool
{
    static_assert(BlockRecords % 8 == 0, "whole bytes of the allocation bitmap");

public:
    static constexpr uint32_t kBlockRecords = BlockRecords;
    // The index no record has (what an item without one holds).
    static constexpr int32_t kNone = 2147483647;

    IndexedRecordPool() { m_Blocks.reserve(1024); }
    ~IndexedRecordPool()
    {
        for (Record* block : m_Blocks)
            delete[] block;
    }
    IndexedRecordPool(const IndexedRecordPool&) = delete;
    IndexedRecordPool& operator=(const IndexedRecordPool&) = delete;

    // A free index marked in use, its record cleared; kNone when no block
    // can be had.
    int32_t take()
    {
        if (m_Free.empty())
        {
            const uint64_t base = m_Blocks.size() * kBlockRecords;
            // Every index must stay below the "none" value.
            if (base + kBlockRecords > uint64_t(kNone) || !m_Free.reserve(base + kBlockRecords) ||
                !m_Occupancy.reserve(m_Blocks.size() + 1) ||
                (m_Blocks.size() == m_Blocks.capacity() && !m_Blocks.reserve(m_Blocks.size() * 2)))
                return kNone;
            Record* block = new (std::nothrow) Record[kBlockRecords];
            if (block == nullptr)
                return kNone;
            m_Blocks.pushBack(block);
            Occupancy none;
            std::memset(none.bits, 0, sizeof(none.bits));
            m_Occupancy.pushBack(none);
            for (uint32_t i = 0; i < kBlockRecords; ++i)
                m_Free.pushBack(int32_t(base + i));
        }
        const int32_t index = m_Free.back();
        m_Free.truncate(m_Free.size() - 1);
        const uint32_t u = uint32_t(index);
        m_Occupancy[u / kBlockRecords].bits[(u % kBlockRecords) / 8] |= uint8_t(1u << (u % 8));
        m_Blocks[u / kBlockRecords][u % kBlockRecords] = Record{};
        return index;
    }
    // False (nothing changed) for an index not in use.
    bool release(int32_t index)
    {
        if (!inUse(index))
            return false;
        const uint32_t u = uint32_t(index);
        m_Occupancy[u / kBlockRecords].bits[(u % kBlockRecords) / 8] &= uint8_t(~(1u << (u % 8)));
        // The stack once held every index of the blocks, so it has room.
        m_Free.pushBack(index);
        return true;
    }
    bool inUse(int32_t index) const
    {
        if (index < 0)
            return false;
        const uint32_t u = uint32_t(index);
        return u / kBlockRecords < m_Blocks.size() &&
               ((m_Occupancy[u / kBlockRecords].bits[(u % kBlockRecords) / 8] >> (u % 8)) & 1u);
    }
    // The record of an index in use, else null.
    Record* record(int32_t index)
    {
        return inUse(index) ? &m_Blocks[uint32_t(index) / kBlockRecords][uint32_t(index) % kBlockRecords] : nullptr;
    }
    uint64_t blockCount() const { return m_Blocks.size(); }
    uint64_t freeCount() const { return m_Free.size(); }

    template<class F>
    void forEachInUse(F f)
    {
        for (uint64_t b = 0; b < m_Blocks.size(); ++b)
            for (uint32_t i = 0; i < kBlockRecords; ++i)
                if ((m_Occupancy[b].bits[i / 8] >> (i % 8)) & 1u)
                    f(m_Blocks[b][i]);
    }

private:
    struct Occupancy
    {
        uint8_t bits[kBlockRecords / 8];
    };
    KitVector<Record*> m_Blocks;
    KitVector<Occupancy> m_Occupancy;
    KitVector<int32_t> m_Free;
};
}
