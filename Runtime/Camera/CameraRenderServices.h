#pragma once
#include <cstdint>

#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"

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
// them back (then the clip planes) when it goes.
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

// The same for the view and projection only.
class ProjectionViewScope
{
public:
    explicit ProjectionViewScope(GfxDevice& device);
    ~ProjectionViewScope();
    ProjectionViewScope(const ProjectionViewScope&) = delete;
    ProjectionViewScope& operator=(const ProjectionViewScope&) = delete;

private:
    GfxDevice& m_Device;
    Matrix4x4f m_View;
    Matrix4x4f m_Projection;
};

// What a render outside the registry saves of the device and puts back:
// viewport, the registry's current camera, the active render texture, sRGB
// writing and the three matrices. Restoring prepares the device for the
// saved camera again when it still exists.
struct DeviceStateSnapshot
{
    RectInt viewport;
    int32_t currentCamera = 0;
    int32_t activeRenderTexture = 0;
    bool sRGBWrite = false;
    Matrix4x4f world;
    Matrix4x4f view;
    Matrix4x4f projection;

    void Save(GfxDevice& device);
    void Restore(GfxDevice& device) const;
};

// The six planes (left, right, bottom, top, near, far) of the device's
// view-projection as "orvex_CameraWorldClipPlanes0" .. "5".
void UpdateDeviceClipPlanes(GfxDevice& device);
// An orthographic projection over the rectangle, near -1, far 100.
Matrix4x4f RectToOrthoMatrix(const Rectf& rect);
// (0.5, -0.5, or 0.5 with a render texture active) on devices that need
// half-texel offsets, else 0.
Vector2f GetHalfTexelOffset(const GfxDevice& device);
void ApplyHalfTexelOffset(const GfxDevice& device, Matrix4x4f& matrix, bool negateY);
// RectToOrthoMatrix with the half-texel offset as the device projection;
// identity view when asked.
void SetPixelOrthoMatrixForRect(GfxDevice& device, const Rectf& rect, bool setView, bool negateY);
// The viewport and such a matrix over the registry's window rectangle.
void LoadFullScreenOrthoMatrix(GfxDevice& device);
// The world-to-camera matrix of cube face 0..5 (+X, -X, +Y, -Y, +Z, -Z) seen
// from position.
Matrix4x4f GetCubeFaceWorldToCamera(int face, const Vector3f& position);
// Device viewport := the rounded rectangle, flipped where the device needs.
void SetViewportFromRect(GfxDevice& device, const Rectf& rect);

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
