#pragma once
#include <cstdint>

namespace orvex::platform
{
// The monotonic tick counter and its timebase: nanoseconds = ticks * numer / denom.
// Here the counter runs in nanoseconds (CLOCK_MONOTONIC), so the timebase is 1/1.
uint64_t GetMonotonicTicks();

struct TimebaseInfo
{
    uint32_t numer;
    uint32_t denom;
};
TimebaseInfo GetTimebaseInfo();

// Makes GetMonotonicTicks read that many nanoseconds later (earlier when
// negative), as on a machine up that much longer (the counter counts from
// start-up). Tests only; 0 restores the real reading.
void SetMonotonicOffsetForTests(int64_t nanoseconds);

// Makes GetTimebaseInfo answer another timebase, as a device with a slower
// counter would (the phone's is 125/3). Tests only; (1, 1) restores the real one.
void SetTimebaseInfoForTests(uint32_t numer, uint32_t denom);
}
