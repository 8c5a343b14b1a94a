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
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"

namespace VRIX
{
class ICPPoseGraphSolver;

class ICPBundleAdjuster : public MapperTask, public KitRefCounted
{
public:
    static constexpr char kName[] = "ICPBundleAdjuster";
    static constexpr int32_t kTaskKind = 12;
    static constexpr int32_t kResultBytes = 65;
    static MapperTaskSchedule defaultSchedule();

    struct MapState
    {
        KitVector<SmartPtr<Keyframe>> keyframes;  // of the last run
        int32_t previousCount = 0;
        ICPPoseGraphSolver* solver = nullptr;  // owned
        // Seconds (float) at bytes 0 (total), 4 (set-up), 8 (solve); the
        // solver's part after them.
        uint8_t result[kResultBytes] = {};
        KitStopwatch total;
        KitStopwatch step;

        float totalSeconds() const;
        float setUpSeconds() const;
        float solveSeconds() const;
    };

    // Registers the task's listener with the owner, which then holds the
    // task until it lets the listener go. settings: the configuration's
    // ICP section, read at every run.
    ICPBundleAdjuster(SLAMMapStore* owner, const ICPTaskSettings& settings,
                      const MapperTaskSchedule& schedule = defaultSchedule());
    ~ICPBundleAdjuster() override;

    void setSolversHeld() override;
    void releaseSolvers() override;
    // Adjusts the map when the configuration enables the task, then hands
    // the map's result record to the result hook when a sink is given, then
    // deletes the states of map ids the store no longer holds. 0.
    int32_t run(MapHandle map, void* resultSink) override;

    // Under the lock; null only when the state cannot be had. The state
    // stays valid until the end of the next run (which may prune it), so
    // only the thread that runs the task keeps one.
    MapState* findOrCreateState(MapHandle map);
    KitRefCounted* listener() { return &m_Listener; }

private:
    void adjust(MapHandle handle);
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

// The SLAM set-up's preset that switches the task on.
class ICPPreset
{
public:
    void apply(SLAMConfiguration& configuration) const;
};
const ICPPreset& icpPreset();
}
