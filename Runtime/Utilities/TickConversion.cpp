/*
 * Scales tick durations to nanoseconds with a ratio fetched on first use and cached in atomics;
 * the test hook swaps the ratio and clears the flag.
 */
#include "Runtime/Utilities/TickConversion.h"

#include <atomic>

#include "Platform/PlatformTime.h"

namespace
{
std::atomic<bool> g_TimebaseInitialized{false};
std::atomic<uint64_t> g_TimebaseNumer{0};
std::atomic<uint64_t> g_TimebaseDenom{0};
}

uint64_t TicksToNanoseconds(uint64_t ticks)
{
    if (!g_TimebaseInitialized.load(std::memory_order_acquire))
    {
        // Two threads may both fetch on the first call; they store the same values.
        const orvex::platform::TimebaseInfo info = orvex::platform::GetTimebaseInfo();
        g_TimebaseNumer.store(info.numer, std::memory_order_relaxed);
        g_TimebaseDenom.store(info.denom, std::memory_order_relaxed);
        // Stored last with release, so a thread whose acquire load sees true also sees both
        // numbers.
        g_TimebaseInitialized.store(true, std::memory_order_release);
    }
    const uint64_t denom = g_TimebaseDenom.load(std::memory_order_relaxed);
    if (denom == 0)
        return 0;
    return ticks * g_TimebaseNumer.load(std::memory_order_relaxed) / denom;
}

void SetTickTimebaseForTests(uint32_t numer, uint32_t denom)
{
    orvex::platform::SetTimebaseInfoForTests(numer, denom);
    // Cleared after the new timebase is set, so the refetch picks it up.
    g_TimebaseInitialized.store(false, std::memory_order_release);
}
