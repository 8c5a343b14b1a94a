#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Utilities/TempString.h"

class BaseAllocator;
struct LowLevelAllocator;
template<class LLAllocator>
class OrvexDefaultAllocator;

// Answered by AddCustomAllocator when the custom table is full.
constexpr MemLabelId kMemInvalidCustomLabel = static_cast<MemLabelId>(-1);

// Label flag: the label is served by a temporary allocator.
enum { kMemLabelFlagTemporary = 2 };

// The one memory manager. Before the standard allocators are built (and again
// after teardown) every label is served by the fallback allocator; in between
// each label is served by its own allocator, TempAlloc by the calling thread's
// temporary stack. Blocks are freed and resized through their owner.
class MemoryManager
{
public:
    typedef OrvexDefaultAllocator<LowLevelAllocator> DefaultAllocator;

    void* Allocate(size_t size, uint32_t align, MemLabelId label, uint32_t options = kAllocateOptionNone,
                   const char* file = "", int line = 0);
    void* Reallocate(void* ptr, size_t size, uint32_t align, MemLabelId label,
                     uint32_t options = kAllocateOptionNone, const char* file = "", int line = 0);
    void Deallocate(void* ptr, MemLabelId label);

    // The global operators' entry points (label NewDelete).
    void* AllocateForOperatorNew(size_t size, uint32_t align, const char* file);
    void DeallocateForOperatorDelete(void* ptr);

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

    bool IsActive() const { return s_Active.load(std::memory_order_relaxed); }
    bool AreAllocatorsSetUp() const { return m_AllocatorsSetUp; }
    int GetRegisteredAllocatorCount() const { return m_NumRegistered; }
    BaseAllocator* GetRegisteredAllocator(int index) const;
    BaseAllocator* GetFallbackAllocator() const { return m_Fallback; }
    // The per-thread temporary allocator (null unless active).
    BaseAllocator* GetTempAllocator() const { return m_TempAllocator; }
    uint32_t GetLabelFlags(MemLabelId label) const;

    // Bytes of the static arena the manager and its allocators occupy.
    static size_t GetStaticArenaUsed();
    enum : size_t { kStaticArenaSize = 11800, kMaxRegisteredAllocators = 16 };

private:
    friend MemoryManager& GetMemoryManager();
    MemoryManager();
    void InitializeDefaultAllocators();
    void RegisterAllocator(BaseAllocator* allocator);
    BaseAllocator* AllocatorForLabel(MemLabelId label) const;
    // The job allocator while active (it is the manager's own type then).
    class ThreadsafeLinearAllocator* JobAllocator() const
    {
        return reinterpret_cast<class ThreadsafeLinearAllocator*>(m_JobAllocator);
    }
    // The bodies of Allocate and Deallocate, inlined into the entry points.
    inline void* AllocateInline(size_t size, uint32_t align, MemLabelId label, uint32_t options, const char* file,
                                int line);
    inline void DeallocateInline(void* ptr, MemLabelId label);
    static void* AllocateGeneral(size_t size, uint32_t align, MemLabelId label, uint32_t options, const char* file,
                                 int line);
    static void DeallocateGeneral(void* ptr, MemLabelId label);
    // A default label's release that the allocator's fast part left undecided
    // (-1) or found to be none of its blocks (0).
    static void FreeDefaultUndecided(DefaultAllocator* allocator, void* ptr, int released);
    // The entry points' fast paths (MemoryMacros.h).
    friend void* orvex::allocation::AllocateTemp(size_t, uint32_t, MemLabelId, uint32_t, const char*, int);
    friend void* orvex::allocation::AllocateJob(size_t, uint32_t, MemLabelId, uint32_t, const char*, int);
    friend void* orvex::allocation::AllocateDefault(orvex::allocation::DefaultLabelAllocator*, size_t);
    friend void* orvex::allocation::AllocateGeneral(size_t, uint32_t, MemLabelId, uint32_t, const char*, int);
    friend void orvex::allocation::FreeTemp(void*, MemLabelId);
    friend void orvex::allocation::FreeJob(void*, MemLabelId);
    friend void orvex::allocation::FreeDefault(orvex::allocation::DefaultLabelAllocator*, void*);
    friend void orvex::allocation::FreeGeneral(void*, MemLabelId);
    friend void* NewWithLabel(size_t, MemLabelId, bool, uint32_t, const char*, int);
    friend void DeleteWithLabel(void*, MemLabelId) noexcept;

    struct LabelEntry
    {
        BaseAllocator* allocator;
        uint32_t flags;
        // The allocator is one of the manager's default allocators: called
        // without a virtual dispatch.
        bool isDefaultAllocator;
    };

    int m_NumRegistered;
    BaseAllocator* m_Registered[kMaxRegisteredAllocators];
    // Allocators of a torn-down manager that still own blocks: a block freed
    // after teardown is found in them and released.
    int m_NumRetired;
    BaseAllocator* m_Retired[kMaxRegisteredAllocators];
    bool m_AllocatorsSetUp;
    // Static (there is one manager): the temporary fast paths test it with a
    // single load.
    static std::atomic<bool> s_Active;
    BaseAllocator* m_TempAllocator;
    void* m_JobAllocator;
    BaseAllocator* m_NewDeleteAllocator;
    BaseAllocator* m_Fallback;
    class RecursiveMutex* m_CustomMutex;
    std::atomic<uintptr_t> m_Custom[kMemCustomLabelCount];
    uint32_t m_CustomFreeHead;
    LabelEntry m_Labels[kMemLabelCount];
};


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
