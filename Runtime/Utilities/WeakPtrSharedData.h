#pragma once
#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/GfxDevice/ThreadSharedObject.h"

// The shared record behind weak references: reference-counted (the count
// starts at 1), it keeps the label it was allocated with, and the holder of
// the last reference frees it under that label. A subclass says what its
// weak references find once the target is gone.
class WeakPtrSharedData : public ThreadSharedObject
{
public:
    explicit WeakPtrSharedData(MemLabelId label) : m_MemLabel(label) {}

    MemLabelId GetMemoryLabel() const { return m_MemLabel; }
    // The target went away.
    virtual void OnTargetDestroyed() = 0;

    // Drops one reference; the last one deletes the record.
    static void Release(WeakPtrSharedData* data)
    {
        if (data != nullptr)
            ThreadSharedObject::Release(data, data->m_MemLabel);
    }

protected:
    ~WeakPtrSharedData() override = default;

private:
    MemLabelId m_MemLabel;
};
