// A plane's two poses: the detector's choice between the pose of the
// homography and its mirror about the line of sight follows the points, not
// the RANSAC's draws, and alike errors keep the pose it started from.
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

// Points of a 1 x 0.75 plane on a grid, seen from the pose, each moved by a
// fixed pattern of up to `pixels` (focal length 500).
std::vector<PlanarCorrespondence> SeenGrid(const WarpPose& pose, float pixels)
{
    std::vector<PlanarCorrespondence> points;
    for (int i = 0; i < 48; ++i)
    {
        const float x = -0.45f + 0.9f * float(i % 8) / 7.0f, y = -0.3f + 0.6f * float(i / 8) / 5.0f;
        float c[3];
        for (int r = 0; r < 3; ++r)
            c[r] = pose.m[3 * r] * x + pose.m[3 * r + 1] * y + pose.m[9 + r];
        const float jitter = pixels / 500.0f;
        points.push_back({{x, y}, {c[0] / c[2] + jitter * std::sin(7.3f * float(i)), c[1] / c[2] + jitter * std::cos(5.1f * float(i))}});
    }
    return points;
}
}

// A card the detector sees small and little tilted, where the plane's two
// poses are close calls: every seed of the generator finds the same
// homography and the same pose, near the truth. (Before, the homography was
// the fit over the best sample's window only, and seed 4 put the card 11
// degrees off with its tilt the other way.) A card seen larger and tilted
// more has a second pose far worse than the first.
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
            const PlanarPoseChoice& choice = scene.planar.lastChoice();
            std::ostringstream figures;
            figures << c.name << ", seed " << seed << ": " << found.inliers << " inliers; from the homography "
                    << DegreesApart(choice.poses[0], truth.m) << " degrees off, RMS " << choice.rms[0] * 500
                    << " px; mirrored " << DegreesApart(choice.poses[1], truth.m) << " degrees off, RMS "
                    << choice.rms[1] * 500 << " px; chosen " << choice.chosen;
            float pose[12];
            std::copy(found.rotation, found.rotation + 9, pose);
            std::copy(found.translation, found.translation + 3, pose + 9);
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

// Both poses refined from the start; the mirror wins only when it explains
// the points clearly better. Seen large and tilted, the mirrored start's
// refinement stays in a worse pose and its mirror is the truth; seen small
// and far, both explain the points alike and the start's side is kept,
// whichever it was; seen head-on the mirror is the pose itself.
TEST(PlanarPoseChoiceTest, TheMirrorWinsOnlyWhenItExplainsThePointsClearlyBetter)
{
    const auto mirrorOf = [](const WarpPose& pose, const std::vector<PlanarCorrespondence>& points) {
        WarpPose out{};
        EXPECT_TRUE(MirrorPlanarPose(pose.m, points.data(), points.size(), out.m));
        return out;
    };
    const struct
    {
        const char* name;
        WarpPose truth;
        float pixels;
        bool fromMirror;
        int32_t chosen;
        bool truthKept;  // else the mirrored side is
    } cases[] = {
        {"large, from the truth", TargetPose(6, 30, 2.3f, 0.1f, 0.05f), 0.5f, false, 0, true},
        {"large, from the mirror", TargetPose(6, 30, 2.3f, 0.1f, 0.05f), 0.5f, true, 1, true},
        {"far, from the truth", TargetPose(6, 8, 12.0f, 0.3f, 0.2f), 0.7f, false, 0, true},
        {"far, from the mirror", TargetPose(6, 8, 12.0f, 0.3f, 0.2f), 0.7f, true, 0, false},
    };
    for (const auto& c : cases)
    {
        const std::vector<PlanarCorrespondence> points = SeenGrid(c.truth, c.pixels);
        const WarpPose mirrored = mirrorOf(c.truth, points);
        PoseRefiner refiner;
        PlanarPoseChoice choice;
        ASSERT_TRUE(ChoosePlanarPose(refiner, c.fromMirror ? mirrored.m : c.truth.m, points.data(), points.size(), choice))
            << c.name;
        ASSERT_TRUE(choice.mirrored) << c.name;
        std::ostringstream figures;
        figures << c.name << ": RMS " << choice.rms[0] * 500 << " and " << choice.rms[1] * 500 << " px, "
                << DegreesApart(choice.poses[0], c.truth.m) << " and " << DegreesApart(choice.poses[1], c.truth.m)
                << " degrees from the truth";
        EXPECT_EQ(choice.chosen, c.chosen) << figures.str();
        // The kept side: near the truth, or nearer the mirror than the truth
        // (the flat error moves a far plane's pose along its tilt).
        const float* kept = choice.poses[choice.chosen];
        if (c.truthKept)
            EXPECT_LT(DegreesApart(kept, c.truth.m), 2.0f) << figures.str();
        else
            EXPECT_LT(2.0f * DegreesApart(kept, mirrored.m), DegreesApart(kept, c.truth.m)) << figures.str();
    }

    // Head-on along the line of sight there is one pose; too few points do
    // not refine and leave the start.
    const WarpPose straight = TargetPose(0, 0, 2.0f);
    const std::vector<PlanarCorrespondence> points = SeenGrid(straight, 0.0f);
    float out[12];
    EXPECT_FALSE(MirrorPlanarPose(straight.m, points.data(), points.size(), out));
    EXPECT_FALSE(MirrorPlanarPose(straight.m, points.data(), 0, out));
    PoseRefiner refiner;
    PlanarPoseChoice choice;
    EXPECT_TRUE(ChoosePlanarPose(refiner, straight.m, points.data(), points.size(), choice));
    EXPECT_FALSE(choice.mirrored);
    EXPECT_EQ(choice.chosen, 0);
    EXPECT_FALSE(ChoosePlanarPose(refiner, straight.m, points.data(), 5, choice));
    EXPECT_EQ(std::vector<float>(choice.poses[0], choice.poses[0] + 12), std::vector<float>(straight.m, straight.m + 12));
}
}
