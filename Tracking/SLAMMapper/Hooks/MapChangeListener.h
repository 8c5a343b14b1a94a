#pragma once
// What a map tells its listener as its content changes: keyframes and
// points added and removed, a point or an observation switched on or off.
// Every hook does nothing here; the mapper's listeners replace the ones they
// need. Called on the thread that owns the map, the map first.
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/SLAMMap/Hooks/SlotTable.h"

namespace VRIX
{
class SLAMMap;

class MapChangeListener : public KitRefCounted
{
public:
    ~MapChangeListener() override = default;
    virtual void onMapCreated(SLAMMap*) {}
    virtual void onMapDestroyed(SLAMMap*) {}
    virtual void onKeyframeAdded(SLAMMap*, KeyframeHandle) {}
    virtual void onKeyframeRemoved(SLAMMap*, KeyframeHandle) {}
    virtual void onPointAdded(SLAMMap*, MapPointHandle) {}
    virtual void onPointRemoved(SLAMMap*, MapPointHandle) {}
    virtual void onPointActiveChanged(SLAMMap*, MapPointHandle, int32_t) {}
    virtual void onObservationActiveChanged(SLAMMap*, MapPointHandle, ObservationHandle, int32_t) {}
    virtual void onMapReset(SLAMMap*) {}
    virtual void onMapChanged(SLAMMap*) {}
};
}
