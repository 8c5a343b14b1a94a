#pragma once
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Threads/Mutex.h"

// Reaches the calling thread's own allocator (a StackAllocator) through
// thread-local storage, so the temporary label needs no lock. Only one
// instance may exist. The per-thread allocators it is handed were allocated
// under label Manager, and ThreadCleanup frees them there.
template<class Allocator>
class TLSAllocator : public BaseAllocator
{
public:
    explicit TLSAllocator(const char* name);
    ~TLSAllocator() override;

    void* Allocate(size_t size, uint32_t align) override;
    void* Reallocate(void* ptr, size_t size, uint32_t align) override;
    void Deallocate(void* ptr) override;
    bool TryDeallocate(void* ptr) override;
    bool Contains(const void* ptr) override;
    size_t GetPtrSize(const void* ptr) override;
    bool IsActive() const override;

    size_t GetAllocatedMemorySize() const override;
    size_t GetReservedMemorySize() const override;
    size_t GetBookKeepingMemorySize() const override;

    void ThreadInitialize(BaseAllocator* allocator) override;
    void ThreadCleanup() override;
    void FrameMaintenance(bool cleanup) override;

    // The calling thread's allocator, or null.
    Allocator* GetCurrentAllocator() const;

    enum { kMaxThreads = 128 };

private:
    mutable RecursiveMutex m_Mutex;
    Allocator* m_Threads[kMaxThreads];
};

class StackAllocator;
extern template class TLSAllocator<StackAllocator>;

namespace tlsallocator
{
// The calling thread's allocator in the one TLS allocator (a plain thread-local
// word, read without a call).
extern __thread BaseAllocator* t_ThreadAllocator;
}
