// The detection engine's abort flag written from another thread while
// detections run under the engine lock (the detector node's stop).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/DetectionScene.h"

namespace VRIX::test
{
// Runs three detections under the engine lock while a second thread raises the abort flag 200
// times without taking that lock. A detection that returns false must have left the result list
// empty. Once the thread is joined at most one flag can be left over, so the second detection from
// there has to find the target.
TEST(DetectionAbortThreadTest, AbortFromAnotherThreadStopsAtAStageBoundary)
{
    DetectionScene scene;
    const DrawnTarget t = scene.draw("t", 91);
    scene.addPlanar(0, t);
    scene.activate(0);
    const orvex::test::GreyFrame frame = orvex::test::RenderTargets(
        {{&t.texture, t.width, t.height, orvex::test::TargetPose(10, 15, 1.6f)}}, scene.camera, orvex::test::WarpOptions());
    orvex::test::MakePyramid(frame, 3, scene.pyramid);

    std::atomic<bool> go{false};
    std::atomic<int> aborts{0};
    std::thread stopper([&] {
        while (!go.load())
            std::this_thread::yield();
        for (int i = 0; i < 200; ++i)
        {
            scene.engine->abort();
            aborts.fetch_add(1);
            std::this_thread::yield();
        }
    });
    // The thread spins until this store, so the aborts overlap the loop below. Which detections
    // they hit depends on scheduling, so either return value is accepted.
    go.store(true);
    int stopped = 0;
    for (int i = 0; i < 3; ++i)
    {
        scene.engine->lock().lock();
        const bool done = scene.engine->detect(scene.pyramid.pointers, scene.pyramid.count, scene.excluded, nullptr);
        // Read before unlocking, so that it describes this detection.
        const bool empty = scene.engine->results().empty();
        scene.engine->lock().unlock();
        if (!done)
        {
            ++stopped;
            EXPECT_TRUE(empty);
        }
    }
    stopper.join();
    EXPECT_EQ(aborts.load(), 200);
    // A flag the thread left set stops at most the next detection.
    scene.engine->lock().lock();
    if (!scene.engine->detect(scene.pyramid.pointers, scene.pyramid.count, scene.excluded, nullptr))
        ++stopped;
    EXPECT_TRUE(scene.engine->detect(scene.pyramid.pointers, scene.pyramid.count, scene.excluded, nullptr));
    EXPECT_EQ(scene.engine->results().size(), 1u);
    scene.engine->lock().unlock();
    EXPECT_FALSE(scene.engine->abortRequested());
}
}
