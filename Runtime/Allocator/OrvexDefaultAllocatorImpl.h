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
    const size_t rawSize = allocutil::HeaderBlockRawSize(size, align, overflow);
    if (overflow)
        return nullptr;
    void* raw = LL::Malloc(rawSize);
    if (raw == nullptr)
        return nullptr;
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
    // As in AllocateDirect the lock is only tried: held elsewhere, the
    // locked path decides.
    int cleared = -1;
    size_t size = 0;
    const bool alone = orvex::platform::IsSingleThreaded();
    if (__builtin_expect(alone || m_Lock.TryLock(), 1))
    {
        cleared = m_Bitmap.ClearInCachedLeaf(ptr);
        if (cleared > 0)
        {
            size = allocutil::HeaderBlockSize(ptr);
            UncountBlock(size);
        }
        if (!alone)
            m_Lock.Unlock();
    }
    if (__builtin_expect(cleared > 0, 1))
    {
        // Nearly every block has the 8-byte gap of alignment 16 on a
        // 16-aligned heap: tested on its own, so that the release need not
        // wait for the gap length to be read.
        if (__builtin_expect(allocutil::HeaderBlockHasGap(ptr, 8), 1))
            LL::Free(static_cast<char*>(ptr) - 16, size);
        else
            LL::Free(allocutil::HeaderBlockRaw(ptr), size);
        return 1;
    }
    return cleared;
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

template<class LL>
size_t OrvexDefaultAllocator<LL>::GetReservedMemorySize() const
{
    return m_AllocatedBytes + BlockBookKeeping();
}

template<class LL>
size_t OrvexDefaultAllocator<LL>::GetBookKeepingMemorySize() const
{
    return BlockBookKeeping() + m_Bitmap.GetBookkeepingBytes();
}

template<class LL>
size_t OrvexDefaultAllocator<LL>::GetOverflowBlockCount()
{
    ElidedAllocatorLock lock(m_Lock);
    return m_Bitmap.GetOverflowCount();
}

