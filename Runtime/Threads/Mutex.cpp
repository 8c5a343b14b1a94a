/*
 * Sets up a recursive pthread mutex and lets a thread count its own holds on it without locking.
 */
#include "Runtime/Threads/Mutex.h"

#include <sys/syscall.h>
#include <unistd.h>

RecursiveMutex::RecursiveMutex()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_Mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

RecursiveMutex::~RecursiveMutex()
{
    pthread_mutex_destroy(&m_Mutex);
}

int RecursiveMutex::HoldsOfCurrentThread() const
{
    const int self = static_cast<int>(syscall(SYS_gettid));
    // Only the owner can find its own id here, so the count read next cannot change underneath it.
    if (__atomic_load_n(&m_Mutex.__data.__owner, __ATOMIC_RELAXED) != self)
        return 0;
    return static_cast<int>(m_Mutex.__data.__count);
}
