#pragma once
#include <cstddef>
#include <cstdint>

#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/Utilities/TempString.h"

class BaseAllocator;

// Label flag: the label is served by a temporary allocator.
enum { kMemLabelFlagTemporary = 2 };

// The one memory manager. Before the standard allocators are built (and again
// after teardown) every label is served by the fallback allocator; in between
// each label is served by its own allocator, TempAlloc by the calling thread's
// temporary stack. Blocks are freed and resized through their owner.
class MemoryManager
{
public:
    void* Allocate(size_t size, uint32_t align, MemLabelId label, uint32_t options = kAllocateOptionNone,
                   const char* file = "", int line = 0);
    void* Reallocate(void* ptr, size_t size, uint32_t align, MemLabelId label,
                     uint32_t options = kAllocateOptionNone, const char* file = "", int line = 0);
    void Deallocate(void* ptr, MemLabelId label);

    // The allocator of a built-in label, or of the custom entry of a label from
    // 110 up; null for a label that names none.
    BaseAllocator* GetAllocator(MemLabelId label) const;
    // The allocator that owns ptr, or null.
    BaseAllocator* GetAllocatorContainingPtr(const void* ptr);
    // Frees a block whose label is not known.
    void DeallocateByOwner(void* ptr);

    // Gives the calling thread its temporary stack (size 0: 1 MiB on the main
    // thread, 64 KiB elsewhere); on the main thread's first call it builds the
    // standard allocators. Every engine thread calls it first.
    void ThreadInitialize(size_t size = 0);
    // Releases the calling thread's temporary stack; on the main thread it
    // tears every allocator down. Every engine thread calls it last.
    void ThreadCleanup();
    // Per-frame work of the calling thread's temporary stack and of every
    // registered allocator.
    void FrameMaintenance(bool cleanup = false);
    // Per-frame work of the calling thread's temporary stack alone.
    void TempFrameMaintenance();
    // Resizes the calling thread's (empty) temporary stack block.
    bool SetTempAllocatorSize(size_t size);

    // Called by the unused-asset unload around its marking step; nothing to do.
    void BeginUnusedAssetsMarking() {}
    void EndUnusedAssetsMarking() {}

    // Custom labels: an allocator served under a new label from 110 up
    // (kMemInvalidCustomLabel when the table is full), and its release.
    MemLabelId AddCustomAllocator(BaseAllocator* allocator);
    void RemoveCustomAllocator(MemLabelId label);

    bool IsActive() const;
    bool AreAllocatorsSetUp() const;
    int GetRegisteredAllocatorCount() const;
    BaseAllocator* GetRegisteredAllocator(int index) const;
    BaseAllocator* GetFallbackAllocator() const;
    BaseAllocator* GetTempAllocator() const;
    uint32_t GetLabelFlags(MemLabelId label) const;

private:
    friend MemoryManager& GetMemoryManager();
    MemoryManager();
};

enum : int32_t { kMemInvalidCustomLabel = -1 };

// The single manager, built on first use.
MemoryManager& GetMemoryManager();

// Engine start-up (main thread): the main thread's temporary stack and the
// standard allocators. Engine shutdown: their teardown.
void InitializeMainThreadAllocators();
void CleanupThreadAllocators();

// The fatal out-of-memory report: printed on the plain channel and logged.
void OutOfMemoryError(size_t size, uint32_t align, MemLabelId label, int line, const char* file);
// Appends the overview of the registered allocators to text.
void PrintMemoryOverview(TempString& text);
