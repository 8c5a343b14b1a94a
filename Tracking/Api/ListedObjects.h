#pragma once
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitVector.h"

namespace VRIX
{
// Bodies kept for reuse once their last handle went (State and Frame
// bodies): the last one given is the next one taken, so a steady stream of
// frames makes no new ones. One list per kind, made on first use and never
// destroyed (handles may go at exit); its lock is a leaf.
template<class T>
class ListedObjects
{
public:
    static ListedObjects& instance()
    {
        static ListedObjects* list = new ListedObjects();
        return *list;
    }

    // The last object given, or null.
    T* take()
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        if (m_Free.empty())
            return nullptr;
        T* object = m_Free.back();
        m_Free.reserve(m_Free.size() - 1);
        return object;
    }
    // The object must be the caller's alone.
    void give(T* object)
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        m_Free.pushBack(object);
    }
    // Deletes every listed object (the kit's deinit; later ones list anew).
    void destroyAll()
    {
        KitVector<T*> listed;
        {
            KitLockGuard<KitMutex> guard(m_Lock);
            listed.swap(m_Free);
        }
        for (T* object : listed)
            delete object;
    }

private:
    ListedObjects() = default;

    KitMutex m_Lock;
    KitVector<T*> m_Free;
};
}
