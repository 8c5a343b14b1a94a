/*
 * Fans each map notification out to the registered listeners and hands out two separate series of
 * slot numbers. Every onXxx method goes through forward, which copies the list under the lock and
 * makes the calls after letting it go. Registration, removal and the slot counters use the same
 * lock, so a change made during a round affects the next round and not the one under way.
 */
#include "Tracking/SLAMMap/Store/SLAMMapListenerHub.h"

namespace VRIX
{
bool SLAMMapListenerHub::addListener(MapChangeListener* listener)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Listeners.add(listener);
}

bool SLAMMapListenerHub::removeListener(MapChangeListener* listener)
{
    // The last reference may delete the listener: let it go unlocked.
    SmartPtr<MapChangeListener> removed;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        removed = m_Listeners.take(listener);
    }
    return removed.get() != nullptr;
}

void SLAMMapListenerHub::clear()
{
    // Declared before the guard and so destroyed after it: the references are dropped with the
    // lock already released. The slot counters are left as they are.
    KitVector<SmartPtr<MapChangeListener>> removed;
    KitLockGuard<KitMutex> guard(m_Lock);
    removed.swap(m_Listeners.items);
}

uint64_t SLAMMapListenerHub::listenerCount()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Listeners.items.size();
}

uint16_t SLAMMapListenerHub::takeProblemSlot()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    // The counter stops at 4, so later calls keep getting kNoProblemSlot and it cannot wrap back
    // to a slot already given out.
    return m_NextSlot < 4 ? m_NextSlot++ : kNoProblemSlot;
}

uint16_t SLAMMapListenerHub::acquirePointSlot()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_NextPointSlot < 4 ? m_NextPointSlot++ : kNoProblemSlot;
}

template<class F>
void SLAMMapListenerHub::forward(F f)
{
    // The copy holds a reference to each listener, so one that is removed during the round stays
    // alive until the round ends, and is still told.
    KitVector<SmartPtr<MapChangeListener>> listeners;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        // A notification that cannot copy the list tells nobody rather than
        // calling listeners under the lock.
        if (m_Listeners.items.empty() || !listeners.assign(m_Listeners.items))
            return;
    }
    for (const SmartPtr<MapChangeListener>& listener : listeners)
        f(*listener);
}

void SLAMMapListenerHub::onMapCreated(SLAMMap* map)
{
    forward([&](MapChangeListener& l) { l.onMapCreated(map); });
}
void SLAMMapListenerHub::onMapDestroyed(SLAMMap* map)
{
    forward([&](MapChangeListener& l) { l.onMapDestroyed(map); });
}
void SLAMMapListenerHub::onKeyframeAdded(SLAMMap* map, KeyframeHandle keyframe)
{
    forward([&](MapChangeListener& l) { l.onKeyframeAdded(map, keyframe); });
}
void SLAMMapListenerHub::onKeyframeRemoved(SLAMMap* map, KeyframeHandle keyframe)
{
    forward([&](MapChangeListener& l) { l.onKeyframeRemoved(map, keyframe); });
}
void SLAMMapListenerHub::onPointAdded(SLAMMap* map, MapPointHandle point)
{
    forward([&](MapChangeListener& l) { l.onPointAdded(map, point); });
}
void SLAMMapListenerHub::onPointRemoved(SLAMMap* map, MapPointHandle point)
{
    forward([&](MapChangeListener& l) { l.onPointRemoved(map, point); });
}
void SLAMMapListenerHub::onPointActiveChanged(SLAMMap* map, MapPointHandle point, int32_t active)
{
    forward([&](MapChangeListener& l) { l.onPointActiveChanged(map, point, active); });
}
void SLAMMapListenerHub::onObservationActiveChanged(SLAMMap* map, MapPointHandle point,
                                                    ObservationHandle observation, int32_t active)
{
    forward([&](MapChangeListener& l) { l.onObservationActiveChanged(map, point, observation, active); });
}
void SLAMMapListenerHub::onMapReset(SLAMMap* map)
{
    forward([&](MapChangeListener& l) { l.onMapReset(map); });
}
void SLAMMapListenerHub::onMapChanged(SLAMMap* map)
{
    forward([&](MapChangeListener& l) { l.onMapChanged(map); });
}
}
