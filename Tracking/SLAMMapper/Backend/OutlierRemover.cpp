/*
 * A run walks the point slots of one map, reprojects each usable point into the keyframes that saw
 * it, updates the active mark of those sightings and removes points with too little support
 * through RemovePointFromMap. The two counters start from zero at every run and decide its result,
 * which in turn makes run count a structural change on the map.
 */
#include "Tracking/SLAMMapper/Backend/OutlierRemover.h"

#include <algorithm>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"

namespace VRIX
{
MapperTaskSchedule OutlierRemover::defaultSchedule()
{
    return MapperTaskSchedule::of(3, 300, {1.0f, 15.0f, 3.0f, 0.03f, 1.0f}, 2);
}

OutlierRemover::OutlierRemover(SLAMMapStore* store, const SLAMConfiguration& configuration)
    : MapperTask(kName, kKind, store, defaultSchedule()),
      m_Enabled(&configuration.outlierRemovalEnabled),
      m_MaxError(configuration.outlierMaxReprojectionError)
{
}

int32_t OutlierRemover::run(MapHandle handle, void*)
{
    const int32_t result = removeOutliers(handle);
    // The map is looked up again by its handle, as removeOutliers returns only a result.
    if (result > 0)
        if (SLAMMap* map = SLAMMapStore::findMap(owner(), handle))
            ++map->info().structuralChanges;
    return result;
}

int32_t OutlierRemover::removeOutliers(MapHandle handle)
{
    m_Removed = m_Outliers = 0;
    SLAMMap* map = SLAMMapStore::findMap(owner(), handle);
    if (map == nullptr || map->keyframes.liveCount() < kMinKeyframes)
        return 0;
    const float limit = m_MaxError;
    // Written as a negation so that a NaN bound ends the run too, as 0 or a negative one does.
    if (!(limit > 0.0f))
        return 0;
    const float limitSquared = limit * limit;
    if (map->points.slotCount() == 0)
        return 0;
    MapChangeListener* listener = map->listener.get();
    // By slot, the end read at every step; a removal empties its slot
    // only, so the walk is not disturbed by its own removals.
    for (uint64_t slot = 0; slot < map->points.slotArraySize(); ++slot)
    {
        if (abortRequested())
            break;
        // Not held: nothing removes it before the walk is done with it.
        MapPoint* point = map->points.pointAt(slot).get();
        if (point == nullptr || point->valid == 0 || point->excluded != 0)
            continue;
        const float* P = point->position;
        int64_t n = int64_t(point->observations.liveCount());
        int64_t inliers = n;
        bool behind = false;
        point->observations.forEach([&](Observation* observation) {
            if (behind)
                return;
            const Keyframe* keyframe = observation->keyframe.get();
            if (keyframe == nullptr)
            {
                // A sighting without a keyframe can neither support nor oppose the point, so it
                // leaves both counts.
                --n;
                --inliers;
                return;
            }
            const KeyframePose& pose = keyframe->pose;
            // The third rotation row gives the depth along the camera's axis. Testing it first
            // also keeps the divisions below away from zero.
            const float depth = Dot3(&pose.rotation[6], P) + pose.translation[2];
            if (!(depth > 0.0f))
            {
                // forEach is not left early; the flag turns the remaining calls into no-ops.
                behind = true;
                return;
            }
            const Vec2 undistorted{(Dot3(&pose.rotation[0], P) + pose.translation[0]) / depth,
                                   (Dot3(&pose.rotation[3], P) + pose.translation[1]) / depth};
            const CameraCalibration& camera = keyframe->calibration;
            const Vec2 distorted = camera.model == kDistortionNone ? undistorted : camera.distort(undistorted);
            const float du = camera.focalX * distorted.x + camera.principalX - observation->image[0];
            const float dv = camera.focalY * distorted.y + camera.principalY - observation->image[1];
            // A projection that is not finite agrees with nothing.
            const bool agrees = du * du + dv * dv <= limitSquared;
            if (!agrees)
            {
                ++m_Outliers;
                --inliers;
            }
            // Each run decides the mark afresh; the listener hears a change.
            if ((observation->active != 0) != agrees)
            {
                point->setObservationActive(observation->handle, agrees);
                if (listener != nullptr)
                    listener->onObservationActiveChanged(map, point->handle, observation->handle, agrees ? 1 : 0);
            }
        });
        if (behind)
        {
            // This path does not look at removalProtected: a protected point behind a camera goes
            // as well.
            ++m_Outliers;
            ++m_Removed;
            RemovePointFromMap(*map, point->handle);
            continue;
        }
        // More than half of the n sightings must agree, and at least two. With n = 5 the bound is
        // 3, so two inliers remove the point; with n = 1 it is 2, so a single sighting never
        // suffices, even when it agrees.
        if (inliers < std::max<int64_t>(2, n / 2 + 1) && point->removalProtected == 0)
        {
            ++m_Removed;
            RemovePointFromMap(*map, point->handle);
        }
    }
    return m_Removed >= 1 || m_Outliers != 0 ? 1 : 0;
}

bool RemovePointFromMap(SLAMMap& map, MapPointHandle handle)
{
    // Held by a counted reference for the whole function, because the releases below give up those
    // of the keyframe entries and the point is still used after them.
    const SmartPtr<MapPoint> point = map.points.findMapPoint(handle);
    if (!point)
        return false;
    map.points.invalidatePoint(point->handle);
    point->observations.forEach([&](Observation* observation) {
        Keyframe* keyframe = observation->keyframe.get();
        if (keyframe == nullptr)
            return;
        KitVector<KeyframeObservation>& entries = keyframe->observations;
        for (uint64_t i = 0; i < entries.size(); ++i)
            if (entries[i].point == point.get() && entries[i].observation == observation->handle)
            {
                // The entry holds a raw pointer with a reference counted by hand, so erasing it
                // has to be paired with this release. The loop stops here, as the erase has
                // shifted the later entries.
                entries.erase(i);
                point->release();
                break;
            }
    });
    return map.points.removePoint(point->handle);
}

OutlierRemover* registerOutlierRemover(SLAMMapperBackend& backend, const SLAMConfiguration& configuration)
{
    SmartPtr<OutlierRemover> task(new OutlierRemover(&backend.mapStore(), configuration));
    // When refused, the local reference is the last one and the task goes with it.
    if (!backend.addHeldTask(task.get(), task.get()))
        return nullptr;
    return task.get();
}
}
