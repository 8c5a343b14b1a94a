#include "Tracking/FrameMarkers/Hooks/MarkerTrackerImpl.h"

namespace VRIX::FrameMarkers
{
VRIX_DEFINE_TYPE(MarkerTrackerImpl, "MarkerTrackerImpl")
VRIX_DEFINE_TYPE(MarkerTracker, "MarkerTracker")
VRIX_DEFINE_TYPE(MarkerTrackerBridge, "MarkerTrackerBridge")
VRIX_DEFINE_TYPE(MarkerResult, "MarkerResult")

MarkerTrackerImpl::~MarkerTrackerImpl()
{
    for (MarkerImpl* marker : m_Markers)
        delete marker;
}

bool MarkerTrackerImpl::start()
{
    m_Started = answers.start;
    return m_Started;
}

MarkerImpl* MarkerTrackerImpl::createMarker(const char* name, int32_t markerId, const Vec2F& size)
{
    if (!answers.createMarker)
        return nullptr;
    MarkerImpl* marker = new MarkerImpl(name, markerId, size);
    m_Markers.pushBack(marker);
    return marker;
}

bool MarkerTrackerImpl::destroyMarker(MarkerImpl* marker)
{
    for (uint64_t i = 0; i < m_Markers.size(); ++i)
    {
        if (m_Markers[i] != marker)
            continue;
        if (!answers.destroyMarker)
            return false;
        m_Markers.erase(i);
        delete marker;
        return true;
    }
    return false;
}

Internal::TrackerFactory* MakeMarkerTrackerFactory()
{
    return new Internal::PairFactory<MarkerTrackerBridge, MarkerTrackerImpl>("MarkerTracker");
}
}
