#pragma once
// The SLAM mapper's ICP bundle-adjustment task: per map, the map's
// keyframes go into an ICP problem that is solved and whose adjusted poses
// are written back; the map's revision (and global revision) then moves on.
// A map's state (its problem with the measurements it keeps) lives from the
// map's first run until a run finds that the store holds no map of its id
// any more (or the task goes): states of maps that are gone, or were never
// there, do not pile up over a long session.
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/ICP/ICPPoseGraphSolver.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"

namespace VRIX
{
class MapCommandObserver;
class SLAMMapperBackend;

class ICPBundleAdjuster : public MapperTask, public KitRefCounted
{
public:
    static constexpr char kName[] = "ICPBundleAdjuster";
    static constexpr int32_t kTaskKind = 12;
    static MapperTaskSchedule defaultSchedule();

    struct MapState
    {
        KitVector<SmartPtr<Keyframe>> keyframes;  // of the last run
        int32_t previousCount = 0;
        ICPPoseGraphSolver* solver = nullptr;  // owned
        ICPRunStatistics statistics;
        KitStopwatch total;
        KitStopwatch step;
    };

    // Registers the task's listener with the owner, which then holds the
    // task until it lets the listener go. settings: the configuration's
    // ICP section, read at every run.
    ICPBundleAdjuster(SLAMMapStore* owner, const ICPTaskSettings& settings,
                      const MapperTaskSchedule& schedule = defaultSchedule());
    ~ICPBundleAdjuster() override;

    // The abort hook (from the enqueue thread) sets every solver's abort
    // flag, which their loops test; the after-run hook clears them.
    void setSolversHeld() override;
    void releaseSolvers() override;
    // Adjusts the map when the configuration enables the task, then hands
    // the map's statistics to the sink's ICP report when a sink (a
    // MapCommandObserver) is given, then deletes the states of map ids the
    // store no longer holds. 0.
    int32_t run(MapHandle map, void* resultSink) override;


    // Under the lock; null only when the state cannot be had. The state
    // stays valid until the end of the next run (which may prune it), so
    // only the thread that runs the task keeps one.
    MapState* findOrCreateState(MapHandle map);
    KitRefCounted* listener() { return &m_Listener; }

private:
    // 1 after an adjustment, 0 when nothing was adjusted.
    int32_t adjust(MapHandle handle);
    void pruneStates();

    // What the owner holds: its references are the task's.
    class Listener : public KitRefCounted
    {
    };
    struct Entry
    {
        uint16_t key;
        MapState* state;
    };

    Listener m_Listener;
    const ICPTaskSettings& m_Settings;
    KitVector<Entry> m_States;  // by key, ascending
    // Guards m_States and every solver's hold flag. Lock order: taken before
    // the store's map lock (pruning asks the store under it); else a leaf.
    KitMutex m_StatesLock;
};

// Builds the task on the back end's store and configuration and adds it
// (the back end holding it), only when the configuration switches ICP on;
// the configuration outlives the back end. The task, or null.
ICPBundleAdjuster* registerICPBundleAdjuster(SLAMMapperBackend& backend, const SLAMConfiguration& configuration);

// The SLAM set-up's preset that switches the task on.
class ICPPreset
{
public:
    void apply(SLAMConfiguration& configuration) const;
};
const ICPPreset& icpPreset();
}
