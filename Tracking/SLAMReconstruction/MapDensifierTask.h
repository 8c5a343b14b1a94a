#pragma once
// The mapper's maintenance task "MapDensifierTask": each run on a map takes
// the map's next keyframe in table order (round robin, per map), ranks the
// other keyframes as its partners, densifies it and adds the new points to
// the map. It runs only while the configuration's densifier switch is set.
//
// runOnMap runs on the back end's thread under its map access lock. The
// table lock guards the per-map keyframe table and the handles it points to
// and is a leaf; cancel may come from any thread and only raises the
// densifier's atomic flag.
#include <atomic>
#include <cstdint>
#include <memory>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMMap/Hooks/MapHandles.h"
#include "Tracking/SLAMMap/Hooks/SlotTable.h"
#include "Tracking/SLAMReconstruction/MapDensifier.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "Tracking/SLAMMapper/Hooks/SLAMContexts.h"

namespace VRIX
{
class SLAMMap;
class SLAMMapperBackend;

// What a run hands its report: the run's seconds, the points added, the
// candidates tried and whether the run was cancelled.
struct DensifierRunReport
{
    float seconds = 0;
    int32_t newPoints = 0;
    int32_t candidates = 0;
    uint8_t cancelled = 0;
};

class MapDensifierTask : public MapperTask, public KitRefCounted
{
public:
    static constexpr int32_t kKind = 8;

    // The task made on the back end's store with the context's
    // configuration and its schedule values, registered with (and held
    // by) the back end; null when the back end refuses it.
    static MapDensifierTask* create(SLAMMapperBackend& backend, SlamContext* context);

    // context: retained; its configuration is read on every run.
    MapDensifierTask(SLAMMapStore* store, SlamContext* context);
    ~MapDensifierTask() override;

    // With the cancellable switch, the densifier's flag is raised: the run
    // stops at its next candidate.
    void cancel();
    bool isEnabled() const { return m_Context->configuration().densifierEnabled != 0; }
    // 1 after a densification pass, -1 when nothing was done (an unknown
    // map, too few live keyframes, a walk that ended without wrap-around).
    int32_t runOnMap(MapHandle map);

    int32_t run(MapHandle map, void*) override { return runOnMap(map); }
    int32_t isRunnable() override { return isEnabled() ? 1 : 0; }
    // A command waiting for the map access lock cancels the run.
    void setSolversHeld() override { cancel(); }

    // The keyframe the map's walk reached last (invalid before a run on it).
    KeyframeHandle cursor(uint16_t mapId);
    // The map's entry of the keyframe table, made (invalid) when absent: the
    // same pointer for the task's life; null when the table cannot grow.
    // Read and write what it points to only under tableLock().
    KeyframeHandle* resumeKeyframe(uint16_t mapId);
    KitMutex& tableLock() { return m_TableLock; }
    uint64_t tableSize();
    // The last run's report (the back end's thread writes it under its map
    // access lock, where others read it: SLAMMapperBackend::visitMap) and
    // the runs cancelled so far (any thread).
    const DensifierRunReport& lastReport() const { return m_Report; }
    uint64_t cancelledRuns() const { return m_CancelledRuns.load(std::memory_order_relaxed); }
    MapDensifier& densifier() { return *m_Densifier; }

private:
    // The keyframe where the walk resumes for one map, on the heap so that
    // its address survives the table's growth.
    struct MapKeyframe
    {
        uint16_t mapId;
        KeyframeHandle* keyframe;
    };
    // Under m_TableLock: the map's handle, made when absent and wanted.
    KeyframeHandle* findEntry(uint16_t mapId, bool create);
    // The new points made observations of their keyframes; the observations
    // added.
    uint64_t addPoints(SLAMMap& map, const KitVector<DensifiedPoint>& points);

    SmartPtr<SlamContext> m_Context;
    std::unique_ptr<MapDensifier> m_Densifier;
    KitMutex m_TableLock;  // guards m_Keyframes and the handles; a leaf
    KitVector<MapKeyframe> m_Keyframes;  // sorted by map id (unsigned)
    DensifierRunReport m_Report;
    std::atomic<uint64_t> m_CancelledRuns{0};
    KitVector<SmartPtr<Keyframe>> m_Ranked;
    KitVector<DensifiedPoint> m_NewPoints;
};
}
