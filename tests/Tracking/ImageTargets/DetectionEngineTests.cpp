// The detection engine end to end on frames warped from known poses: one-
// shot and time-sliced detection of planar targets, the box of 3D features,
// and the engine's stage rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "Tracking/Base/KitTime.h"
#include "tests/Tracking/ImageTargets/DetectionSceneFixture.h"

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
    std::srand(1);
    SeedRandom(1);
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
        {"half size", 15, 0, 2.8f, 0.2f, 0.1f, 2, false},
        {"half size tilted", 15, 25, 3.0f, 0, 0, 2, false},
        {"double size", -20, 0, 0.8f, 0, 0, 2, false},
        {"tilted 30", 10, 30, 1.6f, 0, 0, 3, false},
        {"tilted 45", 0, 45, 1.5f, 0, 0, 2, false},
        {"blurred", 40, 20, 1.8f, 0, 0, 4, true},
    };
    for (const Placement& p : placements)
    {
        const uint32_t which = static_cast<uint32_t>(&p - placements) % drawn.size();
        const WarpPose pose = TargetPose(p.inPlane, p.tilt, p.distance, p.offsetX, p.offsetY);
        WarpOptions options;
        options.noise = p.noise;
        options.blur = p.blur;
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
