// Text on Mesa with the player's built-in font: a text mesh seen by a
// perspective camera and a pixel-correct GUI text drawn by the camera's GUI
// layer, compared with a reference image. Independent fact from FreeType
// directly (the built-in font's file at its pixel size, without hinting as
// the font loads it): the GUI text's width is the sum of the rounded
// advances, and its ink starts at its placed origin and stays within it.
#include "tests/Runtime/GfxDevice/opengles/BuiltinResourcesGLFixture.h"

#include <cmath>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/GUILayer.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "Runtime/TextRendering/GUIText.h"
#include "Runtime/TextRendering/TextMesh.h"
#include "Runtime/TextRendering/TextMeshCache.h"
#include "Runtime/TextRendering/TextRenderingModule.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/FontFixtures.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/SceneFixtures.h"
#include "tools/LightVolumeMeshes/LightVolumeMeshes.h"

using namespace orvex::test;
using TextRenderingPrivate::GUIText;
using TextRenderingPrivate::TextMesh;

namespace text_goldens
{
const bool g_Registered =
    (RegisterSettingsClasses(), RegisterMeshClasses(), RegisterTextureClasses(), RegisterTextRenderingClasses(), true);
constexpr int kSize = 128;

class TextGoldenGL : public BuiltinResourcesGLTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_Registered);
        BuiltinResourcesGLTest::SetUp();
    }
};

TEST_F(TextGoldenGL, ATextMeshInPerspectiveAndAPixelCorrectGUIText)
{
    if (!StartWithBuiltins(orvex::tools::PlayerBuiltinObjects(), "text_golden_builtins"))
        GTEST_SKIP() << "no OpenGL ES device";
    GetCameraRegistry()->SetWindowRect(Rectf(0, 0, kSize, kSize));
    RenderTexture* target = &ProduceRenderTarget(kSize);
    ASSERT_TRUE(target->Create());
    LogCapture log;
    Camera& camera = MakeCamera("eye");
    camera.SetClearFlags(Camera::kClearSolidColor);
    camera.SetBackgroundColor(ColorRGBAf(0.08f, 0.1f, 0.16f, 1.0f));
    camera.SetTargetTexture(target);
    AddComponent(camera.GetGameObject(), GUILayer::kClassID);

    // A text mesh centred 3 units ahead, turned a little, in orange.
    GameObject& sign = MakeGameObject("sign");
    sign.GetComponentTransform().SetLocalPosition(Vector3f(0.0f, -0.45f, 3.0f));
    sign.GetComponentTransform().SetLocalRotation(YawPitch(25.0f, 0.0f));
    AddComponent(sign, MeshRenderer::kClassID);
    TextMesh& mesh = *static_cast<TextMesh*>(AddComponent(sign, TextMesh::kClassID));
    mesh.m_Text = "Orvex";
    mesh.m_Anchor = 4;
    mesh.m_CharacterSize = 0.3f;
    mesh.m_Color = ColorRGBA32(255, 150, 40, 255);
    mesh.UpdateMesh();
    UpdateAllRenderers();

    // A GUI text, upper left anchor, its origin at pixel (20, 100) (y up).
    const char* const label = "GUI text";
    GameObject& holder = MakeGameObject("label");
    holder.GetComponentTransform().SetLocalPosition(Vector3f(20.0f / kSize, 100.0f / kSize, 0.0f));
    GUIText& text = *static_cast<GUIText*>(AddComponent(holder, GUIText::kClassID));
    text.m_Text = label;

    const std::vector<uint8_t> pixels = RenderCamerasAndReadBack(*device, target, kSize);
    ExpectMatchesGolden("text_mesh_and_gui_text", pixels, kSize, kSize);
    EXPECT_EQ(0u, log.CountContaining("could not be loaded from the resource file")) << log.AllText();

    const int width = FreeTypeTextWidth(label, 16);
    ASSERT_GT(width, 0);
    const Rectf screen = text.GetScreenRect(Rectf(0, 0, kSize, kSize));
    EXPECT_EQ(float(width), screen.width) << "the GUI text's width is the summed rounded advances";
    // Its white ink (rows top first): within the advances from x 20, in the
    // rows below its top at y 100 (y up), the first column at most two
    // pixels in (the left bearing of "G").
    int first = kSize, last = -1, stray = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
        {
            const uint8_t* p = &pixels[(size_t(y) * kSize + x) * 4];
            if (!(p[0] > 128 && p[1] > 128 && p[2] > 128))
                continue;
            if (y < kSize - 100 || y >= kSize - 100 + int(screen.height))
            {
                ++stray;
                continue;
            }
            first = std::min(first, x);
            last = std::max(last, x);
        }
    EXPECT_EQ(0, stray) << "white ink outside the GUI text's rows";
    EXPECT_GE(first, 20);
    EXPECT_LE(first, 22);
    EXPECT_LT(last, 20 + width);
    EXPECT_GE(last, 20 + width - 3) << "the last glyph's ink reaches its advance";
}
}
