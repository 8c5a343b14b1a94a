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
bool ProjectPlanePoint(const float pose[12], float x, float y, const CameraCalibration& camera, double out[2])
{
    const double cx = double(pose[0]) * x + double(pose[1]) * y + pose[9];
    const double cy = double(pose[3]) * x + double(pose[4]) * y + pose[10];
    const double cz = double(pose[6]) * x + double(pose[7]) * y + pose[11];
    if (!(cz > 0.0))
        return false;
    out[0] = camera.focalX * cx / cz + camera.principalX;
    out[1] = camera.focalY * cy / cz + camera.principalY;
    return std::isfinite(out[0]) && std::isfinite(out[1]);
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

bool BoundsLeaveRegion(const PixelBounds& b, const PixelBounds& region)
{
    return b.x0 < region.x0 || b.x1 > region.x1 || b.y0 < region.y0 || b.y1 > region.y1;
}

WordBox WordBoxAtPose(const float pose[12], Vec2F size, const CameraCalibration& camera)
{
    WordBox box{};
    const float hx = size.data[0] / 2, hy = size.data[1] / 2;
    double top[2], right[2], bottom[2], left[2];
    if (!ProjectPlanePoint(pose, 0, hy, camera, top) || !ProjectPlanePoint(pose, hx, 0, camera, right) ||
        !ProjectPlanePoint(pose, 0, -hy, camera, bottom) || !ProjectPlanePoint(pose, -hx, 0, camera, left))
        return box;
    // top + s (bottom - top) = right + u (left - right).
    const double ax = bottom[0] - top[0], ay = bottom[1] - top[1];
    const double bx = left[0] - right[0], by = left[1] - right[1];
    const double cross = ax * by - ay * bx;
    if (cross == 0.0)
        return box;
    const double s = ((right[0] - top[0]) * by - (right[1] - top[1]) * bx) / cross;
    const double centreX = top[0] + s * ax, centreY = top[1] + s * ay;
    const double dx = right[0] - centreX, dy = right[1] - centreY;
    const double length = std::hypot(dx, dy);
    double rotation = 0.0;
    if (length > 0.0)
    {
        rotation = std::acos(std::fmax(-1.0, std::fmin(1.0, dy / length))) - std::numbers::pi / 2;
        if (dx >= 0.0)
            rotation = -rotation;
    }
    box.centre = Vec2F{{float(centreX), float(centreY)}};
    box.halfExtents = Vec2F{{float(length), float(std::hypot(top[0] - centreX, top[1] - centreY))}};
    box.rotation = float(rotation);
    return box;
}
}
