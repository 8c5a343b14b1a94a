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

// An eyewear display stood in for tests: while set, PLMatchDisplay answers 1
// for the display codes 1-4, and the predictive-sensor extension keys
// "arpse" (available), "arpso" (open) and "arpsc" (close) find these
// functions (a null one stays missing). Null: the platform's own answers.
struct PLEyewearStandIn
{
    int32_t (*sensorAvailable)();
    int32_t (*sensorOpen)();
    int32_t (*sensorClose)();
};
void PLSetEyewearStandInForTests(const PLEyewearStandIn* standIn);

// Places the configuration document PLGetConfigurationLocation reports:
// folder (ending in '/'), file name and whether it counts among the
// resources. A null folder or name takes it away again.
void PLSetConfigurationLocationForTests(const char* folder, const char* fileName, int32_t isResource);
