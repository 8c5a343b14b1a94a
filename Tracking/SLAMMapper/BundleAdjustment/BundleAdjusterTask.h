#pragma once
// The mapper's bundle-adjustment tasks, one class at three scopes:
// "LocalBundleAdjuster" (a window of a few keyframes: those never in a
// window, else the newest, grown by the nearest camera centres; 100 points
// per window keyframe in the joint solve, the rest refined afterwards with
// the cameras held), "RegionalBundleAdjuster" (the same, larger) and
// "GlobalBundleAdjuster" (every keyframe and point). Each keeps per map a
// problem (its records on the map's keyframes and points, in client slots
// the map's hub hands out) kept current through the map's notifications,
// and writes refined poses, points and covariances straight into the map.
//
// Runs and notifications come on the back end's thread under its map lock.
// The stop request comes from the thread that queues a command: it walks
// the cache under cacheLock and stores each solver's stop byte. Lock order:
// cacheLock is a leaf (the hub is asked for slots outside it).
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMMapper/BundleAdjustment/BundleAdjustProblem.h"
#include "Tracking/SLAMMapper/Hooks/MapChangeListener.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"

namespace VRIX
{
class SLAMMap;
class SLAMMapperBackend;

class BundleAdjusterTask : public MapperTask, public MapChangeListener
{
public:
    static constexpr int32_t kTaskId = 14;
    enum Scope : int32_t
    {
        kLocal = 0,
        kRegional = 1,
        kGlobal = 2
    };
    static constexpr char kLocalName[] = "LocalBundleAdjuster";
    static constexpr char kRegionalName[] = "RegionalBundleAdjuster";
    static constexpr char kGlobalName[] = "GlobalBundleAdjuster";
    static constexpr int32_t kPointsPerKeyframe = 100;

    static MapperTaskSchedule scheduleOf(Scope scope);

    // Listens to every map of the store, present and future; the
    // configuration's bundle-adjustment block is read at every run (it must
    // outlive the task).
    BundleAdjusterTask(Scope scope, SLAMMapStore* store, const SLAMConfiguration& configuration);
    ~BundleAdjusterTask() override;

    // Local and regional: false for a window of 0 or less, else the window
    // and budget (100 per keyframe) taken for the next run. Global: its
    // switch.
    int32_t isRunnable() override;
    // One adjustment of the map by the configured solver type (5: none at
    // all; 1, 3 and others: nothing adjusted); a changed map counts one
    // change to publish, and the global scope moves the map's
    // global-adjustment revision. 0, and 1 for a map whose slots ran out.
    int32_t run(MapHandle map, void* sink) override;
    // The stop hooks: every cached problem's solver of the configured type.
    void setSolversHeld() override;
    void releaseSolvers() override;

    void onMapReset(SLAMMap* map) override;
    void onMapDestroyed(SLAMMap* map) override;
    void onKeyframeAdded(SLAMMap* map, KeyframeHandle keyframe) override;
    void onKeyframeRemoved(SLAMMap* map, KeyframeHandle keyframe) override;
    void onPointAdded(SLAMMap* map, MapPointHandle point) override;
    void onPointRemoved(SLAMMap* map, MapPointHandle point) override;

    // The task's problem for the map id of the handle, made on first use
    // (slots from the map's hub; without one, both slots kNoSlot and the
    // task's listener removed from that hub). Null only when it cannot be
    // made.
    BundleAdjustProblem* problemFor(MapHandle map);
    // The cached problem of the map id (null: none), taken out of the
    // cache with take (the caller then owns it).
    BundleAdjustProblem* cachedProblem(uint16_t id, bool take);
    // One adjustment of the map (the driver); true when the map changed.
    bool bundleAdjust(MapHandle map, bool global);

    Scope scope() const { return m_Scope; }
    int32_t windowKeyframes() const { return m_WindowKeyframes; }
    int32_t pointBudget() const { return m_PointBudget; }
    double tolerance() const { return m_Tolerance; }
    // Every successful run then writes "baMAPfile_after_%03d.txt" (the
    // map's revision) in the current folder.
    void setDumpAfterAdjustment(bool dump) { m_DumpAfterAdjustment = dump; }
    // The diagnostic lines of the last run (empty when not composed).
    const char* errorBeforeLine() const { return m_Lines[0]; }
    const char* errorAfterLine() const { return m_Lines[1]; }
    const char* summaryLine() const { return m_Lines[2]; }

private:
    template<class Model>
    bool adjust(SLAMMap& map, BundleAdjustProblem& problem, BundleAdjustSolver<Model>& solver, bool global);
    template<class F>
    void forEachSolver(F f);
    void line(int32_t which, const char* format, ...);

    struct Entry
    {
        uint16_t mapId;
        BundleAdjustProblem* problem;
    };

    Scope m_Scope;
    int32_t m_WindowKeyframes = 5;
    int32_t m_PointBudget = 400;
    double m_Tolerance = 1e-5;
    const BundleAdjustmentSettings* m_Settings;
    bool m_DumpAfterAdjustment = false;
    KitVector<Entry> m_Cache;  // by map id, ascending
    KitMutex m_CacheLock;      // guards m_Cache; a leaf
    char m_Lines[3][256] = {};
};

// The three tasks, local, regional, global, made on the back end's store
// and added to it (which holds them). False when one was refused.
bool registerBundleAdjusters(SLAMMapperBackend& backend, const SLAMConfiguration& configuration);
}
