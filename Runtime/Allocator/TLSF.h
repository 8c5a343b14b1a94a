#pragma once
#include <cstddef>

// Two-level segregated fit allocator over one memory block, with its control
// structure at the start of that block. 25 first-level classes of 32 second-
// level classes each; block sizes are multiples of 8, linear in 8-byte steps
// below 256 bytes; 8 bytes of header per block; 24-byte smallest block.
// Every operation is constant time. Not locked.
// Requests are rounded to 16k + 8 bytes, so that every block of an instance
// over 16-aligned memory is 16-aligned: there Malloc already gives what an
// alignment of 16 asks, and Memalign with 16 is Malloc.
namespace tlsf
{
typedef void* Instance;

enum : size_t
{
    kControlSize = 6536,       // bytes of the control structure
    kPoolOverhead = 16,        // bytes of a pool beyond its blocks
    kMinimumBlockSize = 24,
    kMinimumPoolSize = 6576,   // control + overhead + the smallest block
};

// Builds an instance over [memory, memory + bytes) (memory 8-aligned). A
// block below kMinimumPoolSize prints an error and gives null.
Instance Create(void* memory, size_t bytes);

void* Malloc(Instance tlsf, size_t size);
// Aligned allocation; a gap before the block is kept free (at least 32 bytes).
void* Memalign(Instance tlsf, size_t align, size_t size);
// Resizes in place when the neighbouring space allows, otherwise moves the
// block within the instance keeping the alignment; null when it cannot (the
// block is then untouched).
void* Realloc(Instance tlsf, void* ptr, size_t size, size_t align);
void Free(Instance tlsf, void* ptr);
// Usable size of a block (a multiple of 8).
size_t BlockSize(const void* ptr);

// Checks the block chain, the free lists and the bitmaps; answers whether
// everything is consistent.
bool CheckIntegrity(Instance tlsf);
typedef void (*Walker)(void* ptr, size_t size, bool used, void* user);
// Visits every block of the instance's pool; a null walker prints each block.
void WalkPool(Instance tlsf, Walker walker, void* user);
}
