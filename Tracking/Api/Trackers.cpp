/*
 * Puts the public trackers over the implementations their bridges hold: calls check their
 * arguments and the bridge, forward to the implementation, and list the public objects made over
 * what it returns. A bridge without a matching implementation makes them answer false, null or
 * zero. A dataset is created, activated, deactivated and destroyed in that order, and a step out
 * of order is refused. Public ids come from the TrackerManager's one counter, so datasets, markers
 * and surfaces share one number space. The object and marker trackers guard their lists with their
 * own lock, and starting smart terrain also reads the object tracker's active datasets.
 */
#include "Tracking/Api/Trackers.h"

#include <cstdlib>
#include <cstring>

#include "Tracking/Api/Base/DataSetFiles.h"
#include "Tracking/Api/DataSetImpl.h"
#include "Tracking/Api/ImageTargetBuilder.h"
#include "Tracking/Api/Reconstruction.h"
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
// Compares addresses only and never reads through an item, so a pointer to a deleted object may be
// looked up. Absent is -1, so callers test for >= 0.
template<class T>
int64_t IndexOf(const KitVector<T*>& list, const T* item)
{
    for (uint64_t i = 0; i < list.size(); ++i)
        if (list[i] == item)
            return static_cast<int64_t>(i);
    return -1;
}

// Removes the first match only. An absent item is no error, and deactivateDataSet and
// createFrameMarker count on that.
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
        // An image target and a multi target of six parts add 1 + 6 = 7 targets and no object
        // target; a trackable of none of the three kinds tested here adds one to both counts.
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

// Finder and builder are made on demand and may still be null, which delete accepts. The finder
// was given a pointer to this tracker, so it goes while the dataset lists still stand. Dataset
// pointers the application still holds end here.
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

// Null when the bridge is of another type or has no implementation behind it. start and stop test
// this before they use m_Bridge.
ImageTargets::ImageTrackerImpl* ObjectTracker::impl() const
{
    const auto* bridge = TypeCast<ImageTargets::ImageTrackerBridge>(m_Bridge);
    return bridge != nullptr ? bridge->tracker() : nullptr;
}

// Non-null tells only that the bridge has the right type; unlike impl, this does not ask whether a
// tracker stands behind it.
ImageTargets::ImageTrackerBridge* ObjectTracker::imageBridge() const
{
    return TypeCast<ImageTargets::ImageTrackerBridge>(m_Bridge);
}

// The start is reported only once the bridge has accepted it, so a refused start leaves no event.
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
    // Taken after the bridge has stopped, so the totals include what the run counted up to its
    // end.
    TrackableStatistics::instance().takeTargetCounters(lost, most);
    DiagEvents::onObjectTrackerStop(lost, most);
}

// Takes no lock. A caller that walks the indices holds the tracker's lock from reading the count
// to the last use of a dataset, or the list could change in between.
DataSetImpl* ObjectTracker::dataSetAt(int32_t index) const
{
    return index >= 0 && index < dataSetCount() ? m_DataSets[static_cast<uint64_t>(index)] : nullptr;
}

// Also covers datasets activated internally, which getActiveDataSet does not show. The lock rule
// of dataSetAt holds here too.
DataSetImpl* ObjectTracker::allActiveAt(int32_t index) const
{
    return index >= 0 && index < allActiveCount() ? m_AllActive[static_cast<uint64_t>(index)] : nullptr;
}

// Turns a caller's pointer into one of the tracker's own datasets. Null, foreign and already
// destroyed pointers give null, and so does a dataset without an implementation, so callers pass
// implementation() on unchecked. The caller holds the lock.
DataSetImpl* ObjectTracker::ownDataSet(DataSet* dataSet) const
{
    // Found by address before anything is read through the pointer.
    for (DataSetImpl* own : m_DataSets)
        if (own == dataSet)
            return own->implementation() != nullptr ? own : nullptr;
    return nullptr;
}

// The handle is the address of the DataSet part, so each entry is cast to DataSet* before the
// comparison: that address can differ from the DataSetImpl's. Unlike ownDataSet, this also returns
// a dataset that has no implementation.
DataSet* ObjectTracker::findDataSet(const void* handle)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    for (DataSetImpl* own : m_DataSets)
        if (static_cast<const void*>(static_cast<DataSet*>(own)) == handle)
            return own;
    return nullptr;
}

// Does not make the builder: while there is none, no source can have been issued and the answer is
// null.
TrackableSource* ObjectTracker::findTrackableSource(const void* handle)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    TrackableSource* issued = m_Builder != nullptr ? m_Builder->issuedTrackableSource() : nullptr;
    return handle != nullptr && static_cast<const void*>(issued) == handle ? issued : nullptr;
}

// The implementation's dataset is made first and the public id drawn after, so a failed creation
// uses up no id. The new dataset is inactive and stays owned by the tracker, until destroyDataSet
// or the destructor deletes it.
DataSet* ObjectTracker::createDataSet()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    ImageTargets::ImageTrackerBridge* bridge = imageBridge();
    ImageTargets::ImageTrackerDataSet* made = bridge != nullptr ? bridge->createDataSet() : nullptr;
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
    // The order matters: ownership is settled before anything is read, an active dataset is turned
    // away, and only then is the implementation's dataset destroyed, which cannot be undone. If
    // the bridge refuses, the public dataset stays listed and usable. A listed dataset was made
    // through the image bridge, so the bridge is not null here.
    if (own == nullptr || IndexOf(m_AllActive, own) >= 0 || !imageBridge()->destroyDataSet(own->implementation()))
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

// Takes no lock, so the caller must already hold the tracker's.
bool ObjectTracker::activateDataSetInternal(DataSet* dataSet)
{
    return activate(dataSet, false);
}

// Shared by both activations, under the lock. The lists change only after the bridge has accepted
// the dataset, so each refusal leaves them as they were.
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
    // The sums are counted afresh from the active datasets, internal ones included, so no running
    // total has to be kept right on deactivation.
    for (const DataSetImpl* active : m_AllActive)
        CountTargets(*active, targets, objectTargets);
    CountTargets(*own, targets, objectTargets);
    // The limit itself is allowed: with three targets left, a dataset of three still goes in and
    // one of four is refused.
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
    // Marks the dataset before the bridge gets it. Each success needs one removeActivation: below
    // when the bridge refuses, otherwise in deactivateDataSet.
    if (!own->addActivation())
    {
        log.error("ObjectTracker: Failed to activate dataset because it is currently being modified");
        return false;
    }
    if (!imageBridge()->activateDataSet(own->implementation()))
    {
        log.error("ObjectTracker: Failed to activate data set");
        own->removeActivation();
        return false;
    }
    m_AllActive.pushBack(own);
    // An internal activation enters m_AllActive only: it counts toward the limits and can be
    // deactivated, but the application's count and index do not show it.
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
    // Asked first: if the bridge refuses, the mark and both lists are untouched, so the dataset
    // still counts as active and the call can be repeated.
    if (!imageBridge()->deactivateDataSet(own->implementation()))
    {
        log.error("ObjectTracker: Failed to deactivate data set");
        return false;
    }
    // Dropped only once the bridge has let go, so the mark covers the whole time the
    // implementation uses the dataset.
    own->removeActivation();
    DiagEvents::onDataSetDeactivated(static_cast<uint32_t>(own->id()));
    EraseItem(m_AllActive, own);
    // Finds nothing for a dataset that was activated internally, which is fine.
    EraseItem(m_UserActive, own);
    return true;
}

DataSet* ObjectTracker::getActiveDataSet(int32_t index)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    // Indexes the user-visible activations only. Positions can change when a dataset is
    // deactivated, so an index is not a lasting name for one.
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
    ImageTargets::ImageTrackerBridge* bridge = imageBridge();
    // Made once and then kept until the destructor. While the bridge has no builder to offer, null
    // is returned and the next call tries again.
    if (m_Builder == nullptr && bridge != nullptr && bridge->getImageTargetBuilder() != nullptr)
        m_Builder = new ImageTargetBuilder(bridge->getImageTargetBuilder());
    return m_Builder;
}

// The source is chosen by the first call that finds one and is not looked at again. Until then
// each call returns null and retries, so a recognition client set on the tracker later is still
// picked up.
TargetFinder* ObjectTracker::getTargetFinder()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    ImageTargets::ImageTrackerImpl* tracker = impl();
    if (m_Finder != nullptr || tracker == nullptr)
        return m_Finder;
    // In its chain the tracker's own finder drives the recognition node;
    // otherwise a recognition client set on the tracker serves.
    if (tracker->getTargetFinder()->isAttached())
        m_Finder = new TargetFinder(tracker->getTargetFinder(), this);
    else if (tracker->targetFinder() != nullptr)
        m_Finder = new TargetFinder(tracker->targetFinder(), this);
    return m_Finder;
}

// Takes no lock: it goes straight to the bridge and touches none of the tracker's lists.
bool ObjectTracker::persistExtendedTracking(bool on)
{
    ImageTargets::ImageTrackerBridge* bridge = imageBridge();
    return bridge != nullptr && bridge->persistExtendedTracking(on);
}

bool ObjectTracker::resetExtendedTracking()
{
    ImageTargets::ImageTrackerBridge* bridge = imageBridge();
    return bridge != nullptr && bridge->resetExtendedTracking();
}

// ---- frame markers ------------------------------------------------------------------------

MarkerTracker::~MarkerTracker()
{
    releaseTrackables();
}

// Deletes the public markers without a call to the implementation, unlike destroyMarker. A second
// call finds an empty list, so the destructor may follow an earlier release.
void MarkerTracker::releaseTrackables()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    for (MarkerLive* marker : m_Markers)
        delete marker;
    m_Markers.clear();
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
    // The event gets the low 16 bits of each counter: 70000 is reported as 70000 - 65536 = 4464,
    // not held at the maximum.
    DiagEvents::onMarkerTrackerStop(lost & 0xFFFFu, most & 0xFFFFu);
}

// A null name is refused here; whether the id and size are acceptable is left to the
// implementation, whose null answer is passed on.
MarkerLive* MarkerTracker::createFrameMarker(int32_t markerId, const char* name, const Vec2F& size)
{
    if (name == nullptr)
        return nullptr;
    KitLockGuard<KitMutex> guard(m_Lock);
    FrameMarkers::MarkerTrackerImpl* tracker = impl();
    FrameMarkers::FrameMarkerImpl* made = tracker != nullptr ? tracker->createFrameMarker(name, markerId, size) : nullptr;
    if (made == nullptr)
        return nullptr;
    TrackerManager& manager = TrackerManager::instance();
    // The public id is separate from markerId and is drawn only after the implementation has made
    // its marker, so a refusal uses up none.
    auto* marker = new MarkerLive(made, static_cast<int32_t>(manager.nextTrackableId()), &manager.userData());
    m_Markers.pushBack(marker);
    // A new marker at a destroyed one's address is live again.
    EraseItem(m_Destroyed, static_cast<const Marker*>(marker));
    return marker;
}

// A listed marker is destroyed and one destroyed earlier gives a quiet false. An address in
// neither list is read for its type, so such a pointer must refer to a living Marker.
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
    // A frame marker this tracker does not list passes the type test and ends at the check below
    // with a plain false; a marker of another type gets the error line.
    const bool live = at >= 0 || TypeRegistry::instance().isSameType(marker->getType(), MarkerLive::getClassType());
    if (tracker == nullptr || !live)
    {
        log.error("Failed to destroy frame marker.");
        return false;
    }
    if (at < 0)
        return false;
    MarkerLive* own = m_Markers[static_cast<uint64_t>(at)];
    // The implementation goes first: when it refuses, the public marker stays in the list and
    // remains valid.
    if (!tracker->destroyMarker(own->marker()))
    {
        log.error("Failed to destroy frame marker.");
        return false;
    }
    m_Markers.erase(static_cast<uint64_t>(at));
    delete own;
    // Only the address is kept, for comparison and never for reading. It leaves this list when
    // createFrameMarker gets a new marker at the same address.
    m_Destroyed.pushBack(marker);
    log.error("Successfully destroyed frame marker.");
    return true;
}

// Takes no lock, so the index and the marker hold only as long as nobody creates or destroys
// markers meanwhile.
MarkerLive* MarkerTracker::getMarker(int32_t index) const
{
    return index >= 0 && index < getNumMarkers() ? m_Markers[static_cast<uint64_t>(index)] : nullptr;
}

// ---- smart terrain ----------------------------------------------------------------------------

namespace
{
// A free function, so the constructor can call it on its argument in the initializer list.
SmartTerrain::SmartTerrainTrackerImpl* TerrainImplOf(SmartTerrain::SmartTerrainTracker* bridge)
{
    const auto* pair = TypeCast<SmartTerrain::SmartTerrainTrackerBridge>(bridge);
    return pair != nullptr ? pair->tracker() : nullptr;
}

const char kExtendedTrackingRefusal[] =
    "SmartTerrainTracker::start(): Cannot start because extended tracking is started for a target.";

// Whether a trackable of an active dataset has extended tracking started:
// read under the slot lock and then the object tracker's, in that order.
bool ActiveTargetExtendedTracked()
{
    // existing() rather than instance(), so that asking does not make a manager. Without one there
    // is no object tracker, hence no extended tracking.
    TrackerManager* manager = TrackerManager::existing();
    if (manager == nullptr)
        return false;
    // Keeps the object tracker from being deleted while its datasets are read below.
    const TrackerManager::SlotGuard slots(*manager);
    auto* objects = static_cast<ObjectTracker*>(slots.getTracker(ObjectTracker::getClassType()));
    if (objects == nullptr)
        return false;
    // allActiveCount and allActiveAt do not lock, so the tracker's lock is held across the whole
    // walk. Internally activated datasets are looked at too.
    KitLockGuard<ObjectTracker> guard(*objects);
    for (int32_t d = 0; d < objects->allActiveCount(); ++d)
    {
        const DataSetImpl& dataSet = *objects->allActiveAt(d);
        for (int32_t i = 0; i < dataSet.getNumTrackables(); ++i)
        {
            if (dataSet.getTrackable(i)->isExtendedTrackingStarted())
                return true;
        }
    }
    return false;
}
}

// The builder gets the address of the implementation's own builder, or null; with null, its
// createReconstruction, addReconstruction and init all fail.
SmartTerrainTracker::SmartTerrainTracker(SmartTerrain::SmartTerrainTracker* bridge)
    : TrackerOver(bridge), m_Builder(TerrainImplOf(bridge) != nullptr ? &TerrainImplOf(bridge)->getBuilder() : nullptr)
{
}

SmartTerrain::SmartTerrainTrackerImpl* SmartTerrainTracker::impl() const
{
    return TerrainImplOf(m_Bridge);
}

bool SmartTerrainTracker::start()
{
    // Asked before the bridge is touched. The slot lock and the object tracker's lock are released
    // again when the function returns, so the bridge starts under neither.
    if (ActiveTargetExtendedTracked())
    {
        KitLogger::instance().error(kExtendedTrackingRefusal);
        return false;
    }
    if (impl() == nullptr || !m_Bridge->start())
        return false;
    DiagEvents::onReconstructionStart();
    // Set only after the bridge has started. The release store lets a thread that reads true with
    // acquire also see the writes made before it.
    m_Started.store(true, std::memory_order_release);
    return true;
}

void SmartTerrainTracker::stop()
{
    if (impl() == nullptr)
        return;
    m_Bridge->stop();
    // Cleared after the bridge's stop returns, so the flag stays true while the stop is under way.
    m_Started.store(false, std::memory_order_release);
}

namespace
{
// Gives the bridge itself, but only with a tracker behind it, so the callers below need a single
// null test.
SmartTerrain::SmartTerrainTrackerBridge* TerrainBridgeOf(SmartTerrain::SmartTerrainTracker* bridge)
{
    auto* pair = TypeCast<SmartTerrain::SmartTerrainTrackerBridge>(bridge);
    return pair != nullptr && pair->tracker() != nullptr ? pair : nullptr;
}
}

bool SmartTerrainTracker::setScaleToMillimeter(float scale)
{
    auto* bridge = TerrainBridgeOf(m_Bridge);
    return bridge != nullptr && bridge->setScaleToMillimeter(scale);
}

// 0.0 also stands for a missing implementation, so a caller should test for it before dividing by
// the scale.
float SmartTerrainTracker::getScaleToMillimeter() const
{
    auto* bridge = TerrainBridgeOf(m_Bridge);
    return bridge != nullptr ? bridge->getScaleToMillimeter() : 0.0f;
}

// Reports the bridge's own active state, not m_Started; the two need not change at the same
// moment.
bool SmartTerrainTracker::isReady() const
{
    auto* bridge = TerrainBridgeOf(m_Bridge);
    return bridge != nullptr && bridge->isActive();
}

// ---- the smart-terrain builder ----------------------------------------------------------------

namespace
{
// Null for a reconstruction of another kind. The argument is read at once, so it must not be null.
SmartTerrain::ReconstructionFromTargetImpl* TargetImplOf(Reconstruction* reconstruction)
{
    if (!reconstruction->isOfType(ReconstructionFromTarget::getClassType()))
        return nullptr;
    return static_cast<ReconstructionFromTarget*>(reconstruction)->getImpl();
}
}

// Accepts ReconstructionFromTarget and types derived from it. The result goes into m_Made, so
// findReconstruction knows it at once, but it runs only after addReconstruction.
Reconstruction* SmartTerrainBuilder::createReconstruction(uint16_t type)
{
    if (m_Impl == nullptr || !TypeRegistry::instance().isOfType(type, ReconstructionFromTarget::getClassType()))
        return nullptr;
    SmartTerrain::ReconstructionImpl* made = m_Impl->createReconstruction("ReconstructionFromTarget");
    auto* impl = TypeCast<SmartTerrain::ReconstructionFromTargetImpl>(made);
    if (impl == nullptr)
    {
        // Nothing else holds this object yet, so one of an unexpected kind is deleted here; null
        // is harmless to delete.
        delete made;
        return nullptr;
    }
    Reconstruction* reconstruction = new ReconstructionFromTarget(impl);
    m_Made.pushBack(reconstruction);
    return reconstruction;
}

bool SmartTerrainBuilder::destroyReconstruction(Reconstruction* reconstruction)
{
    if (reconstruction == nullptr)
        return false;
    // One still added goes from both lists first: neither may keep it.
    const int64_t at = IndexOf(m_Reconstructions, reconstruction);
    if (at >= 0)
        removeReconstruction(static_cast<int32_t>(at));
    // Taken out before the delete below, so that findReconstruction cannot hand out a freed
    // object.
    if (const int64_t made = IndexOf(m_Made, reconstruction); made >= 0)
        m_Made.erase(static_cast<uint64_t>(made));
    if (reconstruction->isOfType(ReconstructionFromTarget::getClassType()))
        delete reconstruction;
    return true;
}

// Holds one reconstruction at a time: a second is refused until the first has been removed.
bool SmartTerrainBuilder::addReconstruction(Reconstruction* reconstruction)
{
    if (reconstruction == nullptr || !m_Reconstructions.empty() || m_Impl == nullptr)
        return false;
    // One without a target implementation has nothing to hand to the internal builder, so it is
    // only listed and started. When the internal builder answers 0, nothing is listed.
    if (SmartTerrain::ReconstructionFromTargetImpl* impl = TargetImplOf(reconstruction))
    {
        if (m_Impl->addReconstruction(impl) == 0)
            return false;
    }
    m_Reconstructions.pushBack(reconstruction);
    reconstruction->start();
    return true;
}

bool SmartTerrainBuilder::removeReconstruction(int32_t index)
{
    Reconstruction* reconstruction = getReconstruction(index);
    if (reconstruction == nullptr)
        return false;
    // Stopped while the internal builder still has it, the reverse of addReconstruction, which
    // registers first and starts last.
    reconstruction->stop();
    if (m_Impl != nullptr)
    {
        // The internal builder lists only what it was handed.
        for (uint32_t i = 0; i < m_Impl->getNumReconstructions(); ++i)
            if (m_Impl->getReconstruction(i) == TargetImplOf(reconstruction))
            {
                // Removed by the internal builder's own index, which need not equal the public
                // one. The loop ends here because count and positions change with the removal.
                m_Impl->removeReconstruction(i);
                break;
            }
    }
    m_Reconstructions.erase(static_cast<uint64_t>(index));
    return true;
}

Reconstruction* SmartTerrainBuilder::getReconstruction(int32_t index) const
{
    return index >= 0 && index < getNumReconstructions() ? m_Reconstructions[static_cast<uint64_t>(index)] : nullptr;
}

Reconstruction* SmartTerrainBuilder::findReconstruction(const void* handle) const
{
    if (handle == nullptr)
        return nullptr;
    // Both lists are searched because one that was added need not have been made here. Only
    // addresses are compared, so a stale handle is never read through.
    for (const KitVector<Reconstruction*>* list : {&m_Made, &m_Reconstructions})
        for (uint64_t i = 0; i < list->size(); ++i)
            if ((*list)[i] == handle)
                return (*list)[i];
    return nullptr;
}

bool SmartTerrainBuilder::init()
{
    return m_Impl != nullptr && m_Impl->init() != 0;
}

// Needs the map sorted by internalId. With internal ids 2, 5 and 9, looking for 5 gives 1, for 6
// gives 2, and for 10 gives 3, the size, so callers check the bound before reading.
uint64_t SmartTerrainBuilder::LowerBound(const IdMap& map, int32_t internalId)
{
    // The VRIX:: is needed: the plain name would find this member function instead of the general
    // template.
    return VRIX::LowerBound(map, [internalId](const IdPair& pair) { return pair.internalId < internalId; });
}

// Gives an internal id the same public id each time. With internal ids 2 and 7 in the map, 5 lands
// at position 1, where 7 stands; a new public id is drawn and the pair inserted there, which keeps
// the order the search depends on.
int32_t SmartTerrainBuilder::GetOrAssign(IdMap& map, int32_t internalId)
{
    const uint64_t at = LowerBound(map, internalId);
    if (at < map.size() && map[at].internalId == internalId)
        return map[at].publicId;
    const auto publicId = static_cast<int32_t>(TrackerManager::instance().nextTrackableId());
    map.insert(at, IdPair{internalId, publicId});
    return publicId;
}

// Only looks up, unlike GetOrAssign: an unknown id gives -1 and uses up no public id.
int32_t SmartTerrainBuilder::findSurfaceId(int32_t internalId) const
{
    const uint64_t at = LowerBound(m_SurfaceIds, internalId);
    return at < m_SurfaceIds.size() && m_SurfaceIds[at].internalId == internalId ? m_SurfaceIds[at].publicId : -1;
}

// ---- the raw object-target builder --------------------------------------------------------------

namespace
{
bool IsNumbers(const Matrix34F& pose)
{
    for (float value : pose.data)
    {
        // NaN is the one value unequal to itself, so this finds it; infinities pass. Compiler
        // options that assume there are no NaNs would remove the test.
        if (value != value)
            return false;
    }
    return true;
}

// The package's storage path; false for a null path or a storage type
// outside 0..2.
bool PackagePath(const char* path, int32_t storageType, StoragePath& out)
{
    int32_t kind = 0;
    if (path == nullptr || !storageKindOf(storageType, kind))
        return false;
    // Written only on success, so a refused path leaves the caller's value as it was.
    out = StoragePath(path, kind);
    return true;
}

// Bilinear scaling of packed RGB888 rows; the sides of both are positive.
bool ScaleRgb(const uint8_t* source, int32_t width, int32_t height, int32_t toWidth, int32_t toHeight,
              KitVector<uint8_t>& out)
{
    // Each side is widened before multiplying, so the byte count is not computed in 32 bits.
    if (!out.resize(static_cast<uint64_t>(toWidth) * static_cast<uint64_t>(toHeight) * 3))
        return false;
    const double stepX = static_cast<double>(width) / toWidth, stepY = static_cast<double>(height) / toHeight;
    for (int32_t y = 0; y < toHeight; ++y)
    {
        // Maps pixel centres, not corners. From 4 rows to 2 the step is 2, and row 0 reads at 0.5
        // * 2 - 0.5 = 0.5, halfway between source rows 0 and 1. From 2 rows to 4, row 0 gives
        // -0.25, which is held at 0.
        double sy = (y + 0.5) * stepY - 0.5;
        sy = sy < 0 ? 0 : sy;
        const auto y0 = static_cast<int64_t>(sy);
        // The last row has no lower neighbour and is blended with itself. From 2 rows to 4, row 3
        // reads at 1.25, so y0 and y1 are both 1 and no row past the end is touched.
        const int64_t y1 = y0 + 1 < height ? y0 + 1 : y0;
        const double fy = sy - static_cast<double>(y0);
        for (int32_t x = 0; x < toWidth; ++x)
        {
            double sx = (x + 0.5) * stepX - 0.5;
            sx = sx < 0 ? 0 : sx;
            const auto x0 = static_cast<int64_t>(sx);
            const int64_t x1 = x0 + 1 < width ? x0 + 1 : x0;
            const double fx = sx - static_cast<double>(x0);
            for (int c = 0; c < 3; ++c)
            {
                // Rows follow each other without padding: a source with aligned rows would come
                // out skewed.
                const auto at = [&](int64_t px, int64_t py) { return static_cast<double>(source[(py * width + px) * 3 + c]); };
                const double top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * fx;
                const double bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * fx;
                // Adding 0.5 before the cut rounds to nearest: halfway between 10 and 13 is 11.5,
                // stored as 12. A blend of bytes stays within 0 to 255, so the cast cannot
                // overflow.
                out[(static_cast<uint64_t>(y) * static_cast<uint64_t>(toWidth) + static_cast<uint64_t>(x)) * 3 +
                    static_cast<uint64_t>(c)] = static_cast<uint8_t>(top + (bottom - top) * fy + 0.5);
            }
        }
    }
    return true;
}
}

// Null unless the bridge has the right type and a builder behind it. It is looked up anew at each
// use, and the capture calls below turn null into false.
SmartTerrain::ObjectTargetRawBuilderBridge* ObjectTargetRawBuilder::builderBridge() const
{
    auto* pair = TypeCast<SmartTerrain::ObjectTargetRawBuilderBridge>(m_Bridge);
    return pair != nullptr && pair->builder() != nullptr ? pair : nullptr;
}

bool ObjectTargetRawBuilder::startCapture()
{
    return builderBridge() != nullptr && builderBridge()->startCapture();
}

bool ObjectTargetRawBuilder::stopCapture()
{
    return builderBridge() != nullptr && builderBridge()->stopCapture();
}

bool ObjectTargetRawBuilder::startFrameCapture()
{
    return builderBridge() != nullptr && builderBridge()->startFrameCapture();
}

bool ObjectTargetRawBuilder::stopFrameCapture()
{
    return builderBridge() != nullptr && builderBridge()->stopFrameCapture();
}

bool ObjectTargetRawBuilder::removeTargetPoints()
{
    return builderBridge() != nullptr && builderBridge()->removeTargetPoints();
}

bool ObjectTargetRawBuilder::startCaptureFromPackage(const char* path, int32_t storageType)
{
    StoragePath package;
    // The path is converted before the bridge sees it, so a null path or unknown storage type
    // fails without starting a capture.
    return builderBridge() != nullptr && PackagePath(path, storageType, package) &&
           builderBridge()->startCaptureFromPackage(package);
}

// Checks the whole input, scales the preview to the fixed width and hands one record to the
// bridge. The length of previewPixels cannot be checked here: the caller must supply width *
// height * 3 bytes.
bool ObjectTargetRawBuilder::savePackage(const char* path, int32_t storageType, const RawPackageData* data,
                                         int32_t option)
{
    StoragePath package;
    if (builderBridge() == nullptr || data == nullptr || !PackagePath(path, storageType, package) || !IsValidBox(data->box))
        return false;
    const int64_t width = data->previewWidth, height = data->previewHeight;
    // Only format 2 is taken, and its pixels are read as three bytes each; readPackage reports the
    // same value. The limit on the sides also keeps the products below small.
    if (data->previewPixels == nullptr || width <= 0 || height <= 0 || width > kMaxPreviewSide ||
        height > kMaxPreviewSide || data->previewFormat != 2)
        return false;
    // Portrait previews too: a width of 512, the height in proportion.
    const int64_t scaledHeight = static_cast<int64_t>(static_cast<double>(kPreviewWidth) * height / width);
    // At a width of 512, a 1024 by 768 preview becomes 512 * 768 / 1024 = 384 rows. One of 1024 by
    // 1 comes to 0 rows and is refused, as is a narrow one whose height would pass the limit.
    if (scaledHeight < 1 || scaledHeight > kMaxPreviewSide)
        return false;
    SmartTerrain::PackageRecord record;
    record.boxMinimum = data->box.getMinimumPosition();
    record.boxMaximum = data->box.getMaximumPosition();
    for (int i = 0; i < 3; ++i)
        record.values[i] = data->values[i];
    record.previewWidth = kPreviewWidth;
    record.previewHeight = static_cast<int32_t>(scaledHeight);
    if (!ScaleRgb(data->previewPixels, static_cast<int32_t>(width), static_cast<int32_t>(height), kPreviewWidth,
                  record.previewHeight, record.previewPixels))
        return false;
    return builderBridge()->savePackage(package, record, option);
}

// The caller's data is written only after the last check, so a failure leaves it unchanged. On
// success previewPixels is replaced without freeing what it pointed to before.
bool ObjectTargetRawBuilder::readPackage(const char* path, int32_t storageType, RawPackageData* data)
{
    StoragePath package;
    if (builderBridge() == nullptr || data == nullptr || !PackagePath(path, storageType, package))
        return false;
    SmartTerrain::PackageRecord record;
    if (!builderBridge()->readPackage(package, record))
        return false;
    // The sides come from the file: checked against the limit and against
    // the pixels really there before anything is allocated.
    const int64_t width = record.previewWidth, height = record.previewHeight;
    if (width <= 0 || height <= 0 || width > kMaxPreviewSide || height > kMaxPreviewSide)
        return false;
    const uint64_t bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 3;
    // More bytes than the sides need are accepted, and the surplus is ignored; fewer would make
    // the copy below read past the end.
    if (record.previewPixels.size() < bytes)
        return false;
    // Passes to the caller, who must release it with std::free, not delete.
    auto* pixels = static_cast<uint8_t*>(std::malloc(bytes));
    if (pixels == nullptr)
        return false;
    std::memcpy(pixels, record.previewPixels.data(), bytes);
    for (int i = 0; i < 3; ++i)
        data->values[i] = record.values[i];
    data->box = Box3D(record.boxMinimum, record.boxMaximum);
    data->previewWidth = static_cast<int32_t>(width);
    data->previewHeight = static_cast<int32_t>(height);
    data->previewFormat = 2;
    data->previewPixels = pixels;
    return true;
}

bool ObjectTargetRawBuilder::setInitializationTarget(const Trackable* target, const Matrix34F& pose, const Box3D& box)
{
    // The null test must precede the type test, which reads through the target; the type test in
    // turn is what allows the static_cast below.
    if (builderBridge() == nullptr || target == nullptr || !IsNumbers(pose) || !IsValidBox(box) ||
        !target->isOfType(ImageTargetLive::getClassType()))
        return false;
    const auto* image = static_cast<const ImageTargetLive*>(target);
    if (image->target() == nullptr)
        return false;
    const Vec3F size = image->getSize();
    // Falls back to the second side when the first is NaN: a size of 0.2 by 0.1 gives 0.1, and NaN
    // by 0.1 gives 0.05.
    const float halfWidth = (size.data[0] != size.data[0] ? size.data[1] : size.data[0]) * 0.5f;
    // The SLAM tracker knows a data set's target by the key its tracker's
    // poses carry (the map key); a target made with identifying data of its
    // own goes by that.
    const KitByteArray& own = image->target()->identifyingData();
    const KitByteArray key = own.size() > 0 ? own : KitByteArray(image->target()->getMapKey());
    if (!builderBridge()->setInitializationTarget(key, pose, box.getMinimumPosition(), box.getMaximumPosition(),
                                                  halfWidth))
        return false;
    // Remembered only after the builder has accepted it, so a refused call keeps the earlier
    // target. The pointer is not owned.
    m_InitializationTarget = image;
    return true;
}

// Without a working bridge the answer is null, even when a target was set before.
const ImageTargetLive* ObjectTargetRawBuilder::getInitializationTarget() const
{
    return builderBridge() != nullptr ? m_InitializationTarget : nullptr;
}
}
