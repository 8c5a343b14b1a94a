// The BlurD worker on its own thread: stops asked at any moment end it;
// a pass with no map to come back to leaves it Idle; beside a running back
// end while keyframe commands add keyframes and others remove them and
// reset the map, and a back end destroyed while the worker is mid-pass.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Backend/MapCommands.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/PlaceIndex/BlurDWorker.h"
#include "tests/support/BlurDTreeFolderTest.h"
#include "tests/support/SlamKeyframeCommands.h"
#include "tests/support/SlamScenes.h"
#include "tests/support/WaitUntil.h"

using namespace VRIX;

class BlurDWorkerThreads : public orvex::test::BlurDTreeFolderTest
{
protected:
    BlurDWorkerThreads() : BlurDTreeFolderTest("blurd-threads", 2) {}
};

TEST_F(BlurDWorkerThreads, AStopAtAnyMomentEndsTheWorkerAndAPassWithNoMapLeavesItIdle)
{
    SLAMConfiguration configuration;
    configuration.blurD.treeFile = StoragePath(treePath.c_str(), kStorageFull);
    // A stop given while the loop is between its Idle test and its wait is
    // kept for the wait: every join returns.
    for (int32_t i = 0; i < 200; ++i)
    {
        BlurDWorker worker(nullptr, &configuration);
        ASSERT_TRUE(worker.start());
        if (i % 2 == 1)
            std::this_thread::yield();
        worker.requestStop();
        EXPECT_EQ(worker.join(), 0);
    }

    // A worker beside a back end whose store has no map, given a map of
    // another: it runs one pass for the trigger, finds no map to check
    // with and rests, the trigger served.
    SmartPtr<SLAMMapperBackend> empty(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    SmartPtr<SLAMMapperBackend> other(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    const MapHandle handle = other->mapStore().createMap()->handle();
    BlurDWorker worker(empty.get(), &configuration);
    ASSERT_TRUE(worker.start());
    worker.onMapChanged();
    EXPECT_EQ(worker.triggerCount(), 1u);
    EXPECT_EQ(worker.state(), BlurDWorker::kIdle);
    ASSERT_TRUE(other->visitMap(handle, [&](SLAMMap& map) { worker.onMap(&map); }));
    // (A wake given while the loop was not waiting may add one pass over
    // nothing new; then it rests.)
    EXPECT_TRUE(orvex::test::WaitUntil([&] {
        return worker.passCount() >= 1 && worker.state() == BlurDWorker::kIdle && worker.handledCount() == 1;
    }));
    const uint64_t passes = worker.passCount();
    EXPECT_LE(passes, 2u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(worker.passCount(), passes);
    worker.requestStop();
    worker.join();
}

TEST_F(BlurDWorkerThreads, RunsBesideTheBackEndThroughAddsRemovalsResetsAndADestructionMidPass)
{
    const orvex::test::SlamScene scene = orvex::test::SlamScene::Room(3);
    const CameraCalibration camera = orvex::test::SlamHalfCamera(orvex::test::SlamCamera());
    const orvex::test::SlamPath orbit = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, 96);
    orvex::test::KeyframeRoadOptions options;
    options.threaded = true;
    options.blurDTree = treePath;
    auto road = std::make_unique<orvex::test::SlamKeyframeRoad>(scene, camera, orbit.poses, options);
    SLAMMapperBackend& backend = road->backend();
    auto* worker = dynamic_cast<BlurDWorker*>(backend.findWorker("BlurD"));
    ASSERT_NE(worker, nullptr);
    // Keyframes arrive while another thread queues commands of its own.
    std::atomic<bool> adding{true};
    std::thread other([&] {
        while (adding.load())
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            auto* group = new MapCommandAddKeyframeGroup();
            group->map = road->map();
            backend.enqueueCommand(group, true);
        }
    });
    for (int32_t k = 0; k < 10; ++k)
        if (road->queueKeyframe(k))
            road->waitForKeyframe(k);
    adding.store(false);
    other.join();

    // A reset while a pass runs: the pass stops before its next keyframe
    // and the worker empties itself and rests.
    if (orvex::test::WaitUntil([&] { return worker->processedCount() > 0 && worker->state() != BlurDWorker::kIdle; },
                               20.0))
    {
        worker->reset();
        const uint64_t processed = worker->processedCount();
        EXPECT_TRUE(orvex::test::WaitUntil([&] { return !worker->resetPending(); }));
        EXPECT_LE(worker->processedCount(), processed + 1);
        EXPECT_EQ(worker->trackCount(), 0u);
    }
    else
        ADD_FAILURE() << "no pass caught running: " << worker->processedCount() << " keyframes processed";

    // More keyframes; then, from another thread, their removal and a map
    // reset while the back end is destroyed with the worker mid-pass: it
    // ends within its keyframe step.
    for (int32_t k = 10; k < 16; ++k)
        if (road->queueKeyframe(k))
            road->waitForKeyframe(k);
    const MapHandle map = road->map();
    std::thread removing([&] {
        auto* remove = new MapCommandRemoveOnlineKeyframes();
        remove->map = map;
        backend.enqueueCommand(remove, true);
        auto* reset = new MapCommandResetMap();
        reset->map = map;
        backend.enqueueCommand(reset, true);
    });
    removing.join();
    const auto started = std::chrono::steady_clock::now();
    road.reset();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("back end with its BlurD worker destroyed in %.3f s\n", seconds);
}
