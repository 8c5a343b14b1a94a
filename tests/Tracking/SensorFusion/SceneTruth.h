#pragma once
// The SLAM scenes' truth for the filter's front end: where a feature's first
// ray meets the scene, its true pixel at a pose (distorted as the camera
// does), and percentiles of the errors.
#include <algorithm>
#include <cmath>
#include <vector>

#include "Tracking/Geometry/CameraCalibration.h"
#include "tests/support/SlamScenes.h"

namespace VRIX::SensorFusion::test
{
using orvex::test::SlamPose;
using orvex::test::SlamScene;
using orvex::test::SlamVec3;

// Where a track's first ray meets the scene, and on which surface.
struct Truth
{
    SlamVec3 point;
    int32_t surface = -1;
    double depth = 0;  // z in the first camera
};

inline Truth TruthOf(const SlamScene& scene, const SlamPose& pose, const CameraCalibration& camera, Vec2 pixel)
{
    const Vec2 n = camera.undistort(
        Vec2{(pixel.x - camera.principalX) * camera.invFocalX, (pixel.y - camera.principalY) * camera.invFocalY});
    const float* R = pose.m;
    const SlamVec3 direction{R[0] * n.x + R[3] * n.y + R[6], R[1] * n.x + R[4] * n.y + R[7],
                             R[2] * n.x + R[5] * n.y + R[8]};
    const SlamVec3 origin = pose.centre();
    Truth truth;
    const double t = scene.cast(origin, direction, &truth.surface);
    if (t <= 0)
        return Truth{};
    truth.point = {origin.x + t * direction.x, origin.y + t * direction.y, origin.z + t * direction.z};
    truth.depth = pose.toCamera(truth.point).z;
    return truth;
}

// The true pixel of a point at the pose; false behind the camera.
inline bool Project(const SlamPose& pose, const CameraCalibration& camera, SlamVec3 point, Vec2& pixel)
{
    const SlamVec3 p = pose.toCamera(point);
    if (p.z <= 1e-6)
        return false;
    const Vec2 d = camera.distort(Vec2{static_cast<float>(p.x / p.z), static_cast<float>(p.y / p.z)});
    pixel = Vec2{d.x * camera.focalX + camera.principalX, d.y * camera.focalY + camera.principalY};
    return true;
}

inline double Percentile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1))];
}

}
