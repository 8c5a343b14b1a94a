#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "Tracking/SLAMTracking/FrameTrackers/CandidateTracker.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "tests/support/SlamScenes.h"

using namespace VRIX;
using orvex::test::SlamPose;

// Keyframes seeded (and the tracker cleared once) from a second thread
// while the first tracks frames: the tracker's lock keeps every candidate
// in exactly one place, so after both threads the pool accounts for all.
TEST(CandidateTrackerThreads, KeyframesSeededWhileFramesAreTracked)
{
    SmartPtr<SlamContext> context(new SlamContext("default"));
    SmartPtr<CandidateTracker> base = CandidateTracker::create(2, 0, context.get());
    auto& tracker = static_cast<EpipolarCandidateTracker&>(*base);
    const CameraCalibration camera = orvex::test::SlamCamera();
    tracker.setCalibration(camera);
    tracker.mapHandle() = MakeMapHandle(1, 1);
    const orvex::test::SlamScene wall = orvex::test::SlamScene::Wall(3, 2.0);
    const SlamPose key;
    const SlamPose moved = SlamPose::lookAt({0.03, 0, 0}, {0.03, 0, 2});
    const VRIX::ImageBuffer keyImage = orvex::test::RenderGrey(wall, camera, key);
    const ImagePyramid keyPyramid = orvex::test::PyramidOf(keyImage);
    const ImagePyramid frame = orvex::test::PyramidOf(orvex::test::RenderGrey(wall, camera, moved));
    KitVector<Vec2> points;
    for (const Vec2 p : orvex::test::CornerSeeds(keyImage, 96, 60.0))
        points.pushBack(p);
    ASSERT_GT(points.size(), 10u);
    const SlamPose toWorld = key.inverse();
    std::thread seeder([&] {
        for (uint16_t tag = 1; tag <= 12; ++tag)
        {
            auto* keyframe = new KeyframeInput;
            keyframe->pyramid = std::make_unique<ImagePyramid>(keyPyramid);
            std::copy(toWorld.m, toWorld.m + 12, keyframe->pose);
            keyframe->handle = KeyframeHandle::idOnly(tag);
            tracker.onKeyframe(MakeMapHandle(1, 1), keyframe, points, 1.0f);
            if (tag == 6)
                tracker.clear();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    SLAMMap map(1, 1);
    CandidateTrackingStats stats;
    // A fixed number of frames, each followed by a pause: a mutex is not
    // fair, and a tracker that takes it again at once would starve the
    // seeder.
    for (int32_t frames = 0; frames < 16; ++frames)
    {
        ASSERT_TRUE(tracker.track(frame, moved.m, map, stats));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    seeder.join();
    tracker.track(frame, moved.m, map, stats);
    EXPECT_EQ(tracker.pendingCount(), 0u);
    EXPECT_EQ(tracker.candidates().size() + tracker.pool()->freeCount(), tracker.pool()->created());
    tracker.clear();
    EXPECT_EQ(tracker.pool()->freeCount(), tracker.pool()->created());
    EXPECT_EQ(tracker.knownKeyframeCount(), 0u);
}
