#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

// One statistic of an allocator. Only one thread changes it at a time (under
// the allocator's lock, or the thread that owns a per-thread allocator),
// while the memory overview reads it from any thread: relaxed atomic loads
// and stores, which cost no more than plain ones and let no read tear.
template<class T>
class AllocatorStatistic
{
public:
    AllocatorStatistic(T value = 0) : m_Value(value) {}
    AllocatorStatistic(const AllocatorStatistic& other) : m_Value(static_cast<T>(other)) {}
    AllocatorStatistic& operator=(const AllocatorStatistic& other) { return *this = static_cast<T>(other); }
    operator T() const { return m_Value.load(std::memory_order_relaxed); }
    AllocatorStatistic& operator=(T value)
    {
        m_Value.store(value, std::memory_order_relaxed);
        return *this;
    }
    AllocatorStatistic& operator+=(T delta) { return *this = static_cast<T>(*this + delta); }
    AllocatorStatistic& operator-=(T delta) { return *this = static_cast<T>(*this - delta); }
    AllocatorStatistic& operator++() { return *this += 1; }
    AllocatorStatistic& operator--() { return *this -= 1; }

private:
    std::atomic<T> m_Value;
};

// Interface of every allocator the memory manager routes labels to, and the
// statistics the memory overview prints. Alignments are powers of two.
class BaseAllocator
{
public:
    explicit BaseAllocator(const char* name) : m_Name(name) {}
    virtual ~BaseAllocator() = default;
    BaseAllocator(const BaseAllocator&) = delete;
    BaseAllocator& operator=(const BaseAllocator&) = delete;

    virtual void* Allocate(size_t size, uint32_t align) = 0;
    virtual void* Reallocate(void* ptr, size_t size, uint32_t align) = 0;
    virtual void Deallocate(void* ptr) = 0;
    // Frees the block when this allocator owns it; answers whether it did.
    virtual bool TryDeallocate(void* ptr)
    {
        if (!Contains(ptr))
            return false;
        Deallocate(ptr);
        return true;
    }
    virtual bool Contains(const void* ptr) = 0;
    // The size recorded for one of this allocator's blocks.
    virtual size_t GetPtrSize(const void* ptr) = 0;
    virtual bool IsActive() const { return true; }
    virtual bool CheckIntegrity() { return true; }

    virtual size_t GetAllocatedMemorySize() const { return m_AllocatedBytes; }
    virtual size_t GetReservedMemorySize() const { return m_ReservedBytes; }
    virtual size_t GetPeakAllocatedMemorySize() const { return m_PeakAllocatedBytes; }
    virtual size_t GetBookKeepingMemorySize() const { return m_BookKeepingBytes; }
    virtual int GetNumberOfAllocations() const { return m_NumAllocations; }

    // Binds a per-thread allocator to the calling thread / releases it.
    virtual void ThreadInitialize(BaseAllocator* /*allocator*/) {}
    virtual void ThreadCleanup() {}
    // Per-frame work; the flag is passed along by the manager.
    virtual void FrameMaintenance(bool /*cleanup*/) {}

    const char* GetName() const { return m_Name; }

protected:
    void AddStatistics(size_t allocated, size_t reserved, size_t bookKeeping)
    {
        m_AllocatedBytes += allocated;
        m_ReservedBytes += reserved;
        m_BookKeepingBytes += bookKeeping;
        if (m_AllocatedBytes > m_PeakAllocatedBytes)
            m_PeakAllocatedBytes = m_AllocatedBytes;
        ++m_NumAllocations;
    }
    void RemoveStatistics(size_t allocated, size_t reserved, size_t bookKeeping)
    {
        m_AllocatedBytes -= allocated;
        m_ReservedBytes -= reserved;
        m_BookKeepingBytes -= bookKeeping;
        --m_NumAllocations;
    }
    void UpdatePeak()
    {
        if (m_AllocatedBytes > m_PeakAllocatedBytes)
            m_PeakAllocatedBytes = m_AllocatedBytes;
    }

    const char* m_Name;
    AllocatorStatistic<int> m_NumAllocations;
    AllocatorStatistic<size_t> m_AllocatedBytes;
    AllocatorStatistic<size_t> m_ReservedBytes;
    AllocatorStatistic<size_t> m_PeakAllocatedBytes;
    AllocatorStatistic<size_t> m_BookKeepingBytes;
};

// Unaligned-safe access to the words allocators keep next to their blocks.
namespace allocutil
{
inline uint64_t Load64(const void* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}
inline uint32_t Load32(const void* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}
inline void Store64(void* p, uint64_t v) { std::memcpy(p, &v, sizeof(v)); }
inline void Store32(void* p, uint32_t v) { std::memcpy(p, &v, sizeof(v)); }
inline uintptr_t AlignUp(uintptr_t v, uintptr_t align) { return (v + align - 1) & ~(align - 1); }
inline size_t AlignUpSize(size_t v, size_t align) { return (v + align - 1) & ~(align - 1); }
// The manager's alignment rule: at least 16, a power of two stays unchanged.
inline uint32_t ManagerAlignment(uint32_t align) { return ((align == 0 ? 0u : align - 1) | 15u) + 1; }

// The block layout of the default allocator (also the large blocks of the
// dynamic heap): raw block of size + align - 1 + 8 bytes, user address
// U = raw + gap + 8, header at U - 8 = size * 2 + (gap != 0), gap bytes 0xAA
// with the 32-bit gap length at U - 12 when there is a gap. The size field
// is bits 1-52 (no block comes near 2^52 bytes): the bits above it mark a
// block carved from a batch (BatchAllocation.h) and say where its chunk is.
constexpr uint64_t kHeaderSizeMask = (uint64_t(1) << 52) - 1;
inline size_t HeaderSize(uint64_t header)
{
    return static_cast<size_t>((header >> 1) & kHeaderSizeMask);
}
inline size_t HeaderBlockRawSize(size_t size, uint32_t align, bool& overflow)
{
    const size_t extra = static_cast<size_t>(align) - 1 + 8;
    overflow = size > SIZE_MAX / 2 - extra;
    return size + extra;
}
inline uint32_t HeaderBlockGap(uintptr_t raw, uint32_t align)
{
    return static_cast<uint32_t>((align - 1) & (0 - (raw + 8)));
}
// The 8 bytes of a gap of 8: four of 0xAA, then the gap length.
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr uint64_t kHeaderGapOf8 = 0x00000008AAAAAAAAull;
#else
constexpr uint64_t kHeaderGapOf8 = 0xAAAAAAAA00000008ull;
#endif
inline void* WriteHeaderBlock(void* raw, size_t size, uint32_t align)
{
    // The common case, alignment 16 on a 16-aligned heap, known without
    // computing the gap: it is 8, written in one store.
    if (__builtin_expect(align == 16 && (reinterpret_cast<uintptr_t>(raw) & 15) == 0, 1))
    {
        Store64(raw, kHeaderGapOf8);
        Store64(static_cast<char*>(raw) + 8, (static_cast<uint64_t>(size) << 1) | 1u);
        return static_cast<char*>(raw) + 16;
    }
    const uint32_t gap = HeaderBlockGap(reinterpret_cast<uintptr_t>(raw), align);
    char* user = static_cast<char*>(raw) + gap + 8;
    if (gap == 8)
        Store64(raw, kHeaderGapOf8);
    else if (gap != 0)
    {
        std::memset(raw, 0xAA, gap);
        Store32(user - 12, gap);
    }
    Store64(user - 8, (static_cast<uint64_t>(size) << 1) | (gap != 0 ? 1u : 0u));
    return user;
}
inline size_t HeaderBlockSize(const void* user)
{
    return HeaderSize(Load64(static_cast<const char*>(user) - 8));
}
inline uint32_t HeaderBlockGapOf(const void* user)
{
    const char* u = static_cast<const char*>(user);
    return (Load64(u - 8) & 1) ? Load32(u - 12) : 0;
}
inline bool HeaderBlockHasGap(const void* user, uint32_t gap)
{
    const char* u = static_cast<const char*>(user);
    return (Load64(u - 8) & 1) != 0 && Load32(u - 12) == gap;
}
inline void* HeaderBlockRaw(const void* user)
{
    return const_cast<char*>(static_cast<const char*>(user)) - HeaderBlockGapOf(user) - 8;
}
}
