#pragma once
#include <pthread.h>
#include <sys/single_threaded.h>

#include <atomic>

#include "Platform/CollectorSignals.h"

namespace orvex::platform
{
// While the process has a single thread, nothing else can touch shared
// state: read-modify-write steps need no locked instruction (the C library's
// heap does the same). A thread started later sees every earlier write
// through its creation.
inline bool IsSingleThreaded()
{
    return __libc_single_threaded != 0;
}

// Adds to an atomic word and answers its value before, with a plain load and
// store while the process has a single thread.
template<class T>
inline T ElidedFetchAdd(std::atomic<T>& word, T delta)
{
    if (IsSingleThreaded())
    {
        const T before = word.load(std::memory_order_relaxed);
        word.store(before + delta, std::memory_order_relaxed);
        return before;
    }
    return word.fetch_add(delta, std::memory_order_acq_rel);
}

// Scoped lock of a short critical section that never starts a thread (the
// heap bookkeeping of the allocators). While the process has a single thread
// nobody else can enter, so the lock is skipped, as the C library's heap skips
// its own; the choice is kept for the unlock, so the section stays balanced
// whatever happens to the thread count meanwhile. A thread that is started
// later sees every earlier write through its creation.
class ElidedLock
{
public:
    explicit ElidedLock(pthread_mutex_t& mutex) : m_Mutex(__libc_single_threaded ? nullptr : &mutex)
    {
        if (m_Mutex != nullptr)
            LockLettingStopsIn(*m_Mutex);
    }
    ~ElidedLock()
    {
        if (m_Mutex != nullptr)
            pthread_mutex_unlock(m_Mutex);
    }
    ElidedLock(const ElidedLock&) = delete;
    ElidedLock& operator=(const ElidedLock&) = delete;

private:
    pthread_mutex_t* m_Mutex;
};
}
