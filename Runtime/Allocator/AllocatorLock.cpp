#include "Runtime/Allocator/AllocatorLock.h"

#include "Runtime/Threads/SpinPause.h"

void AllocatorLock::LockContended()
{
    // The holder is nearly always done within the spins; one that was
    // preempted gets the processor through the yields.
    for (int round = 0;; ++round)
    {
        if (!m_Held.load(std::memory_order_relaxed) && !m_Held.exchange(true, std::memory_order_acquire))
            return;
        if (round < 64)
            SpinPause();
        else
            SpinYield();
    }
}
