/*
 * Commands go through insert to the back end, while observer registrations and keyframe notices
 * stay within this object. One mutex guards the back-end pointer and the registration list, and
 * queueing works on a reference copied out under it, so a concurrent dropReferences cannot free
 * the back end in mid-call.
 */
#include "Tracking/SLAMMapper/KeyframeInserter.h"

#include "Tracking/SLAMMapper/Backend/MapCommand.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"

namespace VRIX
{
KeyframeInserter::KeyframeInserter(SLAMMapperBackend* backend, KitRefCounted* owner)
    : m_Owner(owner), m_Backend(backend)
{
}

SmartPtr<SLAMMapperBackend> KeyframeInserter::backend()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Backend;
}

bool KeyframeInserter::insert(MapCommand* command)
{
    if (command == nullptr)
        return false;
    // Held for the call, outside the leaf lock: the queueing may run the
    // command (synchronous back ends), whose observers take that lock.
    SmartPtr<SLAMMapperBackend> held = backend();
    if (!held)
    {
        // The caller gave the command up on entry, so with no back end to take it this path must
        // delete it.
        delete command;
        return false;
    }
    if (!held->enqueueCommand(command, false))
        return false;
    held->wake();
    return true;
}

bool KeyframeInserter::addObserver(MapHandle map, KeyframeObserver* observer)
{
    if (observer == nullptr)
        return false;
    // Only the low 16 bits identify the map: handles 0x10005 and 0x20005 share the observers of id
    // 5.
    const auto id = static_cast<uint16_t>(map & 0xFFFFu);
    KitLockGuard<KitMutex> guard(m_Lock);
    for (const Registration& each : m_Observers)
        if (each.mapId == id && each.observer == observer)
            return false;
    return m_Observers.pushBack(Registration{id, observer});
}

bool KeyframeInserter::removeObserver(MapHandle map, KeyframeObserver* observer)
{
    const auto id = static_cast<uint16_t>(map & 0xFFFFu);
    KitLockGuard<KitMutex> guard(m_Lock);
    for (uint64_t i = 0; i < m_Observers.size(); ++i)
    {
        if (m_Observers[i].mapId == id && m_Observers[i].observer == observer)
        {
            // Notices run under the same lock, so once this returns none is still running through
            // the removed registration.
            m_Observers.erase(i);
            return true;
        }
    }
    return false;
}

void KeyframeInserter::keyframeAdded(MapHandle map, const KeyframeInput* input, const void* frame, float sceneScale)
{
    const auto id = static_cast<uint16_t>(map & 0xFFFFu);
    KitLockGuard<KitMutex> guard(m_Lock);
    for (const Registration& each : m_Observers)
        if (each.mapId == id)
            each.observer->keyframeAdded(map, input, frame, sceneScale);
}

void KeyframeInserter::dropReferences()
{
    SmartPtr<SLAMMapperBackend> old;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        // The swap leaves the member null, so later inserts delete their command and return false.
        old.swap(m_Backend);
        m_Observers.clear();
    }
    // Released outside the lock: the last reference joins the back end's
    // thread, which may be telling observers of a keyframe.
}
}
