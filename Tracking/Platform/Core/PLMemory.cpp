// The platform layer's heap: the engine's memory manager under MallocFree.
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/Core/PlatformCoreInternal.h"

// A failed request answers null quietly: the layer reports through its results.
void* PLMalloc(size_t size)
{
    return AllocateWithLabel(size, 16, kMemMallocFree, kAllocateOptionReturnNullIfOutOfMemory, "", __LINE__);
}

void PLFree(void* block)
{
    if (block != nullptr)
        FreeWithLabel(block, kMemMallocFree);
}

void* PLRealloc(void* block, size_t size)
{
    // Takes blocks from PLMalloc, not from PLAlignedAlloc, whose pointer lies inside its raw
    // block.
    return ReallocateWithLabel(block, size, 16, kMemMallocFree, kAllocateOptionReturnNullIfOutOfMemory, "",
                               __LINE__);
}

void* PLAlignedAlloc(size_t size, uint32_t alignment)
{
    // A power of two shares no bit with itself minus one: 16 & 15 is 0, but 24 & 23 is 16 and is
    // refused.
    if (alignment == 0 || (alignment & (alignment - 1)) != 0)
    {
        PLStoreLastError(kPLErrorInvalidArgument);
        return nullptr;
    }
    // Leaves at least 8 bytes before the aligned block for the raw pointer. With raw at 0x1000 and
    // alignment 64, 0x1000 + 71 rounds down to 0x1040, and the pointer sits at 0x1038.
    const size_t extra = static_cast<size_t>(alignment) + 7;
    if (size > SIZE_MAX - extra)
    {
        PLStoreLastError(kPLErrorFailed);
        return nullptr;
    }
    char* raw = static_cast<char*>(PLMalloc(size + extra));
    if (raw == nullptr)
    {
        PLStoreLastError(kPLErrorFailed);
        return nullptr;
    }
    const uintptr_t address = (reinterpret_cast<uintptr_t>(raw) + extra) & ~static_cast<uintptr_t>(alignment - 1);
    char* block = raw + (address - reinterpret_cast<uintptr_t>(raw));
    std::memcpy(block - sizeof(raw), &raw, sizeof(raw));
    return block;
}

// Accepts only blocks from PLAlignedAlloc, since it reads the raw pointer stored just before the
// block.
void PLAlignedFree(void* block)
{
    if (block == nullptr)
        return;
    void* raw;
    std::memcpy(&raw, static_cast<char*>(block) - sizeof(raw), sizeof(raw));
    PLFree(raw);
}
