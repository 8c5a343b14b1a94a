// The GUI's clip on Mesa: a white quad larger than a pushed clip, drawn
// through the built-in clip material at a repaint, shows only inside the
// clip (255) and nothing outside (the clear colour, 0), to the pixel. The
// clip shaders come from a built-in resources file written by the player's
// writer.
#include "tests/Runtime/GfxDevice/opengles/BuiltinResourcesGLFixture.h"

#include <vector>

#include "Runtime/Camera/GUITextureDrawing.h"
#include "Runtime/IMGUI/GUIClip.h"
#include "Runtime/IMGUI/GUIEventQueue.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/LogCapture.h"
#include "tools/LightVolumeMeshes/LightVolumeMeshes.h"

using namespace orvex::test;

namespace gui_clip_gl
{
// The comma operator runs the three registrations during static initialisation and leaves true as
// the value, so SetUp has something to assert.
const bool g_Registered = (RegisterSettingsClasses(), RegisterMeshClasses(), RegisterTextureClasses(), true);
constexpr int kSize = 64;

class GUIClipGL : public BuiltinResourcesGLTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_Registered);
        BuiltinResourcesGLTest::SetUp();
    }
    // The test body needs this first: target stays null until it has run.
    bool Start()
    {
        if (!StartWithBuiltins(orvex::tools::PlayerBuiltinObjects(), "gui_clip_builtins"))
            return false;
        // The window rectangle has the target's size, so one GUI unit covers one pixel and the
        // clip can be checked in pixel coordinates.
        GetCameraRegistry()->SetWindowRect(Rectf(0, 0, kSize, kSize));
        target = &ProduceRenderTarget(kSize);
        return target->Create();
    }
    RenderTexture* target = nullptr;
};

TEST_F(GUIClipGL, TheClipMaterialShowsOnlyWhatLiesInsideTheClip)
{
    if (!Start())
        GTEST_SKIP() << "no OpenGL ES device";
    // Capturing starts before the first material is fetched, so messages from loading the clip
    // shaders are counted below.
    LogCapture log;
    Orvex::Material* material = GetGUIClipMaterial();
    ASSERT_NE(nullptr, material) << log.AllText();
    EXPECT_TRUE(material->GetShader()->IsSupported());
    ASSERT_NE(nullptr, GetGUIClipTextMaterial());
    EXPECT_TRUE(GetGUIClipTextMaterial()->GetShader()->IsSupported());
    EXPECT_EQ(0u, log.CountContaining("could not be loaded from the resource file")) << log.AllText();
    EXPECT_EQ(material, GetGUIClipMaterial()) << "made once";
    Texture* clipTexture = GetGUIClipTexture();
    ASSERT_NE(nullptr, clipTexture);
    EXPECT_EQ(std::string("OrvexGUIClip"), clipTexture->GetName());
    EXPECT_EQ(61u, clipTexture->GetHideFlags());

    Texture2D& white = MakeTexture(2, [](int, int) { return ColorRGBAf(1, 1, 1, 1); });
    ASSERT_TRUE(RenderTexture::SetActive(target));
    // Applied before the clear, so that the clear lands in the new target and not in the one bound
    // before.
    device->GetRenderTargetState().ApplyPendingTargets();
    device->Clear(7, ColorRGBAf(0, 0, 0, 0), 1.0f, 0);
    InputEvent repaint;
    repaint.type = InputEvent::kRepaint;
    GUIClipState clip;
    GUIClip::Begin(clip, repaint);
    // Columns 16 to 39 and rows 8 to 47. The quad below is local to this clip, so it spans x 4 to
    // 64 and y 2 to 62 on the target.
    const Rectf inside(16, 8, 24, 40);
    GUIClip::Push(clip, repaint, inside, Vector2f(0, 0), Vector2f(0, 0), false);
    device->SetWorldMatrix(Matrix4x4f::identity);
    // Local coordinates: the quad reaches past the clip on every side.
    DrawGUITexture(Rectf(-12, -6, 60, 60), &white, ColorRGBA32(255, 255, 255, 255), material);
    GUIClip::Pop(clip, repaint);
    GUIClip::End(clip, repaint);
    device->GetRenderTargetState().ApplyPendingTargets();
    std::vector<uint8_t> pixels(size_t(kSize) * kSize * 4);
    ASSERT_TRUE(device->ReadPixels(0, 0, kSize, kSize, pixels.data()));
    RenderTexture::SetActive(nullptr);
    // OpenGL reads the bottom row first, while GUI y grows downwards; flipping makes row 0 the top
    // one.
    pixels = FlipRows(pixels, kSize, kSize);

    int wrong = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
        {
            const uint8_t red = pixels[(size_t(y) * kSize + x) * 4];
            // Testing the pixel's centre keeps clear of the edges: column 39 (39.5) is inside,
            // column 40 (40.5) is outside.
            const uint8_t expected = inside.Contains(x + 0.5f, y + 0.5f) ? 255 : 0;
            // The increment runs only on a mismatch, so each wrong pixel is counted but just the
            // first eight are printed.
            if (red != expected && wrong++ < 8)
                ADD_FAILURE() << "pixel " << x << ", " << y << ": " << int(red) << " for " << int(expected);
        }
    EXPECT_EQ(0, wrong);
}
}
