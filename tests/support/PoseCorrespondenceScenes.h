#pragma once
// 2D-3D correspondences of known camera poses for the pose estimators:
// points in a box in front of the camera, their exact (or noisy)
// normalised observations, outliers seen at random places, the quality
// keys the map's owner writes (1050 - 512 x a descriptor distance: true
// matches closer on the whole) and the point's normal towards the camera.
// Header only: the map tests and the SLAM benchmark both use it.
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/SLAMMap/Estimators/PoseEstimatorHooks.h"

namespace orvex::test
{
struct PoseScene
{
    float truth[12];
    std::vector<VRIX::PoseCorrespondence> correspondences;
    std::vector<bool> inlier;
};

// Camera point of a world point under a pose (rotation rows, translation).
inline void CameraPoint(const float pose[12], const float x[3], float out[3])
{
    for (int k = 0; k < 3; ++k)
        out[k] = pose[3 * k] * x[0] + pose[3 * k + 1] * x[1] + pose[3 * k + 2] * x[2] + pose[9 + k];
}

// A camera turned 0.4 rad about (0.3, 1, -0.2) and moved by (0.2, -0.1,
// 0.5); count points whose camera depths lie in 2..4 m; every outlierEvery-th
// one (0: none) observed at a random place instead. Observations carry
// Gaussian noise of `noise` normalised units; normals point from each point
// to the camera centre (valid).
inline PoseScene MakePoseScene(int32_t count, int32_t outlierEvery, float noise, uint32_t seed)
{
    PoseScene s;
    VRIX::AxisAngleToRotation(0.3f, 1.0f, -0.2f, 0.4f, s.truth);
    s.truth[9] = 0.2f;
    s.truth[10] = -0.1f;
    s.truth[11] = 0.5f;
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::normal_distribution<float> jitter(0.0f, noise > 0.0f ? noise : 1.0f);
    // The camera centre: -R^T t.
    float centre[3];
    for (int k = 0; k < 3; ++k)
        centre[k] = -(s.truth[k] * s.truth[9] + s.truth[3 + k] * s.truth[10] + s.truth[6 + k] * s.truth[11]);
    for (int32_t i = 0; i < count; ++i)
    {
        // A camera point first, then the world point that maps onto it.
        const float depth = 3.0f + unit(random);
        const float c[3] = {0.6f * unit(random) * depth, 0.45f * unit(random) * depth, depth};
        float d[3] = {c[0] - s.truth[9], c[1] - s.truth[10], c[2] - s.truth[11]};
        VRIX::PoseCorrespondence p{};
        for (int k = 0; k < 3; ++k)
            p.point[k] = s.truth[k] * d[0] + s.truth[3 + k] * d[1] + s.truth[6 + k] * d[2];
        const bool outlier = outlierEvery > 0 && i % outlierEvery == 0;
        if (outlier)
        {
            p.observed[0] = 0.6f * unit(random);
            p.observed[1] = 0.45f * unit(random);
        }
        else
        {
            p.observed[0] = c[0] / c[2] + (noise > 0.0f ? jitter(random) : 0.0f);
            p.observed[1] = c[1] / c[2] + (noise > 0.0f ? jitter(random) : 0.0f);
        }
        const float distance = outlier ? 0.06f + 0.06f * (unit(random) + 1.0f) : 0.05f * (unit(random) + 1.0f);
        p.quality = 1050 - int32_t(distance * 512.0f);
        float n[3] = {centre[0] - p.point[0], centre[1] - p.point[1], centre[2] - p.point[2]};
        const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (int k = 0; k < 3; ++k)
            p.normal[k] = n[k] / length;
        p.normalValid = 1;
        p.pointId = uint64_t(i);
        p.featureId = uint64_t(i);
        s.correspondences.push_back(p);
        s.inlier.push_back(!outlier);
    }
    return s;
}

// Degrees and metres between two poses.
inline void PoseGap(const float a[12], const float b[12], float& degrees, float& metres)
{
    float translation = 0.0f, rotation = 0.0f;
    VRIX::PoseDifference(a, b, translation, rotation);
    degrees = rotation * 180.0f;
    metres = std::sqrt((a[9] - b[9]) * (a[9] - b[9]) + (a[10] - b[10]) * (a[10] - b[10]) +
                       (a[11] - b[11]) * (a[11] - b[11]));
}
}
