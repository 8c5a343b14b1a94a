#include <gtest/gtest.h>

#include <cmath>

#include "Tracking/SLAMTracking/FrameTrackers/SmallImageTracker.h"
#include "tests/support/SlamScenes.h"

using namespace VRIX;
using orvex::test::SlamPose;
using orvex::test::SlamScene;

namespace
{
// A tracking result the reference gate accepts.
SLAMTrackingResult GoodResult()
{
    SLAMTrackingResult result;
    result.trackingLevel = 0;
    result.levels[0].meanReprojectionError = 0.5f;
    result.levels[0].measured = 200;
    result.trackedPointCount = 200;
    result.expectedPointCount = 200;
    return result;
}

}

// Pure rotation, mode 0: the rotation stays near the truth for the 15
// frames after the reference (7 degrees on: within 0.5 degrees). The 2D
// rigid fit over the whole tiny image takes in the wider image motion of a
// turn at the sides of this 65 degree view, so the rotation read at the
// central corners overshoots the yaw by about 6% and the pitch by 2-3%
// (0.45 degrees at frame 15); with a 35 degree view the same path stays
// 0.06-0.13 degrees off (frames 5, 10, 15).
TEST(SmallImageTracker, RotationModeFollowsAPureRotation)
{
    const SlamScene room = SlamScene::Room(5);
    const CameraCalibration camera = orvex::test::SlamCamera();
    const orvex::test::SlamPath path = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kPureRotation, 16);
    SmallImageSettings settings;
    settings.mode = 0;
    SmallImageTracker tracker(settings);
    tracker.setCalibration(camera);
    SLAMTrackingResult result = GoodResult();
    tracker.prepareFrame();
    ASSERT_TRUE(tracker.setReference(orvex::test::RenderPyramid(room, camera, path.poses[0]), path.poses[0].m, result));
    for (int32_t i = 1; i <= 15; ++i)
    {
        tracker.prepareFrame();
        ASSERT_TRUE(tracker.track(orvex::test::RenderPyramid(room, camera, path.poses[i]), result)) << i;
        EXPECT_EQ(result.smallImage.success, 1);
        EXPECT_LT(orvex::test::RotationDegrees(SlamPose::of(tracker.currentPose()), path.poses[i]), 0.5) << i;
        EXPECT_LT(orvex::test::CentreDistance(SlamPose::of(tracker.currentPose()), path.poses[i]), 1e-4) << i;
        EXPECT_NEAR(result.smallImage.rotationAngle * 180.0 / M_PI,
                    orvex::test::RotationDegrees(path.poses[0], path.poses[i]), 0.5) << i;
    }
}

// Mode 1 with ten true map points over ten frames of the orbit at a quarter
// of its pace (0.18 m/s, 0.06 m and 1.5 degrees on): the orbit keeps the
// table still in the image and a 2D similarity carries no parallax (even
// the best similarity of the ten points' own motion misses them by 1.5 px
// at frame 10), so the points handed to the pose fit say the camera barely
// moved; the pose stays within 1.2 degrees and 3% of the scene's depth.
TEST(SmallImageTracker, PointModeFollowsTheOrbitWithTrueMapPoints)
{
    const SlamScene room = SlamScene::Room(5);
    const CameraCalibration camera = orvex::test::SlamCamera();
    const orvex::test::SlamPath orbit = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, 11, 7, 0.25);
    SmallImageSettings settings;
    SmallImageTracker tracker(settings);
    tracker.setCalibration(camera);
    SLAMTrackingResult result = GoodResult();
    tracker.prepareFrame();
    ASSERT_TRUE(tracker.setReference(orvex::test::RenderPyramid(room, camera, orbit.poses[0]), orbit.poses[0].m, result));
    // True surface points spread over the reference view.
    KitVector<ReferencePoint3> points;
    const SlamPose toWorld = orbit.poses[0].inverse();
    for (float v = 120; v <= 360; v += 60)
        for (float u = 160; u <= 480; u += 80)
        {
            const float x = (u - 320) / 500.0f, y = (v - 240) / 500.0f;
            const orvex::test::SlamVec3 d{toWorld.m[0] * x + toWorld.m[1] * y + toWorld.m[2],
                                          toWorld.m[3] * x + toWorld.m[4] * y + toWorld.m[5],
                                          toWorld.m[6] * x + toWorld.m[7] * y + toWorld.m[8]};
            const orvex::test::SlamVec3 c = orbit.poses[0].centre();
            const double t = room.cast(c, d);
            ASSERT_GT(t, 0);
            points.pushBack({static_cast<float>(c.x + t * d.x), static_cast<float>(c.y + t * d.y),
                             static_cast<float>(c.z + t * d.z)});
        }
    tracker.setReferencePoints(points);
    ASSERT_EQ(tracker.poseSolver().referencePoints.size(), 10u);
    for (int32_t i = 1; i <= 10; ++i)
    {
        tracker.prepareFrame();
        ASSERT_TRUE(tracker.track(orvex::test::RenderPyramid(room, camera, orbit.poses[i]), result)) << i;
        EXPECT_LT(orvex::test::RotationDegrees(SlamPose::of(tracker.currentPose()), orbit.poses[i]), 1.2) << i;
        EXPECT_LT(orvex::test::CentreDistance(SlamPose::of(tracker.currentPose()), orbit.poses[i]), 0.03 * 2.4) << i;
    }
}

// The tracker's rules: nothing before a reference; maxFrames 3 refuses the
// fourth frame and 0 never expires; a second track in a frame answers as the
// first without work; mode 1 with 3 points aligns as mode 0; a reference
// set after the frame's track copies its tiny image; disabled refuses.
TEST(SmallImageTracker, FramesAfterTheReferenceFollowTheSettings)
{
    const SlamScene wall = SlamScene::Wall(8, 2.0);
    const CameraCalibration camera = orvex::test::SlamCamera();
    const ImagePyramid frame = orvex::test::RenderPyramid(wall, camera, SlamPose{});
    SLAMTrackingResult result = GoodResult();
    for (int32_t maxFrames : {3, 0})
    {
        SmallImageSettings settings;
        settings.mode = 0;
        settings.maxFrames = maxFrames;
        SmallImageTracker tracker(settings);
        tracker.setCalibration(camera);
        tracker.prepareFrame();
        EXPECT_FALSE(tracker.track(frame, result));
        tracker.prepareFrame();
        ASSERT_TRUE(tracker.setReference(frame, SlamPose{}.m, result));
        for (int32_t i = 1; i <= 6; ++i)
        {
            tracker.prepareFrame();
            EXPECT_EQ(tracker.track(frame, result), maxFrames == 0 || i <= 3) << maxFrames << " " << i;
            const uint64_t builds = tracker.smallImageBuilds();
            const bool first = result.smallImage.success != 0;
            EXPECT_EQ(tracker.track(frame, result), first);
            EXPECT_EQ(tracker.smallImageBuilds(), builds);
        }
    }
    SmallImageSettings settings;
    settings.mode = 1;
    SmallImageTracker tracker(settings);
    tracker.setCalibration(camera);
    tracker.prepareFrame();
    ASSERT_TRUE(tracker.setReference(frame, SlamPose{}.m, result));
    const SlamPose turned = SlamPose::lookAt({0, 0, 0}, {0.05, 0, 2});
    const ImagePyramid next = orvex::test::RenderPyramid(wall, camera, turned);
    tracker.prepareFrame();
    ASSERT_TRUE(tracker.track(next, result));  // no points: mode 0
    EXPECT_NE(tracker.rigidEstimate().tx, 0.0f);
    EXPECT_EQ(tracker.scaledEstimate().tx, 0.0f);
    EXPECT_LT(orvex::test::RotationDegrees(SlamPose::of(tracker.currentPose()), turned), 0.3);
    const uint64_t builds = tracker.smallImageBuilds();
    ASSERT_TRUE(tracker.setReference(next, turned.m, result));
    EXPECT_EQ(tracker.smallImageBuilds(), builds);  // copied, not built again
    EXPECT_EQ(tracker.framesSinceReference(), 0u);
    settings.enabled = 0;
    tracker.prepareFrame();
    EXPECT_FALSE(tracker.track(next, result));
    EXPECT_FALSE(tracker.setReference(next, turned.m, result));
}

// The reference gate: a 1280 x 720 frame doubles the error bound and
// accepts levels up to 2, a 640 x 480 one levels up to 1; too few tracked
// points, too few measured ones (with few searched) refuse.
TEST(SmallImageTracker, TheReferenceGateScalesWithTheFrame)
{
    SmallImageSettings settings;
    SmallImageTracker tracker(settings);
    tracker.setCalibration(orvex::test::SlamCamera());
    VRIX::ImageBuffer big, small;
    big.resize(KitSize{1280, 720});
    small.resize(KitSize{640, 480});
    for (VRIX::ImageBuffer* image : {&big, &small})
        for (int32_t y = 0; y < image->height(); ++y)
            for (int32_t x = 0; x < image->width(); ++x)
                image->row(y)[x] = static_cast<uint8_t>((x * 7 + y * 13) % 256);
    const ImagePyramid large = orvex::test::PyramidOf(big, 5), normal = orvex::test::PyramidOf(small, 4);
    struct Case
    {
        const ImagePyramid* pyramid;
        int32_t level;
        float error;
        uint64_t tracked, measured;
        bool accepted;
    } cases[] = {
        {&large, 2, 3.5f, 200, 200, true},   {&large, 3, 1.0f, 200, 200, false}, {&large, 2, 4.5f, 200, 200, false},
        {&normal, 1, 1.5f, 200, 200, true},  {&normal, 2, 1.0f, 200, 200, false}, {&normal, 1, 2.5f, 200, 200, false},
        {&normal, 0, 1.0f, 9, 200, false},   {&normal, 0, 1.0f, 200, 49, false},
    };
    for (const Case& c : cases)
    {
        SLAMTrackingResult result = GoodResult();
        result.trackingLevel = c.level;
        result.levels[c.level].meanReprojectionError = c.error;
        result.levels[c.level].measured = c.measured;
        result.trackedPointCount = c.tracked;
        tracker.prepareFrame();
        EXPECT_EQ(tracker.setReference(*c.pyramid, SlamPose{}.m, result), c.accepted) << c.level << " " << c.error;
    }
    // Few measured points pass while enough were searched at the frame's
    // size entry.
    SLAMTrackingResult result = GoodResult();
    result.levels[0].measured = 10;
    result.levelRecords[0].candidates = 5;
    EXPECT_TRUE(tracker.setReference(normal, SlamPose{}.m, result));
}

// Tiny images: 640 x 480 gives 40 x 30; a level of 642 x 482 halves
// exactly, one of 643 x 481 is resampled to 40 wide; a pyramid with no
// level near the wanted count gives none.
TEST(SmallImageTracker, TinyImagesComeFromTheLevelNearestTheTarget)
{
    SmallImageSettings settings;
    SmallImageTracker tracker(settings);
    VRIX::ImageBuffer tiny;
    auto image = [](int32_t w, int32_t h) {
        VRIX::ImageBuffer out;
        out.resize(KitSize{w, h});
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                out.row(y)[x] = static_cast<uint8_t>((x * 3 + y * 5) % 256);
        return out;
    };
    ASSERT_TRUE(tracker.buildSmallImage(orvex::test::PyramidOf(image(640, 480)), tiny));
    EXPECT_EQ(tiny.width(), 40);
    EXPECT_EQ(tiny.height(), 30);
    settings.targetPixels = 40000;
    ASSERT_TRUE(tracker.buildSmallImage(orvex::test::PyramidOf(image(642, 482), 1), tiny));
    EXPECT_EQ(tiny.width(), 321);
    EXPECT_EQ(tiny.height(), 241);
    ASSERT_TRUE(tracker.buildSmallImage(orvex::test::PyramidOf(image(643, 481), 1), tiny));
    EXPECT_EQ(tiny.width(), 40);
    EXPECT_EQ(tiny.height(), 29);
    settings.targetPixels = 40000000;
    EXPECT_FALSE(tracker.buildSmallImage(orvex::test::PyramidOf(image(640, 480)), tiny));
    SLAMTrackingResult result = GoodResult();
    EXPECT_FALSE(tracker.setReference(orvex::test::PyramidOf(image(640, 480)), SlamPose{}.m, result));
}

// Pose recovery's pieces: the rotation angle through its asin branches (a
// half turn in the image plane is near pi); an identity alignment leaves
// the reference pose; a pose cost needs six points.
TEST(SmallImageTracker, PoseRecoveryPiecesKeepTheirEdges)
{
    const float halfTurn[9] = {-1, 0, 0, 0, -1, 0, 0, 0, 1};
    EXPECT_NEAR(SmallImageTracker::rotationAngle(halfTurn), 3.1415927f, 1e-5f);
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(SmallImageTracker::rotationAngle(identity), 0.0f);
    const float quarter[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_NEAR(SmallImageTracker::rotationAngle(quarter), 1.5707964f, 1e-5f);
    float M[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    RotationFit fit;
    fit.correspondences.resize(4);
    const Vec2 corners[4] = {{-0.1f, -0.1f}, {0.1f, -0.1f}, {-0.1f, 0.1f}, {0.1f, 0.1f}};
    for (int i = 0; i < 4; ++i)
        fit.correspondences[i] = {corners[i], corners[i]};
    EXPECT_EQ(fit.residuals(M), 0.0f);
    EXPECT_FALSE(fit.step(M));  // the cut is below 1e-4: no step
    EXPECT_EQ(M[0], 1.0f);
    const float nan[3] = {NAN, 0, 0};
    EXPECT_FALSE(RotationFit::applyIncrement(M, nan));
    EXPECT_EQ(M[0], 1.0f);
    ReprojectionCost cost;
    const float records[30] = {};
    EXPECT_FALSE(PoseCost::prepare(cost, records, 5));
    EXPECT_TRUE(PoseCost::prepare(cost, records, 6));
    // A still frame: the identity alignment gives the reference pose.
    const SlamScene wall = SlamScene::Wall(8, 2.0);
    const CameraCalibration camera = orvex::test::SlamCamera();
    SmallImageSettings settings;
    settings.mode = 0;
    SmallImageTracker tracker(settings);
    tracker.setCalibration(camera);
    const SlamPose pose = SlamPose::lookAt({0.1, 0, 0}, {0.2, 0, 2});
    const ImagePyramid frame = orvex::test::RenderPyramid(wall, camera, pose);
    SLAMTrackingResult result = GoodResult();
    tracker.prepareFrame();
    ASSERT_TRUE(tracker.setReference(frame, pose.m, result));
    tracker.prepareFrame();
    ASSERT_TRUE(tracker.track(frame, result));
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(tracker.currentPose()[i], pose.m[i], 1e-4f) << i;
}

// The pure rotation's tiny images (the tracker's own builder), each frame
// against frame 0 from the last frame's alignment: the rotation within
// 0.5 degrees of the truth (0.45 at frame 15: the 10 iterations converge
// to the tracker's own overshoot, above); then the refusals, which leave M
// as it was.
TEST(TinyImageRotationRecovery, RecoversThePureRotationAndRefusesWhatItCannotAlign)
{
    const SlamScene room = SlamScene::Room(5);
    const CameraCalibration camera = orvex::test::SlamCamera();
    const orvex::test::SlamPath path = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kPureRotation, 16);
    SmallImageSettings settings;
    SmallImageTracker builder(settings);
    builder.setCalibration(camera);
    ImageBuffer reference, current;
    ASSERT_TRUE(builder.buildSmallImage(orvex::test::RenderPyramid(room, camera, path.poses[0]), reference));
    TinyImageRotationRecovery recovery;
    float M[9];
    for (int32_t i = 1; i <= 15; ++i)
    {
        ASSERT_TRUE(builder.buildSmallImage(orvex::test::RenderPyramid(room, camera, path.poses[i]), current));
        ASSERT_TRUE(recovery.recover(reference, current, camera, M)) << i;
        // M times frame 0's rotation against frame i's.
        SlamPose recovered = path.poses[0];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                recovered.m[3 * r + c] = M[3 * r] * path.poses[0].m[c] + M[3 * r + 1] * path.poses[0].m[3 + c] +
                                         M[3 * r + 2] * path.poses[0].m[6 + c];
        EXPECT_LT(orvex::test::RotationDegrees(recovered, path.poses[i]), 0.5) << i;
        EXPECT_NEAR(recovery.rotationAngle * 180.0 / M_PI, orvex::test::RotationDegrees(path.poses[0], path.poses[i]),
                    0.5)
            << i;
    }

    ImageBuffer smaller, empty;
    ASSERT_TRUE(smaller.resize(KitSize{current.width() - 2, current.height()}, 16));
    CameraCalibration flat = camera;
    flat.focalX = 0;
    const float before[9] = {M[0], M[1], M[2], M[3], M[4], M[5], M[6], M[7], M[8]};
    EXPECT_FALSE(recovery.recover(reference, smaller, camera, M));
    EXPECT_FALSE(recovery.recover(reference, empty, camera, M));
    EXPECT_FALSE(recovery.recover(reference, current, flat, M));
    for (int e = 0; e < 9; ++e)
        EXPECT_EQ(M[e], before[e]);
}
