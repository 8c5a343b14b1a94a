/*
 * Concurrent first calls still construct one lock, through a function-local static.
 */
#include "Tracking/SLAMMap/Hooks/MapConstants.h"

#include "Tracking/Base/KitLocks.h"

namespace VRIX::Slam
{
KitMutex& MapLock()
{
    static KitMutex lock;
    return lock;
}
}
