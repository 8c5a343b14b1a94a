#include "Tracking/Api/Trackers.h"

#include "Tracking/Api/TrackerManager.h"
#include "Tracking/Api/Trackables.h"
#include "Tracking/Base/KitLogger.h"

namespace VRIX
{
// ---- frame markers ------------------------------------------------------------------------

MarkerTracker::~MarkerTracker()
{
    for (MarkerLive* marker : m_Markers)
        delete marker;
}

FrameMarkers::MarkerTrackerImpl* MarkerTracker::impl() const
{
    const auto* bridge = TypeCast<FrameMarkers::MarkerTrackerBridge>(m_Bridge);
    return bridge != nullptr ? bridge->tracker() : nullptr;
}

MarkerLive* MarkerTracker::createFrameMarker(int32_t markerId, const char* name, const Vec2F& size)
{
    if (name == nullptr)
        return nullptr;
    KitLockGuard<KitMutex> guard(m_Lock);
    FrameMarkers::MarkerTrackerImpl* tracker = impl();
    FrameMarkers::MarkerImpl* made = tracker != nullptr ? tracker->createMarker(name, markerId, size) : nullptr;
    if (made == nullptr)
        return nullptr;
    TrackerManager& manager = TrackerManager::instance();
    auto* marker = new MarkerLive(made, static_cast<int32_t>(manager.nextTrackableId()), &manager.userData());
    m_Markers.pushBack(marker);
    return marker;
}

bool MarkerTracker::destroyMarker(Marker* marker)
{
    if (marker == nullptr)
        return false;
    KitLockGuard<KitMutex> guard(m_Lock);
    FrameMarkers::MarkerTrackerImpl* tracker = impl();
    if (tracker == nullptr)
    {
        KitLogger::instance().error("Failed to destroy frame marker.");
        return false;
    }
    // Found by address before anything is read through the pointer: one
    // destroyed already (or never made here) is not touched.
    for (uint64_t i = 0; i < m_Markers.size(); ++i)
    {
        MarkerLive* live = m_Markers[i];
        if (live != marker)
            continue;
        if (!tracker->destroyMarker(live->marker()))
        {
            KitLogger::instance().error("Failed to destroy frame marker.");
            return false;
        }
        m_Markers.erase(i);
        delete live;
        KitLogger::instance().error("Successfully destroyed frame marker.");
        return true;
    }
    return false;
}

MarkerLive* MarkerTracker::getMarker(int32_t index) const
{
    return index >= 0 && index < getNumMarkers() ? m_Markers[static_cast<uint64_t>(index)] : nullptr;
}

// ---- smart terrain ----------------------------------------------------------------------------

bool SmartTerrainTracker::isStarted() const
{
    const auto* bridge = TypeCast<SmartTerrain::SmartTerrainTrackerBridge>(m_Bridge);
    return bridge != nullptr && bridge->tracker()->isStarted();
}

uint64_t SmartTerrainBuilder::LowerBound(const IdMap& map, int32_t internalId)
{
    return VRIX::LowerBound(map, [internalId](const IdPair& pair) { return pair.internalId < internalId; });
}

int32_t SmartTerrainBuilder::GetOrAssign(IdMap& map, int32_t internalId)
{
    const uint64_t at = LowerBound(map, internalId);
    if (at < map.size() && map[at].internalId == internalId)
        return map[at].publicId;
    const auto publicId = static_cast<int32_t>(TrackerManager::instance().nextTrackableId());
    map.insert(at, IdPair{internalId, publicId});
    return publicId;
}

int32_t SmartTerrainBuilder::findSurfaceId(int32_t internalId) const
{
    const uint64_t at = LowerBound(m_SurfaceIds, internalId);
    return at < m_SurfaceIds.size() && m_SurfaceIds[at].internalId == internalId ? m_SurfaceIds[at].publicId : -1;
}
}
