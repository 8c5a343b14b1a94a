#include "Tracking/FrameMarkers/Hooks/MarkerTrackerImpl.h"

#include <atomic>

#include "Tracking/FrameMarkers/Hooks/MarkerHandle.h"

namespace VRIX::FrameMarkers
{
VRIX_DEFINE_TYPE(IMarkerTracker, "IMarkerTracker")
VRIX_DEFINE_TYPE(MarkerTrackerImpl, "MarkerTrackerImpl")
VRIX_DEFINE_TYPE(MarkerTracker, "MarkerTracker")
VRIX_DEFINE_TYPE(MarkerTrackerBridge, "MarkerTrackerBridge")
VRIX_DEFINE_TYPE(MarkerResult, "MarkerResult")

namespace
{
std::atomic<MarkerTrackerNodeType> g_NodeType{nullptr};

// What objects without a target answer: one empty name for all (made once,
// also when threads ask first at once) and the zero size.
const KitString& EmptyName()
{
    static const KitString empty;
    return empty;
}
}

const KitString& MarkerTargetHandle::name() const
{
    return m_Name;
}

Vec2F MarkerTargetHandle::size() const
{
    if (m_Kind != kFrameIdMarker)
        return Vec2F{{0, 0}};
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Size;
}

bool MarkerTargetHandle::setSize(const float* size)
{
    if (m_Kind != kFrameIdMarker || size == nullptr)
        return false;
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Size = Vec2F{{size[0], size[1]}};
    return true;
}

MarkerTargetList::~MarkerTargetList()
{
    for (MarkerTargetHandle* handle : m_Targets)
        delete handle;
}

MarkerTargetHandle* MarkerTargetList::createFrameMarker(const char* name, int32_t markerId, const Vec2F& size)
{
    if (markerId < 0 || markerId > kMaxMarkerId)
        return nullptr;
    auto* handle = new MarkerTargetHandle(MarkerTargetHandle::kFrameIdMarker, name, size, m_TargetLock);
    KitLockGuard<KitMutex> guard(m_TargetLock);
    if (!m_Targets.pushBack(handle))
    {
        delete handle;
        return nullptr;
    }
    return handle;
}

bool MarkerTargetList::destroyMarker(MarkerTargetHandle* handle)
{
    KitLockGuard<KitMutex> guard(m_TargetLock);
    for (uint64_t i = 0; i < m_Targets.size(); ++i)
        if (m_Targets[i] == handle && handle != nullptr)
        {
            m_Targets.erase(i);
            delete handle;
            return true;
        }
    return false;
}

uint64_t MarkerTargetList::targetCount() const
{
    KitLockGuard<KitMutex> guard(m_TargetLock);
    return m_Targets.size();
}

const KitString& FrameMarkerImpl::getName() const
{
    return m_Target != nullptr ? m_Target->name() : EmptyName();
}

Vec2F FrameMarkerImpl::getSize() const
{
    return m_Target != nullptr ? m_Target->size() : Vec2F{{0, 0}};
}

bool FrameMarkerImpl::setSize(const Vec2F& size)
{
    if (m_Target == nullptr)
        return false;
    const float copy[2] = {size.data[0], size.data[1]};
    return m_Target->setSize(copy);
}

int32_t FrameMarkerImpl::getMarkerKind() const
{
    return m_Target != nullptr && m_Target->kind() == MarkerTargetHandle::kFrameIdMarker
               ? MarkerTargetHandle::kFrameIdMarker
               : MarkerTargetHandle::kOtherTarget;
}

MarkerTrackerImpl::~MarkerTrackerImpl()
{
    // The node's teardown deletes the targets' handles after this.
    for (FrameMarkerImpl* marker : m_Markers)
        delete marker;
    m_Markers.clear();
}

void SetMarkerTrackerNodeType(MarkerTrackerNodeType type)
{
    g_NodeType.store(type, std::memory_order_release);
}

int32_t MarkerTrackerImpl::nodeTypeCount()
{
    return g_NodeType.load(std::memory_order_acquire) != nullptr ? 1 : 0;
}

NodeFactory* MarkerTrackerImpl::nodeType(int32_t index)
{
    const MarkerTrackerNodeType type = g_NodeType.load(std::memory_order_acquire);
    return type != nullptr && index == 0 ? type() : nullptr;
}

bool MarkerTrackerImpl::start()
{
    m_Started = answers.start;
    return m_Started;
}

FrameMarkerImpl* MarkerTrackerImpl::createMarker(const char* name, int32_t markerId, const Vec2F& size)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    MarkerTargetHandle* target = m_Node.createFrameMarker(name, markerId, size);
    if (target == nullptr)
        return nullptr;
    auto* marker = new FrameMarkerImpl(markerId, target, this);
    if (!m_Markers.pushBack(marker))
    {
        m_Node.destroyMarker(target);
        delete marker;
        return nullptr;
    }
    return marker;
}

bool MarkerTrackerImpl::destroyMarker(FrameMarkerImpl* marker)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    for (uint64_t i = 0; i < m_Markers.size(); ++i)
    {
        if (m_Markers[i] != marker)
            continue;
        if (!answers.destroyMarker || !m_Node.destroyMarker(marker->target()))
            return false;
        m_Markers.erase(i);
        delete marker;
        return true;
    }
    return false;
}

FrameMarkerImpl* MarkerTrackerImpl::getMarkerById(int32_t markerId)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    for (FrameMarkerImpl* marker : m_Markers)
        if (marker->getMarkerId() == markerId)
            return marker;
    return nullptr;
}

int32_t MarkerTrackerImpl::markerCount()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return static_cast<int32_t>(m_Markers.size());
}

Internal::TrackerFactory* MakeMarkerTrackerFactory()
{
    return new Internal::PairFactory<MarkerTrackerBridge, MarkerTrackerImpl>("MarkerTracker");
}
}
