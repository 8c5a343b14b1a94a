/*
 * Routes allocations, releases and resizes to the allocator their label names, with the manager
 * and its built-in allocators carved from one static arena. Until the main thread's first
 * ThreadInitialize the fallback allocator serves requests; that call builds the standard
 * allocators, fills the label table and raises s_Active, and the main thread's ThreadCleanup
 * lowers it again. The fast paths try one allocator and hand a miss to AllocateInline or
 * DeallocateInline. A release refused by the allocator it was tried on goes on to a search by
 * address, so blocks handed out before activation can still be freed after it. Batch scopes add a
 * per-thread way to carve objects from a default allocator.
 */
#include "Runtime/Allocator/MemoryManager.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/BatchAllocation.h"
#include "Runtime/Allocator/DynamicHeapAllocator.h"
#include "Runtime/Allocator/IphoneNewLabelAllocator.h"
#include "Runtime/Allocator/LowLevelAllocator.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Allocator/OrvexDefaultAllocator.h"
#include "Runtime/Allocator/OrvexDefaultAllocatorImpl.h"
#include "Runtime/Allocator/StackAllocator.h"
#include "Runtime/Allocator/TLSAllocator.h"
#include "Runtime/Allocator/ThreadsafeLinearAllocator.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Threads/Thread.h"

using allocutil::ManagerAlignment;

namespace
{
typedef OrvexDefaultAllocator<LowLevelAllocator> DefaultAllocator;
typedef DynamicHeapAllocator<LowLevelAllocator> FallbackAllocator;
typedef TLSAllocator<StackAllocator> TempThreadAllocator;

// The manager and every allocator it builds live here, carved one after
// another and never given back, so building them takes nothing from the heap.
alignas(64) unsigned char g_StaticArena[MemoryManager::kStaticArenaSize];
// Offset of the first unused byte; it only grows. It is a plain word with no lock, so two threads
// must not carve at the same time.
size_t g_StaticArenaUsed = 0;

// Ends the process when the arena is full instead of answering null, so callers use the result
// unchecked. The object is built in place and its storage is never reused.
template<class T, class... Args>
T* CarveFromArena(Args&&... args)
{
    // Rounds the offset up to T's alignment: with 100 bytes used and an alignment of 64, (100 +
    // 63) & ~63 gives 128. An aligned offset means an aligned address only because the arena
    // itself is aligned to 64.
    const size_t start = (g_StaticArenaUsed + alignof(T) - 1) & ~(alignof(T) - 1);
    if (start + sizeof(T) > MemoryManager::kStaticArenaSize)
    {
        std::fputs("MemoryManager: the static allocator arena is exhausted\n", stderr);
        std::abort();
    }
    g_StaticArenaUsed = start + sizeof(T);
    return new (g_StaticArena + start) T(static_cast<Args&&>(args)...);
}

// Null until the first GetMemoryManager and never reset, not even by the teardown. The job fast
// paths read it directly and test it, so they never create the manager themselves.
MemoryManager* g_MemoryManager = nullptr;

// Set while this thread writes an out-of-memory report: an allocation that
// fails inside the report answers null without a second report.
thread_local bool t_InOutOfMemoryReport = false;


// Given to the thread that builds the standard allocators when it asks for no particular size;
// other such threads get kThreadTempSize.
constexpr size_t kMainThreadTempSize = 1024 * 1024;
constexpr size_t kThreadTempSize = 64 * 1024;
// An m_Custom entry holds either the index of the next free entry or an allocator's address.
// Indices run up to and including kMemCustomLabelCount, which ends the free list, so only a value
// above this limit is read as a pointer.
constexpr uintptr_t kCustomEntryLimit = kMemCustomLabelCount;
}

// Raised with release once the allocators and the label table are complete, and read with acquire,
// so a thread that sees true also sees what was built before it.
std::atomic<bool> MemoryManager::s_Active{false};

// The fast entry points read this one word in place of the activity flag and
// the label entry.
DefaultAllocator* orvex::allocation::g_DefaultAllocatorOfLabel[kMemLabelCount];

// Builds the manager on the first call. Nothing guards that step, so the first call must be over
// before a second thread makes one.
MemoryManager& GetMemoryManager()
{
    if (__builtin_expect(g_MemoryManager == nullptr, 0))
    {
        const size_t start = (g_StaticArenaUsed + alignof(MemoryManager) - 1) & ~(alignof(MemoryManager) - 1);
        // Moved on before the constructor runs: the constructor carves the fallback allocator and
        // the mutex from the same arena, and would otherwise place them over the manager being
        // built.
        g_StaticArenaUsed = start + sizeof(MemoryManager);
        static_assert(sizeof(MemoryManager) < MemoryManager::kStaticArenaSize, "the manager fits its arena");
        g_MemoryManager = new (g_StaticArena + start) MemoryManager();
    }
    return *g_MemoryManager;
}

// Includes the padding that alignment left between objects.
size_t MemoryManager::GetStaticArenaUsed()
{
    return g_StaticArenaUsed;
}

// Leaves the manager usable before the standard allocators exist: each built-in label points at
// the fallback allocator.
MemoryManager::MemoryManager()
    : m_NumRegistered(0)
    , m_Registered()
    , m_NumRetired(0)
    , m_Retired()
    , m_AllocatorsSetUp(false)
    , m_TempAllocator(nullptr)
    , m_JobAllocator(nullptr)
    , m_NewDeleteAllocator(nullptr)
    , m_Fallback(nullptr)
    , m_CustomMutex(nullptr)
    , m_CustomFreeHead(0)
{
    // Chains the custom entries into a free list, each holding the index of the next. Four entries
    // would hold 1, 2, 3 and 4, where 4 is past the last and marks the end.
    for (uint32_t i = 0; i < kMemCustomLabelCount; ++i)
        m_Custom[i].store(i + 1, std::memory_order_relaxed);
    // Kept out of m_Registered: the ownership search asks it separately, and the teardown neither
    // retires nor destroys it, so it can serve again afterwards.
    m_Fallback = CarveFromArena<FallbackAllocator>(size_t(1024 * 1024), size_t(0), true, "ALLOC_FALLBACK");
    m_CustomMutex = CarveFromArena<RecursiveMutex>();
    // The flag must stay false here, because AllocateInline and DeallocateInline cast a flagged
    // entry to DefaultAllocator and the fallback is of another type.
    for (LabelEntry& e : m_Labels)
        e = LabelEntry{m_Fallback, 0, false};
}

// The order of registration is the order in which GetAllocatorContainingPtr asks the allocators,
// and the teardown walks it backwards.
void MemoryManager::RegisterAllocator(BaseAllocator* allocator)
{
    if (m_NumRegistered >= static_cast<int>(kMaxRegisteredAllocators))
    {
        std::fputs("MemoryManager: too many allocators\n", stderr);
        std::abort();
    }
    m_Registered[m_NumRegistered++] = allocator;
}

// Runs once, from the main thread's ThreadInitialize. m_AllocatorsSetUp is never cleared, so the
// set is not rebuilt after a teardown.
void MemoryManager::InitializeDefaultAllocators()
{
    BaseAllocator* defaultAllocator = CarveFromArena<DefaultAllocator>("ALLOC_DEFAULT");
    RegisterAllocator(defaultAllocator);
    // Every built-in label starts with the default allocator, and the steps below replace the
    // exceptions. A label not named there stays with this one.
    for (LabelEntry& e : m_Labels)
        e = LabelEntry{defaultAllocator, 0, true};

    // Not registered either: the manager reaches it through m_TempAllocator, which also tells
    // ThreadInitialize whether there are stacks to give.
    m_TempAllocator = CarveFromArena<TempThreadAllocator>("ALLOC_TEMP_THREAD");
    m_Labels[kMemTempAlloc] = LabelEntry{m_TempAllocator, kMemLabelFlagTemporary, false};

    ThreadsafeLinearAllocator* job = CarveFromArena<ThreadsafeLinearAllocator>(256u * 1024u, 64u, "ALLOC_TEMP_JOB");
    m_JobAllocator = job;
    RegisterAllocator(job);
    m_Labels[kMemTempJobAlloc] = LabelEntry{job, kMemLabelFlagTemporary, false};
    // Only the flags change. Allocation still takes the direct path of the default allocator, but
    // the temporary flag keeps this label out of g_DefaultAllocatorOfLabel below, so its releases
    // reach the branch for temporary labels in DeallocateInline.
    m_Labels[kMemTempOverflow].flags = kMemLabelFlagTemporary;

    IphoneNewLabelAllocator* newDelete = CarveFromArena<IphoneNewLabelAllocator>("IOS new_delete");
    m_NewDeleteAllocator = newDelete;
    RegisterAllocator(newDelete);
    m_Labels[kMemNewDelete] = LabelEntry{newDelete, 0, false};

    BaseAllocator* gameObject = CarveFromArena<DefaultAllocator>("ALLOC_GAMEOBJECT");
    RegisterAllocator(gameObject);
    // Replacing the pointer alone is enough: the entry is already flagged as a default allocator,
    // and this one has the same type. The same holds for the graphics and profiler labels.
    m_Labels[kMemBaseObject].allocator = gameObject;

    BaseAllocator* gfx = CarveFromArena<DefaultAllocator>("ALLOC_GFX");
    RegisterAllocator(gfx);
    for (MemLabelId label : {kMemDynamicGeometry, kMemVertexData, kMemImmediateGeometry, kMemGeometry,
                             kMemBatchedGeometry, kMemTexture})
        m_Labels[label].allocator = gfx;

    BaseAllocator* profiler = CarveFromArena<DefaultAllocator>("ALLOC_PROFILER");
    RegisterAllocator(profiler);
    for (MemLabelId label : {kMemProfiler, kMemMemoryProfiler, kMemMemoryProfilerString})
        m_Labels[label].allocator = profiler;

    // Must follow the last change to m_Labels, since the fast paths use this copy and not the
    // label entries. The flag tested here is what makes the cast valid.
    for (uint32_t label = 0; label < kMemLabelCount; ++label)
        if (m_Labels[label].isDefaultAllocator && (m_Labels[label].flags & kMemLabelFlagTemporary) == 0)
            __atomic_store_n(&orvex::allocation::g_DefaultAllocatorOfLabel[label],
                             static_cast<DefaultAllocator*>(m_Labels[label].allocator), __ATOMIC_RELEASE);
    m_AllocatorsSetUp = true;
    // Comes last: from here on other threads use the label table without a lock.
    s_Active.store(true, std::memory_order_release);
}

// Does not answer null for an unknown or removed label but falls back to the Default label's
// allocator; GetAllocator makes the same look-up and answers null instead.
BaseAllocator* MemoryManager::AllocatorForLabel(MemLabelId label) const
{
    if (static_cast<uint32_t>(label) < kMemLabelCount)
        return m_Labels[label].allocator;
    // The subtraction is unsigned, so a label below kMemFirstCustomLabel wraps round to a huge
    // number (one below gives 4294967295) and the single comparison rejects both ends of the
    // range.
    const uint32_t custom = static_cast<uint32_t>(label) - kMemFirstCustomLabel;
    if (custom < kMemCustomLabelCount)
    {
        // Pairs with the release store in AddCustomAllocator, so that the allocator's contents are
        // visible along with its address.
        const uintptr_t value = m_Custom[custom].load(std::memory_order_acquire);
        if (value > kCustomEntryLimit)
            return reinterpret_cast<BaseAllocator*>(value);
    }
    // A label that names no allocator is served like Default.
    return m_Labels[kMemDefault].allocator;
}

BaseAllocator* MemoryManager::GetAllocator(MemLabelId label) const
{
    if (static_cast<uint32_t>(label) < kMemLabelCount)
        return m_Labels[label].allocator;
    const uint32_t custom = static_cast<uint32_t>(label) - kMemFirstCustomLabel;
    if (custom < kMemCustomLabelCount)
    {
        const uintptr_t value = m_Custom[custom].load(std::memory_order_acquire);
        if (value > kCustomEntryLimit)
            return reinterpret_cast<BaseAllocator*>(value);
    }
    return nullptr;
}

// Custom labels carry no flags and answer 0.
uint32_t MemoryManager::GetLabelFlags(MemLabelId label) const
{
    return static_cast<uint32_t>(label) < kMemLabelCount ? m_Labels[label].flags : 0;
}

// Covers the registered allocators only; the fallback, the temporary stacks and the custom
// allocators are not among them.
BaseAllocator* MemoryManager::GetRegisteredAllocator(int index) const
{
    return index >= 0 && index < m_NumRegistered ? m_Registered[index] : nullptr;
}

namespace
{
// Null on a thread without a temporary stack; callers then go on to the general path or the
// Default label.
inline StackAllocator* CurrentThreadStack()
{
    return static_cast<StackAllocator*>(tlsallocator::t_ThreadAllocator);
}
}

// The general path that allocation misses end in. It tries the temporary stack, then the label's
// allocator, and reports a failure unless the caller asked for a plain null.
__attribute__((always_inline)) inline void* MemoryManager::AllocateInline(size_t size, uint32_t align,
                                                                          MemLabelId label, uint32_t options,
                                                                          const char* file, int line)
{
    // An empty request still gets a block of its own, which the caller must release like the
    // others.
    if (size == 0)
        size = 1;
    align = ManagerAlignment(align);
    // Before activation and after teardown the label is ignored, and a failure of the fallback is
    // passed on as null without a report.
    if (__builtin_expect(!s_Active.load(std::memory_order_acquire), 0))
        return m_Fallback->Allocate(size, align);

    if (label == kMemTempAlloc)
    {
        if (StackAllocator* stack = CurrentThreadStack())
        {
            if (void* p = stack->AllocateInBlock(size, align))
                return p;
            if (void* p = stack->Allocate(size, align))
                return p;
        }
        // No stack, or no room on it: the request becomes one of the Default label.
        // DeallocateInline makes the same switch, so the caller can still release the block under
        // kMemTempAlloc. A failure further down is then reported under Default's name.
        label = kMemDefault;
    }
    void* p;
    // The flag proves the allocator's exact type, which allows the direct call; other allocators
    // go through the BaseAllocator interface.
    if (static_cast<uint32_t>(label) < kMemLabelCount && m_Labels[label].isDefaultAllocator)
        p = static_cast<DefaultAllocator*>(m_Labels[label].allocator)->AllocateDirect(size, align);
    else
        p = AllocatorForLabel(label)->Allocate(size, align);
    if (__builtin_expect(p == nullptr, 0) && (options & kAllocateOptionReturnNullIfOutOfMemory) == 0 &&
        !t_InOutOfMemoryReport)
        OutOfMemoryError(size, align, label, line, file);
    return p;
}

__attribute__((always_inline)) inline void MemoryManager::DeallocateInline(void* ptr, MemLabelId label)
{
    if (ptr == nullptr)
        return;
    if (__builtin_expect(!s_Active.load(std::memory_order_acquire), 0))
    {
        // The label says nothing about the block while inactive: it may come from the fallback or
        // from an allocator retired at teardown, so the address decides.
        DeallocateByOwner(ptr);
        return;
    }
    if (label == kMemTempAlloc)
    {
        // The cheap test for the topmost block comes first, then the stack's full attempt. A block
        // neither accepts may have spilled over to the Default label.
        if (StackAllocator* stack = CurrentThreadStack())
            if (stack->DeallocateIfTop(ptr) || stack->TryDeallocate(ptr))
                return;
        label = kMemDefault;
    }
    else if (label == kMemTempJobAlloc || label == kMemTempOverflow)
    {
        // These labels skip the ownership question: the block goes straight to the label's
        // allocator, and no search follows.
        m_Labels[label].allocator->Deallocate(ptr);
        return;
    }
    if (static_cast<uint32_t>(label) < kMemLabelCount && m_Labels[label].isDefaultAllocator)
    {
        // A refusal means the block lives elsewhere, for instance in the fallback because it was
        // allocated before activation.
        if (!static_cast<DefaultAllocator*>(m_Labels[label].allocator)->TryDeallocateDirect(ptr))
            DeallocateByOwner(ptr);
        return;
    }
    if (!AllocatorForLabel(label)->TryDeallocate(ptr))
        DeallocateByOwner(ptr);
}

void* MemoryManager::Allocate(size_t size, uint32_t align, MemLabelId label, uint32_t options, const char* file,
                              int line)
{
    return AllocateInline(size, align, label, options, file, line);
}

void MemoryManager::Deallocate(void* ptr, MemLabelId label)
{
    DeallocateInline(ptr, label);
}

// The operators reach the new/delete allocator without the label dispatch or
// a virtual call: while active it is the manager's own allocator of that type.
void* MemoryManager::AllocateForOperatorNew(size_t size, uint32_t align, const char* file)
{
    // While inactive the shared path hands the request to the fallback; m_NewDeleteAllocator is
    // still null before the first activation.
    if (!s_Active.load(std::memory_order_acquire))
        return AllocateInline(size, align, kMemNewDelete, kAllocateOptionNone, file, 0);
    if (size == 0)
        size = 1;
    void* p = static_cast<IphoneNewLabelAllocator*>(m_NewDeleteAllocator)->Allocate(size, ManagerAlignment(align));
    if (__builtin_expect(p == nullptr, 0) && !t_InOutOfMemoryReport)
        OutOfMemoryError(size, ManagerAlignment(align), kMemNewDelete, 0, file);
    return p;
}

// Mirrors AllocateForOperatorNew: a block handed out by the fallback before activation is refused
// by the new/delete allocator and then found by its address.
void MemoryManager::DeallocateForOperatorDelete(void* ptr)
{
    if (ptr == nullptr)
        return;
    if (!s_Active.load(std::memory_order_acquire))
    {
        DeallocateByOwner(ptr);
        return;
    }
    if (!static_cast<IphoneNewLabelAllocator*>(m_NewDeleteAllocator)->TryDeallocate(ptr))
        DeallocateByOwner(ptr);
}

// Asks the registered allocators first, then the fallback, the custom ones and the temporary
// stacks, and retired ones only while inactive. Null means that none of them claims the address.
BaseAllocator* MemoryManager::GetAllocatorContainingPtr(const void* ptr)
{
    if (ptr == nullptr)
        return nullptr;
    for (int i = 0; i < m_NumRegistered; ++i)
        if (m_Registered[i]->IsActive() && m_Registered[i]->Contains(ptr))
            return m_Registered[i];
    if (m_Fallback->Contains(ptr))
        return m_Fallback;
    {
        // Keeps RemoveCustomAllocator from taking an entry away while its allocator is being
        // asked.
        MutexLock lock(*m_CustomMutex);
        for (std::atomic<uintptr_t>& entry : m_Custom)
        {
            const uintptr_t value = entry.load(std::memory_order_acquire);
            if (value > kCustomEntryLimit && reinterpret_cast<BaseAllocator*>(value)->Contains(ptr))
                return reinterpret_cast<BaseAllocator*>(value);
        }
    }
    if (m_TempAllocator != nullptr && m_TempAllocator->Contains(ptr))
        return m_TempAllocator;
    // m_Retired is filled only by the teardown, which leaves no allocator registered; these still
    // answer for blocks that outlived it.
    if (!s_Active.load(std::memory_order_acquire))
        for (int i = 0; i < m_NumRetired; ++i)
            if (m_Retired[i]->Contains(ptr))
                return m_Retired[i];
    return nullptr;
}

void MemoryManager::DeallocateByOwner(void* ptr)
{
    if (ptr == nullptr)
        return;
    // With no allocator registered the fallback is the first one the search
    // asks: its ownership test and release are one look-up under one lock.
    if (m_NumRegistered == 0 && m_Fallback->TryDeallocate(ptr))
        return;
    // The owner is known by now, so it releases directly. With no owner the block goes to the C
    // heap while active, and is left alone while inactive.
    if (BaseAllocator* owner = GetAllocatorContainingPtr(ptr))
        owner->Deallocate(ptr);
    else if (s_Active.load(std::memory_order_acquire))
        std::free(ptr);
}

// A null pointer makes this an allocation. Whenever a block has to move, the new one is obtained
// before the old one is released, so a failed move leaves the old block valid and still the
// caller's.
void* MemoryManager::Reallocate(void* ptr, size_t size, uint32_t align, MemLabelId label, uint32_t options,
                                const char* file, int line)
{
    if (ptr == nullptr)
        return Allocate(size, align, label, options, file, line);
    // Unlike Allocate, which raises 0 to 1, a size of 0 releases the block here, and the null
    // answer is no failure.
    if (size == 0)
    {
        Deallocate(ptr, label);
        return nullptr;
    }
    align = ManagerAlignment(align);

    if (!s_Active.load(std::memory_order_acquire))
    {
        if (m_Fallback->Contains(ptr))
            return m_Fallback->Reallocate(ptr, size, align);
        // A block of a torn-down allocator moves to the fallback allocator.
        BaseAllocator* owner = GetAllocatorContainingPtr(ptr);
        if (owner == nullptr)
            return nullptr;
        void* fresh = m_Fallback->Allocate(size, align);
        if (fresh == nullptr)
            return nullptr;
        // Copies the smaller of the two sizes: a block of 100 bytes resized to 40 copies 40, and
        // resized to 200 copies 100. The old size must be read before the owner releases the
        // block.
        const size_t oldSize = owner->GetPtrSize(ptr);
        std::memcpy(fresh, ptr, oldSize < size ? oldSize : size);
        owner->Deallocate(ptr);
        return fresh;
    }

    if (label == kMemTempAlloc)
    {
        // When the temporary stacks cannot resize the block, the label becomes Default. The
        // ownership test below then normally finds another owner, and the contents move to a
        // Default block, which DeallocateInline can release under kMemTempAlloc too.
        if (void* p = m_TempAllocator->Reallocate(ptr, size, align))
            return p;
        label = kMemDefault;
    }
    else if (label == kMemTempJobAlloc || label == kMemTempOverflow)
    {
        if (void* p = m_Labels[label].allocator->Reallocate(ptr, size, align))
            return p;
        label = kMemDefault;
    }

    BaseAllocator* allocator = AllocatorForLabel(label);
    // Only a block the label's own allocator holds may be handed to its Reallocate.
    if (allocator->Contains(ptr))
    {
        void* p = allocator->Reallocate(ptr, size, align);
        if (p == nullptr && (options & kAllocateOptionReturnNullIfOutOfMemory) == 0 && !t_InOutOfMemoryReport)
            OutOfMemoryError(size, align, label, line, file);
        return p;
    }
    // Another allocator owns the block: move it. A block nobody owns has no
    // size to copy and must not be freed: the request fails.
    BaseAllocator* owner = GetAllocatorContainingPtr(ptr);
    if (owner == nullptr)
        return nullptr;
    // Runs under the label as it stands now, possibly changed to Default above, and makes its own
    // out-of-memory report.
    void* fresh = Allocate(size, align, label, options, file, line);
    if (fresh == nullptr)
        return nullptr;
    const size_t oldSize = owner->GetPtrSize(ptr);
    std::memcpy(fresh, ptr, oldSize < size ? oldSize : size);
    // Goes to the owner found above and not through the label, which names a different allocator.
    owner->Deallocate(ptr);
    return fresh;
}

// Gives the calling thread its temporary stack; on the main thread the first call also builds the
// standard allocators. A size of 0 picks the default for the thread.
void MemoryManager::ThreadInitialize(size_t size)
{
    size_t defaultSize = kThreadTempSize;
    if (Thread::CurrentThreadIsMainThread() && !m_AllocatorsSetUp)
    {
        // Must run before m_TempAllocator is read below, since this call sets it.
        InitializeDefaultAllocators();
        defaultSize = kMainThreadTempSize;
    }
    TempThreadAllocator* temp = static_cast<TempThreadAllocator*>(m_TempAllocator);
    // Without the standard allocators there is no temporary stack to give;
    // a thread that has one keeps it.
    if (temp == nullptr || temp->GetCurrentAllocator() != nullptr)
        return;
    void* memory = AllocateWithLabel(sizeof(StackAllocator), 16, kMemManager, kAllocateOptionNone, "", __LINE__);
    // The thread goes on without a stack, and its temporary requests are then served under the
    // Default label.
    if (memory == nullptr)
        return;
    StackAllocator* stack = new (memory) StackAllocator(size != 0 ? size : defaultSize, "ALLOC_TEMP_THREAD");
    temp->ThreadInitialize(stack);
}

// On other threads this gives back only what belongs to the calling thread; on the main thread it
// takes the whole manager down.
void MemoryManager::ThreadCleanup()
{
    for (int i = 0; i < m_NumRegistered; ++i)
        m_Registered[i]->ThreadCleanup();
    if (!Thread::CurrentThreadIsMainThread())
    {
        if (m_TempAllocator != nullptr)
            m_TempAllocator->ThreadCleanup();
        // The blocks the thread's cache kept go back with its other memory.
        LowLevelAllocator::ReleaseThreadCache();
        return;
    }
    // A second call on the main thread stops here, because the teardown below clears the pointer.
    if (m_TempAllocator == nullptr)
        return;
    m_TempAllocator->ThreadCleanup();
    // Teardown: every thread's cached blocks go back (the others' at their
    // next release, or when they end).
    LowLevelAllocator::ReleaseAllCaches();
    m_TempAllocator = nullptr;
    // Cleared before s_Active falls: a null entry sends calls to the general path, which then sees
    // the inactive manager and uses the fallback or the search by address.
    for (DefaultAllocator*& entry : orvex::allocation::g_DefaultAllocatorOfLabel)
        __atomic_store_n(&entry, nullptr, __ATOMIC_RELEASE);
    s_Active.store(false, std::memory_order_release);
    // The job allocator's blocks go back to the system. The heap-backed
    // allocators keep answering for their blocks, so that blocks still held
    // (static objects destroyed at exit, say) are released when freed.
    BaseAllocator* const job = m_Labels[kMemTempJobAlloc].allocator;
    // Walks backwards through the order of registration. The job allocator gets an explicit
    // destructor call and no delete, because its storage is part of the static arena.
    for (int i = m_NumRegistered - 1; i >= 0; --i)
    {
        BaseAllocator* allocator = m_Registered[i];
        if (allocator == job)
            allocator->~BaseAllocator();
        else
            m_Retired[m_NumRetired++] = allocator;
        m_Registered[i] = nullptr;
    }
    m_NumRegistered = 0;
    for (LabelEntry& e : m_Labels)
    {
        // The flag below has to fall together with the pointer: a true value would have the
        // fallback treated as a DefaultAllocator.
        e.allocator = m_Fallback;
        e.isDefaultAllocator = false;
    }
}

// After the teardown there is no temporary or registered allocator left to visit, and only the
// caches are released.
void MemoryManager::FrameMaintenance(bool cleanup)
{
    if (m_TempAllocator != nullptr)
        m_TempAllocator->FrameMaintenance(cleanup);
    for (int i = 0; i < m_NumRegistered; ++i)
        m_Registered[i]->FrameMaintenance(cleanup);
    // What the threads' caches of small blocks kept over the frame goes back
    // to the heap.
    LowLevelAllocator::ReleaseAllCaches();
}

void MemoryManager::ReleaseCachedMemory()
{
    LowLevelAllocator::ReleaseAllCaches();
}

void MemoryManager::TempFrameMaintenance()
{
    if (m_TempAllocator != nullptr)
        m_TempAllocator->FrameMaintenance(false);
}

// Affects the calling thread's stack only. Answers false when the thread has none or when the
// stack refuses the new size.
bool MemoryManager::SetTempAllocatorSize(size_t size)
{
    TempThreadAllocator* temp = static_cast<TempThreadAllocator*>(m_TempAllocator);
    StackAllocator* stack = temp ? temp->GetCurrentAllocator() : nullptr;
    if (stack == nullptr)
        return false;
    if (!stack->SetBlockSize(size))
    {
        LogMessage("SetTempAllocatorSize: the temporary stack is in use", 0, "", __LINE__, kLogModeError);
        return false;
    }
    return true;
}

// Takes the head of the free list. On a fresh list the head is 0 and entry 0 holds 1, so the first
// label is kMemFirstCustomLabel, the head becomes 1 and the next label is one higher. The manager
// keeps only the address: it never destroys the allocator, which must live while its label is in
// use.
MemLabelId MemoryManager::AddCustomAllocator(BaseAllocator* allocator)
{
    if (allocator == nullptr)
        return kMemInvalidCustomLabel;
    MutexLock lock(*m_CustomMutex);
    if (m_CustomFreeHead >= kMemCustomLabelCount)
        return kMemInvalidCustomLabel;
    const uint32_t entry = m_CustomFreeHead;
    // The next index has to be read before the store below overwrites it with the allocator's
    // address.
    m_CustomFreeHead = static_cast<uint32_t>(m_Custom[entry].load(std::memory_order_relaxed));
    m_Custom[entry].store(reinterpret_cast<uintptr_t>(allocator), std::memory_order_release);
    return static_cast<MemLabelId>(kMemFirstCustomLabel + entry);
}

// Forgets the allocator without touching its blocks. From then on the search by address no longer
// finds them, so they should be released first.
void MemoryManager::RemoveCustomAllocator(MemLabelId label)
{
    const uint32_t entry = static_cast<uint32_t>(label) - kMemFirstCustomLabel;
    if (entry >= kMemCustomLabelCount)
        return;
    MutexLock lock(*m_CustomMutex);
    // Without this test a second removal would link the entry to itself, and the list would hand
    // out the same label repeatedly.
    if (m_Custom[entry].load(std::memory_order_relaxed) <= kCustomEntryLimit)
        return;  // not in use
    m_Custom[entry].store(m_CustomFreeHead, std::memory_order_release);
    // The entry just freed is the first to be reused, so a label kept past its removal may soon
    // name another allocator.
    m_CustomFreeHead = entry;
}

void InitializeMainThreadAllocators()
{
    GetMemoryManager().ThreadInitialize(0);
}

void CleanupThreadAllocators()
{
    GetMemoryManager().ThreadCleanup();
}

// Lists registered allocators only, so the figures leave out the fallback, the temporary stacks
// and the custom allocators.
void PrintMemoryOverview(TempString& text)
{
    MemoryManager& manager = GetMemoryManager();
    text.append("Memory overview\n\n");
    for (int i = 0; i < manager.GetRegisteredAllocatorCount(); ++i)
    {
        BaseAllocator* a = manager.GetRegisteredAllocator(i);
        text.append(FormatTemp("[ %s ] used: %zuB | peak: %zuB | reserved: %zuB \n", a->GetName(),
                               a->GetAllocatedMemorySize(), a->GetPeakAllocatedMemorySize(),
                               a->GetReservedMemorySize()));
    }
}

void OutOfMemoryError(size_t size, uint32_t align, MemLabelId label, int line, const char* file)
{
    // Only the outermost report clears the flag; a nested one would otherwise re-enable reporting
    // while the first is still being written.
    const bool outer = !t_InOutOfMemoryReport;
    t_InOutOfMemoryReport = true;
    {
        TempString text;
        // Takes the space in one step, so that appending up to this length does not ask for more
        // memory halfway through the report.
        text.reserve(30720);
        text.append(FormatTemp("Could not allocate memory: System out of memory!\n"));
        text.append(FormatTemp("Trying to allocate: %zuB with %d alignment. MemoryLabel: %s\n", size,
                               static_cast<int>(align), GetMemoryLabelName(label)));
        text.append(FormatTemp("Allocation happend at: Line:%d in %s\n", line, file ? file : ""));
        PrintMemoryOverview(text);
        PrintConsole("%s", text.c_str());
        LogMessage(text.c_str(), 0, "", 0, kLogModeFatal, 0);
    }
    if (outer)
        t_InOutOfMemoryReport = false;
}

__attribute__((noinline)) void* MemoryManager::AllocateGeneral(size_t size, uint32_t align, MemLabelId label,
                                                               uint32_t options, const char* file, int line)
{
    return GetMemoryManager().AllocateInline(size, align, label, options, file, line);
}

__attribute__((noinline)) void MemoryManager::DeallocateGeneral(void* ptr, MemLabelId label)
{
    GetMemoryManager().DeallocateInline(ptr, label);
}

// The fast paths of the two temporary labels, each on its own so that none
// pays for the others' registers; every miss ends in the general path by a
// tail call.
__attribute__((noinline)) void* orvex::allocation::AllocateTemp(size_t size, uint32_t align, MemLabelId label,
                                                               uint32_t options, const char* file, int line)
{
    // The usual alignment (up to 16, which the manager raises to 16) alone:
    // the others take the general path.
    if (align <= 16)
        if (StackAllocator* stack = CurrentThreadStack())
            if (MemoryManager::s_Active.load(std::memory_order_acquire))
                if (void* p = stack->AllocateInBlock(size != 0 ? size : 1, 16))
                    return p;
    // Passes the original size and label on, so the general path can try the stack once more with
    // its full Allocate before turning to Default.
    return MemoryManager::AllocateGeneral(size, align, label, options, file, line);
}

__attribute__((noinline)) void* orvex::allocation::AllocateJob(size_t size, uint32_t align, MemLabelId label,
                                                              uint32_t options, const char* file, int line)
{
    MemoryManager* manager = g_MemoryManager;
    if (manager != nullptr && manager->IsActive())
        if (void* p = manager->JobAllocator()->AllocateInCurrentBlock(size != 0 ? size : 1, ManagerAlignment(align)))
            return p;
    return MemoryManager::AllocateGeneral(size, align, label, options, file, line);
}

__attribute__((noinline)) void orvex::allocation::FreeTemp(void* ptr, MemLabelId label)
{
    // Only the topmost block is released here; others go to the general path, which makes the full
    // attempt on the stack.
    if (StackAllocator* stack = CurrentThreadStack())
        if (MemoryManager::s_Active.load(std::memory_order_acquire) && stack->DeallocateIfTop(ptr))
            return;
    MemoryManager::DeallocateGeneral(ptr, label);
}

__attribute__((noinline)) void orvex::allocation::FreeJob(void* ptr, MemLabelId label)
{
    MemoryManager* manager = g_MemoryManager;
    if (manager != nullptr && manager->IsActive() && manager->JobAllocator()->DeallocateFromBlock(ptr))
        return;
    MemoryManager::DeallocateGeneral(ptr, label);
}

// The default labels' fast path, for the label's default allocator (which
// the caller read from g_DefaultAllocatorOfLabel): its usual allocation
// inlined, keeping only the size and the allocator across the heap's call. A
// miss answers null and the caller takes the general path.
__attribute__((noinline)) void* orvex::allocation::AllocateDefault(DefaultAllocator* allocator, size_t size)
{
    return allocator->AllocateSmall(size);
}

__attribute__((noinline)) void* orvex::allocation::AllocateGeneral(size_t size, uint32_t align, MemLabelId label,
                                                                  uint32_t options, const char* file, int line)
{
    return GetMemoryManager().AllocateInline(size, align, label, options, file, line);
}

__attribute__((noinline)) void orvex::allocation::FreeDefault(DefaultAllocator* allocator, void* ptr)
{
    // Every call after the release attempt is the function's last step: the
    // usual path keeps no registers of its own.
    const int released = allocator->ReleaseWithoutWaiting(ptr);
    if (__builtin_expect(released > 0, 1))
        return;
    return MemoryManager::FreeDefaultUndecided(allocator, ptr, released);
}

__attribute__((noinline)) void orvex::allocation::FreeGeneral(void* ptr, MemLabelId label)
{
    MemoryManager::DeallocateGeneral(ptr, label);
}

// Finishes what FreeDefault could not. A negative result is worth a second attempt under the
// allocator's lock; zero goes directly to the search by address, as does a block the locked
// attempt refuses.
__attribute__((noinline)) void MemoryManager::FreeDefaultUndecided(DefaultAllocator* allocator, void* ptr, int released)
{
    if (released < 0 && allocator->TryDeallocateLocked(ptr))
        return;
    // Needs no null test: the allocator came from g_DefaultAllocatorOfLabel, which only an
    // existing manager fills.
    g_MemoryManager->DeallocateByOwner(ptr);
}

namespace
{
// Shared by all threads. Relaxed operations are enough, as the count orders no other data.
std::atomic<size_t> g_LiveBatchChunks{0};
}

// Starts zeroed on each thread, and a null allocator means that no batch is open. The initial-exec
// model reaches it without a call to the TLS resolver.
__thread orvex::allocation::ObjectBatch orvex::allocation::t_ObjectBatch __attribute__((tls_model("initial-exec")));

void orvex::allocation::CountBatchChunk(bool taken)
{
    if (taken)
        g_LiveBatchChunks.fetch_add(1, std::memory_order_relaxed);
    else
        g_LiveBatchChunks.fetch_sub(1, std::memory_order_relaxed);
}

size_t orvex::allocation::GetLiveBatchChunkCount()
{
    return g_LiveBatchChunks.load(std::memory_order_relaxed);
}

namespace
{
// Makes one more attempt within the batch through AllocateInBatch. A request with a larger
// alignment, or of a label served by another allocator, becomes an ordinary allocation instead.
__attribute__((noinline)) void* AllocateInObjectBatchSlow(size_t size, uint32_t align, MemLabelId label)
{
    orvex::allocation::ObjectBatch& batch = orvex::allocation::t_ObjectBatch;
    if (align <= 16 && orvex::allocation::DefaultAllocatorOfLabel(label) == batch.allocator)
        if (void* p = batch.allocator->AllocateInBatch(batch.blocks, size))
            return p;
    return AllocateWithLabel(size, align, label, kAllocateOptionNone, "", __LINE__);
}
}

// The usual carving and otherwise a tail call: the common path saves no registers.
__attribute__((noinline)) void* orvex::allocation::AllocateInObjectBatch(size_t size, uint32_t align, MemLabelId label)
{
    ObjectBatch& batch = t_ObjectBatch;
    if (align <= 16 && DefaultAllocatorOfLabel(label) == batch.allocator)
        if (void* p = batch.allocator->TryAllocateInBatch(batch.blocks, size))
            return p;
    return AllocateInObjectBatchSlow(size, align, label);
}

BatchAllocationScope::BatchAllocationScope(MemLabelId label) : m_Opened(false)
{
    orvex::allocation::ObjectBatch& batch = orvex::allocation::t_ObjectBatch;
    // A batch is already open on this thread: the inner scope leaves m_Opened false, so its
    // destructor does not close the outer one's batch.
    if (batch.allocator != nullptr)
        return;
    // Null for temporary labels and while the manager is inactive; the scope then has no effect.
    batch.allocator = orvex::allocation::DefaultAllocatorOfLabel(label);
    m_Opened = batch.allocator != nullptr;
}

BatchAllocationScope::~BatchAllocationScope()
{
    if (!m_Opened)
        return;
    orvex::allocation::ObjectBatch& batch = orvex::allocation::t_ObjectBatch;
    // Uses the thread's own batch, so a scope must end on the thread that opened it. The allocator
    // is cleared only after it has closed the batch.
    batch.allocator->CloseBatch(batch.blocks);
    batch.allocator = nullptr;
}

void* ReallocateWithLabel(void* ptr, size_t size, uint32_t align, MemLabelId label, uint32_t options,
                          const char* file, int line)
{
    return GetMemoryManager().Reallocate(ptr, size, align, label, options, file, line);
}

void* NewWithLabel(size_t size, MemLabelId label, bool, uint32_t align, const char* file, int line)
{
    return AllocateWithLabel(size, align, label, kAllocateOptionNone, file, line);
}

void DeleteWithLabel(void* ptr, MemLabelId label) noexcept
{
    FreeWithLabel(ptr, label);
}

namespace
{
#define ORVEX_MEMORY_LABEL_NAME(name) #name,
// Built from the shared label list, so the names follow the order of that list and can be indexed
// by label.
const char* const kMemoryLabelNames[kMemLabelCount] = {ORVEX_BUILTIN_MEMORY_LABELS(ORVEX_MEMORY_LABEL_NAME)};
#undef ORVEX_MEMORY_LABEL_NAME
}

// Answers "Custom" for everything outside the built-in range, including values that were never
// handed out as labels.
const char* GetMemoryLabelName(MemLabelId label)
{
    if (static_cast<uint32_t>(label) < kMemLabelCount)
        return kMemoryLabelNames[label];
    return "Custom";
}
