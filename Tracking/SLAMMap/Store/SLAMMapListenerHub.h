#pragma once
// The listener every map of a store holds: it passes each notification on
// to the listeners registered with it, in registration order, and hands out
// the map's four bundle-adjustment problem slots.
//
// Its lock guards the list and the slot counter only (a leaf): a
// notification copies the list under it and calls the listeners outside
// it, so a listener may register or remove others while it is told.
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMMapper/Hooks/MapChangeListener.h"

namespace VRIX
{
// Listeners held once each, in registration order; not locked (its owner
// locks around it). take hands the removed reference back, so that the last
// release runs after the owner's lock is let go.
template<class T>
class RetainedList
{
public:
    bool contains(const T* item) const
    {
        for (const SmartPtr<T>& present : items)
            if (present.get() == item)
                return true;
        return false;
    }
    // False for null, one already held, or a list that cannot grow.
    bool add(T* item) { return item != nullptr && !contains(item) && items.pushBack(SmartPtr<T>(item)); }
    SmartPtr<T> take(const T* item)
    {
        for (uint64_t i = 0; i < items.size(); ++i)
            if (items[i].get() == item)
            {
                SmartPtr<T> taken = items[i];
                items.erase(i);
                return taken;
            }
        return SmartPtr<T>();
    }

    KitVector<SmartPtr<T>> items;
};

class SLAMMapListenerHub : public MapChangeListener
{
public:
    static constexpr uint16_t kNoProblemSlot = 0xFFFF;

    // False for null or a listener already registered (added once).
    bool addListener(MapChangeListener* listener);
    // False when it is not registered; else removed and released, the
    // others keeping their order.
    bool removeListener(MapChangeListener* listener);
    void clear();
    uint64_t listenerCount();
    // Keyframe slots: 0, 1, 2, 3 in that order, then kNoProblemSlot; never
    // given back.
    uint16_t takeProblemSlot();
    // Point slots, counted apart from the keyframes': the same order.
    uint16_t acquirePointSlot();

    void onMapCreated(SLAMMap* map) override;
    void onMapDestroyed(SLAMMap* map) override;
    void onKeyframeAdded(SLAMMap* map, KeyframeHandle keyframe) override;
    void onKeyframeRemoved(SLAMMap* map, KeyframeHandle keyframe) override;
    void onPointAdded(SLAMMap* map, MapPointHandle point) override;
    void onPointRemoved(SLAMMap* map, MapPointHandle point) override;
    void onPointActiveChanged(SLAMMap* map, MapPointHandle point, int32_t active) override;
    void onObservationActiveChanged(SLAMMap* map, MapPointHandle point, ObservationHandle observation,
                                    int32_t active) override;
    void onMapReset(SLAMMap* map) override;
    void onMapChanged(SLAMMap* map) override;

private:
    template<class F>
    void forward(F f);

    KitMutex m_Lock;  // guards m_Listeners and both slot counters; a leaf
    RetainedList<MapChangeListener> m_Listeners;
    uint16_t m_NextSlot = 0;
    uint16_t m_NextPointSlot = 0;
};
}
