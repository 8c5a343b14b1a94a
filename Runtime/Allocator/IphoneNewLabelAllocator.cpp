/*
 * Blocks come from the system heap, and an address registry is kept in step with them so that
 * TryDeallocate can recognise its own. New blocks pass through Track, which leaves the rare
 * results to TrackedSlowly. Releases take the address out of the registry first and only then free
 * the block.
 */
#include "Runtime/Allocator/IphoneNewLabelAllocator.h"

#include <stdlib.h>

#include <cstddef>
#include <cstring>

#include "Platform/MallocSize.h"
#include "Runtime/Logging/LogAssert.h"

using orvex::platform::AddressBitmap;

void* IphoneNewLabelAllocator::Track(void* block)
{
    if (block == nullptr)
        return nullptr;
    const AddressBitmap::SetResult result = orvex::platform::TrackHeapBlock(block);
    if (result == AddressBitmap::kSetInRegion)
        return block;
    return TrackedSlowly(block, result);
}

void* IphoneNewLabelAllocator::TrackedSlowly(void* block, AddressBitmap::SetResult result)
{
    if (result == AddressBitmap::kSetFailed)
    {
        // An unregistered block would be refused by TryDeallocate, so it goes back and the caller
        // sees a failed allocation.
        free(block);
        return nullptr;
    }
    // The block is registered all the same and stays usable; the message is logged once per
    // allocator.
    if (result == AddressBitmap::kSetInOverflow && !m_RegionOverflowLogged)
    {
        m_RegionOverflowLogged = true;
        LogMessage("Using memoryadresses from more that 16GB of memory", 0, "", __LINE__, kLogModeError);
    }
    return block;
}

void* IphoneNewLabelAllocator::Reallocate(void* ptr, size_t size, uint32_t align)
{
    // realloc promises no more than the heap's own alignment, so a stricter request gets a new
    // block and a copy. Size 0 is left to realloc.
    if (align > kHeapAlignment && size != 0)
    {
        void* block = nullptr;
        if (posix_memalign(&block, align, size) != 0)
            return nullptr;
        if (ptr != nullptr)
        {
            const size_t known = orvex::platform::MallocSize(ptr);
            if (known != 0)
            {
                // Copies the smaller size: shrinking 100 bytes to 40 copies 40, growing 40 to 100
                // copies 40.
                std::memcpy(block, ptr, known < size ? known : size);
                orvex::platform::UntrackHeapBlock(ptr);
                free(ptr);
            }
        }
        return Track(block);
    }
    // Must come before realloc: once the old block is freed, another thread may receive and
    // register the same address, and a late removal would erase that entry.
    if (ptr != nullptr)
        orvex::platform::UntrackHeapBlock(ptr);
    void* block = realloc(ptr, size);
    if (block == nullptr)
    {
        // With size 0 a null result is taken as a release, so the address stays out of the
        // registry.
        if (ptr != nullptr && size != 0)
            Track(ptr);  // the old block stays valid
        return nullptr;
    }
    return Track(block);
}

void IphoneNewLabelAllocator::Deallocate(void* ptr)
{
    if (ptr == nullptr)
        return;
    orvex::platform::UntrackHeapBlock(ptr);
    free(ptr);
}

bool IphoneNewLabelAllocator::Contains(const void* ptr)
{
    return ptr != nullptr && orvex::platform::MallocSize(ptr) != 0;
}

size_t IphoneNewLabelAllocator::GetPtrSize(const void* ptr)
{
    return orvex::platform::MallocSize(ptr);
}
