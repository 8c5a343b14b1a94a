/*
 * Creates, empties, rescales and destroys maps, and hands out the process-wide ids that tell them
 * apart. create claims an id before it constructs the map, and the destructor empties the map
 * before the id goes back. clear is the shared reset: the destructor and resetForLoad both run it,
 * and it raises the generation so that older handles stop matching. Once a map has been filled,
 * snapshotCountsAfterBuilding recounts it, copies the counters and commits it if the integrity
 * check passes.
 */
#include "Tracking/SLAMMap/SLAMMap.h"

#include <cfloat>
#include <cmath>
#include <mutex>

namespace VRIX
{
namespace
{
// One bit per id; constant-initialised and trivially destroyed, so maps
// made or destroyed during static construction or teardown still find it.
struct MapIdSpace
{
    std::mutex lock;  // guards the rest; a leaf
    // Word id / 64, bit id % 64: id 130 is bit 2 of word 2.
    uint64_t held[65536 / 64] = {};
    uint32_t count = 0;
    uint16_t next = 1;

    bool isHeld(uint16_t id) const { return (held[id >> 6] >> (id & 63)) & 1u; }
};
constinit MapIdSpace g_MapIds;

// 0 and 0xFFFF are never handed out.
constexpr uint32_t kUsableMapIds = 65534;

// A scale the map may hold: finite and above 0 as a float.
bool AcceptedScale(double scale, float& out)
{
    // The negated test also refuses a NaN, and the upper bound is checked in double because the
    // narrowing below needs a value within a float's range.
    if (!(scale > 0) || scale > FLT_MAX)
        return false;
    out = static_cast<float>(scale);
    // A tiny double such as 1e-60 passes the first test and narrows to 0, so the result is tested
    // again.
    return out > 0;
}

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

uint16_t MapIds::claim()
{
    std::lock_guard<std::mutex> guard(g_MapIds.lock);
    // Below this count some id is still free, so the search that follows must end.
    if (g_MapIds.count >= kUsableMapIds)
        return 0;
    for (;;)
    {
        const uint16_t id = g_MapIds.next;
        g_MapIds.next = static_cast<uint16_t>(id >= 0xFFFE ? 1 : id + 1);
        if (!g_MapIds.isHeld(id))
        {
            g_MapIds.held[id >> 6] |= uint64_t(1) << (id & 63);
            ++g_MapIds.count;
            return id;
        }
    }
}

void MapIds::release(uint16_t id)
{
    std::lock_guard<std::mutex> guard(g_MapIds.lock);
    // A second release of the same id stops here; otherwise the count would fall below the number
    // of bits set.
    if (id == 0 || id == 0xFFFF || !g_MapIds.isHeld(id))
        return;
    g_MapIds.held[id >> 6] &= ~(uint64_t(1) << (id & 63));
    --g_MapIds.count;
}

bool MapIds::held(uint16_t id)
{
    std::lock_guard<std::mutex> guard(g_MapIds.lock);
    return g_MapIds.isHeld(id);
}

SLAMMap::SLAMMap(uint16_t id, uint16_t generation, KitRefCounted* ownerParameter)
    : keyframes(this), points(this), lines(this), ownerParameter(ownerParameter), m_LiveGeneration(generation)
{
    m_Info.id = id;
    m_Info.generation = generation;
    m_Info.modificationTime = KitTimestamp::now();
    renew();
}

SLAMMap::~SLAMMap()
{
    // The listener member is still alive here, so removals can be reported; the id goes back last,
    // so no new map can claim it while this one is being emptied.
    clear(this);
    if (m_HoldsId)
        MapIds::release(m_Info.id);
}

void SLAMMap::renew()
{
    relocalisationData = new MapRelocalisationData(ownerParameter);
    auxiliaryObject = new MapAuxiliaryObject();
    projectedLines = new ProjectedLineSet();
}

SLAMMap* SLAMMap::create(MapChangeListener* listener, KitRefCounted* ownerParameter)
{
    const uint16_t id = MapIds::claim();
    if (id == 0)
        return nullptr;
    SLAMMap* map = new SLAMMap(id, 1, ownerParameter);
    map->m_HoldsId = true;
    map->listener = listener;
    if (map->listener)
        map->listener->onMapCreated(map);
    return map;
}

void SLAMMap::destroy(SLAMMap* map)
{
    if (map == nullptr)
        return;
    // Told while the map is still whole; the delete then empties it, so removals are reported
    // after this call.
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
    // Raised once the content is gone, then copied to the atomic that other threads read: a handle
    // with generation 1 stops matching when this reaches 2. Relaxed order covers the number alone
    // and nothing else in the map.
    ++info.generation;
    map->m_LiveGeneration.store(info.generation, std::memory_order_relaxed);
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
    // clear puts the revision, stored count and scale back to their defaults, so the file's values
    // must follow it.
    clear(map);
    map->m_Info.revision = revision;
    map->storedCount = storedCount;
    // A file's factor that gives no usable scale leaves it at 1.
    float scale = 1.0f;
    if (AcceptedScale(static_cast<double>(map->m_BaseScale) * scaleFactor, scale) && scale != 1.0f)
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

// Both in double: steps that each pass may still multiply past a float's
// range (1e30 twice) or below it (1e-30 twice), which is refused here rather
// than stored as infinity or 0 (and later NaN).
bool SLAMMap::setScaleFactor(SLAMMap* map, float factor)
{
    float scale;
    // The factor applies to the base, not to the current scale, so repeated calls do not build up:
    // base 2 with factor 3 gives 6 each time.
    if (!std::isfinite(factor) || !AcceptedScale(static_cast<double>(map->m_BaseScale) * factor, scale))
        return false;
    if (scale != map->m_Info.scale)
        map->m_Info.scale = scale;
    return true;
}

bool SLAMMap::setBaseScale(SLAMMap* map, float base)
{
    if (!std::isfinite(base) || !(base > 0))
        return false;
    if (base == map->m_BaseScale)
        return true;
    // The base is always finite and above 0, so the factor can be kept.
    float scale;
    // With scale 6 on base 2 the factor is 3; a new base of 4 gives 6 x 4 / 2 = 12, again 3 times
    // the base.
    if (!AcceptedScale(static_cast<double>(map->m_Info.scale) * base / map->m_BaseScale, scale))
        return false;
    map->m_Info.scale = scale;
    map->m_BaseScale = base;
    return true;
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
    // A map that fails the check is not committed here. An intact map that was committed before
    // also gives false, as commit succeeds once per clear.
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
