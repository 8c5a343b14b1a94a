#pragma once
#include <cstdint>

#include "Runtime/Allocator/MemoryLabels.h"

// A reference-counted object shared between threads. The count starts at 1
// when the object is built; the holder that drops the last reference destroys
// the object and frees it under the label it was allocated with.
class ThreadSharedObject
{
public:
    ThreadSharedObject() = default;
    ThreadSharedObject(const ThreadSharedObject&) = delete;
    ThreadSharedObject& operator=(const ThreadSharedObject&) = delete;

    void AddRef() { __atomic_add_fetch(&m_RefCount, 1, __ATOMIC_SEQ_CST); }
    int32_t GetRefCount() const { return __atomic_load_n(&m_RefCount, __ATOMIC_ACQUIRE); }

    // Drops one reference; at zero runs the virtual destructor and frees the
    // object with label. A null object is ignored.
    static void Release(ThreadSharedObject* object, MemLabelId label);

protected:
    virtual ~ThreadSharedObject();

private:
    int32_t m_RefCount = 1;
};
