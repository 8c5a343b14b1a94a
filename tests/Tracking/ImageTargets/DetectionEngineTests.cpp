// The detection engine end to end on frames warped from known poses: one-
// shot and time-sliced detection of planar targets, the box of 3D features,
// and the engine's stage rules.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Platform/Core/PlatformCoreTesting.h"
#include "tests/support/DetectionScene.h"

namespace VRIX::test
{
namespace
{
using orvex::test::GreyFrame;
using orvex::test::PlacedTarget;
using orvex::test::RenderTargets;
using orvex::test::TargetPose;
using orvex::test::WarpOptions;
using orvex::test::WarpPose;

struct Placement
{
    const char* name;
    float inPlane, tilt, distance, offsetX, offsetY;
    int32_t noise;
    bool blur;
    float occlusion = 0.0f;  // of the frame's width, from the left
};

void ExpectPose(const DetectorTarget& found, const WarpPose& truth, float size, const char* name)
{
    float expected[12];
    std::copy(truth.m, truth.m + 12, expected);
    for (int k = 9; k < 12; ++k)
        expected[k] *= size;
    for (float v : found.rotation)
        ASSERT_TRUE(std::isfinite(v)) << name;
    float got[12];
    std::copy(found.rotation, found.rotation + 9, got);
    std::copy(found.translation, found.translation + 3, got + 9);
    float degrees = 0.0f, relative = 0.0f;
    orvex::test::ComparePoses(got, expected, degrees, relative);
    EXPECT_LT(degrees, 2.0f) << name;
    EXPECT_LT(relative, 0.02f) << name;
}
}

TEST(DetectionEngineTest, FindsPlanarTargetsAtTheirPoses)
{
    VRIX::SeedRandom(1);
    DetectionScene scene;
    std::vector<DrawnTarget> drawn;
    for (uint32_t t = 0; t < 4; ++t)
        drawn.push_back(scene.draw("target" + std::to_string(t), 900 + t));
    for (const DrawnTarget& t : drawn)
        scene.addPlanar(0, t, 0.2f);
    scene.activate(0);

    const Placement placements[] = {
        {"front", 0, 0, 1.6f, 0, 0, 2, false},
        {"turned 30", 30, 0, 1.6f, 0.05f, 0, 3, false},
        {"turned 60", 60, 0, 1.6f, 0, 0.05f, 3, false},
        // Half size off the axis or tilted: a small plane facing the camera
        // square on at the centre leaves its tilt to the noise.
        {"half size", 15, 30, 2.8f, 0.15f, 0.1f, 2, false},
        {"half size tilted", 15, 25, 3.0f, 0, 0, 2, false},
        {"double size", -20, 0, 0.8f, 0, 0, 2, false},
        {"tilted 30", 10, 30, 1.6f, 0, 0, 3, false},
        {"tilted 45", 0, 45, 1.5f, 0, 0, 2, false},
        {"blurred", 40, 20, 1.8f, 0, 0, 4, true},
        {"a third hidden", -15, 20, 1.6f, 0.15f, 0, 2, false, 0.5f},
    };
    for (const Placement& p : placements)
    {
        const uint32_t which = static_cast<uint32_t>(&p - placements) % drawn.size();
        const WarpPose pose = TargetPose(p.inPlane, p.tilt, p.distance, p.offsetX, p.offsetY);
        WarpOptions options;
        options.noise = p.noise;
        options.blur = p.blur;
        options.occlusion = p.occlusion;
        options.seed = 40 + which;
        const GreyFrame frame = RenderTargets({{&drawn[which].texture, drawn[which].width, drawn[which].height, pose}},
                                              scene.camera, options);
        ASSERT_TRUE(scene.detect(frame)) << p.name;
        ASSERT_EQ(scene.engine->results().size(), 1u) << p.name;
        const DetectorTarget& found = *scene.engine->results()[0];
        EXPECT_EQ(found.name, drawn[which].name.c_str()) << p.name;
        ExpectPose(found, pose, 0.2f, p.name);
        EXPECT_GE(found.inliers, 13) << p.name;
    }

    // Nothing on a frame of clutter alone.
    WarpOptions clutter;
    clutter.seed = 99;
    EXPECT_TRUE(scene.detect(RenderTargets({}, scene.camera, clutter)) || scene.engine->results().empty());
    EXPECT_TRUE(scene.engine->results().empty());
}
}

namespace VRIX::test
{
namespace
{
// A wall clock that moves 1 ms at every reading: the budget is spent
// after a set amount of work, so how many calls a cycle takes does not depend
// on the machine's speed or load.
std::atomic<int64_t> g_TickingMicroseconds{0};
PLWallTime TickingClock()
{
    const int64_t now = g_TickingMicroseconds.fetch_add(1000, std::memory_order_relaxed) + 1000;
    return PLWallTime{now / 1000000, static_cast<int32_t>(now % 1000000)};
}

struct TickingClockScope
{
    TickingClockScope() : previous(PLSetWallClockSourceForTests(&TickingClock)) {}
    ~TickingClockScope() { PLSetWallClockSourceForTests(previous); }
    PLWallClockSource previous;
};
}

// The same frame over calls of a 5 ms budget reaches the one-shot result;
// the finished cycle's results stay until the next call starts a new one.
TEST(DetectionEngineTest, TimeSlicedDetectionReachesTheSameResult)
{
    const TickingClockScope clock;
    VRIX::SeedRandom(2);
    DetectionScene scene;
    const DrawnTarget a = scene.draw("a", 1201), b = scene.draw("b", 1202);
    scene.addPlanar(0, a);
    scene.addPlanar(0, b);
    scene.activate(0);
    const orvex::test::WarpPose pose = orvex::test::TargetPose(25, 20, 1.7f, 0.05f, -0.05f);
    const orvex::test::GreyFrame frame =
        orvex::test::RenderTargets({{&b.texture, b.width, b.height, pose}}, scene.camera, orvex::test::WarpOptions());
    orvex::test::MakePyramid(frame, 3, scene.pyramid);

    int calls = 0;
    bool finished = false;
    while (!finished && calls < 30)
    {
        ++calls;
        ASSERT_TRUE(scene.engine->detectSliced(scene.pyramid.pointers, scene.pyramid.count, scene.excluded, nullptr,
                                               0.005f));
        finished = scene.engine->stage() == 0 && !scene.engine->results().empty();
    }
    ASSERT_TRUE(finished);
    EXPECT_GT(calls, 1);
    ASSERT_EQ(scene.engine->results().size(), 1u);
    const DetectorTarget& found = *scene.engine->results()[0];
    EXPECT_EQ(found.name, "b");
    ExpectPose(found, pose, 1.0f, "sliced");
    EXPECT_GT(scene.engine->extractionSeconds(), 0.0f);

    // The next call begins a new cycle and clears them.
    scene.engine->detectSliced(scene.pyramid.pointers, scene.pyramid.count, scene.excluded, nullptr, 0.005f);
    EXPECT_TRUE(scene.engine->results().empty());
    EXPECT_EQ(scene.engine->stage(), 1);
}

// The box's 3D features with normals and view indices: the pose verifier
// recovers the poses it is seen from.
TEST(DetectionEngineTest, PoseVerifierRecoversTheBoxPoses)
{
    VRIX::SeedRandom(3);
    DetectionScene scene;
    orvex::test::TexturedBox box;
    box.build(scene.engine->extractor(), 5);
    scene.addObject(0, "box", box.features, 6);
    scene.activate(0);
    const struct
    {
        float azimuth, elevation, distance, roll;
    } views[] = {{0, 0, 1.7f, 0}, {20, 15, 1.7f, 0}, {-25, 20, 1.7f, 10}, {200, -15, 1.8f, -10}, {65, 25, 1.7f, 0}, {110, 10, 1.7f, 20}, {-70, -20, 1.8f, 0}};
    for (const auto& v : views)
    {
        const orvex::test::WarpPose pose = orvex::test::LookAtOrigin(v.azimuth, v.elevation, v.distance, v.roll);
        const orvex::test::GreyFrame frame = box.render(pose, scene.camera, orvex::test::WarpOptions());
        ASSERT_TRUE(scene.detect(frame)) << v.azimuth;
        ASSERT_EQ(scene.engine->results().size(), 1u) << v.azimuth;
        ExpectPose(*scene.engine->results()[0], pose, 1.0f, "box");
        EXPECT_GE(scene.engine->results()[0]->inliers, 13);
    }
}
}
