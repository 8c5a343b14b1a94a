#include "Tracking/SLAMMap/SLAMMap.h"

#include <atomic>

namespace VRIX
{
namespace
{
// Map ids, process-wide: every store's maps are told apart by id.
std::atomic<uint16_t> g_NextMapId{1};

// The relocalisation data and auxiliary object in their least form: objects
// the later parts of the map fill.
class MapRelocalisationData : public KitRefCounted
{
public:
    explicit MapRelocalisationData(KitRefCounted* owner) : owner(owner) {}
    KitRefCounted* owner;
};
class MapAuxiliaryObject : public KitRefCounted
{
};
}

SLAMMap::SLAMMap(uint16_t id, uint16_t generation, KitRefCounted* ownerParameter)
    : keyframes(this), points(this), lines(this), ownerParameter(ownerParameter)
{
    m_Info.id = id;
    m_Info.generation = generation;
    m_Info.modificationTime = KitTimestamp::now();
    renew();
}

SLAMMap::~SLAMMap()
{
    clear(this);
}

void SLAMMap::renew()
{
    relocalisationData = new MapRelocalisationData(ownerParameter);
    auxiliaryObject = new MapAuxiliaryObject();
    projectedLines = new ProjectedLineSet();
}

SLAMMap* SLAMMap::create(MapChangeListener* listener, KitRefCounted* ownerParameter)
{
    SLAMMap* map = new SLAMMap(g_NextMapId.fetch_add(1, std::memory_order_relaxed), 1, ownerParameter);
    map->listener = listener;
    if (map->listener)
        map->listener->onMapCreated(map);
    return map;
}

void SLAMMap::destroy(SLAMMap* map)
{
    if (map == nullptr)
        return;
    if (map->listener)
        map->listener->onMapDestroyed(map);
    delete map;
}

void SLAMMap::clear(SLAMMap* map)
{
    map->extraPoints.clear();
    map->keyframes.clear();
    map->points.clear();
    map->lines.clear();
    MapInfo& info = map->m_Info;
    info.revision = info.bundleAdjustmentRevision = 0;
    info.modificationTime = KitTimestamp::now();
    info.keyframeCount = info.pointCount = info.lineCount = 0;
    info.scale = 1.0f;
    info.initialised = 0;
    map->storedCount = 0;
    map->adjustmentObservations = 0;
    map->adjustmentAverage = map->adjustmentSeconds = 0;
    for (int32_t& counter : map->keyframeCountersAtLoad)
        counter = 0;
    map->renew();
    map->extraPointCount = 0;
    ++info.generation;
}

bool SLAMMap::resetForLoad(SLAMMap* map, int32_t revision, int32_t extraPointCount, int64_t storedCount,
                           int32_t keyframeCount, float scaleFactor)
{
    if (revision < 0 || extraPointCount < 0 || storedCount < 0 || keyframeCount < 0)
        return false;
    // The extra points' entries first: a count that cannot be had changes
    // nothing either.
    KitVector<SmartPtr<MapPoint>> extra;
    if (!extra.resize(static_cast<uint64_t>(extraPointCount)))
        return false;
    clear(map);
    map->m_Info.revision = revision;
    map->storedCount = storedCount;
    const float scale = map->m_BaseScale * scaleFactor;
    if (scale != 1.0f)
        map->m_Info.scale = scale;
    map->extraPointCount = extraPointCount;
    map->extraPoints.swap(extra);
    return true;
}

void SLAMMap::markModified(SLAMMap* map, int32_t global)
{
    if (map == nullptr)
        return;
    map->m_Info.modificationTime = KitTimestamp::now();
    ++map->m_Info.revision;
    if (global)
        ++map->m_Info.bundleAdjustmentRevision;
}

void SLAMMap::setScaleFactor(SLAMMap* map, float factor)
{
    const float scale = map->m_BaseScale * factor;
    if (scale != map->m_Info.scale)
        map->m_Info.scale = scale;
}

void SLAMMap::setBaseScale(SLAMMap* map, float base)
{
    if (base == map->m_BaseScale)
        return;
    // The factor (scale / base) stays; an old base of 0 has none to keep.
    map->m_Info.scale = map->m_BaseScale != 0 ? map->m_Info.scale * base / map->m_BaseScale : base;
    map->m_BaseScale = base;
}

bool SLAMMap::commit(SLAMMap* map)
{
    if (map->m_Info.initialised != 0)
        return false;
    map->m_Info.initialised = 1;
    return true;
}

bool SLAMMap::checkIntegrity(SLAMMap* map)
{
    return map->keyframes.checkHandles() && map->points.checkIntegrity();
}

void SLAMMap::setCalibrationFocal(SLAMMap* map, float fx, float fy)
{
    CameraCalibration& c = map->calibration;
    c.setParameters({c.width, c.height}, {fx, fy}, {c.principalX, c.principalY}, c.distortion);
}

void SLAMMap::setAdjustmentInfo(SLAMMap* map, uint64_t observations, float average, float seconds)
{
    map->adjustmentObservations = observations;
    map->adjustmentAverage = average;
    map->adjustmentSeconds = seconds;
}

void SLAMMap::samplePointDepth(SLAMMap* map, const CameraCalibration& depthCamera)
{
    map->points.forEach([&](const SmartPtr<MapPoint>& point) { point->sampleDepth(depthCamera); });
}

bool SLAMMap::snapshotCountsAfterBuilding(SLAMMap* map)
{
    map->keyframes.recount();
    refreshLoadCounters(map);
    return checkIntegrity(map) && commit(map);
}

void SLAMMap::refreshLoadCounters(SLAMMap* map)
{
    const KeyframeTable& table = map->keyframes;
    const int32_t counters[5] = {table.addedCount, table.removedCount, table.currentCount, table.loadedCount,
                                 table.onlineCount};
    for (int i = 0; i < 5; ++i)
        map->keyframeCountersAtLoad[i] = counters[i];
    refreshSummary(map);
}

void SLAMMap::refreshSummary(SLAMMap* map)
{
    map->m_Info.keyframeCount = map->keyframes.liveCount();
    map->m_Info.pointCount = map->points.live();
    map->m_Info.lineCount = map->lines.live();
}
}
