#pragma once
#include <semaphore.h>

// Counting semaphore over a POSIX unnamed semaphore, created with count 0.
// No call reports a failure: they can only fail on a semaphore that was never
// created, which the object rules out.
class Semaphore
{
public:
    Semaphore() { Create(); }
    ~Semaphore() { Destroy(); }
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Creates the semaphore with count 0 unless it exists.
    void Create();
    void Destroy();
    // Releases the semaphore and creates a fresh one with count 0.
    void Reset();

    // Waits without a time limit (interrupted waits are resumed).
    void WaitForSignal();
    void Signal();

private:
    sem_t m_Semaphore;
    bool m_Created = false;
};
