#pragma once
#include <cstddef>
#include <cstdlib>
#include <cstring>

// The system heap, as the allocators take memory from it.
struct LowLevelAllocator
{
    static void* Malloc(size_t size) { return std::malloc(size); }
    static void* Realloc(void* ptr, size_t size) { return std::realloc(ptr, size); }
    static void Free(void* ptr, size_t /*size*/ = 0) { std::free(ptr); }
    static void* Calloc(size_t count, size_t size) { return std::calloc(count, size); }
};
