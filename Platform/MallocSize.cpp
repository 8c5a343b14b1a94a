/*
 * Checks a pointer against the locked registry bitmap before the system heap is asked for its
 * size.
 */
#include "Platform/MallocSize.h"

#include <malloc.h>

namespace orvex::platform
{
pthread_mutex_t heaptracking::g_Lock = PTHREAD_MUTEX_INITIALIZER;
AddressBitmap heaptracking::g_Blocks;

size_t MallocSize(const void* block)
{
    // One bit covers 16 bytes, so 0x1008 would pass as registered whenever 0x1000 is.
    if (!heaptracking::CouldBeBlockStart(block))
        return 0;
    bool known;
    {
        ElidedLock lock(heaptracking::g_Lock);
        known = heaptracking::g_Blocks.Test(block);
    }
    return known ? malloc_usable_size(const_cast<void*>(block)) : 0;
}

size_t GetHeapTrackingBookkeeping()
{
    ElidedLock lock(heaptracking::g_Lock);
    return heaptracking::g_Blocks.GetBookkeepingBytes();
}
}
