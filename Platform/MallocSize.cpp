#include "Platform/MallocSize.h"

#include <malloc.h>

namespace orvex::platform
{
pthread_mutex_t heaptracking::g_Lock = PTHREAD_MUTEX_INITIALIZER;
AddressBitmap heaptracking::g_Blocks;

size_t MallocSize(const void* block)
{
    if (!heaptracking::CouldBeBlockStart(block))
        return 0;
    pthread_mutex_lock(&heaptracking::g_Lock);
    const bool known = heaptracking::g_Blocks.Test(block);
    pthread_mutex_unlock(&heaptracking::g_Lock);
    return known ? malloc_usable_size(const_cast<void*>(block)) : 0;
}

size_t GetHeapTrackingBookkeeping()
{
    pthread_mutex_lock(&heaptracking::g_Lock);
    const size_t bytes = heaptracking::g_Blocks.GetBookkeepingBytes();
    pthread_mutex_unlock(&heaptracking::g_Lock);
    return bytes;
}
}
