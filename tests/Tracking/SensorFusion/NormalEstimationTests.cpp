// The surface-normal votes: the acceptance rule over iterations, the
// plane-warp scoring of the candidates against a textured plane seen from
// two cameras (the true normal scores best), the plane's visibility, the
// level a warp samples and the patch's border, and the time budget of a
// frame's voting under a test clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Tracking/SensorFusion/ImagePyramid.h"
#include "Tracking/SensorFusion/NormalEstimator.h"
#include "Tracking/SensorFusion/SensorFusionCore.h"
#include "tests/Tracking/SensorFusion/FilterFixtures.h"
#include "tests/support/SlamScenes.h"

namespace VRIX::SensorFusion
{
namespace normal_estimation_test
{
using namespace test;

// One iteration of votes: `best` for candidate `winner`, `runnerUp` for
// candidate `second`, `rest` for every other live one.
void Iterate(NormalEstimator& estimator, FeatureSlot& slot, uint32_t winner, float best, uint32_t second,
             float runnerUp, float rest)
{
    estimator.candidates.truncate(0);
    estimator.votes.truncate(0);
    for (uint32_t i = 0; i < static_cast<uint32_t>(kCandidateNormals); ++i)
        if (slot.candidateFlags[i] != 0)
        {
            estimator.candidates.pushBack(i);
            estimator.votes.pushBack(i == winner ? best : i == second ? runnerUp : rest);
        }
    estimator.accumulate(slot);
}

// The acceptance table: a first vote of 0.6 keeps its candidate alive
// without accepting it; a clear winner is tentative, then confident at the
// third iteration; two close ones finish at the seventh with the warp on;
// votes that leave every candidate below half the iterations kill them all
// and finish the feature without a normal after nine.
TEST(NormalEstimation, AccumulateAcceptsDecidesAndGivesUp)
{
    NormalEstimator estimator;
    const float* table = CandidateNormals().normals[0];
    {
        FeatureSlot slot;
        slot.clear();
        Iterate(estimator, slot, 5, 0.6f, 99, 0.0f, 0.2f);
        EXPECT_EQ(slot.candidateFlags[5], 1);
        EXPECT_EQ(slot.candidateFlags[4], 0);
        EXPECT_EQ(slot.normalPasses, 1u);
        EXPECT_EQ(slot.normalState, 0);
    }
    {
        FeatureSlot slot;
        slot.clear();
        Iterate(estimator, slot, 12, 0.95f, 99, 0.0f, 0.3f);
        EXPECT_EQ(slot.normalState, 1);
        EXPECT_EQ(slot.planeWarp, 0);
        EXPECT_EQ(slot.normal[2], table[3 * 12 + 2]);
        Iterate(estimator, slot, 12, 0.95f, 99, 0.0f, 0.3f);
        EXPECT_EQ(slot.normalState, 1);
        Iterate(estimator, slot, 12, 0.95f, 99, 0.0f, 0.3f);
        EXPECT_EQ(slot.normalState, 3);
        EXPECT_EQ(slot.planeWarp, 1);
    }
    {
        FeatureSlot slot;
        slot.clear();
        for (int i = 1; i <= 7; ++i)
        {
            // The runner-up comes first in the list: the winner's margin
            // over it is what the rule compares.
            Iterate(estimator, slot, 21, 0.85f, 20, 0.845f, 0.1f);
            EXPECT_EQ(slot.normalState, i < 7 ? (i >= 5 ? 1 : 0) : 2) << i;
        }
        EXPECT_EQ(slot.planeWarp, 1);
        EXPECT_EQ(slot.normal[0], table[3 * 21]);
    }
    {
        FeatureSlot slot;
        slot.clear();
        for (int i = 1; i <= 9; ++i)
        {
            EXPECT_EQ(slot.normalState, 0) << i;
            Iterate(estimator, slot, 99, 0.0f, 99, 0.0f, 0.3f);
        }
        for (int i = 0; i < kCandidateNormals; ++i)
            EXPECT_EQ(slot.candidateFlags[i], 0) << i;
        EXPECT_EQ(slot.normalState, 2);
        EXPECT_EQ(slot.planeWarp, 0);
        EXPECT_EQ(slot.normal[0], 0.0f);
        EXPECT_EQ(slot.normal[2], 0.0f);
    }
}

// World-to-camera poses of SlamPose, as the frame records hold them.
void PoseOf(const orvex::test::SlamPose& pose, float out[12])
{
    std::memcpy(out, pose.m, sizeof pose.m);
}

ImageBuffer Flat(int32_t width, int32_t height, uint8_t value)
{
    ImageBuffer image;
    image.resize(KitSize{width, height});
    for (int32_t y = 0; y < height; ++y)
        std::memset(image.row(y), value, static_cast<size_t>(width));
    return image;
}

// A textured plane z = 2 seen from two cameras 0.8 m apart, 2 m above it
// looking down: the candidate nearest the true normal (0, 0, 1), which
// faces both, scores best; a normal lying in the plane of the reference
// ray (perpendicular to it) is not scored (-0.99), one 79 degrees from
// facing the camera is; an empty list scores nothing but still projects
// the pixels.
TEST(NormalEstimation, TheTrueNormalScoresBest)
{
    const orvex::test::SlamScene scene = orvex::test::SlamScene::Wall(3, 2.0);
    const CameraCalibration camera = orvex::test::SlamCamera();
    const orvex::test::SlamPose a = orvex::test::SlamPose::lookAt({-0.4, 0.1, 4.0}, {0.0, 0.0, 2.0});
    const orvex::test::SlamPose b = orvex::test::SlamPose::lookAt({0.4, -0.1, 4.0}, {0.0, 0.0, 2.0});
    const ImageBuffer ia = orvex::test::RenderGrey(scene, camera, a), ib = orvex::test::RenderGrey(scene, camera, b);
    SmartPtr<ImagePyramidSnapshot> ra(new ImagePyramidSnapshot(&ia, 1, KitTimestamp())),
        rb(new ImagePyramidSnapshot(&ib, 1, KitTimestamp()));
    float pa[12], pb[12];
    PoseOf(a, pa);
    PoseOf(b, pb);
    NormalEstimator estimator;
    estimator.setCalibration(camera);
    const float X[3] = {0.0f, 0.0f, 2.0f};
    KitVector<uint32_t> all;
    for (uint32_t i = 0; i < static_cast<uint32_t>(CandidateNormalTable::kCount); ++i)
        all.pushBack(i);
    Vec2 c{-1.0f, -1.0f}, e{-1.0f, -1.0f};
    KitVector<float> scores;
    estimator.scoreCandidates(X, c, pa, *ra, e, pb, *rb, all, scores);
    ASSERT_EQ(scores.size(), all.size());
    EXPECT_NEAR(c.x, camera.principalX, 0.5f);
    uint64_t best = 0;
    for (uint64_t i = 1; i < scores.size(); ++i)
        if (scores[i] > scores[best])
            best = i;
    const float* n = CandidateNormals().normals[best];
    EXPECT_GT(n[2], std::cos(20.0 * M_PI / 180.0)) << best << ": " << scores[best];
    EXPECT_GT(scores[best], 0.9f);
    EXPECT_EQ(scores[0] >= scores[best] - 1e-6f, true);  // (0, 0, 1) itself

    // Visibility: along the reference ray's plane at 90 degrees, then 79.
    const orvex::test::SlamVec3 centre = a.centre();
    const float ray[3] = {static_cast<float>(X[0] - centre.x), static_cast<float>(X[1] - centre.y),
                          static_cast<float>(X[2] - centre.z)};
    const float length = std::sqrt(ray[0] * ray[0] + ray[1] * ray[1] + ray[2] * ray[2]);
    const float r[3] = {ray[0] / length, ray[1] / length, ray[2] / length};
    float side[3] = {r[1], -r[0], 0.0f};  // perpendicular to the ray
    const float s = std::sqrt(side[0] * side[0] + side[1] * side[1]);
    side[0] /= s, side[1] /= s;
    float A[4];
    EXPECT_EQ(estimator.planeWarp(X, side, pa, pb, A), 0);
    const double tilt = 79.0 * M_PI / 180.0;
    const float tilted[3] = {static_cast<float>(-std::cos(tilt) * r[0] + std::sin(tilt) * side[0]),
                             static_cast<float>(-std::cos(tilt) * r[1] + std::sin(tilt) * side[1]),
                             static_cast<float>(-std::cos(tilt) * r[2])};
    EXPECT_EQ(estimator.planeWarp(X, tilted, pa, pb, A), 1);

    KitVector<uint32_t> none;
    Vec2 c2{-1.0f, 5.0f}, e2{7.0f, 9.0f};
    estimator.scoreCandidates(X, c2, pa, *ra, e2, pb, *rb, none, scores);
    EXPECT_TRUE(scores.empty());
    EXPECT_NEAR(c2.x, camera.principalX, 0.5f);
    EXPECT_EQ(e2.x, 7.0f);
}

// Through a distorting lens: the warp maps X's distorted reference pixel
// and its right and lower neighbours, their rays undistorted and met with
// the plane, into the current camera's distorted pixels (both images are
// the lens's); near the image's corner the pinhole form is off. Frames drawn through that lens still score the true normal best.
TEST(NormalEstimation, ThePlaneWarpGoesThroughTheLens)
{
    const orvex::test::SlamScene scene = orvex::test::SlamScene::Wall(3, 2.0);
    const CameraCalibration camera = orvex::test::SlamCamera(true);
    const orvex::test::SlamPose a = orvex::test::SlamPose::lookAt({-0.4, 0.1, 4.0}, {0.0, 0.0, 2.0});
    const orvex::test::SlamPose b = orvex::test::SlamPose::lookAt({0.4, -0.1, 4.0}, {0.0, 0.0, 2.0});
    float pa[12], pb[12];
    PoseOf(a, pa);
    PoseOf(b, pb);
    NormalEstimator estimator;
    estimator.setCalibration(camera);
    // A point near the reference image's corner, on the plane z = 2.
    const float X[3] = {-1.1f, -0.7f, 2.0f};
    const float n[3] = {0.0f, 0.0f, 1.0f};
    float A[4];
    ASSERT_EQ(estimator.planeWarp(X, n, pa, pb, A), 1);

    // The same map by hand, in double: reference pixel -> lens ray -> the
    // plane -> the current pinhole pixel.
    const orvex::test::SlamPose ia = a.inverse();
    auto current = [&](double px, double py, double out[2]) {
        const Vec2 ray = camera.undistort(
            Vec2{static_cast<float>((px - camera.principalX) / camera.focalX),
                 static_cast<float>((py - camera.principalY) / camera.focalY)});
        const orvex::test::SlamVec3 o = a.centre();
        double d[3];
        for (int i = 0; i < 3; ++i)
            d[i] = ia.m[3 * i] * ray.x + ia.m[3 * i + 1] * ray.y + ia.m[3 * i + 2];
        const double lambda = (2.0 - o.z) / d[2];
        const orvex::test::SlamVec3 c = b.toCamera({o.x + lambda * d[0], o.y + lambda * d[1], o.z + lambda * d[2]});
        const Vec2 q = camera.distort(Vec2{static_cast<float>(c.x / c.z), static_cast<float>(c.y / c.z)});
        out[0] = camera.focalX * q.x + camera.principalX;
        out[1] = camera.focalY * q.y + camera.principalY;
    };
    const orvex::test::SlamVec3 Xa = a.toCamera({X[0], X[1], X[2]});
    const Vec2 lens = camera.distort(Vec2{static_cast<float>(Xa.x / Xa.z), static_cast<float>(Xa.y / Xa.z)});
    const double K = lens.x * camera.focalX + camera.principalX, H = lens.y * camera.focalY + camera.principalY;
    // Far from the centre (and inside the image): the lens matters.
    ASSERT_GT(std::hypot(K - camera.principalX, H - camera.principalY), 250.0);
    ASSERT_TRUE(K > 20 && K < camera.width - 20 && H > 20 && H < camera.height - 20) << K << " " << H;
    double p0[2], px[2], py[2];
    const orvex::test::SlamVec3 Xb = b.toCamera({X[0], X[1], X[2]});
    const Vec2 lb = camera.distort(Vec2{static_cast<float>(Xb.x / Xb.z), static_cast<float>(Xb.y / Xb.z)});
    p0[0] = camera.focalX * lb.x + camera.principalX;
    p0[1] = camera.focalY * lb.y + camera.principalY;
    current(K + 1.0, H, px);
    current(K, H + 1.0, py);
    const double expected[4] = {px[0] - p0[0], py[0] - p0[0], px[1] - p0[1], py[1] - p0[1]};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(A[i], expected[i], 2e-3) << i;

    // The pinhole form (no distortion in the model) misses it by more than
    // five times that tolerance here.
    NormalEstimator pinhole;
    pinhole.setCalibration(orvex::test::SlamCamera());
    float B[4];
    ASSERT_EQ(pinhole.planeWarp(X, n, pa, pb, B), 1);
    double off = 0.0;
    for (int i = 0; i < 4; ++i)
        off = std::max(off, std::fabs(B[i] - expected[i]));
    EXPECT_GT(off, 1e-2);

    // Scoring frames drawn through the lens at a point of that corner the
    // texture matches well at, the pixels its distorted ones.
    const float Y[3] = {-0.9f, -0.65f, 2.0f};
    const orvex::test::SlamVec3 Ya = a.toCamera({Y[0], Y[1], Y[2]}), Yb = b.toCamera({Y[0], Y[1], Y[2]});
    const Vec2 la = camera.distort(Vec2{static_cast<float>(Ya.x / Ya.z), static_cast<float>(Ya.y / Ya.z)});
    const Vec2 lc = camera.distort(Vec2{static_cast<float>(Yb.x / Yb.z), static_cast<float>(Yb.y / Yb.z)});
    const ImageBuffer fa = orvex::test::RenderGrey(scene, camera, a), fb = orvex::test::RenderGrey(scene, camera, b);
    SmartPtr<ImagePyramidSnapshot> ra(new ImagePyramidSnapshot(&fa, 1, KitTimestamp())),
        rb(new ImagePyramidSnapshot(&fb, 1, KitTimestamp()));
    Vec2 c{la.x * camera.focalX + camera.principalX, la.y * camera.focalY + camera.principalY};
    Vec2 e{lc.x * camera.focalX + camera.principalX, lc.y * camera.focalY + camera.principalY};
    KitVector<uint32_t> all;
    for (uint32_t i = 0; i < static_cast<uint32_t>(CandidateNormalTable::kCount); ++i)
        all.pushBack(i);
    KitVector<float> scores;
    estimator.scoreCandidates(Y, c, pa, *ra, e, pb, *rb, all, scores);
    ASSERT_EQ(scores.size(), all.size());
    uint64_t best = 0;
    for (uint64_t i = 1; i < scores.size(); ++i)
        if (scores[i] > scores[best])
            best = i;
    EXPECT_GT(CandidateNormals().normals[best][2], std::cos(20.0 * M_PI / 180.0)) << best << ": " << scores[best];
    EXPECT_GT(scores[best], 0.9f);
}

// The level a warp samples: determinants 4, 0.25 and 0.04 take levels 0,
// 1 and 2 (levels flat at 10, 20, 30); below 0.001 nothing is sampled.
// With the identity the patch's corners reach x - 4: x = 3.5 leaves the
// image, x = 4 does not.
TEST(NormalEstimation, WarpLevelsAndThePatchBorder)
{
    const ImageBuffer levels[3] = {Flat(64, 48, 10), Flat(32, 24, 20), Flat(16, 12, 30)};
    SmartPtr<ImagePyramidSnapshot> pyramid(new ImagePyramidSnapshot(levels, 3, KitTimestamp()));
    NormalEstimator estimator;
    NccPatch patch;
    struct Case
    {
        float scale;  // A = scale I: determinant scale^2
        uint8_t value;
    };
    for (const Case c : {Case{2.0f, 10}, Case{0.5f, 20}, Case{0.2f, 30}})
    {
        const float A[4] = {c.scale, 0.0f, 0.0f, c.scale};
        ASSERT_EQ(estimator.extractWarpedPatch(*pyramid, A, Vec2{24.0f, 20.0f}, patch), 1) << c.scale;
        EXPECT_EQ(patch.pixels[27], c.value) << c.scale;
    }
    const float tiny[4] = {0.03f, 0.0f, 0.0f, 0.03f};
    EXPECT_EQ(estimator.extractWarpedPatch(*pyramid, tiny, Vec2{24.0f, 20.0f}, patch), 0);
    const float identity[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    EXPECT_EQ(estimator.extractWarpedPatch(*pyramid, identity, Vec2{3.5f, 20.0f}, patch), 0);
    EXPECT_EQ(estimator.extractWarpedPatch(*pyramid, identity, Vec2{4.0f, 20.0f}, patch), 1);
}

// Under a clock that advances 2 ms per reading, a 5 ms budget stops the
// voting at the first check past it: the start and three features.
TEST(NormalEstimation, TheFrameBudgetStopsAtTheFirstCheckPastIt)
{
    WorkingFolder folder;
    CoreHolder core = SetUpCore(folder, "estimate_normals = 1\ntime_budget_normals_millisec = 5\n");
    for (int32_t j = 0; j < 6; ++j)
        core->featureSlots[j].clear();
    core->predictedFeatureCount = 6;
    struct Clock
    {
        double now = 0.0;
        int32_t readings = 0;
    } clock;
    core->normalsClock = [](void* context) {
        Clock& c = *static_cast<Clock*>(context);
        ++c.readings;
        const double t = c.now;
        c.now += 2.0;
        return t;
    };
    core->normalsClockContext = &clock;
    core->estimateNormals();
    EXPECT_EQ(clock.readings, 4);
    // With room for all: six checks in the first pass, then the second
    // pass's check before each of its features.
    core->parameters->time_budget_normals_millisec = 1000.0f;
    clock.readings = 0;
    core->estimateNormals();
    EXPECT_EQ(clock.readings, 1 + 6 + 6);
}
}
}
