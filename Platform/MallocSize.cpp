#include "Platform/MallocSize.h"

#include <malloc.h>
#include <pthread.h>

#include <cstdint>

namespace orvex::platform
{
namespace
{
// Both constant-initialised: usable from the first static constructor on, and
// never destroyed (blocks are freed until the very end of the process).
pthread_mutex_t g_HeapTrackingLock = PTHREAD_MUTEX_INITIALIZER;
AddressBitmap g_HeapBlocks;

struct HeapTrackingLock
{
    HeapTrackingLock() { pthread_mutex_lock(&g_HeapTrackingLock); }
    ~HeapTrackingLock() { pthread_mutex_unlock(&g_HeapTrackingLock); }
};
}

AddressBitmap::SetResult TrackHeapBlock(void* block)
{
    HeapTrackingLock lock;
    return g_HeapBlocks.Set(block);
}

bool UntrackHeapBlock(void* block)
{
    if (block == nullptr || (reinterpret_cast<uintptr_t>(block) & 7) != 0)
        return false;
    HeapTrackingLock lock;
    return g_HeapBlocks.Clear(block);
}

size_t MallocSize(const void* block)
{
    // Heap blocks start 8-aligned at least; anything else is inside a block.
    if (block == nullptr || (reinterpret_cast<uintptr_t>(block) & 7) != 0)
        return 0;
    {
        HeapTrackingLock lock;
        if (!g_HeapBlocks.Test(block))
            return 0;
    }
    return malloc_usable_size(const_cast<void*>(block));
}

size_t GetHeapTrackingBookkeeping()
{
    HeapTrackingLock lock;
    return g_HeapBlocks.GetBookkeepingBytes();
}
}
