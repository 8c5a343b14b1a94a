#include "Tracking/Base/KitMemory.h"

#include <atomic>

#include "Tracking/Platform/Core/PlatformCore.h"

namespace VRIX
{
namespace
{
// Blocks are taken and given back on every kit thread: relaxed atomics.
std::atomic<int32_t> g_LiveBlocks{0};
std::atomic<int32_t> g_LiveAlignedBlocks{0};
}

void* CountedMalloc(size_t size)
{
    void* block = PLMalloc(size);
    if (block != nullptr)
        g_LiveBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void CountedFree(void* block)
{
    if (block == nullptr)
        return;
    g_LiveBlocks.fetch_sub(1, std::memory_order_relaxed);
    PLFree(block);
}

void* CountedAlignedAlloc(size_t size, uint32_t alignment)
{
    void* block = PLAlignedAlloc(size, alignment);
    if (block != nullptr)
        g_LiveAlignedBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void CountedAlignedFree(void* block)
{
    if (block == nullptr)
        return;
    g_LiveAlignedBlocks.fetch_sub(1, std::memory_order_relaxed);
    PLAlignedFree(block);
}

int32_t LiveBlockCount()
{
    return g_LiveBlocks.load(std::memory_order_relaxed);
}

int32_t LiveAlignedBlockCount()
{
    return g_LiveAlignedBlocks.load(std::memory_order_relaxed);
}

uint32_t AlignmentOf(uint32_t value)
{
    const uint32_t lowest = value & (~value + 1);
    return value == 0 || lowest > 128 ? 128 : lowest;
}
}
