#pragma once
#include <cstdint>

#include "Tracking/Platform/Core/PlatformCoreTesting.h"

// Shared between the core's own sources.

// The process identifier the log prints: 0 until the process module's
// first-step hook reads it.
int32_t PLProcessIdentifier();

// The wall clock (or the tests' source in its place).
PLWallTime PLReadWallClock();

// Stores a code below 10 without the range check of PLSetLastError.
void PLStoreLastError(int32_t code);

// Stores the code and answers -1: the common failure return.
inline int PLFail(int32_t code)
{
    PLStoreLastError(code);
    return -1;
}
