#include "Tracking/SLAMMap/LineSegment.h"

#include <cmath>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMMap/Keyframe.h"

namespace VRIX
{
LineSegmentFeature::LineSegmentFeature(const float s[2], const float e[2], const float t[2])
    : start{s[0], s[1]}, end{e[0], e[1]}, third{t[0], t[1]}
{
    const float dx = end[0] - start[0], dy = end[1] - start[1];
    const float l = std::sqrt(dx * dx + dy * dy);
    if (std::isfinite(l) && l > 0)
    {
        length = l;
        direction[0] = dx / l;
        direction[1] = dy / l;
    }
}

bool LineSegment::make(LineSegmentFeature* segment, const CameraCalibration& camera)
{
    if (segment == nullptr || !(camera.focalX > 0) || !(camera.focalY > 0) || !std::isfinite(camera.focalX) ||
        !std::isfinite(camera.focalY))
        return false;
    const Vec2 a = camera.undistort({(segment->start[0] - camera.principalX) / camera.focalX,
                                     (segment->start[1] - camera.principalY) / camera.focalY});
    const Vec2 b = camera.undistort(
        {(segment->end[0] - camera.principalX) / camera.focalX, (segment->end[1] - camera.principalY) / camera.focalY});
    x0 = a.x;
    y0 = a.y;
    x1 = b.x;
    y1 = b.y;
    feature = SmartPtr<LineSegmentFeature>(segment);
    return true;
}

namespace
{
void Cross(const double a[3], const double b[3], double out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// The unit normal's plane through the centre; false for a normal too small to
// trust.
bool PlaneThrough(const double normal[3], const float centre[3], double floor, LinePlane& out)
{
    const double l = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    if (!std::isfinite(l) || !(l > floor))
        return false;
    double d = 0;
    for (int i = 0; i < 3; ++i)
    {
        out.normal[i] = static_cast<float>(normal[i] / l);
        d += normal[i] / l * centre[i];
    }
    out.offset = static_cast<float>(-d);
    return true;
}
}

bool LineSegment::setCameraPose(const KeyframePose& pose, KeyframeHandle keyframeHandle)
{
    // World rays through the endpoints: R^T (x, y, 1).
    const float* r = pose.rotation;
    const double ray0[3] = {r[0] * x0 + r[3] * y0 + r[6], r[1] * x0 + r[4] * y0 + r[7], r[2] * x0 + r[5] * y0 + r[8]};
    const double ray1[3] = {r[0] * x1 + r[3] * y1 + r[6], r[1] * x1 + r[4] * y1 + r[7], r[2] * x1 + r[5] * y1 + r[8]};
    double normal[3], toStart[3], toEnd[3];
    Cross(ray0, ray1, normal);
    Cross(ray0, normal, toStart);
    Cross(ray1, normal, toEnd);
    // Rays closer than about 1e-6 rad span no plane worth fitting to.
    const double n0 = std::sqrt(ray0[0] * ray0[0] + ray0[1] * ray0[1] + ray0[2] * ray0[2]);
    const double n1 = std::sqrt(ray1[0] * ray1[0] + ray1[1] * ray1[1] + ray1[2] * ray1[2]);
    LinePlane planes[3];
    if (!PlaneThrough(normal, pose.centre, 1e-6 * n0 * n1, planes[0]) ||
        !PlaneThrough(toStart, pose.centre, 0, planes[1]) || !PlaneThrough(toEnd, pose.centre, 0, planes[2]))
        return false;
    plane = planes[0];
    startPlane = planes[1];
    endPlane = planes[2];
    keyframe = keyframeHandle;
    return true;
}
}
