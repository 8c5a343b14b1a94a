#include "Tracking/SLAMMap/LineSegment.h"

#include <cmath>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMMap/Keyframe.h"

namespace VRIX
{
LineSegmentFeature::LineSegmentFeature(const float s[2], const float e[2], const float t[2])
    : start{s[0], s[1]}, end{e[0], e[1]}, third{t[0], t[1]}
{
    measure(false);
}

LineSegmentFeature::LineSegmentFeature(const float s[2], const float e[2], const float t[2], const float point[3],
                                       float referenceValue, uint16_t kindValue, uint16_t id, float weightValue)
    : start{s[0], s[1]},
      end{e[0], e[1]},
      third{t[0], t[1]},
      vector{point[0], point[1], point[2]},
      reference(referenceValue),
      kind(kindValue),
      segmentId(id),
      weight(weightValue)
{
    measure(true);
}

void LineSegmentFeature::measure(bool perPixel)
{
    const float dx = end[0] - start[0], dy = end[1] - start[1];
    const float squared = dx * dx + dy * dy;
    if (!std::isfinite(squared))
        return;
    lengthSquared = squared;
    direction[0] = dx;
    direction[1] = dy;
    if (squared < 1e-6f)
        return;
    length = std::sqrt(squared);
    direction[0] = dx / length;
    direction[1] = dy / length;
    if (!perPixel || length > kLongestSampled)
        return;
    const auto whole = static_cast<uint64_t>(length);
    if (!pixels.reserve(whole))
        return;
    for (uint64_t k = 0; k < whole; ++k)
    {
        const float step = static_cast<float>(k);
        pixels.pushBack(LinePoint{static_cast<int32_t>(start[0] + step * direction[0]),
                                  static_cast<int32_t>(start[1] + step * direction[1])});
    }
}

bool LineSegment::make(LineSegmentFeature* segment, const CameraCalibration& camera, bool undistort)
{
    if (segment == nullptr || !(camera.focalX > 0) || !(camera.focalY > 0) || !std::isfinite(camera.focalX) ||
        !std::isfinite(camera.focalY))
        return false;
    Vec2 a{(segment->start[0] - camera.principalX) / camera.focalX,
           (segment->start[1] - camera.principalY) / camera.focalY};
    Vec2 b{(segment->end[0] - camera.principalX) / camera.focalX, (segment->end[1] - camera.principalY) / camera.focalY};
    if (undistort)
    {
        a = camera.undistort(a);
        b = camera.undistort(b);
    }
    // (y0 - y1, x1 - x0) is the line's normal; no line runs through one
    // point, and a value that is not finite would reach the planes.
    const double nx = static_cast<double>(a.y) - b.y, ny = static_cast<double>(b.x) - a.x;
    const double norm = std::sqrt(nx * nx + ny * ny);
    if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y) ||
        !std::isfinite(norm) || norm == 0)
        return false;
    x0 = a.x;
    y0 = a.y;
    x1 = b.x;
    y1 = b.y;
    const double o = static_cast<double>(a.x) * b.y - static_cast<double>(a.y) * b.x;
    const double along = nx * segment->third[0] + ny * segment->third[1];
    // The coefficients n / o, negated when they point against the third
    // value: n |1 / o| turned the third value's way (o's way when the third
    // value is perpendicular). a x + b y = -1 holds on no line through the
    // origin: there they grow without bound along n (0 stays 0 rather than
    // 0 / 0).
    const double sign = along < 0 ? -1.0 : along > 0 ? 1.0 : o < 0 ? -1.0 : 1.0;
    const double n[2] = {nx, ny};
    for (int i = 0; i < 2; ++i)
    {
        if (o != 0)
            lineCoeffs[i] = static_cast<float>(sign * std::fabs(1.0 / o) * n[i]);
        else
            lineCoeffs[i] = n[i] == 0 ? 0.0f : std::copysign(INFINITY, static_cast<float>(sign * n[i]));
    }
    lineNormal[0] = static_cast<float>(nx / norm);
    lineNormal[1] = static_cast<float>(ny / norm);
    lineOffset = -(x0 * lineNormal[0] + y0 * lineNormal[1]);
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
    Cross(normal, ray0, toStart);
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
    for (int i = 0; i < 3; ++i)
        centre[i] = pose.centre[i];
    keyframe = keyframeHandle;
    return true;
}
}
