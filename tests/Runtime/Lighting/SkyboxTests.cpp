// The skybox component and the sky's drawing on the recording device: which
// material, the camera's events, the six-sided and sphere roads, the sun and
// the stored form.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderLoop.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/ReflectionProbe.h"
#include "Runtime/Lighting/ReflectionProbeRendering.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Lighting/Skybox.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Textures/RenderTexture.h"
#include "tests/support/RecordingGfxDevice.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/RenderTextureCaps.h"
#include "tests/support/TransferRoundTrip.h"

using namespace orvex::test;

// Named: the program builds its sources in one unity batch.
namespace skybox_tests
{
// The observer is a plain function pointer and cannot carry a fixture, so the events are collected
// in a global that SetUp empties.
std::vector<int> g_Events;
void RecordEvent(Camera&, int event)
{
    g_Events.push_back(event);
}

// Draws skies into a recording device, so tests can inspect draw ranges, calls and built-in values
// in place of pixels. The scene sky, the sun, the camera observer and the sky meshes are shared
// state that TearDown has to undo.
class SkyboxTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        SetGfxDevice(&device);
        SetCameraEventObserver(&RecordEvent);
        g_Events.clear();
    }
    void TearDown() override
    {
        SetCameraEventObserver(nullptr);
        // The sky meshes are static to Skybox and outlast a test. They are released while the
        // device is still installed.
        Skybox::ReleaseSkyMeshes();
        SetGfxDevice(nullptr);
        // Drops the sky material and the sun from the global settings before the base fixture
        // takes down the scene.
        GetRenderSettings().Reset();
        SceneTest::TearDown();
    }
    // Wraps the passes in a single subshader, so the number and kind of passes is all that differs
    // between the skies.
    static Orvex::Material* Sky(const std::string& passes)
    {
        return Orvex::Material::CreateMaterialFromShaderText("Shader \"Test/Sky\" { SubShader { " + passes + " } }", 0);
    }
    static std::string Passes(int count)
    {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += "Pass { } ";
        return text;
    }
    // The first vertices of the draws made, one per draw.
    std::vector<uint32_t> DrawnFirstVertices() const
    {
        std::vector<uint32_t> out;
        for (const RecordingGfxDevice::DrawnRange& d : device.draws)
            out.push_back(d.range.firstVertex);
        return out;
    }
    // Reads what was last set on the device, so it describes the latest draw and has to be called
    // before another one.
    static Vector4f Vector(const char* name)
    {
        int index = -1;
        EXPECT_TRUE(FindBuiltinVector(name, index)) << name;
        return GetGfxDevice().GetBuiltinParamValues().GetVector(index);
    }

    // Grab passes need render textures.
    RenderTextureCapsScope caps;
    RecordingGfxDevice device;
};

// The lookup falls back to the scene's material whenever the camera's component is missing, has no
// material or is disabled. The result is null when the scene has none either.
TEST_F(SkyboxTest, TheCamerasOwnSkyOnlyWhileEnabledWithAMaterial)
{
    Camera& camera = MakeCamera("eye");
    Orvex::Material* scene = Sky(Passes(1));
    Orvex::Material* own = Sky(Passes(1));
    GetRenderSettings().SetSkyboxMaterial(scene);
    EXPECT_EQ(scene, Skybox::GetCameraSkyboxMaterial(camera)) << "no component";
    Skybox& skybox = *static_cast<Skybox*>(AddComponent(camera.GetGameObject(), Skybox::kClassID));
    EXPECT_TRUE(skybox.GetEnabled());
    EXPECT_EQ(scene, Skybox::GetCameraSkyboxMaterial(camera)) << "a component without a material";
    skybox.SetCustomSkybox(own);
    EXPECT_EQ(own, Skybox::GetCameraSkyboxMaterial(camera));
    skybox.SetEnabled(false);
    EXPECT_EQ(scene, Skybox::GetCameraSkyboxMaterial(camera)) << "disabled";
    // The component still holds its own material but is disabled, so null shows that a disabled
    // component is no last resort.
    GetRenderSettings().SetSkyboxMaterial(nullptr);
    EXPECT_EQ(nullptr, Skybox::GetCameraSkyboxMaterial(camera));
}

// A solid colour clear must leave no trace, neither events nor draws, even though a scene sky is
// set.
TEST_F(SkyboxTest, OnlyASkyboxClearDrawsBetweenItsEvents)
{
    Camera& camera = MakeCamera("eye");
    GetRenderSettings().SetSkyboxMaterial(Sky(Passes(1)));
    camera.SetClearFlags(Camera::kClearSolidColor);
    camera.RenderSkybox();
    EXPECT_TRUE(g_Events.empty());
    EXPECT_TRUE(device.draws.empty());
    camera.SetClearFlags(Camera::kClearSkybox);
    // Empties the log so that the projection count below covers this one call: one set for the sky
    // and one to restore the camera's.
    device.ClearLog();
    camera.RenderSkybox();
    EXPECT_EQ((std::vector<int>{14, 15}), g_Events);
    ASSERT_EQ(1u, device.draws.size());
    EXPECT_EQ(5040u, device.draws[0].range.vertexCount) << "the sphere";
    // Drawn at infinity; the camera's matrices are back afterwards.
    EXPECT_EQ(2, device.CountCalls("SetProjectionMatrix"));
}

// The number of passes picks the geometry. Exactly six select the cube, whose faces are runs of
// six vertices starting at 6 x pass index; other counts draw the whole sphere once per accepted
// pass.
TEST_F(SkyboxTest, SixPassesAreTheFacesAndOtherPassesDrawTheSphere)
{
    Camera& camera = MakeCamera("eye");
    struct Case
    {
        const char* what;
        std::string passes;
        std::vector<uint32_t> firstVertices;
        uint32_t vertexCount;
    };
    const std::string always = "Pass { Tags { \"LightMode\" = \"Always\" } } ";
    // The grab pass counts among the six and uses up its slot: as pass 2 it draws nothing, so the
    // start 12 is missing and later faces keep their places. On the sphere, three of the five
    // light modes are drawn, and a grab pass adds no draw.
    const Case cases[] = {
        {"six faces", Passes(6), {0, 6, 12, 18, 24, 30}, 6},
        {"a grab pass third", Passes(2) + "GrabPass { } " + Passes(3), {0, 6, 18, 24, 30}, 6},
        {"five passes by light mode",
         always + "Pass { Tags { \"LightMode\" = \"Vertex\" } } Pass { Tags { \"LightMode\" = \"ShadowCaster\" } } " +
             "Pass { Tags { \"LightMode\" = \"ForwardBase\" } } Pass { Tags { \"LightMode\" = \"ForwardAdd\" } } ",
         {0, 0, 0},
         5040},
        {"a grab pass on the sphere", always + "GrabPass { } ", {0}, 5040},
    };
    for (const Case& c : cases)
    {
        device.draws.clear();
        Skybox::DrawSkybox(Sky(c.passes), camera);
        EXPECT_EQ(c.firstVertices, DrawnFirstVertices()) << c.what;
        // Tells a face of 6 vertices from the sphere's 5040, since both can start at vertex 0.
        for (const RecordingGfxDevice::DrawnRange& d : device.draws)
            EXPECT_EQ(c.vertexCount, d.range.vertexCount) << c.what;
    }
}

// Follows the light values through four draws: without a sun, with one, inside a probe render and
// after it. The order matters, because each check has to see a value that the previous draw did
// not leave.
TEST_F(SkyboxTest, TheSunOrNoneAndNoAmbient)
{
    Camera& camera = MakeCamera("eye");
    Orvex::Material* sky = Sky(Passes(1));
    Skybox::DrawSkybox(sky, camera);
    EXPECT_EQ(Vector4f(0, 0, -1, 0), Vector("_WorldSpaceLightPos0")) << "no sun";
    EXPECT_EQ(Vector4f(0, 0, 0, 0), Vector("_LightColor0"));
    EXPECT_EQ(Vector4f(0, 0, 0, 0), Vector("orvex_SHAr"));
    EXPECT_EQ(Vector4f(0, 0, 0, 1), Vector("orvex_SHC"));

    Light& sun = MakeLight("sun", kLightDirectional);
    sun.SetColor(ColorRGBAf(1.0f, 0.5f, 0.25f, 1.0f));
    sun.RecomputeDerivedData();
    GetRenderSettings().SetSun(&sun);
    Skybox::DrawSkybox(sky, camera);
    const Vector4f direction = Vector("_WorldSpaceLightPos0");
    EXPECT_NEAR(-1.0f, direction.z, 1e-6f) << "(0, 0, -1) through an unturned sun";
    // The comparison uses the light's derived colour and not the one passed to SetColor, so it
    // holds whatever the derivation does to it.
    const ColorRGBAf& final = sun.GetFinalColor();
    EXPECT_EQ(Vector4f(final.r, final.g, final.b, final.a), Vector("_LightColor0"));

    // While a reflection probe's faces render, the sky sees no sun colour.
    GetGraphicsCaps().hasRenderToCubemap = true;
    GetGraphicsCaps().maxCubeMapSize = 64;
    // The probe clears with the skybox, so it needs a sky in the scene settings; the draws above
    // passed the material directly.
    GetRenderSettings().SetSkyboxMaterial(sky);
    GameObject& probeObject = MakeGameObject("probe");
    ReflectionProbe& probe = *static_cast<ReflectionProbe*>(AddComponent(probeObject, ReflectionProbe::kClassID));
    probe.SetResolution(16);
    probe.SetClearFlags(Camera::kClearSkybox);
    RenderTexture* cube = CreateProbeTexture(probe);
    ASSERT_NE(nullptr, cube);
    PPtr<GameObject> cameraCache;
    Camera* probeCamera = GetProbeCamera(cameraCache);
    ASSERT_NE(nullptr, probeCamera);
    // Counted beforehand to prove that the probe really drew. The device still holds the sun's
    // colour here, so the zero found afterwards must have been written by the probe's sky.
    const size_t drawn = device.draws.size();
    LogCapture quiet;  // no blit shader for the face copies here
    RenderProbeFaces(*probeCamera, *cube, probe, 1, false);
    EXPECT_GT(device.draws.size(), drawn) << "the sky was drawn for the face";
    EXPECT_EQ(Vector4f(0, 0, 0, 0), Vector("_LightColor0"));
    // The depth has to return to zero, or the draw after it would still be treated as part of a
    // probe and lose the sun's colour.
    EXPECT_EQ(0, GetReflectionProbeRenderDepth());
    Skybox::DrawSkybox(sky, camera);
    EXPECT_EQ(Vector4f(final.r, final.g, final.b, final.a), Vector("_LightColor0"));
}

TEST_F(SkyboxTest, TheSphereSplitsOnlyItsHorizonBand)
{
    const std::vector<Vector3f> sphere = Skybox::BuildSkySphere();
    ASSERT_EQ(5040u, sphere.size()) << "1,680 triangles";
    // The midpoint of an edge lies inside the sphere, so vertices added by a split must be pushed
    // back out to length 1.
    for (const Vector3f& v : sphere)
        EXPECT_NEAR(1.0f, Magnitude(v), 1e-5f);
    int high = 0;
    // The vertices form a plain list with three per triangle. One counts as high if any corner
    // lies more than 0.5 above or below the horizon.
    for (size_t t = 0; t < sphere.size(); t += 3)
        if (std::max({std::fabs(sphere[t].y), std::fabs(sphere[t + 1].y), std::fabs(sphere[t + 2].y)}) > 0.5f)
            ++high;
    // Of the 512 uniform triangles those reaching above |y| = 0.5 are kept
    // as they are; the 1,168 others come from the band's splits.
    EXPECT_GT(high, 100);
    EXPECT_LT(high, 512);
}

TEST_F(SkyboxTest, StoredForm)
{
    ScopedObject<Skybox> skybox;
    Orvex::Material* sky = Sky(Passes(1));
    skybox->SetCustomSkybox(sky);
    // Disabled differs from the state a new component starts in, so a reader that skips the field
    // is caught.
    skybox->SetEnabled(false);
    const TypeTree tree = orvex::test::ObjectTypeTree(*skybox);
    const dynamic_array<uint8_t> bytes = orvex::test::WriteObjectBytes(*skybox, 0);
    // The same bytes and type tree go through each reader, into a fresh object every time, so no
    // result can carry over.
    for (Reader reader : kAllReaders)
    {
        ScopedObject<Skybox> read;
        ASSERT_TRUE(orvex::test::ReadObjectBytes(*read, bytes, tree, reader)) << ReaderName(reader);
        // The material is stored as a reference, so reading gives back the same live object and
        // not a copy.
        EXPECT_EQ(sky, read->GetCustomSkybox()) << ReaderName(reader);
        EXPECT_FALSE(read->GetEnabled()) << ReaderName(reader);
    }
    const std::vector<InstanceID> visited = orvex::test::VisitedReferences(*skybox);
    // Stops here if nothing was visited, because `back()` on an empty vector is undefined.
    ASSERT_FALSE(visited.empty());
    EXPECT_EQ(sky->GetInstanceID(), visited.back()) << "after the behaviour's game object";
}
}
