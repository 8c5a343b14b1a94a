#pragma once
// The set-up shared by tests that render a scene on the device into a render
// texture and compare it with a reference image: the time manager the
// cameras read, the square colour target with depth, textures drawn from a
// function of the texel, and the scene and shader state cleared between tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/SceneFixtures.h"

namespace orvex::test
{
// The cameras' frame reads the time manager: made once, kept across tests.
inline void EnsureTimeManager()
{
    if (GetManagerFromContext(kTimeManager) == nullptr)
        SetManagerInContext(kTimeManager, Object::Produce(TimeManager::kClassID, 0, kMemBaseObject, kCreateDefault));
}

// A size x size colour target with a 24-bit depth buffer, loaded but not yet
// created on the device (the caller creates it and reports the failure).
inline RenderTexture& ProduceRenderTarget(int size)
{
    RenderTexture& target =
        *static_cast<RenderTexture*>(Object::Produce(RenderTexture::kClassID, 0, kMemBaseObject, kCreateDefault));
    target.SetWidth(size);
    target.SetHeight(size);
    target.SetDepthFormat(2);
    target.OnAfterLoad(0);
    return target;
}

// A size x size RGBA texture of color(x, y), sampled without filtering.
inline Texture2D& MakeTexture(int size, const std::function<ColorRGBAf(int, int)>& color)
{
    Texture2D& texture = *static_cast<Texture2D*>(Object::Produce(Texture2D::kClassID, 0, kMemBaseObject, kCreateDefault));
    texture.InitTexture(size, size, kTexFormatRGBA32);
    std::vector<ColorRGBAf> colors;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            colors.push_back(color(x, y));
    texture.SetPixels(0, 0, size, size, int(colors.size()), colors.data());
    texture.SetFilterMode(kTexFilterNearest);
    texture.UpdateImageData();
    return texture;
}

// An 8 x 8 checker of white and a mid blue.
inline Texture2D& MakeChecker()
{
    return MakeTexture(8, [](int x, int y) {
        return (x + y) % 2 == 0 ? ColorRGBAf(1, 1, 1, 1) : ColorRGBAf(0.25f, 0.45f, 0.9f, 1);
    });
}

// A turn of yDegrees about y after xDegrees about x.
inline Quaternionf YawPitch(float yDegrees, float xDegrees)
{
    const float toRadians = float(3.14159265358979323846 / 180.0);
    return AxisAngleToQuaternion(Vector3f(0, 1, 0), yDegrees * toRadians) *
           AxisAngleToQuaternion(Vector3f(1, 0, 0), xDegrees * toRadians);
}

// The render settings reset, every object destroyed and the shaders dropped.
inline void ClearRenderedScene()
{
    GetRenderSettings().Reset();
    DestroyAllObjects();
    CleanupShaders();
}

// Renders the off-screen cameras and reads the size x size target back, top
// row first (the device's pending targets are applied before the read).
template <class Device>
std::vector<uint8_t> RenderCamerasAndReadBack(Device& device, RenderTexture* target, int size)
{
    GetCameraRegistry()->RenderOffscreenCameras();
    EXPECT_TRUE(RenderTexture::SetActive(target));
    device.GetRenderTargetState().ApplyPendingTargets();
    std::vector<uint8_t> pixels(size_t(size) * size * 4);
    EXPECT_TRUE(device.ReadPixels(0, 0, size, size, pixels.data()));
    RenderTexture::SetActive(nullptr);
    return FlipRows(pixels, size, size);
}

// The same through any device's screenshot read (a threaded client's goes
// to its worker).
inline std::vector<uint8_t> RenderCamerasAndCapture(GfxDevice& device, RenderTexture* target, int size)
{
    GetCameraRegistry()->RenderOffscreenCameras();
    EXPECT_TRUE(RenderTexture::SetActive(target));
    std::vector<uint8_t> pixels(size_t(size) * size * 4);
    EXPECT_TRUE(device.CaptureScreenshot(0, 0, size, size, pixels.data()));
    RenderTexture::SetActive(nullptr);
    return FlipRows(pixels, size, size);
}
}
