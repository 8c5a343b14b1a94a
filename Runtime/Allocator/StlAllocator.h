/*
 * Routes container memory to AllocateWithLabel and FreeWithLabel under a label fixed at compile
 * time, and turns a null result into std::bad_alloc.
 */
#pragma once
#include <cstddef>
#include <new>

#include "Runtime/Allocator/MemoryMacros.h"

// Standard-library allocator over a fixed memory label; it also carries the
// older allocator typedefs that the sparsehash tables ask for.
template<class T, MemLabelId Label>
struct StlAllocator
{
    typedef T value_type;
    typedef size_t size_type;
    typedef ptrdiff_t difference_type;
    typedef T* pointer;
    typedef const T* const_pointer;
    typedef T& reference;
    typedef const T& const_reference;
    template<class U>
    struct rebind
    {
        // Keeps the label when a container allocates its own node type instead of T.
        typedef StlAllocator<U, Label> other;
    };

    StlAllocator() noexcept = default;
    template<class U>
    StlAllocator(const StlAllocator<U, Label>&) noexcept {}

    T* allocate(size_t count)
    {
        // Alignments below 16 are raised: an int gets 16, a type aligned to 64 keeps 64.
        const uint32_t align = alignof(T) < 16 ? 16 : static_cast<uint32_t>(alignof(T));
        void* p = AllocateWithLabel(count * sizeof(T), align, Label, kAllocateOptionNone, "", __LINE__);
        if (p == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) noexcept { FreeWithLabel(p, Label); }
    size_t max_size() const noexcept { return static_cast<size_t>(-1) / sizeof(T); }

    // Instances hold no state, so memory from one can be freed through another with the same
    // label.
    template<class U>
    bool operator==(const StlAllocator<U, Label>&) const noexcept { return true; }
    template<class U>
    bool operator!=(const StlAllocator<U, Label>&) const noexcept { return false; }
};
