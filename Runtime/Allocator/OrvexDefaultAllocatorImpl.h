#pragma once
// Member definitions of OrvexDefaultAllocator, for instantiating it over
// another low-level allocator (the system heap's is instantiated once, in
// OrvexDefaultAllocator.cpp).
#include "Runtime/Allocator/OrvexDefaultAllocator.h"
#include "Runtime/Logging/LogAssert.h"

#include "Platform/Sanitizers/AddressSanitizerOn.h"

#if ORVEX_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
// The parts of a batch's chunk that are no live block are out of bounds, as
// the heap's free memory would be.
#define ORVEX_POISON_BATCH(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define ORVEX_UNPOISON_BATCH(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define ORVEX_POISON_BATCH(p, n) ((void)(p), (void)(n))
#define ORVEX_UNPOISON_BATCH(p, n) ((void)(p), (void)(n))
#endif

namespace orvex::allocation
{
// Counts the chunks batches hold (for statistics and tests).
void CountBatchChunk(bool taken);
}


template<class LL>
OrvexDefaultAllocator<LL>::OrvexDefaultAllocator(const char* name, uint32_t regionCapacity)
    : BaseAllocator(name), m_Bitmap(regionCapacity), m_RegionOverflowLogged(false)
{
}

template<class LL>
OrvexDefaultAllocator<LL>::~OrvexDefaultAllocator()
{
    ElidedAllocatorLock lock(m_Lock);
    m_Bitmap.ReleaseAll();
}

// Adds the block's statistics and its address bit; false when no table could
// be had (nothing is then registered).
template<class LL>
inline bool OrvexDefaultAllocator<LL>::Register(void* user, size_t size)
{
    bool logOverflow = false;
    {
        ElidedAllocatorLock lock(m_Lock);
        const orvex::platform::AddressBitmap::SetResult result = m_Bitmap.Set(user);
        if (result == orvex::platform::AddressBitmap::kSetFailed)
            return false;
        if (__builtin_expect(result == orvex::platform::AddressBitmap::kSetInOverflow, 0) && !m_RegionOverflowLogged)
            logOverflow = m_RegionOverflowLogged = true;
        CountBlock(size);
    }
    // Logged outside the lock: logging allocates.
    if (logOverflow)
        LogMessage("Using memoryadresses from more that 16GB of memory", 0, "", __LINE__, kLogModeError);
    return true;
}

template<class LL>
void OrvexDefaultAllocator<LL>::Unregister(void* user, size_t size)
{
    ElidedAllocatorLock lock(m_Lock);
    UncountBlock(size);
    m_Bitmap.Clear(user);
}

template<class LL>
void* OrvexDefaultAllocator<LL>::Allocate(size_t size, uint32_t align)
{
    return AllocateDirect(size, align);
}

template<class LL>
inline void* OrvexDefaultAllocator<LL>::AllocateDirect(size_t size, uint32_t align)
{
    if (align < kMinimumAlignment)
        align = kMinimumAlignment;
    bool overflow = false;
    size_t rawSize = allocutil::HeaderBlockRawSize(size, align, overflow);
    if (overflow)
        return nullptr;
    // At the minimum alignment a heap block on an 8-byte grain needs only the
    // header and a gap of at most 8: the slack for a less aligned start is
    // asked for only when the heap hands one back (the system heap never does).
    const bool onGrainRequest = align == kMinimumAlignment;
    if (onGrainRequest)
        rawSize -= kMinimumAlignment - 1 - 8;
    rawSize = HeapRawSize(rawSize);
    void* raw = HeapMalloc(rawSize);
    if (raw == nullptr)
        return nullptr;
    if (__builtin_expect(onGrainRequest && !IsOnBlockGrain(raw), 0) &&
        allocutil::HeaderBlockGap(reinterpret_cast<uintptr_t>(raw), align) > 8)
    {
        raw = MallocWithSlack(raw, rawSize);
        if (raw == nullptr)
            return nullptr;
    }
    void* user = allocutil::WriteHeaderBlock(raw, size, align);
    // A cached leaf takes the bit at once (under the lock unless the process
    // is alone); anything else goes the general way. The lock is only tried
    // here, and the general way waits for it: so the usual path makes no call
    // after the system heap's and keeps few registers across that one.
    const bool alone = orvex::platform::IsSingleThreaded();
    if (__builtin_expect(alone || m_Lock.TryLock(), 1))
    {
        const bool registered = m_Bitmap.SetInCachedLeaf(user);
        if (registered)
            CountBlock(size);
        if (!alone)
            m_Lock.Unlock();
        if (__builtin_expect(registered, 1))
            return user;
    }
    return RegisterOrRelease(raw, rawSize, user, size);
}

template<class LL>
inline void* OrvexDefaultAllocator<LL>::AllocateSmall(size_t size)
{
    // One test refuses both 0 (which the general path makes 1) and sizes
    // whose raw size would overflow.
    if (__builtin_expect(size - 1 >= kSmallSizeLimit, 0))
        return nullptr;
    // The header and the gap of 8 that a block on the 16-byte grain needs
    // (small ones from the thread's cache of released blocks).
    void* raw = HeapMalloc(size + 16);
    if (__builtin_expect(raw == nullptr, 0))
        return nullptr;
    if (__builtin_expect(!IsOnBlockGrain(raw), 0))
        return FinishOffGrain(raw, size);
    allocutil::Store64(raw, allocutil::kHeaderGapOf8);
    allocutil::Store64(static_cast<char*>(raw) + 8, (static_cast<uint64_t>(size) << 1) | 1u);
    void* user = static_cast<char*>(raw) + 16;
    // A cached leaf takes the bit at once; anything else (or a lock held by
    // another thread) goes the general way, which waits. Alone, the process
    // needs no lock: one test chooses between the two bodies.
    if (__builtin_expect(orvex::platform::IsSingleThreaded(), 1))
    {
        if (__builtin_expect(m_Bitmap.SetInCachedLeaf(user), 1))
        {
            CountBlock(size);
            return user;
        }
    }
    else if (m_Lock.TryLock())
    {
        const bool registered = m_Bitmap.SetInCachedLeaf(user);
        if (registered)
            CountBlock(size);
        m_Lock.Unlock();
        if (registered)
            return user;
    }
    return RegisterSmallOrRelease(raw, size);
}

template<class LL>
void* OrvexDefaultAllocator<LL>::RegisterSmallOrRelease(void* raw, size_t size)
{
    return RegisterOrRelease(raw, HeapRawSize(size + 16), static_cast<char*>(raw) + 16, size);
}

template<class LL>
void* OrvexDefaultAllocator<LL>::FinishOffGrain(void* raw, size_t size)
{
    size_t rawSize = HeapRawSize(size + 16);
    if (allocutil::HeaderBlockGap(reinterpret_cast<uintptr_t>(raw), kMinimumAlignment) > 8)
    {
        raw = MallocWithSlack(raw, rawSize);
        if (raw == nullptr)
            return nullptr;
    }
    return RegisterOrRelease(raw, rawSize, allocutil::WriteHeaderBlock(raw, size, kMinimumAlignment), size);
}

template<class LL>
void* OrvexDefaultAllocator<LL>::MallocWithSlack(void* offGrain, size_t& rawSize)
{
    LL::Free(offGrain, rawSize);
    rawSize = HeapRawSize(rawSize + kMinimumAlignment - 1 - 8);
    return LL::Malloc(rawSize);
}

template<class LL>
void* OrvexDefaultAllocator<LL>::RegisterOrRelease(void* raw, size_t rawSize, void* user, size_t size)
{
    if (Register(user, size))
        return user;
    LL::Free(raw, rawSize);
    return nullptr;
}

template<class LL>
void OrvexDefaultAllocator<LL>::Deallocate(void* ptr)
{
    if (ptr == nullptr)
        return;
    const uint64_t header = allocutil::Load64(static_cast<char*>(ptr) - 8);
    Unregister(ptr, allocutil::HeaderSize(header));
    FreeHeaderBlock(static_cast<char*>(ptr), header);
}

template<class LL>
bool OrvexDefaultAllocator<LL>::TryDeallocate(void* ptr)
{
    return TryDeallocateDirect(ptr);
}

template<class LL>
inline bool OrvexDefaultAllocator<LL>::TryDeallocateDirect(void* ptr)
{
    const int released = ReleaseWithoutWaiting(ptr);
    if (__builtin_expect(released >= 0, 1))
        return released > 0;
    return TryDeallocateLocked(ptr);
}

template<class LL>
inline int OrvexDefaultAllocator<LL>::ReleaseWithoutWaiting(void* ptr)
{
    if (ptr == nullptr)
        return 1;
    if (!IsOnBlockGrain(ptr))
        return 0;
    // As in AllocateSmall the lock is only tried: held elsewhere, the
    // locked path decides. Alone, the process needs none.
    char* const user = static_cast<char*>(ptr);
    uint64_t header = 0;
    if (__builtin_expect(orvex::platform::IsSingleThreaded(), 1))
    {
        const int cleared = m_Bitmap.ClearInCachedLeaf(ptr);
        if (__builtin_expect(cleared <= 0, 0))
            return cleared;
        header = allocutil::Load64(user - 8);
        UncountBlock(allocutil::HeaderSize(header));
    }
    else
    {
        if (!m_Lock.TryLock())
            return -1;
        const int cleared = m_Bitmap.ClearInCachedLeaf(ptr);
        if (cleared > 0)
        {
            header = allocutil::Load64(user - 8);
            UncountBlock(allocutil::HeaderSize(header));
        }
        m_Lock.Unlock();
        if (cleared <= 0)
            return cleared;
    }
    FreeHeaderBlock(user, header);
    return 1;
}

template<class LL>
bool OrvexDefaultAllocator<LL>::TryDeallocateLocked(void* ptr)
{
    uint64_t header = 0;
    {
        // One lock for the ownership test and the release.
        ElidedAllocatorLock lock(m_Lock);
        if (!m_Bitmap.Clear(ptr))
            return false;
        header = allocutil::Load64(static_cast<char*>(ptr) - 8);
        UncountBlock(allocutil::HeaderSize(header));
    }
    FreeHeaderBlock(static_cast<char*>(ptr), header);
    return true;
}

template<class LL>
void* OrvexDefaultAllocator<LL>::Reallocate(void* ptr, size_t size, uint32_t align)
{
    if (ptr == nullptr)
        return Allocate(size, align);
    // A carved block cannot grow in its chunk: it moves to a block of its own.
    if (orvex::allocation::IsBatchHeader(allocutil::Load64(static_cast<char*>(ptr) - 8)))
    {
        void* moved = Allocate(size, align);
        if (moved == nullptr)
            return nullptr;
        const size_t oldSize = allocutil::HeaderBlockSize(ptr);
        std::memcpy(moved, ptr, size < oldSize ? size : oldSize);
        Deallocate(ptr);
        return moved;
    }
    if (align < kMinimumAlignment)
        align = kMinimumAlignment;
    bool overflow = false;
    const size_t rawSize = HeapRawSize(allocutil::HeaderBlockRawSize(size, align, overflow));
    if (overflow)
        return nullptr;
    const size_t oldSize = allocutil::HeaderBlockSize(ptr);
    const uint32_t oldGap = allocutil::HeaderBlockGapOf(ptr);
    void* oldRaw = static_cast<char*>(ptr) - oldGap - 8;

    // The old address leaves the bitmap before the system may hand it to
    // another thread, which could register it here again.
    Unregister(ptr, oldSize);
    void* raw = LL::Realloc(oldRaw, rawSize);
    if (raw == nullptr)
    {
        Register(ptr, oldSize);  // the old block stays valid and registered
        return nullptr;
    }
    const uint32_t gap = allocutil::HeaderBlockGap(reinterpret_cast<uintptr_t>(raw), align);
    if (gap != oldGap)
        std::memmove(static_cast<char*>(raw) + gap + 8, static_cast<char*>(raw) + oldGap + 8,
                     size < oldSize ? size : oldSize);
    void* user = allocutil::WriteHeaderBlock(raw, size, align);
    if (!Register(user, size))
    {
        LL::Free(raw, rawSize);
        return nullptr;
    }
    return user;
}

template<class LL>
bool OrvexDefaultAllocator<LL>::Contains(const void* ptr)
{
    if (ptr == nullptr || !IsOnBlockGrain(ptr))
        return false;
    ElidedAllocatorLock lock(m_Lock);
    return m_Bitmap.Test(ptr);
}

template<class LL>
size_t OrvexDefaultAllocator<LL>::GetPtrSize(const void* ptr)
{
    return allocutil::HeaderBlockSize(ptr);
}

// The statistics that count blocks read the bitmap under the lock.
template<class LL>
size_t OrvexDefaultAllocator<LL>::GetReservedMemorySize() const
{
    ElidedAllocatorLock lock(m_Lock);
    return m_AllocatedBytes + m_Bitmap.CountSet() * kBookKeepingPerBlock;
}

template<class LL>
size_t OrvexDefaultAllocator<LL>::GetBookKeepingMemorySize() const
{
    ElidedAllocatorLock lock(m_Lock);
    return m_Bitmap.CountSet() * kBookKeepingPerBlock + m_Bitmap.GetBookkeepingBytes();
}

template<class LL>
int OrvexDefaultAllocator<LL>::GetNumberOfAllocations() const
{
    ElidedAllocatorLock lock(m_Lock);
    return static_cast<int>(m_Bitmap.CountSet());
}

template<class LL>
size_t OrvexDefaultAllocator<LL>::GetOverflowBlockCount()
{
    ElidedAllocatorLock lock(m_Lock);
    return m_Bitmap.GetOverflowCount();
}


// ---- batches (BatchAllocation.h)

// A carved block's header, the 8 bytes before the user pointer: its size,
// no gap, its distance from the chunk start in grains and the batch mark.
template<class LL>
inline void OrvexDefaultAllocator<LL>::WriteBatchHeader(const orvex::allocation::BlockBatch& batch, char* user, size_t size)
{
    ORVEX_UNPOISON_BATCH(user - 8, 8 + size);
    const uint64_t distance = static_cast<uint64_t>(user - batch.chunk) >> 4;
    allocutil::Store64(user - 8, orvex::allocation::kBatchHeaderBit |
                                     (distance << orvex::allocation::kBatchDistanceShift) |
                                     (static_cast<uint64_t>(size) << 1));
}

// The usual block, carved from the chunk in hand and registered in a leaf of
// the leaf cache under a tried lock: it calls nothing, and without the
// tables' fallback a caller that ends in it saves four registers for it
// instead of six. A leaf the cache does not hold (about once for each 8 KiB
// carved) is left to AllocateInBatchSlow.
template<class LL>
inline void* OrvexDefaultAllocator<LL>::TryAllocateInBatch(orvex::allocation::BlockBatch& batch, size_t size)
{
    if (__builtin_expect(size - 1 >= orvex::allocation::kLargestBatchBlock, 0))
        return nullptr;
    const size_t span = orvex::allocation::BatchSpan(size);
    if (__builtin_expect(static_cast<size_t>(batch.end - batch.next) < span, 0))
        return nullptr;
    char* const raw = batch.next;
    char* const user = raw + 8;
    // The header is written before the block is registered, as on the full
    // path; when registering fails here the full path writes it again.
    WriteBatchHeader(batch, user, size);
    const bool alone = orvex::platform::IsSingleThreaded();
    if (__builtin_expect(!alone && !m_Lock.TryLock(), 0))
        return nullptr;
    const bool registered = m_Bitmap.SetInRememberedLeaf(user);
    if (__builtin_expect(registered, 1))
        CountBlock(size);
    if (!alone)
        m_Lock.Unlock();
    if (__builtin_expect(!registered, 0))
        return nullptr;
    batch.next = raw + span;
    ++batch.carved;
    return user;
}

template<class LL>
inline void* OrvexDefaultAllocator<LL>::AllocateInBatch(orvex::allocation::BlockBatch& batch, size_t size)
{
    if (void* p = TryAllocateInBatch(batch, size))
        return p;
    if (size - 1 >= orvex::allocation::kLargestBatchBlock)
        return nullptr;
    return AllocateInBatchSlow(batch, size);
}

template<class LL>
void* OrvexDefaultAllocator<LL>::AllocateInBatchSlow(orvex::allocation::BlockBatch& batch, size_t size)
{
    const size_t span = orvex::allocation::BatchSpan(size);
    if (static_cast<size_t>(batch.end - batch.next) < span && !StartBatchChunk(batch))
        return nullptr;
    char* const raw = batch.next;
    char* const user = raw + 8;
    WriteBatchHeader(batch, user, size);
    // Registered as AllocateSmall registers a block.
    bool registered = false;
    if (__builtin_expect(orvex::platform::IsSingleThreaded(), 1))
    {
        registered = m_Bitmap.SetInCachedLeaf(user);
        if (__builtin_expect(registered, 1))
            CountBlock(size);
    }
    else if (m_Lock.TryLock())
    {
        registered = m_Bitmap.SetInCachedLeaf(user);
        if (registered)
            CountBlock(size);
        m_Lock.Unlock();
    }
    if (__builtin_expect(!registered, 0) && !Register(user, size))
    {
        ORVEX_POISON_BATCH(raw, 8 + size);
        return nullptr;
    }
    batch.next = raw + span;
    ++batch.carved;
    return user;
}

template<class LL>
bool OrvexDefaultAllocator<LL>::StartBatchChunk(orvex::allocation::BlockBatch& batch)
{
    CloseBatch(batch);
    char* const raw = static_cast<char*>(LL::Malloc(orvex::allocation::kBatchChunkBytes));
    if (raw == nullptr)
        return false;
    char* const chunk = reinterpret_cast<char*>(allocutil::AlignUp(reinterpret_cast<uintptr_t>(raw), 16));
    new (chunk) std::atomic<uint64_t>(orvex::allocation::kBatchOpenReference);
    allocutil::Store64(chunk + 8, reinterpret_cast<uintptr_t>(raw));
    batch.chunk = chunk;
    // The first header sits 8 bytes before the grain after the chunk's own 16.
    batch.next = chunk + 24;
    batch.end = raw + orvex::allocation::kBatchChunkBytes;
    batch.carved = 0;
    ORVEX_POISON_BATCH(batch.next, static_cast<size_t>(batch.end - batch.next));
    orvex::allocation::CountBatchChunk(true);
    return true;
}

template<class LL>
void OrvexDefaultAllocator<LL>::CloseBatch(orvex::allocation::BlockBatch& batch)
{
    char* const chunk = batch.chunk;
    if (chunk == nullptr)
        return;
    // The open reference goes and the carved blocks' come in one step: the
    // count cannot reach 0 while the batch still carves, however many of its
    // blocks other threads free meanwhile.
    const uint64_t drop = orvex::allocation::kBatchOpenReference - batch.carved;
    batch = orvex::allocation::BlockBatch();
    if (orvex::platform::ElidedFetchAdd(*reinterpret_cast<std::atomic<uint64_t>*>(chunk), uint64_t(0) - drop) == drop)
        ReleaseBatchChunk(chunk);
}

template<class LL>
void OrvexDefaultAllocator<LL>::ReleaseBatchBlock(char* user, uint64_t header)
{
    const size_t distance = static_cast<size_t>(header >> orvex::allocation::kBatchDistanceShift) &
                            orvex::allocation::kBatchDistanceMask;
    char* const chunk = user - distance * 16;
    ORVEX_POISON_BATCH(user - 8, 8 + allocutil::HeaderSize(header));
    if (orvex::platform::ElidedFetchAdd(*reinterpret_cast<std::atomic<uint64_t>*>(chunk), uint64_t(0) - 1) == 1)
        ReleaseBatchChunk(chunk);
}

template<class LL>
void OrvexDefaultAllocator<LL>::ReleaseBatchChunk(char* chunk)
{
    void* const raw = reinterpret_cast<void*>(static_cast<uintptr_t>(allocutil::Load64(chunk + 8)));
    ORVEX_UNPOISON_BATCH(raw, orvex::allocation::kBatchChunkBytes);
    orvex::allocation::CountBatchChunk(false);
    LL::Free(raw, orvex::allocation::kBatchChunkBytes);
}
