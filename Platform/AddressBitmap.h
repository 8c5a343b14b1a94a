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
// leaves are released while the bitmap lives. Constant-initialisable, so a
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
    {
    }

    SetResult Set(const void* address);
    // Clears the bit; answers whether it was set.
    bool Clear(const void* address);
    bool Test(const void* address) const;

    // Frees every table and the overflow record.
    void ReleaseAll();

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

    static constexpr uint32_t RoundCapacity(uint32_t n)
    {
        uint32_t c = 1;
        while (c < n && c < (1u << 30))
            c <<= 1;
        return c;
    }

    void** FindRoot(uint32_t key) const;
    void** FindOrCreateRoot(uint32_t key, bool& tableFull);
    bool OverflowFind(uintptr_t address, size_t& index) const;

    Region* m_Regions;
    uint32_t m_RegionCapacity;
    uint32_t m_RegionCount;
    uintptr_t* m_Overflow;
    size_t m_OverflowCount;
    size_t m_OverflowCapacity;
    size_t m_BookkeepingBytes;
};
}
