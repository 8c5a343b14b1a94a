#pragma once
#include <cstddef>
#include <cstdint>
#include <new>

#include "Runtime/Allocator/MemoryLabels.h"

// The fast paths of the entry points (MemoryManager.cpp): the calling
// thread's temporary stack, the job allocator, and every other label (its
// default allocator, else the manager's general path). Each keeps its own
// registers, so that the short temporary paths never pay for the default
// allocator's frame; every miss ends in the general path.
namespace orvex::allocation
{
void* AllocateTemp(size_t size, uint32_t align, MemLabelId label, uint32_t options, const char* file, int line);
void* AllocateJob(size_t size, uint32_t align, MemLabelId label, uint32_t options, const char* file, int line);
// The usual request of a label a default allocator serves (alignment up to
// 16, a size above 0); null for anything else and when the heap has no
// memory, which AllocateGeneral then answers (and reports).
void* AllocateDefault(size_t size, MemLabelId label);
void* AllocateGeneral(size_t size, uint32_t align, MemLabelId label, uint32_t options, const char* file, int line);
void FreeTemp(void* ptr, MemLabelId label);
void FreeJob(void* ptr, MemLabelId label);
void FreeDefault(void* ptr, MemLabelId label);
}

// The engine's allocation entry points. Every allocation names a label;
// call sites pass an empty file name and their line as the allocation site.
// Alignments are powers of two; the manager serves at least 16. The entry
// points only choose a fast path, inline: a call with a constant label goes
// straight to its own.
inline void* AllocateWithLabel(size_t size, uint32_t align, MemLabelId label,
                               uint32_t options = kAllocateOptionNone, const char* file = "", int line = 0)
{
    if (label == kMemTempAlloc)
        return orvex::allocation::AllocateTemp(size, align, label, options, file, line);
    if (label == kMemTempJobAlloc)
        return orvex::allocation::AllocateJob(size, align, label, options, file, line);
    // Only the size and label go to the fast path: what a failure reports
    // stays with the caller, where it is mostly constants.
    if (align <= 16)
        if (void* p = orvex::allocation::AllocateDefault(size, label))
            return p;
    return orvex::allocation::AllocateGeneral(size, align, label, options, file, line);
}
void* ReallocateWithLabel(void* ptr, size_t size, uint32_t align, MemLabelId label,
                          uint32_t options = kAllocateOptionNone, const char* file = "", int line = 0);
inline void FreeWithLabel(void* ptr, MemLabelId label)
{
    if (label == kMemTempAlloc)
        return orvex::allocation::FreeTemp(ptr, label);
    if (label == kMemTempJobAlloc)
        return orvex::allocation::FreeJob(ptr, label);
    return orvex::allocation::FreeDefault(ptr, label);
}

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
