#pragma once
#include <cstdint>

namespace VRIX
{
// The reference-counting root without a lock, for objects retained and
// released from one thread at a time (line segments, usage events). The
// same operations as KitRefCounted: release and retain answer the new count
// and destroy nothing (holders apply ReleaseReference); an object attached
// to an owner has the owner's references and the count kAttachedMarker.
class KitLightRefCounted
{
public:
    static constexpr int32_t kAttachedMarker = 0x7E1E9A1E;

    KitLightRefCounted() = default;
    virtual ~KitLightRefCounted() = default;
    KitLightRefCounted(const KitLightRefCounted&) = delete;
    KitLightRefCounted& operator=(const KitLightRefCounted&) = delete;

    virtual int32_t release() { return m_Owner != nullptr ? m_Owner->release() : --m_Count; }
    virtual int32_t retain() { return m_Owner != nullptr ? m_Owner->retain() : ++m_Count; }
    virtual int32_t getRefCount() { return m_Owner != nullptr ? m_Owner->getRefCount() : m_Count; }
    virtual KitLightRefCounted* getOwnerOrSelf() { return m_Owner != nullptr ? m_Owner : this; }
    virtual bool recycle() { return false; }
    virtual void attachToOwner(KitLightRefCounted* owner)
    {
        m_Count = kAttachedMarker;
        m_Owner = owner;
    }

private:
    int32_t m_Count = 0;
    KitLightRefCounted* m_Owner = nullptr;
};

// The release rule for light objects (SmartPtr picks it by type): release,
// and when that left no reference and recycle did not take the object,
// delete it (its owner when attached). Null is allowed.
inline void ReleaseReference(KitLightRefCounted* object)
{
    if (object == nullptr || object->release() != 0 || object->recycle())
        return;
    delete object->getOwnerOrSelf();
}
}
