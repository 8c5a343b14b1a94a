#pragma once
#include <pthread.h>

#include "Platform/CollectorSignals.h"

// The engine's general lock: a recursive POSIX mutex (the owning thread may lock
// it again; every Lock needs its Unlock).
class RecursiveMutex
{
public:
    RecursiveMutex();
    ~RecursiveMutex();
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    // Under ThreadSanitizer a thread the collector stops waits by sleeping, so
    // that it still answers while the owner is stopped (Platform/CollectorSignals.h).
    void Lock() { orvex::platform::LockLettingStopsIn(m_Mutex); }
    void Unlock() { pthread_mutex_unlock(&m_Mutex); }
    // True when the lock was taken.
    bool TryLock() { return pthread_mutex_trylock(&m_Mutex) == 0; }
    // How many holds the calling thread has (glibc's owner and count fields;
    // read without a call, so no checker sees a foreign unlock attempt).
    int HoldsOfCurrentThread() const;

private:
    pthread_mutex_t m_Mutex;
};

// Scoped lock over a RecursiveMutex.
class MutexLock
{
public:
    explicit MutexLock(RecursiveMutex& mutex) : m_Mutex(mutex) { m_Mutex.Lock(); }
    ~MutexLock() { m_Mutex.Unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    RecursiveMutex& m_Mutex;
};

// A plain (non-recursive) POSIX mutex, for short critical sections that never
// lock again from inside, where the recursive bookkeeping would be wasted.
class Mutex
{
public:
    Mutex() { pthread_mutex_init(&m_Mutex, nullptr); }
    ~Mutex() { pthread_mutex_destroy(&m_Mutex); }
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock() { orvex::platform::LockLettingStopsIn(m_Mutex); }
    void Unlock() { pthread_mutex_unlock(&m_Mutex); }
    bool TryLock() { return pthread_mutex_trylock(&m_Mutex) == 0; }
    // For scoped locks of the platform layer (orvex::platform::ElidedLock).
    pthread_mutex_t& GetNative() { return m_Mutex; }

private:
    pthread_mutex_t m_Mutex;
};

// Scoped lock over a Mutex.
class PlainMutexLock
{
public:
    explicit PlainMutexLock(Mutex& mutex) : m_Mutex(mutex) { m_Mutex.Lock(); }
    ~PlainMutexLock() { m_Mutex.Unlock(); }
    PlainMutexLock(const PlainMutexLock&) = delete;
    PlainMutexLock& operator=(const PlainMutexLock&) = delete;

private:
    Mutex& m_Mutex;
};
