#pragma once
#include <cstdint>

#include "Tracking/Platform/Core/PlatformCore.h"

// The kit's locks and wake-up signals, each over platform handles. All locks
// are plain (not recursive). A handle the system could not set up makes every
// call on it fail quietly (-1, last error 4), never crash.
namespace VRIX
{
// The general lock.
class KitMutex
{
public:
    KitMutex();
    ~KitMutex();
    KitMutex(const KitMutex&) = delete;
    KitMutex& operator=(const KitMutex&) = delete;

    void lock() { PLMutexLock(m_Handle); }
    bool tryLock() { return PLMutexTryLock(m_Handle) == 0; }  // true when acquired
    void unlock() { PLMutexUnlock(m_Handle); }
    PLMutex* handle() const { return m_Handle; }

private:
    PLMutex* m_Handle;
};

// The lock of small objects: no try-lock.
class KitSimpleMutex
{
public:
    KitSimpleMutex();
    ~KitSimpleMutex();
    KitSimpleMutex(const KitSimpleMutex&) = delete;
    KitSimpleMutex& operator=(const KitSimpleMutex&) = delete;

    // Inline: small objects take it on hot paths.
    void lock() { PLMutexLock(m_Handle); }
    void unlock() { PLMutexUnlock(m_Handle); }

private:
    PLMutex* m_Handle;
};

// Holds a lock for a scope.
template<class Mutex>
class KitLockGuard
{
public:
    explicit KitLockGuard(Mutex& mutex) : m_Mutex(mutex) { m_Mutex.lock(); }
    ~KitLockGuard() { m_Mutex.unlock(); }
    KitLockGuard(const KitLockGuard&) = delete;
    KitLockGuard& operator=(const KitLockGuard&) = delete;

private:
    Mutex& m_Mutex;
};

// A condition variable, always used with a KitMutex the caller holds.
class KitCondition
{
public:
    KitCondition();
    ~KitCondition();
    KitCondition(const KitCondition&) = delete;
    KitCondition& operator=(const KitCondition&) = delete;

    int signal();                 // wakes one waiter; 0 or -1
    int broadcast();              // wakes all; 0 or -1
    int wait(KitMutex& mutex);    // 0 or -1
    // 0 when woken, 8 when the time ran out, -1 on any other failure.
    int waitTimed(KitMutex& mutex, uint32_t milliseconds);

private:
    PLCondition* m_Handle;
};

struct KitSignalPair;

// A wake-up signal without memory: a signal given while nobody waits is lost,
// and a waiter may return without one, so every user re-checks its own state.
class KitEvent
{
public:
    KitEvent();
    ~KitEvent();
    KitEvent(const KitEvent&) = delete;
    KitEvent& operator=(const KitEvent&) = delete;

    void wait();    // waits once
    void signal();  // wakes one waiter, without taking the lock

private:
    KitSignalPair* m_Pair;
};

// A wake-up signal with memory: a set with no waiter is kept until the next
// wait, which consumes it.
class KitAutoResetEvent
{
public:
    explicit KitAutoResetEvent(bool initiallySet = false);
    ~KitAutoResetEvent();
    KitAutoResetEvent(const KitAutoResetEvent&) = delete;
    KitAutoResetEvent& operator=(const KitAutoResetEvent&) = delete;

    void wait();
    void set();
    bool isSet() const;

private:
    bool m_Set;
    KitSignalPair* m_Pair;
};

// Lets a fixed number of threads meet: the last arrival of a cycle opens it
// for all. Cycles are counted, so a spurious wake-up never opens one early.
class KitBarrier
{
public:
    KitBarrier();
    ~KitBarrier();
    KitBarrier(const KitBarrier&) = delete;
    KitBarrier& operator=(const KitBarrier&) = delete;

    // Threads per cycle (1 after construction); set before the threads meet.
    void setThreshold(int32_t threshold) { m_Threshold = threshold; }
    int32_t threshold() const { return m_Threshold; }
    void wait();

private:
    int32_t m_Threshold;
    int32_t m_Arrived;
    uint64_t m_Cycle;
    KitSignalPair* m_Pair;
};
}
