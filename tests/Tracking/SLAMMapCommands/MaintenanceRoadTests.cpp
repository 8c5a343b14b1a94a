// The maintenance road: the orbit map of 40 keyframes built by the keyframe
// commands, activated on a back end whose initialisation registered its
// tasks (image-target preset, ICP switched on), run step by step through
// command batches as the back end's loop runs them: the map is whole after
// every run and its points stay on the true surfaces; a command queued
// while a task runs ends the run at its next abort test.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>

#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapCommands/Backend/MapCommands.h"
#include "Tracking/SLAMMapCommands/Backend/SLAMMapperBackend.h"
#include "tests/support/SlamKeyframeCommands.h"
#include "tests/support/SlamScenes.h"

namespace
{
using namespace VRIX;
using orvex::test::SlamKeyframeRoad;

bool Whole(SlamKeyframeRoad& road)
{
    bool whole = false;
    return road.backend().visitMap(road.map(), [&](SLAMMap& map) { whole = SLAMMap::checkIntegrity(&map); }) &&
           whole;
}

TEST(MaintenanceRoad, TheOrbitMapStaysWholeAndOnItsSurfacesThroughTheTasksRounds)
{
    const orvex::test::SlamScene scene = orvex::test::SlamScene::Room(11);
    SlamKeyframeRoad road(scene, orvex::test::SlamCamera(),
                          orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, 196).poses);
    road.configuration().applyImageTargetPreset();
    road.configuration().icp.enabled = 1;
    ASSERT_TRUE(road.addKeyframes(40));
    SLAMMapperBackend& backend = road.backend();
    ASSERT_TRUE(backend.registerTasks());
    ASSERT_GT(backend.taskCount(), 0u);

    // The activation's own pass runs the first step.
    auto* activate = new MapCommandActivateMap();
    activate->map = road.map();
    ASSERT_EQ(road.run(activate), 1);
    ASSERT_TRUE(Whole(road));
    std::map<std::string, int> runs;
    uint64_t steps = 0;
    auto note = [&] {
        const SLAMMapperBackend::TaskRunReport report = backend.lastTaskRun();
        if (report.steps != steps && report.ran)
            runs[report.name] += 1;
        steps = report.steps;
    };
    note();

    // A helper queues a command (not waking the back end) as soon as a task
    // runs; the test's thread steps as the loop does (no step while a
    // command waits) and then drains.
    std::atomic<bool> armed{false}, done{false};
    std::atomic<int> queued{0};
    std::thread helper([&] {
        while (!done.load())
        {
            if (armed.load() && backend.taskRunning())
            {
                armed.store(false);
                if (backend.enqueueCommand(new EmptyMapCommand(road.map()), false))
                    queued.fetch_add(1);
            }
            std::this_thread::yield();
        }
    });
    // The remover answers 1 for a run that was stopped (the others count
    // what they made).
    int aborted = 0, removerAborted = 0, removerStatus1 = 0;
    auto check = [&] {
        const SLAMMapperBackend::TaskRunReport report = backend.lastTaskRun();
        if (report.steps == steps)
            return;
        note();
        aborted += report.aborted ? 1 : 0;
        const bool remover = std::string(report.name) == "KeyframeRemover";
        removerAborted += remover && report.aborted ? 1 : 0;
        removerStatus1 += remover && report.aborted && report.result == 1 ? 1 : 0;
    };
    for (int batch = 0; batch < 16; ++batch)
    {
        armed.store(batch % 2 == 1);
        // The batch: a command (or the one the helper queued), whose pass
        // runs one step, published at once.
        if (backend.waitingCount() != 0)
            backend.wake();
        else
            ASSERT_TRUE(backend.queueEmptyCommand(road.map()));
        ASSERT_TRUE(Whole(road)) << backend.lastTaskRun().name;
        check();
        while (backend.waitingCount() == 0 && backend.runTaskStep())
        {
            ASSERT_TRUE(Whole(road)) << backend.lastTaskRun().name;
            check();
        }
        armed.store(false);
    }
    done.store(true);
    helper.join();

    for (uint64_t i = 0; i < backend.taskCount(); ++i)
        EXPECT_GT(runs[backend.task(i)->name()], 0) << backend.task(i)->name();
    EXPECT_GT(queued.load(), 0);
    std::printf("runs:");
    for (const auto& [name, count] : runs)
        std::printf(" %s %d", name.c_str(), count);
    std::printf("; commands queued during runs %d, runs stopped %d (remover %d, status 1: %d)\n", queued.load(),
                aborted, removerAborted, removerStatus1);

    // The points stay within the keyframe commands' bounds.
    const std::vector<double> errors = road.surfaceErrors();
    ASSERT_GT(errors.size(), 2000u);
    EXPECT_LT(orvex::test::Quantile(errors, 0.5), 0.005);
    EXPECT_LT(orvex::test::Quantile(errors, 0.95), 0.015);
}
}
