#pragma once
#include <cstddef>
#include <cstdint>

// The kit's counted raw blocks (container storage, byte arrays, memory
// buffers), on the platform layer's heap. Kit objects themselves come from the
// engine's global new and delete.
namespace VRIX
{
void* CountedMalloc(size_t size);
void CountedFree(void* block);  // null allowed
void* CountedAlignedAlloc(size_t size, uint32_t alignment);
void CountedAlignedFree(void* block);  // null allowed

// Live blocks of each kind, for leak checks around a tear-down. Only blocks
// actually handed out and given back count.
int32_t LiveBlockCount();
int32_t LiveAlignedBlockCount();

// The largest power of two up to 128 dividing the value (an address or a
// stride): 1 for odd values, 128 for multiples of 128 and for 0.
uint32_t AlignmentOf(uint32_t value);
}
