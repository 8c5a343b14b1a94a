/*
 * Turns rectangles and matrices into what the device expects, and saves and restores device state
 * around renders. Float rectangles are rounded to pixels, flipped where needed, then set as
 * viewport or scissor; the flip depends on the active render texture, so the target must be bound
 * first. The scopes and the snapshot put the clip planes back last, since those are computed from
 * the device's projection and view. The snapshot keeps instance IDs, not pointers.
 */
#include "Runtime/Camera/CameraRenderServices.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Platform/PlatformTime.h"
#include "Platform/SaturatingCast.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceStats.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Textures/RenderTexture.h"

namespace
{
// x + 0.5 toward negative infinity; below 0 the truncation is moved down by
// just under one first. Saturating, as the phone's conversion does (NaN 0):
// the rectangles come from stored cameras and scripts.
int RoundHalfUp(float value)
{
    float shifted = value + 0.5f;
    // -1.2 becomes -0.7, then about -1.7, which truncates to -1; truncating -0.7 directly would
    // give 0.
    if (shifted < 0.0f)
        shifted -= 0.99999994f;
    return orvex::platform::SaturatingCast<int>(shifted);
}

// An edge minus the rounded origin, held to int.
int SideBetween(int origin, int edge)
{
    // Subtracting in 64 bits avoids overflow: an edge of 2147483520 and an origin of INT32_MIN
    // give INT32_MAX.
    return static_cast<int>(std::clamp<int64_t>(int64_t(edge) - origin, INT32_MIN, INT32_MAX));
}

// The far edge truncated as an unsigned value: an edge left of 0 gives 0
// (the conversion saturates on the phone's processor).
int TruncateEdge(float value)
{
    const float shifted = value + 0.5f;
    // Written as a negated comparison so that NaN also gives 0.
    if (!(shifted > 0.0f))
        return 0;
    // This is the largest float below 2 to the 31st; anything higher would be out of range for the
    // cast.
    if (shifted >= 2147483520.0f)
        return 2147483520;
    return static_cast<int>(shifted);
}
}

RectInt RoundRectToInt(const Rectf& rect)
{
    RectInt result;
    result.x = RoundHalfUp(rect.x);
    result.y = RoundHalfUp(rect.y);
    // The size comes from rounded edges, not from a rounded width, so rectangles that share an
    // edge at or right of 0 also share it in pixels. x 0.5 with width 10.5 gives x 1, edge 11 and
    // width 10.
    result.width = SideBetween(result.x, TruncateEdge(rect.x + rect.width));
    result.height = SideBetween(result.y, TruncateEdge(rect.y + rect.height));
    return result;
}

RectInt FlipScreenRectIfNeeded(const GfxDevice& device, const RectInt& rect)
{
    if (device.GetActiveRenderTexture() != nullptr ||
        (device.UsesOpenGLTextureCoords() && !device.GetInvertProjectionMatrix()))
        return rect;
    int targetHeight;
    if (device.GetRenderer() == kGfxRendererMetal)
        targetHeight = device.GetCurrentTargetHeight();
    else
    {
        const CameraRegistry* registry = GetCameraRegistry();
        targetHeight = registry != nullptr ? static_cast<int>(registry->GetWindowRect().height) : 0;
    }
    // In 64 bits: the sides come from callers' rectangles.
    const int64_t below = int64_t(targetHeight) - rect.y - rect.height;
    const int64_t above = int64_t(targetHeight) - rect.y;
    // With a target height of 100, y 10 and height 20 give below 70 and above 90, so y 70 and
    // height 20. Taking the smaller and larger of the two also turns a negative height into a
    // positive one. y 90 with height 20 runs off the edge: below is -10, so y is 0 and the height
    // is cut to 10.
    const int64_t y = std::max<int64_t>(0, std::min(below, above));
    const int64_t height = std::max<int64_t>(0, std::max(below, above) - y);
    RectInt flipped = rect;
    flipped.y = static_cast<int>(std::min<int64_t>(y, INT32_MAX));
    flipped.height = static_cast<int>(std::min<int64_t>(height, INT32_MAX));
    return flipped;
}

DeviceMatrixScope::DeviceMatrixScope(GfxDevice& device)
    : m_Device(device)
    , m_World(device.GetWorldMatrix())
    , m_View(device.GetViewMatrix())
    , m_Projection(device.GetProjectionMatrix())
{
}

DeviceMatrixScope::~DeviceMatrixScope()
{
    m_Device.SetViewMatrix(m_View);
    m_Device.SetWorldMatrix(m_World);
    m_Device.SetProjectionMatrix(m_Projection);
    UpdateDeviceClipPlanes(m_Device);
}

ProjectionViewScope::ProjectionViewScope(GfxDevice& device)
    : m_Device(device), m_View(device.GetViewMatrix()), m_Projection(device.GetProjectionMatrix())
{
}

ProjectionViewScope::~ProjectionViewScope()
{
    m_Device.SetViewMatrix(m_View);
    m_Device.SetProjectionMatrix(m_Projection);
    UpdateDeviceClipPlanes(m_Device);
}

void DeviceStateSnapshot::Save(GfxDevice& device)
{
    viewport = device.GetViewport();
    const CameraRegistry* registry = GetCameraRegistry();
    const Camera* camera = registry != nullptr ? registry->GetCurrentCamera() : nullptr;
    currentCamera = camera != nullptr ? camera->GetInstanceID() : 0;
    const RenderTexture* active = RenderTexture::GetActive();
    activeRenderTexture = active != nullptr ? active->GetInstanceID() : 0;
    sRGBWrite = device.GetSRGBWrite();
    world = device.GetWorldMatrix();
    view = device.GetViewMatrix();
    projection = device.GetProjectionMatrix();
}

void DeviceStateSnapshot::Restore(GfxDevice& device) const
{
    // Objects are found again by ID: the render may have destroyed them.
    CameraRegistry* registry = GetCameraRegistry();
    Camera* camera = CameraRegistry::ResolveCamera(currentCamera);
    if (registry != nullptr)
        registry->SetCurrentCamera(camera);
    // Done before the rest, since preparing the camera sets its own projection and view and may
    // change the active render texture; the saved values below must win.
    if (camera != nullptr)
        camera->PrepareDeviceForRender(GetGlobalShaderState(), 0);
    Object* texture = activeRenderTexture != 0 ? FindLoadedObject(activeRenderTexture) : nullptr;
    RenderTexture::SetActive(texture != nullptr && texture->IsDerivedFrom<RenderTexture>()
                                 ? static_cast<RenderTexture*>(texture)
                                 : nullptr);
    device.SetSRGBWrite(sRGBWrite);
    device.SetViewport(viewport);
    device.SetProjectionMatrix(projection);
    device.SetViewMatrix(view);
    device.SetWorldMatrix(world);
    UpdateDeviceClipPlanes(device);
}

void UpdateDeviceClipPlanes(GfxDevice& device)
{
    int first = -1;
    // Only the first name is looked up: the six planes are written to consecutive slots from
    // there, so the parameters must stay adjacent.
    if (!FindBuiltinVector("orvex_CameraWorldClipPlanes0", first))
        return;
    const Matrix4x4f viewProjection = device.GetProjectionMatrix() * device.GetViewMatrix();
    Plane planes[6];
    ExtractClipPlanes(viewProjection, planes);
    for (int i = 0; i < 6; ++i)
        device.GetBuiltinParamValues().GetVector(first + i) =
            Vector4f(planes[i].normal.x, planes[i].normal.y, planes[i].normal.z, planes[i].distance);
}

Matrix4x4f RectToOrthoMatrix(const Rectf& rect)
{
    Matrix4x4f matrix;
    matrix.SetOrtho(rect.x, rect.x + rect.width, rect.y, rect.y + rect.height, -1.0f, 100.0f);
    return matrix;
}

Vector2f GetHalfTexelOffset(const GfxDevice& device)
{
    if (!device.UsesHalfTexelOffset())
        return Vector2f(0.0f, 0.0f);
    return Vector2f(0.5f, device.GetActiveRenderTexture() == nullptr ? -0.5f : 0.5f);
}

void ApplyHalfTexelOffset(const GfxDevice& device, Matrix4x4f& matrix, bool negateY)
{
    const Vector2f offset = GetHalfTexelOffset(device);
    const float y = negateY ? -offset.y : offset.y;
    // Elements 12 and 13 are the x and y translation, 0 and 5 the scales, so this equals moving
    // the input by the offset before projecting. Over a width of 200 the x scale is 0.01, and half
    // a texel becomes -0.005 in clip space.
    matrix[12] -= offset.x * matrix[0];
    matrix[13] -= y * matrix[5];
}

void SetPixelOrthoMatrixForRect(GfxDevice& device, const Rectf& rect, bool setView, bool negateY)
{
    Matrix4x4f projection = RectToOrthoMatrix(rect);
    ApplyHalfTexelOffset(device, projection, negateY);
    device.SetProjectionMatrix(projection);
    if (setView)
        device.SetViewMatrix(Matrix4x4f());
}

void LoadFullScreenOrthoMatrix(GfxDevice& device)
{
    const CameraRegistry* registry = GetCameraRegistry();
    // Only the window's size counts; its position is dropped, as the viewport starts at 0.
    const Rectf window = registry != nullptr ? registry->GetWindowRect() : Rectf(0.0f, 0.0f, 128.0f, 128.0f);
    device.SetViewport(RoundRectToInt(Rectf(0.0f, 0.0f, window.width, window.height)));
    SetPixelOrthoMatrixForRect(device, Rectf(0.0f, 0.0f, window.width, window.height), true, false);
}

void SetViewportFromRect(GfxDevice& device, const Rectf& rect)
{
    device.SetViewport(FlipScreenRectIfNeeded(device, RoundRectToInt(rect)));
}

void LoadPixelOrthoMatrix(int flag, GfxDevice& device, float zNear, float zFar)
{
    const RectInt viewport = device.GetViewport();
    // An empty viewport counts as one pixel, which keeps the divisions below and the projection's
    // extent from being zero.
    const float width = viewport.width > 0 ? static_cast<float>(viewport.width) : 1.0f;
    const float height = viewport.height > 0 ? static_cast<float>(viewport.height) : 1.0f;
    const float right = flag == 0 ? 1.0f : width;
    const float top = flag == 0 ? 1.0f : height;
    float dx = 0.0f;
    float dy = 0.0f;
    if (device.UsesHalfTexelOffset())
    {
        // For a viewport 200 wide, flag 0 gives 0.5 * 1 / 200 = 0.0025, half a texel of the unit
        // square; other flags give 0.5, half a pixel.
        dx = 0.5f * right / width;
        dy = 0.5f * top / height;
    }
    Matrix4x4f projection;
    projection.SetOrtho(dx, right + dx, dy, top + dy, zNear, zFar);
    device.SetProjectionMatrix(projection);
    device.SetViewMatrix(Matrix4x4f());
}

void ClearViewportRect(const Rectf& rect, uint32_t clearFlags, const ColorRGBAf& color)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    const uint64_t start = orvex::platform::GetMonotonicTicks();
    // The same rounding and flip as in SetViewportFromRect, so a rectangle clears the pixels it
    // would cover as a viewport.
    device->SetScissorRect(FlipScreenRectIfNeeded(*device, RoundRectToInt(rect)));
    device->Clear(clearFlags, color, 1.0f, 0);
    device->GetFrameStats().clearTicks += orvex::platform::GetMonotonicTicks() - start;
    device->DisableScissor();
}

void SetupObjectMatrix(const Matrix4x4f& matrix, int transformType)
{
    if (GfxDevice* device = GetGfxDevicePtr())
        device->SetWorldMatrixAndType(matrix, transformType);
}
