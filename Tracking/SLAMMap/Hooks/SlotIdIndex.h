#pragma once
// A slot table's id index: entries {key id, slot, id} ordered by key, in
// blocks of up to 256 entries, each block a window of a fixed array with
// room on both sides. Finding an id is two binary searches (the blocks by
// their last key, then within the block); inserting moves at most half a
// block, and ids that arrive in rising or in falling order (a counter, a
// file written backwards) open fresh blocks at the ends, so filling the
// index costs about the same either way rather than a whole-index shift
// per id.
#include <cstdint>
#include <cstring>

#include "Tracking/Base/KitVector.h"

namespace VRIX
{
template<class Half>
class SlotIdIndex
{
public:
    struct Entry
    {
        Half key;
        Half slot;
        Half id;
    };

    SlotIdIndex() = default;
    ~SlotIdIndex() { clear(); }
    SlotIdIndex(const SlotIdIndex&) = delete;
    SlotIdIndex& operator=(const SlotIdIndex&) = delete;

    // The entry of the key, or null.
    Entry* find(Half key)
    {
        const uint64_t b = blockOf(key);
        if (b == m_Blocks.size())
            return nullptr;
        Block& block = *m_Blocks[b];
        const uint32_t at = block.lowerBound(key);
        return at < block.end && block.entries[at].key == key ? &block.entries[at] : nullptr;
    }

    // The key's entry, made {key, slot, id} when there was none; null when
    // no room could be had. Valid until the next insertion.
    Entry* findOrInsert(Half key, Half slot, Half id)
    {
        if (m_Blocks.empty())
            return startBlock(0, key, slot, id, kCapacity / 2);
        uint64_t b = blockOf(key);
        if (b == m_Blocks.size())
            b = m_Blocks.size() - 1;  // past every key: the last block's end
        Block* block = m_Blocks[b];
        uint32_t at = block->lowerBound(key);
        if (at < block->end && block->entries[at].key == key)
            return &block->entries[at];
        if (block->size() == kCapacity)
        {
            // Full: a key before the first block's first or after the last
            // block's last opens a block at that end (rising and falling
            // runs fill blocks whole); anywhere else the block splits.
            if (b == 0 && at == block->begin)
                return startBlock(0, key, slot, id, kCapacity - 1);
            if (b + 1 == m_Blocks.size() && at == block->end)
                return startBlock(m_Blocks.size(), key, slot, id, 0);
            if (!split(b))
                return nullptr;
            if (m_Blocks[b]->entries[m_Blocks[b]->end - 1].key < key)
                ++b;
            block = m_Blocks[b];
            at = block->lowerBound(key);
        }
        ++m_Count;
        return block->insert(at, Entry{key, slot, id});
    }

    void clear()
    {
        for (Block* block : m_Blocks)
            delete block;
        m_Blocks.clear();
        m_Count = 0;
    }
    uint64_t size() const { return m_Count; }

private:
    static constexpr uint32_t kCapacity = 256;

    struct Block
    {
        Entry entries[kCapacity];
        uint32_t begin = 0, end = 0;  // the window [begin, end)

        uint32_t size() const { return end - begin; }
        uint32_t lowerBound(Half key) const
        {
            uint32_t first = begin, count = end - begin;
            while (count > 0)
            {
                const uint32_t half = count / 2;
                if (entries[first + half].key < key)
                {
                    first += half + 1;
                    count -= half + 1;
                }
                else
                    count = half;
            }
            return first;
        }
        // Into a block with room: the shorter side moves (re-centred when
        // that side has none).
        Entry* insert(uint32_t at, const Entry& entry)
        {
            const bool front = at - begin < end - at;
            if ((front && begin == 0) || (!front && end == kCapacity))
            {
                const uint32_t n = size(), start = (kCapacity - n) / 2;
                const uint32_t shift = at - begin;
                std::memmove(entries + start, entries + begin, n * sizeof(Entry));
                begin = start;
                end = start + n;
                at = begin + shift;
            }
            if (front && begin > 0)
            {
                std::memmove(entries + begin - 1, entries + begin, (at - begin) * sizeof(Entry));
                --begin;
                --at;
            }
            else
            {
                std::memmove(entries + at + 1, entries + at, (end - at) * sizeof(Entry));
                ++end;
            }
            entries[at] = entry;
            return &entries[at];
        }
    };

    // The first block whose last key is not below the key (the block count
    // when every block ends before it).
    uint64_t blockOf(Half key) const
    {
        uint64_t first = 0, count = m_Blocks.size();
        while (count > 0)
        {
            const uint64_t half = count / 2;
            const Block& block = *m_Blocks[first + half];
            if (block.entries[block.end - 1].key < key)
            {
                first += half + 1;
                count -= half + 1;
            }
            else
                count = half;
        }
        return first;
    }

    Entry* startBlock(uint64_t index, Half key, Half slot, Half id, uint32_t at)
    {
        auto* block = new Block();
        block->begin = at;
        block->end = at + 1;
        block->entries[at] = Entry{key, slot, id};
        if (!m_Blocks.insert(index, block))
        {
            delete block;
            return nullptr;
        }
        ++m_Count;
        return &block->entries[at];
    }

    // The block's upper half into a new block after it, both centred.
    bool split(uint64_t b)
    {
        Block* lower = m_Blocks[b];
        auto* upper = new Block();
        const uint32_t half = lower->size() / 2, moved = lower->size() - half;
        upper->begin = (kCapacity - moved) / 2;
        upper->end = upper->begin + moved;
        std::memcpy(upper->entries + upper->begin, lower->entries + lower->begin + half, moved * sizeof(Entry));
        if (!m_Blocks.insert(b + 1, upper))
        {
            delete upper;
            return false;
        }
        const uint32_t start = (kCapacity - half) / 2;
        std::memmove(lower->entries + start, lower->entries + lower->begin, half * sizeof(Entry));
        lower->begin = start;
        lower->end = start + half;
        return true;
    }

    KitVector<Block*> m_Blocks;
    uint64_t m_Count = 0;
};
}
