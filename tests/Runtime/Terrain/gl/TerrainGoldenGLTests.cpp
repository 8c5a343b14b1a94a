#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Terrain/BuiltinTerrainShaders.h"
#include "Runtime/Terrain/Terrain.h"
#include "Runtime/Terrain/TerrainManager.h"
#include "Runtime/Terrain/TerrainRenderer.h"
#include "Runtime/Transform/Transform.h"
#include "tests/Runtime/Lighting/gl/LitGoldenFixture.h"
#include "tests/Runtime/Terrain/TerrainFixtures.h"
#include "tests/support/GoldenScene.h"
#include "Runtime/TerrainPhysics/TerrainCollider.h"
#include "tests/support/MeshWriter.h"
#include "tests/support/PhysicsScenes.h"

using namespace orvex::test;

namespace
{
const bool g_ShadersRegistered = (RegisterShaderClasses(), true);
const bool g_TerrainPhysicsRegistered = (RegisterTerrainPhysicsClasses(), true);
constexpr int kSize = 128;
const ColorRGBAf kClear(0.1f, 0.1f, 0.15f, 1.0f);
const ColorRGBA32 kLayerColors[2] = {ColorRGBA32(200, 90, 60, 255), ColorRGBA32(70, 170, 90, 255)};
// The points whose colour is checked, on a flat plateau of each half.
const float kPlateauX[2] = {70.0f, 186.0f};
constexpr float kPlateauZ = 40.0f;
constexpr float kPlateauHeight = 0.3f;

// Hills in world x (so that terrains side by side meet), flat around the two
// checked points.
float HillAt(float worldX, float worldZ)
{
    for (float px : kPlateauX)
        if (std::fabs(worldX - px) < 14.0f && std::fabs(worldZ - kPlateauZ) < 14.0f)
            return kPlateauHeight;
    return 0.3f + 0.12f * std::sin(worldX * 0.045f) * std::cos(worldZ * 0.06f);
}

class TerrainGoldenGL : public LitGoldenTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_TerrainClassesRegistered && g_ShadersRegistered);
        RegistryGoldenTest::SetUp();
    }
    void TearDown() override
    {
        for (TerrainData* d : assets)
            DestroySingleObject(d);
        assets.clear();
        CleanupTerrainModule();
        SetManagerInContext(kScriptMapper, nullptr);
        RegistryGoldenTest::TearDown();
    }
    // The target, the terrains and no ambient light: the sun alone lights
    // the ground. False without a device.
    bool StartDarkScene()
    {
        if (!StartWithTarget(kSize))
            return false;
        StartTerrains();
        const ColorRGBAf black(0, 0, 0, 1);
        GetRenderSettings().SetAmbient(kAmbientFlat, black, black, black, 1.0f);
        GetRenderSettings().OnAfterLoad(0);
        return true;
    }
    // The module and the built-in terrain shaders, as a player has them.
    void StartTerrains()
    {
        ScriptMapper* mapper =
            static_cast<ScriptMapper*>(Object::Produce(ScriptMapper::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kScriptMapper, mapper);
        size_t count = 0;
        const BuiltinTerrainShader* shaders = GetBuiltinTerrainShaders(count);
        for (size_t i = 0; i < count; ++i)
        {
            LogCapture parseLog;
            Orvex::Material* holder = Orvex::Material::CreateMaterialFromShaderText(shaders[i].text, 0);
            ASSERT_TRUE(holder->GetShader()->IsSupported()) << shaders[i].name << parseLog.AllText();
            mapper->GetShaders().Add(holder->GetShader(), shaders[i].name);
        }
        InitializeTerrainModule();
        for (const ColorRGBA32& c : kLayerColors)
            layers.push_back(&orvex::test::MakeTexture(4, 4, kTexFormatRGBA32, [c](int, int) { return c; }, false));
    }
    // A 257 x 257 asset (four levels) at worldX of the hills; its left half
    // painted with layer 0, its right half with layer 1 (world x < 128 or not).
    TerrainData& Asset(float worldX)
    {
        TerrainData& data = MakeTerrainData("hills", {4, Vector3f(1, 40, 1), [worldX](int x, int y) {
                                                          return HillAt(worldX + float(x), float(y));
                                                      }});
        SetPatchErrors(data, [](int level) { return 0.15f * float(1 << level); });
        SplatDatabase& splats = data.m_SplatDatabase;
        splats.m_AlphamapResolution = 64;
        splats.m_BaseMapResolution = 64;
        for (Texture2D* layer : layers)
        {
            SplatPrototype& splat = splats.m_Splats.push_back();
            splat.texture = layer;
        }
        splats.EnsureAlphamaps();
        Texture2D* control = splats.GetAlphamap(0);
        std::vector<ColorRGBA32> weights(64 * 64);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                weights[size_t(y) * 64 + x] =
                    worldX + x * 256.0f / 63.0f < 128.0f ? ColorRGBA32(255, 0, 0, 0) : ColorRGBA32(0, 255, 0, 0);
        control->SetAllPixels32(0, weights.data(), int64_t(weights.size()));
        control->Apply(true, false);
        splats.OnChanged();
        assets.push_back(&data);
        return data;
    }
    Terrain& Place(TerrainData& data, const Vector3f& position)
    {
        GameObject& go = MakeGameObject("ground");
        go.GetComponentTransform().SetPosition(position);
        Terrain& terrain = *static_cast<Terrain*>(AddComponent(go, Terrain::kClassID));
        terrain.SetMaterialType(1);  // the diffuse triple
        terrain.SetTerrainData(PPtr<TerrainData>(&data));
        terrain.m_HeightmapPixelError = 0.5f;
        terrain.m_SplatMapDistance = 120.0f;
        return terrain;
    }
    Camera& Eye(const Vector3f& at)
    {
        Camera& camera = MakeCamera("eye", at);
        camera.GetGameObject().GetComponentTransform().SetLocalRotation(YawPitch(0.0f, 28.0f));
        camera.SetClearFlags(Camera::kClearSolidColor);
        camera.SetBackgroundColor(kClear);
        camera.SetFarClipPlane(1000.0f);
        camera.SetTargetTexture(target);
        return camera;
    }
    // The sun, and the N.L of an upward face under it (computed in double).
    double Sun()
    {
        Light& sun = MakeLight("sun", kLightDirectional, Vector3f(0, 100, 0));
        sun.SetColor(ColorRGBAf(1, 1, 1, 1));
        const Quaternionf rotation = YawPitch(-30.0f, 50.0f);
        sun.GetGameObject().GetComponentTransform().SetLocalRotation(rotation);
        sun.RecomputeDerivedData();
        const double pitch = 50.0 * 3.14159265358979323846 / 180.0;
        return std::sin(pitch);  // the forward axis' downward part
    }
    // Rays of every pixel against the height fields (in double, marched);
    // a pixel counts inside when it and its eight neighbours hit ground.
    std::vector<bool> InsideOutline(const Camera& camera, const std::vector<std::pair<TerrainData*, float>>& grounds)
    {
        std::vector<bool> hit(size_t(kSize) * kSize, false);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
            {
                double dir[3], origin[3];
                PixelRay(camera, kSize, x, y, dir, origin);
                const double length = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
                // A hit crosses the surface from above inside a rectangle;
                // a ray entering through a side below the surface sees the
                // open side, no ground.
                bool above = false;
                for (double t = 0; t < 700.0; t += 0.4)
                {
                    const double p[3] = {origin[0] + dir[0] / length * t, origin[1] + dir[1] / length * t,
                                         origin[2] + dir[2] / length * t};
                    bool over = false, below = false;
                    for (const auto& [data, offset] : grounds)
                    {
                        const double u = (p[0] - offset) / 256.0, v = p[2] / 256.0;
                        if (u >= 0 && u <= 1 && v >= 0 && v <= 1)
                        {
                            over = true;
                            below = p[1] <= data->m_Heightmap.InterpolatedHeightAt(float(u), float(v));
                        }
                    }
                    if (over && below && above)
                    {
                        hit[size_t(y) * kSize + x] = true;
                        break;
                    }
                    above = over && !below;
                    if (p[1] < -1.0)
                        break;
                }
            }
        std::vector<bool> inside(hit.size(), false);
        for (int y = 1; y + 1 < kSize; ++y)
            for (int x = 1; x + 1 < kSize; ++x)
            {
                bool all = true;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        all = all && hit[size_t(y + dy) * kSize + x + dx];
                inside[size_t(y) * kSize + x] = all;
            }
        return inside;
    }
    void ExpectNoGaps(const std::vector<uint8_t>& pixels, const std::vector<bool>& inside)
    {
        int checked = 0, gaps = 0;
        for (size_t i = 0; i < inside.size(); ++i)
            if (inside[i])
            {
                ++checked;
                gaps += NearColor(&pixels[i * 4], kClear, 2) ? 1 : 0;
            }
        EXPECT_GT(checked, kSize * kSize / 4) << "the terrain fills much of the view";
        EXPECT_EQ(0, gaps) << "clear colour inside the outline: a crack or a seam gap";
    }
    // The plateau point of each half in its layer's colour lit by N.L.
    void ExpectLitLayers(const Camera& camera, const std::vector<uint8_t>& pixels, double ndotl)
    {
        const Matrix4x4f worldToClip = camera.GetProjectionMatrix() * camera.GetWorldToCameraMatrix();
        for (int half = 0; half < 2; ++half)
        {
            const Vector3f p(kPlateauX[half], kPlateauHeight * 40.0f, kPlateauZ);
            const Vector4f clip = worldToClip.MultiplyVector4(Vector4f(p.x, p.y, p.z, 1.0f));
            const int x = int((clip.x / clip.w + 1.0) * 0.5 * kSize), y = int((1.0 - clip.y / clip.w) * 0.5 * kSize);
            ASSERT_TRUE(x >= 0 && x < kSize && y >= 0 && y < kSize) << half;
            const uint8_t* at = &pixels[(size_t(y) * kSize + x) * 4];
            const uint8_t expected[3] = {kLayerColors[half].r, kLayerColors[half].g, kLayerColors[half].b};
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(expected[c] * ndotl, double(at[c]), 3.0) << "half " << half << " channel " << c;
        }
    }
    std::vector<TerrainData*> assets;
    std::vector<Texture2D*> layers;
};

TEST_F(TerrainGoldenGL, HillsOfTwoLayersNearInSplatsFarInTheBaseMapWithoutCracks)
{
    if (!StartDarkScene())
        GTEST_SKIP() << "no OpenGL ES device";
    const double ndotl = Sun();
    TerrainData& data = Asset(0.0f);
    Terrain& terrain = Place(data, Vector3f::zero);
    Camera& camera = Eye(Vector3f(128, 70, -50));
    const std::vector<uint8_t> frame = RenderCamerasAndReadBack(*device, target, kSize);
    ExpectMatchesGolden("terrain_hills_two_layers", frame, kSize, kSize);
    ExpectNoGaps(frame, InsideOutline(camera, {{&data, 0.0f}}));
    ExpectLitLayers(camera, frame, ndotl);
    // Near patches in the splat passes and far ones in the base map, at several levels.
    TerrainRenderer* r = terrain.FindPatchRenderer(camera);
    ASSERT_NE(nullptr, r);
    int near = 0, far = 0, levels = 0;
    for (size_t i = 0; i < r->GetPatchCount(); ++i)
        if (r->GetPatches()[i].state == TerrainPatch::kDrawn)
        {
            (r->GetPatches()[i].flags & TerrainPatch::kNear ? near : far) += 1;
            levels |= 1 << r->GetPatches()[i].level;
        }
    EXPECT_GT(near, 0);
    EXPECT_GT(far, 0);
    EXPECT_GE(__builtin_popcount(levels), 2);

    // A camera moving for 60 frames re-chooses levels; no frame has a gap.
    for (int frame = 0; frame < 60; ++frame)
    {
        camera.GetGameObject().GetComponentTransform().SetPosition(Vector3f(60 + 2.5f * frame, 60 + frame * 0.5f, -50));
        GetTimeManager().Update();
        const std::vector<uint8_t> moved = RenderCamerasAndReadBack(*device, target, kSize);
        if (frame % 12 != 11)
            continue;  // the outline is marched in double: every twelfth frame
        SCOPED_TRACE(frame);
        ExpectNoGaps(moved, InsideOutline(camera, {{&data, 0.0f}}));
    }
}

TEST_F(TerrainGoldenGL, ANeighbourSeamedAlongItsEdgeLeavesNoGap)
{
    if (!StartDarkScene())
        GTEST_SKIP() << "no OpenGL ES device";
    Sun();
    TerrainData& left = Asset(0.0f);
    TerrainData& right = Asset(256.0f);
    Terrain& a = Place(left, Vector3f::zero);
    Terrain& b = Place(right, Vector3f(256, 0, 0));
    a.SetNeighbors(nullptr, nullptr, &b, nullptr);
    b.SetNeighbors(&a, nullptr, nullptr, nullptr);
    Camera& camera = Eye(Vector3f(256, 90, -60));
    const std::vector<uint8_t> frame = RenderCamerasAndReadBack(*device, target, kSize);
    ExpectMatchesGolden("terrain_seamed_neighbours", frame, kSize, kSize);
    ExpectNoGaps(frame, InsideOutline(camera, {{&left, 0.0f}, {&right, 256.0f}}));
}

// The hills' terrain with its collider and a lit crate dropped over the left
// plateau: after its fixed steps it rests at the plateau's height plus its
// half height, and the frame matches its reference.
TEST_F(TerrainGoldenGL, ACrateDroppedOnThePlateauRestsOnTheGround)
{
    if (!StartDarkScene())
        GTEST_SKIP() << "no OpenGL ES device";
    ASSERT_TRUE(g_TerrainPhysicsRegistered);
    Sun();
    PhysicsManager& physics = InstallPhysicsManager(0.02f);
    InitializeTerrainPhysicsModule();
    TerrainData& data = Asset(0.0f);
    Terrain& terrain = Place(data, Vector3f::zero);
    GetITerrainPhysics()->AddTerrainCollider(terrain.GetGameObject(), &data);

    Mesh& cube = *static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
    BuildCube(cube, 4.0f);
    size_t count = 0;
    const BuiltinTerrainShader* shaders = GetBuiltinTerrainShaders(count);
    const char* lit = nullptr;
    for (size_t i = 0; i < count; ++i)
        if (std::string(shaders[i].name) == "Hidden/TerrainEngine/Splatmap/Diffuse-Base")
            lit = shaders[i].text;
    ASSERT_NE(nullptr, lit);
    Orvex::Material* material = Orvex::Material::CreateMaterialFromShaderText(lit, 0);
    material->SetTexture(FastPropertyName::FromText("_MainTex"),
                         &orvex::test::MakeTexture(4, 4, kTexFormatRGBA32, [](int, int) { return ColorRGBA32(230, 230, 210, 255); }, false));
    GameObject& crate = MakeMeshObject("crate", cube, material, Vector3f(kPlateauX[0], 30, kPlateauZ));
    static_cast<BoxCollider*>(AddComponent(crate, BoxCollider::kClassID))->SetSize(Vector3f(8, 8, 8));
    AddComponent(crate, Rigidbody::kClassID);
    StepPhysics(200);
    const double sample = data.m_Heightmap.m_Heights[size_t(kPlateauZ) + size_t(kPlateauX[0]) * 257];
    EXPECT_NEAR(sample * 40.0 / 32766.0 + 4.0, crate.GetComponentTransform().GetPosition().y, 1e-3);

    Eye(Vector3f(128, 70, -50));
    const std::vector<uint8_t> frame = RenderCamerasAndReadBack(*device, target, kSize);
    ExpectMatchesGolden("terrain_crate_resting", frame, kSize, kSize);
    CleanupTerrainPhysicsModule();
    DestroyGameObjectHierarchy(crate);
    DestroySingleObject(&cube);
    SetManagerInContext(kPhysicsManager, nullptr);
    DestroySingleObject(&physics);
}
}  // namespace
