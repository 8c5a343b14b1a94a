// The reflection probes' cube shaders from the player's built-in resources
// on Mesa (OpenGL ES 3): each loads by its hidden name through the built-in
// table, without a message, and runs on the device; and a realtime probe of
// a room of six coloured walls, refreshed by the camera registry, reflected
// by a mirror sphere (level 0) and a glossy one (a blurred level). The
// mirror's pixels are checked without the renderer: the wall a pixel's
// reflected view ray points at (the room is a cube around the probe) gives
// its colour.
#include "tests/Runtime/Lighting/gl/LitGoldenFixture.h"

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/OverlayVertices.h"
#include "Runtime/Lighting/ReflectionProbe.h"
#include "Runtime/Lighting/ReflectionProbes.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "Runtime/Shaders/Material.h"
#include "Platform/Sanitizers/SanitizerDefaults.h"
#include "Runtime/Shaders/Shader.h"
#include "tests/support/BuiltinResourceFiles.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/GoldenScene.h"
#include "tests/support/LogCapture.h"
#include "tools/LightVolumeMeshes/LightVolumeMeshes.h"

using namespace orvex::test;

// No leak check in this program: llvmpipe loses blocks of its own (nothing of
// ours on their stacks) once the cube shaders have drawn a few faces, in most
// runs; the same scene without the mip and copy passes reports none.
ORVEX_ADDRESS_SANITIZER_PROGRAM_OPTIONS("detect_leaks=0")

// Named: the program builds its sources in one unity batch.
namespace probe_shader_gl
{
const bool g_Registered = (RegisterSettingsClasses(), RegisterMeshClasses(), RegisterTextureClasses(), true);

class ProbeShaderGL : public LitGoldenTest
{
protected:
    void TearDown() override
    {
        LitGoldenTest::TearDown();
        StopUsingBuiltinResourcesFile();
    }
    void UsePlayerBuiltins(const char* name)
    {
        const std::string path = testing::TempDir() + name;
        ASSERT_TRUE(WriteBuiltinResourcesFile(path, orvex::tools::PlayerBuiltinObjects()));
        UseBuiltinResourcesFile(path);
    }
};

constexpr int kSize = 128;
constexpr uint32_t kMirrorLayer = 8;
// Walls: +X, -X, +Y, -Y, +Z, -Z of a room 6 units wide around the probe.
const ColorRGBAf kWallColors[6] = {ColorRGBAf(1, 0, 0, 1), ColorRGBAf(0, 1, 0, 1), ColorRGBAf(0, 0, 1, 1),
                                   ColorRGBAf(1, 1, 0, 1), ColorRGBAf(0, 1, 1, 1), ColorRGBAf(1, 0, 1, 1)};

const char* const kWallShader =
    "Shader \"Test/Wall\" { Properties { _Color (\"\", Color) = (1,1,1,1) } SubShader { Pass { Cull Off "
    "Program \"vp\" { SubProgram \"gles3 \" { \"!!GLES3\n"
    "#version 300 es\n"
    "#ifdef VERTEX\n"
    "uniform mat4 glstate_matrix_mvp;\n"
    "in vec4 _glesVertex;\n"
    "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; }\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "precision mediump float;\n"
    "uniform vec4 _Color;\n"
    "out vec4 color;\n"
    "void main() { color = _Color; }\n"
    "#endif\n"
    "\" } } } } }";

// The probe's cube at level _Lod along the reflected view ray.
const char* const kReflectiveShader =
    "Shader \"Test/Reflective\" { Properties { _Lod (\"\", Float) = 0 } SubShader { Pass { "
    "Program \"vp\" { SubProgram \"gles3 \" { \"!!GLES3\n"
    "#version 300 es\n"
    "#ifdef VERTEX\n"
    "uniform mat4 glstate_matrix_mvp;\n"
    "uniform mat4 _Object2World;\n"
    "in vec4 _glesVertex;\n"
    "in vec3 _glesNormal;\n"
    "out vec3 normal;\n"
    "out vec3 world;\n"
    "void main() {\n"
    "  gl_Position = glstate_matrix_mvp * _glesVertex;\n"
    "  normal = (_Object2World * vec4(_glesNormal, 0.0)).xyz;\n"
    "  world = (_Object2World * _glesVertex).xyz;\n"
    "}\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "precision highp float;\n"
    "uniform samplerCube orvex_SpecCube0;\n"
    "uniform vec4 _WorldSpaceCameraPos;\n"
    "uniform float _Lod;\n"
    "in vec3 normal;\n"
    "in vec3 world;\n"
    "out vec4 color;\n"
    "void main() {\n"
    "  vec3 r = reflect(normalize(world - _WorldSpaceCameraPos.xyz), normalize(normal));\n"
    "  color = vec4(textureLod(orvex_SpecCube0, r, _Lod).rgb, 1.0);\n"
    "}\n"
    "#endif\n"
    "\" } } } } }";

Orvex::Material* SupportedMaterial(const char* text)
{
    LogCapture parseLog;
    Orvex::Material* material = Orvex::Material::CreateMaterialFromShaderText(text, 0);
    EXPECT_TRUE(material->GetShader()->IsSupported()) << parseLog.AllText();
    return material;
}

TEST_F(ProbeShaderGL, TheCubeShadersLoadFromTheBuiltinsAndRun)
{
    if (StartDevice(kGLES30) == nullptr)
        GTEST_SKIP() << "no OpenGL ES 3 device";
    SetGfxDevice(device);
    UsePlayerBuiltins("probe_shader_builtins");
    LogCapture log;
    const struct
    {
        const char* name;
        const char* stored;
    } shaders[] = {{"Hidden/CubeBlend", "Internal-CubeBlend.shader"},
                   {"Hidden/CubeCopy", "Internal-CubeCopy.shader"},
                   {"Hidden/CubeBlur", "Internal-CubeBlur.shader"}};
    for (const auto& s : shaders)
    {
        int32_t cache = 0;
        Orvex::Material* material = GetHiddenShaderMaterial(cache, s.name, s.stored);
        ASSERT_NE(nullptr, material) << s.name;
        ASSERT_NE(nullptr, material->GetShader()) << s.name;
        EXPECT_EQ(std::string(s.name), material->GetShader()->GetName()) << s.name;
        EXPECT_TRUE(material->GetShader()->IsSupported()) << s.name << ": " << log.AllText();
    }
    EXPECT_FALSE(log.Contains("could not be loaded from the resource file")) << log.AllText();
    EXPECT_EQ(0u, log.Count()) << log.AllText();
}

TEST_F(ProbeShaderGL, SpheresReflectARealtimeProbeOfAColouredRoom)
{
    ASSERT_TRUE(g_Registered);
    if (StartDevice(kGLES30) == nullptr)
        GTEST_SKIP() << "no OpenGL ES 3 device";
    SetGfxDevice(device);
    MakeMesh();
    GetCameraRegistry()->SetWindowRect(Rectf(0, 0, float(kSize), float(kSize)));
    target = &ProduceRenderTarget(kSize);
    ASSERT_TRUE(target->Create());
    UsePlayerBuiltins("probe_golden_builtins");
    if (GetReflectionProbesPtr() == nullptr)
        CreateReflectionProbes();

    Mesh& slab = *static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
    orvex::tools::BuildCube(slab);
    Shader* wallShader = SupportedMaterial(kWallShader)->GetShader();
    for (int wall = 0; wall < 6; ++wall)
    {
        const int axis = wall / 2;
        const float sign = wall % 2 == 0 ? 1.0f : -1.0f;
        Vector3f position(0, 0, 0), scale(6.2f, 6.2f, 6.2f);
        position[axis] = 3.0f * sign;
        scale[axis] = 0.1f;
        Orvex::Material* material = Orvex::Material::CreateMaterial(wallShader, 0);
        material->SetColor(FastPropertyName::FromText("_Color"), kWallColors[wall]);
        MakeMeshObject("wall", slab, material, position).GetComponentTransform().SetLocalScale(scale);
    }
    Mesh& ball = *static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
    const float radius = 0.6f;
    BuildSphere(ball, radius, 24, 32);
    const Vector3f mirrorCentre(-0.7f, 0.0f, 0.0f);
    // Two materials of one shader, the glossy one drawn first: the mirror
    // keeps the glossy sphere's reflection (no per-object change between
    // them), which its own pass must bind again.
    Shader* reflective = SupportedMaterial(kReflectiveShader)->GetShader();
    Orvex::Material* mirror = Orvex::Material::CreateMaterial(reflective, 0);
    Orvex::Material* glossy = Orvex::Material::CreateMaterial(reflective, 0);
    glossy->SetFloat(FastPropertyName::FromText("_Lod"), 3.0f);
    for (const auto& [name, material, position] :
         {std::tuple{"glossy", glossy, Vector3f(0.7f, 0.0f, 0.0f)}, std::tuple{"mirror", mirror, mirrorCentre}})
    {
        GameObject& go = MakeMeshObject(name, ball, material, position);
        go.SetLayer(kMirrorLayer);
        go.QueryComponent<MeshRenderer>()->SetReflectionProbeUsage(1);
    }

    // The probe at the room's centre sees the walls, not the spheres.
    GameObject& probeObject = MakeGameObject("probe");
    ReflectionProbe& probe = *static_cast<ReflectionProbe*>(AddComponent(probeObject, ReflectionProbe::kClassID));
    probe.SetMode(ReflectionProbe::kModeRealtime);
    probe.SetRefreshMode(ReflectionProbe::kRefreshViaScripting);
    probe.SetResolution(64);
    probe.SetHDR(false);
    probe.SetBoxSize(Vector3f(6, 6, 6));
    probe.SetCullingMask(~(1u << kMirrorLayer));
    probe.SetClearFlags(Camera::kClearSolidColor);
    GetReflectionProbesPtr()->RenderProbeNow(probe);

    Camera& camera = MakeCamera("eye", Vector3f(0.0f, 0.4f, -2.2f));
    camera.GetGameObject().GetComponentTransform().SetLocalRotation(YawPitch(0.0f, 10.0f));
    camera.SetClearFlags(Camera::kClearSolidColor);
    camera.SetFieldOfView(60.0f);
    camera.SetNearClipPlane(0.1f);
    camera.SetFarClipPlane(20.0f);
    camera.SetTargetTexture(target);

    LogCapture log;
    // The probe refreshes after the render-texture cameras: the second frame
    // shows it.
    GetCameraRegistry()->RenderOffscreenCameras();
    ASSERT_TRUE(probe.hasResult);
    const std::vector<uint8_t> frame = RenderCamerasAndReadBack(*device, target, kSize);
    EXPECT_EQ(0u, log.Count()) << log.AllText();
    ExpectMatchesGolden("probe_realtime_room", frame, kSize, kSize);

    int checked = 0, wrong = 0;
    std::string first;
    for (int y = 1; y < kSize; y += 3)
        for (int x = 1; x < kSize; x += 3)
        {
            double d[3], o[3];
            PixelRay(camera, kSize, x, y, d, o);
            const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            for (double& c : d)
                c /= length;
            // The nearest hit of the mirror sphere.
            const double oc[3] = {o[0] - mirrorCentre.x, o[1] - mirrorCentre.y, o[2] - mirrorCentre.z};
            const double b = oc[0] * d[0] + oc[1] * d[1] + oc[2] * d[2];
            const double disc = b * b - (oc[0] * oc[0] + oc[1] * oc[1] + oc[2] * oc[2] - double(radius) * radius);
            if (disc <= 0.0)
                continue;
            const double t = -b - std::sqrt(disc);
            double n[3], r[3];
            for (int c = 0; c < 3; ++c)
                n[c] = oc[c] / radius + t * d[c] / radius;
            const double dn = d[0] * n[0] + d[1] * n[1] + d[2] * n[2];
            if (-dn < 0.35)
                continue;  // grazing: the facets of the mesh differ from the sphere
            for (int c = 0; c < 3; ++c)
                r[c] = d[c] - 2.0 * dn * n[c];
            const int axis = DominantAxis(r, 0.12);
            if (axis < 0)
                continue;  // too near an edge of the room
            const int wall = axis * 2 + (r[axis] > 0.0 ? 0 : 1);
            const uint8_t* p = &frame[(size_t(y) * kSize + x) * 4];
            ++checked;
            if (!NearColor(p, kWallColors[wall], 3))
                if (wrong++ == 0)
                    first = "pixel " + std::to_string(x) + ", " + std::to_string(y) + " should reflect wall " +
                            std::to_string(wall) + ", shows " + std::to_string(p[0]) + " " + std::to_string(p[1]) +
                            " " + std::to_string(p[2]);
        }
    EXPECT_GT(checked, 60);
    EXPECT_EQ(0, wrong) << first;
}
}
