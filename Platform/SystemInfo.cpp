/*
 * Resolves the processor count from two atomics: a positive override wins, otherwise a value
 * cached on first need.
 */
#include "Platform/SystemInfo.h"

#include <atomic>
#include <cstdlib>
#include <unistd.h>

namespace
{
std::atomic<int> g_SystemProcessorCount{0};
std::atomic<int> g_ProcessorCountOverride{0};

int ReadSystemProcessorCount()
{
    if (const char* text = std::getenv("ORVEX_PROCESSOR_COUNT"))
    {
        const long fromEnvironment = std::strtol(text, nullptr, 10);
        // Text without a leading number parses as 0, so it falls through to sysconf, as 4096 and
        // above do.
        if (fromEnvironment > 0 && fromEnvironment < 4096)
            return static_cast<int>(fromEnvironment);
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}
}

int GetProcessorCount()
{
    const int overridden = g_ProcessorCountOverride.load(std::memory_order_relaxed);
    if (overridden > 0)
        return overridden;
    int count = g_SystemProcessorCount.load(std::memory_order_relaxed);
    // 0 means not read yet; threads racing here may each read and store, which needs no lock.
    if (count == 0)
    {
        count = ReadSystemProcessorCount();
        g_SystemProcessorCount.store(count, std::memory_order_relaxed);
    }
    return count;
}

void SetProcessorCountOverride(int count)
{
    // Leaves the cached count alone, so clearing the override brings it back.
    g_ProcessorCountOverride.store(count > 0 ? count : 0, std::memory_order_relaxed);
}
