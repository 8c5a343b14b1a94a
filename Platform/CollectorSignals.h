#pragma once
#include <pthread.h>

// Under ThreadSanitizer (GCC 12) an asynchronous signal runs only when the
// receiving thread enters an intercepted call, and at once only inside a
// blocking one (a sleep, a condition wait). libgc stops the world by
// signalling every thread registered with it and waits for each to answer,
// so a registered thread waiting in pthread_mutex_lock for a lock whose owner
// libgc has stopped never answers, and libgc gives up with "Signals delivery
// fails constantly". Such threads therefore wait for a lock by sleeping
// between tries. Other threads, and other builds, lock as usual.
#if defined(ORVEX_THREAD_SANITIZED)
#include <unistd.h>
#endif

namespace orvex::platform
{
#if defined(ORVEX_THREAD_SANITIZED)
// Set by the managed runtime while libgc knows this thread (and so stops it).
inline thread_local bool t_StoppedByCollector = false;

// One round of a wait: a sleep, in which pending signals run; short at first
// so that a lock held briefly is still taken soon.
inline void SleepLettingSignalsIn(unsigned round)
{
    usleep(round < 16 ? 0 : 50);
}

// Tries and sleeps, for threads the collector stops. The sanitizer still sees
// each lock's ordering (a try that succeeds acquires), but takes it for a try
// and leaves it out of its lock-order graph: only the other threads' locking
// feeds that check.
inline void LockLettingStopsIn(pthread_mutex_t& mutex)
{
    if (!t_StoppedByCollector)
    {
        pthread_mutex_lock(&mutex);
        return;
    }
    for (unsigned round = 0; pthread_mutex_trylock(&mutex) != 0; ++round)
        SleepLettingSignalsIn(round);
}
#else
inline void LockLettingStopsIn(pthread_mutex_t& mutex)
{
    pthread_mutex_lock(&mutex);
}
#endif

// std::lock_guard for a standard mutex that a thread the collector stops may
// hold.
template<class M>
class CollectorSafeLock
{
public:
    explicit CollectorSafeLock(M& mutex) : m_Mutex(mutex) { LockLettingStopsIn(*m_Mutex.native_handle()); }
    ~CollectorSafeLock() { m_Mutex.unlock(); }
    CollectorSafeLock(const CollectorSafeLock&) = delete;
    CollectorSafeLock& operator=(const CollectorSafeLock&) = delete;

private:
    M& m_Mutex;
};
}
