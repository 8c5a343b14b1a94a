/*
 * Projects a word's flat rectangle into pixels and describes the outcome as four corners, as
 * axis-aligned bounds or as an oriented box. A composed word pose goes through a pinhole
 * projection in double precision, and the resulting corners feed the bounds that are tested
 * against a region. In the twelve floats of a pose, 0 to 8 are the rotation and 9 to 11 the
 * translation. The functions share no state; what ties them together is that layout and the fixed
 * corner order.
 */
#include "Tracking/TextDetection/Hooks/TextTargetGeometry.h"

#include <cmath>
#include <numbers>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Geometry/PoseMath.h"

namespace VRIX::TextDetection
{
namespace
{
// The point (x, y, 0) of the word's plane in the image; false at or behind
// the camera.
bool ProjectCameraPoint(double cx, double cy, double cz, const CameraCalibration& camera, double out[2])
{
    // Written as a negated test so that a NaN depth is refused along with zero and negative ones,
    // before the division below.
    if (!(cz > 0.0))
        return false;
    out[0] = camera.focalX * cx / cz + camera.principalX;
    out[1] = camera.focalY * cy / cz + camera.principalY;
    return std::isfinite(out[0]) && std::isfinite(out[1]);
}

bool ProjectPlanePoint(const float pose[12], float x, float y, const CameraCalibration& camera, double out[2])
{
    // The plane has z = 0, so the rotation's third column (pose 2, 5 and 8) drops out of the sums.
    const double cx = double(pose[0]) * x + double(pose[1]) * y + pose[9];
    const double cy = double(pose[3]) * x + double(pose[4]) * y + pose[10];
    const double cz = double(pose[6]) * x + double(pose[7]) * y + pose[11];
    return ProjectCameraPoint(cx, cy, cz, camera, out);
}

// The box from the images of the centre and the top and right midpoints.
// The lines through opposite side midpoints meet at the image of the
// word's centre (a projection keeps lines and where they meet), so the
// centre's image is the box's centre.
WordBox BoxOfImagePoints(const double centre[2], const double top[2], const double right[2])
{
    WordBox box{};
    const double dx = right[0] - centre[0], dy = right[1] - centre[1];
    const double ux = top[0] - centre[0], uy = top[1] - centre[1];
    // The two lines are parallel (or one is a point): no box.
    if (ux * dy - uy * dx == 0.0)
        return box;
    // Plain roots: the box's sides are floats, so hypot's range buys nothing.
    const double length = std::sqrt(dx * dx + dy * dy);
    // The acos term measures the direction from the y axis, and the sign flip for dx >= 0 folds
    // opposite directions onto one angle. Direction (1, 1) gives pi/4 - pi/2, negated to +pi/4;
    // (-1, -1) gives 3pi/4 - pi/2 = +pi/4 as well. The clamp keeps a quotient that rounding pushed
    // past 1 inside acos's domain.
    double rotation = std::acos(std::fmax(-1.0, std::fmin(1.0, dy / length))) - std::numbers::pi / 2;
    if (dx >= 0.0)
        rotation = -rotation;
    box.centre = Vec2F{{float(centre[0]), float(centre[1])}};
    box.halfExtents = Vec2F{{float(length), float(std::sqrt(ux * ux + uy * uy))}};
    box.rotation = float(rotation);
    return box;
}
}

void ComposeWordPose(const float target[12], const float word[12], float out[12])
{
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
            out[r * 3 + c] = target[r * 3] * word[c] + target[r * 3 + 1] * word[3 + c] + target[r * 3 + 2] * word[6 + c];
        out[9 + r] = target[r * 3] * word[9] + target[r * 3 + 1] * word[10] + target[r * 3 + 2] * word[11] +
                     target[9 + r];
    }
    // Float products leave the rows slightly off unit length and right angles; this restores a
    // rotation.
    OrthonormalizeRotation(out);
}

bool ProjectWordCorners(const float pose[12], Vec2F size, const CameraCalibration& camera, Vec2F corners[4])
{
    const float hx = size.data[0] / 2, hy = size.data[1] / 2;
    const float signs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    double points[4][2];
    for (int i = 0; i < 4; ++i)
        if (!ProjectPlanePoint(pose, signs[i][0] * hx, signs[i][1] * hy, camera, points[i]))
            return false;
    // Copied only after all four projected, which is what leaves the caller's corners untouched on
    // failure.
    for (int i = 0; i < 4; ++i)
        corners[i] = Vec2F{{float(points[i][0]), float(points[i][1])}};
    return true;
}

PixelBounds BoundsOf(const Vec2F corners[4])
{
    PixelBounds b{corners[0].data[0], corners[0].data[0], corners[0].data[1], corners[0].data[1]};
    for (int i = 1; i < 4; ++i)
    {
        b.x0 = std::fmin(b.x0, corners[i].data[0]);
        b.x1 = std::fmax(b.x1, corners[i].data[0]);
        b.y0 = std::fmin(b.y0, corners[i].data[1]);
        b.y1 = std::fmax(b.y1, corners[i].data[1]);
    }
    return b;
}

bool BoundsMeetRegion(const PixelBounds& b, const PixelBounds& region)
{
    return b.x0 <= region.x1 && b.x1 >= region.x0 && b.y1 >= region.y0 && b.y0 <= region.y1;
}

// Not the opposite of BoundsMeetRegion: bounds from 90 to 120 against a region from 0 to 100 both
// meet it and leave it. Touching an edge exactly does not count as leaving.
bool BoundsLeaveRegion(const PixelBounds& b, const PixelBounds& region)
{
    return b.x0 < region.x0 || b.x1 > region.x1 || b.y0 < region.y0 || b.y1 > region.y1;
}

WordBox WordBoxAtPose(const float pose[12], Vec2F size, const CameraCalibration& camera)
{
    const float hx = size.data[0] / 2, hy = size.data[1] / 2;
    double centre[2], top[2], right[2];
    if (!ProjectPlanePoint(pose, 0, 0, camera, centre) || !ProjectPlanePoint(pose, 0, hy, camera, top) ||
        !ProjectPlanePoint(pose, hx, 0, camera, right))
        return WordBox{};
    return BoxOfImagePoints(centre, top, right);
}

// The return value speaks for the corners only. On false neither output is written; on true the
// box may still be all zero.
bool PlaceWordCorners(const float pose[12], Vec2F size, const CameraCalibration& camera, Vec2F corners[4],
                      WordBox& box)
{
    const float hx = size.data[0] / 2, hy = size.data[1] / 2;
    const float signs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    double points[4][3], image[4][2];
    for (int i = 0; i < 4; ++i)
    {
        const float x = signs[i][0] * hx, y = signs[i][1] * hy;
        points[i][0] = double(pose[0]) * x + double(pose[1]) * y + pose[9];
        points[i][1] = double(pose[3]) * x + double(pose[4]) * y + pose[10];
        points[i][2] = double(pose[6]) * x + double(pose[7]) * y + pose[11];
        if (!ProjectCameraPoint(points[i][0], points[i][1], points[i][2], camera, image[i]))
            return false;
    }
    for (int i = 0; i < 4; ++i)
        corners[i] = Vec2F{{float(image[i][0]), float(image[i][1])}};
    // The midpoints in the camera are the corners' means; the centre is the
    // translation.
    double centre[2], top[2], right[2];
    // The means are taken before the division by depth, since perspective does not keep midpoints.
    // With focal length 1 and principal point 0, ends at x = 1 and depths 1 and 3 project to 1 and
    // 1/3, mean 0.67, while their midpoint at depth 2 projects to 0.5. Corners 2 and 3 bound the
    // top side, 1 and 2 the right side.
    if (!ProjectCameraPoint(pose[9], pose[10], pose[11], camera, centre) ||
        !ProjectCameraPoint((points[2][0] + points[3][0]) / 2, (points[2][1] + points[3][1]) / 2,
                            (points[2][2] + points[3][2]) / 2, camera, top) ||
        !ProjectCameraPoint((points[1][0] + points[2][0]) / 2, (points[1][1] + points[2][1]) / 2,
                            (points[1][2] + points[2][2]) / 2, camera, right))
        box = WordBox{};
    else
        box = BoxOfImagePoints(centre, top, right);
    return true;
}
}
