#include "Tracking/Base/KitRefCounted.h"

namespace VRIX
{
KitRefCounted::KitRefCounted() : m_Count(0), m_Owner(nullptr) {}

KitRefCounted::~KitRefCounted() = default;

int32_t KitRefCounted::release()
{
    if (m_Owner != nullptr)
        return m_Owner->release();
    const int32_t count = m_Count.fetch_sub(1, std::memory_order_release) - 1;
    // The last reference: acquire what the other holders' releases published
    // before the caller deletes or recycles the object.
    if (count == 0)
        (void)m_Count.load(std::memory_order_acquire);
    return count;
}

int32_t KitRefCounted::retain()
{
    if (m_Owner != nullptr)
        return m_Owner->retain();
    // A new reference comes from one already held: nothing to order.
    return m_Count.fetch_add(1, std::memory_order_relaxed) + 1;
}

int32_t KitRefCounted::getRefCount()
{
    if (m_Owner != nullptr)
        return m_Owner->getRefCount();
    return m_Count.load(std::memory_order_acquire);
}

KitRefCounted* KitRefCounted::getOwnerOrSelf()
{
    return m_Owner != nullptr ? m_Owner : this;
}

bool KitRefCounted::retainIfReferenced()
{
    if (m_Owner != nullptr)
        return m_Owner->retainIfReferenced();
    int32_t count = m_Count.load(std::memory_order_relaxed);
    while (count > 0)
        if (m_Count.compare_exchange_weak(count, count + 1, std::memory_order_relaxed))
            return true;
    return false;
}

bool KitRefCounted::recycle()
{
    return false;
}

void KitRefCounted::attachToOwner(KitRefCounted* owner)
{
    m_Count.store(kAttachedMarker, std::memory_order_relaxed);
    m_Owner = owner;
}

void ReleaseReference(KitRefCounted* object)
{
    if (object == nullptr || object->release() != 0 || object->recycle())
        return;
    // An attached object's owner is what goes, so it is asked too.
    KitRefCounted* owner = object->getOwnerOrSelf();
    if (owner != object && owner->recycle())
        return;
    delete owner;
}
}
