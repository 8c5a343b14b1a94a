#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Runtime/Galvrin/GalvrinMath.h"

// Double-precision rotations and the comparisons the pose solvers' tests share.
namespace pose_checks
{
using galvrin::float4;

// The turn by angle (radians) about axis 0, 1 or 2.
inline float4 About(int axis, double angle)
{
    float4 q{0.0f, 0.0f, 0.0f, float(std::cos(angle / 2))};
    (axis == 0 ? q.x : axis == 1 ? q.y : q.z) = float(std::sin(angle / 2));
    return q;
}

// The angle a unit quaternion turns by, in [0, pi].
inline double AngleOf(const float4& q)
{
    return 2.0 * std::atan2(std::sqrt(double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z), std::fabs(q.w));
}

// x, y and z within tolerance.
inline void ExpectNear(const float4& expected, const float4& actual, float tolerance, const std::string& what)
{
    EXPECT_NEAR(expected.x, actual.x, tolerance) << what;
    EXPECT_NEAR(expected.y, actual.y, tolerance) << what;
    EXPECT_NEAR(expected.z, actual.z, tolerance) << what;
}

// The same rotation (either sign of the quaternion), component by component.
inline void ExpectRotation(const float4& expected, const float4& actual, float tolerance, const std::string& what)
{
    const float sign = expected.x * actual.x + expected.y * actual.y + expected.z * actual.z + expected.w * actual.w < 0
                           ? -1.0f
                           : 1.0f;
    EXPECT_NEAR(expected.x, sign * actual.x, tolerance) << what;
    EXPECT_NEAR(expected.y, sign * actual.y, tolerance) << what;
    EXPECT_NEAR(expected.z, sign * actual.z, tolerance) << what;
    EXPECT_NEAR(expected.w, sign * actual.w, tolerance) << what;
}
}
