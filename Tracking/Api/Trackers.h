#pragma once
#include <cstdint>

#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Api/Base/TrackerBridge.h"
#include "Tracking/Api/Base/TypeRegistry.h"
#include "Tracking/FrameMarkers/Hooks/MarkerTrackerImpl.h"
#include "Tracking/ImageTargets/Hooks/ImageTrackerImpl.h"
#include "Tracking/SmartTerrain/Hooks/SmartTerrainImpl.h"
#include "Tracking/TextDetection/Hooks/TextTrackerImpl.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitVector.h"

namespace VRIX
{
class Marker;
class MarkerLive;

// The public trackers. Each is built by the tracker manager over the
// implementation bridge its kind expects, or over none when the registry made
// something else; without one every operation does nothing or fails. These
// are their least forms: their kind's own operations join with the trackers.
class Tracker
{
    VRIX_PUBLIC_CLASS_TYPE(Tracker)

public:
    virtual uint16_t getType() const = 0;
    virtual bool isOfType(uint16_t type) const = 0;
    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual ~Tracker() = default;
};

// The operations every public tracker forwards to its bridge.
template<class Interface, class Bridge>
class TrackerOver : public Interface
{
public:
    explicit TrackerOver(Bridge* bridge) : m_Bridge(bridge) {}
    bool start() override { return m_Bridge != nullptr && m_Bridge->start(); }
    void stop() override
    {
        if (m_Bridge != nullptr)
            m_Bridge->stop();
    }
    Bridge* bridge() const { return m_Bridge; }

protected:
    Bridge* m_Bridge;
};

class DataSet;
class DataSetImpl;
class ImageTargetBuilder;
class TargetFinder;

// The tracker of image, multi, cylinder and object targets: it owns the
// public datasets and decides which are active within the kit's limits (100
// targets over all active datasets, a multi target counting its parts; 20
// object targets). Its lock guards the three lists and every call into the
// implementation that creates, destroys, activates or deactivates a dataset;
// the state updater holds it while it walks the active datasets (lock
// order: the tracker manager's slot lock, then this lock, then the locks of
// datasets, trackables, the pool and the services).
class ObjectTracker : public TrackerOver<Tracker, ImageTargets::ImageTracker>
{
    VRIX_PUBLIC_TYPE(ObjectTracker)

public:
    static constexpr int32_t kMaxActiveTargets = 100;
    static constexpr int32_t kMaxActiveObjectTargets = 20;

    using TrackerOver::TrackerOver;
    // Deletes the datasets still there, after a warning that names their
    // number.
    ~ObjectTracker() override;

    // Telemetry event 5 on success; false without an implementation.
    bool start() override;
    // Telemetry event 6 with the targets lost and the most found at once,
    // both counters cleared. Nothing without an implementation.
    void stop() override;
    // Null (no message) when the implementation gives no dataset.
    virtual DataSet* createDataSet();
    // False (no message) for null, a dataset not made here, one without an
    // implementation dataset, an active one or a refusal.
    virtual bool destroyDataSet(DataSet* dataSet);
    virtual bool activateDataSet(DataSet* dataSet);
    virtual bool deactivateDataSet(DataSet* dataSet);
    // From the user-visible active list; null outside 0..count-1.
    virtual DataSet* getActiveDataSet(int32_t index);
    virtual int32_t getActiveDataSetCount();
    // Null while the implementation has no builder or finder.
    virtual ImageTargetBuilder* getImageTargetBuilder();
    virtual TargetFinder* getTargetFinder();
    virtual bool persistExtendedTracking(bool on);
    virtual bool resetExtendedTracking();

    // The activation without the user-visible list (the dataset of built
    // targets); the caller holds the lock.
    bool activateDataSetInternal(DataSet* dataSet);
    void lock() { m_Lock.lock(); }
    void unlock() { m_Lock.unlock(); }
    // The lists, for the holders of the lock.
    int32_t dataSetCount() const { return static_cast<int32_t>(m_DataSets.size()); }
    DataSetImpl* dataSetAt(int32_t index) const;
    int32_t allActiveCount() const { return static_cast<int32_t>(m_AllActive.size()); }
    DataSetImpl* allActiveAt(int32_t index) const;

private:
    ImageTargets::ImageTrackerImpl* impl() const;
    // The dataset as one made here with an implementation dataset, or null.
    DataSetImpl* ownDataSet(DataSet* dataSet) const;
    bool activate(DataSet* dataSet, bool userVisible);

    KitVector<DataSetImpl*> m_DataSets;
    KitVector<DataSetImpl*> m_UserActive;
    KitVector<DataSetImpl*> m_AllActive;
    KitMutex m_Lock;
};

// Owns one live marker per created frame marker, in creation order. The
// state updater holds lock() while it copies them; other threads reading the
// list take it too.
class MarkerTracker : public TrackerOver<Tracker, FrameMarkers::MarkerTracker>
{
    VRIX_PUBLIC_TYPE(MarkerTracker)

public:
    using TrackerOver::TrackerOver;
    ~MarkerTracker() override;

    // Null for a null name, without an implementation or when it refuses.
    MarkerLive* createFrameMarker(int32_t markerId, const char* name, const Vec2F& size);
    // False for null, a marker not in the list (a snapshot, one destroyed
    // already) or a refusal; a refusal or no implementation logs the failure.
    bool destroyMarker(Marker* marker);
    int32_t getNumMarkers() const { return static_cast<int32_t>(m_Markers.size()); }
    // Null outside 0..count-1.
    MarkerLive* getMarker(int32_t index) const;

    void lock() { m_Lock.lock(); }
    void unlock() { m_Lock.unlock(); }

private:
    FrameMarkers::MarkerTrackerImpl* impl() const;

    KitVector<MarkerLive*> m_Markers;
    KitMutex m_Lock;
};

class TextTracker : public TrackerOver<Tracker, TextDetection::TextTracker>
{
    VRIX_PUBLIC_TYPE(TextTracker)

public:
    using TrackerOver::TrackerOver;
};

// The builder embedded in the smart-terrain tracker. Here: the two maps that
// give the tracker's surfaces and props stable public ids (they only grow).
class SmartTerrainBuilder
{
    VRIX_PUBLIC_CLASS_TYPE(SmartTerrainBuilder)

public:
    virtual uint16_t getType() const { return getClassType(); }
    virtual bool isOfType(uint16_t type) const { return TypeRegistry::instance().isOfType(getClassType(), type); }
    virtual ~SmartTerrainBuilder() = default;

    // The public id of the internal one, a new trackable id the first time.
    int32_t getOrAssignPropId(int32_t internalId) { return GetOrAssign(m_PropIds, internalId); }
    int32_t getOrAssignSurfaceId(int32_t internalId) { return GetOrAssign(m_SurfaceIds, internalId); }
    // -1 for a surface never seen.
    int32_t findSurfaceId(int32_t internalId) const;

private:
    struct IdPair
    {
        int32_t internalId;
        int32_t publicId;
    };
    // Ascending by internal id.
    using IdMap = KitVector<IdPair>;
    static uint64_t LowerBound(const IdMap& map, int32_t internalId);
    static int32_t GetOrAssign(IdMap& map, int32_t internalId);

    IdMap m_PropIds;
    IdMap m_SurfaceIds;
};

class SmartTerrainTracker : public TrackerOver<Tracker, SmartTerrain::SmartTerrainTracker>
{
    VRIX_PUBLIC_TYPE(SmartTerrainTracker)

public:
    using TrackerOver::TrackerOver;
    // True while the implementation runs.
    bool isStarted() const;
    SmartTerrainBuilder& getSmartTerrainBuilder() { return m_Builder; }

private:
    SmartTerrainBuilder m_Builder;
};

class ObjectTargetRawBuilder : public TrackerOver<Tracker, SmartTerrain::ObjectTargetRawBuilder>
{
    VRIX_PUBLIC_TYPE(ObjectTargetRawBuilder)

public:
    using TrackerOver::TrackerOver;
};
}
