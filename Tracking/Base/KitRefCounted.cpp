#include "Tracking/Base/KitRefCounted.h"

namespace VRIX
{
KitRefCounted::KitRefCounted() : m_Count(0), m_Owner(nullptr) {}

KitRefCounted::~KitRefCounted() = default;

int32_t KitRefCounted::release()
{
    KitLockGuard<KitSimpleMutex> guard(m_Lock);
    if (m_Owner != nullptr)
        return m_Owner->release();
    return --m_Count;
}

int32_t KitRefCounted::retain()
{
    KitLockGuard<KitSimpleMutex> guard(m_Lock);
    if (m_Owner != nullptr)
        return m_Owner->retain();
    return ++m_Count;
}

int32_t KitRefCounted::getRefCount()
{
    KitLockGuard<KitSimpleMutex> guard(m_Lock);
    if (m_Owner != nullptr)
        return m_Owner->getRefCount();
    return m_Count;
}

KitRefCounted* KitRefCounted::getOwnerOrSelf()
{
    KitLockGuard<KitSimpleMutex> guard(m_Lock);
    return m_Owner != nullptr ? m_Owner : this;
}

bool KitRefCounted::recycle()
{
    return false;
}

void KitRefCounted::attachToOwner(KitRefCounted* owner)
{
    m_Count = kAttachedMarker;
    m_Owner = owner;
}

void ReleaseReference(KitRefCounted* object)
{
    if (object == nullptr || object->release() != 0 || object->recycle())
        return;
    delete object->getOwnerOrSelf();
}
}
