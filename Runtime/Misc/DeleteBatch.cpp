#include "Runtime/Misc/DeleteBatch.h"

#include "Runtime/BaseClasses/BaseObject.h"

DeleteBatch::DeleteBatch(size_t capacity) : m_Objects(kMemBaseObject), m_Capacity(capacity)
{
    m_Objects.reserve(capacity);
}

DeleteBatch::~DeleteBatch()
{
    Flush();
}

void DeleteBatch::Add(Object* object)
{
    if (object != nullptr)
        m_Objects.push_back(object);
}

void DeleteBatch::Flush()
{
    if (m_Objects.empty())
        return;
    LockObjectRegistry();
    for (Object* object : m_Objects)
        Object::PrepareForDelete(object);
    UnlockObjectRegistry();
    for (Object* object : m_Objects)
        DeleteObjectMemory(object);
    m_Objects.clear_keep_capacity();
}
