// The meta pass on Mesa: a quad with a test shader's "META" pass rendered
// into its real-time lightmap rectangle, albedo for every mark and emission
// only for the materials the flags select, then dilated and downsampled; and
// the runtime rasterising a loaded system's albedo and emission through it;
// a terrain's chunk systems rasterised through the terrain manager; the
// environment capture of a six-sided sky; and a whole real-time GI scene
// drawn through a camera.
#include "tests/Runtime/Lighting/gl/LitGoldenFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/GI/EnlightenRuntimeManager.h"
#include "Runtime/GI/GIInputLighting.h"
#include "Runtime/GI/GIMetaPass.h"
#include "Runtime/GI/HLRTManager.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Lighting/Skybox.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Terrain/Terrain.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TerrainManager.h"
#include "Runtime/Textures/Texture2D.h"
#include "tests/support/GIDataWriter.h"
#include "tests/support/GIProbeFixture.h"
#include "tests/support/TestFolders.h"
#include "tests/support/TerrainDataWriter.h"
#include "tests/support/TestPaths.h"

using namespace orvex::test;

namespace
{
const bool g_Registered =
    (RegisterSettingsClasses(), RegisterMeshClasses(), RegisterTextureClasses(), RegisterTerrainClasses(), true);

std::string MetaShaderText()
{
    std::ifstream in(std::string(TestDataDir()) + "/shaders/MetaAlbedoEmission.shader", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class GIMetaPassGLTest : public LitGoldenTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_Registered);
        LitGoldenTest::SetUp();
        if (!StartWithTarget(8))
            GTEST_SKIP() << "no OpenGL ES device";
        // A unit quad whose first uv set covers the lightmap rectangle.
        quad = static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
        BuildMesh(*quad, {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(1, 1, 0), Vector3f(0, 1, 0)}, {0, 1, 2, 0, 2, 3},
                  {Vector3f(0, 0, 1), Vector3f(0, 0, 1), Vector3f(0, 0, 1), Vector3f(0, 0, 1)},
                  {Vector2f(0, 0), Vector2f(1, 0), Vector2f(1, 1), Vector2f(0, 1)});
    }
    // One quad of a material with the marks, on the left half of the output.
    GIMetaObject MetaQuad(uint32_t lightmapFlags)
    {
        LogCapture parseLog;
        Orvex::Material* material = Orvex::Material::CreateMaterialFromShaderText(MetaShaderText(), 0);
        EXPECT_TRUE(material->GetShader()->IsSupported()) << parseLog.AllText();
        material->SetColor(FastPropertyName::FromText("_Color"), ColorRGBAf(1.0f, 0.0f, 0.0f, 1.0f));
        material->SetColor(FastPropertyName::FromText("_EmissionColor"), ColorRGBAf(0.0f, 1.0f, 0.0f, 1.0f));
        material->SetLightmapFlags(lightmapFlags);
        GameObject& go = MakeMeshObject("meta", *quad, material, Vector3f::zero);
        GIMetaObject object;
        object.instanceID = go.QueryComponent<MeshRenderer>()->GetInstanceID();
        object.lightmapST = Vector4f(0.5f, 1.0f, 0.0f, 0.0f);
        return object;
    }
    // Fresh lightmap settings in the context until RestoreLightmapSettings
    // puts back the ones there before.
    LightmapSettings& InstallLightmapSettings()
    {
        previousSettings = GetManagerFromContext(kLightmapSettings);
        installedSettings = static_cast<LightmapSettings*>(
            Object::Produce(LightmapSettings::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kLightmapSettings, installedSettings);
        return *installedSettings;
    }
    void RestoreLightmapSettings()
    {
        SetManagerInContext(kLightmapSettings, previousSettings);
        DestroySingleObject(installedSettings);
        installedSettings = nullptr;
    }
    Mesh* quad = nullptr;
    LightmapSettings* installedSettings = nullptr;
    Object* previousSettings = nullptr;
};

TEST_F(GIMetaPassGLTest, EmissionDrawsOnlyTheMaterialsTheFlagsSelect)
{
    struct Case
    {
        const char* name;
        bool albedo;
        uint32_t flags, marks;
        bool drawn;
    } cases[] = {
        {"albedo draws every mark", true, kGIMetaAlbedo, 4, true},
        {"real-time emission", false, kGIMetaRealtimeEmission, 1, true},
        {"baked only, flags 2", false, kGIMetaRealtimeEmission, 2, false},
        {"baked only, flags 6", false, kGIMetaRealtimeEmission | kGIMetaBakedEmission, 2, true},
        {"no emission wins", false, kGIMetaRealtimeEmission | kGIMetaBakedEmission, 7, false},
    };
    for (const Case& c : cases)
    {
        const GIMetaObject object = MetaQuad(c.marks);
        std::vector<uint8_t> out(4 * 2 * 4, 0xEE);
        const bool rendered = c.albedo ? RenderGIAlbedo(8, 4, &object, 1, out.data(), 1, 1, c.flags, true, nullptr)
                                       : RenderGIEmission(8, 4, &object, 1, out.data(), 1, 1, c.flags, true, nullptr);
        ASSERT_TRUE(rendered) << c.name;
        const uint8_t* left = &out[0];
        const uint8_t expected[3] = {uint8_t(c.albedo ? 255 : 0), uint8_t(c.albedo ? 0 : 255), 0};
        if (c.drawn)
        {
            EXPECT_EQ(expected[0], left[0]) << c.name;
            EXPECT_EQ(expected[1], left[1]) << c.name;
            EXPECT_EQ(255, left[3]) << c.name;
        }
        else
            EXPECT_EQ(0, left[3]) << c.name << ": nothing drawn";
        // The right half lies outside the rectangle: at most the dilated edge.
        EXPECT_EQ(0, out[(1 * 4 + 3) * 4 + 3]) << c.name << ": far right stays empty";
    }
}

// A terrain chunk is drawn as the terrain manager's GI quad with the terrain's
// material, its main texture set to the chunk's rectangle for the draw only.
TEST_F(GIMetaPassGLTest, ATerrainChunkDrawsItsGIQuadWithTheChunksTextureRectangle)
{
    struct Terrains : ITerrainManager
    {
        Orvex::Material* material = nullptr;
        Mesh* quad = nullptr;
        Vector2f scaleSeen, offsetSeen;
        Orvex::Material* GetTerrainMaterial(Object&) override { return material; }
        FastPropertyName GetMainTexProperty() override { return FastPropertyName(FastPropertyName::FromText("_MainTex")); }
        Mesh* GetLightmapQuadMesh(Object&) override
        {
            const OrvexTexEnv& env = material->GetSavedProperties().GetTexEnv(GetMainTexProperty());
            scaleSeen = env.m_Scale;
            offsetSeen = env.m_Offset;
            return quad;
        }
    } terrains;
    std::string text = MetaShaderText();
    text.replace(text.find("Properties {"), 12, "Properties {\n  _MainTex (\"Base\", 2D) = \"white\" {}");
    terrains.material = Orvex::Material::CreateMaterialFromShaderText(text, 0);
    terrains.material->SetColor(FastPropertyName::FromText("_Color"), ColorRGBAf(1.0f, 0.0f, 0.0f, 1.0f));
    GameObject& ground = MakeGameObject("ground");
    Object* terrain = AddComponent(ground, 218);
    ASSERT_NE(nullptr, terrain);
    GIMetaObject object;
    object.instanceID = terrain->GetInstanceID();
    object.lightmapST = Vector4f(0.5f, 1.0f, 0.0f, 0.0f);
    object.chunkScale[0] = 0.25f, object.chunkScale[1] = 0.5f;
    object.chunkOffset[0] = 0.75f, object.chunkOffset[1] = 0.5f;

    ITerrainManager* previous = GetITerrainManager();
    for (const bool withQuad : {true, false})
    {
        SCOPED_TRACE(withQuad ? "a GI quad" : "no GI quad");
        terrains.quad = withQuad ? quad : nullptr;
        SetITerrainManager(&terrains);
        std::vector<uint8_t> out(4 * 2 * 4, 0xEE);
        ASSERT_TRUE(RenderGIAlbedo(8, 4, &object, 1, out.data(), 1, 1, kGIMetaAlbedo, true, nullptr));
        SetITerrainManager(previous);
        EXPECT_EQ(withQuad ? 255 : 0, out[3]) << "the left half drawn only with a quad";
        EXPECT_EQ(withQuad ? 255 : 0, out[0]);
        EXPECT_EQ(Vector2f(0.25f, 0.5f), terrains.scaleSeen);
        EXPECT_EQ(Vector2f(0.75f, 0.5f), terrains.offsetSeen);
        const OrvexTexEnv& after = terrains.material->GetSavedProperties().GetTexEnv(terrains.GetMainTexProperty());
        EXPECT_EQ(Vector2f(1.0f, 1.0f), after.m_Scale) << "put back";
        EXPECT_EQ(Vector2f(0.0f, 0.0f), after.m_Offset);
    }
    // Without a terrain module the record draws nothing.
    SetITerrainManager(nullptr);
    std::vector<uint8_t> out(4 * 2 * 4, 0xEE);
    ASSERT_TRUE(RenderGIAlbedo(8, 4, &object, 1, out.data(), 1, 1, kGIMetaAlbedo, true, nullptr));
    SetITerrainManager(previous);
    EXPECT_EQ(0, out[3]);
}

// The runtime's rasteriser over a scene load: the system's renderers drawn
// at twice its albedo size, the albedo bytes red where the quad lies and the
// emission green, handed to the kit as ready. A statically batched renderer
// draws a mesh whose UVs already carry its own real-time tiling (0.5, 0.5,
// 0.5, 0.5): its stored place in the system still puts it in the left half.
TEST_F(GIMetaPassGLTest, ASceneLoadRasterisesEachSystemsAlbedoAndEmission)
{
    EnlightenRuntimeManager* runtime = GetEnlightenRuntimeManagerPtr();
    ASSERT_NE(nullptr, runtime);
    Mesh* tiled = static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
    BuildMesh(*tiled, {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(1, 1, 0), Vector3f(0, 1, 0)}, {0, 1, 2, 0, 2, 3},
              {Vector3f(0, 0, 1), Vector3f(0, 0, 1), Vector3f(0, 0, 1), Vector3f(0, 0, 1)},
              {Vector2f(0.5f, 0.5f), Vector2f(1, 0.5f), Vector2f(1, 1), Vector2f(0.5f, 1)});
    for (const bool batched : {false, true})
    {
        SCOPED_TRACE(batched ? "statically batched" : "plain");
        const GIMetaObject object = MetaQuad(1);
        if (batched)
        {
            MeshRenderer* renderer = static_cast<MeshRenderer*>(FindLoadedObject(object.instanceID));
            renderer->SetSharedMesh(PPtr<Mesh>(tiled));
            renderer->UpdateCachedMesh();
            renderer->SetSubsetIndex(0, 0);
            renderer->SetLightmapST(Vector4f(0.5f, 0.5f, 0.5f, 0.5f), kLightmapRealtime);
            ASSERT_NE(0u, renderer->GetStaticBatchMeshID());
        }
        const Hash128 hash(0x5A, batched ? 3 : 1), guid(0x5B, batched ? 4 : 2);
        const std::string folder = TestPath("gi_meta_gl");
        std::filesystem::remove_all(folder);
        LightmapSettings* settings = &InstallLightmapSettings();
        // The quad fills the left half of the 8 x 4 system.
        FillGISceneMapping(settings->GetEnlightenSceneMapping(),
                           {{hash, guid, 0, 0, 0, {{object.instanceID, {0.5f, 1.0f, 0.0f, 0.0f}, {}}}}}, {16});
        GISystemFiles files;
        files.systemGuid = guid;
        ASSERT_TRUE(WriteGISystem(folder + "/GI/level", hash, files));
        runtime->OnSceneLoaded((folder + "/level.unity").c_str());
        RadiosityData* data = runtime->GetRepository().FindSystem(hash);
        ASSERT_NE(nullptr, data);
        ASSERT_NE(nullptr, data->albedoBytes);
        EXPECT_EQ((std::vector<uint8_t>{255, 0, 0, 255}),
                  std::vector<uint8_t>(data->albedoBytes, data->albedoBytes + 4));
        EXPECT_EQ((std::vector<uint8_t>{0, 255, 0, 255}),
                  std::vector<uint8_t>(data->emissiveBytes, data->emissiveBytes + 4));
        EXPECT_EQ(0, data->albedoBytes[7 * 4 + 3]) << "the right half stays empty";
        // Once as it entered the kit, once by the load's refresh of every system.
        EXPECT_EQ((std::vector<Hash128>{guid, guid}), runtime->GetAlbedoReady());
        runtime->Reset();
        RestoreLightmapSettings();
        std::filesystem::remove_all(folder);
    }
}

// A terrain split into two chunk systems, through the real terrain manager
// and a terrain whose custom material has a META pass (its albedo red, its
// main texture's scale and offset as green and blue): each system draws the
// terrain's GI quad with its chunk's part of the textures, placed by the
// terrain's own real-time lightmap scale-offset (the left half) composed with
// its place in the system. The dynamic UV transform, which only the terrain's
// patch renderers take, moves nothing here.
TEST_F(GIMetaPassGLTest, ATerrainsChunkSystemsRasteriseItsQuadThroughTheTerrainManager)
{
    EnlightenRuntimeManager* runtime = GetEnlightenRuntimeManagerPtr();
    ASSERT_NE(nullptr, runtime);
    std::string text = MetaShaderText();
    text.replace(text.find("Shader \"Test/MetaAlbedoEmission\""), 32, "Shader \"Test/TerrainMeta\"");
    text.replace(text.find("Properties {"), 12, "Properties {\n  _MainTex (\"Base\", 2D) = \"white\" {}");
    text.replace(text.find("uniform vec4 _EmissionColor;"), 29, "uniform vec4 _EmissionColor;\nuniform vec4 _MainTex_ST;");
    text.replace(text.find("vec4(_Color.rgb, 1.0)"), 21, "vec4(_Color.r, _MainTex_ST.x, _MainTex_ST.z, 1.0)");
    // Its own add-pass and base-map shader, as a custom terrain material names them.
    text.replace(text.rfind('}'), 1,
                 "Dependency \"AddPassShader\" = \"Test/TerrainMeta\"\nDependency \"BaseMapShader\" = \"Test/TerrainMeta\"\n}");
    LogCapture parseLog;
    Orvex::Material* custom = Orvex::Material::CreateMaterialFromShaderText(text, 0);
    ASSERT_TRUE(custom->GetShader()->IsSupported()) << parseLog.AllText();
    custom->SetColor(FastPropertyName::FromText("_Color"), ColorRGBAf(1.0f, 0.0f, 0.0f, 1.0f));
    ScriptMapper* mapper =
        static_cast<ScriptMapper*>(Object::Produce(ScriptMapper::kClassID, 0, kMemBaseObject, kCreateDefault));
    SetManagerInContext(kScriptMapper, mapper);
    mapper->GetShaders().Add(custom->GetShader(), "Test/TerrainMeta");
    InitializeTerrainModule();

    TerrainData& data = MakeTerrainData("ground", TerrainShape{});
    Terrain& terrain = *static_cast<Terrain*>(AddComponent(MakeGameObject("ground"), Terrain::kClassID));
    terrain.SetMaterialTemplate(PPtr<Orvex::Material>(custom));
    terrain.SetMaterialType(3);
    terrain.SetTerrainData(PPtr<TerrainData>(&data));
    terrain.SetLightmapTilingOffset(Vector4f(0.5f, 1.0f, 0.0f, 0.0f), 1);
    terrain.SetDynamicUVST(Vector4f(1.0f, 1.0f, 0.5f, 0.0f));
    ASSERT_NE(nullptr, GetITerrainManager()->GetTerrainMaterial(terrain));

    const Hash128 hashes[2] = {Hash128(0x7A, 1), Hash128(0x7A, 2)};
    const Hash128 guids[2] = {Hash128(0x7B, 1), Hash128(0x7B, 2)};
    const std::string folder = TestPath("gi_meta_terrain_gl");
    std::filesystem::remove_all(folder);
    LightmapSettings* settings = &InstallLightmapSettings();
    // Two chunks side by side, each its own 8 x 4 system holding the terrain whole.
    EnlightenSceneMapping& mapping = settings->GetEnlightenSceneMapping();
    std::vector<GIMappedSystem> systems;
    for (int c = 0; c < 2; ++c)
        systems.push_back({hashes[c], guids[c], 0, 0, 0, {{terrain.GetInstanceID(), {1.0f, 1.0f, 0.0f, 0.0f}, {}}}});
    FillGISceneMapping(mapping, systems, {16});
    EnlightenTerrainChunksInformation chunks;
    chunks.firstSystemId = 0;
    chunks.numChunksInX = 2;
    chunks.numChunksInY = 1;
    mapping.m_TerrainChunks.push_back(chunks);
    for (int c = 0; c < 2; ++c)
    {
        GISystemFiles files;
        files.systemGuid = guids[c];
        ASSERT_TRUE(WriteGISystem(folder + "/GI/level", hashes[c], files));
    }
    runtime->OnSceneLoaded((folder + "/level.unity").c_str());
    for (int c = 0; c < 2; ++c)
    {
        SCOPED_TRACE(c == 0 ? "the left chunk" : "the right chunk");
        RadiosityData* system = runtime->GetRepository().FindSystem(hashes[c]);
        ASSERT_NE(nullptr, system);
        ASSERT_NE(nullptr, system->albedoBytes);
        // Red, the chunk's texture scale of one half, its offset of a half or none.
        const uint8_t* first = system->albedoBytes;
        EXPECT_EQ(255, first[0]);
        EXPECT_NEAR(128, first[1], 1);
        EXPECT_NEAR(c == 0 ? 0 : 128, first[2], 1);
        EXPECT_EQ(255, first[3]);
        EXPECT_EQ(0, system->albedoBytes[7 * 4 + 3]) << "the right half of the system stays empty";
    }
    const OrvexTexEnv& after = GetITerrainManager()->GetTerrainMaterial(terrain)->GetSavedProperties().GetTexEnv(
        GetITerrainManager()->GetMainTexProperty());
    EXPECT_EQ(Vector2f(1.0f, 1.0f), after.m_Scale) << "the terrain's material put back";
    EXPECT_EQ(Vector2f(0.0f, 0.0f), after.m_Offset);
    runtime->Reset();
    RestoreLightmapSettings();
    DestroyGameObjectHierarchy(terrain.GetGameObject());
    DestroySingleObject(&data);
    CleanupTerrainModule();
    SetManagerInContext(kScriptMapper, nullptr);
    DestroySingleObject(mapper);
    std::filesystem::remove_all(folder);
}

// A six-sided sky of one colour a face (z = +1, z = -1, x = +1, x = -1,
// y = +1, y = -1), each pass a constant; the first beyond the byte range.
const ColorRGBAf kSkyFaces[6] = {ColorRGBAf(2, 0, 0.5f, 1), ColorRGBAf(0, 1, 0, 1), ColorRGBAf(0, 0, 1, 1),
                                 ColorRGBAf(1, 1, 0, 1), ColorRGBAf(0, 1, 1, 1), ColorRGBAf(1, 0, 1, 1)};

std::string ConstantSixSidedSky()
{
    std::string text = "Shader \"Test/SkyConstant6\" { SubShader {";
    for (const ColorRGBAf& c : kSkyFaces)
        text += std::string(" Pass { ZWrite Off Cull Off Program \"vp\" { SubProgram \"gles \" { \"!!GLES\n"
                            "#ifdef VERTEX\n"
                            "uniform mat4 glstate_matrix_mvp;\n"
                            "attribute vec4 _glesVertex;\n"
                            "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; }\n"
                            "#endif\n"
                            "#ifdef FRAGMENT\n"
                            "precision mediump float;\n"
                            "void main() { gl_FragColor = vec4(") +
                std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) +
                ", 1.0); }\n#endif\n\" } } }";
    return text + " } }";
}

// The environment capture: each face of the cube the GI kit is given shows
// the sky face its view looks at (face 0 along +x, 1 along -x, 2 up, 3
// down, 4 along +z, 5 along -z), in linear colour. The device renders half
// floats, so the capture keeps the bright face's range. Inside a frame the
// render state around it comes back: current camera, target, viewport and
// matrices.
TEST_F(GIMetaPassGLTest, TheEnvironmentCaptureSeesEachFaceOfASixSidedSky)
{
    LogCapture parseLog;
    Orvex::Material* sky = Orvex::Material::CreateMaterialFromShaderText(ConstantSixSidedSky(), 0);
    ASSERT_TRUE(sky->GetShader()->IsSupported()) << parseLog.AllText();
    RenderSettings& settings = GetRenderSettings();
    settings.SetAmbient(kAmbientSkybox, ColorRGBAf(0, 0, 0, 1), ColorRGBAf(0, 0, 0, 1), ColorRGBAf(0, 0, 0, 1), 1.0f);
    settings.SetSkyboxMaterial(sky);
    ASSERT_TRUE(GetGraphicsCaps().renderTextureFormatSupported[RenderTexture::kFormatARGBHalf]);
    Camera& camera = MakeCamera("eye", Vector3f::zero);
    device->BeginFrame();
    GetCameraRegistry()->SetCurrentCamera(&camera);
    RenderTexture::SetActive(target);
    const RectInt viewport{1, 2, 5, 6};
    device->SetViewport(viewport);
    Matrix4x4f projection;
    projection.SetOrtho(-2, 2, -1, 1, 0.5f, 4);
    device->SetProjectionMatrix(projection);
    std::vector<float> cube(6 * 8 * 8 * 4, -1.0f);
    ASSERT_TRUE(CaptureEnvironmentCube(8, cube.data()));
    EXPECT_EQ(&camera, GetCameraRegistry()->GetCurrentCamera());
    EXPECT_EQ(target, RenderTexture::GetActive());
    const RectInt after = device->GetViewport();
    EXPECT_EQ((std::vector<int>{1, 2, 5, 6}), (std::vector<int>{after.x, after.y, after.width, after.height}));
    const Matrix4x4f& put = device->GetProjectionMatrix();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(projection[i], put[i]) << "projection element " << i;
    GetCameraRegistry()->SetCurrentCamera(nullptr);
    device->EndFrame();
    const int seen[6] = {2, 3, 4, 5, 0, 1};
    for (int f = 0; f < 6; ++f)
    {
        const float* texel = &cube[(size_t(f) * 64 + 4 * 8 + 4) * 4];
        const ColorRGBAf& expected = kSkyFaces[seen[f]];
        EXPECT_NEAR(GammaToLinearSpace(expected.r), texel[0], 0.01f) << "face " << f;
        EXPECT_NEAR(GammaToLinearSpace(expected.g), texel[1], 0.01f) << "face " << f;
        EXPECT_NEAR(GammaToLinearSpace(expected.b), texel[2], 0.01f) << "face " << f;
        EXPECT_EQ(1.0f, texel[3]);
    }
    settings.SetSkyboxMaterial(nullptr);
    Skybox::ReleaseSkyMeshes();
}

// A shader drawn by the camera with the real-time lightmap: its forward
// pass shows the dynamic lightmap (the stand-in's RGBM of range 5) where
// "DYNAMICLIGHTMAP_ON" is set and the ambient or probe harmonics' constant
// terms where it is not; its meta pass is the test meta shader's.
std::string RealtimeLitShaderText()
{
    const std::string meta = MetaShaderText();
    const size_t pass = meta.find("  Pass {");
    const size_t end = meta.rfind("}\n}");
    auto program = [](const char* keyword, const char* colour) {
        return std::string("SubProgram \"gles \" { Keywords { \"") + keyword +
               "\" } \"!!GLES\n"
               "#ifdef VERTEX\n"
               "uniform mat4 glstate_matrix_mvp;\n"
               "uniform vec4 orvex_DynamicLightmapST;\n"
               "attribute vec4 _glesVertex;\n"
               "attribute vec4 _glesMultiTexCoord0;\n"
               "varying vec2 luv;\n"
               "void main() {\n"
               "  gl_Position = glstate_matrix_mvp * _glesVertex;\n"
               "  luv = _glesMultiTexCoord0.xy * orvex_DynamicLightmapST.xy + orvex_DynamicLightmapST.zw;\n"
               "}\n"
               "#endif\n"
               "#ifdef FRAGMENT\n"
               "precision highp float;\n"
               "uniform sampler2D orvex_DynamicLightmap;\n"
               "uniform vec4 orvex_SHAr;\n"
               "uniform vec4 orvex_SHAg;\n"
               "uniform vec4 orvex_SHAb;\n"
               "varying vec2 luv;\n"
               "void main() {\n"
               "  vec4 t = texture2D(orvex_DynamicLightmap, luv);\n"
               "  gl_FragColor = " +
               colour +
               ";\n"
               "}\n"
               "#endif\n"
               "\" } ";
    };
    return "Shader \"Test/RealtimeLit\" { Properties { _Color (\"c\", Color) = (1,1,1,1)"
           " _EmissionColor (\"e\", Color) = (0,0,0,1) } SubShader {"
           " Pass { Tags { \"LightMode\" = \"ForwardBase\" } Cull Off ZWrite On ZTest LEqual Program \"vp\" { " +
           program("DYNAMICLIGHTMAP_ON", "vec4(t.rgb * t.a * 5.0, 1.0)") +
           program("DYNAMICLIGHTMAP_OFF", "vec4(vec3(orvex_SHAr.w, orvex_SHAg.w, orvex_SHAb.w) * 0.1, 1.0)") + "} }\n" + meta.substr(pass, end - pass) +
           "}\n}";
}

// End to end: systems A and C in atlases 0 and 1, each with one quad of its
// own material (red and blue albedo), a probe-lit quad on a probe set of
// eight, and a white directional light bouncing into the kit. A few frames
// after the load the camera sees each lightmapped quad lit by its own atlas
// and the probe-lit one by the kit's probe output; halving the light's
// intensity dims all three a few frames later.
TEST_F(GIMetaPassGLTest, TwoAtlasesUnderOneCameraShowTheKitsOutputAndFollowALightChange)
{
    EnlightenRuntimeManager* runtime = GetEnlightenRuntimeManagerPtr();
    ASSERT_NE(nullptr, runtime);
    const std::string folder = TestPath("gi_end_to_end_gl");
    std::filesystem::remove_all(folder);
    LightmapSettings* settings = &InstallLightmapSettings();
    GetRenderSettings().SetAmbient(kAmbientFlat, ColorRGBAf(0, 0, 0, 1), ColorRGBAf(), ColorRGBAf(), 1.0f);

    LogCapture parseLog;
    const std::string text = RealtimeLitShaderText();
    struct Quad
    {
        const char* name;
        Hash128 hash, guid;
        ColorRGBAf albedo;
        Vector3f position;
        MeshRenderer* renderer;
    } quads[2] = {{"A", Hash128(0xE2A, 1), Hash128(0xE2B, 2), ColorRGBAf(1, 0, 0, 1), Vector3f(-1.05f, -0.5f, 3), nullptr},
                  {"C", Hash128(0xE2C, 1), Hash128(0xE2D, 2), ColorRGBAf(0, 0, 1, 1), Vector3f(0.05f, -0.5f, 3), nullptr}};
    std::vector<GIMappedSystem> systems;
    for (int i = 0; i < 2; ++i)
    {
        Quad& q = quads[i];
        Orvex::Material* material = Orvex::Material::CreateMaterialFromShaderText(text, 0);
        ASSERT_TRUE(material->GetShader()->IsSupported()) << parseLog.AllText();
        material->SetColor(FastPropertyName::FromText("_Color"), q.albedo);
        q.renderer = MakeMeshObject(q.name, *quad, material, q.position).QueryComponent<MeshRenderer>();
        // The 8 x 4 system at the corner of its 16 x 16 atlas.
        q.renderer->SetLightmapIndex(i, kLightmapRealtime);
        q.renderer->SetLightmapST(Vector4f(0.5f, 0.25f, 0.0f, 0.0f), kLightmapRealtime);
        systems.push_back({q.hash, q.guid, i, 0, 0, {{q.renderer->GetInstanceID(), {1, 1, 0, 0}, {}}}});
        GISystemFiles files;
        files.systemGuid = q.guid;
        ASSERT_TRUE(WriteGISystem(folder + "/GI/level", q.hash, files));
    }
    FillGISceneMapping(settings->GetEnlightenSceneMapping(), systems, {16, 16});
    // Eight probes of one set; the third quad reads probe 0's harmonics.
    const Hash128 probeSet(0xE2E, 1);
    MakeGIProbeCube(*settings, probeSet);
    ASSERT_TRUE(WriteGIProbeSet(folder + "/GI/level", probeSet, 8, Hash128(0xE2F, 2)));
    Orvex::Material* probeLit = Orvex::Material::CreateMaterialFromShaderText(text, 0);
    MeshRenderer* probeQuad =
        MakeMeshObject("probe-lit", *quad, probeLit, Vector3f(-0.5f, -1.6f, 3)).QueryComponent<MeshRenderer>();
    probeQuad->SetLightProbeUsage(2);
    probeQuad->SetLightProbeHint(0);
    Light& light = MakeLight("sun", kLightDirectional);
    light.SetColor(ColorRGBAf(1, 1, 1, 1));
    light.SetIntensity(1.0f);
    light.SetBounceIntensity(1.0f);
    Camera& camera = MakeCamera("eye", Vector3f::zero);
    camera.SetTargetTexture(target);
    runtime->OnSceneLoaded((folder + "/level.unity").c_str());
    ASSERT_EQ(2, settings->GetRealtimeLightmapTextureCount());

    // The pixels at the middle of each quad after frames until every one
    // differs from before (at most six).
    auto pixelsAfterFrames = [&](const std::vector<uint8_t>& before) {
        std::vector<uint8_t> seen;
        for (int frame = 0; frame < 6; ++frame)
        {
            GetPlayerLoopCallbacks().Run(kGlobalIlluminationUpdate);
            if (HLRTManager* manager = runtime->GetExistingUpdateManager())
                manager->FlushCommands();
            const std::vector<uint8_t> frameBytes = RenderCamerasAndReadBack(*device, target, 8);
            seen.clear();
            for (auto [x, y] : {std::pair{2, 4}, {5, 4}, {4, 7}})
                seen.insert(seen.end(), &frameBytes[(size_t(y) * 8 + size_t(x)) * 4], &frameBytes[(size_t(y) * 8 + size_t(x)) * 4 + 3]);
            bool allChanged = true;
            for (size_t p = 0; p < seen.size() && p < before.size(); p += 3)
                allChanged = allChanged && !std::equal(&seen[p], &seen[p] + 3, &before[p]);
            if (allChanged)
                break;
        }
        return seen;
    };
    const std::vector<uint8_t> dark(9, 0);
    const std::vector<uint8_t> first = pixelsAfterFrames(dark);
    ASSERT_EQ(9u, first.size());
    // A red from atlas 0, C blue from atlas 1: never the other's texels, never magenta.
    EXPECT_GT(first[0], 200) << "A lit by its atlas";
    EXPECT_LT(first[2], 40) << "A shows no blue";
    EXPECT_LT(first[3], 40) << "C shows no red: its own atlas is bound";
    EXPECT_GT(first[5], 200) << "C lit by its atlas";
    // No baked probes: all the probe-lit quad shows is the kit's probe output.
    EXPECT_GT(first[6], 20) << "the probe-lit quad lit by the kit";
    EXPECT_EQ(first[6], first[7]);
    EXPECT_EQ(first[6], first[8]);

    light.SetIntensity(0.5f);
    const std::vector<uint8_t> dimmed = pixelsAfterFrames(first);
    // The kit takes the light's colour times intensity in linear space.
    const float expected = 255.0f * GammaToLinearSpace(0.5f);
    EXPECT_NEAR(expected, dimmed[0], 6.0f) << "A dims with the light";
    EXPECT_NEAR(expected, dimmed[5], 6.0f) << "C dims with the light";
    EXPECT_EQ(0, dimmed[2] + dimmed[3]);
    EXPECT_LT(dimmed[6], first[6] * 3 / 4) << "the probe-lit quad dims with the light";
    EXPECT_GT(dimmed[6], 0);
    runtime->Reset();
    RestoreLightmapSettings();
    std::filesystem::remove_all(folder);
}
}
