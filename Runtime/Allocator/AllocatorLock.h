#pragma once
#include <atomic>

#include "Platform/ElidedLock.h"

// The lock of a default allocator's statistics and address bitmap. What it
// guards is a few dozen instructions that never wait for anything (at most
// the system heap hands over a zero-filled table), so a thread that finds it
// taken spins a little, then gives its processor away between tries, instead
// of sleeping in the kernel; taking it is one exchange and releasing it one
// store, where a POSIX mutex costs two locked steps and two calls.
class AllocatorLock
{
public:
    AllocatorLock() = default;
    AllocatorLock(const AllocatorLock&) = delete;
    AllocatorLock& operator=(const AllocatorLock&) = delete;

    void Lock()
    {
        if (__builtin_expect(m_Held.exchange(true, std::memory_order_acquire), false))
            LockContended();
    }
    // Takes it only when free, never waiting.
    bool TryLock() { return !m_Held.exchange(true, std::memory_order_acquire); }
    void Unlock() { m_Held.store(false, std::memory_order_release); }

private:
    __attribute__((noinline)) void LockContended();

    std::atomic<bool> m_Held{false};
};

// Scoped hold of an AllocatorLock, skipped while the process has a single
// thread (orvex::platform::IsSingleThreaded): nobody else can enter then, as
// the C library's heap also assumes. The choice is kept for the release, so
// the section stays balanced whatever happens to the thread count meanwhile;
// a thread started later sees every earlier write through its creation.
class ElidedAllocatorLock
{
public:
    explicit ElidedAllocatorLock(AllocatorLock& lock) : m_Lock(orvex::platform::IsSingleThreaded() ? nullptr : &lock)
    {
        if (m_Lock != nullptr)
            m_Lock->Lock();
    }
    ~ElidedAllocatorLock()
    {
        if (m_Lock != nullptr)
            m_Lock->Unlock();
    }
    ElidedAllocatorLock(const ElidedAllocatorLock&) = delete;
    ElidedAllocatorLock& operator=(const ElidedAllocatorLock&) = delete;

private:
    AllocatorLock* m_Lock;
};
