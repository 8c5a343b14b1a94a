// The frame-marker tracker's node on its own worker: frames handed in on
// the test's thread while another thread creates, resizes and destroys
// markers and a third collects and gives back results. Every wait is on
// node state, never a sleep.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "Tracking/Api/CameraDevice.h"
#include "Tracking/FrameMarkers/Hooks/MarkerTrackerImpl.h"
#include "Tracking/FrameMarkers/MarkerTrackerNode.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Graph/NodeRequest.h"
#include "tests/support/KitCameraFeeder.h"
#include "tests/support/MarkerFrames.h"

using namespace VRIX;
using namespace VRIX::FrameMarkers;

// Three threads meet on the node's completedPasses count. The test's thread steps the feeder and
// waits for the count to move, while the changer and the collector each do one round per observed
// move. Once both are joined the worker is switched off, and a last frame checks what is left.
TEST(MarkerTrackerThreads, MarkersChangeAndResultsAreCollectedWhileFramesRunOnTheWorker)
{
    InstallFrameMarkerHooks();
    const orvex::test::WarpCamera lens;
    const orvex::test::MarkerTexture texture = orvex::test::FrameMarkerTextureOfId(7);
    const orvex::test::WarpPose pose = orvex::test::MarkerPose(texture, lens, 160, 30, 25, 300, 250);
    // One drawn frame, handed out again and again.
    const orvex::test::MarkerFrame drawn =
        orvex::test::RenderMarkers({{&texture, pose}}, lens, orvex::test::MarkerFrameOptions());
    SmartPtr<NodeGraph> graph(orvex::test::MakeTestGraph());
    auto feeder = std::make_unique<orvex::test::KitCameraFeeder>(
        *graph, "camera-back", KitSize{640, 480}, [&](uint8_t* pixels, int32_t width, int32_t height, int32_t stride, int64_t) {
            // Rows are copied one by one because the target's rows lie stride bytes apart and the
            // drawn ones width bytes: at width 640, row 2 is read from byte 1280 and written at 2
            // * stride.
            for (int32_t y = 0; y < height; ++y)
                std::memcpy(pixels + static_cast<int64_t>(stride) * y, drawn.grey.pixels.data() + static_cast<int64_t>(width) * y,
                            static_cast<size_t>(width));
        });
    feeder->feedNode()->setInstanceName("camera-back");
    const float size[2] = {640, 480}, principal[2] = {lens.cx, lens.cy}, focal[2] = {lens.fx, lens.fy};
    const float distortion[4] = {};
    // The calibration carries the same camera name as the feed node's instance, which is how the
    // tracker's node is matched to it.
    publishCameraCalibration(graph.get(), size, principal, focal, distortion, "camera-back");

    graph->registerFactory(MakeMarkerTrackerNodeFactory());
    NodeHandleManager leases(graph.get());
    // Declared after the graph and the leases it is attached to, so it is destroyed before them
    // even when an assertion leaves early.
    MarkerTrackerImpl tracker;
    ASSERT_TRUE(tracker.attach(graph.get(), feeder->feedNode(), &leases));
    ASSERT_TRUE(tracker.initialise());
    ASSERT_TRUE(tracker.start());
    const float side = static_cast<float>((texture.blackMax - texture.blackMin) / texture.side);
    FrameMarkerImpl* seven = tracker.createFrameMarker("seven", 7, Vec2F{{side, side}});
    ASSERT_NE(seven, nullptr);
    auto* node = static_cast<MarkerTrackerNode*>(tracker.markerNode()->node());
    // From here a step no longer implies a finished pass, so the loops below watch
    // completedPasses.
    ASSERT_TRUE(node->setThreaded(true));

    std::atomic<bool> done{false};
    std::atomic<uint64_t> collected{0};
    std::thread changer([&] {
        // One change per frame pass: a changer that held the processing lock
        // back to back would starve the worker.
        uint64_t seen = node->completedPasses();
        for (int i = 0; !done.load(); ++i)
        {
            // Checking done here as well lets the thread leave once frames stop; otherwise the
            // join would wait for a pass that never comes.
            while (!done.load() && node->completedPasses() == seen)
                std::this_thread::yield();
            // Reading the count afresh folds several missed passes into one, so a slow round is
            // not followed by a burst of changes.
            seen = node->completedPasses();
            // Four names and ids are reused in turn: i = 5 gives "other-1" with id 101. That works
            // because each round destroys its own marker before the name returns.
            const std::string name = "other-" + std::to_string(i % 4);
            FrameMarkerImpl* other = tracker.createFrameMarker(name.c_str(), 100 + i % 4, Vec2F{{1, 1}});
            // The size stays the same, so the setter runs against the worker without changing the
            // pose.
            seven->setSize(Vec2F{{side, side}});
            (void)tracker.getNumMarkers();
            if (other != nullptr)
                tracker.destroyMarker(other);
        }
    });
    std::thread collector([&] {
        uint64_t seen = node->completedPasses();
        while (!done.load())
        {
            while (!done.load() && node->completedPasses() == seen)
                std::this_thread::yield();
            seen = node->completedPasses();
            KitVector<SmartPtr<Internal::Result>> results;
            // A newer image may already be in the graph before its poses are, so a round can come
            // back empty; only the sum over the run is checked.
            tracker.collectFrameResults(graph->store(), results, LatestCameraImageTime(graph.get()));
            collected += results.size();
            for (const SmartPtr<Internal::Result>& result : results)
                tracker.reclaimResult(result.get());
        }
    });
    for (int frame = 0; frame < 40; ++frame)
    {
        // Read before the step: a pass that finished before a later read would go unnoticed, and
        // the wait would run to its deadline.
        const uint64_t before = node->completedPasses();
        feeder->step();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (node->completedPasses() == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }
    done.store(true);
    // Both threads are joined before the mode changes, so the changer has destroyed its last
    // marker and the count below is exactly one.
    changer.join();
    collector.join();
    ASSERT_TRUE(node->setThreaded(false));
    EXPECT_GT(collected.load(), 0u);

    // Quiet again: the marker kept throughout is in the last frame's results.
    EXPECT_EQ(tracker.getNumMarkers(), 1);
    // Without the worker the frame is processed within the step, so its results can be collected
    // at once.
    feeder->step();
    KitVector<SmartPtr<Internal::Result>> results;
    tracker.collectFrameResults(graph->store(), results, LatestCameraImageTime(graph.get()));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(static_cast<MarkerResultImpl*>(results[0].get())->getId(), 7);
    tracker.stop();
    tracker.deinitialise();
    tracker.detach();
    // The installed node type outlives this test, so it is taken back for the tests that follow.
    SetMarkerTrackerNodeType(nullptr);
}
