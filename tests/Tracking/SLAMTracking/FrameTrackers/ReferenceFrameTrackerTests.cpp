#include <gtest/gtest.h>

#include <cmath>

#include "Tracking/SLAMTracking/FrameTrackers/ReferenceFrameTracker.h"
#include "tests/support/SlamScenes.h"

using namespace VRIX;
using orvex::test::SlamPose;
using orvex::test::SlamScene;

namespace
{

SLAMTrackingResult Tracked(int32_t points)
{
    SLAMTrackingResult result;
    result.tracker.trackedPoints = points;
    return result;
}
}

// The orbit at a fifth of its pace (0.14 m/s) after tracking stops:
// anchored at frame 0 with the map pose,
// the tracker keeps a pose through 20 frames within 2 degrees and 5% of the
// scene's depth; the covered stretch never becomes a reference.
TEST(ReferenceFrameTracker, KeepsThePoseThroughTheOrbitAfterTrackingStops)
{
    const SlamScene room = SlamScene::Room(9);
    const CameraCalibration camera = orvex::test::SlamCamera();
    const orvex::test::SlamPath orbit = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, 21, 7, 0.2);
    SLAMConfiguration configuration;
    SmartPtr<ReferenceFrameTracker> tracker(new ReferenceFrameTracker(configuration));
    tracker->setCalibration(camera);
    ASSERT_TRUE(tracker->takeReference(orvex::test::RenderPyramid(room, camera, orbit.poses[0]), Tracked(120)));
    tracker->setAlignmentPose(orbit.poses[0].m);
    int32_t added = 0;
    for (int32_t i = 1; i <= 20; ++i)
    {
        SLAMTrackingResult result;
        const int32_t before = tracker->referenceCount();
        ASSERT_TRUE(tracker->track(orvex::test::RenderPyramid(room, camera, orbit.poses[i]), result)) << i;
        added += tracker->referenceCount() > before;
        EXPECT_LT(orvex::test::RotationDegrees(SlamPose::of(tracker->outputPose()), orbit.poses[i]), 2.0) << i;
        EXPECT_LT(orvex::test::CentreDistance(SlamPose::of(tracker->outputPose()), orbit.poses[i]), 0.05 * 2.4) << i;
        EXPECT_GE(result.tracker.referenceFrameTimes[0], result.tracker.referenceFrameTimes[1]);
    }
    EXPECT_LE(tracker->referenceCount(), 2);
    // The covered stretch: no reference, no pose.
    orvex::test::RenderOptions covered;
    covered.covered = true;
    const ImagePyramid dark = orvex::test::RenderPyramid(room, camera, orbit.poses[5], covered);
    EXPECT_LT(ReferenceFrameTracker::contrast(dark), configuration.referenceFrame.minContrast);
    SLAMTrackingResult result;
    EXPECT_FALSE(tracker->track(dark, result));
    EXPECT_FALSE(tracker->takeReference(dark, Tracked(500)));
    EXPECT_TRUE(tracker->hasReference());  // refused before the reset
}

// References 0 and 1: a weak but acceptable match adds reference 1 at the
// composed pose and the next frame aligns against it first; a frame that
// matches reference 0 above the fallback score takes it back and deletes
// reference 1; two references that both fail give false and keep the
// relative pose.
TEST(ReferenceFrameTracker, AddsReferenceOneOnAWeakMatchAndReturnsToReferenceZero)
{
    const SlamScene wall = SlamScene::Wall(6, 2.0);
    const CameraCalibration camera = orvex::test::SlamCamera();
    SLAMConfiguration configuration;
    // Any acceptable match counts as weak: every track adds a reference.
    configuration.referenceFrame.goodPercent = 101;
    SmartPtr<ReferenceFrameTracker> tracker(new ReferenceFrameTracker(configuration));
    tracker->setCalibration(camera);
    const SlamPose start;
    ASSERT_TRUE(tracker->takeReference(orvex::test::RenderPyramid(wall, camera, start), Tracked(60)));
    tracker->setAlignmentPose(start.m);
    EXPECT_EQ(tracker->referenceCount(), 1);
    const SlamPose turned = SlamPose::lookAt({0, 0, 0}, {0.06, 0, 2});
    SLAMTrackingResult result;
    ASSERT_TRUE(tracker->track(orvex::test::RenderPyramid(wall, camera, turned), result));
    EXPECT_EQ(tracker->referenceCount(), 2);
    EXPECT_EQ(tracker->currentIndex(), 1);
    const float* relative = tracker->relativePose();
    EXPECT_EQ(relative[0], 1.0f);  // identity: the new reference is the frame
    EXPECT_LT(orvex::test::RotationDegrees(SlamPose::of(tracker->outputPose()), turned), 0.5);
    // Back at the start, reference 0 scores far above the fallback score.
    configuration.referenceFrame.goodPercent = 0;
    ASSERT_TRUE(tracker->track(orvex::test::RenderPyramid(wall, camera, start), result));
    EXPECT_EQ(tracker->currentIndex(), 0);
    EXPECT_EQ(tracker->referenceCount(), 1);
    EXPECT_GT(tracker->bestScore(), configuration.referenceFrame.fallbackScore);
    EXPECT_LT(orvex::test::RotationDegrees(SlamPose::of(tracker->outputPose()), start), 0.3);
    // Two references, a frame neither matches (the wall moved away).
    ASSERT_TRUE(tracker->addReferenceAtCurrentPose(orvex::test::RenderPyramid(wall, camera, turned)));
    ASSERT_EQ(tracker->referenceCount(), 2);
    const Pose12 kept = [&] {
        Pose12 p;
        std::copy(tracker->relativePose(), tracker->relativePose() + 12, p.m);
        return p;
    }();
    const SlamScene other = SlamScene::Wall(77, 2.0);
    EXPECT_FALSE(tracker->track(orvex::test::RenderPyramid(other, camera, SlamPose::lookAt({0, 0, 0}, {1.0, 0.4, 2})), result));
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(tracker->relativePose()[i], kept.m[i]);
}

// Without an alignment pose the output is relative to the default pose at
// (0, 0, 1) looking along -z; a flat grey frame is never a reference; too
// few tracked points refuse; the tracker's settings come from the
// configuration's blocks.
TEST(ReferenceFrameTracker, DefaultsWithoutAnAlignmentPoseAndRefusals)
{
    const SlamScene wall = SlamScene::Wall(6, 2.0);
    const CameraCalibration camera = orvex::test::SlamCamera();
    SLAMConfiguration configuration;
    SmartPtr<ReferenceFrameTracker> tracker(new ReferenceFrameTracker(configuration));
    tracker->setCalibration(camera);
    EXPECT_EQ(tracker->trackerSettings().gateReference, 0);
    EXPECT_EQ(tracker->trackerSettings().maxFrames, 0);
    EXPECT_EQ(tracker->trackerSettings().errorGrowth, 1.0f);
    EXPECT_EQ(tracker->trackerSettings().baseMaxError, configuration.referenceFrame.alignmentErrorLimit);
    EXPECT_EQ(tracker->trackerSettings().targetPixels, configuration.smallImage.targetPixels);
    const ImagePyramid frame = orvex::test::RenderPyramid(wall, camera, SlamPose{});
    EXPECT_FALSE(tracker->takeReference(frame, Tracked(49)));
    const ImagePyramid flat = orvex::test::RenderPyramid(SlamScene::Wall(1, 2.0, orvex::test::SlamTexture::kFlat), camera, SlamPose{});
    EXPECT_EQ(ReferenceFrameTracker::contrast(flat), 0.0f);
    EXPECT_FALSE(tracker->takeReference(flat, Tracked(500)));
    SLAMTrackingResult result;
    EXPECT_FALSE(tracker->track(frame, result));  // no reference
    ASSERT_TRUE(tracker->takeReference(frame, Tracked(50)));
    ASSERT_TRUE(tracker->track(frame, result));
    const float expected[12] = {1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 1};
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(tracker->outputPose()[i], expected[i], 1e-4f) << i;
    configuration.referenceFrame.enabled = 0;
    EXPECT_FALSE(tracker->track(frame, result));
    EXPECT_FALSE(tracker->takeReference(frame, Tracked(500)));
}
