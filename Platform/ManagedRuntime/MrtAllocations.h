#pragma once
#include <cstdint>

namespace mrt
{
// The objects, arrays and strings the calling thread allocated through the
// runtime so far: what shows that a call allocates no managed memory.
uint64_t GetThreadAllocationCount();
}
