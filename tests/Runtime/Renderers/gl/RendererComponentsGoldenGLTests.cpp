// Sprite, line, trail and billboard renderers drawn by the camera registry
// through the forward loop on Mesa into a render texture, read back and
// compared with reference images; each frame is also checked against one
// fact computed without the renderer.
#include "tests/Runtime/GfxDevice/opengles/ProgramDrawFixture.h"
#include "tests/Runtime/GfxDevice/opengles/GLESThreadedClient.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/DrawBatcher.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Meshes/GenericDynamicVBO.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Renderers/BillboardBatchManager.h"
#include "Runtime/Renderers/BillboardRenderer.h"
#include "Runtime/Renderers/LineRenderer.h"
#include "Runtime/Renderers/SpriteRenderer.h"
#include "Runtime/Renderers/TrailRenderer.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Sprites/Sprite.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/GoldenScene.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/SpriteQuad.h"
#include "tests/support/UnlitShaderText.h"

using namespace orvex::test;

namespace
{
const bool g_Registered =
    (RegisterSettingsClasses(), RegisterTextureClasses(), RegisterSpriteClasses(), RegisterMeshClasses(), true);

constexpr int kSize = 128;

// Billboards from the batch's vertices: the instance position, the polygon
// vertex scaled by the instance's x and y scale and by its member's size from
// the group material (_TreeSize0, _TreeSize1), along x and up (fixed, not
// the camera block's tangent: the camera looks down +z); members coloured by
// the index in colour alpha.
const char kBillboardShader[] =
    "Shader \"Test/Billboard\" { Properties { _TreeSize0 (\"s0\", Vector) = (1, 1, 0, 0) "
    "_TreeSize1 (\"s1\", Vector) = (1, 1, 0, 0) } SubShader { Pass { Cull Off ZWrite On ZTest LEqual "
    "Program \"vp\" { SubProgram \"gles \" { \"!!GLES\n"
    "varying vec4 color;\n"
    "#ifdef VERTEX\n"
    "uniform mat4 glstate_matrix_mvp;\n"
    "uniform vec4 _TreeSize0;\n"
    "uniform vec4 _TreeSize1;\n"
    "attribute vec4 _glesVertex;\n"
    "attribute vec4 _glesColor;\n"
    "attribute vec4 _glesMultiTexCoord0;\n"
    "attribute vec4 _glesMultiTexCoord1;\n"
    "void main() {\n"
    "  float member = floor(_glesColor.a * 255.0 + 0.5);\n"
    "  vec4 size = member < 0.5 ? _TreeSize0 : _TreeSize1;\n"
    "  vec3 world = _glesVertex.xyz + vec3(1.0, 0.0, 0.0) * _glesMultiTexCoord0.x * _glesMultiTexCoord1.x * size.x\n"
    "             + vec3(0.0, 1.0, 0.0) * _glesMultiTexCoord0.y * _glesMultiTexCoord1.y * size.y;\n"
    "  gl_Position = glstate_matrix_mvp * vec4(world, 1.0);\n"
    "  color = member < 0.5 ? vec4(0.2, 0.8, 0.3, 1.0) : vec4(0.95, 0.55, 0.1, 1.0);\n"
    "}\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "precision highp float;\n"
    "void main() { gl_FragColor = color; }\n"
    "#endif\n"
    "\" } } } } }";

const Vector3f kSpritePositions[3] = {Vector3f(-1.2f, 0.3f, 4), Vector3f(0, -0.3f, 4), Vector3f(1.2f, 0.3f, 4)};
const Vector3f kBillboardPositions[6] = {Vector3f(-1.6f, -1, 6), Vector3f(-0.5f, -1, 7), Vector3f(0.6f, -1, 6),
                                         Vector3f(1.6f, -1, 7),  Vector3f(-1.0f, 0.4f, 8), Vector3f(1.0f, 0.4f, 8)};

class RendererComponentsGoldenGL : public GLESProgramDrawTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_Registered);
        EnsureTimeManager();
        SetDynamicVBOFactory(&CreateGenericDynamicVBO);
    }
    void TearDown() override
    {
        Stop();
        SetDynamicVBOFactory(nullptr);
    }
    // The scene draws through the test's OpenGL ES device, or with a ring
    // size through a threaded client over it.
    bool Start(uint32_t ringSize = 0)
    {
        EnsureTimeManager();  // a Stop before took it with the scene
        if (StartDevice(kGLES20) == nullptr)
            return false;
        if (ringSize != 0 && (client = StartThreadedGLESClient(device, ringSize)) == nullptr)
            return false;
        SetGfxDevice(client != nullptr ? static_cast<GfxDevice*>(client) : device);
        if (client == nullptr)
            MakeMesh();
        GetCameraRegistry()->SetWindowRect(Rectf(0, 0, kSize, kSize));
        target = &ProduceRenderTarget(kSize);
        if (!target->Create())
            return false;
        camera = &MakeCamera("eye");
        camera->SetClearFlags(Camera::kClearSolidColor);
        camera->SetBackgroundColor(ColorRGBAf(0.1f, 0.1f, 0.15f, 1.0f));
        camera->SetTargetTexture(target);
        return true;
    }
    // The scene, the client and the device gone: ready to start again.
    void Stop()
    {
        if (device != nullptr)
            RenderTexture::SetActive(nullptr);
        ClearRenderedScene();
        DestroyBillboardBatchManager();
        if (client != nullptr)
        {
            StopThreadedGLESClient(client, device);
            client = nullptr;
        }
        GLESProgramDrawTest::TearDown();
    }
    Orvex::Material* MakeMaterial(const std::string& text)
    {
        LogCapture parseLog;
        Orvex::Material* material = Orvex::Material::CreateMaterialFromShaderText(text, 0);
        EXPECT_TRUE(material->GetShader()->IsSupported()) << parseLog.AllText();
        return material;
    }
    template<class T>
    T& MakeRendererObject(const char* name, const Vector3f& position, Orvex::Material* material)
    {
        GameObject& go = MakeGameObject(name);
        go.GetComponentTransform().SetLocalPosition(position);
        T& renderer = *static_cast<T*>(AddComponent(go, T::kClassID));
        if (material != nullptr)
        {
            renderer.SetMaterialCount(1);
            renderer.SetMaterial(material, 0);
        }
        return renderer;
    }
    std::vector<uint8_t> RenderAndRead()
    {
        UpdateAllRenderers();
        return client != nullptr ? RenderCamerasAndCapture(*client, target, kSize)
                                 : RenderCamerasAndReadBack(*device, target, kSize);
    }

    // Three sprites of one checker with their tints, for one batch. The
    // checker reaches the program only through the sprites' block: the
    // material keeps its white default.
    void BuildTintedSprites()
    {
        Texture2D& checker = MakeChecker();
        Sprite& sprite = *static_cast<Sprite*>(Object::Produce(Sprite::kClassID, 0, kMemBaseObject, kCreateDefault));
        sprite.SetRect(Rectf(0, 0, 100, 100));
        SpriteRenderData& data = sprite.GetRenderData();
        data.texture = PPtr<Texture2D>(&checker);
        orvex::test::AddUnitSquareVertices(data);
        for (uint16_t i : {0, 1, 2, 0, 2, 3})
            data.indices.push_back(i);
        Orvex::Material* material = MakeMaterial(orvex::test::VertexColourShaderText("Test/Sprite", true));
        const ColorRGBAf tints[3] = {ColorRGBAf(1, 0.3f, 0.3f, 1), ColorRGBAf(0.3f, 1, 0.3f, 1), ColorRGBAf(1, 1, 1, 1)};
        for (int i = 0; i < 3; ++i)
        {
            SpriteRenderer& renderer = MakeRendererObject<SpriteRenderer>("sprite", kSpritePositions[i], material);
            renderer.SetSprite(PPtr<Sprite>(&sprite));
            renderer.SetColor(tints[i]);
        }
    }
    // A tapering line of two colours and a trail recorded over 13 steps of
    // the game time; trailHead is the trail's object.
    void BuildLineAndTrail()
    {
        Orvex::Material* material = MakeMaterial(orvex::test::VertexColourShaderText("Test/Strip", false));
        LineRenderer& line = MakeRendererObject<LineRenderer>("line", Vector3f(0, 0, 0), material);
        line.GetPositions().assign({Vector3f(-1.5f, 0.8f, 5), Vector3f(-0.5f, 0.2f, 5), Vector3f(0.5f, 0.9f, 5),
                                    Vector3f(1.5f, 0.3f, 5)});
        line.GetParameters().startWidth = 0.3f;
        line.GetParameters().endWidth = 0.05f;
        line.GetParameters().m_StartColor = ColorRGBA32(255, 230, 40, 255);
        line.GetParameters().m_EndColor = ColorRGBA32(40, 220, 255, 255);

        TrailRenderer& trail = MakeRendererObject<TrailRenderer>("trail", Vector3f(-1.5f, -0.8f, 5), material);
        trail.SetWidths(0.25f, 0.02f);
        trail.SetMinVertexDistance(0.0f);
        trail.GetColors()[0] = ColorRGBA32(255, 80, 200, 255);
        trail.GetColors()[3] = ColorRGBA32(80, 80, 255, 255);
        TimeManager& clock = *static_cast<TimeManager*>(GetManagerFromContext(kTimeManager));
        trailHead = &trail.GetGameObjectPtr()->GetComponentTransform();
        for (int i = 0; i <= 12; ++i)
        {
            clock.SetTime(0.1 * i);
            const float x = -1.5f + 0.25f * float(i);
            trailHead->SetPosition(Vector3f(x, -0.8f + 0.35f * std::sin(float(i) * 0.7f), 5));
            trail.OnTransformChanged();
            trail.FrameUpdate();
        }
        ASSERT_EQ(13u, trail.GetPointCount());
    }
    // Six billboard renderers of two assets (house shapes of 2 and 3
    // images), which join one group.
    void BuildBillboards()
    {
        Orvex::Material* material = MakeMaterial(kBillboardShader);
        for (int a = 0; a < 2; ++a)
        {
            billboardAssets[a] = static_cast<BillboardAsset*>(
                Object::Produce(BillboardAsset::kClassID, 0, kMemBaseObject, kCreateDefault));
            BillboardData& data = billboardAssets[a]->GetWritableData();
            data.width = 1;
            data.height = 1 + a * 0.5f;
            for (int i = 0; i < 2 + a; ++i)
            {
                data.imageTexCoords.push_back(Vector4f(0.25f * i, 0, 0.25f, 1));
                data.rotated.push_back(0);
            }
            // A house shape: a square with a roof point, in units of the scale.
            data.vertices.assign({Vector2f(-0.5f, 0), Vector2f(0.5f, 0), Vector2f(0.5f, 1), Vector2f(-0.5f, 1),
                                  Vector2f(0, 1.5f)});
            data.indices.assign({0, 1, 2, 0, 2, 3, 3, 2, 4});
            data.material = PPtr<Orvex::Material>(material);
        }
        for (int i = 0; i < 6; ++i)
        {
            BillboardRenderer& renderer = MakeRendererObject<BillboardRenderer>("tree", kBillboardPositions[i], nullptr);
            renderer.SetBillboard(PPtr<BillboardAsset>(billboardAssets[i % 2]));
            renderer.GetGameObjectPtr()->GetComponentTransform().SetLocalScale(Vector3f(0.8f, 0.8f + 0.1f * i, 1));
        }
        UpdateAllRenderers();
    }
    // The pixel where a world point lands, top row first.
    void Project(const Vector3f& world, int& x, int& y)
    {
        const Vector3f view = camera->GetWorldToCameraMatrix().MultiplyPoint3(world);
        const double halfHeight = std::tan(double(camera->GetFieldOfView()) * 3.14159265358979323846 / 360.0);
        const double depth = -double(view.z);
        const double ndcX = double(view.x) / depth / halfHeight / double(camera->GetAspect());
        const double ndcY = double(view.y) / depth / halfHeight;
        x = int((ndcX + 1.0) * 0.5 * kSize);
        y = int((1.0 - ndcY) * 0.5 * kSize);
    }
    const uint8_t* At(const std::vector<uint8_t>& pixels, int x, int y) { return &pixels[size_t(y * kSize + x) * 4]; }

    GfxDeviceClient* client = nullptr;
    RenderTexture* target = nullptr;
    Camera* camera = nullptr;
    Transform* trailHead = nullptr;
    BillboardAsset* billboardAssets[2] = {};
};

TEST_F(RendererComponentsGoldenGL, ABatchOfTintedSprites)
{
    if (!Start())
        GTEST_SKIP() << "no OpenGL ES device";
    BuildTintedSprites();
    device->GetFrameStats().ResetCounters();
    const std::vector<uint8_t> pixels = RenderAndRead();
    ExpectMatchesGolden("sprite_batch_tints", pixels, kSize, kSize);
    EXPECT_EQ(1, device->GetFrameStats().dynamicBatches) << "three sprites, one batch";
    // Each sprite's centre shows its tint on the checker's white or blue.
    for (int i = 0; i < 3; ++i)
    {
        int x, y;
        Project(kSpritePositions[i] + Vector3f(0.06f, 0.06f, 0), x, y);
        const uint8_t* p = At(pixels, x, y);
        if (i == 0)
        {
            EXPECT_GT(p[0], p[1] + 40) << "red tint";
        }
        else if (i == 1)
        {
            EXPECT_GT(p[1], p[0] + 40) << "green tint";
        }
    }
}

TEST_F(RendererComponentsGoldenGL, ALineAndATrail)
{
    if (!Start())
        GTEST_SKIP() << "no OpenGL ES device";
    BuildLineAndTrail();
    const std::vector<uint8_t> pixels = RenderAndRead();
    ExpectMatchesGolden("line_and_trail", pixels, kSize, kSize);
    // The line's first point is yellow; the trail's head magenta.
    int x, y;
    Project(Vector3f(-1.45f, 0.78f, 5), x, y);
    EXPECT_GT(At(pixels, x, y)[0], 200) << "yellow start";
    EXPECT_GT(At(pixels, x, y)[1], 180);
    Project(trailHead->GetPosition() - Vector3f(0.1f, 0, 0), x, y);
    EXPECT_GT(At(pixels, x, y)[0], 180) << "the trail's head, at the object, is magenta";
    EXPECT_GT(At(pixels, x, y)[2], 120);
}

TEST_F(RendererComponentsGoldenGL, BillboardsOfTwoAssetsSharingOneGroup)
{
    if (!Start())
        GTEST_SKIP() << "no OpenGL ES device";
    BuildBillboards();
    // Both assets joined one group: one material for all six renderers.
    BillboardBatchManager& manager = GetBillboardBatchManager();
    ASSERT_EQ(1u, manager.GetGroups().size());
    device->GetFrameStats().ResetCounters();
    const std::vector<uint8_t> pixels = RenderAndRead();
    ExpectMatchesGolden("billboards_shared_group", pixels, kSize, kSize);
    EXPECT_EQ(1, device->GetFrameStats().dynamicBatches) << "six instances, one batch";
    // Each instance's middle shows its member's colour (the member index is
    // the asset's slot in the group, by the order the renderers registered).
    auto memberOf = [&](const BillboardAsset* asset) {
        const BillboardAssetEntry* entry = manager.FindEntry(asset->GetInstanceID());
        const std::vector<BillboardAssetEntry*>& members = entry->group->members;
        return int(std::find(members.begin(), members.end(), entry) - members.begin());
    };
    for (int i = 0; i < 6; ++i)
    {
        int x, y;
        Project(kBillboardPositions[i] + Vector3f(0, 0.3f, 0), x, y);
        const uint8_t* p = At(pixels, x, y);
        if (memberOf(billboardAssets[i % 2]) == 0)
        {
            EXPECT_GT(p[1], p[0] + 60) << "member 0 is green, instance " << i;
        }
        else
        {
            EXPECT_GT(p[0], p[1] + 60) << "member 1 is orange, instance " << i;
        }
    }
}

// Each scene drawn through a threaded client gives the direct device's
// pixels exactly (and so the same reference image): rings of 1 KiB, 64 KiB
// and the default size, so that the scene's commands wrap, wait for room and
// stream their blocks.
TEST_F(RendererComponentsGoldenGL, EachSceneThroughTheThreadedClientGivesTheDirectDevicesPixels)
{
    const struct
    {
        const char* golden;
        std::function<void()> build;
    } scenes[] = {{"sprite_batch_tints", [this] { BuildTintedSprites(); }},
                  {"line_and_trail", [this] { BuildLineAndTrail(); }},
                  {"billboards_shared_group", [this] { BuildBillboards(); }}};
    for (const auto& scene : scenes)
    {
        if (!Start())
            GTEST_SKIP() << "no OpenGL ES device";
        scene.build();
        const std::vector<uint8_t> direct = RenderAndRead();
        Stop();
        for (uint32_t ring : {1024u, 64u * 1024u, GfxDeviceClient::kDefaultRingSize})
        {
            ASSERT_TRUE(Start(ring)) << "no threaded client";
            scene.build();
            const std::vector<uint8_t> threaded = RenderAndRead();
            EXPECT_TRUE(threaded == direct) << scene.golden << " through a ring of " << ring;
            ExpectMatchesGolden(scene.golden, threaded, kSize, kSize);
            Stop();
        }
    }
}
}
