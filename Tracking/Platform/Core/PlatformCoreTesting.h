#pragma once
#include <cstdint>

// Seams of the platform core for tests: the wall clock behind stopwatches and
// timed waits, and the deadline arithmetic of a timed wait.

struct PLWallTime
{
    int64_t seconds;
    int32_t microseconds;
};

using PLWallClockSource = PLWallTime (*)();
// Makes the stopwatches and timed waits read this clock (null: the real one)
// and returns the previous source.
PLWallClockSource PLSetWallClockSourceForTests(PLWallClockSource source);

struct PLDeadline
{
    int64_t seconds;
    int64_t nanoseconds;
};
// The absolute deadline of a timed wait of the given length started at now.
PLDeadline PLTimedWaitDeadline(PLWallTime now, uint32_t milliseconds);

// Makes every PLThreadCreate fail (answer null, as when the system refuses a
// thread) while set.
void PLSetThreadCreationRefusedForTests(bool refused);
