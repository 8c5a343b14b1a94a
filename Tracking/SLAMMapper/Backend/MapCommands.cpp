/*
 * Carries out the map commands and, further down, builds and queues them. An interface method
 * makes a command on the caller's thread, fills in its arguments and hands it over; execute runs
 * later on the back end's thread, looks the map up by handle and changes it through the store or
 * the map's own tables. A result of 1 means done and a negative one a refusal, which a class's
 * resultText can turn into words. Because time passes between the two, a map that has gone by then
 * ends the command with a failure code.
 */
#include "Tracking/SLAMMapper/Backend/MapCommands.h"

#include <cmath>

#include "Tracking/SLAMMapper/Backend/NativeThread.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/Backend/TrackingKeyframePruning.h"

namespace VRIX
{
namespace
{
// The live map of the handle, its summary refreshed; null when absent.
SLAMMap* FindMap(SLAMMapperBackend& backend, MapHandle handle)
{
    SLAMMap* map = backend.mapStore().findMap(handle);
    if (map != nullptr)
        SLAMMap::refreshSummary(map);
    return map;
}

uint16_t IdOf(MapHandle handle)
{
    // The id is the low half of the handle and the generation the high half: 0x00030002 is id 2,
    // generation 3.
    return static_cast<uint16_t>(handle & 0xFFFFu);
}
}

KitString MapCommandActivateMap::resultText(int32_t code) const
{
    static const ResultText texts[] = {{1, "Succeeded activating Source Map"}, {-1, "Could not Activate Source Map"}};
    return TextOf(texts, code);
}

KitString MapActivationCommand::description() const
{
    // typeName is virtual, so the text names the concrete class: handle 0x00030002 on an
    // activation gives "MapCommandActivateMap: id 2 (generation 3)".
    return Format("%s: id %d (generation %d)", typeName(), int(map & 0xFFFFu), int(map >> 16));
}

int32_t MapActivationCommand::execute(SLAMMapperBackend& backend)
{
    // The store goes first: if it refuses, the task entries stay as they were. The handle is not
    // tested for completeness here but passed to the store as it stands.
    if (!(m_Active ? backend.mapStore().activateMap(map) : backend.mapStore().deactivateMap(map)))
        return -1;
    if (m_Active)
        backend.activateTasks(map);
    else
        backend.deactivateTasks(map);
    return 1;
}

KitString MapCommandDeactivateMap::resultText(int32_t code) const
{
    static const ResultText texts[] = {{1, "Succeeded deactivating Source Map"},
                                       {-1, "Could not deactivate Source Map"}};
    return TextOf(texts, code);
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
    // The store is given the handle of the map that was found, not the one the command was queued
    // with.
    return backend.mapStore().destroyMap(live->handle()) ? 1 : -1;
}

KitString MapCommandResetMap::resultText(int32_t code) const
{
    static const ResultText texts[] = {
        {1, "Map reset successfully"}, {-2, "Failed to retrieve Map"}, {-1, "Map is not initialized yet"}};
    return TextOf(texts, code);
}

// Answers -2 when no map is found, an incomplete handle included, and -1 for a map that exists but
// is not committed; the result texts keep the two apart.
int32_t MapCommandResetMap::execute(SLAMMapperBackend& backend)
{
    if (!CompleteHandle(map))
        return -2;
    SLAMMap* live = FindMap(backend, map);
    if (live == nullptr)
        return -2;
    if (!live->committed())
        return -1;
    // The tasks are taken off the map before its content goes, under the handle it still has, and
    // put back afterwards whether or not the store found the id.
    backend.deactivateTasks(live->handle());
    const bool found = backend.mapStore().resetMap(live->id());
    // The handle is read afresh after the reset, so the tasks and the command carry whatever
    // handle the map has now. This relies on the map object staying in place through resetMap.
    backend.activateTasks(live->handle());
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
    // With create set, the command's handle is ignored and the store supplies a fresh map.
    // Otherwise the handle goes to the lookup without a completeness test.
    SLAMMap* live = create ? backend.mapStore().createMap() : FindMap(backend, map);
    if (live == nullptr)
        return -1;
    // A copy, not a reference: the load writes into the same map, and must be given the
    // calibration the map had beforehand.
    const CameraCalibration camera = live->calibration;
    // Read once, so that activation and deactivation of the native thread stay paired even if the
    // setting changes during the load.
    const bool native = backend.settings().nativeThreadLoads != 0;
    if (native)
        activateNativeThread();
    const bool loaded =
        backend.mapStore().loadMap(format.get(), live, path.path().c_str(), name.c_str(), camera);
    if (native)
        deactivateNativeThread();
    // Written back on failure too. For a created map this is where the command first learns its
    // handle, and a listener can then read it from the command.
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
    // The lookup is also wanted for its side effect: it refreshes the map's summary before the
    // store writes the map out. The store then takes the bare id.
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
    // Marked after the assignment, so the modification covers the new calibration.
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
    // Not finite and above 0 (NaN too) before the mode is looked at; the map
    // refuses, unchanged, a scale the step would make infinite or 0.
    if (live == nullptr || !std::isfinite(scale) || !(scale > 0))
        return -1;
    const bool set = mode != 0 ? SLAMMap::setBaseScale(live, scale) : SLAMMap::setScaleFactor(live, scale);
    return set ? 1 : -1;
}

KitString MapCommandAddKeyframeGroup::resultText(int32_t code) const
{
    static const ResultText texts[] = {{1, "Added a new keyframe group successfully"},
                                       {-1, "Failed to add a new keyframe group"}};
    return TextOf(texts, code);
}

int32_t MapCommandAddKeyframeGroup::execute(SLAMMapperBackend& backend)
{
    // An incomplete handle is treated like a missing map, without asking the store.
    SLAMMap* live = CompleteHandle(map) ? FindMap(backend, map) : nullptr;
    if (live == nullptr)
        return -1;
    live->keyframes.advanceGroup();
    return 1;
}
}

namespace VRIX
{
namespace
{
float PointDot(const float a[3], const float b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Column c of the pose's rotation.
void BoxAxis(const TargetPose& pose, int c, float out[3])
{
    // The matrix is stored row by row, so a column is spread out: column 1 is entries 1, 4 and 7.
    for (int r = 0; r < 3; ++r)
        out[r] = pose.rotation[3 * r + c];
}

// The plane through T + offset c and normal sign c.
CutPlane BoxFace(const TargetPose& pose, const float axis[3], float offset, float sign)
{
    CutPlane plane;
    for (int i = 0; i < 3; ++i)
    {
        // The offset runs along the axis itself; sign turns only the normal. Offset -1 with sign
        // -1 is therefore the face on the negative side, looking away from the centre.
        plane.point[i] = pose.translation[i] + offset * axis[i];
        plane.normal[i] = sign * axis[i];
    }
    return plane;
}
}

KitString MapCommandRemovePoints::resultText(int32_t code) const
{
    static const ResultText texts[] = {{1, "Success"}, {-1, "Failure"}};
    return TextOf(texts, code);
}

KitString MapCommandRemovePoints::description() const
{
    // A command built from centres reports 0 cut planes. The cast makes the argument match %lu
    // whatever the vector's size type is.
    return Format("MapCommandRemovePoints: %lu cut planes", static_cast<unsigned long>(cutPlanes.size()));
}

// Makes up to two passes, one for the planes and one for the centres; an empty list skips its
// pass. With both empty nothing changes and the result is still 1. Each pass first notes the
// handles, then removes them.
int32_t MapCommandRemovePoints::execute(SLAMMapperBackend& backend)
{
    SLAMMap* live = FindMap(backend, map);
    if (live == nullptr)
        return -1;
    // Collected first: the table is not changed under its own walk.
    KitVector<MapPointHandle> removed;
    auto remove = [&] {
        for (const MapPointHandle& handle : removed)
        {
            if (deactivate)
                live->points.invalidatePoint(handle);
            else
                live->points.removePoint(handle);
        }
        // Emptied for the second pass, which would otherwise remove the first pass's handles
        // again.
        removed.truncate(0);
    };
    if (!cutPlanes.empty())
    {
        live->points.forEach([&](const SmartPtr<MapPoint>& point) {
            if (!point->valid)
                return;
            // A point is inside when it lies on the negative side of every plane, so the planes
            // together bound one region; the first plane that fails settles it.
            bool inside = true;
            for (const CutPlane& plane : cutPlanes)
            {
                const float d[3] = {point->position[0] - plane.point[0], point->position[1] - plane.point[1],
                                    point->position[2] - plane.point[2]};
                // For a plane at height 0.04 with normal (0, 0, 1), a point at height 0.01 gives
                // -0.03 and passes, one at 0.05 gives 0.01 and fails. A point on the plane gives 0
                // and does not count as inside; written with the negation, a NaN does not either.
                if (!(PointDot(d, plane.normal) < 0))
                {
                    inside = false;
                    break;
                }
            }
            // The inequality flips the choice: with outside false the inside points are taken,
            // with outside true those that failed at least one plane.
            if (inside != outside)
                removed.pushBack(point->handle);
        });
        remove();
    }
    if (!centres.empty())
    {
        // Squared distances are compared, which saves a square root. With radius 0.5, a point 0.3
        // away gives 0.25 > 0.09 and goes. A point exactly at the radius stays, so radius 0
        // removes nothing.
        const float r2 = radius * radius;
        live->points.forEach([&](const SmartPtr<MapPoint>& point) {
            if (!point->valid)
                return;
            for (const Centre& centre : centres)
            {
                const float d[3] = {point->position[0] - centre.position[0], point->position[1] - centre.position[1],
                                    point->position[2] - centre.position[2]};
                if (r2 > PointDot(d, d))
                {
                    removed.pushBack(point->handle);
                    // One near centre is enough; stopping here keeps the handle from being listed
                    // twice when centres overlap.
                    break;
                }
            }
        });
        remove();
    }
    return 1;
}

int32_t MapCommandRemoveKeyframesBase::execute(SLAMMapperBackend& backend)
{
    if (!CompleteHandle(map))
        return -1;
    SLAMMap* live = FindMap(backend, map);
    if (live == nullptr)
        return -1;
    // The subclass chooses the keyframes and only then are they removed, so the table is not
    // changed while it is being walked.
    collectKeyframes(*live);
    for (const KeyframeHandle& handle : keyframes)
        live->keyframes.remove(handle);
    // A map left without live keyframes is cleared whole. This also happens when it had none to
    // begin with and nothing was collected.
    if (live->keyframes.liveCount() == 0)
        SLAMMap::clear(live);
    return 1;
}

void MapCommandRemoveOnlineKeyframes::collectKeyframes(SLAMMap& live)
{
    // Starts from an empty list, so handles from an earlier run are not removed again.
    keyframes.truncate(0);
    live.keyframes.forEach([&](const SmartPtr<Keyframe>& keyframe) {
        // Keyframes that carry the loaded flag are kept; what is left are those made at runtime.
        if ((keyframe->flags & Keyframe::kFlagLoaded) == 0)
            keyframes.pushBack(keyframe->handle);
    });
}

int32_t MapCommandRemoveKeyframeColorImages::execute(SLAMMapperBackend& backend)
{
    if (!CompleteHandle(map))
        return -1;
    SLAMMap* live = FindMap(backend, map);
    if (live == nullptr)
        return -1;
    int64_t latest = 0;
    live->keyframes.forEach([&](const SmartPtr<Keyframe>& keyframe) {
        // Strictly later, so among equal timestamps the first one visited is kept: with 5, 9, 9 it
        // is the first 9.
        if (keyframe->timestamp.toNanoseconds() > latest)
        {
            latest = keyframe->timestamp.toNanoseconds();
            newest = keyframe->handle;
        }
    });
    live->keyframes.forEach([&](const SmartPtr<Keyframe>& keyframe) {
        // Finding the newest needs a complete walk, hence the second one. Dropping the pointer
        // gives up this keyframe's reference to the image, and the keyframe itself stays in the
        // table.
        if (keyframe->handle != newest)
            keyframe->colourImage = SmartPtr<SharedImage>();
    });
    return 1;
}

bool MapCommandInterface::queue(MapCommand* command, MapHandle handle, MapCommandListener* listener)
{
    // Handle and listener are set before queueing, because the back end may run the command on its
    // own thread as soon as it is queued. For the same reason nothing here touches the command
    // after the call below.
    command->map = handle;
    command->setListener(listener);
    return m_Backend->enqueueCommand(command, true);
}

void MapCommandInterface::removePointsBelowGround(MapHandle handle, MapCommandListener* listener)
{
    KitVector<CutPlane> planes;
    // The plane lies at height 0.04 with its normal up, so points a little above zero go as well:
    // 0.03 gives -0.01 and is removed, 0.04 gives 0 and stays.
    planes.pushBack(CutPlane{{0, 0, 0.04f}, {0, 0, 1}});
    queue(new MapCommandRemovePoints(planes), handle, listener);
}

void MapCommandInterface::removePointsBehindPlane(MapHandle handle, const float point[3], const float normal[3],
                                                  bool deactivate, MapCommandListener* listener)
{
    KitVector<CutPlane> planes;
    // Points on the side the normal points away from are removed. Only the sign of the product
    // counts, so the normal need not have unit length.
    planes.pushBack(CutPlane{{point[0], point[1], point[2]}, {normal[0], normal[1], normal[2]}});
    auto* command = new MapCommandRemovePoints(planes);
    command->deactivate = deactivate;
    queue(command, handle, listener);
}

void MapCommandInterface::removePointsOnTarget(const float size[2], const TargetPose& pose, MapHandle handle,
                                               MapCommandListener* listener)
{
    float axes[3][3];
    for (int c = 0; c < 3; ++c)
        BoxAxis(pose, c, axes[c]);
    // The target is flat, so its third side is fixed: a slab reaching 0.1 to either side of its
    // plane. A size of 0.3 by 0.2 gives halves of 0.15, 0.1 and 0.1.
    const float half[3] = {size[0] / 2, size[1] / 2, 0.1f};
    KitVector<CutPlane> planes;
    for (int c = 0; c < 3; ++c)
    {
        // Two opposite faces per axis, both facing out, so that a point within the slab is on the
        // negative side of all six.
        planes.pushBack(BoxFace(pose, axes[c], -half[c], -1));
        planes.pushBack(BoxFace(pose, axes[c], half[c], 1));
    }
    queue(new MapCommandRemovePoints(planes), handle, listener);
}

void MapCommandInterface::removePointsInBox(const float size[3], const TargetPose& pose, bool invert,
                                            bool deactivate, MapHandle handle, MapCommandListener* listener)
{
    float axes[3][3];
    for (int c = 0; c < 3; ++c)
        BoxAxis(pose, c, axes[c]);
    // The box's faces facing out; inverted, the command removes what lies
    // outside them (planes facing in would hold no point on all their
    // negative sides).
    KitVector<CutPlane> planes;
    for (int c = 0; c < 3; ++c)
    {
        // For a side of 2 the faces stand at -1 and 1. A point at 0.5 along the axis gives -1.5
        // against the first and -0.5 against the second, so it is inside for this axis.
        planes.pushBack(BoxFace(pose, axes[c], -size[c] / 2, -1));
        planes.pushBack(BoxFace(pose, axes[c], size[c] / 2, 1));
    }
    auto* command = new MapCommandRemovePoints(planes);
    command->deactivate = deactivate;
    command->outside = invert;
    queue(command, handle, listener);
}

bool MapCommandInterface::removePointsNearPoints(const KitVector<MapCommandRemovePoints::Centre>& centres,
                                                 bool deactivate, MapHandle handle, MapCommandListener* listener,
                                                 float radius)
{
    // The radius is not checked here; it is squared in execute, so its sign makes no difference.
    auto* command = new MapCommandRemovePoints(centres, radius);
    command->deactivate = deactivate;
    return queue(command, handle, listener);
}

bool MapCommandInterface::resetMap(MapHandle handle, MapCommandListener* listener)
{
    return queue(new MapCommandResetMap(), handle, listener);
}

bool MapCommandInterface::activateMap(MapHandle handle, MapCommandListener* listener)
{
    return queue(new MapCommandActivateMap(), handle, listener);
}

bool MapCommandInterface::deactivateMap(MapHandle handle, MapCommandListener* listener)
{
    return queue(new MapCommandDeactivateMap(), handle, listener);
}

bool MapCommandInterface::destroyMap(MapHandle handle, MapCommandListener* listener)
{
    return queue(new MapCommandDestroyMap(), handle, listener);
}

MapFileFormat* MapCommandInterface::createMapFormat(int32_t type)
{
    // Nothing is queued: the format is made at once on the caller's thread, to be passed to a
    // later load or save.
    return MapFileFormat::create(type, m_Owner);
}

bool MapCommandInterface::loadMap(MapFileFormat* format, const StoragePath& path, const char* name,
                                  MapHandle handle, MapCommandListener* listener)
{
    // create is false, so the file goes into the map the handle names.
    return queue(new MapCommandLoadMap(format, path, name, false, m_Owner), handle, listener);
}

bool MapCommandInterface::loadNewMap(MapFileFormat* format, const StoragePath& path, const char* name, bool create,
                                     MapCommandListener* listener)
{
    // The handle is 0 since the new map has none yet. With create false the command looks up its
    // handle instead, and being retargetable it may have been pointed at a map by the back end.
    return queue(new MapCommandLoadMap(format, path, name, create, m_Owner), 0, listener);
}

bool MapCommandInterface::saveMap(MapFileFormat* format, MapHandle handle, const StoragePath& path,
                                  uint8_t saveFlag, MapCommandListener* listener)
{
    auto* command = new MapCommandSaveMap(format, path);
    // Set before queueing; afterwards the command may already be running.
    command->saveFlag = saveFlag;
    return queue(command, handle, listener);
}

bool MapCommandInterface::removeOnlineKeyframes(MapHandle handle, MapCommandListener* listener)
{
    return queue(new MapCommandRemoveOnlineKeyframes(), handle, listener);
}

bool MapCommandInterface::removeKeyframeColorImages(MapHandle handle)
{
    // Without a listener, the caller learns whether the command was queued but not how it ended.
    return queue(new MapCommandRemoveKeyframeColorImages(), handle, nullptr);
}

bool MapCommandInterface::addKeyframeGroup(MapHandle handle, MapCommandListener* listener)
{
    return queue(new MapCommandAddKeyframeGroup(), handle, listener);
}

bool MapCommandInterface::setMapCamera(const CameraCalibration& calibration, MapHandle handle,
                                       MapCommandListener* listener)
{
    return queue(new MapCommandSetMapCamera(calibration), handle, listener);
}

bool MapCommandInterface::pruneTrackingKeyframe(MapHandle handle, MapCommandListener* listener)
{
    return queue(new MapCommandPruneTrackingKeyframe(), handle, listener);
}

bool MapCommandInterface::setMapScaleFactor(MapHandle handle, int32_t mode, MapCommandListener* listener,
                                            float scale)
{
    // The scale is not tested here: a scale of 0 is still queued, and execute then refuses it with
    // -1.
    return queue(new MapCommandSetMapScaleFactor(mode, scale), handle, listener);
}
}
