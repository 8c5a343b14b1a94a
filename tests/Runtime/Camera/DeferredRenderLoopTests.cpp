// The deferred lighting and deferred shading loops on the recording device:
// the order of their stages and camera events, the base pass's stencil
// marks, how each light is drawn (volume or quad, stencil, depth test and
// culling), the light buffer and G-buffer targets, and what happens without
// their materials. The light-volume meshes come from a built-in resources
// file written from the generator; drawing them is recorded by a test hook.
#include "tests/Runtime/Camera/RenderFixture.h"

#include <cmath>
#include <functional>
#include <unistd.h>
#include <sstream>

#include "Runtime/Camera/DeferredRenderLoop.h"
#include "Runtime/Camera/GraphicsSettings.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Resources/BuiltinResourceManager.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/BuiltinResourceFiles.h"
#include "tools/LightVolumeMeshes/LightVolumeMeshes.h"

using namespace orvex::test;

namespace
{
TestRenderDevice* g_Device = nullptr;
Texture* g_White = nullptr;
Texture* g_Black = nullptr;

// What the device holds when a light shape is drawn.
std::string DrawState(const char* what)
{
    std::ostringstream out;
    out << what;
    if (const DeviceStencilState* stencil = g_Device->boundStencil)
    {
        const GfxStencilState& s = stencil->sourceState;
        out << " stencil " << (s.stencilEnable ? "on" : "off") << " read " << int(s.readMask) << " write "
            << int(s.writeMask) << " cmp " << int(s.stencilFuncFront) << " ref " << g_Device->boundStencilRef;
    }
    if (const DeviceDepthState* depth = g_Device->boundDepth)
        out << " ztest " << int(depth->sourceState.depthFunc);
    if (const DeviceRasterState* raster = g_Device->boundRaster)
        out << " cull " << raster->sourceState.cullMode;
    return out.str();
}

void RecordVolume(const ChannelAssignments&, Object& mesh, const Matrix4x4f&)
{
    SceneEvents().push_back(DrawState((std::string("volume ") + mesh.GetName()).c_str()));
}

Texture* TestBuiltinTexture(int which)
{
    return which == kDeferredTextureWhite ? g_White : which == kDeferredTextureBlack ? g_Black : nullptr;
}

const bool g_MeshesRegistered = (RegisterMeshClasses(), RegisterTextureClasses(), true);

class DeferredLoopTest : public CameraRenderTest
{
protected:
    void SetUp() override
    {
        CameraRenderTest::SetUp();
        ASSERT_TRUE(g_MeshesRegistered);
        GraphicsCaps& caps = GetGraphicsCaps();
        // Set before any shader loads: the deferred paths never run on the
        // devices of this machine.
        caps.prePassRenderingSupported = true;
        caps.deferredRenderingSupported = true;
        caps.hasDepthRenderTextures = true;
        caps.hasMixedBitDepthRenderTargets = true;
        // A file of its own per test: the previous test's may still be open.
        static int files = 0;
        const std::string path = testing::TempDir() + "deferred_builtins_" + std::to_string(getpid()) + "_" +
                                 std::to_string(++files);
        ASSERT_TRUE(WriteBuiltinResourcesFile(path, orvex::tools::LightVolumeMeshObjects()));
        UseBuiltinResourcesFile(path);
        settings = static_cast<GraphicsSettings*>(
            Object::Produce(GraphicsSettings::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kGraphicsSettings, settings);
        g_Device = &device;
        g_White = MakeTexture("white");
        g_Black = MakeTexture("black");
        DeferredDrawingHooks hooks;
        hooks.drawMesh = &RecordVolume;
        hooks.builtinTexture = &TestBuiltinTexture;
        SetDeferredDrawingHooks(hooks);
        device.logQuads = true;
        camera = &MakeCamera("eye");
        lighting = MakeMaterial(ShaderWithPasses("Test/Lighting", {"Always", "Always"}));
        settings->GetLegacyDeferred().m_Shader = lighting->GetShader();
        settings->GetDeferred().m_Shader = lighting->GetShader();
    }
    void TearDown() override
    {
        InstallDeferredDrawingHooks();
        CleanupDeferredRenderLoops();
        SetManagerInContext(kGraphicsSettings, nullptr);
        g_Device = nullptr;
        CameraRenderTest::TearDown();
    }
    static Texture* MakeTexture(const char* name)
    {
        Texture2D* texture =
            static_cast<Texture2D*>(Object::Produce(Texture2D::kClassID, 0, kMemBaseObject, kCreateDefault));
        texture->SetName(name);
        return texture;
    }
    void Render()
    {
        SceneEvents().clear();
        GetCameraRegistry()->RenderCameras();
    }
    // Each draw of the renderer logged with the stencil reference in force.
    static void TrackStencil(TestRenderer& renderer)
    {
        renderer.onRender = [](TestRenderer& r, int) {
            SceneEvents().push_back(r.GetGameObject().GetName() + std::string(" ref ") +
                                    std::to_string(g_Device->boundStencilRef));
        };
    }
    std::string GlobalTextureName(const char* property) const
    {
        const Prismel::TextureProperty* found =
            GetGlobalShaderState().globalProperties.FindTexture(FastPropertyName::FromText(property));
        if (found == nullptr || found->texEnv == nullptr)
            return "";
        const Texture* texture = found->texEnv->GetTexture();
        return texture != nullptr ? texture->GetName() : "";
    }
    Orvex::Material* PrePassMaterial() { return MakeMaterial(ShaderWithPasses("Test/PrePass", {"PrePassBase", "PrePassFinal"})); }
    Orvex::Material* DeferredMaterial() { return MakeMaterial(ShaderWithPasses("Test/Deferred", {"Deferred"})); }
    Orvex::Material* ForwardMaterial() { return MakeMaterial(ShaderWithPasses("Test/Forward", {"ForwardBase"})); }

    GraphicsSettings* settings = nullptr;
    Camera* camera = nullptr;
    Orvex::Material* lighting = nullptr;
};

TEST_F(DeferredLoopTest, LightingPathDrawsBaseLightsAndFinalThenTheLeftoversForward)
{
    camera->SetRenderingPath(2);
    TestRenderer& lit = MakeDrawn("lit", 5, {PrePassMaterial()});
    TestRenderer& forward = MakeDrawn("forward", 6, {ForwardMaterial()});
    TrackStencil(lit);
    MakeLight("lamp", kLightPoint, Vector3f(0, 0, 5), 3.0f);
    Render();
    std::vector<std::string> events = EventsWith({"event", ".Render", " ref ", "volume", "quad"});
    // The camera's own depth texture comes first (events 0 and 1).
    while (!events.empty() && events.front() != "event 4")
        events.erase(events.begin());
    const std::vector<std::string> expected = {
        "event 4",
        "lit.Render(0)",
        "lit ref 192",  // drawn here (bit 7), no lightmap (bit 6), inside the shadow distance
        "event 5",
        "event 6",
        "volume icosphere.fbx stencil on read 255 write 16 cmp 8 ref 192 ztest 4 cull 0",
        "volume icosphere.fbx stencil on read 144 write 16 cmp 3 ref 144 ztest 4 cull 2",
        "event 7",
        "event 8",
        "lit.Render(0)",
        "lit ref 0",
        "event 9",
        "event 10",
        "forward.Render(0)",
        "event 11"};
    ASSERT_GE(events.size(), expected.size());
    EXPECT_EQ(expected, std::vector<std::string>(events.begin(), events.begin() + expected.size()));
    (void)forward;
    EXPECT_EQ("Light Buffer", GlobalTextureName("_LightBuffer"));
}

// With no light on screen the final pass reads a 16 x 16 fake buffer: white
// for LDR (no light multiplied in), black for HDR (no light added).
TEST_F(DeferredLoopTest, WithoutLightsAFakeLightBufferIsWhiteInLDRAndBlackInHDR)
{
    camera->SetRenderingPath(2);
    MakeDrawn("lit", 5, {PrePassMaterial()});
    for (const bool hdr : {false, true})
    {
        SCOPED_TRACE(hdr ? "HDR" : "LDR");
        camera->SetHDR(hdr);
        std::string name;
        int width = 0, height = 0;
        Camera* eye = camera;
        static std::function<void(int)> atEvent;
        atEvent = [&](int event) {
            if (event != 8)
                return;
            if (RenderTexture* buffer = eye->GetRenderLoop().GetTempTexture(kRenderSlotLightBuffer))
            {
                name = buffer->GetName();
                width = buffer->GetWidth();
                height = buffer->GetHeight();
            }
        };
        SetCameraEventObserver([](Camera& c, int event) {
            RecordCameraEvent(c, event);
            atEvent(event);
        });
        device.clears.clear();
        Render();
        EXPECT_EQ("Fake Light Buffer", name);
        EXPECT_EQ(16, width);
        EXPECT_EQ(16, height);
        bool cleared = false;
        for (const RecordingGfxDevice::ClearCall& clear : device.clears)
            if (clear.flags == 1 && clear.color.r == (hdr ? 0.0f : 1.0f) && clear.color.a == (hdr ? 0.0f : 1.0f))
                cleared = true;
        EXPECT_TRUE(cleared);
        EXPECT_EQ("Fake Light Buffer", GlobalTextureName("_LightBuffer"));
        EXPECT_TRUE(EventsWith({"volume", "quad"}).empty());
    }
}

// Each light by its place: volumes that lie in front of the camera are
// marked in the stencil first; a light around the camera is drawn from
// inside (greater depth test, front faces) unmarked; a directional light and
// a light that crosses both planes are quads; a baked light with
// lightmapping mode 1 lights only pixels of objects without lightmaps (baked
// lights of the other modes never reach the loops: culling keeps them out).
TEST_F(DeferredLoopTest, LightsChooseVolumeOrQuadAndTheirStencilAndDepthTests)
{
    camera->SetRenderingPath(2);
    MakeDrawn("lit", 5, {PrePassMaterial()});
    Light& light = MakeLight("light", kLightPoint);
    struct Case
    {
        const char* name;
        int type;
        Vector3f position;
        float range;
        int lightmapping;  // -1: not lightmapped
        std::vector<std::string> draws;
    };
    const std::string marking = " stencil on read 255 write 16 cmp 8 ref 192 ztest 4 cull 0";
    const std::string markedPass = " stencil on read 144 write 16 cmp 3 ref 144 ztest 4 cull 2";
    const Case cases[] = {
        {"large point", kLightPoint, Vector3f(0, 0, 10), 4.0f, -1,
         {"volume icosphere.fbx" + marking, "volume icosphere.fbx" + markedPass}},
        {"small point", kLightPoint, Vector3f(0, 0, 10), 0.5f, -1,
         {"volume icosahedron.fbx" + marking, "volume icosahedron.fbx" + markedPass}},
        {"spot", kLightSpot, Vector3f(0, 0, 10), 4.0f, -1, {"volume pyramid.fbx" + marking, "volume pyramid.fbx" + markedPass}},
        {"around the camera", kLightPoint, Vector3f(0, 0, 0.1f), 5.0f, -1,
         {"volume icosphere.fbx stencil on read 128 write 255 cmp 3 ref 128 ztest 5 cull 1"}},
        {"directional", kLightDirectional, Vector3f(0, 0, 0), 10.0f, -1, {"quad"}},
        {"baked, mode 1", kLightPoint, Vector3f(0, 0, 10), 4.0f, 1,
         {"volume icosphere.fbx stencil on read 192 write 255 cmp 3 ref 192 ztest 4 cull 2"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        light.SetType(c.type);
        light.SetRange(c.range);
        light.SetActuallyLightmapped(c.lightmapping >= 0);
        light.SetLightmapping(c.lightmapping >= 0 ? c.lightmapping : 0);
        light.GetGameObject().GetComponentTransform().SetLocalPosition(c.position);
        light.RecomputeDerivedData();
        Render();
        EXPECT_EQ(c.draws, EventsWith({"volume", "quad"}));
    }
}

TEST(LayerStencilTableTest, TheFirstFourExcludedLayersGetBitsThreeToZero)
{
    LayerStencilTable table;
    const uint32_t onlyNine[] = {~(1u << 9), 0xFFFFFFFFu, 0u};
    BuildLayerStencilTable(onlyNine, 3, table);
    EXPECT_EQ(int32_t(1u << 9), table.excludedMask);
    EXPECT_EQ(1, table.excludedCount);
    EXPECT_EQ(3, table.layerBits[9]);
    EXPECT_EQ(-1, table.layerBits[8]);
    EXPECT_EQ(8u, LightLayerStencilBits(~(1u << 9), table));
    EXPECT_EQ(0u, LightLayerStencilBits(0xFFFFFFFFu, table));

    // Five layers excluded by two lights: the fifth (12) gets no bit, so a
    // light that excludes only it still lights its objects.
    const uint32_t five[] = {~((1u << 2) | (1u << 4) | (1u << 6)), ~((1u << 9) | (1u << 12))};
    BuildLayerStencilTable(five, 2, table);
    EXPECT_EQ(5, table.excludedCount);
    EXPECT_EQ((std::vector<int>{3, 2, 1, 0, -1}),
              (std::vector<int>{table.layerBits[2], table.layerBits[4], table.layerBits[6], table.layerBits[9],
                                table.layerBits[12]}));
    EXPECT_EQ(0u, LightLayerStencilBits(~(1u << 12), table));
    EXPECT_EQ(1u | 8u, LightLayerStencilBits(~((1u << 2) | (1u << 9)), table));
}

TEST_F(DeferredLoopTest, AnObjectOnALayerALightExcludesCarriesItsStencilBit)
{
    camera->SetRenderingPath(2);
    TestRenderer& layered = MakeRenderer("layered", Vector3f(0, 0, 5), AABB(Vector3f::zero, Vector3f(0.5f, 0.5f, 0.5f)), 9);
    layered.SetMaterialCount(1);
    layered.SetMaterial(PrePassMaterial(), 0);
    TestRenderer& plain = MakeDrawn("plain", 6, {PrePassMaterial()}, 1.0f);
    TrackStencil(layered);
    TrackStencil(plain);
    Light& lamp = MakeLight("lamp", kLightPoint, Vector3f(0, 0, 10), 0.5f);
    lamp.SetCullingMask(~(1u << 9));
    lamp.RecomputeDerivedData();
    Render();
    const std::vector<std::string> refs = EventsWith({" ref "});
    ASSERT_GE(refs.size(), 2u);
    EXPECT_EQ((std::vector<std::string>{"layered ref 200", "plain ref 192"}),
              std::vector<std::string>(refs.begin(), refs.begin() + 2));
    // The light tests bit 3 against its marks: not-equal finds nothing of
    // layer 9 lit.
    const std::vector<std::string> volumes = EventsWith({"volume"});
    ASSERT_EQ(2u, volumes.size());
    EXPECT_EQ("volume icosahedron.fbx stencil on read 255 write 16 cmp 6 ref 200 ztest 4 cull 0", volumes[0]);
    EXPECT_EQ("volume icosahedron.fbx stencil on read 152 write 16 cmp 3 ref 144 ztest 4 cull 2", volumes[1]);
}

TEST_F(DeferredLoopTest, WithoutThePathShaderNoLightIsDrawnOrNothingAtAll)
{
    settings->GetLegacyDeferred().m_Shader = PPtr<Shader>();
    settings->GetDeferred().m_Shader = PPtr<Shader>();
    MakeDrawn("lit", 5, {PrePassMaterial()});
    TestRenderer& shaded = MakeDrawn("shaded", 5.5f, {DeferredMaterial()});
    MakeDrawn("forward", 6, {ForwardMaterial()});
    MakeLight("lamp", kLightPoint, Vector3f(0, 0, 5), 3.0f);

    // Deferred lighting: no light buffer; the final pass reads white.
    camera->SetRenderingPath(2);
    Render();
    EXPECT_TRUE(EventsWith({"volume", "quad"}).empty());
    EXPECT_EQ("white", GlobalTextureName("_LightBuffer"));
    // The deferred-shading object is a leftover of this path, and has no
    // forward pass either.
    EXPECT_EQ((std::vector<std::string>{"lit.Render(0)", "lit.Render(0)", "forward.Render(0)"}), EventsWith({".Render("}));

    // Deferred shading: without its material no opaque node is drawn and
    // nothing is left over.
    camera->SetRenderingPath(3);
    Render();
    EXPECT_TRUE(EventsWith({".Render("}).empty());
    EXPECT_TRUE(EventsWith({"event 4"}).empty());
    (void)shaded;
}

TEST(LightPassModeTest, AreaAndBakedLightsTakeTheirModes)
{
    Light light;
    struct Case
    {
        int type;
        bool lightmapped;
        int lightmapping;
        int mode;
    };
    for (const Case& c : {Case{kLightPoint, false, 1, 0}, Case{kLightArea, false, 0, 2}, Case{kLightSpot, true, 1, 1},
                          Case{kLightSpot, true, 2, 2}, Case{kLightDirectional, true, 0, 2}})
    {
        light.SetType(c.type);
        light.SetActuallyLightmapped(c.lightmapped);
        light.SetLightmapping(c.lightmapping);
        EXPECT_EQ(c.mode, GetLightPassMode(light)) << c.type << " " << c.lightmapped << " " << c.lightmapping;
    }
}

// An HDR camera: three G-buffer textures, its own target as the fourth,
// lights added, no final pass. LDR: four textures, lights multiplied in,
// the final copy with pass 1.
TEST_F(DeferredLoopTest, ShadingPathTargetsBlendsAndFinalPassFollowHDR)
{
    camera->SetRenderingPath(3);
    MakeDrawn("shaded", 5, {DeferredMaterial()});
    MakeLight("lamp", kLightPoint, Vector3f(0, 0, 5), 3.0f);
    for (const bool hdr : {false, true})
    {
        SCOPED_TRACE(hdr ? "HDR" : "LDR");
        camera->SetHDR(hdr);
        int gbufferCount = 0;
        Camera* eye = camera;
        static std::function<void(int)> atEvent;
        atEvent = [&](int event) {
            if (event != 5)
                return;
            for (int slot = kRenderSlotGBuffer0; slot <= kRenderSlotGBuffer3; ++slot)
                gbufferCount += eye->GetRenderLoop().GetTempTexture(slot) != nullptr ? 1 : 0;
        };
        SetCameraEventObserver([](Camera& c, int event) {
            RecordCameraEvent(c, event);
            atEvent(event);
        });
        Render();
        EXPECT_EQ(hdr ? 3 : 4, gbufferCount);
        // LDR ends with the final copy (a quad between events 8 and 9); HDR
        // runs only the two events after its light.
        const std::vector<std::string> events = EventsWith({"event 8", "event 9", "quad", "volume"});
        ASSERT_GE(events.size(), 3u);
        const std::vector<std::string> tail(events.end() - 3, events.end());
        if (hdr)
        {
            EXPECT_EQ((std::vector<std::string>{events[events.size() - 3], "event 8", "event 9"}), tail);
            EXPECT_EQ(0u, events[events.size() - 3].find("volume"));
        }
        else
            EXPECT_EQ((std::vector<std::string>{"event 8", "quad", "event 9"}), tail);
    }
}

TEST_F(DeferredLoopTest, ShadingPathWithClearNothingClearsTheGBufferColourOnly)
{
    camera->SetRenderingPath(3);
    MakeDrawn("shaded", 5, {DeferredMaterial()});
    for (const uint32_t flags : {uint32_t(Camera::kClearSolidColor), uint32_t(Camera::kClearNothing)})
    {
        camera->SetClearFlags(flags);
        std::vector<uint32_t> clearsAtFour;
        static std::function<void(int)> atEvent;
        TestRenderDevice* d = &device;
        atEvent = [&](int event) {
            if (event == 4 && !d->clears.empty())
                clearsAtFour.push_back(d->clears.back().flags);
        };
        SetCameraEventObserver([](Camera& c, int event) {
            RecordCameraEvent(c, event);
            atEvent(event);
        });
        device.clears.clear();
        Render();
        ASSERT_EQ(1u, clearsAtFour.size());
        EXPECT_EQ(flags == Camera::kClearNothing ? 1u : 7u, clearsAtFour[0]);
    }
}

TEST_F(DeferredLoopTest, ShadingLeftoversDrawForwardWithFogOff)
{
    camera->SetRenderingPath(3);
    MakeDrawn("shaded", 5, {DeferredMaterial()});
    TestRenderer& forward = MakeDrawn("forward", 6, {ForwardMaterial()});
    GetRenderSettings().SetFogEnabled(true);
    std::vector<bool> fogWhileDrawn;
    forward.onRender = [&](TestRenderer&, int) { fogWhileDrawn.push_back(GetRenderSettings().GetFogEnabled()); };
    Render();
    EXPECT_EQ(std::vector<bool>{false}, fogWhileDrawn);
    EXPECT_TRUE(GetRenderSettings().GetFogEnabled());
    const std::vector<std::string> order = EventsWith({"event 9", "event 10", "forward.Render"});
    EXPECT_EQ((std::vector<std::string>{"event 9", "event 10", "forward.Render(0)"}), order);
    GetRenderSettings().SetFogEnabled(false);
}

// The generated volumes enclose what they stand for: every face plane of the
// two spheres lies at least 1 from the centre (and not much further), the
// pyramid's base holds the unit circle at z = 1; all faces face outwards.
TEST(LightVolumeMeshesTest, VolumesEncloseTheUnitSphereAndConeFacingOutwards)
{
    ASSERT_TRUE(g_MeshesRegistered);
    struct Case
    {
        void (*build)(Mesh&);
        size_t triangles;
        float maxInner;
    };
    for (const Case& c : {Case{&orvex::tools::BuildLightVolumeIcosahedron, 20, 1.0001f},
                          Case{&orvex::tools::BuildLightVolumeIcosphere, 320, 1.0001f},
                          Case{&orvex::tools::BuildLightVolumePyramid, 6, 10.0f}})
    {
        Mesh& mesh = *static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
        c.build(mesh);
        dynamic_array<int32_t> indices(kMemTempAlloc);
        mesh.GetTriangles(indices);
        std::vector<Vector3f> positions(mesh.GetVertexCount());
        mesh.GetVertices(positions.data());
        ASSERT_EQ(c.triangles * 3, indices.size());
        Vector3f centroid(0, 0, 0);
        for (uint32_t i = 0; i < mesh.GetVertexCount(); ++i)
            centroid = centroid + positions[i] * (1.0f / float(mesh.GetVertexCount()));
        float inner = 1e9f;
        for (size_t t = 0; t < indices.size(); t += 3)
        {
            const Vector3f a = positions[size_t(indices[t])], b = positions[size_t(indices[t + 1])], cc = positions[size_t(indices[t + 2])];
            const Vector3f n = Normalize(Cross(b - a, cc - a));
            EXPECT_GT(Dot(n, a - centroid), 0.0f) << "face " << t / 3 << " faces inwards";
            inner = std::min(inner, Dot(n, a));
        }
        if (c.build == &orvex::tools::BuildLightVolumePyramid)
        {
            // The base's half side at z = 1 covers the cone's unit radius.
            for (uint32_t i = 1; i < 5; ++i)
                EXPECT_EQ(1.0f, std::fabs(positions[i].x));
            EXPECT_EQ(0.0f, Magnitude(positions[0]));
        }
        else
        {
            EXPECT_GE(inner, 0.9999f);
            EXPECT_LE(inner, c.maxInner);
        }
        DestroySingleObject(&mesh);
    }
}
}

namespace
{
// A camera that asks for depth-normals on the lighting path gets them from
// the normals buffer and the depth ("Camera DepthNormals" through the
// combining shader's quad), and its leftovers are added afterwards with the
// RenderType replacement.
TEST_F(DeferredLoopTest, DepthNormalsCombineTheBuffersAndTakeTheLeftovers)
{
    ScriptMapper* mapper =
        static_cast<ScriptMapper*>(Object::Produce(ScriptMapper::kClassID, 0, kMemBaseObject, kCreateDefault));
    SetManagerInContext(kScriptMapper, mapper);
    const char* opaqueType = "Tags { \"RenderType\" = \"Opaque\" }";
    Orvex::Material* combine = MakeMaterial(ShaderWithPasses("Hidden/Internal-CombineDepthNormals", {"Always"}));
    Orvex::Material* replacement = MakeMaterial(ShaderWithPasses("Hidden/Camera-DepthNormalTexture", {"Always"}, opaqueType));
    mapper->GetShaders().Add(combine->GetShader(), "Hidden/Internal-CombineDepthNormals");
    mapper->GetShaders().Add(replacement->GetShader(), "Hidden/Camera-DepthNormalTexture");
    camera->SetRenderingPath(2);
    camera->SetDepthTextureMode(Camera::kDepthTextureDepthNormalsBit);
    MakeDrawn("lit", 5, {PrePassMaterial()});
    MakeDrawn("forward", 6, {MakeMaterial(ShaderWithPasses("Test/ForwardOpaque", {"ForwardBase"}, opaqueType))});
    std::string slotName;
    Camera* eye = camera;
    static std::function<void(int)> atEvent;
    atEvent = [&](int event) {
        if (event == 10)
            if (RenderTexture* texture = eye->GetRenderLoop().GetTempTexture(kRenderSlotDepthNormals))
                slotName = texture->GetName();
    };
    SetCameraEventObserver([](Camera& c, int event) {
        RecordCameraEvent(c, event);
        atEvent(event);
    });
    Render();
    EXPECT_EQ("Camera DepthNormals", slotName);
    EXPECT_EQ("Camera DepthNormals", GlobalTextureName("_CameraDepthNormalsTexture"));
    const std::vector<std::string> events = EventsWith({"event 9", "event 10", "event 11", "quad", ".Render("});
    const std::vector<std::string> expected = {"lit.Render(0)", "event 9", "quad", "event 10", "forward.Render(0)",
                                               "event 11", "forward.Render(0)"};
    ASSERT_GE(events.size(), expected.size());
    EXPECT_EQ(expected, std::vector<std::string>(events.end() - long(expected.size()), events.end()));
    SetManagerInContext(kScriptMapper, nullptr);
}
}
