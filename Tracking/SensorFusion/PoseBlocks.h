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

// R_a R_b^T of two poses' rotations (world to camera: the rotation from
// camera b to camera a), not yet orthonormalised.
inline void RelativeRotation(const float a[12], const float b[12], float out[9])
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[3 * i + j] = a[3 * i] * b[3 * j] + a[3 * i + 1] * b[3 * j + 1] + a[3 * i + 2] * b[3 * j + 2];
}

// a o b: rotation R_a R_b, translation R_a t_b + t_a.
inline void ComposePoses(const float a[12], const float b[12], float out[12])
{
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
            out[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
        out[9 + r] = a[3 * r] * b[9] + a[3 * r + 1] * b[10] + a[3 * r + 2] * b[11] + a[9 + r];
    }
}
}
