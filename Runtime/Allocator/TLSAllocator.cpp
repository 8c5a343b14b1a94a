/*
 * Forwards memory calls to the allocator in the calling thread's thread-local slot, and answers
 * null, false or zero when the thread has none. ThreadInitialize must therefore run on a thread
 * before it allocates; it also enters the allocator in m_Threads, which the statistics sum under
 * m_Mutex. ThreadCleanup undoes both and destroys the allocator.
 */
#include "Runtime/Allocator/TLSAllocator.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Allocator/StackAllocator.h"
#include "Runtime/Logging/LogAssert.h"

// One slot per thread for the one instance: the reason only one may exist.
__thread BaseAllocator* tlsallocator::t_ThreadAllocator = nullptr;
using tlsallocator::t_ThreadAllocator;

namespace
{
int g_TLSAllocatorInstances = 0;
}

// m_Threads() sets the slots to null, which ThreadInitialize takes as free.
template<class A>
TLSAllocator<A>::TLSAllocator(const char* name) : BaseAllocator(name), m_Threads()
{
    if (++g_TLSAllocatorInstances > 1)
        LogMessage("Only one instance of the TLS allocator is allowed because of TLS implementation", 0, "",
                   __LINE__, kLogModeError);
}

template<class A>
TLSAllocator<A>::~TLSAllocator()
{
    --g_TLSAllocatorInstances;
}

template<class A>
A* TLSAllocator<A>::GetCurrentAllocator() const
{
    // The cast is unchecked, so ThreadInitialize must be handed an A.
    return static_cast<A*>(t_ThreadAllocator);
}

template<class A>
void* TLSAllocator<A>::Allocate(size_t size, uint32_t align)
{
    A* a = GetCurrentAllocator();
    return a ? a->Allocate(size, align) : nullptr;
}

template<class A>
void* TLSAllocator<A>::Reallocate(void* ptr, size_t size, uint32_t align)
{
    A* a = GetCurrentAllocator();
    return a ? a->Reallocate(ptr, size, align) : nullptr;
}

template<class A>
void TLSAllocator<A>::Deallocate(void* ptr)
{
    if (A* a = GetCurrentAllocator())
        a->Deallocate(ptr);
}

template<class A>
bool TLSAllocator<A>::TryDeallocate(void* ptr)
{
    A* a = GetCurrentAllocator();
    return a ? a->TryDeallocate(ptr) : false;
}

template<class A>
bool TLSAllocator<A>::Contains(const void* ptr)
{
    A* a = GetCurrentAllocator();
    return a ? a->Contains(ptr) : false;
}

template<class A>
size_t TLSAllocator<A>::GetPtrSize(const void* ptr)
{
    A* a = GetCurrentAllocator();
    return a ? a->GetPtrSize(ptr) : 0;
}

template<class A>
bool TLSAllocator<A>::IsActive() const
{
    return GetCurrentAllocator() != nullptr;
}

template<class A>
size_t TLSAllocator<A>::GetAllocatedMemorySize() const
{
    // ThreadCleanup clears a slot under this mutex before destroying its allocator, so the entries
    // summed here stay alive throughout the loop.
    MutexLock lock(m_Mutex);
    size_t total = 0;
    for (A* a : m_Threads)
        if (a)
            total += a->GetAllocatedMemorySize();
    return total;
}

template<class A>
size_t TLSAllocator<A>::GetReservedMemorySize() const
{
    MutexLock lock(m_Mutex);
    size_t total = 0;
    for (A* a : m_Threads)
        if (a)
            total += a->GetReservedMemorySize();
    return total;
}

template<class A>
size_t TLSAllocator<A>::GetBookKeepingMemorySize() const
{
    MutexLock lock(m_Mutex);
    size_t total = 0;
    for (A* a : m_Threads)
        if (a)
            total += a->GetBookKeepingMemorySize();
    return total;
}

template<class A>
void TLSAllocator<A>::ThreadInitialize(BaseAllocator* allocator)
{
    t_ThreadAllocator = allocator;
    MutexLock lock(m_Mutex);
    // A thread beyond the table works, but is missing from the statistics.
    for (A*& slot : m_Threads)
        if (slot == nullptr)
        {
            // Slots emptied by ThreadCleanup are reused, but a thread that found the table full is
            // not entered later.
            slot = static_cast<A*>(allocator);
            break;
        }
}

template<class A>
void TLSAllocator<A>::ThreadCleanup()
{
    A* a = GetCurrentAllocator();
    if (a == nullptr)
        return;
    t_ThreadAllocator = nullptr;
    {
        MutexLock lock(m_Mutex);
        // A thread that never got a slot matches nothing here, and its allocator is still
        // destroyed below.
        for (A*& slot : m_Threads)
            if (slot == a)
            {
                slot = nullptr;
                break;
            }
    }
    // The explicit destructor call releases what the allocator owns, such as the stack's block;
    // the object's own memory goes back separately.
    a->~A();
    FreeWithLabel(a, kMemManager);
}

template<class A>
void TLSAllocator<A>::FrameMaintenance(bool cleanup)
{
    // Reaches the calling thread's allocator alone, so a thread's stack grows only if that thread
    // makes this call itself.
    if (A* a = GetCurrentAllocator())
        a->FrameMaintenance(cleanup);
}

// The member bodies are in this source file, so using another allocator type needs its own
// instantiation here.
template class TLSAllocator<StackAllocator>;
