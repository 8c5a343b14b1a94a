/*
 * This is the slow side of the small-block cache whose fast paths are inline in the header.
 * FreeSmall comes here when a class is full, when the thread's request number is out of date, or
 * when room is 0, as it is before first use and after the thread's end. Each cache is touched by
 * its own thread alone; only the request number and the released count are shared, both atomic.
 */
#include "Runtime/Allocator/LowLevelAllocator.h"

namespace orvex::allocation
{
__thread SmallBlockCache t_SmallBlocks __attribute__((tls_model("initial-exec")));
std::atomic<uint32_t> g_SmallBlockRequest{0};

namespace
{
std::atomic<size_t> g_ReleasedCachedBlocks{0};

void ReleaseCachedSmallBlocks(SmallBlockCache& cache)
{
    size_t released = 0;
    for (uint32_t k = 0; k < SmallBlockCache::kClassCount; ++k)
    {
        for (uint32_t i = 0; i < cache.counts[k]; ++i)
        {
            // The block must be accessible again before the heap takes it back.
            ORVEX_UNPOISON_CACHED_BLOCK(cache.blocks[k][i], SmallBlockCache::ClassRawSize(k));
            std::free(cache.blocks[k][i]);
        }
        released += cache.counts[k];
        cache.counts[k] = 0;
    }
    if (released != 0)
        g_ReleasedCachedBlocks.fetch_add(released, std::memory_order_relaxed);
}

// Its destructor is the thread's end: what the cache holds goes back, and
// nothing more is cached on the thread (the main thread's ends in exit(),
// before static objects are destroyed, which may still free blocks).
struct SmallBlockCacheAtThreadEnd
{
    // Writing this in FreeSmallSlow makes sure the object exists on the thread, so that its
    // destructor runs at the end.
    bool set = false;
    ~SmallBlockCacheAtThreadEnd()
    {
        SmallBlockCache& cache = t_SmallBlocks;
        ReleaseCachedSmallBlocks(cache);
        // With no room, every later FreeSmall falls through to FreeSmallSlow, where kClosed sends
        // the block straight to the heap.
        cache.room = 0;
        cache.state = SmallBlockCache::kClosed;
    }
};
thread_local SmallBlockCacheAtThreadEnd t_SmallBlockCacheAtThreadEnd;
}

void FreeSmallSlow(void* raw, uint32_t k)
{
    SmallBlockCache& cache = t_SmallBlocks;
    // Tested first, so that a release after the thread's end cannot open the cache again with no
    // destructor left to empty it.
    if (cache.state == SmallBlockCache::kClosed)
    {
        std::free(raw);
        return;
    }
    if (cache.state == SmallBlockCache::kUnused)
    {
        // The first block this thread keeps: its end will give them back.
        t_SmallBlockCacheAtThreadEnd.set = true;
        cache.state = SmallBlockCache::kInUse;
        cache.room = SmallBlockCache::kBlocksPerClass;
    }
    const uint32_t request = g_SmallBlockRequest.load(std::memory_order_relaxed);
    if (cache.request != request)
    {
        cache.request = request;
        ReleaseCachedSmallBlocks(cache);
    }
    // Read after a give-back may have reset it. A full class of 8 normally sends raw to the heap;
    // after a give-back n is 0 and raw becomes the first block kept.
    const uint32_t n = cache.counts[k];
    if (n >= cache.room)
    {
        std::free(raw);
        return;
    }
    ORVEX_POISON_CACHED_BLOCK(raw, SmallBlockCache::ClassRawSize(k));
    cache.blocks[k][n] = raw;
    cache.counts[k] = static_cast<uint8_t>(n + 1);
}
}

void LowLevelAllocator::ReleaseThreadCache()
{
    orvex::allocation::ReleaseCachedSmallBlocks(orvex::allocation::t_SmallBlocks);
}

void LowLevelAllocator::ReleaseAllCaches()
{
    // Other threads' caches have no lock, so they are only signalled, and they compare the number
    // in FreeSmall, not in MallocSmall. The caller's own number is left behind too: its next
    // release takes the slow path once and finds nothing to give back.
    orvex::allocation::g_SmallBlockRequest.fetch_add(1, std::memory_order_relaxed);
    ReleaseThreadCache();
}

size_t LowLevelAllocator::GetThreadCachedBlocks()
{
    size_t blocks = 0;
    for (uint32_t k = 0; k < orvex::allocation::SmallBlockCache::kClassCount; ++k)
        blocks += orvex::allocation::t_SmallBlocks.counts[k];
    return blocks;
}

size_t LowLevelAllocator::GetThreadCachedBytes()
{
    size_t bytes = 0;
    // Counts full class sizes: three blocks kept for 100-byte requests are class 6, 104 bytes
    // each, so 312.
    for (uint32_t k = 0; k < orvex::allocation::SmallBlockCache::kClassCount; ++k)
        bytes += orvex::allocation::t_SmallBlocks.counts[k] * orvex::allocation::SmallBlockCache::ClassRawSize(k);
    return bytes;
}

size_t LowLevelAllocator::GetReleasedCachedBlocks()
{
    // Blocks freed directly because their class was full or the cache closed are not included.
    return orvex::allocation::g_ReleasedCachedBlocks.load(std::memory_order_relaxed);
}
