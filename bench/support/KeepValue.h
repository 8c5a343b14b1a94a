#pragma once
#include <benchmark/benchmark.h>

// Safe forms of benchmark::DoNotOptimize for a variable that is read again.
//
// Google Benchmark 1.7.1 hands a small non-const variable to its barrier
// read-write ("+m,r"). GCC 12 at -O2 can then leave the variable unset for
// the code that reads it after the barrier: valgrind saw a count read after
// the timed loop as uninitialised, and counters came out as garbage. These
// pass the value, or its address, one way only.
namespace orvex::bench
{
// The value counts as used, so the work that made it stays; the variable
// itself is not touched.
template <class T>
inline void KeepValue(const T& value)
{
    benchmark::DoNotOptimize(value);
}

// The optimizer must assume the variable changed (its address escapes into a
// barrier that clobbers memory), so later reads load it again and nothing is
// folded from its known value.
template <class T>
inline void HideValue(T& value)
{
    benchmark::DoNotOptimize(&value);
}
}
