#pragma once
// Sightings of 3D segments by SLAM keyframes, as the line tracker makes them:
// a keyframe placed at a centre and looking at a point, and a segment's
// sighting in it (its projected endpoints moved by pixel noise, the plane
// they span with the camera centre and the planes through each endpoint's
// ray perpendicular to it). Header only.
#include <array>
#include <cmath>
#include <random>

#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMap/MapLine.h"

namespace orvex::test
{
using LineVec3 = std::array<double, 3>;

inline LineVec3 LineCross(const LineVec3& a, const LineVec3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double LineDot(const LineVec3& a, const LineVec3& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline LineVec3 LineUnit(const LineVec3& a)
{
    const double l = std::sqrt(LineDot(a, a));
    return {a[0] / l, a[1] / l, a[2] / l};
}

// A keyframe at the centre looking at the target (y down in its image), in
// the slot (its id the same).
inline VRIX::SmartPtr<VRIX::Keyframe> KeyframeLookingAt(const LineVec3& centre, const LineVec3& target, uint16_t slot)
{
    const LineVec3 forward = LineUnit({target[0] - centre[0], target[1] - centre[1], target[2] - centre[2]});
    const LineVec3 right = LineUnit(LineCross(forward, {0, 1, 0}));
    const LineVec3 down = LineCross(forward, right);
    float r[9], t[3];
    const LineVec3 rows[3] = {right, down, forward};
    for (int i = 0; i < 3; ++i)
    {
        for (int j = 0; j < 3; ++j)
            r[i * 3 + j] = static_cast<float>(rows[i][j]);
        t[i] = static_cast<float>(-LineDot(rows[i], centre));
    }
    VRIX::SmartPtr<VRIX::Keyframe> keyframe(new VRIX::Keyframe());
    keyframe->pose.set(r, t);
    keyframe->handle = VRIX::KeyframeHandle{slot, slot};
    return keyframe;
}

// The world ray through a normalised image point of a keyframe.
inline LineVec3 RayThrough(const VRIX::Keyframe& k, double x, double y)
{
    const float* r = k.pose.rotation;
    return {r[0] * x + r[3] * y + r[6], r[1] * x + r[4] * y + r[7], r[2] * x + r[5] * y + r[8]};
}

// The plane with that normal through the keyframe's centre.
inline VRIX::LinePlane PlaneThroughCentre(const LineVec3& normal, const VRIX::Keyframe& k)
{
    const LineVec3 n = LineUnit(normal);
    const LineVec3 c{k.pose.centre[0], k.pose.centre[1], k.pose.centre[2]};
    VRIX::LinePlane plane;
    for (int i = 0; i < 3; ++i)
        plane.normal[i] = static_cast<float>(n[i]);
    plane.offset = static_cast<float>(-LineDot(n, c));
    return plane;
}

// The keyframe's sighting of segment a-b, each endpoint moved by normal noise
// of noisePixels at the focal length.
inline VRIX::LineSegment SightingOf(const VRIX::Keyframe& k, const LineVec3& a, const LineVec3& b, double noisePixels,
                                    double focal, std::mt19937& random)
{
    std::normal_distribution<double> noise(0, noisePixels / focal);
    double ends[2][2];
    const LineVec3 points[2] = {a, b};
    for (int e = 0; e < 2; ++e)
    {
        const float* r = k.pose.rotation;
        const float* t = k.pose.translation;
        const LineVec3& p = points[e];
        const double z = r[6] * p[0] + r[7] * p[1] + r[8] * p[2] + t[2];
        const double nx = noisePixels > 0 ? noise(random) : 0, ny = noisePixels > 0 ? noise(random) : 0;
        ends[e][0] = (r[0] * p[0] + r[1] * p[1] + r[2] * p[2] + t[0]) / z + nx;
        ends[e][1] = (r[3] * p[0] + r[4] * p[1] + r[5] * p[2] + t[1]) / z + ny;
    }
    VRIX::LineSegment segment;
    segment.x0 = static_cast<float>(ends[0][0]);
    segment.y0 = static_cast<float>(ends[0][1]);
    segment.x1 = static_cast<float>(ends[1][0]);
    segment.y1 = static_cast<float>(ends[1][1]);
    const LineVec3 ray0 = RayThrough(k, ends[0][0], ends[0][1]), ray1 = RayThrough(k, ends[1][0], ends[1][1]);
    const LineVec3 normal = LineCross(ray0, ray1);
    segment.plane = PlaneThroughCentre(normal, k);
    segment.startPlane = PlaneThroughCentre(LineCross(ray0, normal), k);
    segment.endPlane = PlaneThroughCentre(LineCross(ray1, normal), k);
    return segment;
}
}
