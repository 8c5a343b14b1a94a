#pragma once
#include "Platform/AddressBitmap.h"
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/AllocatorLock.h"
#include "Runtime/Allocator/BatchAllocation.h"

// The general-purpose allocator: every block comes from the system heap with
// an 8-byte header (and an alignment gap), and an address bitmap tells the
// allocator's own blocks from any other pointer in constant time.
template<class LLAllocator>
class OrvexDefaultAllocator : public BaseAllocator
{
public:
    explicit OrvexDefaultAllocator(const char* name,
                                   uint32_t regionCapacity = orvex::platform::AddressBitmap::kDefaultRegionCapacity);
    ~OrvexDefaultAllocator() override;

    void* Allocate(size_t size, uint32_t align) override;
    void* Reallocate(void* ptr, size_t size, uint32_t align) override;
    void Deallocate(void* ptr) override;
    bool TryDeallocate(void* ptr) override;
    bool Contains(const void* ptr) override;
    size_t GetPtrSize(const void* ptr) override;
    size_t GetReservedMemorySize() const override;
    size_t GetBookKeepingMemorySize() const override;
    int GetNumberOfAllocations() const override;

    // The bodies of Allocate and TryDeallocate, for the memory manager's entry
    // points, which call them without a virtual dispatch and have them inlined
    // (defined in OrvexDefaultAllocatorImpl.h, which such callers include).
    __attribute__((always_inline)) inline void* AllocateDirect(size_t size, uint32_t align);
    // The default labels' usual request, for the manager's fast entry point:
    // alignment 16 and a size from 1 to kSmallSizeLimit. Null for any other
    // size and when the heap has no memory (nothing is then registered): the
    // caller takes the general path, which answers and reports those.
    __attribute__((always_inline)) inline void* AllocateSmall(size_t size);
    enum : size_t { kSmallSizeLimit = SIZE_MAX / 4 };
    __attribute__((always_inline)) inline bool TryDeallocateDirect(void* ptr);
    // TryDeallocateDirect's part without any call but the system heap's
    // release: 1 released (or null), 0 not a block of this allocator, -1 not
    // decided here (TryDeallocateLocked decides, waiting for the lock).
    __attribute__((always_inline)) inline int ReleaseWithoutWaiting(void* ptr);
    __attribute__((noinline)) bool TryDeallocateLocked(void* ptr);

    // A block of size bytes (alignment 16) carved from the batch
    // (BatchAllocation.h), which takes a new chunk when its own is full;
    // null for a size of 0 or above kLargestBatchBlock and when the heap has
    // no memory (nothing is then registered), for the caller's usual path.
    // Only the batch's own thread carves from it.
    __attribute__((always_inline)) inline void* AllocateInBatch(orvex::allocation::BlockBatch& batch, size_t size);
    // AllocateInBatch's usual case alone: null, nothing registered, when
    // the chunk is full, the lock is held elsewhere or the leaf is not cached.
    __attribute__((always_inline)) inline void* TryAllocateInBatch(orvex::allocation::BlockBatch& batch, size_t size);
    // Ends the batch: its chunk goes back once its blocks are freed (at once
    // when they are already).
    void CloseBatch(orvex::allocation::BlockBatch& batch);

    // Blocks kept in the bitmap's overflow record (their region did not fit
    // the region table).
    size_t GetOverflowBlockCount();

    // Statistics counted per block on top of the header.
    enum { kBookKeepingPerBlock = 23 };
    // Every block starts on at least 16 bytes, one bit of the bitmap: an
    // address off that grain lies inside a block and is none of its own.
    enum : uint32_t { kMinimumAlignment = 16 };
    static bool IsOnBlockGrain(const void* ptr) { return (reinterpret_cast<uintptr_t>(ptr) & (kMinimumAlignment - 1)) == 0; }

private:
    // A low-level allocator with a per-thread cache of small blocks
    // (LowLevelAllocator's) serves the small blocks through it: their raw
    // sizes are raised to the cache's classes (a block of gap 8 and size s
    // always has at least CachedRawSize(s + 16) bytes, so any block of its
    // class fits it), and they are asked for and released through the cache.
    static constexpr bool kCachesSmallBlocks = requires(void* p, size_t n) {
        LLAllocator::MallocSmall(n);
        LLAllocator::FreeSmall(p, n);
        LLAllocator::CachedRawSize(n);
    };
    static size_t HeapRawSize(size_t rawSize)
    {
        if constexpr (kCachesSmallBlocks)
            return LLAllocator::CachedRawSize(rawSize);
        else
            return rawSize;
    }
    static void* HeapMalloc(size_t rawSize)
    {
        if constexpr (kCachesSmallBlocks)
            if (rawSize <= LLAllocator::kLargestCachedRawSize)
                return LLAllocator::MallocSmall(rawSize);
        return LLAllocator::Malloc(rawSize);
    }
    // Releases the raw block of a block with the given header.
    static void FreeHeaderBlock(char* user, uint64_t header)
    {
        if ((header & 1) == 0)
        {
            if (header & orvex::allocation::kBatchHeaderBit)
                return ReleaseBatchBlock(user, header);
            return LLAllocator::Free(user - 8, 0);
        }
        // Nearly every block has the 8-byte gap of alignment 16 on a
        // 16-aligned heap: tested on its own, so that the release need not
        // wait for the gap length to be read.
        const uint32_t gap = allocutil::Load32(user - 12);
        if (__builtin_expect(gap == 8, 1))
        {
            if constexpr (kCachesSmallBlocks)
                if ((header >> 1) <= LLAllocator::kLargestCachedRawSize - 16)
                    return LLAllocator::FreeSmall(user - 16, static_cast<size_t>(header >> 1) + 16);
            return LLAllocator::Free(user - 16, 0);
        }
        LLAllocator::Free(user - 8 - gap, 0);
    }
    __attribute__((always_inline)) static inline void WriteBatchHeader(const orvex::allocation::BlockBatch& batch, char* user, size_t size);
    // A carved block's part of its chunk: the chunk goes back with the last one.
    __attribute__((noinline)) static void ReleaseBatchBlock(char* user, uint64_t header);
    static void ReleaseBatchChunk(char* chunk);
    __attribute__((noinline)) bool StartBatchChunk(orvex::allocation::BlockBatch& batch);
    // AllocateInBatch's path for a full chunk, a lock held elsewhere or an
    // uncached leaf: the whole carving, which waits for the lock if it must.
    __attribute__((noinline)) void* AllocateInBatchSlow(orvex::allocation::BlockBatch& batch, size_t size);

    __attribute__((always_inline)) inline bool Register(void* user, size_t size);
    void Unregister(void* user, size_t size);
    // The path of AllocateDirect for a block whose leaf the caches do not
    // lead to, or while another thread holds the lock.
    // A heap block less than 8-aligned, asked for without the slack its gap
    // needs: released and asked for again with it (rawSize grows).
    __attribute__((noinline)) void* MallocWithSlack(void* offGrain, size_t& rawSize);
    __attribute__((noinline)) void* RegisterOrRelease(void* raw, size_t rawSize, void* user, size_t size);
    __attribute__((noinline)) void* RegisterSmallOrRelease(void* raw, size_t size);
    // AllocateSmall's ending for a heap block off the 16-byte grain.
    __attribute__((noinline)) void* FinishOffGrain(void* raw, size_t size);

    // A block's statistics, under the lock: its size. The number of blocks
    // is the bitmap's number of set addresses (one per live block), counted
    // when asked; reserved and bookkeeping bytes are the size plus
    // kBookKeepingPerBlock per block, so they follow from these two.
    __attribute__((always_inline)) void CountBlock(size_t size)
    {
        const size_t allocated = m_AllocatedBytes + size;
        m_AllocatedBytes = allocated;
        if (allocated > m_PeakAllocatedBytes)
            m_PeakAllocatedBytes = allocated;
    }
    void UncountBlock(size_t size) { m_AllocatedBytes -= size; }


    // Guards the statistics and the bitmap; never taken again from inside,
    // and skipped while the process has one thread (ElidedAllocatorLock).
    mutable AllocatorLock m_Lock;
    orvex::platform::AddressBitmap m_Bitmap;
    bool m_RegionOverflowLogged;
};

struct LowLevelAllocator;
extern template class OrvexDefaultAllocator<LowLevelAllocator>;
