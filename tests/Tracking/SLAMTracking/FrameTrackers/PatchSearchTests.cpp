#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>

#include "Tracking/SLAMTracking/FrameTrackers/PatchSearch.h"
#include "Tracking/SLAMTracking/Pose/PatchWarp.h"
#include "tests/support/SlamScenes.h"

using namespace VRIX;
using orvex::test::SlamPose;
using orvex::test::SlamScene;
using orvex::test::SlamVec3;

namespace
{
std::unique_ptr<KeyframeInput> KeyframeOf(const SlamScene& scene, const CameraCalibration& camera, const SlamPose& pose)
{
    auto keyframe = std::make_unique<KeyframeInput>();
    keyframe->pyramid = std::make_unique<ImagePyramid>(orvex::test::PyramidOf(orvex::test::RenderGrey(scene, camera, pose)));
    const SlamPose toWorld = pose.inverse();
    std::copy(toWorld.m, toWorld.m + 12, keyframe->pose);
    keyframe->handle = KeyframeHandle{0, 1};
    return keyframe;
}

// The true point a keyframe pixel sees, or false.
bool SurfacePoint(const SlamScene& scene, const CameraCalibration& camera, const SlamPose& pose, Vec2 pixel,
                  Vec2& normalized, float X[3])
{
    normalized = camera.undistort({(pixel.x - camera.principalX) / camera.focalX, (pixel.y - camera.principalY) / camera.focalY});
    const SlamPose w = pose.inverse();
    const SlamVec3 d{w.m[0] * normalized.x + w.m[1] * normalized.y + w.m[2],
                     w.m[3] * normalized.x + w.m[4] * normalized.y + w.m[5],
                     w.m[6] * normalized.x + w.m[7] * normalized.y + w.m[8]};
    const SlamVec3 c = pose.centre();
    const double t = scene.cast(c, d);
    if (t <= 0)
        return false;
    X[0] = static_cast<float>(c.x + t * d.x);
    X[1] = static_cast<float>(c.y + t * d.y);
    X[2] = static_cast<float>(c.z + t * d.z);
    return true;
}

struct SearchRun
{
    int32_t seeds = 0, found = 0, close = 0, ambiguous = 0, wrong = 0;
};

// Seeds on a grid of the keyframe searched in the frame with their world
// point at depthFactor times the true depth.
SearchRun SearchGrid(const SlamScene& scene, const CameraCalibration& camera, const SlamPose& keyPose,
                     const SlamPose& framePose, float depthFactor, bool distortedWarp)
{
    SLAMConfiguration settings;
    settings.distortedWarp = distortedWarp ? 1 : 0;
    PatchSearchContext search(settings);
    search.setCalibration(camera, settings.nccAcceptScore);
    const SlamPose toWorld = framePose.inverse();
    search.setPoses(framePose.m, toWorld.m);
    const auto keyframe = KeyframeOf(scene, camera, keyPose);
    const ImagePyramid frame = orvex::test::PyramidOf(orvex::test::RenderGrey(scene, camera, framePose));
    float E[9];
    EssentialMatrix(keyframe->pose, toWorld.m, E);
    SearchRun run;
    const std::vector<Vec2> seeds = orvex::test::CornerSeeds(keyframe->pyramid->level(0), 24, 60.0);
    for (const Vec2 seed : seeds)
        {
            const float x = seed.x, y = seed.y;
            Vec2 n;
            float X[3];
            if (!SurfacePoint(scene, camera, keyPose, {x, y}, n, X))
                continue;
            const SlamVec3 c = keyPose.centre();
            float guess[3];
            for (int i = 0; i < 3; ++i)
                guess[i] = static_cast<float>((&c.x)[i] + (X[i] - (&c.x)[i]) * depthFactor);
            Vec2 match{0, 0};
            float distance = -1;
            const int32_t result = search.searchEpipolar(guess, *keyframe, {x, y}, n, frame, E, match, distance);
            const SlamVec3 truth = framePose.toCamera({X[0], X[1], X[2]});
            if (truth.z <= 0)
                continue;
            const Vec2 d = camera.distort({static_cast<float>(truth.x / truth.z), static_cast<float>(truth.y / truth.z)});
            const Vec2 p{d.x * camera.focalX + camera.principalX, d.y * camera.focalY + camera.principalY};
            if (p.x < 20 || p.y < 20 || p.x > 620 || p.y > 460)
                continue;
            ++run.seeds;
            if (result == PatchSearchContext::kFound)
            {
                ++run.found;
                const float e = std::hypot(match.x - p.x, match.y - p.y);
                run.close += e <= 0.5f;
                run.wrong += e > 1.5f;
                EXPECT_GE(distance, 0.0f);
            }
            run.ambiguous += result == PatchSearchContext::kAmbiguous;
        }
    return run;
}
}

// Along the slow orbit, corner seeds of keyframe 0 whose depth is 6% off are
// found on their epipolar lines in frame 6 (0.14 m and 3.4 degrees on):
// nearly all at their true position within 0.5 px, with the plain and the
// distortion-aware warps.
TEST(PatchSearch, EpipolarSearchFindsTheTruePointAlongTheOrbit)
{
    const SlamScene room = SlamScene::Room(11);
    const orvex::test::SlamPath orbit = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, 16);
    for (bool distorted : {false, true})
    {
        const CameraCalibration camera = orvex::test::SlamCamera(distorted);
        const SearchRun run = SearchGrid(room, camera, orbit.poses[0], orbit.poses[6], 1.06f, distorted);
        ASSERT_GT(run.seeds, 200);
        EXPECT_GE(run.found, run.seeds * 7 / 10) << distorted;
        // 93.6-96.6% by the view (98% one frame on): the 8 x 8 affine
        // patch drifts on slanted surfaces.
        EXPECT_GE(run.close, run.found * 93 / 100) << distorted;
        EXPECT_LE(run.wrong, run.found * 2 / 100) << distorted;
    }
}

// A pattern repeating every 16 pixels of the frame: seeds searched along
// horizontal epipolar lines from a wrong depth are ambiguous, matched on
// another copy only where the image border hides one side.
TEST(PatchSearch, RepeatedTextureIsAmbiguousNotAWrongMatch)
{
    const SlamScene wall = SlamScene::Wall(4, 2.5, orvex::test::SlamTexture::kRepeated);
    const CameraCalibration camera = orvex::test::SlamCamera();
    const SlamPose key = SlamPose::lookAt({0, 0, 0}, {0, 0, 2});
    const SlamPose moved = SlamPose::lookAt({0.08, 0, 0}, {0.08, 0, 2});
    // Seeds at 0.4 and 0.6 of their depth, as seeds at depth 1.0 are for
    // points 1.5 to 2.5 away.
    for (float factor : {0.4f, 0.6f})
    {
        const SearchRun run = SearchGrid(wall, camera, key, moved, factor, false);
        ASSERT_GT(run.seeds, 200);
        EXPECT_GT(run.ambiguous, run.seeds * 9 / 10) << factor;
        // Near the border one side's window leaves the image and the other
        // side's best copy stands unchallenged: a few seeds there.
        EXPECT_LE(run.wrong, run.seeds / 100) << factor;
    }
}

// The level search's edges: the margin (x = 4.9 outside, width - 0.1
// inside), a keyframe without a pyramid, a context never calibrated; and
// the epipolar search's epipole.
TEST(PatchSearch, LevelSearchRefusesWhatIsOutsideOrMissing)
{
    const SlamScene wall = SlamScene::Wall(2, 2.0);
    const CameraCalibration camera = orvex::test::SlamCamera();
    const SlamPose pose;
    const auto keyframe = KeyframeOf(wall, camera, pose);
    const ImagePyramid frame = orvex::test::PyramidOf(orvex::test::RenderGrey(wall, camera, pose));
    SLAMConfiguration settings;
    PatchSearchContext search(settings);
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    search.setPoses(identity, identity);
    auto point = [&](float u, float v) {
        return std::array<float, 3>{(u - 320.0f) / 500.0f * 2.0f, (v - 240.0f) / 500.0f * 2.0f, 2.0f};
    };
    Vec2 match{0, 0};
    // Before setCalibration nothing is accepted.
    search.setCalibration(camera, 65535);
    EXPECT_FALSE(search.searchCoarseToFine(point(320, 240).data(), keyframe->pyramid.get(), keyframe->pose, {320, 240}, frame, match));
    search.setCalibration(camera, settings.nccAcceptScore);
    struct Case
    {
        float u;
        bool inside;
    } cases[] = {{4.9f, false}, {5.0f, true}, {640.0f - 0.1f, true}, {640.0f, false}};
    for (const Case& c : cases)
    {
        const int32_t score = search.searchAtLevel(point(c.u, 240).data(), keyframe->pyramid.get(), keyframe->pose,
                                                   {c.u, 240}, frame.level(0), camera, match);
        // Inside the image the patch may still leave the keyframe or the
        // search window: anything but the projection refusal.
        EXPECT_EQ(score == PatchSearchContext::kOutside && search.predicted().x < 0, !c.inside) << c.u;
    }
    EXPECT_EQ(search.searchAtLevel(point(300, 200).data(), nullptr, keyframe->pose, {300, 200}, frame.level(0), camera, match),
              PatchSearchContext::kOutside);
    const int32_t centred = search.searchAtLevel(point(300, 200).data(), keyframe->pyramid.get(), keyframe->pose,
                                                 {300, 200}, frame.level(0), camera, match);
    EXPECT_GE(centred, 120);
    EXPECT_NEAR(match.x, 300.0f, 0.2f);
    EXPECT_NEAR(match.y, 200.0f, 0.2f);
    ASSERT_TRUE(search.searchCoarseToFine(point(300, 200).data(), keyframe->pyramid.get(), keyframe->pose, {300, 200}, frame, match));
    EXPECT_NEAR(match.x, 300.0f, 0.3f);
    // Epipolar: no pyramid finds nothing; a point on the epipole (the
    // line's direction zero) is ambiguous.
    KeyframeInput bare;
    std::copy(identity, identity + 12, bare.pose);
    const float line[9] = {0, 0, 0, 0, 0, -1, 0, 1, 0}, epipole[9] = {0, 0, 0, 0, 0, 0, 0, 1, 0};
    float distance = 0;
    const Vec2 n{-0.04f, -0.08f};
    EXPECT_EQ(search.searchEpipolar(point(300, 200).data(), bare, {300, 200}, n, frame, line, match, distance), PatchSearchContext::kNotFound);
    EXPECT_EQ(search.searchEpipolar(point(300, 200).data(), *keyframe, {300, 200}, n, frame, epipole, match, distance), PatchSearchContext::kAmbiguous);
}

// The choice between the two level-1 sides: scores within 1 at matches 2 px
// apart are ambiguous, 2 apart the better one wins, close matches are one.
TEST(PatchSearch, SidesWithinOnePointApartAreAmbiguous)
{
    struct Case
    {
        int32_t plus, minus;
        Vec2 a, b;
        int32_t result;
        bool plusBetter;
    } cases[] = {
        {100, 101, {10, 10}, {12, 10}, PatchSearchContext::kAmbiguous, false},
        {101, 100, {10, 10}, {10, 12}, PatchSearchContext::kAmbiguous, false},
        {100, 102, {10, 10}, {12, 10}, PatchSearchContext::kFound, false},
        {102, 100, {10, 10}, {12, 10}, PatchSearchContext::kFound, true},
        {100, 100, {10, 10}, {11, 11}, PatchSearchContext::kFound, false},  // squared distance 2: one match
        {89, 60, {10, 10}, {30, 10}, PatchSearchContext::kNotFound, false},
        {-127, 95, {0, 0}, {30, 10}, PatchSearchContext::kFound, false},
    };
    for (const Case& c : cases)
    {
        bool plusBetter = !c.plusBetter;
        EXPECT_EQ(PatchSearchContext::compareSides(c.plus, c.minus, c.a, c.b, 90, plusBetter), c.result)
            << c.plus << "/" << c.minus;
        if (c.result == PatchSearchContext::kFound)
        {
            EXPECT_EQ(plusBetter, c.plusBetter) << c.plus << "/" << c.minus;
        }
    }
}

// Warps: a determinant just above 0.001 passes, just below fails, a mirrored
// one fails; the lens-aware
// warp's margin (4.9 out, 5.0 in, width - 0.5 in, width out); the level
// nearest the wanted scale, finer on ties, none without a pyramid.
TEST(PatchSearch, WarpsAndLevelChoiceKeepTheirBounds)
{
    CameraCalibration camera = orvex::test::SlamCamera();
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    const float X[3] = {0, 0, 2};
    float inverse[4], scale = 0;
    // Axes scaled so that one step moves sqrt(0.001) pixels along each.
    const float side = std::sqrt(0.001f);
    const float axes[9] = {side * 1.001f, 0, 0, 0, side * 1.001f, 0, 0, 0, 1};
    ASSERT_TRUE(PatchWarp::fromAxes(X, {320, 240}, identity, camera, axes, camera, 2.0f, inverse, scale));
    EXPECT_NEAR(scale, side, 1e-4f);
    const float smaller[9] = {side * 0.999f, 0, 0, 0, side * 0.999f, 0, 0, 0, 1};
    EXPECT_FALSE(PatchWarp::fromAxes(X, {320, 240}, identity, camera, smaller, camera, 2.0f, inverse, scale));
    const float mirrored[9] = {-1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_FALSE(PatchWarp::fromAxes(X, {320, 240}, identity, camera, mirrored, camera, 2.0f, inverse, scale));
    for (auto [u, ok] : {std::pair{4.9f, false}, {5.0f, true}, {639.5f, true}, {640.0f, false}})
    {
        const float P[3] = {(u - 320.0f) / 500.0f * 2.0f, 0, 2};
        EXPECT_EQ(PatchWarp::fromDepth(P, {u, 240}, identity, camera, identity, camera, {640, 480}, inverse, scale), ok) << u;
    }
    const ImagePyramid pyramid = orvex::test::PyramidOf(orvex::test::RenderGrey(SlamScene::Wall(1, 2), camera, SlamPose{}));
    float f = 0;
    EXPECT_EQ(PatchWarp::chooseLevel(&pyramid, 1.0f, f), 0);
    EXPECT_EQ(PatchWarp::chooseLevel(&pyramid, 0.25f, f), 2);
    EXPECT_FLOAT_EQ(f, 0.25f);
    EXPECT_EQ(PatchWarp::chooseLevel(&pyramid, 0.7f, f), 1);   // 0.2 from 0.5 against 0.3 from 1
    EXPECT_EQ(PatchWarp::chooseLevel(&pyramid, 0.75f, f), 0);  // a tie keeps the finer level
    EXPECT_EQ(PatchWarp::chooseLevel(&pyramid, 0.01f, f), 3);
    EXPECT_EQ(PatchWarp::chooseLevel(nullptr, 1.0f, f), -1);
}

namespace
{
Vec2 ProjectTrue(const CameraCalibration& camera, const SlamPose& pose, const float X[3])
{
    const SlamVec3 c = pose.toCamera({X[0], X[1], X[2]});
    const Vec2 d = camera.distort({static_cast<float>(c.x / c.z), static_cast<float>(c.y / c.z)});
    return {d.x * camera.focalX + camera.principalX, d.y * camera.focalY + camera.principalY};
}

// The table top (its normal up, towards the cameras above it) from above
// and from a second view farther off, to the side and rolled by 30 degrees.
const SlamPose kTableReference = SlamPose::lookAt({0.1, -0.3, 1.5}, {0, 0.5, 2.3});
const SlamPose kTableTarget = SlamPose::lookAt({0.9, -0.6, 1.2}, {0, 0.5, 2.3}).rolled(0.5);
const float kTableNormal[3] = {0, -1, 0};
}

// The warps through the table's plane against the true motion of the
// reference pixel's neighbours (cast onto the table, projected into the
// target); the facing test at 79, 81 and 90 degrees, and from behind.
TEST(PatchWarp, NormalWarpsFollowThePlaneAndFaceTheReference)
{
    const SlamScene scene = SlamScene::Room(11);
    for (const bool distorted : {false, true})
    {
        SCOPED_TRACE(distorted ? "distorted" : "pinhole");
        const CameraCalibration camera = orvex::test::SlamCamera(distorted);
        for (const Vec2 q : {Vec2{320, 240}, Vec2{250.5f, 300.25f}, Vec2{400, 180}})
        {
            Vec2 n;
            float X[3];
            ASSERT_TRUE(SurfacePoint(scene, camera, kTableReference, q, n, X));
            ASSERT_NEAR(X[1], 0.5f, 1e-4f);
            // X's own reference pixel, re-projected, so that the neighbours
            // are those of the pixel the warp starts from.
            const Vec2 at = ProjectTrue(camera, kTableReference, X);
            const Vec2 p = ProjectTrue(camera, kTableTarget, X);
            float truth[4];
            for (int i = 0; i < 2; ++i)
            {
                float Y[3];
                ASSERT_TRUE(SurfacePoint(scene, camera, kTableReference, {at.x + (i == 0), at.y + (i == 1)}, n, Y));
                const Vec2 moved = ProjectTrue(camera, kTableTarget, Y);
                truth[i] = moved.x - p.x;
                truth[2 + i] = moved.y - p.y;
            }
            float A[4];
            ASSERT_TRUE(PatchWarp::fromNormal(X, kTableNormal, kTableReference.m, camera, kTableTarget.m, camera, A));
            for (int e = 0; e < 4; ++e)
                EXPECT_NEAR(A[e], truth[e], 0.01f) << e;
            if (distorted)
                continue;
            // Without the lens, by differences in the reference camera:
            // central ones (about X) and forward ones (from X's normalised
            // target position), within 0.001 of a pixel here.
            const SlamVec3 c = kTableTarget.toCamera({X[0], X[1], X[2]});
            const Vec2 position{static_cast<float>(c.x / c.z), static_cast<float>(c.y / c.z)};
            for (const bool central : {true, false})
            {
                float B[4];
                ASSERT_TRUE(PatchWarp::fromNormalAnalytic(X, kTableNormal, position, kTableReference.m, camera,
                                                          kTableTarget.m, camera, central, B));
                for (int e = 0; e < 4; ++e)
                    EXPECT_NEAR(B[e], truth[e], 0.005f) << e << (central ? " central" : " forward");
            }
        }
    }

    // Normals at an angle to the ray back to the reference camera.
    const CameraCalibration camera = orvex::test::SlamCamera();
    Vec2 n;
    float X[3];
    ASSERT_TRUE(SurfacePoint(scene, camera, kTableReference, {320, 240}, n, X));
    const SlamVec3 C = kTableReference.centre();
    SlamVec3 back{C.x - X[0], C.y - X[1], C.z - X[2]};
    const double length = std::sqrt(back.x * back.x + back.y * back.y + back.z * back.z);
    back = {back.x / length, back.y / length, back.z / length};
    // A unit vector across the ray (in the x-z plane: the ray has x near 0).
    const double across = std::sqrt(back.x * back.x + back.z * back.z);
    const SlamVec3 side{back.z / across, 0, -back.x / across};
    float A[4];
    for (const auto& [degrees, faces] : {std::pair{0.0, true}, {79.0, true}, {81.0, false}, {90.0, false}, {180.0, false}})
    {
        const double a = degrees * M_PI / 180;
        const float normal[3] = {static_cast<float>(std::cos(a) * back.x + std::sin(a) * side.x),
                                 static_cast<float>(std::cos(a) * back.y + std::sin(a) * side.y),
                                 static_cast<float>(std::cos(a) * back.z + std::sin(a) * side.z)};
        EXPECT_EQ(PatchWarp::fromNormal(X, normal, kTableReference.m, camera, kTableTarget.m, camera, A), faces)
            << degrees;
        EXPECT_EQ(PatchWarp::fromNormalAnalytic(X, normal, {0, 0}, kTableReference.m, camera, kTableTarget.m, camera,
                                                true, A),
                  faces)
            << degrees;
    }
    // A target that sees the point from behind; a normal that is not a
    // number.
    const SlamPose away = SlamPose::lookAt({0, 0.2, 3.2}, {0, 0.2, 4.2});
    EXPECT_FALSE(PatchWarp::fromNormal(X, kTableNormal, kTableReference.m, camera, away.m, camera, A));
    EXPECT_FALSE(PatchWarp::fromNormalAnalytic(X, kTableNormal, {0, 0}, kTableReference.m, camera, away.m, camera,
                                               true, A));
    const float nan[3] = {NAN, NAN, NAN};
    EXPECT_FALSE(PatchWarp::fromNormal(X, nan, kTableReference.m, camera, kTableTarget.m, camera, A));
    EXPECT_FALSE(PatchWarp::fromNormalAnalytic(X, nan, {0, 0}, kTableReference.m, camera, kTableTarget.m, camera,
                                               false, A));
}

// The sampler's level choice, its determinant bound and the grid's corners
// against the level's borders; sampled blocks equal the level's pixels.
TEST(PatchWarp, SampledPatchesPickTheirLevelAndStayInside)
{
    const CameraCalibration camera = orvex::test::SlamCamera();
    const ImagePyramid pyramid =
        orvex::test::PyramidOf(orvex::test::RenderGrey(SlamScene::Wall(3, 2), camera, SlamPose{}));
    const ImagePyramid single =
        orvex::test::PyramidOf(orvex::test::RenderGrey(SlamScene::Wall(3, 2), camera, SlamPose{}), 1);
    const auto block = [](const ImageBuffer& image, int32_t x, int32_t y, const NccPatch& patch) {
        for (int32_t r = 0; r < 8; ++r)
            for (int32_t c = 0; c < 8; ++c)
                if (patch.pixels[8 * r + c] != image.row(y - 4 + r)[x - 4 + c])
                    return false;
        return true;
    };
    struct Case
    {
        const char* name;
        float A[4];
        Vec2 centre;
        bool ok;
        int32_t level, x, y;  // the block it equals
        bool singleLevel = false;
    } cases[] = {
        {"identity", {1, 0, 0, 1}, {100, 80}, true, 0, 100, 80},
        {"a quarter: level 2", {0.25f, 0, 0, 0.25f}, {400, 240}, true, 2, 100, 60},
        {"a half: level 1", {0.5f, 0, 0, 0.5f}, {202, 102}, true, 1, 101, 51},
        // Its steps of 4 pixels at level 0 do not make a block.
        {"a quarter, one level", {0.25f, 0, 0, 0.25f}, {400, 240}, true, -1, 0, 0, true},
        {"mirrored: |det|", {-1, 0, 0, 1}, {100, 80}, true, -1, 0, 0},
        {"det just below 0.001", {0.0316f, 0, 0, 0.0316f}, {320, 240}, false, -1, 0, 0},
        {"det just above 0.001: level 3", {0.0317f, 0, 0, 0.0317f}, {320, 240}, true, -1, 0, 0},
        {"NaN", {NAN, 0, 0, 1}, {100, 80}, false, -1, 0, 0},
        {"top-left at x = -1", {1, 0, 0, 1}, {3, 80}, false, -1, 0, 0},
        {"top-left at x = 0", {1, 0, 0, 1}, {4, 80}, true, 0, 4, 80},
        {"last corner at width - 2", {1, 0, 0, 1}, {635, 80}, true, 0, 635, 80},
        {"last corner at width - 1", {1, 0, 0, 1}, {636, 80}, false, -1, 0, 0},
        {"last corner at height - 1", {1, 0, 0, 1}, {100, 476}, false, -1, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        NccPatch patch;
        patch.flags = 3;
        ASSERT_EQ(PatchWarp::samplePatch(c.singleLevel ? &single : &pyramid, c.A, c.centre, patch), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(patch.flags, 0);
        if (c.level >= 0)
        {
            EXPECT_TRUE(block(pyramid.level(c.level), c.x, c.y, patch));
        }
    }
    NccPatch patch;
    EXPECT_FALSE(PatchWarp::samplePatch(nullptr, cases[0].A, {320, 240}, patch));
}

// The road: table corners of the reference view, each patch warped through
// the table's plane, are found in the farther, rolled target view at their
// true pixel; the plain 8 x 8 block of the reference finds few of them.
TEST(PatchWarp, PatchesWarpedThroughThePlaneAreFoundInTheTargetView)
{
    const SlamScene scene = SlamScene::Room(11);
    const CameraCalibration camera = orvex::test::SlamCamera();
    const ImagePyramid reference = orvex::test::RenderPyramid(scene, camera, kTableReference);
    const ImagePyramid target = orvex::test::RenderPyramid(scene, camera, kTableTarget);
    NccSearchBuffer buffer;
    buffer.clearBorders();
    int32_t seeds = 0, warpedFound = 0, plainFound = 0;
    float scale = 0;
    for (const Vec2 seed : orvex::test::CornerSeeds(reference.level(0), 24, 60.0))
    {
        Vec2 n;
        float X[3];
        if (!SurfacePoint(scene, camera, kTableReference, seed, n, X) || std::fabs(X[1] - 0.5f) > 1e-3f ||
            std::fabs(X[0]) > 0.55f || X[2] < 1.95f || X[2] > 2.65f)
            continue;  // the table only
        const Vec2 p = ProjectTrue(camera, kTableTarget, X);
        if (p.x < 24 || p.y < 24 || p.x > 616 || p.y > 456)
            continue;
        float A[4];
        ASSERT_TRUE(PatchWarp::fromNormal(X, kTableNormal, kTableReference.m, camera, kTableTarget.m, camera, A));
        scale = std::sqrt(std::fabs(A[0] * A[3] - A[1] * A[2]));
        ++seeds;
        const auto found = [&](NccPatch& patch) {
            float at[2];
            const Point2I predicted{static_cast<int32_t>(std::lround(p.x)), static_cast<int32_t>(std::lround(p.y))};
            const int32_t score = MatchPatchNcc(buffer, patch, target.level(0), predicted, 3, at, true, 0, 0);
            return score >= 100 && std::hypot(at[0] - p.x, at[1] - p.y) <= 0.5f;
        };
        NccPatch warped, plain;
        ASSERT_TRUE(PatchWarp::samplePatch(&reference, A, seed, warped));
        warpedFound += found(warped) ? 1 : 0;
        if (plain.extract(reference.level(0), static_cast<int32_t>(std::lround(seed.x)),
                          static_cast<int32_t>(std::lround(seed.y))))
            plainFound += found(plain) ? 1 : 0;
    }
    // Observed: 122 of 136 found warped (the rest below the score or off by
    // more than 0.5 px), none plain; the scale about 0.59.
    ASSERT_GE(seeds, 20);
    EXPECT_LT(scale, 0.8f);  // the target sees the table smaller
    EXPECT_GE(warpedFound, seeds * 8 / 10) << seeds;
    EXPECT_LT(plainFound, seeds / 10) << seeds;
}
