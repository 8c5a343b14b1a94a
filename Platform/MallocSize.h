#pragma once
#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "Platform/AddressBitmap.h"
#include "Platform/ElidedLock.h"

namespace orvex::platform
{
// The system heap's block-size query. Linux's malloc_usable_size is undefined
// on pointers the heap did not hand out, so the engine registers the blocks
// of its new/delete allocator here, and the query answers 0 for any other
// pointer (including pointers inside a registered block). Registered blocks
// start on 16 bytes, the registry's granularity. Thread-safe.
inline AddressBitmap::SetResult TrackHeapBlock(void* block);
// Forgets a block; answers whether it was registered.
inline bool UntrackHeapBlock(void* block);
size_t MallocSize(const void* block);
// Bookkeeping bytes of the registry.
size_t GetHeapTrackingBookkeeping();
}

namespace orvex::platform
{
namespace heaptracking
{
// Both constant-initialised: usable from the first static constructor on, and
// never destroyed (blocks are freed until the very end of the process).
extern pthread_mutex_t g_Lock;
extern AddressBitmap g_Blocks;

// One bit of the registry stands for 16 bytes, and registered blocks start on
// 16: any other address lies inside a block (or in none).
constexpr uintptr_t kTrackedBlockAlignment = 16;
inline bool CouldBeBlockStart(const void* block)
{
    return block != nullptr && (reinterpret_cast<uintptr_t>(block) & (kTrackedBlockAlignment - 1)) == 0;
}
}

inline AddressBitmap::SetResult TrackHeapBlock(void* block)
{
    if (!heaptracking::CouldBeBlockStart(block))
        return AddressBitmap::kSetFailed;
    ElidedLock lock(heaptracking::g_Lock);
    return heaptracking::g_Blocks.Set(block);
}

inline bool UntrackHeapBlock(void* block)
{
    if (!heaptracking::CouldBeBlockStart(block))
        return false;
    ElidedLock lock(heaptracking::g_Lock);
    return heaptracking::g_Blocks.Clear(block);
}
}
