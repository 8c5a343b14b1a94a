// The ICP task's back-end thread runs maps while the mapper's thread holds
// and releases the solvers, raises the skip flag and adds states for new
// maps: the state table is locked, the flags are atomic. A solver's abort
// flag set from another thread during its solves. Commands queued on a
// running back end while its ICP task aligns and solves the orbit's
// keyframes: each asks the task to stop, and the task runs again when the
// queue is empty. The ICP feature creator running on a back end while its
// keyframes arrive from another thread, each given features in turn.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include "Tracking/SLAMMapper/ICP/ICPBundleAdjuster.h"
#include "Tracking/SLAMMapper/ICP/ICPPoseGraphSolver.h"
#include "Tracking/SLAMMapper/Backend/MapCommands.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/Keyframes/ICPFeatureCreator.h"
#include "Tracking/SLAMMapper/ICP/ICPFeatureSet.h"
#include "tests/support/ICPKeyframeFixtures.h"
#include "tests/support/PoseGraphFixtures.h"
#include "tests/support/WaitUntil.h"

namespace
{
using namespace VRIX;

// The back end started and an empty map made through its queue.
void StartWithOneMap(SLAMMapperBackend& backend, MapHandle& handle)
{
    ASSERT_TRUE(backend.initialise());
    ASSERT_TRUE(backend.enqueueCommand(new MapCommandLoadMap(nullptr, StoragePath("", 1), "", true, nullptr), true));
    ASSERT_TRUE(orvex::test::WaitUntil([&] { return backend.executedCount() >= 1; }));
    KitVector<MapHandle> handles;
    backend.mapStore().listMapHandles(handles);
    ASSERT_EQ(handles.size(), 1u);
    handle = handles[0];
}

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

TEST(ICPTaskThreads, CommandsQueuedWhileTheTaskRunsStopItAndItRunsAgain)
{
    using namespace orvex::test;
    SLAMConfiguration configuration;  // outlives the back end
    configuration.icp.enabled = 1;
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    MapHandle handle = 0;
    ASSERT_NO_FATAL_FAILURE(StartWithOneMap(*backend, handle));

    const SlamScene scene = SlamScene::Room(11);
    const SlamPath path = MakeSlamPath(SlamPathKind::kSlowOrbit, 196);
    const CameraCalibration camera = SlamCamera();
    std::mt19937 random(3);
    std::vector<SlamPose> truth, start;
    for (int32_t frame = 40; frame <= 60; frame += 5)
    {
        truth.push_back(path.poses[size_t(frame)]);
        start.push_back(MovedOffPose(truth.back(), random, 1.0f, 0.01f));
    }
    ASSERT_TRUE(backend->visitMap(handle, [&](SLAMMap& map) {
        map.calibration = camera;
        AddICPKeyframes(map, scene, camera, truth, start, 16, 60);
    }));
    backend->activateTasks(handle);
    // Commands while the task runs: each drains between the task's runs.
    for (int32_t i = 0; i < 40; ++i)
    {
        auto* command = new MapCommandAddKeyframeGroup();
        command->map = handle;
        ASSERT_TRUE(backend->enqueueCommand(command, true));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(WaitUntil([&] { return backend->executedCount() >= 41; }));
    // Left alone, the task finishes a run: a new global revision, every
    // keyframe flagged, its poses finite.
    uint32_t gba = 0;
    ASSERT_TRUE(WaitUntil([&] {
        backend->visitMap(handle, [&](SLAMMap& map) { gba = map.gbaRevision(); });
        return gba > 0;
    }));
    backend->deactivateTasks(handle);
    ASSERT_TRUE(backend->visitMap(handle, [&](SLAMMap& map) {
        for (const SmartPtr<Keyframe>& keyframe : map.keyframes)
        {
            if (!keyframe)
                continue;
            EXPECT_TRUE(keyframe->flags & Keyframe::kFlagAdjusted);
            for (float value : keyframe->pose.translation)
                EXPECT_TRUE(std::isfinite(value));
        }
    }));
}

TEST(ICPTaskThreads, TheFeatureCreatorRunsWhileKeyframesArrive)
{
    using namespace orvex::test;
    SLAMConfiguration configuration;  // outlives the back end
    configuration.icpFeatures.enabled = 1;
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    MapHandle handle = 0;
    ASSERT_NO_FATAL_FAILURE(StartWithOneMap(*backend, handle));
    const SlamScene scene = SlamScene::Room(11);
    const SlamPath path = MakeSlamPath(SlamPathKind::kSlowOrbit, 60);
    const CameraCalibration camera = SlamCamera();
    constexpr int32_t kKeyframes = 6;
    for (int32_t k = 0; k < kKeyframes; ++k)
    {
        const SlamPose& pose = path.poses[size_t(10 * k)];
        SmartPtr<SharedImage> depth =
            MakeMetreDepthImage(RenderDepth(scene, camera, pose), {int32_t(camera.width), int32_t(camera.height)});
        ASSERT_TRUE(depth);
        ASSERT_TRUE(backend->visitMap(handle, [&](SLAMMap& map) {
            map.calibration = camera;
            Keyframe* keyframe = new Keyframe;
            keyframe->pose.set(pose.m, pose.m + 9);
            keyframe->calibration.assign(camera);
            keyframe->handle.id = static_cast<uint16_t>(map.keyframes.slotCount());
            keyframe->depthImage = depth;
            map.keyframes.insert(SmartPtr<Keyframe>(keyframe));
        }));
        // As a keyframe command would: the map changed, the back end woken.
        backend->activateTasks(handle);
        backend->queueEmptyCommand(handle);
    }
    // Every keyframe gets its features, whenever it came.
    const auto featured = [&] {
        int32_t count = 0;
        backend->visitMap(handle, [&](SLAMMap& map) {
            map.keyframes.forEach([&](const SmartPtr<Keyframe>& keyframe) {
                const auto* set = dynamic_cast<const ICPFeatureSet*>(keyframe->features.get());
                count += set != nullptr && !set->features.empty();
            });
        });
        return count;
    };
    EXPECT_TRUE(WaitUntil([&] {
        if (featured() == kKeyframes)
            return true;
        backend->activateTasks(handle);
        backend->queueEmptyCommand(handle);
        return false;
    })) << featured();
}
}
