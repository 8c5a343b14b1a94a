#pragma once
// The plane detector node: it links to its group's SLAM mapper, registers as
// the map store's reader "PlaneDetector", reads the newest gravity and (when
// triggered) the newest map-update notice, runs the plane estimator on a
// pinned snapshot that is new (or when a plane is forced) and publishes the
// estimator's planes as "AttributePlane"s (source "PlaneDetector") on every
// run once gravity is known.
//
// Threads: the node processes on its own worker. The core's lock guards
// reading, estimation and reset (the tracker resets from its own thread);
// the triggered and force flags and the map handle, which other threads
// write without the lock, are atomics. Publication reads the plane list
// outside the lock: only estimation on the same worker changes it.
#include <atomic>
#include <cstdint>

#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Graph/BaseNode.h"
#include "Tracking/SLAMMap/Hooks/MapHandles.h"
#include "Tracking/SmartTerrain/Planes/PlaneEstimator.h"

namespace VRIX
{
class NodeGraph;
class SLAMMapperBackend;
class SLAMMapperCore;

class PlaneDetectorCore
{
public:
    PlaneDetectorCore() = default;
    virtual ~PlaneDetectorCore();
    PlaneDetectorCore(const PlaneDetectorCore&) = delete;
    PlaneDetectorCore& operator=(const PlaneDetectorCore&) = delete;

    // Gravity seen, the first notice, the last estimated counter and force
    // forgotten (so the next snapshot is estimated again); the gravity value,
    // a pending notice, the link and the planes stay.
    virtual void reset();
    virtual void setMapHandle(const uint32_t* handle);

    // The mapper core's back end (retained) and, once per back end, a reader
    // bit (the old store's given back); 0 for
    // no core or no back end. A store out of bits leaves the core linked
    // with bit -1: it then pins and estimates nothing.
    int32_t attachMapper(SLAMMapperCore* mapper);
    // Gravity and (triggered) the notice of the highest revision from the
    // graph's store; a plane is forced once none came within the timeout of
    // the first notice. Always 1.
    int32_t readInputs(NodeGraph& graph);
    // 0 while unlinked or without gravity; else 1, with the estimator run on
    // the pinned snapshot when its counter is new or a plane is forced.
    int32_t estimate();
    // The estimator's planes into the store; a plane the pool has no
    // attribute for is skipped. The number published.
    uint64_t publish(NodeGraph& graph);

    bool linked() const { return m_Linked; }
    int32_t clientBit() const { return m_ClientBit; }
    void setTriggered(bool on) { m_Triggered.store(on, std::memory_order_relaxed); }
    bool triggered() const { return m_Triggered.load(std::memory_order_relaxed); }
    void setForce() { m_Force.store(true, std::memory_order_relaxed); }
    bool forced() const { return m_Force.load(std::memory_order_relaxed); }
    MapHandle mapHandle() const { return m_MapHandle.load(std::memory_order_relaxed); }
    const PlaneEstimator& estimator() const { return m_Estimator; }
    PlaneEstimator& estimator() { return m_Estimator; }
    // The values a run leaves; read them between runs.
    int32_t lastCounter() const { return m_LastCounter; }
    KitTimestamp lastTime() const { return KitTimestamp::fromNanoseconds(m_LastTime); }
    bool hasGravity() const { return m_HasGravity; }
    const Vec3F& gravity() const { return m_Gravity; }
    bool noPlaneYet() const { return m_NoPlaneYet; }
    bool hasFirstTrigger() const { return m_HasFirstTrigger; }
    int32_t triggerRevision() const { return m_TriggerRevision; }
    int64_t triggerTime() const { return m_TriggerTime; }
    // How many estimator runs there were.
    uint64_t estimations() const { return m_Estimations; }

    float timeoutMs = 4000.0f;

private:
    bool m_Linked = false;
    std::atomic<bool> m_Triggered{false};
    std::atomic<MapHandle> m_MapHandle{0};
    SmartPtr<SLAMMapperBackend> m_Backend;
    int32_t m_ClientBit = -1;
    PlaneEstimator m_Estimator;
    int32_t m_FirstTriggerRevision = -1;
    int64_t m_FirstTriggerTime = 0;
    bool m_HasFirstTrigger = false;
    int32_t m_LastCounter = -1;
    int64_t m_LastTime = 0;
    int32_t m_TriggerRevision = -1;
    int64_t m_TriggerTime = 0;
    bool m_TriggerPending = false;
    bool m_HasGravity = false;
    Vec3F m_Gravity = {{0, 0, -1}};
    int64_t m_GravityTime = 0;
    std::atomic<bool> m_Force{false};
    bool m_NoPlaneYet = true;
    uint64_t m_Estimations = 0;
    // Guards the fields above (not the atomics) during reading, estimation
    // and reset; only the graph's attribute store and the map store take
    // their own locks inside it.
    KitMutex m_Lock;
};

class PlaneDetector : public BaseNode
{
    VRIX_TYPE(PlaneDetector, BaseNode)

public:
    // Triggered from the start.
    PlaneDetector();
    ~PlaneDetector() override;
    bool configure(const XmlElement*) override { return true; }
    void process() override { step(); }
    // The run: 0 while no usable mapper is linked or no gravity is known,
    // else 1 (the planes published).
    int32_t step();
    // The group's mapper: the only one of the graph, else the only one of
    // this node's group, else the first of the group whose status is 0 and
    // whose core accepts; false (tried again next run) otherwise.
    bool linkMapper();
    // That mapper node, chosen by the graph's owner; call with the node
    // paused or its processing lock held. False for a node that is no mapper.
    bool linkMapper(INode* mapper);
    // 1 triggered, 0 not (both answer 1); another mode 0, nothing changed.
    int32_t setTriggered(int32_t mode);
    PlaneDetectorCore* core() const { return m_Core; }

private:
    class Face;
    Face* m_Face;
    PlaneDetectorCore* m_Core;
};
}
