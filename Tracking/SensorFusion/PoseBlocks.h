#pragma once
#include <cstring>

// The filter's single-precision pose blocks: a rotation of 9 floats
// (row-major), a pose of 12 (the rotation, then the translation).
namespace VRIX::SensorFusion
{
inline void SetIdentityRotation(float rotation[9])
{
    std::memset(rotation, 0, 9 * sizeof(float));
    rotation[0] = rotation[4] = rotation[8] = 1.0f;
}

// The identity rotation and a zero translation.
inline void SetIdentityPose(float pose[12])
{
    std::memset(pose, 0, 12 * sizeof(float));
    SetIdentityRotation(pose);
}
}
