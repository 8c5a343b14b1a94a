#pragma once
// The largest heap block a piece of work takes on the calling thread, seen
// through the address sanitizer's allocation hook: a reader that allocates
// what a file merely declares shows here even when it then fails. Header
// only. Builds without the sanitizer see nothing (CanSeeHeapBlocks false).
#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                         void (*freeHook)(const volatile void*));
#endif

namespace orvex::test
{
namespace heap_blocks
{
inline thread_local bool t_Watching = false;
inline std::atomic<size_t> g_Largest{0};

inline void OnMalloc(const volatile void*, size_t size)
{
    if (!t_Watching)
        return;
    size_t seen = g_Largest.load(std::memory_order_relaxed);
    while (size > seen && !g_Largest.compare_exchange_weak(seen, size, std::memory_order_relaxed))
    {
    }
}

inline void OnFree(const volatile void*) {}
}

inline bool CanSeeHeapBlocks()
{
#if defined(__SANITIZE_ADDRESS__)
    static const bool installed =
        __sanitizer_install_malloc_and_free_hooks(&heap_blocks::OnMalloc, &heap_blocks::OnFree) != 0;
    return installed;
#else
    return false;
#endif
}

// Runs work; answers the size of the largest block it took on this thread.
template<class Work>
size_t LargestHeapBlockDuring(Work&& work)
{
    CanSeeHeapBlocks();
    heap_blocks::g_Largest.store(0);
    heap_blocks::t_Watching = true;
    work();
    heap_blocks::t_Watching = false;
    return heap_blocks::g_Largest.load();
}
}
