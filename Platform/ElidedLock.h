#pragma once
#include <pthread.h>
#include <sys/single_threaded.h>

namespace orvex::platform
{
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
            pthread_mutex_lock(m_Mutex);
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
