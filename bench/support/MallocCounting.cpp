/*
 * Counts the malloc calls that the linker's wrapping sends here and passes each on to the real
 * one.
 */
#include "bench/support/MallocCounting.h"

#include <atomic>
#include <cstddef>

extern "C" void* __real_malloc(size_t size);

namespace
{
std::atomic<uint64_t> g_Mallocs{0};
}

extern "C" void* __wrap_malloc(size_t size)
{
    // Atomic because threads may allocate at once; only the total matters, so no ordering is
    // needed.
    g_Mallocs.fetch_add(1, std::memory_order_relaxed);
    return __real_malloc(size);
}

uint64_t orvex::bench::MallocCount()
{
    return g_Mallocs.load();
}
