/*
 * Gives map points observations in keyframes where their patch can be found, one bounded run per
 * map. A run resets its bookkeeping if the map's generation changed, sets the searcher's camera
 * and tables the keyframes by slot, then sorts the valid points into untreated ones and ones old
 * enough to treat again. Each point taken from those lists is stamped, searched for through the
 * searcher, and only then changed. The scratch members carry this state between the steps, so the
 * camera and slot tables must be set before any point is linked.
 */
#include "Tracking/SLAMMapper/Backend/KeyframeLinker.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/KeyframePyramid.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMTracking/MapTracking/ProjectionSpread.h"

namespace VRIX
{
namespace
{
MapperTaskSchedule LinkerSchedule()
{
    return MapperTaskSchedule::of(5, 1000, {1.0f, 15.0f, 4.5f, 0.03f, 1.0f}, 1);
}

// The radius in whole pixels; 3 below 1. A value no int holds (or NaN)
// counts as below 1.
int32_t SearchRadius(float radius)
{
    // The upper bound is tested before the cast because converting a float outside int's range is
    // undefined. 7.9 gives 7, while 0.5, NaN and 3e9 all give 3.
    return radius >= 1.0f && radius < 2147483648.0f ? static_cast<int32_t>(radius) : 3;
}

int32_t MinimumAgeOf(int64_t age)
{
    // Clamped rather than cut to 32 bits: a setting of 4294967297 becomes INT32_MAX, where a plain
    // narrowing would leave 1 and have points treated again almost at once.
    return static_cast<int32_t>(std::clamp<int64_t>(age, INT32_MIN, INT32_MAX));
}
}

// Members are initialised in their declared order, so the defaults exist before the configuration
// pointer may refer to them, and that pointer is set before the searcher and minimum age use it.
// The minimum age is read here once; later changes to that setting do not reach this task.
KeyframeLinker::KeyframeLinker(SLAMMapStore* store, const SLAMConfiguration* configuration)
    : MapperTask("KeyframeLinker", kKind, store, LinkerSchedule()),
      m_Configuration(configuration != nullptr ? configuration : &m_Defaults),
      m_Searcher(m_Configuration),
      m_MinimumAge(MinimumAgeOf(m_Configuration->keyframeLinker.minAge))
{
}

KeyframeLinker::~KeyframeLinker()
{
    for (RecordEntry& entry : m_Records)
        delete entry.record;
}

int32_t KeyframeLinker::isRunnable()
{
    return settings().enabled != 0 ? 1 : 0;
}

LinkerMapRecord* KeyframeLinker::mapRecord(uint16_t mapId)
{
    // Held across both lookup and insertion, so two callers asking for one id cannot each add a
    // record. The vector holds pointers, so an insertion that moves its entries leaves records
    // already handed out where they are.
    KitLockGuard<KitMutex> guard(m_RecordLock);
    const RecordEntry* at = std::lower_bound(m_Records.begin(), m_Records.end(), mapId,
                                             [](const RecordEntry& e, uint16_t id) { return e.mapId < id; });
    const uint64_t index = uint64_t(at - m_Records.begin());
    if (index < m_Records.size() && m_Records[index].mapId == mapId)
        return m_Records[index].record;
    auto* record = new LinkerMapRecord();
    if (!m_Records.insert(index, RecordEntry{mapId, record}))
    {
        delete record;
        return nullptr;
    }
    return record;
}

bool KeyframeLinker::searchIn(Keyframe& keyframe, MapPoint& point, int32_t radius, int32_t mode, Vec2& pixel,
                              KeyframeLinkerStatistics* statistics)
{
    const KeyframePyramid& pyramid = *keyframe.pyramid;
    if (statistics != nullptr)
    {
        ++statistics->searches;
        if (statistics->searchesMade != nullptr)
            statistics->searchesMade->pushBack(LinkerSearch{point.handle, keyframe.handle.slot});
    }
    if (m_Searcher.search(keyframe.pose, pyramid, 0, point, radius, mode, pixel, 1) == MapPointSearcher::kFound)
        return true;
    if (settings().regionSearch == 0 || pyramid.levelCount() <= 0)
        return false;
    float spread[2], region[4];
    if (predictProjectionSpread(point, keyframe, m_Searcher.camera(), spread, region) == 0)
        return false;
    spread[0] *= 2.0f;
    spread[1] *= 2.0f;
    // The wider search is worth making only if the doubled spread leaves the radius on some axis.
    // With radius 15, a spread of 6 doubles to 12 and stops here, while 9 doubles to 18 and goes
    // on. The negated form also stops when both values are NaN.
    if (!(std::fabs(spread[0]) > float(radius) || std::fabs(spread[1]) > float(radius)))
        return false;
    if (statistics != nullptr)
        ++statistics->regionSearches;
    return m_Searcher.searchRegion(keyframe.pose, pyramid.level(0), 0, point, spread, region, radius, pixel) ==
           MapPointSearcher::kFound;
}

int32_t KeyframeLinker::linkPoint(SLAMMap& map, MapPoint& point, int32_t radius, int32_t mode,
                                  KeyframeLinkerStatistics* statistics)
{
    const uint64_t slots = m_BySlot.size();
    std::memset(m_Seen.data(), 0, slots);
    m_Inactive.truncate(0);
    uint64_t seen = 0;
    point.observations.forEach([&](Observation* observation) {
        if (!observation->keyframe)
            return;
        const uint64_t slot = observation->keyframe->handle.slot;
        // Inactive observations mark their slot too. Their keyframe is then passed over by the
        // search for new sightings, so it gets no second observation of the point, and is searched
        // through the inactive list instead.
        if (slot < slots)
            m_Seen[slot] = 1;
        ++seen;
        if (observation->active == 0)
            m_Inactive.pushBack(observation->handle);
    });
    // A shortcut for a fully linked point. Empty keyframe slots keep the two numbers apart, in
    // which case the loop below skips those slots itself.
    if (seen == slots && m_Inactive.empty())
        return 0;
    const CameraCalibration& camera = m_Searcher.camera();
    auto normalisedOf = [&](Vec2 pixel, float out[2]) {
        // Pixel to camera plane, then lens distortion removed. With principal x 320 and focal
        // length 500, pixel x 420 enters the undistortion as 0.2.
        const Vec2 n = camera.undistort(
            {(pixel.x - camera.principalX) * (1.0f / camera.focalX), (pixel.y - camera.principalY) * (1.0f / camera.focalY)});
        out[0] = n.x;
        out[1] = n.y;
    };
    // Every search first, from the sightings the point had before: a
    // sighting found here, placed to a whole pixel now and then, would
    // otherwise be the template of the next keyframe's search (the nearest
    // view is most often the keyframe just linked), and each link would add
    // its error to the next.
    m_Found.truncate(0);
    for (uint64_t slot = 0; slot < slots; ++slot)
    {
        Keyframe* keyframe = m_BySlot[slot];
        if (m_Seen[slot] != 0 || keyframe == nullptr || !keyframe->pyramid)
            continue;
        Vec2 found{};
        if (searchIn(*keyframe, point, radius, mode, found, statistics))
            m_Found.pushBack(FoundSighting{keyframe, {}, found});
    }
    // Marks the border in the found list: entries before it are new sightings with a keyframe,
    // entries from it on are inactive observations with a handle. The two loops that apply the
    // finds rely on this split.
    const uint64_t newSightings = m_Found.size();
    for (const ObservationHandle handle : m_Inactive)
    {
        Observation* observation = point.observations.findItem(handle);
        if (observation == nullptr || !observation->keyframe || !observation->keyframe->pyramid)
            continue;
        Vec2 found{};
        if (searchIn(*observation->keyframe, point, radius, mode, found, statistics))
            m_Found.pushBack(FoundSighting{nullptr, handle, found});
    }
    int32_t links = 0;
    for (uint64_t i = 0; i < newSightings; ++i)
    {
        Keyframe* keyframe = m_Found[i].keyframe;
        const float pixel[2] = {m_Found[i].pixel.x, m_Found[i].pixel.y};
        float normalised[2];
        normalisedOf(m_Found[i].pixel, normalised);
        const ObservationHandle made = point.addObservation(keyframe, pixel, normalised, 0.0f);
        if (!made.valid())
            continue;
        // A sighting the keyframe cannot list would leave the two sides
        // apart: it goes again.
        if (!keyframe->addObservationEntry(&point, made))
        {
            point.removeObservation(made);
            continue;
        }
        ++keyframe->activeObservations;
        ++links;
        if (statistics != nullptr)
            ++statistics->added;
    }
    for (uint64_t i = newSightings; i < m_Found.size(); ++i)
    {
        const ObservationHandle handle = m_Found[i].observation;
        Observation* observation = point.observations.findItem(handle);
        if (observation == nullptr)
            continue;
        ++observation->relinks;
        const float pixel[2] = {m_Found[i].pixel.x, m_Found[i].pixel.y};
        float normalised[2];
        normalisedOf(m_Found[i].pixel, normalised);
        // The old sighting is replaced before the observation is switched on, so the listener is
        // told of it with the new pixel already in place.
        observation->setSighting(pixel, normalised);
        point.setObservationActive(handle, true);
        if (map.listener)
            map.listener->onObservationActiveChanged(&map, point.handle, handle, 1);
        ++links;
        if (statistics != nullptr)
            ++statistics->reactivated;
    }
    return links;
}

int32_t KeyframeLinker::run(MapHandle handle, void* sink)
{
    auto* statistics = static_cast<KeyframeLinkerStatistics*>(sink);
    SLAMMap* map = SLAMMapStore::findMap(owner(), handle);
    // Without the map's camera no search can place a point.
    if (map == nullptr || !map->calibration.valid)
        return 0;
    LinkerMapRecord* found = mapRecord(map->id());
    if (found == nullptr)
        return 0;
    LinkerMapRecord& record = *found;
    SLAMMap::refreshLoadCounters(map);
    // Point ids are only meaningful within one generation. Keeping old stamps would make new
    // points with reused ids look already treated.
    if (map->generation() != record.generation)
    {
        // A cleared map numbers its points from 0 again.
        record.treatedPoints.clear();
        record.generation = map->generation();
        record.linksMade = 0;
    }
    m_Searcher.setCamera(map->calibration);
    const uint64_t slots = map->keyframes.slotCount();
    if (!m_BySlot.resize(slots) || !m_Seen.resize(slots))
        return 0;
    // Borrowed pointers, refilled on each run; the map keeps ownership.
    for (uint64_t slot = 0; slot < slots; ++slot)
        m_BySlot[slot] = map->keyframes.at(slot).get();
    const int32_t radius = SearchRadius(settings().searchRadius);
    const int32_t mode = m_Configuration->wideSearch != 0 ? 3 : 1;
    if (slots < 3)
        return 0;
    const int32_t added = map->keyframes.addedCount;

    m_New.truncate(0);
    m_Aged.truncate(0);
    const auto olderFirst = [](const AgedPoint& a, const AgedPoint& b) { return a.age < b.age; };
    bool aborted = false;
    map->points.forEach([&](const SmartPtr<MapPoint>& point) {
        // The flag makes the remaining visits return at once after an abort, as the walk itself is
        // not ended from here.
        if (aborted || (aborted = abortRequested()))
            return;
        if (point->valid == 0)
            return;
        const auto treated = record.treatedPoints.find(point->handle.id);
        if (treated == record.treatedPoints.end())
        {
            m_New.pushBack(point->handle);
            return;
        }
        // Widened before subtracting so the difference cannot overflow. A point stamped at 4 when
        // 12 keyframes have been added has age 8: due with a minimum of 5, not with 10.
        const int64_t age = int64_t(added) - int64_t(treated->second);
        // The heap's front is the point with the greatest age, so the longest neglected one is
        // taken first and no full sort is needed if the run is cut short.
        if (age >= m_MinimumAge && m_Aged.pushBack(AgedPoint{point->handle, age}))
            std::push_heap(m_Aged.begin(), m_Aged.end(), olderFirst);
    });

    int32_t links = 0;
    // Points left over after an abort keep their old stamp, or none, and so are gathered again by
    // a later run.
    while ((!m_New.empty() || !m_Aged.empty()) && !abortRequested())
    {
        MapPointHandle next;
        if (!m_New.empty())
        {
            next = m_New.back();
            m_New.truncate(m_New.size() - 1);
        }
        else
        {
            std::pop_heap(m_Aged.begin(), m_Aged.end(), olderFirst);
            next = m_Aged.back().point;
            m_Aged.truncate(m_Aged.size() - 1);
        }
        const SmartPtr<MapPoint>& point = map->points.findMapPoint(next);
        if (!point)
            continue;
        // Stamped before linking and whatever the outcome, so a point that finds nothing also
        // waits for the minimum age instead of being searched on every run.
        record.treatedPoints[next.id] = added;
        if (statistics != nullptr)
        {
            ++statistics->treated;
            if (statistics->order != nullptr)
                statistics->order->pushBack(next);
        }
        links += linkPoint(*map, *point, radius, mode, statistics);
    }
    record.linksMade += uint64_t(links);
    if (links > 0)
        ++map->info().structuralChanges;
    return links;
}

bool registerKeyframeLinker(SLAMMapperBackend& backend, const SLAMConfiguration& configuration)
{
    // The local reference keeps the task alive during registration. The configuration is passed by
    // address and must outlive the task.
    SmartPtr<KeyframeLinker> task(new KeyframeLinker(&backend.mapStore(), &configuration));
    return backend.addHeldTask(task.get(), task.get());
}
}
