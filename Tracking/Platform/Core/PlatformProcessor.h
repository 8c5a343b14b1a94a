#pragma once
#include <cstdint>

// The processor's feature word: bit value 2 when the processor has 4-lane
// float and 8-lane 16-bit vector units (the kernels' vector forms need them).
constexpr uint32_t kPLProcessorVectorUnits = 2;
uint32_t PLGetProcessorFeatures();

// The processors this process may run on now (its affinity mask where the
// system has one, else every configured processor); at least 1. A waiter
// that spins for another thread's progress spins only when it is above 1.
uint32_t PLGetUsableProcessorCount();
