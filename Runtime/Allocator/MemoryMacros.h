#pragma once
#include <cstddef>
#include <cstdint>
#include <new>

#include "Runtime/Allocator/MemoryLabels.h"

template<class LLAllocator>
class OrvexDefaultAllocator;
struct LowLevelAllocator;

// The fast paths of the entry points (MemoryManager.cpp): the calling
// thread's temporary stack, the job allocator, and every other label (its
// default allocator, else the manager's general path). Each keeps its own
// registers, so that the short temporary paths never pay for the default
// allocator's frame; every miss ends in the general path.
namespace orvex::allocation
{
typedef OrvexDefaultAllocator<LowLevelAllocator> DefaultLabelAllocator;
// While the manager is active: for each label whose blocks one of the
// default allocators serves and releases on its own (every label but the
// temporary ones and those of the other allocators), that allocator; null
// otherwise. Written only while the standard allocators are built and torn
// down; read with acquire (a GCC atomic on a plain word, so that this header
// stays light).
extern DefaultLabelAllocator* g_DefaultAllocatorOfLabel[kMemLabelCount];
inline DefaultLabelAllocator* DefaultAllocatorOfLabel(MemLabelId label)
{
    if (static_cast<uint32_t>(label) >= kMemLabelCount)
        return nullptr;
    return __atomic_load_n(&g_DefaultAllocatorOfLabel[label], __ATOMIC_ACQUIRE);
}

void* AllocateTemp(size_t size, uint32_t align, MemLabelId label, uint32_t options, const char* file, int line);
void* AllocateJob(size_t size, uint32_t align, MemLabelId label, uint32_t options, const char* file, int line);
// The usual request (alignment up to 16, a size above 0) of a label its
// default allocator serves; null for any other size and when the heap has no
// memory, which AllocateGeneral then answers (and reports).
void* AllocateDefault(DefaultLabelAllocator* allocator, size_t size);
void* AllocateGeneral(size_t size, uint32_t align, MemLabelId label, uint32_t options, const char* file, int line);
void FreeTemp(void* ptr, MemLabelId label);
void FreeJob(void* ptr, MemLabelId label);
void FreeDefault(DefaultLabelAllocator* allocator, void* ptr);
void FreeGeneral(void* ptr, MemLabelId label);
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
    // Only the label's allocator and the size go to the fast path: what a
    // failure reports stays with the caller, where it is mostly constants.
    if (align <= 16)
        if (orvex::allocation::DefaultLabelAllocator* allocator = orvex::allocation::DefaultAllocatorOfLabel(label))
            if (void* p = orvex::allocation::AllocateDefault(allocator, size))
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
    if (orvex::allocation::DefaultLabelAllocator* allocator = orvex::allocation::DefaultAllocatorOfLabel(label))
        return orvex::allocation::FreeDefault(allocator, ptr);
    return orvex::allocation::FreeGeneral(ptr, label);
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
