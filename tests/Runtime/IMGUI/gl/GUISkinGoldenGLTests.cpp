// The default skin of the player's built-in set drawn on Mesa: a box, a
// button hovered and one held, a word-wrapped label clipped by a group, an
// image-left label and a plain label, compared with a reference image. The
// skin's textures and the font's atlas alternate under one camera, so a
// skipped texture bind would show. Independent facts from FreeType directly:
// the plain label's ink starts at its padding and ends within its summed
// advances, and the clipped label leaves no ink past its group.
#include "tests/Runtime/GfxDevice/opengles/BuiltinResourcesGLFixture.h"

#include <algorithm>
#include <string>
#include <vector>

#include "Runtime/IMGUI/GUIClip.h"
#include "Runtime/IMGUI/GUIManager.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "Runtime/TextRendering/TextRenderingModule.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"
#include "Scripting/OrvexEngine/GUI/GUISkin.h"
#include "Scripting/OrvexEngine/GUI/GUIStyle.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"
#include "tests/support/FontFixtures.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/LogCapture.h"
#include "tools/LightVolumeMeshes/LightVolumeMeshes.h"

using namespace orvex::test;
namespace oe = OrvexEngine;

namespace gui_skin_golden
{
// The managed styles make their native records through the engine's calls,
// registered as the player's entry does.
const bool g_Registered = (RegisterSettingsClasses(), RegisterMeshClasses(), RegisterTextureClasses(),
                           RegisterTextRenderingClasses(), RegisterRuntimeBindings(), true);
constexpr int kWidth = 160, kHeight = 160;

class GUISkinGoldenGL : public BuiltinResourcesGLTest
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
    static const ::GUIStyle& Native(oe::GUIStyle* style) { return *static_cast<const ::GUIStyle*>(style->m_Ptr); }
    static GUIContent Content(const char* text, int32_t image = 0)
    {
        GUIContent content;
        content.text = UTF16String(std::string(text));
        content.image = image;
        return content;
    }
};

TEST_F(GUISkinGoldenGL, TheDefaultSkinDrawsControlsWithItsTexturesAndTheBuiltinFont)
{
    if (!StartWithBuiltins(orvex::tools::PlayerBuiltinObjects(), "gui_skin_builtins"))
        GTEST_SKIP() << "no OpenGL ES device";
    CreateTextRenderingModule();
    GetCameraRegistry()->SetWindowRect(Rectf(0, 0, kWidth, kHeight));
    RenderTexture* target = &ProduceRenderTarget(kWidth);
    ASSERT_TRUE(target->Create());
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

    ASSERT_TRUE(RenderTexture::SetActive(target));
    device->GetRenderTargetState().ApplyPendingTargets();
    device->Clear(7, ColorRGBAf(0, 0, 0, 1), 1.0f, 0);
    InputEvent repaint;
    repaint.type = InputEvent::kRepaint;
    GUIState state;
    state.SetEvent(repaint);
    GUIClip::Begin(state.clip, *state.currentEvent);
    device->SetWorldMatrix(Matrix4x4f::identity);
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
    GUIClip::End(state.clip, *state.currentEvent);
    device->GetRenderTargetState().ApplyPendingTargets();
    std::vector<uint8_t> read(size_t(kWidth) * kHeight * 4);
    ASSERT_TRUE(device->ReadPixels(0, 0, kWidth, kHeight, read.data()));
    RenderTexture::SetActive(nullptr);
    const std::vector<uint8_t> pixels = FlipRows(read, kWidth, kHeight);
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
