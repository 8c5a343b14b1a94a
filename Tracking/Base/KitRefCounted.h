#pragma once
#include <atomic>
#include <cstdint>
#include <utility>

#include "Tracking/Base/KitLocks.h"

namespace VRIX
{
// Root of every shared kit object. Born with count 0: the first holder retains
// it, and the release rule (ReleaseReference) deletes it when the last
// reference goes. The count is one atomic, so objects may be retained and
// released from any thread: each change is a single read-modify-write, which
// answers the same new counts a lock around the count would. A release is a
// release operation and the one that reaches 0 also acquires, so whoever
// deletes the object sees every write other holders made before letting go.
//
// An object attached to an owner (ports and adapters of a graph node) has no
// count of its own: its references are the owner's, and the owner is what
// gets deleted. The owner is set while the object is private to its creator
// and never changes afterwards, so it is read without synchronisation.
class KitRefCounted
{
public:
    // The count of an attached object.
    static constexpr int32_t kAttachedMarker = 0x7E1E9A1E;

    KitRefCounted();
    virtual ~KitRefCounted();
    KitRefCounted(const KitRefCounted&) = delete;
    KitRefCounted& operator=(const KitRefCounted&) = delete;

    // The new count (the owner's when attached).
    virtual int32_t release();
    virtual int32_t retain();
    virtual int32_t getRefCount();
    virtual KitRefCounted* getOwnerOrSelf();
    // Retains only while a reference is held (the owner's when attached):
    // false, nothing changed, once the count reached 0, so an object on
    // its way out is never taken back.
    bool retainIfReferenced();
    // Asked before the object is deleted: a pooled object returns itself to its
    // pool and answers true. The base answers false.
    virtual bool recycle();
    // Called while the object is still private to its creator.
    virtual void attachToOwner(KitRefCounted* owner);

private:
    std::atomic<int32_t> m_Count;
    KitRefCounted* m_Owner;
};

// The release rule of every holder, container and owner: release, and when
// that left no reference and recycle did not take the object (nor, for an
// attached object, its owner's recycle the owner), delete the object (its
// owner when attached). Null is allowed.
void ReleaseReference(KitRefCounted* object);

// Holds one reference to a KitRefCounted (or null).
template<class T>
class SmartPtr
{
public:
    SmartPtr() : m_Object(nullptr) {}
    SmartPtr(T* object) : m_Object(object)
    {
        if (m_Object != nullptr)
            m_Object->retain();
    }
    SmartPtr(const SmartPtr& other) : SmartPtr(other.m_Object) {}
    SmartPtr(SmartPtr&& other) noexcept : m_Object(std::exchange(other.m_Object, nullptr)) {}
    ~SmartPtr() { ReleaseReference(m_Object); }

    SmartPtr& operator=(const SmartPtr& other)
    {
        assign(other.m_Object);
        return *this;
    }
    SmartPtr& operator=(SmartPtr&& other) noexcept
    {
        if (this != &other)
        {
            T* old = std::exchange(m_Object, std::exchange(other.m_Object, nullptr));
            ReleaseReference(old);
        }
        return *this;
    }
    SmartPtr& operator=(T* object)
    {
        assign(object);
        return *this;
    }

    // Retains the new object first, then releases the old one; the same object
    // again does nothing.
    void assign(T* object)
    {
        if (object == m_Object)
            return;
        if (object != nullptr)
            object->retain();
        T* old = std::exchange(m_Object, object);
        ReleaseReference(old);
    }
    void reset() { assign(nullptr); }
    void swap(SmartPtr& other) noexcept { std::swap(m_Object, other.m_Object); }

    T* get() const { return m_Object; }
    T* operator->() const { return m_Object; }
    T& operator*() const { return *m_Object; }
    explicit operator bool() const { return m_Object != nullptr; }
    bool operator==(const SmartPtr& other) const { return m_Object == other.m_Object; }

private:
    T* m_Object;
};
}
