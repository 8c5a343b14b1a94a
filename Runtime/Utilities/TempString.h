#pragma once
#include <cstdarg>
#include <cstddef>
#include <new>
#include <string>

#include "Runtime/Allocator/MemoryMacros.h"

// Standard-library allocator over the per-thread temporary stack (label
// TempAlloc, alignment 16). Buffers are rounded up to a multiple of 16 bytes.
template<class T>
struct TempStringAllocator
{
    typedef T value_type;

    TempStringAllocator() noexcept = default;
    template<class U>
    TempStringAllocator(const TempStringAllocator<U>&) noexcept {}

    T* allocate(size_t count)
    {
        const size_t bytes = (count * sizeof(T) + 15) & ~static_cast<size_t>(15);
        void* p = AllocateWithLabel(bytes, 16, kMemTempAlloc, kAllocateOptionNone, "", __LINE__);
        if (p == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) noexcept { FreeWithLabel(p, kMemTempAlloc); }

    template<class U>
    bool operator==(const TempStringAllocator<U>&) const noexcept { return true; }
    template<class U>
    bool operator!=(const TempStringAllocator<U>&) const noexcept { return false; }
};

// A string for texts built and dropped within one function on one thread:
// short texts stay inside the object, longer ones live on the temporary stack.
typedef std::basic_string<char, std::char_traits<char>, TempStringAllocator<char>> TempString;

// printf-style formatting through a 10,240-byte stack buffer: output longer
// than 10,239 characters is cut.
enum { kFormatBufferSize = 10240 };
// Formats into a buffer of kFormatBufferSize characters; answers the length
// kept (longer texts are cut, errors give an empty text). FormatTemp and
// Format both format through it.
size_t FormatIntoBuffer(char (&buffer)[kFormatBufferSize], const char* format, va_list args);
TempString FormatTemp(const char* format, ...) __attribute__((format(printf, 1, 2)));
TempString FormatTempV(const char* format, va_list args);

// first, then the separator only when first and second are both non-empty, then second.
TempString JoinTemp(const char* first, const char* separator, const char* second);
