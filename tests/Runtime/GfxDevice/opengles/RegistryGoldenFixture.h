#pragma once
// The set-up of golden tests that render through the camera registry on the
// OpenGL ES 2 device into a square render texture: the time manager the
// cameras read, the device, the window rectangle and the target; the scene
// and the render settings cleared afterwards.
#include "tests/Runtime/GfxDevice/opengles/ProgramDrawFixture.h"

#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Textures/RenderTexture.h"
#include "tests/support/GoldenScene.h"

namespace orvex::test
{
class RegistryGoldenTest : public GLESProgramDrawTest
{
protected:
    void SetUp() override { EnsureTimeManager(); }
    void TearDown() override
    {
        if (device != nullptr)
            RenderTexture::SetActive(nullptr);
        ClearRenderedScene();
        GLESProgramDrawTest::TearDown();
    }
    // False without a device or when the size x size target cannot be made.
    bool StartWithTarget(int size)
    {
        if (StartDevice(kGLES20) == nullptr)
            return false;
        SetGfxDevice(device);
        MakeMesh();
        GetCameraRegistry()->SetWindowRect(Rectf(0, 0, float(size), float(size)));
        target = &ProduceRenderTarget(size);
        return target->Create();
    }
    RenderTexture* target = nullptr;
};
}
