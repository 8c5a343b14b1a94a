#pragma once
// Member definitions of OrvexDefaultAllocator, for instantiating it over
// another low-level allocator (the system heap's is instantiated once, in
// OrvexDefaultAllocator.cpp).
#include "Runtime/Allocator/OrvexDefaultAllocator.h"
#include "Runtime/Logging/LogAssert.h"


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
    void* raw = LL::Malloc(rawSize);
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
    // The header and the gap of 8 that a block on the 16-byte grain needs.
    void* raw = LL::Malloc(size + 16);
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
    return RegisterOrRelease(raw, size + 16, static_cast<char*>(raw) + 16, size);
}

template<class LL>
void* OrvexDefaultAllocator<LL>::FinishOffGrain(void* raw, size_t size)
{
    size_t rawSize = size + 16;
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
    rawSize += kMinimumAlignment - 1 - 8;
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
    const size_t size = allocutil::HeaderBlockSize(ptr);
    void* raw = allocutil::HeaderBlockRaw(ptr);
    Unregister(ptr, size);
    LL::Free(raw, size);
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
        UncountBlock(static_cast<size_t>(header >> 1));
    }
    else
    {
        if (!m_Lock.TryLock())
            return -1;
        const int cleared = m_Bitmap.ClearInCachedLeaf(ptr);
        if (cleared > 0)
        {
            header = allocutil::Load64(user - 8);
            UncountBlock(static_cast<size_t>(header >> 1));
        }
        m_Lock.Unlock();
        if (cleared <= 0)
            return cleared;
    }
    // Nearly every block has the 8-byte gap of alignment 16 on a 16-aligned
    // heap: tested on its own, so that the release need not wait for the gap
    // length to be read.
    if ((header & 1) == 0)
        LL::Free(user - 8, 0);
    else if (__builtin_expect(allocutil::Load32(user - 12) == 8, 1))
        LL::Free(user - 16, 0);
    else
        LL::Free(user - 8 - allocutil::Load32(user - 12), 0);
    return 1;
}

template<class LL>
bool OrvexDefaultAllocator<LL>::TryDeallocateLocked(void* ptr)
{
    size_t size = 0;
    {
        // One lock for the ownership test and the release.
        ElidedAllocatorLock lock(m_Lock);
        if (!m_Bitmap.Clear(ptr))
            return false;
        size = allocutil::HeaderBlockSize(ptr);
        UncountBlock(size);
    }
    LL::Free(allocutil::HeaderBlockRaw(ptr), size);
    return true;
}

template<class LL>
void* OrvexDefaultAllocator<LL>::Reallocate(void* ptr, size_t size, uint32_t align)
{
    if (ptr == nullptr)
        return Allocate(size, align);
    if (align < kMinimumAlignment)
        align = kMinimumAlignment;
    bool overflow = false;
    const size_t rawSize = allocutil::HeaderBlockRawSize(size, align, overflow);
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

