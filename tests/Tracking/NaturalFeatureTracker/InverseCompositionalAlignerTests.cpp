// Direct alignment of warp-level keyframe images: convergence from known
// relative poses with 3, 4 and 6 parameters, the stop and refusal rules, the
// gradient selection, the RMS score and set-up for a new camera size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "Tracking/NaturalFeatureTracker/InverseCompositionalAligner.h"
#include "tests/support/AppearancePairs.h"

namespace VRIX::NaturalFeatures
{
namespace
{
using orvex::test::AppearanceScene;
using orvex::test::MovedPose;
using orvex::test::WarpPose;

constexpr float kPlane[4] = {0, 0, 1, 0};
// Targets in units of a hundredth of their width (millimetres of a 10 cm
// target): the stop rules' absolute step is sized for such units.
constexpr float kUnits = 100.0f;

// The same view of the target scaled by kUnits.
Pose34 KeyPose(const WarpPose& pose)
{
    Pose34 out;
    for (int i = 0; i < 12; ++i)
        out.m[i] = i < 9 ? pose.m[i] : pose.m[i] * kUnits;
    return out;
}

// Mean distance in warp-level pixels of the target's corners under two
// poses (the first scaled, the second as rendered).
float CornerGap(const AppearanceScene& scene, const Pose34& a, const WarpPose& b)
{
    float corners[12];
    scene.corners(corners);
    const Pose34 s = KeyPose(b);
    float sum = 0.0f;
    for (int i = 0; i < 4; ++i)
    {
        float p[2][2];
        const Pose34* poses[2] = {&a, &s};
        for (int k = 0; k < 2; ++k)
        {
            const float* m = poses[k]->m;
            const float X = corners[3 * i] * kUnits, Y = corners[3 * i + 1] * kUnits;
            const float x = m[0] * X + m[1] * Y + m[9], y = m[3] * X + m[4] * Y + m[10], z = m[6] * X + m[7] * Y + m[11];
            p[k][0] = scene.camera.fx * x / z;
            p[k][1] = scene.camera.fy * y / z;
        }
        sum += std::hypot(p[0][0] - p[1][0], p[0][1] - p[1][1]);
    }
    return sum / 4.0f;
}

struct AlignerFixture : ::testing::Test
{
    AppearanceScene scene;
    CameraCalibration camera;
    WarpPose keyPose = orvex::test::TargetPose(0.0f, 10.0f, 1.3f);
    ImageBuffer keyImage;

    void SetUp() override
    {
        scene.calibration(camera);
        scene.render(keyPose, keyImage);
    }
};

TEST_F(AlignerFixture, IdenticalImagesStopAfterOneIterationWithNoError)
{
    for (int32_t mode : {0, 1, 2})
    {
        InverseCompositionalAligner aligner;
        ASSERT_TRUE(aligner.setup(camera, mode, false, 256.0f));
        Pose34 out{};
        const Pose34 key = KeyPose(keyPose);
        ASSERT_TRUE(aligner.align(keyImage, key, keyImage, key, out, kPlane, true, nullptr)) << mode;
        EXPECT_EQ(aligner.iterationsUsed, 1) << mode;
        EXPECT_EQ(aligner.meanError, 0.0f) << mode;
        EXPECT_GT(aligner.inliers, 100) << mode;
        for (int i = 0; i < 12; ++i)
            EXPECT_NEAR(out.m[i], key.m[i], 1e-5f) << mode << " " << i;
    }
}

// The input seen from a moved camera, the prior at the keyframe pose.
struct ConvergenceCase
{
    int32_t mode;
    int32_t axis;
    float degrees, dx, dy, dz;
};

TEST_F(AlignerFixture, ConvergesToTheInputsPoseFromTheKeyframePose)
{
    const ConvergenceCase cases[] = {
        {0, 2, 0.0f, 0.05f, 0.0f, 0.0f},   {0, 2, 4.0f, -0.03f, 0.04f, 0.0f}, {1, 2, 0.0f, 0.04f, -0.03f, 0.08f},
        {1, 2, 5.0f, 0.0f, 0.0f, -0.1f},   {2, 0, 4.0f, 0.03f, 0.0f, 0.05f},  {2, 1, -5.0f, 0.0f, 0.03f, 0.0f},
    };
    for (const ConvergenceCase& c : cases)
    {
        const WarpPose truth = MovedPose(keyPose, c.axis, c.degrees, c.dx, c.dy, c.dz);
        ImageBuffer input;
        scene.render(truth, input);
        InverseCompositionalAligner aligner;
        ASSERT_TRUE(aligner.setup(camera, c.mode, false, 256.0f));
        const Pose34 key = KeyPose(keyPose);
        const float before = CornerGap(scene, key, truth);
        Pose34 out{};
        ASSERT_TRUE(aligner.align(keyImage, key, input, key, out, kPlane, true, nullptr)) << c.mode << " " << c.dx;
        const float after = CornerGap(scene, out, truth);
        // Corners within a fifth of a warp-level pixel (3 of the full
        // image); the error is that of the last pass before the last step.
        EXPECT_LT(after, 0.2f * before) << c.mode << " " << c.dx;
        EXPECT_LT(after, 0.2f) << c.mode << " " << c.dx;
        EXPECT_LT(aligner.meanError * 255.0f, 12.0f) << c.mode << " " << c.dx;
    }
}

// Four parameters never turn about x or y; three never move along z.
TEST_F(AlignerFixture, ReducedParameterSetsKeepTheirMissingMotionsAtZero)
{
    const WarpPose truth = MovedPose(keyPose, 0, 4.0f, 0.03f, 0.02f, 0.08f);
    ImageBuffer input;
    scene.render(truth, input);
    const Pose34 key = KeyPose(keyPose);
    for (int32_t mode : {0, 1})
    {
        InverseCompositionalAligner aligner;
        ASSERT_TRUE(aligner.setup(camera, mode, false, 256.0f));
        Pose34 out{};
        aligner.align(keyImage, key, input, key, out, kPlane, true, nullptr);
        ASSERT_GE(aligner.iterationsUsed, 1);
        const float* r = aligner.relativePose.m;
        EXPECT_NEAR(r[2], 0.0f, 1e-6f) << mode;
        EXPECT_NEAR(r[5], 0.0f, 1e-6f) << mode;
        EXPECT_NEAR(r[6], 0.0f, 1e-6f) << mode;
        EXPECT_NEAR(r[7], 0.0f, 1e-6f) << mode;
        if (mode == 0)
            EXPECT_NEAR(r[11], 0.0f, 1e-6f);
        else
            EXPECT_GT(std::fabs(r[11]), 0.01f);
    }
}

TEST_F(AlignerFixture, ARotationOfMoreThanEighteenDegreesFromTheKeyframeIsRefused)
{
    struct Case
    {
        float degrees;
        bool accepted;
    } const cases[] = {{12.0f, true}, {17.0f, true}, {20.0f, false}, {-25.0f, false}};
    for (const Case& c : cases)
    {
        const WarpPose truth = MovedPose(keyPose, 2, c.degrees, 0.0f, 0.0f, 0.0f);
        ImageBuffer input;
        scene.render(truth, input);
        InverseCompositionalAligner aligner;
        ASSERT_TRUE(aligner.setup(camera, 1, false, 256.0f));
        Pose34 out{}, untouched{};
        out.m[0] = 42.0f;
        untouched.m[0] = 42.0f;
        // Started at the truth, so the alignment converges where it starts.
        const bool ok = aligner.align(keyImage, KeyPose(keyPose), input, KeyPose(truth), out, kPlane, true, nullptr);
        EXPECT_EQ(ok, c.accepted) << c.degrees;
        EXPECT_GE(aligner.iterationsUsed, 1) << c.degrees;
        if (!c.accepted)
        {
            for (int i = 0; i < 12; ++i)
                EXPECT_EQ(out.m[i], untouched.m[i]);
        }
    }
}

TEST_F(AlignerFixture, RefusalsLeaveThePoseAndTheLastRunsFiguresAlone)
{
    InverseCompositionalAligner aligner;
    const Pose34 key = KeyPose(keyPose);
    Pose34 out{};
    out.m[0] = 7.0f;
    float rms = 3.0f;
    // Not set up.
    EXPECT_FALSE(aligner.align(keyImage, key, keyImage, key, out, kPlane, true, nullptr));
    EXPECT_FALSE(aligner.rmsError(keyImage, key, keyImage, key, kPlane, rms, nullptr));
    EXPECT_EQ(rms, 3.0f);
    ASSERT_TRUE(aligner.setup(camera, 1, false, 256.0f));
    // Sizes that do not match the camera or each other.
    ImageBuffer small;
    small.resize(KitSize{20, 15}, 16);
    EXPECT_FALSE(aligner.align(small, key, small, key, out, kPlane, true, nullptr));
    EXPECT_FALSE(aligner.align(keyImage, key, small, key, out, kPlane, true, nullptr));
    EXPECT_FALSE(aligner.rmsError(keyImage, key, small, key, kPlane, rms, nullptr));
    EXPECT_EQ(rms, 3.0f);
    // A plane through the keyframe camera's centre C = -R^T t.
    const float* m = key.m;
    const float cz = -(m[2] * m[9] + m[5] * m[10] + m[8] * m[11]);
    const float through[4] = {0, 0, 1, -cz};
    EXPECT_FALSE(aligner.align(keyImage, key, keyImage, key, out, through, true, nullptr));
    EXPECT_FALSE(aligner.rmsError(keyImage, key, keyImage, key, through, rms, nullptr));
    EXPECT_EQ(rms, 0.0f);
    // A flat keyframe selects no pixel: fewer than 4 P inliers.
    ImageBuffer flat;
    flat.resize(keyImage.size(), 16);
    for (int32_t y = 0; y < flat.height(); ++y)
        for (int32_t x = 0; x < flat.width(); ++x)
            flat.row(y)[x] = 90;
    EXPECT_FALSE(aligner.align(flat, key, keyImage, key, out, kPlane, true, nullptr));
    EXPECT_EQ(out.m[0], 7.0f);
    EXPECT_EQ(aligner.iterationsUsed, 0);
    EXPECT_EQ(aligner.meanError, 1e20f);
}

TEST_F(AlignerFixture, RmsErrorIsZeroOnItselfAndHugeWithoutOverlap)
{
    InverseCompositionalAligner aligner;
    ASSERT_TRUE(aligner.setup(camera, 1, false, 256.0f));
    const Pose34 key = KeyPose(keyPose);
    float rms = -1.0f;
    ASSERT_TRUE(aligner.rmsError(keyImage, key, keyImage, key, kPlane, rms, nullptr));
    EXPECT_EQ(rms, 0.0f);
    // Moved far to the side: no template pixel lands in the input.
    const Pose34 away = KeyPose(MovedPose(keyPose, 2, 0.0f, 5.0f, 0.0f, 0.0f));
    ASSERT_TRUE(aligner.rmsError(keyImage, key, keyImage, away, kPlane, rms, nullptr));
    EXPECT_EQ(rms, 1e20f);
    // A small shift scores worse than none.
    ImageBuffer input;
    scene.render(MovedPose(keyPose, 2, 0.0f, 0.04f, 0.0f, 0.0f), input);
    ASSERT_TRUE(aligner.rmsError(keyImage, key, input, key, kPlane, rms, nullptr));
    EXPECT_GT(rms, 3.0f);
}

// The strongest share of the outline's gradients: the threshold bin is the
// first, walking down from the top, whose running count reaches the share.
TEST_F(AlignerFixture, SelectionKeepsTheStrongestShareOfGradients)
{
    InverseCompositionalAligner aligner;
    ASSERT_TRUE(aligner.setup(camera, 1, false, 256.0f));
    const Pose34 key = KeyPose(keyPose);
    Pose34 out{};
    ASSERT_TRUE(aligner.align(keyImage, key, keyImage, key, out, kPlane, true, nullptr));
    auto countFrom = [&](int32_t threshold) {
        int32_t n = 0;
        for (uint16_t g : aligner.gradientMagnitude)
            n += g >= threshold ? 1 : 0;
        return n;
    };
    const int32_t needed = std::max(static_cast<int32_t>(0.2f * aligner.pixelCount + 0.5f), 100);
    ASSERT_LT(needed, aligner.pixelCount);
    EXPECT_EQ(aligner.selectionThreshold % 4, 0);
    EXPECT_GE(countFrom(aligner.selectionThreshold), needed);
    EXPECT_LT(countFrom(aligner.selectionThreshold + 4), needed);

    struct Case
    {
        uint16_t minGradient;
        uint16_t threshold;
    } const high[] = {{508, 508}, {600, 600}};
    for (const Case& c : high)
    {
        aligner.minGradient = c.minGradient;
        aligner.align(keyImage, key, keyImage, key, out, kPlane, true, nullptr);
        EXPECT_EQ(aligner.selectionThreshold, c.threshold) << c.minGradient;
    }
    // An outline of fewer pixels than the minimum keeps every pixel from
    // the minimum gradient on.
    aligner.minGradient = 5;
    KitVector<IntPoint> outline;
    for (IntPoint p : {IntPoint{14, 10}, IntPoint{22, 10}, IntPoint{22, 16}, IntPoint{14, 16}})
        outline.pushBack(p);
    aligner.align(keyImage, key, keyImage, key, out, kPlane, true, &outline);
    ASSERT_GT(aligner.pixelCount, 0);
    ASSERT_LE(aligner.pixelCount, 100);
    EXPECT_EQ(aligner.selectionThreshold, 5);
}

TEST_F(AlignerFixture, ACameraOfAnotherSizeSetsTheAlignerUpAgain)
{
    InverseCompositionalAligner aligner;
    ASSERT_TRUE(aligner.setup(camera, 1, false, 256.0f));
    // The same size with other intrinsics changes nothing.
    CameraCalibration other = camera;
    other.focalX = 60.0f;
    ASSERT_TRUE(aligner.setup(other, 1, false, 256.0f));
    EXPECT_EQ(aligner.camera.focalX, camera.focalX);

    // Half the size: the arrays follow and a half-size pair aligns.
    orvex::test::WarpCamera half{20, 15, 15.625f, 15.625f, 9.515625f, 7.015625f};
    CameraCalibration halfCamera;
    half.fill(halfCamera);
    ASSERT_TRUE(aligner.setup(halfCamera, 1, false, 256.0f));
    EXPECT_EQ(aligner.width(), 20);
    EXPECT_EQ(aligner.gradientMagnitude.size(), 300u);
    EXPECT_EQ(aligner.hessianTerms.size(), 3000u);
    AppearanceScene small;
    small.camera = half;
    ImageBuffer a, b;
    small.render(keyPose, a);
    small.render(MovedPose(keyPose, 2, 0.0f, 0.05f, 0.0f, 0.0f), b);
    aligner.minPixels = 20;
    Pose34 out{};
    EXPECT_TRUE(aligner.align(a, KeyPose(keyPose), b, KeyPose(keyPose), out, kPlane, true, nullptr));
    EXPECT_FALSE(aligner.align(keyImage, KeyPose(keyPose), keyImage, KeyPose(keyPose), out, kPlane, true, nullptr));
}

TEST(AlignerImageDump, WritesABinaryPgmOfTheVisiblePixels)
{
    ImageBuffer image;
    image.resize(KitSize{3, 2}, 16);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x)
            image.row(y)[x] = static_cast<uint8_t>(10 * y + x);
    const std::string path = ::testing::TempDir() + "aligner_dump.pgm";
    ASSERT_TRUE(WritePgmImage(path.c_str(), image));
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, std::string("P5\n# Created by Vesprin\n3 2\n255\n") + std::string("\0\1\2\12\13\14", 6));
    std::remove(path.c_str());
    EXPECT_EQ(InverseCompositionalAligner().dumpImages, 0);
}
}
}
