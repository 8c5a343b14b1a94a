#pragma once
// Heap allocations counted for a benchmark that must make none in its timed
// loop: the program links with orvex_count_mallocs (bench/CMakeLists.txt),
// which wraps malloc with a counter.
#include <cstdint>

namespace orvex::bench
{
// Every malloc of the process so far.
uint64_t MallocCount();
}
