#include "Platform/PlatformTime.h"

#include <atomic>
#include <ctime>

namespace orvex::platform
{
namespace
{
// numer in the high half, denom in the low half: one atomic word, so a reader
// never sees half of a change.
std::atomic<uint64_t> g_Timebase{(uint64_t(1) << 32) | 1u};
std::atomic<int64_t> g_MonotonicOffset{0};
}

uint64_t GetMonotonicTicks()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec) +
           static_cast<uint64_t>(g_MonotonicOffset.load(std::memory_order_relaxed));
}

void SetMonotonicOffsetForTests(int64_t nanoseconds)
{
    g_MonotonicOffset.store(nanoseconds, std::memory_order_relaxed);
}

TimebaseInfo GetTimebaseInfo()
{
    const uint64_t packed = g_Timebase.load(std::memory_order_acquire);
    return TimebaseInfo{static_cast<uint32_t>(packed >> 32), static_cast<uint32_t>(packed)};
}

void SetTimebaseInfoForTests(uint32_t numer, uint32_t denom)
{
    g_Timebase.store((uint64_t(numer) << 32) | denom, std::memory_order_release);
}
}
