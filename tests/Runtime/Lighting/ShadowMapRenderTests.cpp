// Shadow maps rendered on the recording device from a real culling: what
// comes back, the cascade layout, the faces of a point light's cube, the
// caster masks and the device state put back afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CommandBufferLists.h"
#include "Runtime/Camera/RenderingCommandBuffer.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Camera/QualitySettings.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/ShadowCulling.h"
#include "Runtime/Lighting/ShadowMaps.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Textures/RenderBufferManager.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/CommandBufferRecorder.h"
#include "tests/support/RecordingGfxDevice.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/RenderTextureCaps.h"
#include "tests/support/TransferRoundTrip.h"

using namespace orvex::test;

// Named: the program builds its sources in one unity batch.
namespace shadow_map_render
{
// Compares exactly, without a tolerance. That suits its uses here: matrices that must be restored,
// copied or zeroed, not ones computed a second time.
bool Same(const Matrix4x4f& a, const Matrix4x4f& b)
{
    for (int i = 0; i < 16; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

const AABB kCasterBox(Vector3f::zero, Vector3f(0.5f, 0.5f, 0.5f));

// Gives the shadow code a fixed environment: one quality level, known device limits, a 640 x 480
// window and a recording device. The expected map sizes and tiles depend on these numbers. A test
// culls with a camera first, then hands the active light and the shadow data of that culling to
// RenderShadowMap.
class ShadowMapRenderTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        // Held through a pointer so that the object is made after the base SetUp and destroyed
        // before the base TearDown, not together with the fixture.
        quality = std::make_unique<ScopedObject<QualitySettings>>();
        SetManagerInContext(kQualitySettings, (*quality).object);
        (*quality)->GetLevels().assign(1, QualitySettings::GetDefaultLevel(5));
        (*quality)->SetCurrentIndex(0);
        Level().shadows = 2;
        Level().shadowDistance = 40.0f;
        GraphicsCaps& c = GetGraphicsCaps();
        c.videoMemoryMB = 1024.0f;
        c.maxTextureSize = 4096;
        c.maxCubeMapSize = 1024;
        c.hasRenderToCubemap = true;
        c.hasNativeShadowMap = true;
        c.renderTextureFormatSupported[RenderTexture::kFormatRFloat] = true;
        SetGfxDevice(&device);
        windowBefore = GetCameraRegistry()->GetWindowRect();
        GetCameraRegistry()->SetWindowRect(Rectf(0, 0, 640, 480));
        ASSERT_NE(nullptr, GetTempBufferManager());
        keywordsBefore = GetGlobalShaderState().globalKeywords;
        // The two materials differ in the ShadowCaster pass alone. An object with the plain one is
        // visible to the camera but has nothing to draw into a shadow map.
        caster = Orvex::Material::CreateMaterialFromShaderText(
            "Shader \"Test/Caster\" { SubShader { Pass { } Pass { Tags { \"LightMode\" = \"ShadowCaster\" } } } }", 0);
        plain = Orvex::Material::CreateMaterialFromShaderText("Shader \"Test/Plain\" { SubShader { Pass { } } }", 0);
    }
    void TearDown() override
    {
        GetGlobalShaderState().globalKeywords = keywordsBefore;
        // No texture may be active when the temporary buffers are freed, and they are freed while
        // the device is still installed. The quality settings leave the context before they are
        // destroyed, so the context never points at a dead object.
        RenderTexture::SetActive(nullptr);
        GetTempBufferManager()->Cleanup();
        SetGfxDevice(nullptr);
        GetCameraRegistry()->SetWindowRect(windowBefore);
        SetManagerInContext(kQualitySettings, nullptr);
        quality.reset();
        SceneTest::TearDown();
    }
    // A reference into the current level, so a test can change a setting between two renders of
    // the same scene.
    QualitySettings::QualityLevel& Level() { return (*quality)->GetLevels()[0]; }

    // A 60-degree camera at the origin looking down +z, 640 x 480.
    Camera& MakeEye()
    {
        Camera& camera = MakeCamera("eye");
        camera.SetFieldOfView(60.0f);
        camera.SetNearClipPlane(0.3f);
        camera.SetFarClipPlane(100.0f);
        return camera;
    }
    TestRenderer& MakeCaster(const char* name, const Vector3f& position, Orvex::Material* material)
    {
        TestRenderer& renderer = MakeRenderer(name, position, kCasterBox);
        renderer.SetMaterialCount(1);
        renderer.SetMaterial(PPtr<Orvex::Material>(material), 0);
        // Notes the name once per draw, so a caster drawn into several cascades or faces appears
        // several times in the list.
        renderer.onRender = [this](TestRenderer& r, int) { drawn.push_back(r.GetName()); };
        return renderer;
    }
    // The pitch is in degrees about the x axis and turns the light from +z towards the ground: 0
    // looks along +z, 90 straight down. The derived data is computed last because it has to take
    // in the new rotation; a test that changes the light afterwards must compute it again.
    Light& MakeShadowLight(const char* name, int type, const Vector3f& position, float pitch)
    {
        Light& light = MakeLight(name, type, position, 30.0f);
        light.SetShadowType(1);
        light.SetShadowResolution(2);
        light.GetGameObject().GetComponentTransform().SetLocalRotation(
            AxisAngleToQuaternion(Vector3f(1, 0, 0), pitch * 3.14159265f / 180.0f));
        light.RecomputeDerivedData();
        return light;
    }
    // A box in front of the eye from z = 2 to 30, inside the shadow distance of 40, so the
    // receivers never shorten a test's range to nothing.
    static MinMaxAABB Receivers() { return MinMaxAABB(Vector3f(-10, -1, 2), Vector3f(10, 1, 30)); }
    // Finds the entry by the light's address. The result refers into the output, which must
    // therefore outlive it.
    const ActiveLight& ActiveOf(const CameraCullOutput& output, const Light& light)
    {
        for (const ActiveLight& active : output.activeLights.lights)
            if (active.light == &light)
                return active;
        ADD_FAILURE() << "light not culled";
        return output.activeLights.lights[0];
    }
    std::unique_ptr<ScopedObject<QualitySettings>> quality;
    RenderTextureCapsScope caps;
    RecordingGfxDevice device;
    ShaderKeywordSet keywordsBefore;
    Rectf windowBefore;
    Orvex::Material* caster = nullptr;
    Orvex::Material* plain = nullptr;
    std::vector<std::string> drawn;
};

TEST_F(ShadowMapRenderTest, NoCastersOrNoReceiversGiveNoMapAndKeepNoTexture)
{
    Camera& camera = MakeEye();
    Light& sun = MakeShadowLight("sun", kLightDirectional, Vector3f::zero, 50.0f);
    MakeCaster("no caster pass", Vector3f(0, 0, 10), plain);
    CameraCullOutput output;
    camera.CullPlain(output);
    const ActiveLight& active = ActiveOf(output, sun);
    // Culling still counts the light as shadowed, so the missing map is the decision of
    // RenderShadowMap and not of the culling. The texture count then shows that no temporary
    // buffer was left behind.
    ASSERT_NE(nullptr, active.shadowedLight);
    const int texturesBefore = GetTempBufferManager()->GetTextureCount();
    ShadowMapState state;
    Matrix4x4f matrices[4];
    EXPECT_EQ(nullptr, RenderShadowMap(active, output.shadowCullData, Receivers(), GetGlobalShaderState(), state,
                                       matrices));
    EXPECT_EQ(nullptr,
              RenderShadowMap(active, output.shadowCullData, MinMaxAABB(), GetGlobalShaderState(), state, matrices))
        << "empty receivers";
    EXPECT_EQ(texturesBefore, GetTempBufferManager()->GetTextureCount());
    EXPECT_TRUE(drawn.empty());
}

TEST_F(ShadowMapRenderTest, CascadesDrawIntoTheirTilesAndTheDeviceComesBack)
{
    GetGraphicsCaps().hasScreenSpaceShadows = true;
    Camera& camera = MakeEye();
    Light& sun = MakeShadowLight("sun", kLightDirectional, Vector3f::zero, 50.0f);
    MakeCaster("near", Vector3f(0, 0, 3), caster);
    MakeCaster("far", Vector3f(0, 0, 30), caster);
    struct Case
    {
        int cascades;
        // int(3.8 * 640) = 2432, the next power of two is 4096, and the shift by 1 gives 2048. Two
        // cascades sit side by side in 1024-wide tiles, so half the height is enough; four fill a
        // 2 x 2 grid. Three are expected with a single tile over the whole map.
        int width, height;
        std::vector<RectInt> viewports;
    };
    // 640 x 480 at resolution 2 (shift 1): P(int(3.8 x 640)) = 4096 >> 1.
    const Case cases[] = {
        {1, 2048, 2048, {RectInt{1, 1, 2046, 2046}}},
        {2, 2048, 1024, {RectInt{0, 0, 1024, 1024}, RectInt{1024, 0, 1024, 1024}}},
        {3, 2048, 2048, {RectInt{0, 0, 2048, 2048}}},
        {4, 2048, 2048,
         {RectInt{0, 0, 1024, 1024}, RectInt{1024, 0, 1024, 1024}, RectInt{0, 1024, 1024, 1024},
          RectInt{1024, 1024, 1024, 1024}}},
    };
    for (int projection : {0, 1})
        for (const Case& c : cases)
        {
            Level().shadowProjection = projection;
            Level().shadowCascades = c.cascades;
            CameraCullOutput output;
            // Culled again in each round, after the level's projection and cascade count were
            // changed.
            camera.CullPlain(output);
            const ActiveLight& active = ActiveOf(output, sun);
            const Matrix4x4f view(device.GetViewMatrix());
            const RectInt viewport = device.GetViewport();
            // An odd rectangle that no render would choose, so finding it again afterwards means
            // it was restored. The viewport list is emptied after the culling and holds the
            // render's calls alone.
            device.SetScissorRect(RectInt{3, 4, 5, 6});
            device.viewports.clear();
            drawn.clear();
            ShadowMapState state;
            Matrix4x4f matrices[4];
            RenderTexture* map =
                RenderShadowMap(active, output.shadowCullData, Receivers(), GetGlobalShaderState(), state, matrices);
            const std::string what = std::to_string(c.cascades) + " cascades, projection " + std::to_string(projection);
            ASSERT_NE(nullptr, map) << what;
            EXPECT_EQ("Shadowmap", std::string(map->GetName())) << what;
            EXPECT_EQ(c.width, map->GetWidth()) << what;
            EXPECT_EQ(c.height, map->GetHeight()) << what;
            EXPECT_EQ(RenderTexture::kFormatShadowMap, map->GetColorFormat()) << what;
            // The whole map as the target, each enabled cascade's tile (the
            // single one inset by a texel), the caller's target and viewport.
            const std::vector<RectInt>& set = device.viewports;
            // The three extra entries are the whole map in front and two at the end for the return
            // to the caller. The tiles lie between them, hence begin() + 1 and end() - 2.
            ASSERT_EQ(c.viewports.size() + 3, set.size()) << what;
            EXPECT_EQ((RectInt{0, 0, c.width, c.height}), set.front()) << what;
            EXPECT_EQ(c.viewports, std::vector<RectInt>(set.begin() + 1, set.end() - 2)) << what;
            EXPECT_EQ(viewport, set.back()) << what;
            EXPECT_EQ(state.cascadeCount, c.cascades) << what;
            EXPECT_FALSE(drawn.empty()) << what;
            for (int k = 0; k < 4; ++k)
            {
                // Slots past the cascade count must be zero, not left over from the stack. With
                // three cascades the layout has one tile, so matrices 1 and 2 repeat matrix 0 and
                // matrix 3 is zero.
                if (k >= c.cascades)
                {
                    EXPECT_TRUE(Same(matrices[k], Matrix4x4f().SetZero())) << what << " cascade " << k;
                }
                else if (k >= static_cast<int>(c.viewports.size()))
                {
                    EXPECT_TRUE(Same(matrices[k], matrices[0])) << what << ": past the layout's tiles";
                }
            }
            EXPECT_TRUE(Same(view, device.GetViewMatrix())) << what;
            EXPECT_TRUE(device.IsScissorEnabled()) << what;
            EXPECT_EQ((RectInt{3, 4, 5, 6}), device.GetScissorRect()) << what;
            EXPECT_EQ(nullptr, RenderTexture::GetActive()) << what;
            EXPECT_EQ(0, device.renderLoopFlag) << what;
            if (projection == 1)
            {
                EXPECT_GT(state.cascadeSpheres[0].w, 0.0f) << what << ": stable fit keeps its spheres";
            }
            else
            {
                // The close fit has no spheres and marks this with a radius no distance can fall
                // below.
                EXPECT_EQ(-INFINITY, state.cascadeSpheres[0].w) << what;
            }
            // The map belongs to the caller until it is given back here; without this every round
            // would hold on to one more buffer.
            GetTempBufferManager()->ReleaseTempBuffer(map);
            device.DisableScissor();
        }
}

TEST_F(ShadowMapRenderTest, PointLightDrawsSixFacesWithTheWindingInverted)
{
    Camera& camera = MakeEye();
    Light& lamp = MakeShadowLight("lamp", kLightPoint, Vector3f(0, 2, 10), 0.0f);
    MakeCaster("under the lamp", Vector3f(0, 0, 10), caster);
    CameraCullOutput output;
    camera.CullPlain(output);
    const ActiveLight& active = ActiveOf(output, lamp);
    ASSERT_NE(nullptr, active.shadowedLight);
    // Emptied after the culling, so that the call counts below cover the shadow render alone.
    device.ClearLog();
    ShadowMapState state;
    Matrix4x4f matrices[4];
    RenderTexture* map =
        RenderShadowMap(active, output.shadowCullData, Receivers(), GetGlobalShaderState(), state, matrices);
    ASSERT_NE(nullptr, map);
    EXPECT_EQ(kTexDimCUBE, map->GetDimension());
    EXPECT_EQ(RenderTexture::kFormatRFloat, map->GetColorFormat());
    EXPECT_EQ(6, device.CountCalls("Clear")) << "each face cleared";
    // Only the face looking down (-y) sees the caster below the lamp.
    EXPECT_EQ(1u, drawn.size());
    EXPECT_FALSE(device.GetUserBackfaceMode()) << "the winding comes back";
    // One call turns the inverted winding on for the cube's faces and one turns it off again; it
    // is not switched per face.
    EXPECT_EQ(2, device.CountCalls("SetUserBackfaceMode"));
    GetTempBufferManager()->ReleaseTempBuffer(map);

    // Without a format a point light gets no map.
    for (int f : {12, 14, 15})
        GetGraphicsCaps().renderTextureFormatSupported[f] = false;
    // The light and the culling are the ones that gave a map a moment ago, so the null result is
    // down to the formats.
    EXPECT_EQ(nullptr, RenderShadowMap(active, output.shadowCullData, Receivers(), GetGlobalShaderState(), state,
                                       matrices));
}

TEST_F(ShadowMapRenderTest, SpotMapFromTheLightsRectangle)
{
    Camera& camera = MakeEye();
    Light& spot = MakeShadowLight("spot", kLightSpot, Vector3f(0, 3, 10), 90.0f);
    spot.SetSpotAngle(60.0f);
    // The spot angle was changed after MakeShadowLight had computed the derived data.
    spot.RecomputeDerivedData();
    MakeCaster("under the spot", Vector3f(0, 0, 10), caster);
    CameraCullOutput output;
    camera.CullPlain(output);
    const ActiveLight& active = ActiveOf(output, spot);
    ASSERT_NE(nullptr, active.shadowedLight);
    drawn.clear();
    ShadowMapState state;
    Matrix4x4f matrices[4];
    RenderTexture* map =
        RenderShadowMap(active, output.shadowCullData, Receivers(), GetGlobalShaderState(), state, matrices);
    ASSERT_NE(nullptr, map);
    // The expected size comes from the same function, fed with the window, the light's screen
    // rectangle and the shift 1. This checks what RenderShadowMap passes on, not the formula
    // itself.
    const int expected = ComputeShadowMapSize(kLightSpot, 640, 480, active.screenRect, 1);
    EXPECT_EQ(expected, map->GetWidth());
    EXPECT_EQ(1u, drawn.size());
    // The caster right below projects to the map's centre.
    Vector4f clip = matrices[0].MultiplyVector4(Vector4f(0, 0.5f, 10, 1));
    // The matrix leads to texture coordinates from 0 to 1 and not to clip space from -1 to 1, so
    // the centre is 0.5 after the division by w.
    EXPECT_NEAR(0.5f, clip.x / clip.w, 1e-3f);
    EXPECT_NEAR(0.5f, clip.y / clip.w, 1e-3f);
    GetTempBufferManager()->ReleaseTempBuffer(map);
}

TEST_F(ShadowMapRenderTest, CascadeMasksForBothFits)
{
    Camera& camera = MakeEye();
    Light& sun = MakeShadowLight("sun", kLightDirectional, Vector3f::zero, 50.0f);
    CameraCullOutput output;
    camera.CullPlain(output);
    (void)sun;
    const ShadowCullData& data = output.shadowCullData;
    // Two cascades split at 10 along the view; spheres around each range.
    ShadowCascadeInfo cascades[2];
    cascades[0].enabled = cascades[1].enabled = true;
    cascades[0].splitNear = 0.3f;
    cascades[0].splitFar = 10.0f;
    cascades[1].splitNear = 10.0f;
    cascades[1].splitFar = 40.0f;
    cascades[0].sphereCentre = Vector3f(0, 0, 5);
    cascades[0].sphereRadius = 6.0f;
    cascades[1].sphereCentre = Vector3f(0, 0, 25);
    cascades[1].sphereRadius = 16.0f;
    // Along z, the near box spans 3.5 to 4.5 and lies in the first range, the far one spans 29.5
    // to 30.5 and lies in the second, and the last spans 9.5 to 10.5 and straddles the split at
    // 10. Bit k stands for cascade k, so the two-cascade masks are 1, 2 and 3.
    const AABB nearBox(Vector3f(0, 0, 4), Vector3f(0.5f, 0.5f, 0.5f));
    const AABB farBox(Vector3f(0, 0, 30), Vector3f(0.5f, 0.5f, 0.5f));
    const AABB across(Vector3f(0, 0, 10), Vector3f(0.5f, 0.5f, 0.5f));
    // The third axis is the light's direction and must agree with the vector passed beside it.
    const Matrix4x4f rotation = Matrix4x4f().SetBasis(Vector3f(1, 0, 0), Vector3f(0, 0, 1), Vector3f(0, -1, 0));
    const Vector3f down(0, -1, 0);
    auto masks = [&](int count) {
        ShadowCaster casters[3];
        casters[0].bounds = &nearBox;
        casters[1].bounds = &farBox;
        casters[2].bounds = &across;
        // 0x5 matches no mask the test expects to be computed, so a caster that was left alone can
        // be told from one that was written.
        for (ShadowCaster& c : casters)
            c.cascadeMask = 0x5;
        ComputeCascadeMasks(casters, 3, cascades, count, rotation, down, data);
        return std::vector<uint32_t>{casters[0].cascadeMask, casters[1].cascadeMask, casters[2].cascadeMask};
    };
    // ComputeCascadeMasks is not given the fit; it follows the current quality level, so the level
    // has to be set before masks() is called.
    Level().shadowProjection = 0;
    EXPECT_EQ((std::vector<uint32_t>{0x5, 0x5, 0x5}), masks(1)) << "close fit, one cascade: untouched";
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), masks(2)) << "close fit: the cascades' planes";
    Level().shadowProjection = 1;
    // The first sphere reaches from z = -1 to 11. The near box and the straddling one touch it,
    // while the far box at 29.5 does not and ends up with no cascade at all.
    EXPECT_EQ((std::vector<uint32_t>{1, 0, 1}), masks(1)) << "stable fit, one cascade: the sphere";
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), masks(2)) << "stable fit: spheres and planes";
}

// The light's events: 0 before the first draw into the map, 1 after the last
// (a point light's cube: before face 0 only). Each event's buffer clears with
// its own colour, so the device's clears show the order.
TEST_F(ShadowMapRenderTest, LightEventsAroundTheMapsDraws)
{
    Camera& camera = MakeEye();
    Light& sun = MakeShadowLight("sun", kLightDirectional, Vector3f::zero, 50.0f);
    Light& lamp = MakeShadowLight("lamp", kLightPoint, Vector3f(0, 2, 10), 0.0f);
    MakeCaster("caster", Vector3f(0, 0, 10), caster);
    const ColorRGBAf before(0.0f, 0.0f, 0.25f, 1.0f), after(0.0f, 0.0f, 0.75f, 1.0f);
    for (Light* light : {&sun, &lamp})
        for (int event : {0, 1})
        {
            RenderingCommandBuffer* buffer = RenderingCommandBuffer::Create("mark");
            CommandBufferRecorder(*buffer).ClearRenderTarget(event == 0 ? before : after, 1, 1.0f, 0);
            light->GetCommandBuffers().Add(event, buffer);
            // Drops the reference from Create; the light's list keeps the buffer alive for the
            // render.
            buffer->Release();
        }
    CameraCullOutput output;
    camera.CullPlain(output);
    for (Light* light : {&sun, &lamp})
    {
        device.clears.clear();
        ShadowMapState state;
        Matrix4x4f matrices[4];
        RenderTexture* map = RenderShadowMap(ActiveOf(output, *light), output.shadowCullData, Receivers(),
                                             GetGlobalShaderState(), state, matrices);
        ASSERT_NE(nullptr, map);
        std::vector<float> blues;
        // Separates the two kinds of clear: the map's own have red 1 and become 1.0, while the
        // event buffers have red 0 and are known by their blue, 0.25 before and 0.75 after.
        for (const RecordingGfxDevice::ClearCall& clear : device.clears)
            blues.push_back(clear.color.r == 1.0f ? 1.0f : clear.color.b);
        std::vector<float> expected{0.25f};
        // The sun gives 0.25, 1, 0.75. The lamp gives 0.25, six times 1, 0.75, so an event
        // repeated for each face would make the list too long.
        expected.insert(expected.end(), light == &lamp ? 6 : 1, 1.0f);
        expected.push_back(0.75f);
        EXPECT_EQ(expected, blues) << (light == &lamp ? "point" : "directional");
        GetTempBufferManager()->ReleaseTempBuffer(map);
        light->GetCommandBuffers().ClearAll();
    }
}
}
