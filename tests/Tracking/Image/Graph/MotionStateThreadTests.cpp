/*
 * Drives a MotionStateTracker through 40 camera frames on the test thread while a second thread
 * keeps querying and re-anchoring it. Two atomics link the threads: one ends the query loop, the
 * other shows that it has run. The query results are discarded, so the overlap of the calls is
 * what counts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "Tracking/Image/Graph/FramePyramidSource.h"
#include "Tracking/Image/Graph/MotionStateTracker.h"
#include "tests/Tracking/Image/Graph/MotionScenes.h"
#include "tests/support/KitCameraFeeder.h"

namespace
{
using namespace VRIX;

// The owner's query thread reads points, anchors and ratios while the frame
// thread tracks, removes and adds tracks.
class MotionStateThreads : public orvex::test::KitGraphTest
{
};

TEST_F(MotionStateThreads, QueriesMeetTheFrameThread)
{
    SeedRandom(3);
    int32_t shift = 0;
    orvex::test::KitCameraFeeder feeder(*graph, "camera", KitSize{320, 240},
                                        [&shift](uint8_t* pixels, int32_t width, int32_t height, int32_t stride, int64_t) {
                                            orvex::test::DrawBlocks(pixels, width, height, stride, shift);
                                        });
    FramePyramidSource source;
    source.setSource(graph.get());
    source.configureLevels(KitString("camera"), KitSize{320, 240});
    MotionStateTracker tracker(40);
    tracker.frameSource = &source;
    // Zero seconds between detections, so the interval never holds back a change of the track
    // list.
    tracker.detectionInterval = 0.0f;
    tracker.setMaskSize(320, KitSize{320, 240});
    std::atomic<bool> done{false};
    std::atomic<int> queries{0};
    std::thread query([&] {
        KitVector<MotionPoint> points;
        while (!done.load())
        {
            tracker.activePoints(points, 1);
            if (tracker.reanchorRequested())
                tracker.anchorTracks();
            tracker.steadyRatio();
            tracker.anchoredCount();
            tracker.state();
            queries.fetch_add(1);
        }
    });
    for (int frame = 0; frame < 40; ++frame)
    {
        // Frames 0 to 4 of each ten stand still, 5 to 9 move 3 pixels each: 60 pixels after 40
        // frames.
        shift += frame % 10 < 5 ? 0 : 3;
        feeder.step();
        tracker.processFrame();
    }
    // Until the query thread has run alongside at least once.
    while (queries.load() == 0)
        std::this_thread::yield();
    done = true;
    // The thread uses locals by reference, so it must end before they do.
    query.join();
    EXPECT_NE(tracker.state(), MotionStateTracker::kNotTracking);
}
}
