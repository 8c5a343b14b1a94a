#pragma once
#include <cstring>

// The filter's single-precision pose blocks: a rotation of 9 floats
// (row-major), a pose of 12 (the rotation, then the translation); and its
// 3-vectors of doubles.
namespace VRIX::SensorFusion
{
inline void SetIdentityRotation(float rotation[9])
{
    std::memset(rotation, 0, 9 * sizeof(float));
    rotation[0] = rotation[4] = rotation[8] = 1.0f;
}

inline void Copy3(double* out, const double* values)
{
    out[0] = values[0];
    out[1] = values[1];
    out[2] = values[2];
}

// The identity rotation and a zero translation.
inline void SetIdentityPose(float pose[12])
{
    std::memset(pose, 0, 12 * sizeof(float));
    SetIdentityRotation(pose);
}

// (R^T, -R^T t): a pose's inverse, either way round.
inline void InvertPose(const float pose[12], float out[12])
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[3 * i + j] = pose[3 * j + i];
    for (int i = 0; i < 3; ++i)
        out[9 + i] = -(out[3 * i] * pose[9] + out[3 * i + 1] * pose[10] + out[3 * i + 2] * pose[11]);
}
}
