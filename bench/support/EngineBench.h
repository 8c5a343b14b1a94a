#pragma once
#include <chrono>

#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Threads/Thread.h"

// Helpers of benchmarks that run engine code.
namespace orvex::bench
{
// The engine's first start-up step for a program's lifetime (a static object):
// the standard allocators serve every label, as in the application, not the
// fallback.
struct EngineMemory
{
    EngineMemory()
    {
        Thread::SetMainThreadID(Thread::GetCurrentThreadID());
        InitializeMainThreadAllocators();
    }
    ~EngineMemory() { CleanupThreadAllocators(); }
};

// Live blocks of every registered allocator: unchanged across a run shows
// that the code keeps nothing it allocated.
inline int LiveAllocationCount()
{
    const MemoryManager& memory = GetMemoryManager();
    int count = 0;
    for (int i = 0; i < memory.GetRegisteredAllocatorCount(); ++i)
        if (const BaseAllocator* allocator = memory.GetRegisteredAllocator(i))
            count += allocator->GetNumberOfAllocations();
    return count;
}

// Busy-waits for the time: the baseline of an absolute budget.
inline void SpinFor(std::chrono::nanoseconds time)
{
    const auto until = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < until)
    {
    }
}
}
