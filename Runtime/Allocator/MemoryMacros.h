#pragma once
#include <cstddef>
#include <cstdint>
#include <new>

#include "Runtime/Allocator/MemoryLabels.h"

// The engine's allocation entry points. Every allocation names a label;
// call sites pass an empty file name and their line as the allocation site.
// Alignments are powers of two; the manager serves at least 16.
void* AllocateWithLabel(size_t size, uint32_t align, MemLabelId label,
                        uint32_t options = kAllocateOptionNone, const char* file = "", int line = 0);
void* ReallocateWithLabel(void* ptr, size_t size, uint32_t align, MemLabelId label,
                          uint32_t options = kAllocateOptionNone, const char* file = "", int line = 0);
void FreeWithLabel(void* ptr, MemLabelId label);

// Allocation before constructing an object in place, and release after running
// its destructor. rootFlag is accepted for the callers' sake and not used.
void* NewWithLabel(size_t size, MemLabelId label, bool rootFlag, uint32_t align,
                   const char* file = "", int line = 0);
void DeleteWithLabel(void* ptr, MemLabelId label) noexcept;

// Runs the destructor, then releases the object's memory under its label.
// For a class hierarchy, pass the pointer to the most derived object.
template<class T>
inline void DestroyWithLabel(T* object, MemLabelId label) noexcept
{
    if (object == nullptr)
        return;
    object->~T();
    DeleteWithLabel(const_cast<void*>(static_cast<const volatile void*>(object)), label);
}

#define ORVEX_MALLOC(label, size) AllocateWithLabel((size), 16, (label), kAllocateOptionNone, "", __LINE__)
#define ORVEX_MALLOC_ALIGNED(label, size, align) \
    AllocateWithLabel((size), (align), (label), kAllocateOptionNone, "", __LINE__)
#define ORVEX_REALLOC(label, ptr, size) \
    ReallocateWithLabel((ptr), (size), 16, (label), kAllocateOptionNone, "", __LINE__)
#define ORVEX_FREE(label, ptr) FreeWithLabel((ptr), (label))
// ORVEX_NEW(Type, label)(constructor arguments) / ORVEX_DELETE(pointer, label)
#define ORVEX_NEW(type, label) new (NewWithLabel(sizeof(type), (label), true, alignof(type), "", __LINE__)) type
#define ORVEX_DELETE(ptr, label) DestroyWithLabel((ptr), (label))
