#pragma once
// Watches the snapshots the mapper's back end publishes of one map and
// pins the newer ones its rules care about (a new generation; a jump of
// revisions or structural changes; more points, lines or keyframes than
// last reported), so that they can be published into the graph as map
// information. At most one snapshot is pinned, until the next poll.
//
// One worker polls and publishes; the watched handle is an atomic, set
// from any thread, and an idle poll's back-off is cut short from any thread.
// The wait lock is a leaf.
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/SLAMMap/Hooks/MapInfo.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"

namespace VRIX
{
class AttributePool;
class AttributeStore;

class MapperTriggeredSource
{
public:
    // enabled: the configuration's mapper-triggered-source flag (watched,
    // not owned); null counts as off.
    explicit MapperTriggeredSource(const uint8_t* enabled);
    // Lets a pinned snapshot go.
    virtual ~MapperTriggeredSource();
    MapperTriggeredSource(const MapperTriggeredSource&) = delete;
    MapperTriggeredSource& operator=(const MapperTriggeredSource&) = delete;

    virtual void setMapHandle(MapHandle handle) { m_Map.store(handle, std::memory_order_relaxed); }

    // The back end (retained) and, once, a reader bit in its store; false
    // without a back end, or while the store has no bit left (then tried
    // again at the next attach).
    bool attachToMapper(SLAMMapperBackend* backend);
    // 0 when not attached or switched off (a pin kept); else 1, with the
    // newest snapshot pinned when a rule fired.
    int32_t poll();
    // The pinned snapshot's record into the graph; false without one or
    // without an attribute to give.
    bool publish(AttributeStore& store, AttributePool& pool);

    bool attached() const { return m_Attached; }
    const SLAMMapSnapshot* pinned() const { return m_Pinned; }
    const MapInfo& lastPublished() const { return m_LastPublished; }
    const MapInfo& lastSeen() const { return m_LastSeen; }
    // An idle poll's back-off.
    void setIdleWait(int32_t milliseconds) { m_IdleWaitMs = milliseconds; }
    // Ends a back-off in progress (its poll returns at once); one that
    // begins later waits its full time.
    void cutIdleWait();

    bool newPointsRule = true;
    bool newLinesRule = true;
    bool newKeyframesRule = false;
    bool structuralChangeRule = true;

private:
    void release();
    void idleWait();

    std::atomic<MapHandle> m_Map{0};
    const uint8_t* m_Enabled;
    bool m_Attached = false;
    SmartPtr<SLAMMapperBackend> m_Backend;
    int32_t m_Reader = -1;
    const SLAMMapSnapshot* m_Pinned = nullptr;
    MapInfo m_LastPublished;
    MapInfo m_LastSeen;
    int32_t m_IdleWaitMs = 50;
    KitMutex m_WaitLock;
    KitCondition m_WaitCut;
    uint64_t m_Cuts = 0;  // under m_WaitLock
};
}
