// The ICP bundle-adjuster task over a recording fake of the ICP problem and
// of the map store: what goes into the problem, what comes back into the
// map, and the runs that must leave a map alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/ICP/ICPBundleAdjuster.h"
#include "Tracking/SLAMMapper/ICP/ICPPoseGraphSolver.h"
#include "Tracking/SLAMMapper/Backend/MapCommandObserver.h"

namespace
{
using namespace VRIX;

// Records every call; a solve moves every pose by +1 in x and succeeds.
class RecordingSolver : public ICPPoseGraphSolver
{
public:
    static std::vector<RecordingSolver*>& made()
    {
        static std::vector<RecordingSolver*> solvers;
        return solvers;
    }
    static ICPPoseGraphSolver* make(double cost, double decrease, double step, int32_t limit)
    {
        RecordingSolver* solver = new RecordingSolver(cost, decrease, step, limit);
        made().push_back(solver);
        return solver;
    }

    RecordingSolver(double cost, double decrease, double step, int32_t limit)
        : ICPPoseGraphSolver(cost, decrease, step, limit), limits{cost, decrease, step}
    {
    }
    ~RecordingSolver() override { std::erase(made(), this); }

    void setKeyframeCount(int32_t n) override
    {
        calls.push_back("count " + std::to_string(n));
        ICPPoseGraphSolver::setKeyframeCount(n);
    }
    int32_t addObservations(KitRefCounted* features, KitRefCounted* depth, uint16_t a, uint16_t b,
                            KeyframeHandle handle) override
    {
        calls.push_back("observations " + std::to_string(a) + " " + std::to_string(b) + " id " +
                        std::to_string(handle.id));
        return ICPPoseGraphSolver::addObservations(features, depth, a, b, handle);
    }
    void clearObservations() override
    {
        calls.push_back("clear");
        ICPPoseGraphSolver::clearObservations();
    }
    ICPSolveResult solve(ICPRunStatistics& statistics) override
    {
        calls.push_back(hold.load() ? "solve held" : "solve");
        statistics.finalCost = 0.5f;
        statistics.pairCount = 1;
        for (SolverPose& pose : m_Poses)
            pose.translation[0] += 1.0;
        return ICPSolveResult{0.5, 3, succeed ? 2 : 0};
    }

    double limits[3];
    bool succeed = true;
    std::vector<std::string> calls;
};

class RecordingObserver : public MapCommandObserver
{
public:
    void reportICP(const void* statistics) override
    {
        reports.push_back(*static_cast<const ICPRunStatistics*>(statistics));
    }
    std::vector<ICPRunStatistics> reports;
};

class RecordingStore : public SLAMMapStore
{
public:
    SLAMMap* findMap(MapHandle handle) override
    {
        lookups.push_back(handle);
        return SLAMMapStore::findMap(handle);
    }
    std::vector<MapHandle> lookups;
};

class ICPBundleAdjusterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetICPSolverMaker(&RecordingSolver::make);
        settings.enabled = 1;
        settings.solverSetting = 7;
        task = new ICPBundleAdjuster(&store, settings);
        held = task;  // the store's listener holds the task as well
        map = store.createMap();
        const float coefficients[8] = {0.1f};
        map->calibration.setParameters({80, 60}, {100, 100}, {40, 30}, coefficients);
    }
    void TearDown() override
    {
        store.removeListener(task->listener());
        held.reset();
        SetICPSolverMaker(nullptr);
        EXPECT_TRUE(RecordingSolver::made().empty());  // the task deleted its solvers
    }

    // In the next free slot, or in the one asked for (the ones before it
    // left empty).
    Keyframe* addKeyframe(float x, uint16_t slot = KeyframeHandle::kInvalid)
    {
        Keyframe* keyframe = new Keyframe;
        const float r[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1}, t[3] = {x, 2, 3};
        keyframe->pose.set(r, t);
        keyframe->featuresId =
            slot != KeyframeHandle::kInvalid ? slot : static_cast<uint16_t>(map->keyframes.slotCount());
        keyframe->depthId = 40;
        keyframe->handle.id = keyframe->featuresId;
        map->keyframes.insert(SmartPtr<Keyframe>(keyframe), slot);
        return keyframe;
    }
    RecordingSolver* solver() { return RecordingSolver::made().empty() ? nullptr : RecordingSolver::made().back(); }

    ICPTaskSettings settings;
    RecordingStore store;
    ICPBundleAdjuster* task = nullptr;
    SmartPtr<ICPBundleAdjuster> held;
    SLAMMap* map = nullptr;
};

TEST_F(ICPBundleAdjusterTest, AdjustsEveryKeyframeAndMarksTheMap)
{
    EXPECT_EQ(store.listenerCount(), 1u);
    EXPECT_STREQ(task->name(), "ICPBundleAdjuster");
    EXPECT_EQ(task->kind(), 12);
    Keyframe* a = addKeyframe(1);
    Keyframe* b = addKeyframe(5, 2);  // slot 1 stays empty and is skipped
    EXPECT_EQ(task->run(map->handle(), nullptr), 0);
    RecordingSolver* s = solver();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->iterationLimit(), 7);
    EXPECT_EQ(s->limits[0], 1e-10);
    EXPECT_EQ(s->limits[2], 1e-8);
    EXPECT_EQ(s->calls, (std::vector<std::string>{"count 2", "observations 0 40 id 0", "observations 2 40 id 2", "solve"}));
    EXPECT_EQ(s->calibration().focalX, 100.0f);
    EXPECT_EQ(s->calibration().distortion[0], 0.1f);
    EXPECT_TRUE(s->calibration().undistortTableBuilt());
    // Poses come back with their transposed rotation and camera centre.
    EXPECT_FLOAT_EQ(a->pose.translation[0], 2.0f);
    EXPECT_FLOAT_EQ(b->pose.translation[0], 6.0f);
    EXPECT_FLOAT_EQ(b->pose.rotationTransposed[1], 1.0f);
    EXPECT_FLOAT_EQ(b->pose.centre[0], -2.0f);  // -R^T t with R^T = [0 1 0; -1 0 0; 0 0 1]
    EXPECT_FLOAT_EQ(b->pose.centre[1], 6.0f);
    EXPECT_TRUE((a->flags & Keyframe::kFlagAdjusted) && (b->flags & Keyframe::kFlagAdjusted));
    EXPECT_EQ(map->revision(), 1);
    EXPECT_EQ(map->gbaRevision(), 1);
    ICPBundleAdjuster::MapState* state = task->findOrCreateState(map->handle());
    EXPECT_GE(state->statistics.totalSeconds, state->statistics.setUpSeconds);
    EXPECT_EQ(state->statistics.finalCost, 0.5f);

    // A failed solve writes nothing back but still marks the map; the
    // sink hears the run's statistics.
    s->succeed = false;
    SmartPtr<RecordingObserver> observer(new RecordingObserver);
    ASSERT_EQ(task->run(map->handle(), observer.get()), 0);
    ASSERT_EQ(observer->reports.size(), 1u);
    EXPECT_EQ(observer->reports[0].pairCount, 1);
    EXPECT_FLOAT_EQ(a->pose.translation[0], 2.0f);
    EXPECT_EQ(map->revision(), 2);
}

TEST_F(ICPBundleAdjusterTest, RunsThatLeaveTheMapAlone)
{
    Keyframe* only = addKeyframe(1);
    task->run(map->handle(), nullptr);
    // One keyframe: never adjusted, the revision stays.
    EXPECT_EQ(map->revision(), 0);
    EXPECT_EQ(only->flags, 0u);
    EXPECT_EQ(solver()->calls.size(), 0u);

    // A handle the store does not know adjusts nothing.
    task->run(MakeMapHandle(map->id(), 9), nullptr);
    EXPECT_EQ(store.lookups.back(), MakeMapHandle(map->id(), 9));

    // Disabled: not even a lookup.
    const size_t lookups = store.lookups.size();
    settings.enabled = 0;
    task->run(map->handle(), nullptr);
    EXPECT_EQ(store.lookups.size(), lookups);
    settings.enabled = 1;

    // The skip flag: set up (with its time) but not solved or written back.
    addKeyframe(4);
    task->setSkip(true);
    task->run(map->handle(), nullptr);
    RecordingSolver* s = solver();
    EXPECT_EQ(s->calls, (std::vector<std::string>{"count 2", "observations 0 40 id 0", "observations 1 40 id 1"}));
    EXPECT_EQ(map->revision(), 0);
    EXPECT_FLOAT_EQ(only->pose.translation[0], 1.0f);

    // The back end's abort request before the solve: the solvers are held,
    // nothing is solved, and after the run they are released.
    task->setSkip(false);
    task->start();
    EXPECT_EQ(s->hold.load(), 1);
    task->run(map->handle(), nullptr);
    task->releaseSolvers();
    EXPECT_EQ(s->hold.load(), 0);
    EXPECT_EQ(std::count(s->calls.begin(), s->calls.end(), "solve"), 0);
    EXPECT_EQ(map->revision(), 0);
}

TEST_F(ICPBundleAdjusterTest, LostKeyframesClearObservationsAndSolversAreHeld)
{
    addKeyframe(1);
    Keyframe* lost = addKeyframe(2);
    addKeyframe(3);
    task->run(map->handle(), nullptr);
    map->keyframes.remove(lost->handle);
    task->run(map->handle(), nullptr);
    const std::vector<std::string>& calls = solver()->calls;
    ASSERT_GE(calls.size(), 6u);
    EXPECT_EQ(calls[5], "clear");
    EXPECT_EQ(calls[6], "count 2");

    // The abort request (start) holds the solvers, and the run stops before
    // its solve; release lets them go.
    task->start();
    EXPECT_TRUE(task->abortRequested());
    EXPECT_EQ(solver()->hold.load(), 1);
    const size_t before = solver()->calls.size();
    task->run(map->handle(), nullptr);
    EXPECT_EQ(std::count(solver()->calls.begin() + long(before), solver()->calls.end(), "solve held"), 0);
    task->releaseSolvers();
    EXPECT_EQ(solver()->hold.load(), 0);
}

TEST_F(ICPBundleAdjusterTest, AClearedMapsMeasuredPairsAreForgotten)
{
    addKeyframe(1);
    addKeyframe(2);
    task->run(map->handle(), nullptr);
    const KeyframeHandle first{0, 0}, second{1, 1};
    solver()->pairCacheEntry(first, second)->state = ICPPairCacheEntry::kMeasured;
    task->run(map->handle(), nullptr);
    EXPECT_EQ(solver()->pairCacheEntry(first, second)->state, ICPPairCacheEntry::kMeasured);
    // Keyframe ids start over in the new generation: the old pair must not
    // tie the new keyframes 0 and 1.
    ASSERT_TRUE(store.resetMap(map->id()));
    addKeyframe(3);
    addKeyframe(4);
    task->run(map->handle(), nullptr);
    EXPECT_EQ(solver()->pairCacheEntry(first, second)->state, ICPPairCacheEntry::kNotMeasured);
}

TEST_F(ICPBundleAdjusterTest, StatesAreKeyedByTheMapIdInOrder)
{
    ICPBundleAdjuster::MapState* five = task->findOrCreateState(MakeMapHandle(5, 1));
    ICPBundleAdjuster::MapState* two = task->findOrCreateState(MakeMapHandle(2, 1));
    ICPBundleAdjuster::MapState* nine = task->findOrCreateState(MakeMapHandle(9, 3));
    EXPECT_TRUE(five != two && two != nine);
    // Another generation of the same id shares the state.
    EXPECT_EQ(task->findOrCreateState(MakeMapHandle(5, 2)), five);
    EXPECT_EQ(task->findOrCreateState(MakeMapHandle(2, 7)), two);
    EXPECT_EQ(RecordingSolver::made().size(), 3u);
}

TEST_F(ICPBundleAdjusterTest, ARunPrunesTheStatesOfMapIdsTheStoreDoesNotHold)
{
    addKeyframe(1);
    addKeyframe(2);
    task->run(map->handle(), nullptr);
    ICPBundleAdjuster::MapState* kept = task->findOrCreateState(map->handle());
    RecordingSolver* keptSolver = solver();
    const auto other = [&](int offset) { return MakeMapHandle(static_cast<uint16_t>(map->id() + offset), 1); };
    task->findOrCreateState(other(1));
    task->findOrCreateState(other(2));
    ASSERT_EQ(RecordingSolver::made().size(), 3u);

    // A run of a handle the store does not know prunes its own state too;
    // the held map's state keeps its problem.
    task->run(other(3), nullptr);
    EXPECT_EQ(RecordingSolver::made(), (std::vector<RecordingSolver*>{keptSolver}));
    EXPECT_EQ(task->findOrCreateState(map->handle()), kept);
    // Another generation of a held id keeps the state as well.
    task->run(MakeMapHandle(map->id(), 2), nullptr);
    EXPECT_EQ(task->findOrCreateState(map->handle()), kept);
    task->run(map->handle(), nullptr);
    EXPECT_EQ(keptSolver->calls.back(), "solve");
    EXPECT_EQ(std::count(keptSolver->calls.begin(), keptSolver->calls.end(), "clear"), 0);
}

TEST(ICPPreset, SwitchesTheTaskOn)
{
    SLAMConfiguration configuration;
    icpPreset().apply(configuration);
    EXPECT_EQ(configuration.icp.enabled, 1);
    EXPECT_FLOAT_EQ(configuration.icpScale, 1.8f);
    EXPECT_EQ(configuration.icpPresetIntegers[2], 100);
    EXPECT_FLOAT_EQ(configuration.icpPresetFloats[7], 400.0f);

}
}

namespace
{
TEST(ICPBundleAdjusterRegistration, TheBackEndRegistersItOnlyWhenSwitchedOn)
{
    uint64_t listenersWithout = 0;
    for (const bool on : {false, true})
    {
        SCOPED_TRACE(on ? "switch on" : "default configuration");
        SLAMConfiguration configuration;
        configuration.backend.synchronous = 1;
        configuration.icp.enabled = on ? 1 : 0;
        SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
        ASSERT_TRUE(backend->initialise());
        const MapHandle map = backend->mapStore().createMap()->handle();
        backend->activateTasks(map);
        const uint64_t listeners = backend->mapStore().listenerCount();
        // After the three bundle adjusters.
        const bool first = backend->taskCount() > 3 && std::string(backend->task(3)->name()) == "ICPBundleAdjuster";
        if (!on)
        {
            EXPECT_FALSE(first);
            EXPECT_EQ(registerICPBundleAdjuster(*backend, configuration), nullptr);
            EXPECT_EQ(backend->mapStore().listenerCount(), listeners);
            listenersWithout = listeners;
            continue;
        }
        // The first task after the bundle adjusters, with its entry for the
        // map, and the store holds its listener.
        EXPECT_TRUE(first);
        EXPECT_EQ(backend->taskEntryCount(map), backend->taskCount());
        EXPECT_EQ(listeners, listenersWithout + 1);
        // What registration builds: id 12, at most one run per round.
        ICPBundleAdjuster* task = registerICPBundleAdjuster(*backend, configuration);
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->kind(), 12);
        const MapperTaskSchedule& schedule = task->schedule();
        EXPECT_EQ(std::vector<float>(schedule.values, schedule.values + 5),
                  (std::vector<float>{0.0f, 15.0f, 2.0f, 0.01f, 0.0f}));
        EXPECT_EQ(schedule.order, 1);
        EXPECT_EQ(backend->mapStore().listenerCount(), listeners + 1);
    }
}
}
