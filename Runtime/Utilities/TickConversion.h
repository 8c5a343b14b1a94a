#pragma once
#include <cstdint>

// Converts a duration measured with the monotonic tick counter into
// nanoseconds: ticks * numer / denom in unsigned 64-bit arithmetic (the
// multiplication first). The timebase is asked of the system once per process;
// a denominator of 0 gives 0.
uint64_t TicksToNanoseconds(uint64_t ticks);

// Tests only: makes the system answer another timebase and forgets the cached
// one, so the next conversion fetches it again.
void SetTickTimebaseForTests(uint32_t numer, uint32_t denom);
