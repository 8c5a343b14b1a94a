/*
 * Does the work that the inline fast paths leave over: creating the tables on the way to a bit,
 * releasing a leaf with its last bit, and walking or freeing the whole tree. Setting and clearing
 * first resolve the address's region to a root table, and whether there is one decides between the
 * tables and the sorted overflow array. The walks also fill the caches that the inline paths read,
 * so code that frees a table must drop its cache entries as well. Region slots are not given back
 * before ReleaseAll(), which keeps a region on the same side of that decision.
 */
#include "Platform/AddressBitmap.h"

#include <cstdlib>
#include <cstring>

namespace orvex::platform
{
namespace
{
// Table layouts: upper tables hold 128 child pointers and a count of them;
// the third level 32 and a count; a leaf 16 bit words (one per 64-bit slot,
// 32 bits used) and its count of set bits.
enum
{
    kUpperEntries = 128,
    kThirdEntries = 32,
    kLeafWords = 16,
};

// Example: 0x123456780 has region key 1, root index 17, second index 81, third index 11, leaf word
// 3 and leaf bit 24. The low four bits are ignored, so addresses within the same 16 bytes share a
// bit.
inline uint32_t RootIndex(uintptr_t a) { return static_cast<uint32_t>((a >> 25) & 127); }
inline uint32_t SecondIndex(uintptr_t a) { return static_cast<uint32_t>((a >> 18) & 127); }
inline uint32_t ThirdIndex(uintptr_t a) { return static_cast<uint32_t>((a >> 13) & 31); }
inline uint32_t LeafWord(uintptr_t a) { return static_cast<uint32_t>((a >> 9) & 15); }
inline uint32_t LeafBit(uintptr_t a) { return static_cast<uint32_t>((a >> 4) & 31); }
inline uint32_t RegionKey(uintptr_t a) { return static_cast<uint32_t>(static_cast<uint64_t>(a) >> 32); }

inline uint32_t HashKey(uint32_t key, uint32_t capacity)
{
    // The mask works as a modulo only because the capacity is a power of two. The odd multiplier
    // gives neighbouring keys different slots: with 256 slots, key 1 goes to 177 and key 2 to 98.
    return (key * 2654435761u) & (capacity - 1);
}

// The count word sits after the entries of every table.
inline uintptr_t& CountOf(void** table, uint32_t entries)
{
    return reinterpret_cast<uintptr_t&>(table[entries]);
}

}

void** AddressBitmap::FindRootInTable(uint32_t key) const
{
    if (m_Regions == nullptr)
        return nullptr;
    const uint32_t mask = m_RegionCapacity - 1;
    uint32_t slot = HashKey(key, m_RegionCapacity);
    // Linear probing that wraps at the end; the bound stops the loop when the table is full and
    // the key is absent.
    for (uint32_t probe = 0; probe < m_RegionCapacity; ++probe, slot = (slot + 1) & mask)
    {
        const Region& r = m_Regions[slot];
        // An empty slot ends the search, which holds because regions are never removed singly: a
        // removal would cut off keys placed further along.
        if (r.root == nullptr)
            return nullptr;
        if (r.key == key)
        {
            // The caches are mutable, so even a const lookup writes to the object and needs the
            // caller's serialisation.
            m_CachedKey = key;
            m_CachedRoot = r.root;
            return r.root;
        }
    }
    return nullptr;
}

void** AddressBitmap::FindOrCreateRoot(uint32_t key, bool& tableFull)
{
    // Tells the two null results apart: true means there is no slot left for a new region, false
    // that an allocation failed.
    tableFull = false;
    // The pointer is checked too, because key 0 is a real region and also the initial cached key.
    if (key == m_CachedKey && m_CachedRoot != nullptr)
        return m_CachedRoot;
    if (m_Regions == nullptr)
    {
        m_Regions = static_cast<Region*>(std::calloc(m_RegionCapacity, sizeof(Region)));
        if (m_Regions == nullptr)
            return nullptr;
        m_BookkeepingBytes += m_RegionCapacity * sizeof(Region);
    }
    const uint32_t mask = m_RegionCapacity - 1;
    uint32_t slot = HashKey(key, m_RegionCapacity);
    for (uint32_t probe = 0; probe < m_RegionCapacity; ++probe, slot = (slot + 1) & mask)
    {
        Region& r = m_Regions[slot];
        if (r.root != nullptr)
        {
            if (r.key == key)
            {
                m_CachedKey = key;
                m_CachedRoot = r.root;
                return r.root;
            }
            continue;
        }
        // The slot is filled in only after the allocation succeeds, so a failure leaves it empty
        // for a later attempt.
        void** root = static_cast<void**>(std::calloc(kUpperEntries + 1, sizeof(void*)));
        if (root == nullptr)
            return nullptr;
        m_BookkeepingBytes += kUpperTableBytes;
        r.key = key;
        r.root = root;
        ++m_RegionCount;
        m_CachedKey = key;
        m_CachedRoot = root;
        return root;
    }
    tableFull = true;
    return nullptr;
}

bool AddressBitmap::OverflowFind(uintptr_t address, size_t& index) const
{
    // Finds the first entry not below the address, which is also where a missing one belongs. With
    // {16, 48, 80} and address 64, lo goes to 2, hi drops to 2, and the answer is false with index
    // 2.
    size_t lo = 0, hi = m_OverflowCount;
    while (lo < hi)
    {
        const size_t mid = lo + (hi - lo) / 2;
        if (m_Overflow[mid] < address)
            lo = mid + 1;
        else
            hi = mid;
    }
    index = lo;
    return lo < m_OverflowCount && m_Overflow[lo] == address;
}

AddressBitmap::SetResult AddressBitmap::SetSlow(uintptr_t a)
{
    static_assert(sizeof(Leaf) == AddressBitmap::kLeafBytes, "leaf size is reported as bookkeeping");
    bool full = false;
    void** root = FindOrCreateRoot(RegionKey(a), full);
    if (root == nullptr && full)
    {
        size_t index = 0;
        if (OverflowFind(a, index))
            return kSetInOverflow;
        if (m_OverflowCount == m_OverflowCapacity)
        {
            const size_t capacity = m_OverflowCapacity == 0 ? 64 : m_OverflowCapacity * 2;
            void* grown = std::realloc(m_Overflow, capacity * sizeof(uintptr_t));
            // After a failed realloc the old array is still valid and still owned, so the members
            // are left as they were.
            if (grown == nullptr)
                return kSetFailed;
            m_BookkeepingBytes += (capacity - m_OverflowCapacity) * sizeof(uintptr_t);
            m_Overflow = static_cast<uintptr_t*>(grown);
            m_OverflowCapacity = capacity;
        }
        // Opens a gap at the insertion point to keep the array sorted, as the binary search
        // requires.
        std::memmove(m_Overflow + index + 1, m_Overflow + index, (m_OverflowCount - index) * sizeof(uintptr_t));
        m_Overflow[index] = a;
        ++m_OverflowCount;
        return kSetInOverflow;
    }
    // Out of memory is not diverted to the overflow array: the region could gain a root later, and
    // ClearSlow() would then no longer look there.
    if (root == nullptr)
        return kSetFailed;

    // A reference to the parent's entry, so the allocation below links the new table in directly.
    // If a deeper allocation fails, the tables already linked stay behind empty and the next
    // attempt uses them.
    void**& second = reinterpret_cast<void**&>(root[RootIndex(a)]);
    if (second == nullptr)
    {
        second = static_cast<void**>(std::calloc(kUpperEntries + 1, sizeof(void*)));
        if (second == nullptr)
            return kSetFailed;
        m_BookkeepingBytes += kUpperTableBytes;
        ++CountOf(root, kUpperEntries);
    }
    void**& third = reinterpret_cast<void**&>(second[SecondIndex(a)]);
    if (third == nullptr)
    {
        third = static_cast<void**>(std::calloc(kThirdEntries + 1, sizeof(void*)));
        if (third == nullptr)
            return kSetFailed;
        m_BookkeepingBytes += kThirdTableBytes;
        ++CountOf(second, kUpperEntries);
    }
    Leaf*& leaf = reinterpret_cast<Leaf*&>(third[ThirdIndex(a)]);
    if (leaf == nullptr)
    {
        // A spare leaf is all zero, as calloc would give it.
        leaf = m_SpareLeafCount != 0 ? m_SpareLeaves[--m_SpareLeafCount]
                                     : static_cast<Leaf*>(std::calloc(1, sizeof(Leaf)));
        if (leaf == nullptr)
            return kSetFailed;
        m_BookkeepingBytes += kLeafBytes;
        ++CountOf(third, kThirdEntries);
    }
    const uint64_t bit = uint64_t(1) << LeafBit(a);
    uint64_t& word = leaf->words[LeafWord(a)];
    // Setting a bit twice must count once, or the leaf would not reach zero when cleared.
    if ((word & bit) == 0)
    {
        word |= bit;
        ++leaf->count;
    }
    RememberThird(a, third);
    RememberLeaf(a, leaf);
    return kSetInRegion;
}

bool AddressBitmap::ClearSlow(uintptr_t a)
{
    void** root = FindRoot(RegionKey(a));
    if (root == nullptr)
    {
        size_t index = 0;
        if (m_OverflowCount == 0 || !OverflowFind(a, index))
            return false;
        // Closes the gap and keeps the order; clearing 48 from {16, 48, 80} moves one entry. The
        // capacity is kept for later additions.
        std::memmove(m_Overflow + index, m_Overflow + index + 1, (m_OverflowCount - index - 1) * sizeof(uintptr_t));
        --m_OverflowCount;
        return true;
    }
    void** second = static_cast<void**>(root[RootIndex(a)]);
    if (second == nullptr)
        return false;
    void** third = static_cast<void**>(second[SecondIndex(a)]);
    if (third == nullptr)
        return false;
    // Can be remembered before the leaf is known to exist, since third-level tables last until
    // ReleaseAll().
    RememberThird(a, third);
    Leaf*& leaf = reinterpret_cast<Leaf*&>(third[ThirdIndex(a)]);
    if (leaf == nullptr)
        return false;
    const uint64_t bit = uint64_t(1) << LeafBit(a);
    uint64_t& word = leaf->words[LeafWord(a)];
    if ((word & bit) == 0)
        return false;
    word &= ~bit;
    if (--leaf->count == 0)
    {
        // Every bit is clear again: the leaf is all zero. A few such leaves
        // are kept for the next new ones, so that blocks coming and going at
        // the edge of a stretch do not free and calloc a leaf each time.
        ForgetLeaf(a);
        if (m_SpareLeafCount < kSpareLeaves)
            m_SpareLeaves[m_SpareLeafCount++] = leaf;
        else
            std::free(leaf);
        // Clears the entry in the third-level table through the reference, so later walks find no
        // leaf here.
        leaf = nullptr;
        // Subtracted for a spare leaf too; SetSlow() adds the bytes again when it takes one into
        // use.
        m_BookkeepingBytes -= kLeafBytes;
        --CountOf(third, kThirdEntries);
    }
    return true;
}

size_t AddressBitmap::CountSet() const
{
    // An address is held either in a leaf or in the overflow array, so the two counts can be
    // added.
    size_t count = m_OverflowCount;
    if (m_Regions == nullptr)
        return count;
    for (uint32_t r = 0; r < m_RegionCapacity; ++r)
    {
        void** root = m_Regions[r].root;
        if (root == nullptr)
            continue;
        for (uint32_t i = 0; i < kUpperEntries; ++i)
        {
            void** second = static_cast<void**>(root[i]);
            if (second == nullptr)
                continue;
            for (uint32_t j = 0; j < kUpperEntries; ++j)
            {
                void** third = static_cast<void**>(second[j]);
                if (third == nullptr)
                    continue;
                for (uint32_t k = 0; k < kThirdEntries; ++k)
                    if (const Leaf* leaf = static_cast<const Leaf*>(third[k]))
                        count += leaf->count;
            }
        }
    }
    return count;
}

// Frees from the leaves upwards, because each table holds the pointers needed to reach its
// children. The region capacity is kept and the other state reset, so the bitmap can be filled
// again afterwards.
void AddressBitmap::ReleaseAll()
{
    if (m_Regions != nullptr)
    {
        for (uint32_t r = 0; r < m_RegionCapacity; ++r)
        {
            void** root = m_Regions[r].root;
            if (root == nullptr)
                continue;
            for (uint32_t i = 0; i < kUpperEntries; ++i)
            {
                void** second = static_cast<void**>(root[i]);
                if (second == nullptr)
                    continue;
                for (uint32_t j = 0; j < kUpperEntries; ++j)
                {
                    void** third = static_cast<void**>(second[j]);
                    if (third == nullptr)
                        continue;
                    for (uint32_t k = 0; k < kThirdEntries; ++k)
                        std::free(third[k]);
                    std::free(third);
                }
                std::free(second);
            }
            std::free(root);
        }
        std::free(m_Regions);
    }
    std::free(m_Overflow);
    // Spare leaves hang from no table, so the walk above does not reach them.
    while (m_SpareLeafCount != 0)
        std::free(m_SpareLeaves[--m_SpareLeafCount]);
    m_Regions = nullptr;
    m_RegionCount = 0;
    m_Overflow = nullptr;
    m_OverflowCount = 0;
    m_OverflowCapacity = 0;
    m_BookkeepingBytes = 0;
    m_CachedKey = 0;
    m_CachedRoot = nullptr;
    // Key 0 with a null table reads as a miss, even for addresses whose key really is 0.
    for (ThirdCacheEntry& e : m_ThirdCache)
        e = ThirdCacheEntry{0, nullptr};
    for (uint32_t slot = 0; slot < kLeafCacheSlots; ++slot)
    {
        // Zero would not do here: it is the key of the lowest 8 KiB, and CachedLeafOrThird()
        // assumes that a matching key has a leaf.
        m_LeafKeys[slot] = kNoLeafKey;
        m_Leaves[slot] = nullptr;
    }
}
}
