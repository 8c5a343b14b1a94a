// A plane's two poses: which one the detector reports follows its inliers,
// not the RANSAC's draws.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "Tracking/Base/KitTime.h"
#include "tests/support/DetectionScene.h"

namespace VRIX::test
{
namespace
{
using orvex::test::ComparePoses;
using orvex::test::TargetPose;
using orvex::test::WarpPose;

float DegreesApart(const float a[12], const float b[12])
{
    float degrees = 0.0f, relative = 0.0f;
    ComparePoses(a, b, degrees, relative);
    return degrees;
}
}

// A card the detector sees small and little tilted, where the plane's two
// poses are close calls: every seed of the generator finds the same
// homography and the same pose, near the truth. (Before, the homography was
// the fit over the best sample's window only, and seed 4 put the card 11
// degrees off with its tilt the other way.) A card seen larger and tilted
// more, for comparison.
TEST(PlanarPoseChoiceTest, EverySeedFindsTheCardAtItsTruePose)
{
    DetectionScene scene;
    const DrawnTarget card = scene.draw("card", 77);
    scene.addPlanar(0, card, 1.0f);
    scene.activate(0);
    const struct
    {
        const char* name;
        float tilt, distance;
        int32_t noise;
        float degrees;  // the detector's usual error here
    } cases[] = {{"small, tilted 10", 10, 4.0f, 10, 3.0f}, {"large, tilted 30", 30, 2.3f, 3, 1.0f}};
    for (const auto& c : cases)
    {
        const WarpPose truth = TargetPose(6, c.tilt, c.distance, 0.1f, 0.05f);
        orvex::test::WarpOptions options;
        options.noise = c.noise;
        const orvex::test::GreyFrame frame =
            orvex::test::RenderTargets({{&card.texture, card.width, card.height, truth}}, scene.camera, options);
        std::vector<float> first;
        for (uint32_t seed = 1; seed <= 8; ++seed)
        {
            SeedRandom(seed);
            ASSERT_TRUE(scene.detect(frame)) << c.name;
            ASSERT_EQ(scene.engine->results().size(), 1u) << c.name << ", seed " << seed;
            const auto& found = static_cast<const PlanarDetectorTarget&>(*scene.engine->results()[0]);
            float pose[12];
            std::copy(found.rotation, found.rotation + 9, pose);
            std::copy(found.translation, found.translation + 3, pose + 9);
            std::ostringstream figures;
            figures << c.name << ", seed " << seed << ": " << found.inliers << " inliers, "
                    << DegreesApart(pose, truth.m) << " degrees off, RMS " << found.errors[1] << " px";
            EXPECT_LT(DegreesApart(pose, truth.m), c.degrees) << figures.str();
            std::vector<float> result(found.homography, found.homography + 9);
            result.insert(result.end(), pose, pose + 12);
            if (seed == 1)
                first = result;
            else
                EXPECT_EQ(result, first) << figures.str();
        }
    }
}
}
