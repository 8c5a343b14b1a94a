#pragma once
#include <cstddef>
#include <cstdint>

namespace orvex::platform
{
// One bit per 16 bytes of address space, in tables created on demand for each
// 4 GiB region: a root table of 128 entries (address bits 25-31), a second
// level of 128 (bits 18-24), a third of 32 (bits 13-17) and leaves of sixteen
// 32-bit words (bits 9-12, the bit from bits 4-8). Regions are found through a
// fixed-size hash table; once it is full, addresses in further regions are
// kept in a sorted overflow record, so every answer stays right.
//
// Not locked: callers serialise. Tables come zero-filled from calloc and only
// leaves are released while the bitmap lives (a few released leaves are kept
// for reuse and freed with the bitmap). Constant-initialisable, so a
// global bitmap works before any static constructor has run.
class AddressBitmap
{
public:
    enum SetResult
    {
        kSetInRegion,    // the address's region has its tables
        kSetInOverflow,  // the region table is full: kept in the overflow record
        kSetFailed,      // no memory for a table
    };

    enum : uint32_t { kDefaultRegionCapacity = 256 };
    // Bookkeeping bytes of the tables, as the allocators report them.
    enum : size_t
    {
        kUpperTableBytes = 129 * 8,  // root and second level
        kThirdTableBytes = 33 * 8,
        kLeafBytes = 17 * 8,
    };

    // regionCapacity is rounded up to a power of two.
    constexpr explicit AddressBitmap(uint32_t regionCapacity = kDefaultRegionCapacity)
        : m_Regions(nullptr)
        , m_RegionCapacity(RoundCapacity(regionCapacity))
        , m_RegionCount(0)
        , m_Overflow(nullptr)
        , m_OverflowCount(0)
        , m_OverflowCapacity(0)
        , m_BookkeepingBytes(0)
        , m_CachedKey(0)
        , m_CachedRoot(nullptr)
        , m_ThirdCache{}
        , m_LeafKeys{}
        , m_Leaves{}
        , m_SpareLeaves{}
        , m_SpareLeafCount(0)
    {
        for (uintptr_t& key : m_LeafKeys)
            key = kNoLeafKey;
    }

    SetResult Set(const void* address)
    {
        const uintptr_t a = reinterpret_cast<uintptr_t>(address);
        if (void** third = CachedThird(a))
            if (Leaf* leaf = static_cast<Leaf*>(third[(a >> 13) & 31]))
            {
                uint64_t& word = leaf->words[(a >> 9) & 15];
                const uint64_t bit = uint64_t(1) << ((a >> 4) & 31);
                if ((word & bit) == 0)
                {
                    word |= bit;
                    ++leaf->count;
                }
                return kSetInRegion;
            }
        return SetSlow(a);
    }
    // Clears the bit; answers whether it was set.
    bool Clear(const void* address)
    {
        const uintptr_t a = reinterpret_cast<uintptr_t>(address);
        if (void** third = CachedThird(a))
        {
            Leaf* leaf = static_cast<Leaf*>(third[(a >> 13) & 31]);
            if (leaf == nullptr)
                return false;
            uint64_t& word = leaf->words[(a >> 9) & 15];
            const uint64_t bit = uint64_t(1) << ((a >> 4) & 31);
            if ((word & bit) == 0)
                return false;
            if (leaf->count > 1)
            {
                word &= ~bit;
                --leaf->count;
                return true;
            }
        }
        return ClearSlow(a);
    }
    // The fast forms: they act only when the caches lead to the address's
    // leaf (remembering it), and otherwise change nothing. Like every other
    // call they need the caller's serialisation (its lock, or being alone).
    // Sets the bit of an address whose bit is clear (a block just taken
    // from the heap); false when the caches do not know the leaf. The count
    // is raised without looking at the bit: were it set after all, the leaf
    // would only count one bit too many and stay (never released while a bit
    // is set).
    __attribute__((always_inline)) bool SetInCachedLeaf(const void* address)
    {
        const uintptr_t a = reinterpret_cast<uintptr_t>(address);
        Leaf* leaf = CachedLeafOrThird(a);
        if (leaf == nullptr)
            return false;
        SetInLeaf(leaf, a);
        return true;
    }
    // SetInCachedLeaf through the leaf cache alone: false, nothing set, when
    // the leaf is not in it. Fewer values live than the tables' fallback
    // keeps, so a caller that inlines it saves no registers for it.
    __attribute__((always_inline)) bool SetInRememberedLeaf(const void* address)
    {
        const uintptr_t a = reinterpret_cast<uintptr_t>(address);
        const uint32_t slot = (a >> 13) & (kLeafCacheSlots - 1);
        if (__builtin_expect(m_LeafKeys[slot] != (a >> 13), 0))
            return false;
        SetInLeaf(m_Leaves[slot], a);
        return true;
    }
    // 1: the bit was set and is cleared; 0: the cached leaf has it clear;
    // -1: not decided here (no cached leaf, or the leaf's last bit, whose
    // clearing releases the leaf).
    __attribute__((always_inline)) int ClearInCachedLeaf(const void* address)
    {
        const uintptr_t a = reinterpret_cast<uintptr_t>(address);
        Leaf* leaf = CachedLeafOrThird(a);
        if (leaf == nullptr)
            return -1;
        uint64_t& word = leaf->words[(a >> 9) & 15];
        // Tested and cleared by bit number: bit-test steps, no shifted mask.
        const unsigned n = (a >> 4) & 31;
        const uint64_t bits = word;
        if (((bits >> n) & 1) == 0)
            return 0;
        if (leaf->count <= 1)
            return -1;
        word = bits & ~(uint64_t(1) << n);
        --leaf->count;
        return 1;
    }
    bool Test(const void* address) const
    {
        const uintptr_t a = reinterpret_cast<uintptr_t>(address);
        if (const uint64_t* word = FindWord(a))
            return (*word >> ((a >> 4) & 31)) & 1;
        return m_OverflowCount != 0 && OverflowContains(a);
    }

    // Frees every table and the overflow record.
    void ReleaseAll();
    // The number of addresses set: the leaves' counts and the overflow
    // record's, by a walk over every table (for statistics, not hot paths).
    size_t CountSet() const;

    size_t GetBookkeepingBytes() const { return m_BookkeepingBytes; }
    uint32_t GetRegionCount() const { return m_RegionCount; }
    uint32_t GetRegionCapacity() const { return m_RegionCapacity; }
    bool IsRegionTableFull() const { return m_RegionCount >= m_RegionCapacity; }
    size_t GetOverflowCount() const { return m_OverflowCount; }

private:
    struct Region
    {
        uint32_t key;
        void** root;
    };
    // Sixteen bit words (32 bits used in each) for 8 KiB of addresses.
    struct Leaf
    {
        uint64_t words[16];
        uint64_t count;
    };

    SetResult SetSlow(uintptr_t address);
    bool ClearSlow(uintptr_t address);

    static constexpr uint32_t RoundCapacity(uint32_t n)
    {
        uint32_t c = 1;
        while (c < n && c < (1u << 30))
            c <<= 1;
        return c;
    }

    // The root table of a region, through a one-entry cache of the last one.
    void** FindRoot(uint32_t key) const
    {
        if (key == m_CachedKey && m_CachedRoot != nullptr)
            return m_CachedRoot;
        return FindRootInTable(key);
    }
    // The leaf word holding an address's bit; null when a table is missing.
    const uint64_t* FindWord(uintptr_t a) const
    {
        if (const Leaf* leaf = CachedLeaf(a))
            return leaf->words + ((a >> 9) & 15);
        if (void** cached = CachedThird(a))
        {
            const Leaf* leaf = static_cast<const Leaf*>(cached[(a >> 13) & 31]);
            return leaf ? leaf->words + ((a >> 9) & 15) : nullptr;
        }
        void** root = FindRoot(static_cast<uint32_t>(static_cast<uint64_t>(a) >> 32));
        if (root == nullptr)
            return nullptr;
        void** second = static_cast<void**>(root[(a >> 25) & 127]);
        if (second == nullptr)
            return nullptr;
        void** third = static_cast<void**>(second[(a >> 18) & 127]);
        if (third == nullptr)
            return nullptr;
        RememberThird(a, third);
        const Leaf* leaf = static_cast<const Leaf*>(third[(a >> 13) & 31]);
        return leaf ? leaf->words + ((a >> 9) & 15) : nullptr;
    }
    void** FindRootInTable(uint32_t key) const;
    void** FindOrCreateRoot(uint32_t key, bool& tableFull);
    bool OverflowFind(uintptr_t address, size_t& index) const;
    bool OverflowContains(uintptr_t address) const
    {
        size_t index = 0;
        return OverflowFind(address, index);
    }

    Region* m_Regions;
    uint32_t m_RegionCapacity;
    uint32_t m_RegionCount;
    uintptr_t* m_Overflow;
    size_t m_OverflowCount;
    size_t m_OverflowCapacity;
    size_t m_BookkeepingBytes;
    mutable uint32_t m_CachedKey;
    mutable void** m_CachedRoot;
    // Recently used third-level tables (256 KiB of addresses each), one slot
    // per table by address bits 18-21: neighbouring blocks mostly share a
    // table, and a heap scattered over a few MiB (after churn) keeps its
    // tables cached when the leaf cache misses.
    // Third-level tables are never released while the bitmap lives.
    struct ThirdCacheEntry
    {
        uintptr_t key;  // address >> 18
        void** table;
    };
    enum : uint32_t { kThirdCacheSlots = 16 };
    void** CachedThird(uintptr_t a) const
    {
        const ThirdCacheEntry& e = m_ThirdCache[(a >> 18) & (kThirdCacheSlots - 1)];
        return e.key == (a >> 18) ? e.table : nullptr;
    }
    void RememberThird(uintptr_t a, void** table) const
    {
        m_ThirdCache[(a >> 18) & (kThirdCacheSlots - 1)] = ThirdCacheEntry{a >> 18, table};
    }
    mutable ThirdCacheEntry m_ThirdCache[kThirdCacheSlots];

    // Recently used leaves (8 KiB of addresses each), one slot per leaf by
    // address bits 13-16, in front of the tables: a hit reaches the bit word
    // with one look-up. A leaf leaves its slot when it is released.
    // Keys and leaves in arrays of their own, each slot reached by a scaled
    // index. A key is address >> 13; kNoLeafKey (no address's) marks an empty
    // slot.
    enum : uint32_t { kLeafCacheSlots = 16 };
    static constexpr uintptr_t kNoLeafKey = ~uintptr_t(0);
    Leaf* CachedLeaf(uintptr_t a) const
    {
        const uint32_t slot = (a >> 13) & (kLeafCacheSlots - 1);
        return m_LeafKeys[slot] == (a >> 13) ? m_Leaves[slot] : nullptr;
    }
    void RememberLeaf(uintptr_t a, Leaf* leaf) const
    {
        const uint32_t slot = (a >> 13) & (kLeafCacheSlots - 1);
        m_LeafKeys[slot] = a >> 13;
        m_Leaves[slot] = leaf;
    }
    void ForgetLeaf(uintptr_t a) const
    {
        const uint32_t slot = (a >> 13) & (kLeafCacheSlots - 1);
        if (m_LeafKeys[slot] == (a >> 13))
        {
            m_LeafKeys[slot] = kNoLeafKey;
            m_Leaves[slot] = nullptr;
        }
    }
    // Sets the address's bit in its leaf and counts it. Held in a register,
    // the bit is set with one bit-set step instead of a shifted mask (a
    // three-step shift on x86).
    __attribute__((always_inline)) static void SetInLeaf(Leaf* leaf, uintptr_t a)
    {
        uint64_t& word = leaf->words[(a >> 9) & 15];
        uint64_t bits = word;
        asm("" : "+r"(bits));
        word = bits | (uint64_t(1) << ((a >> 4) & 31));
        ++leaf->count;
    }
    // The address's leaf through the leaf cache, else through the cached
    // third-level table, else down from the cached region's root (both then
    // remembered); null when none of them leads to it. The region cache
    // nearly always holds the heap's region, so a leaf that exists is found
    // here however far apart the blocks lie.
    __attribute__((always_inline)) Leaf* CachedLeafOrThird(uintptr_t a) const
    {
        const uint32_t slot = (a >> 13) & (kLeafCacheSlots - 1);
        // Neighbouring blocks share leaves: a hit is the rule, laid out as the
        // straight path.
        if (__builtin_expect(m_LeafKeys[slot] == (a >> 13), 1))
        {
            Leaf* leaf = m_Leaves[slot];
            if (leaf == nullptr)  // a slot with an address's key holds its leaf
                __builtin_unreachable();
            return leaf;
        }
        void** third = CachedThird(a);
        if (third == nullptr)
        {
            if (m_CachedRoot == nullptr || m_CachedKey != static_cast<uint32_t>(static_cast<uint64_t>(a) >> 32))
                return nullptr;
            void** second = static_cast<void**>(m_CachedRoot[(a >> 25) & 127]);
            if (second == nullptr)
                return nullptr;
            third = static_cast<void**>(second[(a >> 18) & 127]);
            if (third == nullptr)
                return nullptr;
            RememberThird(a, third);
        }
        Leaf* leaf = static_cast<Leaf*>(third[(a >> 13) & 31]);
        if (leaf != nullptr)
            RememberLeaf(a, leaf);
        return leaf;
    }
    mutable uintptr_t m_LeafKeys[kLeafCacheSlots];
    mutable Leaf* m_Leaves[kLeafCacheSlots];

    // Released leaves kept for reuse (all zero; not counted as bookkeeping).
    enum : uint32_t { kSpareLeaves = 4 };
    Leaf* m_SpareLeaves[kSpareLeaves];
    uint32_t m_SpareLeafCount;
};
}
