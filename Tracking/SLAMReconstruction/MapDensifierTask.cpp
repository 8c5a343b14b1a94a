/*
 * Runs one densification pass per call, on one keyframe of a map, and remembers per map id where
 * the walk stands. runOnMap reads that cursor, picks the keyframe after it, has the densifier rank
 * partners and make points, turns these into map points through addPoints, then moves the cursor
 * and fills the report. It holds m_TableLock only to read and to write the cursor, not during the
 * long work between.
 */
#include "Tracking/SLAMReconstruction/MapDensifierTask.h"

#include <cmath>
#include <new>

#include "Tracking/Base/KitTime.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"

namespace VRIX
{
namespace
{
MapperTaskSchedule DensifierSchedule()
{
    return MapperTaskSchedule::of(1, 100, {1.0f, 20.0f, 9.0f, 0.09f, 1.0f}, 5);
}
}

MapDensifierTask* MapDensifierTask::create(SLAMMapperBackend& backend, SlamContext* context)
{
    if (context == nullptr)
        return nullptr;
    // The smart pointer owns the task until the back end has taken it: a refusal destroys it on
    // return, and after success the back end's hold keeps the returned raw pointer alive.
    SmartPtr<MapDensifierTask> task(new MapDensifierTask(&backend.mapStore(), context));
    if (!backend.addHeldTask(task.get(), task.get()))
        return nullptr;
    return task.get();
}

MapDensifierTask::MapDensifierTask(SLAMMapStore* store, SlamContext* context)
    : MapperTask("MapDensifierTask", kKind, store, DensifierSchedule()), m_Context(context),
      m_Densifier(std::make_unique<MapDensifier>(store, context->configuration()))
{
}

MapDensifierTask::~MapDensifierTask()
{
    // The table stores plain pointers, so the handles are freed here; a pointer from
    // resumeKeyframe must not be used after this.
    for (const MapKeyframe& entry : m_Keyframes)
        delete entry.keyframe;
}

void MapDensifierTask::cancel()
{
    if (m_Context->configuration().densifier.cancellable != 0)
        m_Densifier->cancel();
}

KeyframeHandle* MapDensifierTask::findEntry(uint16_t mapId, bool create)
{
    // Binary search for the first entry whose id is not below mapId, which is also where a new one
    // belongs. With ids 2, 5, 9 and mapId 6, lo goes from 0 to 2 and stays, so the insert gives 2,
    // 5, 6, 9.
    uint64_t lo = 0, hi = m_Keyframes.size();
    while (lo < hi)
    {
        const uint64_t mid = (lo + hi) / 2;
        if (m_Keyframes[mid].mapId < mapId)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < m_Keyframes.size() && m_Keyframes[lo].mapId == mapId)
        return m_Keyframes[lo].keyframe;
    if (!create)
        return nullptr;
    auto* handle = new (std::nothrow) KeyframeHandle();
    if (handle == nullptr)
        return nullptr;
    if (!m_Keyframes.insertAt(lo, MapKeyframe{mapId, handle}))
    {
        delete handle;
        return nullptr;
    }
    return handle;
}

KeyframeHandle* MapDensifierTask::resumeKeyframe(uint16_t mapId)
{
    KitLockGuard<KitMutex> guard(m_TableLock);
    return findEntry(mapId, true);
}

uint64_t MapDensifierTask::tableSize()
{
    KitLockGuard<KitMutex> guard(m_TableLock);
    return m_Keyframes.size();
}

KeyframeHandle MapDensifierTask::cursor(uint16_t mapId)
{
    KitLockGuard<KitMutex> guard(m_TableLock);
    const KeyframeHandle* handle = findEntry(mapId, false);
    return handle != nullptr ? *handle : KeyframeHandle{};
}

int32_t MapDensifierTask::runOnMap(MapHandle handle)
{
    SLAMMap* map = SLAMMapStore::findMap(owner(), handle);
    if (map == nullptr)
        return -1;
    KeyframeHandle last;
    KeyframeHandle* resume = nullptr;
    {
        KitLockGuard<KitMutex> guard(m_TableLock);
        resume = findEntry(map->id(), true);
        if (resume == nullptr)
            return -1;
        // The value is copied for the walk and the pointer kept for the write at the end; the
        // handle stays in place even if resumeKeyframe grows the table meanwhile.
        last = *resume;
    }
    KitStopwatch watch;
    watch.start();
    const DensifierSettings& settings = m_Context->configuration().densifier;
    const uint64_t live = map->keyframes.liveCount();
    // A negative minimum is raised to 0 first: cast as it is, it would become a huge unsigned
    // number that no map reaches.
    if (live < uint64_t(std::max(settings.minKeyframes, 0)))
        return -1;

    // The next keyframe after the cursor's in table order, or the first.
    SmartPtr<Keyframe> first, reference;
    bool passed = false;
    const bool named = last.valid() && map->findKeyframe(last) != nullptr;
    // Entries after the chosen one are passed over. The passed test comes before the comparison,
    // so the cursor's own keyframe is not picked: with keyframes A, B, C a cursor at A gives B,
    // and one at C gives none and leaves the choice to wrapAround.
    map->keyframes.forEach([&](const SmartPtr<Keyframe>& k) {
        if (!first)
            first = k;
        if (reference)
            return;
        if (passed)
            reference = k;
        else if (named && k->handle == last)
            passed = true;
    });
    if (!named)
        reference = first;
    else if (!reference)
    {
        if (settings.wrapAround == 0)
            return -1;
        reference = first;
    }
    if (!reference)
        return -1;

    m_Densifier->setCalibration(map->calibration);
    m_NewPoints.clear();
    int32_t outcome = 0;
    if (m_Densifier->selectKeyframes(*map, reference->handle, int32_t(live), m_Ranked))
        outcome = m_Densifier->densify(m_Ranked, *map, m_NewPoints, 0);
    m_Ranked.clear();
    const uint64_t observations = addPoints(*map, m_NewPoints);
    if (observations > 0)
        ++map->info().structuralChanges;
    {
        // The cursor moves on whatever the outcome, so a cancelled or fruitless pass does not hold
        // the walk at one keyframe.
        KitLockGuard<KitMutex> guard(m_TableLock);
        *resume = reference->handle;
    }
    m_Report.seconds = watch.elapsedSeconds(true);
    m_Report.newPoints = int32_t(m_NewPoints.size());
    // The sign of the outcome carries the cancellation: 5 reports 4 candidates and no cancel, -3
    // reports 4 candidates and a cancel.
    m_Report.candidates = outcome > 0 ? outcome - 1 : 1 - outcome;
    m_Report.cancelled = outcome < 1 ? 1 : 0;
    if (outcome < 0)
        m_CancelledRuns.fetch_add(1, std::memory_order_relaxed);
    m_NewPoints.clear();
    return 1;
}

uint64_t MapDensifierTask::addPoints(SLAMMap& map, const KitVector<DensifiedPoint>& points)
{
    const CameraCalibration& camera = map.calibration;
    uint64_t added = 0;
    for (const DensifiedPoint& made : points)
    {
        SmartPtr<MapPoint> point = map.points.createPoint(0, 0, 1);
        if (!point)
            break;
        for (int i = 0; i < 3; ++i)
            point->position[i] = made.point[i];
        point->triangulated = 1;
        point->state = MapPoint::kStateDensified;
        for (const DensifierObservation& seen : made.observations)
        {
            if (!(seen.score > 0.0f))
                continue;
            Keyframe* keyframe = map.findKeyframe(seen.handle);
            if (keyframe == nullptr)
                continue;
            // Pixel to normalised coordinates before the distortion is removed: with principalX
            // 320 and invFocalX 0.002, pixel 420 gives 0.2.
            const Vec2 n = camera.undistort({(seen.pixel[0] - camera.principalX) * camera.invFocalX,
                                             (seen.pixel[1] - camera.principalY) * camera.invFocalY});
            const float normalised[2] = {n.x, n.y};
            const ObservationHandle observation = point->addObservation(keyframe, seen.pixel, normalised, 0.0f);
            if (!observation.valid() || !keyframe->addObservationEntry(point.get(), observation))
                continue;
            ++keyframe->activeObservations;
            ++added;
            // The direction it is seen from counts in the point's normal.
            const float* c = keyframe->pose.centre;
            float towards[3] = {c[0] - point->position[0], c[1] - point->position[1], c[2] - point->position[2]};
            const float length =
                std::sqrt(towards[0] * towards[0] + towards[1] * towards[1] + towards[2] * towards[2]);
            // A point at the camera centre has no direction, and dividing by its zero length would
            // put NaN into the normal.
            if (length > 0.0f && std::isfinite(length))
            {
                for (float& v : towards)
                    v /= length;
                point->addViewDirection(towards);
            }
        }
        map.points.addPoint(point);
    }
    return added;
}
}
