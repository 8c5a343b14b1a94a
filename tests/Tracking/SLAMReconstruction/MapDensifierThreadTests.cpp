// The densifier cancelled mid-run from another thread: directly, and as
// the back end's own thread densifies a map when a command arrives for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "Tracking/SLAMReconstruction/MapDensifier.h"
#include "Tracking/SLAMReconstruction/MapDensifierTask.h"
#include "tests/support/DensifierScenes.h"

namespace
{
using namespace VRIX;

// Polls done on the calling thread and returns true as soon as it holds. The deadline is looked at
// only after a failed check, so done runs at least once even with zero seconds.
bool WaitFor(const std::function<bool()>& done, double seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST(MapDensifierThreads, ACancelFromAnotherThreadStopsTheRunBetweenCandidates)
{
    densifier_test::DensifierRig rig;
    const MapHandle handle = rig.orbitMap(3, 6);
    SLAMMap* map = rig.map(handle);
    ASSERT_NE(map, nullptr);
    // Filled in the order forEach visits the keyframes; no ranking is computed here.
    KitVector<SmartPtr<Keyframe>> ranked;
    map->keyframes.forEach([&](const SmartPtr<Keyframe>& k) { ranked.pushBack(k); });
    MapDensifier densifier(&rig.backend->mapStore(), rig.context->configuration());
    densifier.setCalibration(map->calibration);
    KitVector<DensifiedPoint> out;
    int32_t result = 0;
    // The thread writes result and out by reference, so neither may be read before the join.
    std::thread run([&] { result = densifier.densify(ranked, *map, out, 0); });
    // Waiting for more than 2000 patch scores puts the cancel inside a run that is already under
    // way.
    ASSERT_TRUE(WaitFor([&] { return densifier.patchScoreCount() > 2000; }, 120.0));
    densifier.cancel();
    run.join();
    // ~k after k candidates, the points made before kept, the flag cleared.
    ASSERT_LT(result, 0);
    // A negative result is the complement of the candidate count: -3 means ~(-3) = 2 candidates,
    // so out may hold at most 2 points.
    EXPECT_GE(~result, 1);
    EXPECT_LE(out.size(), uint64_t(~result));
    EXPECT_FALSE(densifier.cancelRaised());
}

TEST(MapDensifierThreads, ACommandForTheMapCancelsTheBackEndsDensifyingRun)
{
    densifier_test::DensifierRig rig;
    // The back end on its own thread this time.
    rig.context->configuration().backend.synchronous = 0;
    rig.context->configuration().densifierEnabled = 1;
    rig.context->configuration().densifier.minKeyframes = 3;
    // Built only after the settings above are changed, since it is handed the address of that same
    // configuration.
    rig.backend = new SLAMMapperBackend(nullptr, nullptr, &rig.context->configuration());
    rig.creator = new KeyframeCreator(rig.backend.get(), rig.context.get());
    rig.creator->setCalibration(rig.camera);
    const MapHandle handle = rig.orbitMap(3, 6);
    MapDensifierTask* task = MapDensifierTask::create(*rig.backend, rig.context.get());
    ASSERT_NE(task, nullptr);
    ASSERT_TRUE(rig.backend->commandInterface().activateMap(handle, nullptr));
    // The count is taken as a baseline because scoring may already have begun: from 500, the wait
    // ends above 2500.
    const uint64_t started = task->densifier().patchScoreCount();
    ASSERT_TRUE(WaitFor([&] { return task->densifier().patchScoreCount() > started + 2000; }, 120.0));
    // The command is an empty one, so its arrival alone has to bring about the cancel.
    ASSERT_TRUE(rig.backend->queueEmptyCommand(handle));
    ASSERT_TRUE(WaitFor([&] { return task->cancelledRuns() > 0; }, 120.0));
    // The creator was given a raw pointer to the back end, so it is let go first.
    rig.creator = nullptr;
    rig.backend = nullptr;
}
}
