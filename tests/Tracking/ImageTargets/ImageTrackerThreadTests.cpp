// The image tracker's chain behind a camera while frames flow: the camera
// steps on one thread (the detector detects on its own worker), a second
// thread stands in for the camera context's collection of frame results,
// and the test's thread makes, loads, activates, deactivates and destroys
// data sets, which holds the chain's nodes still under the frame lock.
// Every wait is on node state, never a sleep.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Geometry/Graph/MotionModelConstantVelocity.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/ImageTargets/DetectorDataSet.h"
#include "Tracking/ImageTargets/DetectorNode.h"
#include "Tracking/ImageTargets/Hooks/ImageTrackerImpl.h"
#include "Tracking/NaturalFeatureTracker/TrackerNode.h"
#include "tests/support/DatasetWriter.h"
#include "tests/support/KitCameraFeeder.h"
#include "tests/support/SignedFiles.h"
#include "tests/support/WarpedFrames.h"

using namespace VRIX;
using namespace VRIX::ImageTargets;

namespace
{
TEST(ImageTrackerThreads, DataSetsComeAndGoWhileFramesFlowAndResultsAreCollected)
{
    ASSERT_TRUE(orvex::test::InstallDataSetKey());
    InstallGeometryGraphNodes();
    InstallImageTargetHooks();
    SmartPtr<NodeGraph> graph(NodeGraph::create());
    orvex::test::WarpCamera camera;
    orvex::test::GreyFrame frame;
    DetectionKeypointExtractor extractor;
    extractor.buildTables();
    orvex::test::DatasetWriter writer(extractor);
    orvex::test::DatasetTarget target;
    target.name = "target0";
    target.seed = 900;
    target.size = "1 0.75";
    writer.add(target);
    orvex::test::SignedDataSetFolder folder;
    const std::string description = writer.write(folder.path(""), "targets");
    std::vector<orvex::test::PlacedTarget> placed{
        {&writer.texture("target0"), 320, 240, orvex::test::TargetPose(20, 10, 1.6f)}};
    frame = orvex::test::RenderTargets(placed, camera, orvex::test::WarpOptions());

    auto feeder = std::make_unique<orvex::test::KitCameraFeeder>(
        *graph, "CameraFeed", KitSize{640, 480},
        [&frame](uint8_t* pixels, int32_t width, int32_t height, int32_t stride, int64_t) {
            for (int32_t y = 0; y < height; ++y)
                std::memcpy(pixels + static_cast<int64_t>(y) * stride,
                            frame.pixels.data() + static_cast<size_t>(y) * width, static_cast<size_t>(width));
        });
    SmartPtr<INode> reporter(graph->createNode("Reporter", nullptr));
    ASSERT_TRUE(ConnectNodes(feeder->feedNode(), reporter.get()));
    NodeHandleManager leases(graph.get());
    KitIdPool slots;
    auto tracker = std::make_unique<ImageTrackerImpl>();
    tracker->setIdAllocator(&slots);
    for (int32_t i = 0; i < tracker->nodeTypeCount(); ++i)
        ASSERT_TRUE(graph->registerFactory(tracker->nodeType(i)));
    ASSERT_TRUE(tracker->attach(graph.get(), feeder->feedNode(), &leases));
    SmartPtr<INode> detectorNode(tracker->slotNode(ImageTrackerImpl::kSlotDetector));
    auto* trackerNode = static_cast<DuridazAZO5*>(tracker->slotNode(ImageTrackerImpl::kSlotTracker)->node());
    auto* detector = static_cast<DetectorNFT5*>(detectorNode->node());
    CameraCalibration calibration;
    camera.fill(calibration);
    ASSERT_TRUE(detector->updateCalibration(&calibration));
    ASSERT_TRUE(tracker->slotNode(ImageTrackerImpl::kSlotTracker)->node()->findInterface<IVisionTracker>()->setCalibration(
        &calibration));
    ASSERT_TRUE(tracker->initialise());
    ASSERT_TRUE(tracker->start());

    std::atomic<bool> done{false};
    std::atomic<uint64_t> steps{0};
    std::thread cameraThread([&] {
        // Frames flow until the rounds end: a fixed step count ran out on a
        // loaded machine before any round had a data set active, and the
        // detector then never saw a frame to detect in.
        for (uint32_t i = 0; !done.load(); ++i)
        {
            feeder->step();
            steps.fetch_add(1);
            if (i % 4 == 3)
                detectorNode->waitUntilIdle();
        }
    });
    std::atomic<uint64_t> collections{0};
    std::thread collector([&] {
        KitVector<SmartPtr<Internal::Result>> results;
        while (!done.load())
        {
            for (const SmartPtr<Internal::Result>& result : results)
                tracker->reclaimResult(result.get());
            results.clear();
            tracker->collectFrameResults(graph->store(), results, KitTimestamp::fromNanoseconds(trackerNode->lastFrameTime()));
            const int32_t count = tracker->getActiveDataSetCount();
            EXPECT_GE(count, 0);
            EXPECT_LE(count, 1);
            // At most one is ever active: a second index has none.
            EXPECT_EQ(tracker->getActiveDataSet(1), nullptr);
            EXPECT_EQ(tracker->getActiveDataSet(-1), nullptr);
            collections.fetch_add(1);
            std::this_thread::yield();
        }
    });

    // Stops and joins both threads however the test leaves this scope, so a
    // failed assertion in the rounds does not end the process.
    struct ThreadStop
    {
        std::atomic<bool>& done;
        std::thread& a;
        std::thread& b;
        void stop()
        {
            done.store(true);
            if (a.joinable())
                a.join();
            if (b.joinable())
                b.join();
        }
        ~ThreadStop() { stop(); }
    };
    ThreadStop stopThreads{done, cameraThread, collector};

    // Rounds until the camera stepped and the detector ran a few times. The
    // bounds are time, not counts: on a loaded machine the workers may get no
    // processor for many rounds, and a stuck worker still cannot hang the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int32_t round = 0;
         round < 4 || ((detector->detections() < 2 || steps.load() < 8) && std::chrono::steady_clock::now() < deadline);
         ++round)
    {
        ImageTrackerDataSet* set = tracker->createDataSet();
        ASSERT_NE(set, nullptr);
        ASSERT_TRUE(set->load(description.c_str(), 2));
        ASSERT_TRUE(tracker->activateDataSet(set));
        EXPECT_FALSE(tracker->destroyDataSet(set));
        // Extended tracking and the target limit change while frames are
        // collected.
        const int32_t id = set->findTrackableByName("target0")->getId();
        EXPECT_TRUE(tracker->startExtendedTracking(id, false));
        EXPECT_TRUE(tracker->setMaxSimultaneousImageTargets(1 + round % 2));
        tracker->persistExtendedTracking(round % 3 == 0);
        const uint64_t seen = steps.load();
        const auto roundEnd = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (steps.load() < seen + 2 && std::chrono::steady_clock::now() < roundEnd)
            std::this_thread::yield();
        EXPECT_TRUE(tracker->stopExtendedTracking(id, false));
        ASSERT_TRUE(tracker->deactivateDataSet(set));
        ASSERT_TRUE(tracker->destroyDataSet(set));
    }
    stopThreads.stop();
    EXPECT_GT(collections.load(), 0u);
    EXPECT_GE(detector->detections(), 1u);
    EXPECT_EQ(tracker->getActiveDataSetCount(), 0);

    tracker->stop();
    tracker->deinitialise();
    tracker->detach();
    tracker.reset();
    detectorNode = nullptr;
    reporter = nullptr;
    feeder.reset();
    graph->tearDown();
    SetTrackerNodeTypes(nullptr);
    SetDetectorIndexRebuild(nullptr);
    orvex::test::RemoveDataSetKey();
}
}
