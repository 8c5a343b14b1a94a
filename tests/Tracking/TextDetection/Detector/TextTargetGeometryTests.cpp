// Stored words of text targets in the camera image: composed poses, the
// projected corners against the regions, and the result's oriented box.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/TextDetection/Hooks/TextTargetGeometry.h"

using namespace VRIX;
using namespace VRIX::TextDetection;

namespace
{
CameraCalibration Camera()
{
    CameraCalibration camera;
    camera.width = 640;
    camera.height = 480;
    camera.focalX = camera.focalY = 500;
    camera.principalX = 320;
    camera.principalY = 240;
    return camera;
}

// A turn by angle about the viewing axis, then the translation.
void TurnedPose(float angle, float tx, float ty, float tz, float pose[12])
{
    const float c = std::cos(angle), s = std::sin(angle);
    const float values[12] = {c, -s, 0, s, c, 0, 0, 0, 1, tx, ty, tz};
    std::copy(values, values + 12, pose);
}
}

TEST(TextTargetGeometry, WordsProjectThroughTheirTargetAgainstTheRegions)
{
    const CameraCalibration camera = Camera();
    float target[12], word[12], pose[12];
    TurnedPose(0, 0, 0, 2, target);
    TurnedPose(0, 0.1f, 0, 0, word);
    ComposeWordPose(target, word, pose);
    Vec2F corners[4];
    ASSERT_TRUE(ProjectWordCorners(pose, Vec2F{{0.4f, 0.1f}}, camera, corners));
    const PixelBounds b = BoundsOf(corners);
    EXPECT_FLOAT_EQ(b.x0, 295);
    EXPECT_FLOAT_EQ(b.x1, 345 + 50);
    EXPECT_FLOAT_EQ(b.y0, 227.5f);
    EXPECT_FLOAT_EQ(b.y1, 252.5f);

    struct Case
    {
        PixelBounds region;
        bool meets, leaves;
    };
    const Case cases[] = {
        {{0, 640, 0, 480}, true, false},
        {{395, 500, 0, 480}, true, true},  // touching the region's left edge
        {{396, 500, 0, 480}, false, true},
        {{0, 640, 253, 480}, false, true},
        {{295, 395, 227.5f, 252.5f}, true, false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(BoundsMeetRegion(b, c.region), c.meets) << c.region.x0 << " " << c.region.y0;
        EXPECT_EQ(BoundsLeaveRegion(b, c.region), c.leaves) << c.region.x0 << " " << c.region.y0;
    }

    // The composed rotation is orthonormal again after a drifted target.
    float drifted[12];
    TurnedPose(0.3f, 0, 0, 2, drifted);
    for (int i = 0; i < 9; ++i)
        drifted[i] *= 1.01f;
    TurnedPose(0.2f, 0, 0, 0, word);
    ComposeWordPose(drifted, word, pose);
    for (int r = 0; r < 3; ++r)
        EXPECT_NEAR(std::hypot(pose[r * 3], pose[r * 3 + 1], pose[r * 3 + 2]), 1.0, 1e-5);
    EXPECT_NEAR(std::atan2(pose[3], pose[0]), 0.5, 1e-5);

    // A corner behind the camera has no place in the image.
    TurnedPose(0, 0, 0, -2, pose);
    EXPECT_FALSE(ProjectWordCorners(pose, Vec2F{{0.4f, 0.1f}}, camera, corners));
}

TEST(TextTargetGeometry, TheResultBoxTurnsWithTheWordAndFoldsIntoAHalfTurn)
{
    const CameraCalibration camera = Camera();
    const double pi = std::numbers::pi;
    struct Case
    {
        double angle, rotation;
    };
    const Case cases[] = {{0, 0}, {pi / 6, pi / 6}, {-pi / 3, -pi / 3}, {2 * pi / 3, -pi / 3}, {pi, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.angle);
        float pose[12];
        TurnedPose(float(c.angle), 0.2f, -0.1f, 2, pose);
        const WordBox box = WordBoxAtPose(pose, Vec2F{{0.4f, 0.1f}}, camera);
        EXPECT_NEAR(box.centre.data[0], 370, 1e-3);
        EXPECT_NEAR(box.centre.data[1], 215, 1e-3);
        EXPECT_NEAR(box.halfExtents.data[0], 50, 1e-3);
        EXPECT_NEAR(box.halfExtents.data[1], 12.5, 1e-3);
        EXPECT_NEAR(box.rotation, c.rotation, 1e-5);
    }

    // Seen edge on (the word's x axis along the viewing axis) the right and
    // left midpoints meet: no box. Behind the camera: none either.
    const float edgeOn[12] = {0, 0, -1, 0, 1, 0, 1, 0, 0, 0, 0, 2};
    const float behind[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -2};
    for (const float* pose : {edgeOn, behind})
    {
        const WordBox box = WordBoxAtPose(pose, Vec2F{{0.4f, 0.1f}}, camera);
        EXPECT_EQ(box.centre.data[0], 0);
        EXPECT_EQ(box.centre.data[1], 0);
        EXPECT_EQ(box.halfExtents.data[0], 0);
        EXPECT_EQ(box.halfExtents.data[1], 0);
        EXPECT_EQ(box.rotation, 0);
    }
}
