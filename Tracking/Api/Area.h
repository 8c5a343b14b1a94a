#pragma once
#include <cstdint>

#include "Tracking/Api/Base/ApiTypes.h"

namespace VRIX
{
// The public areas (virtual-button areas, letter boxes, text regions).
// Corners may come in any order: nothing is checked.
class Area
{
public:
    enum Type
    {
        RECTANGLE = 0,
        RECTANGLE_INT = 1
    };
    virtual int32_t getType() const = 0;
    virtual ~Area() = default;
};

template<class Value, int32_t AreaType>
class RectangleOf : public Area
{
public:
    RectangleOf() = default;
    RectangleOf(Value leftTopX, Value leftTopY, Value rightBottomX, Value rightBottomY)
        : m_LeftTopX(leftTopX), m_LeftTopY(leftTopY), m_RightBottomX(rightBottomX), m_RightBottomY(rightBottomY)
    {
    }
    int32_t getType() const override { return AreaType; }
    Value getLeftTopX() const { return m_LeftTopX; }
    Value getLeftTopY() const { return m_LeftTopY; }
    Value getRightBottomX() const { return m_RightBottomX; }
    Value getRightBottomY() const { return m_RightBottomY; }

private:
    Value m_LeftTopX = 0;
    Value m_LeftTopY = 0;
    Value m_RightBottomX = 0;
    Value m_RightBottomY = 0;
};

using Rectangle = RectangleOf<float, Area::RECTANGLE>;
using RectangleInt = RectangleOf<int32_t, Area::RECTANGLE_INT>;

class PublicCameraCalibration;

namespace Tool
{
// The pose (row r, column c) at r + 4c; the bottom row (0, 0, 0, 1).
Matrix44F convertPoseToGLMatrix(const Matrix34F& pose);
// Column i of the result is B times column i of A: the column-major B A.
Matrix44F multiplyMatrix44(const Matrix44F& a, const Matrix44F& b);
// The rotation part becomes the rotation by angle degrees about the axis
// (normalised; null counts as (0, 0, 0)); the translation is kept.
void setPoseRotation(Matrix34F& pose, const float* axis, float angle);
void setPoseTranslation(Matrix34F& pose, const float* translation);
// The OpenGL projection of the camera behind the calibration for the current
// surface orientation; all zeros while no camera stands behind it (and for
// no calibration).
Matrix44F computeProjectionGL(const PublicCameraCalibration* calibration, float nearPlane, float farPlane);
// The renderer's video-background reflection (0 default, 1 on, 2 off)
// mirrors the projection when it disagrees with the camera: element 0 for
// the surface orientations 0x10005014 and 0x10005015, element 4 otherwise.
void mirrorProjectionForReflection(Matrix44F& projection, int32_t reflection, bool frontFacing,
                                   uint32_t surfaceOrientation);
}
}
