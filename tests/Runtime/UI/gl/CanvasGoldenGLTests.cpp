// Canvases drawn on Mesa into a 284 x 160 render texture and compared with a
// reference image: a world-space canvas seen by the camera, then an overlay
// canvas over it with quads of two textures under one material, a mask with
// two children, a nested canvas that overrides sorting and a group at alpha
// 0.5. One quad's pixel rectangle and colour are also computed by hand from
// its anchors, pivot, size delta and the canvas scale.
#include "tests/Runtime/GfxDevice/opengles/RegistryGoldenFixture.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasGroup.h"
#include "Runtime/UI/CanvasManager.h"
#include "Runtime/UI/CanvasRenderer.h"
#include "Runtime/UI/RectTransform.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/GoldenScene.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/TestPaths.h"

using namespace orvex::test;
using namespace UI;

namespace canvas_goldens
{
const bool g_Registered =
    (RegisterSettingsClasses(), RegisterMeshClasses(), RegisterTextureClasses(), RegisterUIModuleClasses(), true);
constexpr int kWidth = 284;
constexpr int kHeight = 160;

std::string ReadUIShader()
{
    std::ifstream file(std::string(TestDataDir()) + "/shaders/UI.shader", std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

class CanvasGoldenGL : public RegistryGoldenTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_Registered);
        RegistryGoldenTest::SetUp();
    }
    bool Start()
    {
        if (StartDevice(kGLES20) == nullptr)
            return false;
        SetGfxDevice(device);
        GetCameraRegistry()->SetWindowRect(Rectf(0, 0, float(kWidth), float(kHeight)));
        target = static_cast<RenderTexture*>(Object::Produce(RenderTexture::kClassID, 0, kMemBaseObject, kCreateDefault));
        target->SetWidth(kWidth);
        target->SetHeight(kHeight);
        target->SetDepthFormat(2);
        target->OnAfterLoad(0);
        if (!target->Create())
            return false;
        LogCapture parseLog;
        material = Orvex::Material::CreateMaterialFromShaderText(ReadUIShader(), 0);
        EXPECT_TRUE(material != nullptr && material->GetShader()->IsSupported()) << parseLog.AllText();
        white = &MakeTexture(2, [](int, int) { return ColorRGBAf(1, 1, 1, 1); });
        return material != nullptr && material->GetShader()->IsSupported();
    }
    // The cameras, then the overlays into the same target, read back top
    // row first.
    std::vector<uint8_t> RenderFrame()
    {
        const PlayerLoopCallbacks& slots = GetPlayerLoopCallbacks();
        slots.Run(kCanvasFitToScreen);
        slots.Run(kCanvasUpdateCameraSpace);
        slots.Run(kCanvasWorldSpaceBatches);
        slots.Run(kCanvasCameraSpaceBatches);
        GetCameraRegistry()->RenderOffscreenCameras();
        EXPECT_TRUE(RenderTexture::SetActive(target));
        slots.Run(kCanvasRenderOverlays);
        device->GetRenderTargetState().ApplyPendingTargets();
        std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
        EXPECT_TRUE(device->ReadPixels(0, 0, kWidth, kHeight, pixels.data()));
        RenderTexture::SetActive(nullptr);
        return FlipRows(pixels, kWidth, kHeight);
    }
    static GameObject& Node(const char* name, GameObject* parent)
    {
        GameObject& node = *CreateGameObjectWithComponents(name, "RectTransform", nullptr);
        if (parent != nullptr)
            node.GetComponentTransform().SetParent(&parent->GetComponentTransform(), Transform::kNoOptions);
        return node;
    }
    static RectTransform& Rect(GameObject& node) { return static_cast<RectTransform&>(node.GetComponentTransform()); }
    // A node covering its parent's rectangle.
    static GameObject& Filling(const char* name, GameObject* parent)
    {
        GameObject& node = Node(name, parent);
        Rect(node).SetAnchorMin(Vector2f(0, 0));
        Rect(node).SetAnchorMax(Vector2f(1, 1));
        Rect(node).SetSizeDelta(Vector2f(0, 0));
        return node;
    }
    // A canvas of the mode on a new node.
    static Canvas& MakeCanvas(const char* name, GameObject* parent, int mode)
    {
        GameObject& node = Filling(name, parent);
        Canvas& canvas = *static_cast<Canvas*>(AddComponent(node, Canvas::kClassID));
        canvas.SetRenderMode(mode);
        return canvas;
    }
    // A quad renderer filling the node's rectangle (anchored at the parent's
    // lower left), its texture's full range, tinted.
    CanvasRenderer& Quad(const char* name, GameObject& parent, Vector2f position, Vector2f size, Texture2D* texture,
                         ColorRGBA32 color, bool mask = false, Orvex::Material* own = nullptr)
    {
        GameObject& node = Node(name, &parent);
        RectTransform& rect = Rect(node);
        rect.SetAnchorMin(Vector2f(0, 0));
        rect.SetAnchorMax(Vector2f(0, 0));
        rect.SetPivot(Vector2f(0, 0));
        rect.SetAnchoredPosition(position);
        rect.SetSizeDelta(size);
        const Rectf r = rect.GetRect();
        UIVertex quad[4] = {};
        const Vector3f corners[] = {{r.x, r.y, 0}, {r.x, r.y + r.height, 0}, {r.x + r.width, r.y + r.height, 0},
                                    {r.x + r.width, r.y, 0}};
        const Vector2f uvs[] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
        for (int i = 0; i < 4; ++i)
        {
            quad[i].position = corners[i];
            quad[i].uv0 = uvs[i];
            quad[i].color = color;
            quad[i].normal = Vector3f(0, 0, -1);
        }
        CanvasRenderer& renderer = *static_cast<CanvasRenderer*>(AddComponent(node, CanvasRenderer::kClassID));
        renderer.SetVertices(quad, 4);
        renderer.SetMaterial((own != nullptr ? own : material)->GetInstanceID());
        renderer.SetTexture((texture != nullptr ? texture : white)->GetInstanceID());
        renderer.SetIsMask(mask);
        return renderer;
    }
    static std::vector<int> Pixel(const std::vector<uint8_t>& pixels, int x, int y)
    {
        const size_t at = (size_t(y) * kWidth + x) * 4;
        return {pixels[at], pixels[at + 1], pixels[at + 2]};
    }

    Orvex::Material* material = nullptr;
    Texture2D* white = nullptr;
};

TEST_F(CanvasGoldenGL, AnOverlayWithAMaskANestedCanvasAndAGroupOverAWorldCanvas)
{
    if (!Start())
        GTEST_SKIP() << "no OpenGL ES device";
    Camera& camera = MakeCamera("eye");
    camera.SetClearFlags(Camera::kClearSolidColor);
    camera.SetBackgroundColor(ColorRGBAf(0.08f, 0.1f, 0.16f, 1.0f));
    camera.SetTargetTexture(target);
    Texture2D& checker = MakeChecker();
    Texture2D& stripes = MakeTexture(8, [](int x, int) {
        return x % 4 < 2 ? ColorRGBAf(1, 0.8f, 0.2f, 1) : ColorRGBAf(0.2f, 0.7f, 0.3f, 1);
    });

    // A world canvas 4 units ahead: one unit is 100 of its pixels.
    Canvas& world = MakeCanvas("world", nullptr, Canvas::kWorld);
    Rect(world.GetGameObject()).SetSizeDelta(Vector2f(300, 200));
    world.GetGameObject().GetComponentTransform().SetLocalPosition(Vector3f(0, 0, 4));
    world.GetGameObject().GetComponentTransform().SetLocalScale(Vector3f(0.01f, 0.01f, 0.01f));
    Quad("board", world.GetGameObject(), Vector2f(0, 0), Vector2f(300, 200), &stripes, ColorRGBA32(255, 255, 255, 255));

    // The overlay at scale factor 2: 142 x 80 of its units over the screen.
    Canvas& overlay = MakeCanvas("overlay", nullptr, Canvas::kOverlay);
    overlay.SetScaleFactor(2.0f);
    GameObject& top = overlay.GetGameObject();
    Quad("left", top, Vector2f(4, 44), Vector2f(30, 30), &checker, ColorRGBA32(255, 255, 255, 255));
    Quad("right", top, Vector2f(108, 44), Vector2f(30, 30), &stripes, ColorRGBA32(255, 255, 255, 255));
    // The mask writes 1 into the stencil where it draws and takes it away
    // after its children; they draw only where the stencil holds 1 (their
    // material's test: the mask's copies change only the mask's own).
    const FastPropertyName stencil(FastPropertyName::FromText("_Stencil"));
    const FastPropertyName comp(FastPropertyName::FromText("_StencilComp"));
    const FastPropertyName readMask(FastPropertyName::FromText("_StencilReadMask"));
    Orvex::Material* clipped = Orvex::Material::CreateMaterialFromShaderText(ReadUIShader(), 0);
    clipped->SetFloat(stencil.index, 1.0f);
    clipped->SetFloat(comp.index, 3.0f);  // equal
    clipped->SetFloat(readMask.index, 1.0f);
    CanvasRenderer& mask = Quad("mask", top, Vector2f(40, 44), Vector2f(30, 30), nullptr, ColorRGBA32(70, 70, 70, 255), true);
    Quad("masked1", mask.GetGameObject(), Vector2f(-10, 10), Vector2f(25, 10), &checker, ColorRGBA32(255, 255, 255, 255),
         false, clipped);
    Quad("masked2", mask.GetGameObject(), Vector2f(15, -8), Vector2f(25, 14), &stripes, ColorRGBA32(255, 255, 255, 255),
         false, clipped);
    // A nested canvas overriding sorting: drawn after the rest, over the
    // right quad.
    Canvas& nested = MakeCanvas("nested", &top, Canvas::kOverlay);
    nested.SetOverrideSorting(true);
    nested.SetSortingOrder(1);
    nested.CheckConsistency();
    Quad("front", nested.GetGameObject(), Vector2f(100, 50), Vector2f(36, 16), &checker, ColorRGBA32(120, 200, 255, 255));
    // The group at alpha 0.5 over a red quad.
    GameObject& faded = Filling("faded", &top);
    static_cast<CanvasGroup*>(AddComponent(faded, CanvasGroup::kClassID))->SetAlpha(0.5f);
    Quad("red", faded, Vector2f(2, 2), Vector2f(30, 20), nullptr, ColorRGBA32(255, 0, 0, 255));

    const std::vector<uint8_t> pixels = RenderFrame();
    ExpectMatchesGolden("canvas_overlay_mask_nested_group", pixels, kWidth, kHeight);

    // The red quad by hand: anchors at the canvas's lower left, pivot (0, 0),
    // anchored (2, 2), size (30, 20), times the scale 2: pixel columns 4..63
    // and, from the bottom, 4..43 (rows 116..155 from the top). Its colour is
    // white red at 128/255 over the clear colour.
    const double a = 128.0 / 255.0;
    const std::vector<double> blended{255.0 * a + 0.08 * 255.0 * (1 - a), 0.1 * 255.0 * (1 - a),
                                      0.16 * 255.0 * (1 - a)};
    const std::vector<double> clear{0.08 * 255.0, 0.1 * 255.0, 0.16 * 255.0};
    auto expectColour = [&](int x, int y, const std::vector<double>& colour) {
        const std::vector<int> p = Pixel(pixels, x, y);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(colour[c], p[c], 2.0) << x << "," << y << " channel " << c;
    };
    for (auto [x, y] : std::vector<std::pair<int, int>>{{4, 116}, {63, 116}, {4, 155}, {63, 155}, {30, 135}})
        expectColour(x, y, blended);
    for (auto [x, y] : std::vector<std::pair<int, int>>{{3, 135}, {64, 135}, {30, 115}, {30, 156}})
        expectColour(x, y, clear);
}
}
