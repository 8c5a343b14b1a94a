#pragma once

// Number of processors from the system (online processors), read once and
// kept. The environment variable ORVEX_PROCESSOR_COUNT, when set to a positive
// number, stands in for the system's answer; so does an override set in code.
int GetProcessorCount();

// Replaces the processor count (tests size the job system with it: 1 gives no
// worker, 4 gives three). A count of 0 or less returns to the system's value.
void SetProcessorCountOverride(int count);
