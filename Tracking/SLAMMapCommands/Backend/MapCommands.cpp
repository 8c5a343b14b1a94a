/*
 * Carries out map commands against the backend's map store. Each command's execute does its work
 * and returns an integer code, 1 for success and a negative value for failure, which resultText of
 * the same command turns into a message. Commands name their map by handle, and most look it up
 * first and stop before changing anything if it isn't there. Commands that switch a map on or off,
 * or reset it, also keep the backend's tasks in step with the store.
 */
#include "Tracking/SLAMMapCommands/Backend/MapCommands.h"

#include "Tracking/SLAMMapCommands/Backend/SLAMMapperBackend.h"

namespace VRIX
{
namespace
{
// The live map of the handle, its summary refreshed; null when absent.
SLAMMap* FindMap(SLAMMapperBackend& backend, MapHandle handle)
{
    // The lookup may find nothing, so the summary is refreshed only for a real map, and callers
    // must test for null.
    SLAMMap* map = backend.mapStore().findMap(handle);
    if (map != nullptr)
        SLAMMap::refreshSummary(map);
    return map;
}

uint16_t IdOf(MapHandle handle)
{
    // Keeps the low 16 bits and drops the generation above them: 0x00030007 gives 7.
    return static_cast<uint16_t>(handle & 0xFFFFu);
}
}

KitString MapCommandActivateMap::resultText(int32_t code) const
{
    static const ResultText texts[] = {{1, "Succeeded activating Source Map"}, {-1, "Could not Activate Source Map"}};
    return TextOf(texts, code);
}

KitString MapCommandActivateMap::description() const
{
    return Format("MapCommandActivateMap: id %d (generation %d)", int(map & 0xFFFFu), int(map >> 16));
}

int32_t MapCommandActivateMap::execute(SLAMMapperBackend& backend)
{
    // The store decides first; the tasks start only once it has accepted the map, so a refused
    // activation leaves them untouched.
    if (!backend.mapStore().activateMap(map))
        return -1;
    backend.activateTasks(map);
    return 1;
}

KitString MapCommandDeactivateMap::resultText(int32_t code) const
{
    static const ResultText texts[] = {{1, "Succeeded deactivating Source Map"},
                                       {-1, "Could not deactivate Source Map"}};
    return TextOf(texts, code);
}

KitString MapCommandDeactivateMap::description() const
{
    return Format("MapCommandDeactivateMap: id %d (generation %d)", int(map & 0xFFFFu), int(map >> 16));
}

int32_t MapCommandDeactivateMap::execute(SLAMMapperBackend& backend)
{
    // As with activation, the store goes first, and a refusal returns before the tasks are
    // touched.
    if (!backend.mapStore().deactivateMap(map))
        return -1;
    backend.deactivateTasks(map);
    return 1;
}

KitString MapCommandDestroyMap::resultText(int32_t code) const
{
    static const ResultText texts[] = {{1, "Map destroyed successfully"}, {-1, "Failed to destroy Map"}};
    return TextOf(texts, code);
}

int32_t MapCommandDestroyMap::execute(SLAMMapperBackend& backend)
{
    if (!CompleteHandle(map))
        return -1;
    SLAMMap* live = FindMap(backend, map);
    if (live == nullptr)
        return -1;
    // A failed lookup and a refusal by the store both end as -1, so the message can't tell them
    // apart.
    return backend.mapStore().destroyMap(live->handle()) ? 1 : -1;
}

KitString MapCommandResetMap::resultText(int32_t code) const
{
    static const ResultText texts[] = {
        {1, "Map reset successfully"}, {-2, "Failed to retrieve Map"}, {-1, "Map is not initialized yet"}};
    return TextOf(texts, code);
}

// Returns -2 when the map can't be found and -1 when it exists but isn't committed; the message
// table relies on this split.
int32_t MapCommandResetMap::execute(SLAMMapperBackend& backend)
{
    if (!CompleteHandle(map))
        return -2;
    SLAMMap* live = FindMap(backend, map);
    if (live == nullptr)
        return -2;
    if (!live->committed())
        return -1;
    // Tasks are stopped before the map is reset and started again afterwards, so the order of
    // these three calls matters. The restart happens whether or not the reset succeeded.
    backend.deactivateTasks(live->handle());
    const bool found = backend.mapStore().resetMap(live->id());
    backend.activateTasks(live->handle());
    // The handle is read from the map again after the reset, so this command and the restarted
    // tasks use whatever handle the map has by then.
    map = live->handle();
    return found ? 1 : -2;
}

KitString MapCommandLoadMap::resultText(int32_t code) const
{
    static const ResultText texts[] = {{1, "Map loaded successfully"}, {-1, "Failed to retrieve Map"}};
    return TextOf(texts, code);
}

KitString MapCommandLoadMap::description() const
{
    return Format("MapCommandLoadMap: '%s'", path.path().c_str());
}

int32_t MapCommandLoadMap::execute(SLAMMapperBackend& backend)
{
    // With create set, the map the command held is ignored and a new one is loaded into; otherwise
    // the named map must already exist.
    SLAMMap* live = create ? backend.mapStore().createMap() : FindMap(backend, map);
    if (live == nullptr)
        return -1;
    // Copied before the load, so the call works from the calibration the map had beforehand even
    // while it fills that same map.
    const CameraCalibration camera = live->calibration;
    const bool loaded =
        backend.mapStore().loadMap(format.get(), live, path.path().c_str(), name.c_str(), camera);
    // Written back on failure too, so after a create the command names the new map either way.
    map = live->handle();
    return loaded ? 1 : -1;
}

KitString MapCommandSaveMap::resultText(int32_t code) const
{
    static const ResultText texts[] = {{1, "Map saved successfully"}, {-1, "Failed to retrieve Map"}};
    return TextOf(texts, code);
}

KitString MapCommandSaveMap::description() const
{
    return Format("MapCommandSaveMap: '%s'", path.path().c_str());
}

int32_t MapCommandSaveMap::execute(SLAMMapperBackend& backend)
{
    // The save below passes only the 16-bit id, so the full handle has to be checked here. The
    // lookup also refreshes the map's summary before it is saved.
    if (!CompleteHandle(map) || FindMap(backend, map) == nullptr)
        return -1;
    return backend.mapStore().saveMap(format.get(), IdOf(map), path.path().c_str(), saveFlag) ? 1 : -1;
}

KitString MapCommandSetMapCamera::resultText(int32_t code) const
{
    static const ResultText texts[] = {{1, "Map camera successfully set"}, {-1, "Setting map camera failed"}};
    return TextOf(texts, code);
}

int32_t MapCommandSetMapCamera::execute(SLAMMapperBackend& backend)
{
    if (!CompleteHandle(map))
        return -1;
    SLAMMap* live = FindMap(backend, map);
    if (live == nullptr)
        return -1;
    live->calibration.assign(camera);
    // Follows the assignment, so the map is marked only once the new calibration is in place.
    SLAMMap::markModified(live, 0);
    return 1;
}

KitString MapCommandSetMapScaleFactor::resultText(int32_t code) const
{
    static const ResultText texts[] = {{1, "Map scale factor successfully set"},
                                       {-1, "Setting map scale factor failed"}};
    return TextOf(texts, code);
}

int32_t MapCommandSetMapScaleFactor::execute(SLAMMapperBackend& backend)
{
    if (!CompleteHandle(map))
        return -1;
    SLAMMap* live = FindMap(backend, map);
    // Not above 0 (NaN too) before the mode is looked at.
    if (live == nullptr || !(scale > 0))
        return -1;
    // Any mode other than 0 sets the base scale; 0 sets the scale factor. By this point the scale
    // is known to be above 0.
    if (mode != 0)
        SLAMMap::setBaseScale(live, scale);
    else
        SLAMMap::setScaleFactor(live, scale);
    return 1;
}

KitString MapCommandAddKeyframeGroup::resultText(int32_t code) const
{
    static const ResultText texts[] = {{1, "Added a new keyframe group successfully"},
                                       {-1, "Failed to add a new keyframe group"}};
    return TextOf(texts, code);
}

int32_t MapCommandAddKeyframeGroup::execute(SLAMMapperBackend& backend)
{
    // An incomplete handle is treated like a missing map, and those are the only ways this command
    // returns -1.
    SLAMMap* live = CompleteHandle(map) ? FindMap(backend, map) : nullptr;
    if (live == nullptr)
        return -1;
    live->keyframes.advanceGroup();
    return 1;
}
}
