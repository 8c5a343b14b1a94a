#include "Tracking/Api/Trackers.h"

#include "Tracking/Api/DataSetImpl.h"
#include "Tracking/Api/ImageTargetBuilder.h"
#include "Tracking/Api/StateUpdater.h"
#include "Tracking/Api/TargetFinder.h"
#include "Tracking/Api/TrackerManager.h"
#include "Tracking/Api/Trackables.h"
#include "Tracking/Base/KitLogger.h"
#include "Tracking/Services/Diagnostics.h"

namespace VRIX
{
// ---- the object tracker ---------------------------------------------------------------------

namespace
{
template<class T>
int64_t IndexOf(const KitVector<T*>& list, const T* item)
{
    for (uint64_t i = 0; i < list.size(); ++i)
        if (list[i] == item)
            return static_cast<int64_t>(i);
    return -1;
}

template<class T>
void EraseItem(KitVector<T*>& list, const T* item)
{
    const int64_t at = IndexOf(list, item);
    if (at >= 0)
        list.erase(static_cast<uint64_t>(at));
}

// What a dataset adds toward the limits: targets (a multi target counts its
// parts) and object targets (neither image, cylinder nor multi targets).
void CountTargets(const DataSetImpl& dataSet, int64_t& targets, int64_t& objectTargets)
{
    const TypeRegistry& types = TypeRegistry::instance();
    for (int32_t i = 0; i < dataSet.getNumTrackables(); ++i)
    {
        const Trackable* trackable = dataSet.getTrackable(i);
        const uint16_t type = trackable->getType();
        if (types.isOfType(type, MultiTarget::getClassType()))
            targets += static_cast<const MultiTarget*>(trackable)->getNumParts();
        else
            ++targets;
        if (!types.isOfType(type, ImageTarget::getClassType()) && !types.isOfType(type, CylinderTarget::getClassType()) &&
            !types.isOfType(type, MultiTarget::getClassType()))
            ++objectTargets;
    }
}
}

ObjectTracker::~ObjectTracker()
{
    delete m_Finder;
    delete m_Builder;
    if (!m_DataSets.empty())
    {
        KitLogger::instance().warningf("ObjectTracker: ObjectTracker is shut down but %d datasets have not been destroyed.",
                                       static_cast<int>(m_DataSets.size()));
        // Their implementation datasets went with the implementation: none
        // is left behind to point at them.
        for (DataSetImpl* dataSet : m_DataSets)
            delete dataSet;
    }
}

ImageTargets::ImageTrackerImpl* ObjectTracker::impl() const
{
    const auto* bridge = TypeCast<ImageTargets::ImageTrackerBridge>(m_Bridge);
    return bridge != nullptr ? bridge->tracker() : nullptr;
}

bool ObjectTracker::start()
{
    if (impl() == nullptr || !m_Bridge->start())
        return false;
    DiagEvents::onObjectTrackerStart();
    return true;
}

void ObjectTracker::stop()
{
    if (impl() == nullptr)
        return;
    m_Bridge->stop();
    uint32_t lost = 0, most = 0;
    TrackableStatistics::instance().takeTargetCounters(lost, most);
    DiagEvents::onObjectTrackerStop(lost, most);
}

DataSetImpl* ObjectTracker::dataSetAt(int32_t index) const
{
    return index >= 0 && index < dataSetCount() ? m_DataSets[static_cast<uint64_t>(index)] : nullptr;
}

DataSetImpl* ObjectTracker::allActiveAt(int32_t index) const
{
    return index >= 0 && index < allActiveCount() ? m_AllActive[static_cast<uint64_t>(index)] : nullptr;
}

DataSetImpl* ObjectTracker::ownDataSet(DataSet* dataSet) const
{
    // Found by address before anything is read through the pointer.
    for (DataSetImpl* own : m_DataSets)
        if (own == dataSet)
            return own->implementation() != nullptr ? own : nullptr;
    return nullptr;
}

DataSet* ObjectTracker::createDataSet()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    ImageTargets::ImageTrackerImpl* tracker = impl();
    ImageTargets::ImageTrackerDataSet* made = tracker != nullptr ? tracker->createDataSet() : nullptr;
    if (made == nullptr)
        return nullptr;
    KitLogger::instance().info("ObjectTracker: Successfully created dataset");
    auto* dataSet = new DataSetImpl(made, static_cast<int32_t>(TrackerManager::instance().nextTrackableId()));
    m_DataSets.pushBack(dataSet);
    return dataSet;
}

bool ObjectTracker::destroyDataSet(DataSet* dataSet)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    DataSetImpl* own = ownDataSet(dataSet);
    if (own == nullptr || IndexOf(m_AllActive, own) >= 0 || !impl()->destroyDataSet(own->implementation()))
        return false;
    EraseItem(m_DataSets, own);
    delete own;
    return true;
}

bool ObjectTracker::activateDataSet(DataSet* dataSet)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return activate(dataSet, true);
}

bool ObjectTracker::activateDataSetInternal(DataSet* dataSet)
{
    return activate(dataSet, false);
}

bool ObjectTracker::activate(DataSet* dataSet, bool userVisible)
{
    KitLogger& log = KitLogger::instance();
    DataSetImpl* own = ownDataSet(dataSet);
    if (own == nullptr)
        return false;
    if (IndexOf(m_AllActive, own) >= 0)
    {
        log.error("ObjectTracker: Failed to activate data set because the data set is already active.");
        return false;
    }
    int64_t targets = 0, objectTargets = 0;
    for (const DataSetImpl* active : m_AllActive)
        CountTargets(*active, targets, objectTargets);
    CountTargets(*own, targets, objectTargets);
    if (targets > kMaxActiveTargets)
    {
        log.errorf("ObjectTracker: Failed to activate dataset because the total number of active targets exceeds %d "
                   "targets.",
                   kMaxActiveTargets);
        return false;
    }
    if (objectTargets > kMaxActiveObjectTargets)
    {
        log.errorf("ObjectTracker: Failed to activate dataset because the total number of active object targets "
                   "exceeds %d object targets.",
                   kMaxActiveObjectTargets);
        return false;
    }
    if (!own->addActivation())
    {
        log.error("ObjectTracker: Failed to activate dataset because it is currently being modified");
        return false;
    }
    if (!impl()->activateDataSet(own->implementation()))
    {
        log.error("ObjectTracker: Failed to activate data set");
        own->removeActivation();
        return false;
    }
    m_AllActive.pushBack(own);
    if (userVisible)
        m_UserActive.pushBack(own);
    DiagEvents::onDataSetActivated(static_cast<uint32_t>(own->id()));
    return true;
}

bool ObjectTracker::deactivateDataSet(DataSet* dataSet)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    KitLogger& log = KitLogger::instance();
    DataSetImpl* own = ownDataSet(dataSet);
    if (own == nullptr)
        return false;
    if (IndexOf(m_AllActive, own) < 0)
    {
        log.error("ObjectTracker: Failed to deactivate data set because the data set is not active.");
        return false;
    }
    if (!impl()->deactivateDataSet(own->implementation()))
    {
        log.error("ObjectTracker: Failed to deactivate data set");
        return false;
    }
    own->removeActivation();
    DiagEvents::onDataSetDeactivated(static_cast<uint32_t>(own->id()));
    EraseItem(m_AllActive, own);
    EraseItem(m_UserActive, own);
    return true;
}

DataSet* ObjectTracker::getActiveDataSet(int32_t index)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return index >= 0 && static_cast<uint64_t>(index) < m_UserActive.size() ? m_UserActive[static_cast<uint64_t>(index)]
                                                                             : nullptr;
}

int32_t ObjectTracker::getActiveDataSetCount()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return static_cast<int32_t>(m_UserActive.size());
}

ImageTargetBuilder* ObjectTracker::getImageTargetBuilder()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    ImageTargets::ImageTrackerImpl* tracker = impl();
    if (m_Builder == nullptr && tracker != nullptr && tracker->imageTargetBuilder() != nullptr)
        m_Builder = new ImageTargetBuilder(tracker->imageTargetBuilder());
    return m_Builder;
}

TargetFinder* ObjectTracker::getTargetFinder()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    ImageTargets::ImageTrackerImpl* tracker = impl();
    if (m_Finder == nullptr && tracker != nullptr && tracker->targetFinder() != nullptr)
        m_Finder = new TargetFinder(tracker->targetFinder(), this);
    return m_Finder;
}

bool ObjectTracker::persistExtendedTracking(bool on)
{
    ImageTargets::ImageTrackerImpl* tracker = impl();
    return tracker != nullptr && tracker->persistExtendedTracking(on);
}

bool ObjectTracker::resetExtendedTracking()
{
    ImageTargets::ImageTrackerImpl* tracker = impl();
    if (tracker == nullptr)
        return false;
    tracker->resetExtendedTracking();
    return true;
}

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

bool MarkerTracker::start()
{
    if (impl() == nullptr || !m_Bridge->start())
        return false;
    DiagEvents::onMarkerTrackerStart();
    return true;
}

void MarkerTracker::stop()
{
    if (impl() == nullptr)
        return;
    m_Bridge->stop();
    uint32_t lost = 0, most = 0;
    TrackableStatistics::instance().takeMarkerCounters(lost, most);
    DiagEvents::onMarkerTrackerStop(lost & 0xFFFFu, most & 0xFFFFu);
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
    // A new marker at a destroyed one's address is live again.
    EraseItem(m_Destroyed, static_cast<const Marker*>(marker));
    return marker;
}

bool MarkerTracker::destroyMarker(Marker* marker)
{
    if (marker == nullptr)
        return false;
    KitLockGuard<KitMutex> guard(m_Lock);
    KitLogger& log = KitLogger::instance();
    FrameMarkers::MarkerTrackerImpl* tracker = impl();
    // Found by address before anything is read through the pointer: one
    // destroyed here already is freed memory.
    int64_t at = -1;
    for (uint64_t i = 0; i < m_Markers.size() && at < 0; ++i)
        at = static_cast<Marker*>(m_Markers[i]) == marker ? static_cast<int64_t>(i) : -1;
    if (at < 0 && IndexOf(m_Destroyed, static_cast<const Marker*>(marker)) >= 0)
        return false;
    const bool live = at >= 0 || TypeRegistry::instance().isSameType(marker->getType(), MarkerLive::getClassType());
    if (tracker == nullptr || !live)
    {
        log.error("Failed to destroy frame marker.");
        return false;
    }
    if (at < 0)
        return false;
    MarkerLive* own = m_Markers[static_cast<uint64_t>(at)];
    if (!tracker->destroyMarker(own->marker()))
    {
        log.error("Failed to destroy frame marker.");
        return false;
    }
    m_Markers.erase(static_cast<uint64_t>(at));
    delete own;
    m_Destroyed.pushBack(marker);
    log.error("Successfully destroyed frame marker.");
    return true;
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
