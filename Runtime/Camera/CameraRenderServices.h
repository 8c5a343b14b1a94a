#pragma once
#include <cstdint>

#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"

class GfxDevice;

// What the shader and device code use of the cameras and render loops
// (least forms that the camera and lighting subsystems grow in place).

// x and y rounded to nearest; width and height as the rounded right and top
// edges minus them.
RectInt RoundRectToInt(const Rectf& rect);

// The rectangle in the device's viewport space: on the back buffer of a
// device whose viewport runs top-down (or whose projection is flipped), y
// measured from the other edge of the target (the device's height on Metal,
// the window's elsewhere), clamped at 0; unchanged otherwise.
RectInt FlipScreenRectIfNeeded(const GfxDevice& device, const RectInt& rect);

// Saves the device's world, view and projection matrices when made and puts
// them back when it goes.
class DeviceMatrixScope
{
public:
    explicit DeviceMatrixScope(GfxDevice& device);
    ~DeviceMatrixScope();
    DeviceMatrixScope(const DeviceMatrixScope&) = delete;
    DeviceMatrixScope& operator=(const DeviceMatrixScope&) = delete;

private:
    GfxDevice& m_Device;
    Matrix4x4f m_World;
    Matrix4x4f m_View;
    Matrix4x4f m_Projection;
};

// Flag 0: an orthographic projection over the unit square (shifted by half a
// texel of the current viewport on devices that need it) with the given near
// and far planes, and an identity view matrix. Any other flag: the same over
// the viewport's pixels.
void LoadPixelOrthoMatrix(int flag, GfxDevice& device, float zNear, float zFar);

// The camera's clear of a viewport rectangle: scissored to it, cleared with
// depth 1 and stencil 0, the ticks it took added to the live statistics'
// clearTicks, scissoring off after.
void ClearViewportRect(const Rectf& rect, uint32_t clearFlags, const ColorRGBAf& color);

// One object's world matrix and transform type on the current device.
void SetupObjectMatrix(const Matrix4x4f& matrix, int transformType);
