/*
 * Builds and combines the pose and projection matrices an application needs for OpenGL drawing.
 * Poses are 3x4 in row order and the 4x4 matrices are in column order; convertPoseToGLMatrix
 * crosses from one to the other. computeProjectionGL joins the camera's calibration, the surface
 * orientation and the reflection stored in the renderer.
 */
#include <cmath>

#include "Tracking/Api/Area.h"
#include "Tracking/Api/CameraDevice.h"
#include "Tracking/Api/Renderer.h"
#include "Tracking/Platform/Core/PlatformCore.h"

namespace VRIX::Tool
{
Matrix44F convertPoseToGLMatrix(const Matrix34F& pose)
{
    Matrix44F gl{};
    // Row order becomes column order: the translation at pose elements 3, 7 and 11 lands at 12, 13
    // and 14.
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 4; ++c)
            gl.data[r + 4 * c] = pose.data[4 * r + c];
    gl.data[15] = 1;
    return gl;
}

Matrix44F multiplyMatrix44(const Matrix44F& a, const Matrix44F& b)
{
    // Read in column order this is b times a, so a acts first on a column vector.
    Matrix44F result{};
    for (int32_t i = 0; i < 4; ++i)
        for (int32_t r = 0; r < 4; ++r)
        {
            float sum = 0;
            for (int32_t k = 0; k < 4; ++k)
                sum += b.data[r + 4 * k] * a.data[k + 4 * i];
            result.data[r + 4 * i] = sum;
        }
    return result;
}

// Goes through a unit quaternion: axis (0, 0, 2) with 90 degrees gives z * s = w = 0.7071, so m[0]
// = 0, m[1] = -1 and m[4] = 1. A null or zero axis gives the identity for a finite angle. The
// translation elements stay untouched.
void setPoseRotation(Matrix34F& pose, const float* axis, float angle)
{
    float x = axis != nullptr ? axis[0] : 0, y = axis != nullptr ? axis[1] : 0, z = axis != nullptr ? axis[2] : 0;
    const float length = std::sqrt(x * x + y * y + z * z);
    if (length > 0)
    {
        x /= length;
        y /= length;
        z /= length;
    }
    const float half = angle * 3.1415927f / 180.0f * 0.5f;
    const float s = std::sin(half), w = std::cos(half);
    x *= s;
    y *= s;
    z *= s;
    float* m = pose.data;
    m[0] = 1 - 2 * (y * y + z * z);
    m[1] = 2 * (x * y - z * w);
    m[2] = 2 * (x * z + y * w);
    m[4] = 2 * (x * y + z * w);
    m[5] = 1 - 2 * (x * x + z * z);
    m[6] = 2 * (y * z - x * w);
    m[8] = 2 * (x * z - y * w);
    m[9] = 2 * (y * z + x * w);
    m[10] = 1 - 2 * (x * x + y * y);
}

void setPoseTranslation(Matrix34F& pose, const float* translation)
{
    pose.data[3] = translation[0];
    pose.data[7] = translation[1];
    pose.data[11] = translation[2];
}

Matrix44F computeProjectionGL(const PublicCameraCalibration* calibration, float nearPlane, float farPlane)
{
    if (calibration == nullptr || calibration->deviceCalibration() == nullptr)
        return Matrix44F{};
    const DeviceCalibration& device = *calibration->deviceCalibration();
    const uint32_t orientation = static_cast<uint32_t>(PLGetSurfaceOrientation());
    Matrix44F projection = projectionForOrientation(device, orientation, nearPlane, farPlane);
    const bool frontFacing = (device.reflectionA & kReflectionHorizontal) == kReflectionHorizontal;
    mirrorProjectionForReflection(projection, Renderer::getInstance().getVideoBackgroundConfig().reflection,
                                  frontFacing, orientation);
    return projection;
}

void mirrorProjectionForReflection(Matrix44F& projection, int32_t reflection, bool frontFacing,
                                   uint32_t surfaceOrientation)
{
    const bool mirror = (reflection == 1 && !frontFacing) || (reflection == 2 && frontFacing);
    if (!mirror)
        return;
    // In column order both candidates lie in the first row, so the flip negates clip x alone.
    const int32_t element = surfaceOrientation == 0x10005014 || surfaceOrientation == 0x10005015 ? 0 : 4;
    projection.data[element] = -projection.data[element];
}
}
