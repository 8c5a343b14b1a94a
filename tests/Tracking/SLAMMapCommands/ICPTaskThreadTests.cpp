// The ICP task's back-end thread runs maps while the mapper's thread holds
// and releases the solvers, raises the skip flag and adds states for new
// maps: the state table is locked, the flags are atomic. A solver's abort
// flag set from another thread during its solves.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "Tracking/SLAMMapCommands/ICPBundleAdjuster.h"
#include "Tracking/SLAMMapCommands/ICPPoseGraphSolver.h"
#include "tests/support/PoseGraphFixtures.h"

namespace
{
using namespace VRIX;

TEST(ICPTaskThreads, RunsMeetHoldsAndNewStates)
{
    SLAMMapStore store;
    ICPTaskSettings settings;
    settings.enabled = 1;
    SmartPtr<ICPBundleAdjuster> task(new ICPBundleAdjuster(&store, settings));
    SLAMMap* map = store.createMap();
    for (int32_t i = 0; i < 3; ++i)
    {
        Keyframe* keyframe = new Keyframe;
        keyframe->handle.id = static_cast<uint16_t>(i);
        map->keyframes.insert(SmartPtr<Keyframe>(keyframe));
    }
    // Ids no map of the store has: the runs prune their states. The rounds
    // are bounded, so a mapper that keeps the lock while the runs wait for
    // it cannot grow the table without end.
    constexpr uint16_t kRounds = 1000;
    std::atomic<bool> done{false};
    std::thread mapper([&] {
        for (uint16_t id = 100; id < 100 + kRounds && !done.load(); ++id)
        {
            task->setSolversHeld();
            task->setSkip(id % 2 == 0);
            task->findOrCreateState(MakeMapHandle(id, 1));
            task->releaseSolvers();
        }
    });
    for (int32_t run = 0; run < 200; ++run)
        task->run(map->handle(), nullptr);
    done.store(true);
    mapper.join();
    EXPECT_GE(map->revision(), 0);
    store.removeListener(task->listener());
}

TEST(ICPTaskThreads, AbortsFromAnotherThreadEndSolvesWithTheirLastPoses)
{
    using namespace orvex::test;
    const PoseGraphFixture graph = MakeOrbitPoseGraph(30, 4, 0.5f, 0.005f, 0, 1.0f, 0.01f, 2);
    ICPPoseGraphSolver solver(1e-10, 1e-10, 1e-8, 10);
    std::atomic<bool> done{false};
    std::thread aborter([&] {
        while (!done.load())
        {
            solver.hold.store(1);
            std::this_thread::yield();
        }
    });
    int32_t aborted = 0;
    for (int32_t run = 0; run < 20; ++run)
    {
        LoadPoseGraph(solver, graph.start, graph.measurements);
        ICPRunStatistics statistics;
        solver.solve(statistics);
        aborted += statistics.aborted ? 1 : 0;
        for (float value : SolverPoses(solver))
            ASSERT_TRUE(std::isfinite(value));
    }
    done.store(true);
    aborter.join();
    EXPECT_GT(aborted, 0);
}
}
