// A GUI style drawn on Mesa with the player's built-in set: the background
// chosen by what the state has, half alpha when the GUI is disabled, the
// text of the built-in font cut at the padding edge when clipping is on, and
// the default skin's controls against a reference image.
#include "tests/Runtime/GfxDevice/opengles/BuiltinResourcesGLFixture.h"

#include <algorithm>
#include <string>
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
#include "Runtime/Mono/MonoBehaviour.h"
#include "Scripting/OrvexEngine/GUI/GUISkin.h"
#include "Scripting/OrvexEngine/GUI/GUIStyle.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"
#include "tests/support/FontFixtures.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/LogCapture.h"
#include "tools/LightVolumeMeshes/LightVolumeMeshes.h"

using namespace orvex::test;
namespace oe = OrvexEngine;

namespace gui_style_draw_gl
{
// The managed styles of the default skin make their native records through
// the engine's calls, registered as the player's entry does.
const bool g_Registered = (RegisterSettingsClasses(), RegisterMeshClasses(), RegisterTextureClasses(),
                           RegisterTextRenderingClasses(), RegisterRuntimeBindings(), true);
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
    bool Start(int size = kSize)
    {
        if (!StartWithBuiltins(orvex::tools::PlayerBuiltinObjects(), "gui_style_builtins"))
            return false;
        CreateTextRenderingModule();
        GetCameraRegistry()->SetWindowRect(Rectf(0, 0, float(size), float(size)));
        target = &ProduceRenderTarget(size);
        targetSize = size;
        return target->Create();
    }
    Texture2D& Solid(const ColorRGBAf& color)
    {
        return MakeTexture(4, [color](int, int) { return color; });
    }
    // A repaint begun over the cleared target (black, alpha as given), in the
    // state's root clip; EndRepaint reads the pixels back, top row first.
    void BeginRepaint(GUIState& state, float alpha)
    {
        EXPECT_TRUE(RenderTexture::SetActive(target));
        device->GetRenderTargetState().ApplyPendingTargets();
        device->Clear(7, ColorRGBAf(0, 0, 0, alpha), 1.0f, 0);
        InputEvent repaint;
        repaint.type = InputEvent::kRepaint;
        state.SetEvent(repaint);
        GUIClip::Begin(state.clip, *state.currentEvent);
        device->SetWorldMatrix(Matrix4x4f::identity);
    }
    std::vector<uint8_t> EndRepaint(GUIState& state)
    {
        GUIClip::End(state.clip, *state.currentEvent);
        device->GetRenderTargetState().ApplyPendingTargets();
        std::vector<uint8_t> pixels(size_t(targetSize) * targetSize * 4);
        EXPECT_TRUE(device->ReadPixels(0, 0, targetSize, targetSize, pixels.data()));
        RenderTexture::SetActive(nullptr);
        return FlipRows(pixels, targetSize, targetSize);
    }
    // The style drawn at a repaint over a clear black target.
    std::vector<uint8_t> Draw(const GUIStyle& style, GUIState& state, const Rectf& rect, const GUIContent& content,
                              bool hover)
    {
        BeginRepaint(state, 0.0f);
        style.Draw(state, rect, content, hover, false, false, false);
        return EndRepaint(state);
    }
    static const uint8_t* At(const std::vector<uint8_t>& pixels, int x, int y)
    {
        return &pixels[(size_t(y) * kSize + x) * 4];
    }
    static const ::GUIStyle& Native(oe::GUIStyle* style) { return *static_cast<const ::GUIStyle*>(style->m_Ptr); }
    static GUIContent Content(const char* text, int32_t image = 0)
    {
        GUIContent content;
        content.text = UTF16String(std::string(text));
        content.image = image;
        return content;
    }
    RenderTexture* target = nullptr;
    int targetSize = kSize;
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
    const GUIContent content = Content("WWWWWWWWWW");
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

// The default skin of the player's set: a box, a button hovered and one
// held, a word-wrapped label clipped by a group, an image-left label and a
// plain label, against a reference image; the skin's textures and the
// font's atlas alternate under one camera, so a skipped texture bind would
// show. Independent facts from FreeType directly: the plain label's ink
// starts at its padding and ends within its summed advances, and the clipped
// label leaves no ink past its group.
TEST_F(GUIStyleDrawGL, TheDefaultSkinDrawsControlsWithItsTexturesAndTheBuiltinFont)
{
    constexpr int kWidth = 160, kHeight = 160;
    if (!Start(kWidth))
        GTEST_SKIP() << "no OpenGL ES device";
    LogCapture log;
    MonoBehaviour* native = GetDefaultSkin();
    ASSERT_NE(nullptr, native) << log.AllText();
    auto* skin = static_cast<oe::GUISkin*>(native->GetInstance());
    ASSERT_NE(nullptr, skin);
    const ::GUIStyle& box = Native(oe::GUISkin::get_box(skin));
    const ::GUIStyle& button = Native(oe::GUISkin::get_button(skin));
    const ::GUIStyle& label = Native(oe::GUISkin::get_label(skin));
    Texture2D& image = MakeTexture(12, [](int x, int y) {
        return ((x / 3 + y / 3) % 2) != 0 ? ColorRGBAf(0.9f, 0.3f, 0.1f, 1) : ColorRGBAf(0.1f, 0.4f, 0.9f, 1);
    });

    GUIState state;
    BeginRepaint(state, 1.0f);
    box.Draw(state, Rectf(4, 4, 152, 54), Content("Skin"), false, false, false, false);
    button.Draw(state, Rectf(12, 24, 64, 24), Content("Hover"), true, false, false, false);
    button.Draw(state, Rectf(84, 24, 64, 24), Content("Held"), true, true, false, false);
    // A group 60 wide: the label's own rectangle is twice that.
    GUIClip::Push(state.clip, *state.currentEvent, Rectf(8, 64, 60, 50), Vector2f(0, 0), Vector2f(0, 0), false);
    label.Draw(state, Rectf(0, 0, 120, 60), Content("Wrapped label clipped by its group"), false, false, false, false);
    GUIClip::Pop(state.clip, *state.currentEvent);
    label.Draw(state, Rectf(76, 66, 80, 20), Content("Image", image.GetInstanceID()), false, false, false, false);
    const Rectf plain(76, 92, 80, 22);
    label.Draw(state, plain, Content("Label"), false, false, false, false);
    const std::vector<uint8_t> pixels = EndRepaint(state);
    ExpectMatchesGolden("gui_default_skin_controls", pixels, kWidth, kHeight);
    EXPECT_EQ(0u, log.CountContaining("could not be loaded from the resource file")) << log.AllText();

    auto bright = [&](int x, int y) {
        const uint8_t* p = &pixels[(size_t(y) * kWidth + x) * 4];
        return p[0] > 150 && p[1] > 150 && p[2] > 150;
    };
    // Nothing of the wrapped label right of its group (x 68) before the
    // image label (x 76), nor below the group (y 114).
    int spilled = 0;
    for (int y = 60; y < kHeight; ++y)
        for (int x = 0; x < 76; ++x)
            if ((x >= 68 || y >= 114) && bright(x, y))
                ++spilled;
    EXPECT_EQ(0, spilled) << "ink outside the group's clip";
    int groupInk = 0;
    for (int y = 64; y < 114; ++y)
        for (int x = 8; x < 68; ++x)
            groupInk += bright(x, y) ? 1 : 0;
    EXPECT_GT(groupInk, 20) << "the wrapped label shows inside its group";

    // The plain label (upper left, padding 3): its ink from the padding edge
    // (within the left bearing of "L") to within its advances.
    const int width = FreeTypeTextWidth("Label", 16);
    ASSERT_GT(width, 0);
    const int left = int(plain.x) + 3;
    int first = kWidth, last = -1;
    for (int y = int(plain.y); y < int(plain.y + plain.height); ++y)
        for (int x = int(plain.x); x < kWidth; ++x)
            if (bright(x, y))
            {
                first = std::min(first, x);
                last = std::max(last, x);
            }
    EXPECT_GE(first, left);
    EXPECT_LE(first, left + 2);
    EXPECT_LT(last, left + width);
    EXPECT_GE(last, left + width - 3) << "the last glyph's ink reaches its advance";
}
}
