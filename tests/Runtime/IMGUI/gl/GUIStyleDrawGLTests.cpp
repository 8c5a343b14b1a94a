// A GUI style drawn on Mesa with the player's built-in set: the background
// chosen by what the state has, half alpha when the GUI is disabled, and the
// text of the built-in font cut at the padding edge when clipping is on.
#include "tests/Runtime/GfxDevice/opengles/BuiltinResourcesGLFixture.h"

#include <vector>

#include "Runtime/IMGUI/GUIClip.h"
#include "Runtime/IMGUI/GUIEventQueue.h"
#include "Runtime/IMGUI/GUIManager.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "Runtime/TextRendering/TextRenderingModule.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/LogCapture.h"
#include "tools/LightVolumeMeshes/LightVolumeMeshes.h"

using namespace orvex::test;

namespace gui_style_draw_gl
{
const bool g_Registered =
    (RegisterSettingsClasses(), RegisterMeshClasses(), RegisterTextureClasses(), RegisterTextRenderingClasses(), true);
constexpr int kSize = 64;

class GUIStyleDrawGL : public BuiltinResourcesGLTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_Registered);
        BuiltinResourcesGLTest::SetUp();
    }
    void TearDown() override
    {
        DestroyTextRenderingModule();
        BuiltinResourcesGLTest::TearDown();
    }
    bool Start()
    {
        if (!StartWithBuiltins(orvex::tools::PlayerBuiltinObjects(), "gui_style_builtins"))
            return false;
        CreateTextRenderingModule();
        GetCameraRegistry()->SetWindowRect(Rectf(0, 0, kSize, kSize));
        target = &ProduceRenderTarget(kSize);
        return target->Create();
    }
    Texture2D& Solid(const ColorRGBAf& color)
    {
        return MakeTexture(4, [color](int, int) { return color; });
    }
    // The style drawn at a repaint over a clear black target; the pixels top
    // row first.
    std::vector<uint8_t> Draw(const GUIStyle& style, GUIState& state, const Rectf& rect, const GUIContent& content,
                              bool hover)
    {
        EXPECT_TRUE(RenderTexture::SetActive(target));
        device->GetRenderTargetState().ApplyPendingTargets();
        device->Clear(7, ColorRGBAf(0, 0, 0, 0), 1.0f, 0);
        InputEvent repaint;
        repaint.type = InputEvent::kRepaint;
        state.SetEvent(repaint);
        GUIClip::Begin(state.clip, *state.currentEvent);
        device->SetWorldMatrix(Matrix4x4f::identity);
        style.Draw(state, rect, content, hover, false, false, false);
        GUIClip::End(state.clip, *state.currentEvent);
        device->GetRenderTargetState().ApplyPendingTargets();
        std::vector<uint8_t> pixels(size_t(kSize) * kSize * 4);
        EXPECT_TRUE(device->ReadPixels(0, 0, kSize, kSize, pixels.data()));
        RenderTexture::SetActive(nullptr);
        return FlipRows(pixels, kSize, kSize);
    }
    static const uint8_t* At(const std::vector<uint8_t>& pixels, int x, int y)
    {
        return &pixels[(size_t(y) * kSize + x) * 4];
    }
    RenderTexture* target = nullptr;
};

// Hover without a hover background shows the normal one; a disabled GUI
// draws the normal state at half alpha even where hover has a background.
TEST_F(GUIStyleDrawGL, TheBackgroundFallsBackByTextureAndHalvesWhenDisabled)
{
    if (!Start())
        GTEST_SKIP() << "no OpenGL ES device";
    Texture2D& red = Solid(ColorRGBAf(1, 0, 0, 1));
    Texture2D& green = Solid(ColorRGBAf(0, 1, 0, 1));
    struct Case
    {
        bool hoverBackground;
        bool enabled;
        int red, green;
    } cases[] = {{false, true, 255, 0}, {true, true, 0, 255}, {true, false, 128, 0}};
    const Rectf rect(10.2f, 12.6f, 20, 16);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "hover background " << c.hoverBackground << ", enabled " << c.enabled);
        GUIStyle style;
        style.m_States[GUIStyle::kNormal].m_Background = &red;
        if (c.hoverBackground)
            style.m_States[GUIStyle::kHover].m_Background = &green;
        GUIState state;
        state.enabled = c.enabled ? 1 : 0;
        const std::vector<uint8_t> pixels = Draw(style, state, rect, GUIContent(), true);
        // Snapped to (10, 13) - (30, 29).
        EXPECT_NEAR(c.red, At(pixels, 10, 13)[0], 2);
        EXPECT_NEAR(c.green, At(pixels, 29, 28)[1], 2);
        EXPECT_EQ(0, At(pixels, 9, 20)[0] + At(pixels, 9, 20)[1]);
        EXPECT_EQ(0, At(pixels, 20, 29)[0] + At(pixels, 20, 29)[1]);
    }
}

// A long white label of the built-in font: with clipping its ink stays inside
// the padding edge (moved by the content offset); without, it spills over.
TEST_F(GUIStyleDrawGL, ClippedTextStopsAtThePaddingEdge)
{
    if (!Start())
        GTEST_SKIP() << "no OpenGL ES device";
    LogCapture log;
    GUIContent content;
    content.text = UTF16String(std::string("WWWWWWWWWW"));
    const Rectf rect(8, 8, 24, 24);
    for (int clipping : {0, 1})
    {
        SCOPED_TRACE(testing::Message() << "clipping " << clipping);
        GUIStyle style;
        style.m_States[GUIStyle::kNormal].m_TextColor = ColorRGBAf(1, 1, 1, 1);
        style.m_Offsets[GUIStyle::kPadding] = RectOffset{4, 4, 4, 4};
        style.m_TextClipping = clipping;
        style.m_ContentOffset = Vector2f(2, 0);
        GUIState state;
        const std::vector<uint8_t> pixels = Draw(style, state, rect, content, false);
        int inside = 0, past = 0, before = 0;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                if (At(pixels, x, y)[0] > 0)
                    (x >= 30 ? past : x < 14 ? before : inside)++;
        EXPECT_GT(inside, 0) << log.AllText();
        EXPECT_EQ(0, before);
        if (clipping != 0)
            EXPECT_EQ(0, past) << "ink past the padding edge moved by the offset (x 30)";
        else
            EXPECT_GT(past, 0) << "the text spills over without clipping";
    }
    EXPECT_EQ(0u, log.CountContaining("could not be loaded from the resource file")) << log.AllText();
}
}
