/*
 * Drops references to an object shared between threads and, at zero, destroys it in place and
 * returns its memory by label.
 */
#include "Runtime/GfxDevice/ThreadSharedObject.h"

#include "Runtime/Allocator/MemoryMacros.h"

ThreadSharedObject::~ThreadSharedObject() = default;

void ThreadSharedObject::Release(ThreadSharedObject* object, MemLabelId label)
{
    if (object == nullptr)
        return;
    // Acquire-release order makes the other holders' earlier writes visible to the thread that
    // destroys the object.
    if (__atomic_sub_fetch(&object->m_RefCount, 1, __ATOMIC_ACQ_REL) != 0)
        return;
    object->~ThreadSharedObject();
    FreeWithLabel(object, label);
}
