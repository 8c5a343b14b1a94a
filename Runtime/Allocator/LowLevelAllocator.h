#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Platform/Sanitizers/AddressSanitizerOn.h"

#if ORVEX_ADDRESS_SANITIZER
// A cached block is out of bounds while it waits, as a freed one would be;
// the heap's own size of the block is what gets poisoned and given back, so
// a block smaller than its class would still show any overrun.
#include <sanitizer/asan_interface.h>
// The sanitizer runtime's block-size query (GCC ships no header of it).
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#define ORVEX_POISON_CACHED_BLOCK(p, n) ASAN_POISON_MEMORY_REGION((p), __sanitizer_get_allocated_size(p))
#define ORVEX_UNPOISON_CACHED_BLOCK(p, n) ASAN_UNPOISON_MEMORY_REGION((p), __sanitizer_get_allocated_size(p))
#else
#define ORVEX_POISON_CACHED_BLOCK(p, n) ((void)(p), (void)(n))
#define ORVEX_UNPOISON_CACHED_BLOCK(p, n) ((void)(p), (void)(n))
#endif

namespace orvex::allocation
{
// Each thread's cache of small system-heap blocks that the default
// allocators released, in front of malloc and free: a freed block of a small
// size class is kept for the thread's next request of that class instead of
// going back to the heap. The blocks are the heap's own (malloc'd, never
// split or joined), so a block freed on another thread than the one that
// allocated it is simply kept by the thread that frees it.
//
// Bounds: raw sizes up to kLargestCachedRawSize, in 16-byte classes (class k
// holds blocks of at least 16k + 8 bytes, which is what the heap hands out
// for any request from 16k - 7 to 16k + 8); at most kBlocksPerClass blocks a
// class, so at most kBytesPerClass bytes a class and kBytesPerThread bytes a
// thread. The largest class holds a 256-byte block with the slack of an
// aligned request at alignment 32 (the kit's aligned blocks ask for size +
// alignment + 7 bytes) and the default allocator's 16-byte header.
//
// Everything a thread holds goes back to the heap when the thread ends (or
// calls MemoryManager::ThreadCleanup), and when the memory manager asks (its
// frame maintenance, a low-memory event, its teardown): the asking thread
// gives its own back at once, every other thread at its next release into
// its cache. After a thread's end nothing more is cached on it.
struct SmallBlockCache
{
    enum : uint32_t
    {
        kClassCount = 20,  // classes 1-19 are used
        kBlocksPerClass = 8,
    };
    enum : size_t
    {
        kLargestCachedRawSize = 16 * (kClassCount - 1) + 8,
        kBytesPerClass = kBlocksPerClass * kLargestCachedRawSize,
        kBytesPerThread = kBlocksPerClass * (16 * (kClassCount - 1) * kClassCount / 2 + 8 * (kClassCount - 1)),
    };
    enum : uint8_t
    {
        kUnused = 0,  // nothing cached yet: the thread-end release is not set up
        kInUse = 1,
        kClosed = 2,  // the thread has ended
    };

    void* blocks[kClassCount][kBlocksPerClass];
    uint8_t counts[kClassCount];
    // kBlocksPerClass while in use, 0 otherwise: the one bound the release
    // path tests.
    uint8_t room;
    uint8_t state;
    // The give-back request this thread answered last.
    uint32_t request;

    // The class of a raw size (1 to kLargestCachedRawSize), and the raw size
    // every block of the class has.
    static uint32_t ClassOf(size_t rawSize) { return static_cast<uint32_t>((rawSize + 7) >> 4); }
    static size_t ClassRawSize(uint32_t k) { return 16 * size_t(k) + 8; }
};
static_assert(SmallBlockCache::kLargestCachedRawSize >= 256 + 32 + 7 + 16, "an aligned 256-byte block is cached");
static_assert(SmallBlockCache::kBytesPerThread == 25536, "the bound the cache documents");

// Constant-initialised and trivially destructible, so that the fast paths
// reach it with one thread-pointer-relative access and no guard.
extern __thread SmallBlockCache t_SmallBlocks __attribute__((tls_model("initial-exec")));
// Raised by every give-back request; each thread compares it with its own.
extern std::atomic<uint32_t> g_SmallBlockRequest;

// The release path off the usual one (LowLevelAllocator.cpp).
void FreeSmallSlow(void* raw, uint32_t k);
}

// The system heap, as the allocators take memory from it. Small blocks of
// the default allocators go through the calling thread's SmallBlockCache
// (MallocSmall/FreeSmall); everything else goes straight to the heap.
struct LowLevelAllocator
{
    static void* Malloc(size_t size) { return std::malloc(size); }
    static void* Realloc(void* ptr, size_t size) { return std::realloc(ptr, size); }
    static void Free(void* ptr, size_t /*size*/ = 0) { std::free(ptr); }
    static void* Calloc(size_t count, size_t size) { return std::calloc(count, size); }

    enum : size_t { kLargestCachedRawSize = orvex::allocation::SmallBlockCache::kLargestCachedRawSize };
    // The raw size a request of rawSize bytes is made with: a small one is
    // raised to its class's size (the heap would hand out that much anyway),
    // so that the block can serve any request of its class when cached.
    static size_t CachedRawSize(size_t rawSize)
    {
        return rawSize <= kLargestCachedRawSize ? ((rawSize + 7) & ~size_t(15)) + 8 : rawSize;
    }
    // A block of at least rawSize bytes (1 to kLargestCachedRawSize), from the
    // thread's cache when it holds one of the class, else from the heap.
    static void* MallocSmall(size_t rawSize)
    {
        using orvex::allocation::SmallBlockCache;
        const uint32_t k = SmallBlockCache::ClassOf(rawSize);
        SmallBlockCache& cache = orvex::allocation::t_SmallBlocks;
        const uint32_t n = cache.counts[k];
        if (__builtin_expect(n == 0, 0))
            return std::malloc(SmallBlockCache::ClassRawSize(k));
        cache.counts[k] = static_cast<uint8_t>(n - 1);
        void* raw = cache.blocks[k][n - 1];
        ORVEX_UNPOISON_CACHED_BLOCK(raw, SmallBlockCache::ClassRawSize(k));
        return raw;
    }
    // Releases a block that was asked for with at least CachedRawSize(rawSize)
    // bytes (rawSize up to kLargestCachedRawSize), on any thread.
    static void FreeSmall(void* raw, size_t rawSize)
    {
        using orvex::allocation::SmallBlockCache;
        const uint32_t k = SmallBlockCache::ClassOf(rawSize);
        SmallBlockCache& cache = orvex::allocation::t_SmallBlocks;
        const uint32_t n = cache.counts[k];
        if (__builtin_expect(n >= cache.room ||
                                 cache.request != orvex::allocation::g_SmallBlockRequest.load(std::memory_order_relaxed),
                             0))
            return orvex::allocation::FreeSmallSlow(raw, k);
        ORVEX_POISON_CACHED_BLOCK(raw, SmallBlockCache::ClassRawSize(k));
        cache.blocks[k][n] = raw;
        cache.counts[k] = static_cast<uint8_t>(n + 1);
    }

    // Gives every block the calling thread's cache holds back to the heap.
    static void ReleaseThreadCache();
    // Gives the calling thread's blocks back at once and asks every other
    // thread to give its own back at its next release.
    static void ReleaseAllCaches();
    // The calling thread's cached blocks and their bytes.
    static size_t GetThreadCachedBlocks();
    static size_t GetThreadCachedBytes();
    // Blocks any cache has given back to the heap so far (all threads).
    static size_t GetReleasedCachedBlocks();
};
