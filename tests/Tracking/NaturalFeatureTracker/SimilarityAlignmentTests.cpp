#include <gtest/gtest.h>

#include <cmath>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/NaturalFeatureTracker/SimilarityAlignment.h"

namespace VRIX::NaturalFeatures
{
namespace
{
CameraCalibration FullCamera()
{
    CameraCalibration camera;
    const float distortion[8] = {};
    camera.setParameters(Vec2{640, 480}, Vec2{500, 500}, Vec2{320, 240}, distortion);
    return camera;
}

// A smooth texture, so that bilinear sampling of the rendered images is
// close to the function itself.
float Texture(float x, float y)
{
    return 128.0f + 55.0f * std::sin(0.45f * x + 0.2f * y) + 40.0f * std::cos(0.33f * y - 0.25f * x) +
           20.0f * std::sin(0.9f * x * 0.3f + 0.7f * y * 0.4f);
}

// Level image of a similarity (keyframe pixel to current pixel): each
// current pixel shows the keyframe texture at S^-1 x.
ImageBuffer Render(int32_t width, int32_t height, const SimilarityWarp& S)
{
    ImageBuffer image;
    EXPECT_TRUE(image.resize(KitSize{width, height}));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
        {
            const float dx = (x - S.tx) / S.s, dy = (y - S.ty) / S.s;
            const float kx = S.r00 * dx + S.r10 * dy, ky = S.r01 * dx + S.r11 * dy;
            image.row(y)[x] = static_cast<uint8_t>(std::lround(Texture(kx, ky)));
        }
    return image;
}

Pose34 RotationZ(float degrees, float tx, float ty, float tz)
{
    const float a = degrees * 3.14159265f / 180.0f, c = std::cos(a), s = std::sin(a);
    return {{c, -s, 0, s, c, 0, 0, 0, 1, tx, ty, tz}};
}

Pose34 RotationX(float degrees, float tz)
{
    const float a = degrees * 3.14159265f / 180.0f, c = std::cos(a), s = std::sin(a);
    return {{1, 0, 0, 0, c, -s, 0, s, c, 0, 0, tz}};
}

void ExpectPoseNear(const Pose34& a, const Pose34& b, float rotation, float translation)
{
    for (int32_t i = 0; i < 9; ++i)
        EXPECT_NEAR(a.m[i], b.m[i], rotation) << i;
    for (int32_t i = 9; i < 12; ++i)
        EXPECT_NEAR(a.m[i], b.m[i], translation) << i;
}
}

// Rotations about the optical axis (with equal focal lengths) are
// similarities at any angle, and a similarity's pose is the pose it came
// from.
TEST(SimilarityAlignment, OpticalAxisRotationsAreSimilaritiesAndComeBackAsTheirPoses)
{
    const CameraCalibration camera = FullCamera();
    struct Case
    {
        float degrees, tx, ty, tz;
        int32_t level;
    } cases[] = {{0, 0, 0, 0, 0}, {30, 0, 0, 0, 0}, {-135, 0.02f, -0.01f, 0.0f, 2}, {179, 0.05f, 0.03f, 0.2f, 4},
                 {90, -0.1f, 0.0f, -0.3f, 3}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.degrees);
        const Pose34 relative = RotationZ(c.degrees, c.tx, c.ty, c.tz);
        float distortion = -1;
        const SimilarityWarp S = SimilarityFromPose(relative, camera, distortion, c.level, 1.5f);
        EXPECT_NEAR(distortion, 0.0f, 1e-3f);
        EXPECT_NEAR(S.s, 1.5f / (1.5f + c.tz), 1e-4f);
        ExpectPoseNear(PoseFromSimilarity(S, camera, c.level, 1.5f), relative, 1e-4f, 1e-4f);
    }
    float distortion = -1;
    const SimilarityWarp identity = SimilarityFromPose(RotationZ(0, 0, 0, 0), camera, distortion, 4, 1.0f);
    EXPECT_EQ(distortion, 0.0f);
    EXPECT_FLOAT_EQ(identity.r00, 1.0f);
    EXPECT_FLOAT_EQ(identity.r11, 1.0f);
    EXPECT_NEAR(identity.tx, 0.0f, 1e-5f);
    EXPECT_NEAR(identity.ty, 0.0f, 1e-5f);
    EXPECT_FLOAT_EQ(identity.s, 1.0f);
}

TEST(SimilarityAlignment, TheSameViewStaysAtTheKeyframePose)
{
    const CameraCalibration camera = FullCamera();
    const ImageBuffer image = Render(40, 30, SimilarityWarp{});
    const Pose34 keyframePose = RotationZ(10, 0.1f, -0.05f, 1.0f);
    Pose34 pose{};
    SimilarityWorkspace workspace;
    ASSERT_TRUE(AlignKeyframeSimilarity(camera, 4, 1.0f, image, keyframePose, image, keyframePose, pose,
                                        0.19607843f, 0.3f, workspace));
    ExpectPoseNear(pose, keyframePose, 1e-5f, 1e-5f);
    EXPECT_GT(workspace.pixelCount, 0);
}

// The level image is the keyframe seen after a turn about the optical axis,
// a shift and an approach; from the keyframe pose the alignment finds it.
TEST(SimilarityAlignment, FindsTheViewOfAKnownSimilarity)
{
    const CameraCalibration camera = FullCamera();
    const Pose34 keyframePose = {{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1}};
    struct Case
    {
        float degrees, tx, ty, tz;
    } cases[] = {{4, 0.03f, -0.02f, -0.04f}, {-3, -0.04f, 0.01f, 0.03f}, {0, 0.05f, 0.0f, 0.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.degrees);
        const Pose34 relative = RotationZ(c.degrees, c.tx, c.ty, c.tz);
        float distortion = 0;
        const SimilarityWarp S = SimilarityFromPose(relative, camera, distortion, 4, 1.0f);
        const ImageBuffer keyframe = Render(40, 30, SimilarityWarp{});
        const ImageBuffer level = Render(40, 30, S);
        Pose34 pose{};
        SimilarityWorkspace workspace;
        ASSERT_TRUE(AlignKeyframeSimilarity(camera, 4, 1.0f, keyframe, keyframePose, level, keyframePose, pose,
                                            0.19607843f, 0.3f, workspace));
        // Truth: relative * keyframe pose, which for this keyframe is the
        // relative pose with the keyframe's depth added.
        Pose34 truth = relative;
        truth.m[11] += 1.0f;
        ExpectPoseNear(pose, truth, 0.01f, 0.004f);
    }
}

TEST(SimilarityAlignment, RefusesWithTheKeyframePose)
{
    const CameraCalibration camera = FullCamera();
    const Pose34 keyframePose = {{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1}};
    const ImageBuffer image = Render(40, 30, SimilarityWarp{});
    SimilarityWorkspace workspace;

    // Strong perspective between the views.
    float distortion = 0;
    const Pose34 tilt = RotationX(40, 0);
    SimilarityFromPose(tilt, camera, distortion, 4, 1.0f);
    EXPECT_GT(distortion, 0.3f);
    Pose34 prior = tilt;
    prior.m[11] = 1.0f;
    Pose34 pose{};
    EXPECT_FALSE(AlignKeyframeSimilarity(camera, 4, 1.0f, image, keyframePose, image, prior, pose, 0.19607843f,
                                         0.3f, workspace));
    ExpectPoseNear(pose, keyframePose, 0, 0);

    // A plane through the camera centre has no similarity.
    const Pose34 through = RotationZ(0, 0, 0, -1.0f);
    SimilarityFromPose(through, camera, distortion, 4, 1.0f);
    EXPECT_GT(distortion, 0.3f);

    // Images of different sizes, or too low to accumulate a row.
    const ImageBuffer other = Render(40, 32, SimilarityWarp{});
    EXPECT_FALSE(AlignKeyframeSimilarity(camera, 4, 1.0f, image, keyframePose, other, keyframePose, pose,
                                         0.19607843f, 0.3f, workspace));
    ExpectPoseNear(pose, keyframePose, 0, 0);
    SimilarityWarp out;
    EXPECT_EQ(RefineSimilarity(image, other, out, workspace, SimilarityWarp{}, 20), 1e9f);
    const ImageBuffer flat = Render(40, 2, SimilarityWarp{});
    EXPECT_EQ(RefineSimilarity(flat, flat, out, workspace, SimilarityWarp{}, 20), 1e9f);
    EXPECT_EQ(workspace.pixelCount, 0);

    // A level image of another scene: the final error is above the bound.
    SimilarityWarp shifted;
    shifted.tx = 13, shifted.ty = 7;
    ImageBuffer unrelated = Render(40, 30, shifted);
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x)
            unrelated.row(y)[x] = static_cast<uint8_t>(255 - unrelated.row(y)[x]);
    EXPECT_FALSE(AlignKeyframeSimilarity(camera, 4, 1.0f, image, keyframePose, unrelated, keyframePose, pose,
                                         0.01f, 0.3f, workspace));
    ExpectPoseNear(pose, keyframePose, 0, 0);
}
}
