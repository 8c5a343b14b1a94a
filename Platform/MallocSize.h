#pragma once
#include <cstddef>

#include "Platform/AddressBitmap.h"

namespace orvex::platform
{
// The system heap's block-size query. Linux's malloc_usable_size is undefined
// on pointers the heap did not hand out, so the engine registers the blocks
// of its new/delete allocator here, and the query answers 0 for any other
// pointer (including pointers inside a registered block). Thread-safe.
AddressBitmap::SetResult TrackHeapBlock(void* block);
// Forgets a block; answers whether it was registered.
bool UntrackHeapBlock(void* block);
size_t MallocSize(const void* block);
// Bookkeeping bytes of the registry.
size_t GetHeapTrackingBookkeeping();
}
