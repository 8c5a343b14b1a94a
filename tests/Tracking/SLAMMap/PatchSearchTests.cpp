#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>

#include "Tracking/SLAMMap/PatchSearch.h"
#include "Tracking/SLAMMap/PatchWarp.h"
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
    EXPECT_EQ(PatchWarp::chooseLevel(&pyramid, 0.75f, f), 0);  // a tie keeps the finer level
    EXPECT_EQ(PatchWarp::chooseLevel(&pyramid, 0.01f, f), 3);
    EXPECT_EQ(PatchWarp::chooseLevel(nullptr, 1.0f, f), -1);
}
