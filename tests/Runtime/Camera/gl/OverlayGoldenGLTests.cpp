// The overlays drawn by a camera on Mesa into a render texture and compared
// with reference images: halos around a light and a halo component, a lens
// flare of four elements, and a nine-sliced GUI texture with a pixel inset.
// The overlays' shaders come from a built-in resources file written by the
// render loops' writer; each test writes the file it reads and hands the
// process's built-in resources back.
#include "tests/Runtime/GfxDevice/opengles/BuiltinResourcesGLFixture.h"

#include <cmath>
#include <unistd.h>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Flare.h"
#include "Runtime/Camera/FlareManager.h"
#include "Runtime/Camera/GUILayer.h"
#include "Runtime/Camera/GUITexture.h"
#include "Runtime/Camera/HaloManager.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Meshes/GenericDynamicVBO.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/BuiltinResourceFiles.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/GoldenScene.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/SceneFixtures.h"
#include "tools/LightVolumeMeshes/LightVolumeMeshes.h"

using namespace orvex::test;

namespace overlay_goldens
{
const bool g_Registered = (RegisterSettingsClasses(), RegisterMeshClasses(), RegisterTextureClasses(), true);
constexpr int kSize = 128;

class OverlayGoldenGL : public BuiltinResourcesGLTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_Registered);
        BuiltinResourcesGLTest::SetUp();
    }
    void TearDown() override
    {
        SetManagerInContext(kHaloManager, nullptr);
        DestroyBuiltinTextures();
        BuiltinResourcesGLTest::TearDown();
    }
    bool Start()
    {
        if (!StartWithBuiltins(orvex::tools::RenderLoopBuiltinObjects(), "overlay_builtins"))
            return false;
        CreateBuiltinTextures();
        GetCameraRegistry()->SetWindowRect(Rectf(0, 0, kSize, kSize));
        target = &ProduceRenderTarget(kSize);
        if (!target->Create())
            return false;
        camera = &MakeCamera("eye");
        camera->SetClearFlags(Camera::kClearSolidColor);
        camera->SetBackgroundColor(ColorRGBAf(0.08f, 0.1f, 0.16f, 1.0f));
        camera->SetTargetTexture(target);
        return true;
    }
    std::vector<uint8_t> Render()
    {
        return RenderCamerasAndReadBack(*device, target, kSize);
    }
    static std::vector<uint8_t> Pixel(const std::vector<uint8_t>& pixels, int x, int y)
    {
        const size_t at = (size_t(y) * kSize + x) * 4;
        return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
    }
    RenderTexture* target = nullptr;
    Camera* camera = nullptr;
};

TEST_F(OverlayGoldenGL, HalosAroundALightAndAHaloComponent)
{
    if (!Start())
        GTEST_SKIP() << "no OpenGL ES device";
    Object* manager = Object::Produce(HaloManager::kClassID, 0, kMemBaseObject, kCreateDefault);
    manager->OnAfterLoad(0);
    SetManagerInContext(kHaloManager, manager);
    GetRenderSettings().SetHaloStrength(0.6f);
    Light& lamp = MakeLight("lamp", kLightPoint, Vector3f(-0.8f, 0.3f, 5.0f), 2.0f);
    lamp.SetColor(ColorRGBAf(1.0f, 0.6f, 0.2f, 1.0f));
    lamp.SetDrawHalo(true);
    lamp.RecomputeDerivedData();
    GameObject& glow = MakeGameObject("glow");
    glow.GetComponentTransform().SetLocalPosition(Vector3f(1.0f, -0.6f, 4.0f));
    Halo& halo = *static_cast<Halo*>(AddComponent(glow, Halo::kClassID));
    halo.m_Color = ColorRGBA32(80, 160, 255, 255);
    halo.m_Size = 0.9f;
    halo.OnTransformChanged();
    ASSERT_EQ(2u, static_cast<HaloManager*>(manager)->GetHaloCount());

    const std::vector<uint8_t> pixels = Render();
    ExpectMatchesGolden("halo_light_and_component", pixels, kSize, kSize);
    // Bright at the halos' centres, the background in the corner.
    EXPECT_GT(int(Pixel(pixels, 92, 81)[2]), 120) << "the blue halo's centre";
    EXPECT_LT(int(Pixel(pixels, 2, 2)[0]), 30);
}

TEST_F(OverlayGoldenGL, ALensFlareOfFourElementsAlongTheLineThroughTheCentre)
{
    if (!Start())
        GTEST_SKIP() << "no OpenGL ES device";
    // A sheet of layout 2 (one image): a soft disc with a bright ring.
    Texture2D& sheet = MakeTexture(32, [](int x, int y) {
        const float dx = (x + 0.5f) / 16.0f - 1.0f, dy = (y + 0.5f) / 16.0f - 1.0f;
        const float d = std::sqrt(dx * dx + dy * dy);
        const float disc = std::max(0.0f, 1.0f - d);
        const float ring = std::max(0.0f, 1.0f - std::fabs(d - 0.8f) * 10.0f);
        const float v = std::min(1.0f, disc * disc + ring);
        return ColorRGBAf(v, v, v, 1.0f);
    });
    sheet.SetFilterMode(kTexFilterBilinear);
    Flare& flare = *static_cast<Flare*>(Object::Produce(Flare::kClassID, 0, kMemBaseObject, kCreateDefault));
    flare.Reset();
    flare.m_FlareTexture = &sheet;
    flare.m_TextureLayout = 2;
    flare.m_UseFog = false;
    const struct
    {
        float position, size;
        ColorRGBAf color;
    } elements[] = {
        {0.0f, 30.0f, ColorRGBAf(1.0f, 0.9f, 0.7f, 1.0f)},
        {0.6f, 8.0f, ColorRGBAf(0.3f, 0.8f, 0.4f, 1.0f)},
        {1.3f, 12.0f, ColorRGBAf(0.8f, 0.3f, 0.9f, 1.0f)},
        {1.9f, 5.0f, ColorRGBAf(0.3f, 0.5f, 1.0f, 1.0f)},
    };
    flare.m_Elements.clear();
    for (const auto& e : elements)
    {
        FlareElement element;
        element.m_Position = e.position;
        element.m_Size = e.size;
        element.m_Color = e.color;
        element.m_Zoom = false;
        flare.m_Elements.push_back(element);
    }
    AddComponent(camera->GetGameObject(), FlareLayer::kClassID);
    GameObject& sun = MakeGameObject("sun");
    sun.GetComponentTransform().SetLocalPosition(Vector3f(-2.0f, 1.4f, 8.0f));
    LensFlare& lens = *static_cast<LensFlare*>(AddComponent(sun, LensFlare::kClassID));
    lens.m_Flare = &flare;
    lens.m_Color = ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f);
    lens.UpdateFlareEntry();
    // Fully faded in before the frame (no ray-cast module: unoccluded).
    GetFlareManager().Update(*camera, 1.0f);

    const std::vector<uint8_t> pixels = Render();
    ExpectMatchesGolden("lens_flare_four_elements", pixels, kSize, kSize);
    EXPECT_LT(int(Pixel(pixels, 2, 125)[1]), 40) << "the corner stays background";
}

TEST_F(OverlayGoldenGL, ANineSlicedGUITextureWithAPixelInset)
{
    if (!Start())
        GTEST_SKIP() << "no OpenGL ES device";
    // 16 x 16: a 4-pixel frame, red at the left and right, green at the top
    // and bottom, yellow corners and a blue-grey middle that stretches.
    Texture2D& texture = MakeTexture(16, [](int x, int y) {
        const bool side = x < 4 || x >= 12, edge = y < 4 || y >= 12;
        if (side && edge)
            return ColorRGBAf(1.0f, 0.9f, 0.1f, 1.0f);
        if (side)
            return ColorRGBAf(0.9f, 0.15f, 0.15f, 1.0f);
        if (edge)
            return ColorRGBAf(0.15f, 0.8f, 0.2f, 1.0f);
        return ColorRGBAf(0.35f, 0.4f, 0.6f, 1.0f);
    });
    AddComponent(camera->GetGameObject(), GUILayer::kClassID);
    GameObject& panel = MakeGameObject("panel");
    panel.GetComponentTransform().SetLocalPosition(Vector3f(0.5f, 0.5f, 0.0f));
    panel.GetComponentTransform().SetLocalScale(Vector3f(0.5f, 0.25f, 1.0f));
    GUITexture& element = *static_cast<GUITexture*>(AddComponent(panel, GUITexture::kClassID));
    element.Reset();
    element.SetTexture(&texture);
    element.m_LeftBorder = element.m_RightBorder = element.m_TopBorder = element.m_BottomBorder = 4;
    // Left edge 4 pixels out, right edge 16, top and bottom 10 each.
    element.m_PixelInset = Rectf(-4.0f, -10.0f, 20.0f, 20.0f);
    // The layer applies its registrations at its next render.
    const std::vector<uint8_t> pixels = Render();
    ExpectMatchesGolden("gui_texture_nine_sliced_inset", pixels, kSize, kSize);
    // Screen rect x 28..112, y 38..90 (y up): corners, sides and middle.
    const std::vector<uint8_t> middle = Pixel(pixels, 70, kSize - 64);
    EXPECT_NEAR(int(middle[2]), 153, 4) << "the middle's blue";
    const std::vector<uint8_t> left = Pixel(pixels, 30, kSize - 64);
    EXPECT_GT(int(left[0]), 200) << "the left border is red";
    EXPECT_LT(int(Pixel(pixels, 10, kSize - 64)[0]), 40) << "outside is background";
}
}
