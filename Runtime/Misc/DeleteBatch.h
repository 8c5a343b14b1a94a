#pragma once
#include <cstddef>

#include "Runtime/Utilities/dynamic_array.h"

class Object;

// A batch of objects to delete together: every object is prepared for
// deletion under one acquisition of the object lock, so that none of them can
// be found any more, and then deleted. The deletion runs at once on the
// calling thread until the asset-loading subsystem hands it to its batch
// deleter thread; the preparation stays under the lock either way.
class DeleteBatch
{
public:
    explicit DeleteBatch(size_t capacity);
    ~DeleteBatch();
    DeleteBatch(const DeleteBatch&) = delete;
    DeleteBatch& operator=(const DeleteBatch&) = delete;

    size_t GetCapacity() const { return m_Capacity; }
    size_t GetSize() const { return m_Objects.size(); }
    bool IsFull() const { return m_Objects.size() >= m_Capacity; }
    // Null is ignored. The caller flushes a full batch before adding more.
    void Add(Object* object);
    // Prepares and deletes every object of the batch; the batch is empty afterwards.
    void Flush();

private:
    dynamic_array<Object*> m_Objects;
    size_t m_Capacity;
};
