/*
 * Checks the conversions between screen points in a viewport and camera frame pixels, for four
 * orientations with and without mirroring, and then the path helpers and the editor switch. The
 * orientation is state kept by SurfaceUtilities and not an argument, so a test sets it before it
 * converts. The expected numbers rest on the shared 640 by 480 video mode and the viewport below.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "Platform/ManagedRuntime/Mrt.h"
#include "tests/Scripting/Vesprin/VesprinFixture.h"

namespace vesprin_tests
{
namespace
{
using OrvexEngine::Rect;
using OrvexEngine::ScreenOrientation;
using OrvexEngine::Vector2;
using Vesprin::SurfaceUtilities;
using Vesprin::VRIXRuntimeUtilities;

using VesprinUtilities = VesprinTest;

const Vesprin::VideoModeData kMode{640, 480, 30.0f, 0};
// The offset is not zero and the two sides differ, so a forgotten origin or a swapped axis changes
// the results.
const Rect kViewport{10, 20, 320, 200};

struct OrientationCase
{
    ScreenOrientation orientation;
    bool mirrored;
    // The viewport corner that lands on camera pixel (0, 0).
    Vector2 origin;
};
// (xMin, yMin) = (10, 20), (xMax, yMax) = (330, 220).
const OrientationCase kOrientations[] = {
    {ScreenOrientation::Portrait, false, {330, 20}},        {ScreenOrientation::Portrait, true, {330, 220}},
    {ScreenOrientation::PortraitUpsideDown, false, {10, 220}}, {ScreenOrientation::PortraitUpsideDown, true, {10, 20}},
    {ScreenOrientation::LandscapeRight, false, {330, 220}}, {ScreenOrientation::LandscapeRight, true, {10, 220}},
    {ScreenOrientation::LandscapeLeft, false, {10, 20}},    {ScreenOrientation::LandscapeLeft, true, {330, 20}},
};

// Labels a failed check with the orientation's number, since all eight cases run through the same
// lines.
std::string Name(const OrientationCase& c)
{
    return std::to_string(static_cast<int>(c.orientation)) + (c.mirrored ? " mirrored" : "");
}

// Each of the eight: the corner the table names maps to pixel (0, 0), a
// screen point goes to the camera frame and back up to the rounding, and
// the two corners chosen for a rectangle build the rectangle again.
TEST_F(VesprinUtilities, EveryOrientationAndMirroringRoundTrips)
{
    for (const OrientationCase& c : kOrientations)
    {
        SurfaceUtilities::SetSurfaceOrientation(c.orientation);
        const Vesprin::Vec2I zero =
            VRIXRuntimeUtilities::ScreenSpaceToCameraFrameCoordinates(c.origin, kViewport, c.mirrored, kMode);
        EXPECT_EQ(zero.x, 0) << Name(c);
        EXPECT_EQ(zero.y, 0) << Name(c);

        // A fractional point inside the viewport, so the conversion has to round. In unmirrored
        // LandscapeLeft x is (107.3 - 10) * 640 / 320 = 194.6; pixel 194 or 195 goes back to 107
        // or 107.5, both within the tolerance.
        const Vector2 point{107.3f, 151.9f};
        const Vesprin::Vec2I pixel =
            VRIXRuntimeUtilities::ScreenSpaceToCameraFrameCoordinates(point, kViewport, c.mirrored, kMode);
        const Vector2 back = VRIXRuntimeUtilities::CameraFrameToScreenSpaceCoordinates(
            Vector2{float(pixel.x), float(pixel.y)}, kViewport, c.mirrored, kMode);
        // One camera pixel is at most 320/480 or 200/480 of a screen unit here.
        EXPECT_NEAR(back.x, point.x, 0.5f) << Name(c);
        EXPECT_NEAR(back.y, point.y, 0.5f) << Name(c);

        const Rect rect{40, 60, 100, 50};
        Vector2 topLeft, bottomRight;
        VRIXRuntimeUtilities::SelectRectTopLeftAndBottomRightForLandscapeLeft(rect, c.mirrored, topLeft, bottomRight);
        const Vesprin::Vec2I tl =
            VRIXRuntimeUtilities::ScreenSpaceToCameraFrameCoordinates(topLeft, kViewport, c.mirrored, kMode);
        const Vesprin::Vec2I br =
            VRIXRuntimeUtilities::ScreenSpaceToCameraFrameCoordinates(bottomRight, kViewport, c.mirrored, kMode);
        // Whatever the orientation, the corner chosen as top left must have the smaller camera
        // coordinates on both axes. Strictly smaller also rules out a collapsed rectangle.
        EXPECT_LT(tl.x, br.x) << Name(c);
        EXPECT_LT(tl.y, br.y) << Name(c);
        const Rect again = VRIXRuntimeUtilities::CalculateRectFromLandscapeLeftCorners(topLeft, bottomRight, c.mirrored);
        // Exact comparison works because the edges 40, 60, 140 and 110 are small whole numbers,
        // which floats hold and subtract without rounding.
        EXPECT_EQ(again.x(), rect.x()) << Name(c);
        EXPECT_EQ(again.y(), rect.y()) << Name(c);
        EXPECT_EQ(again.width(), rect.width()) << Name(c);
        EXPECT_EQ(again.height(), rect.height()) << Name(c);
    }
}

TEST_F(VesprinUtilities, TheFarEdgeIsOnePastTheLastPixelAndUnknownIsLandscapeLeft)
{
    SurfaceUtilities::SetSurfaceOrientation(ScreenOrientation::Unknown);
    const Vesprin::Vec2I far =
        VRIXRuntimeUtilities::ScreenSpaceToCameraFrameCoordinates(Vector2{330, 220}, kViewport, false, kMode);
    // (330 - 10) * 640 / 320 = 640, while the last column is 639. A caller that indexes pixels
    // with the result must handle this edge itself.
    EXPECT_EQ(far.x, 640);
    EXPECT_EQ(far.y, 480);
    // Unknown converts like LandscapeLeft but still counts as portrait in this query, so the query
    // does not tell which mapping is in use.
    EXPECT_TRUE(VRIXRuntimeUtilities::get_IsPortraitOrientation());
    SurfaceUtilities::SetSurfaceOrientation(ScreenOrientation::LandscapeRight);
    EXPECT_TRUE(VRIXRuntimeUtilities::get_IsLandscapeOrientation());
    EXPECT_FALSE(VRIXRuntimeUtilities::get_IsPortraitOrientation());
}

TEST_F(VesprinUtilities, BoxesScaleTheirHalfExtentsAndTurnTheirRotationIntoDegrees)
{
    SurfaceUtilities::SetSurfaceOrientation(ScreenOrientation::Portrait);
    const Vesprin::OrientedBoundingBox box{Vector2{320, 240}, Vector2{48, 64}, 3.1415927f / 2};
    const Vesprin::OrientedBoundingBox plain =
        VRIXRuntimeUtilities::CameraFrameToScreenSpaceCoordinates(box, kViewport, false, kMode);
    // The box comes in at pi / 2, or 90 degrees, and Portrait gives 180; mirrored, the same box
    // gives 0.
    EXPECT_FLOAT_EQ(plain.Rotation, 180.0f);
    // Portrait: x by width / H, y by height / W, not swapped.
    EXPECT_FLOAT_EQ(plain.HalfExtents.x, 48 * 320.0f / 480);
    // The numbers are 48 * 320 / 480 = 32 and 64 * 200 / 640 = 20.
    EXPECT_FLOAT_EQ(plain.HalfExtents.y, 64 * 200.0f / 640);
    // (320, 240) is the middle of the camera frame and lands on the middle of the viewport, 10 +
    // 160 and 20 + 100.
    EXPECT_FLOAT_EQ(plain.Center.x, 170);
    EXPECT_FLOAT_EQ(plain.Center.y, 120);
    const Vesprin::OrientedBoundingBox mirrored =
        VRIXRuntimeUtilities::CameraFrameToScreenSpaceCoordinates(box, kViewport, true, kMode);
    // EXPECT_FLOAT_EQ allows almost no error around zero, and a rounded pi does not cancel
    // exactly, so this check uses an absolute tolerance.
    EXPECT_NEAR(mirrored.Rotation, 0.0f, 1e-5f);
}

// A zero-sized viewport or video mode: no division by zero turned into an
// integer, the camera pixel (0, 0) or the viewport's origin.
TEST_F(VesprinUtilities, ZeroSizedViewportsAndVideoModesGiveTheOrigin)
{
    SurfaceUtilities::SetSurfaceOrientation(ScreenOrientation::LandscapeLeft);
    const Vesprin::Vec2I pixel =
        VRIXRuntimeUtilities::ScreenSpaceToCameraFrameCoordinates(Vector2{50, 60}, Rect{10, 20, 0, 200}, false, kMode);
    EXPECT_EQ(pixel.x, 0);
    // Only the width is zero, yet y is 0 too; with the usual scaling it would be (60 - 20) * 480 /
    // 200 = 96. One empty side sends the whole point to the origin.
    EXPECT_EQ(pixel.y, 0);
    const Vesprin::VideoModeData none{0, 0, 0, 0};
    const Vector2 point = VRIXRuntimeUtilities::CameraFrameToScreenSpaceCoordinates(Vector2{5, 5}, kViewport, false, none);
    EXPECT_EQ(point.x, 10);
    EXPECT_EQ(point.y, 20);
    const Vesprin::OrientedBoundingBox box = VRIXRuntimeUtilities::CameraFrameToScreenSpaceCoordinates(
        Vesprin::OrientedBoundingBox{Vector2{1, 1}, Vector2{2, 2}, 0}, kViewport, false, none);
    EXPECT_EQ(box.HalfExtents.x, 0);
    // Far outside an integer: the nearest one, not undefined behaviour.
    const Vesprin::Vec2I huge = VRIXRuntimeUtilities::ScreenSpaceToCameraFrameCoordinates(
        Vector2{3e38f, -3e38f}, kViewport, false, kMode);
    // Converting a float outside the integer's range is undefined in C++, so the value has to be
    // limited before the cast. Each axis goes to the limit on its own side.
    EXPECT_EQ(huge.x, std::numeric_limits<int32_t>::max());
    EXPECT_EQ(huge.y, std::numeric_limits<int32_t>::min());
}

TEST_F(VesprinUtilities, PathPieces)
{
    const struct
    {
        const char* path;
        const char* fileName;
        const char* extension;
    } cases[] = {
        {"VRIX/Toys.xml", "Toys.xml", "xml"},
        {"Toys", "Toys", ""},
        {"data/set.v2/Toys", "Toys", "v2/Toys"},
        {"folder/", "", ""},
        {"a.b.c", "a.b.c", "c"},
    };
    // Both functions return the named piece and do not remove it. The file name is what follows
    // the last slash, empty for "folder/". The extension is what follows the last dot of the whole
    // path, slashes included, so "data/set.v2/Toys" gives "v2/Toys"; without a dot it is empty.
    for (const auto& c : cases)
    {
        EXPECT_EQ(mrt::StringToUtf8(VRIXRuntimeUtilities::StripFileNameFromPath(mrt::StringNew(c.path))), c.fileName)
            << c.path;
        EXPECT_EQ(mrt::StringToUtf8(VRIXRuntimeUtilities::StripExtensionFromPath(mrt::StringNew(c.path))), c.extension)
            << c.path;
    }
}

TEST_F(VesprinUtilities, TheKitIsEnabledOutsideTheEditor)
{
    EXPECT_FALSE(VRIXRuntimeUtilities::IsPlayMode());
    EXPECT_TRUE(VRIXRuntimeUtilities::IsVRIXEnabled());
    // The flag is read at each call and not cached, so both answers flip within the same test.
    g_Editor = 1;
    EXPECT_TRUE(VRIXRuntimeUtilities::IsPlayMode());
    EXPECT_FALSE(VRIXRuntimeUtilities::IsVRIXEnabled());
}
}
}
