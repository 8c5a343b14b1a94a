// The checkered cube of the mesh goldens, lit by the sun, a point light and
// a spot light, drawn on Mesa through the vertex-lit, deferred lighting and
// deferred shading paths into a render texture, read back and compared with reference
// images. The deferred path is switched on in the device's caps before any
// shader loads (this machine's devices report it unsupported).
#include "tests/Runtime/GfxDevice/opengles/ProgramDrawFixture.h"

#include <cmath>
#include <optional>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/BuiltinCameraShaders.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/DeferredRenderLoop.h"
#include "Runtime/Camera/GraphicsSettings.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Renderers/MeshFilter.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Transform/Transform.h"
#include "tests/Runtime/Camera/BuiltinShaderFixture.h"
#include "tests/support/BuiltinResourceFiles.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/GoldenScene.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MeshWriter.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/SceneFixtures.h"
#include "tools/LightVolumeMeshes/LightVolumeMeshes.h"

using namespace orvex::test;

namespace render_path_goldens
{
// Each test runs the same sequence: Start brings up a device and the shared render target,
// Material parses one of the shader texts below, and RenderScene builds the lit scene around that
// material and returns its pixels as RGBA bytes. The rendering path number passed to RenderScene
// must suit the LightMode tags of the shader, because those tags choose the passes drawn. The two
// deferred tests also call UsePathShaders between Start and RenderScene, to supply the lighting
// shaders. The pixels are then compared with a golden image and checked by counts, so that a frame
// with hardly any cube fails by itself.
const bool g_Registered = (RegisterSettingsClasses(), RegisterMeshClasses(), RegisterTextureClasses(), true);
constexpr int kSize = 128;

// Fixed-function shader: the Material block and the lights give the vertex colour, which reaches
// the combiner as primary and is multiplied by the texture there.
const char kVertexLitCube[] = R"P(Shader "Test/VertexLitCube" {
Properties { _MainTex ("t", 2D) = "white" {} _Color ("c", Color) = (1, 1, 1, 1) }
SubShader {
    Pass {
        Tags { "LightMode" = "Vertex" }
        Material { Diffuse [_Color] Ambient [_Color] }
        Lighting On
        SetTexture [_MainTex] { combine texture * primary }
    }
}
})P";

// A program for both OpenGL ES levels.
std::string Programs(const std::string& body, const char* extension = "")
{
    // The search string is 16 characters long with its newline, so the extension text lands on the
    // line after the guard. There it precedes the declarations, as GLSL requires of extension
    // directives, and the vertex stage never sees it.
    std::string text = body;
    const size_t fragment = text.find("#ifdef FRAGMENT\n");
    if (fragment != std::string::npos)
        text.insert(fragment + 16, extension);
    // One body serves both levels, so it has to be GLSL that both accept; the callers here use
    // attribute, varying and gl_FragColor and give no version line.
    return "Program \"vp\" { SubProgram \"gles \" { \"!!GLES\n" + text + "\" } SubProgram \"gles3 \" { \"!!GLES3\n" +
           text + "\" } }";
}

// The view-space normal into the normals buffer; the final pass multiplies
// the albedo by the light buffer's light (decoded from exp2(-light)) plus
// the ambient colour.
std::string PrePassCube()
{
    // The w of 0 keeps the translation of both matrices out of the normal. The fragment stage
    // normalises again because interpolation shortens the vector, then maps -1..1 to 0..1: a
    // component of 0 is stored as 0.5.
    const char* base = R"(#ifdef VERTEX
varying vec3 normal;
uniform mat4 glstate_matrix_mvp;
uniform mat4 _Object2World;
uniform mat4 _WorldToCamera;
attribute vec4 _glesVertex;
attribute vec3 _glesNormal;
void main() {
  gl_Position = glstate_matrix_mvp * _glesVertex;
  normal = (_WorldToCamera * (_Object2World * vec4(_glesNormal, 0.0))).xyz;
}
#endif
#ifdef FRAGMENT
precision highp float;
varying vec3 normal;
void main() { gl_FragColor = vec4(normalize(normal) * 0.5 + 0.5, 0.0); }
#endif
)";
    // The light is read at the pixel's own screen position, so _ScreenParams has to hold the size
    // of the target being drawn. A stored 1.0 decodes to no light and 0.5 to a light of 1. The
    // floor of 1/256 keeps log2 away from zero and caps the light at 8.
    const char* final = R"(#ifdef VERTEX
varying vec2 uv;
uniform mat4 glstate_matrix_mvp;
attribute vec4 _glesVertex;
attribute vec4 _glesMultiTexCoord0;
void main() { gl_Position = glstate_matrix_mvp * _glesVertex; uv = _glesMultiTexCoord0.xy; }
#endif
#ifdef FRAGMENT
precision highp float;
varying vec2 uv;
uniform sampler2D _MainTex;
uniform sampler2D _LightBuffer;
uniform vec4 _Color;
uniform vec4 _ScreenParams;
uniform vec4 orvex_Ambient;
void main() {
  vec3 light = -log2(max(texture2D(_LightBuffer, gl_FragCoord.xy / _ScreenParams.xy).rgb, vec3(1.0 / 256.0)));
  vec3 albedo = texture2D(_MainTex, uv).rgb * _Color.rgb;
  gl_FragColor = vec4(albedo * (light + orvex_Ambient.rgb), 1.0);
}
#endif
)";
    return std::string("Shader \"Test/PrePassCube\" { Properties { _MainTex (\"t\", 2D) = \"white\" {} _Color (\"c\", "
                       "Color) = (1, 1, 1, 1) } SubShader { Pass { Tags { \"LightMode\" = \"PrePassBase\" } ") +
           Programs(base) + " } Pass { Tags { \"LightMode\" = \"PrePassFinal\" } " + Programs(final) + " } } }";
}

// The G-buffer pass: albedo, no specular, the view-space normal and the
// ambient share of the albedo as the emission, in the low-dynamic-range
// encoding exp2(-x) the lights multiply into.
std::string GBufferCube()
{
    // The encoding turns multiplication into addition: exp2(-a) * exp2(-b) equals exp2(-(a + b)),
    // so each light can be blended in by multiplying. White albedo under the scene's ambient of
    // 0.15 writes about 0.90, and 1.0 stands for no light at all. The four locations fix which
    // colour attachment receives which value, so their order is part of the contract with the
    // lighting pass.
    const char* body = R"(#version 300 es
#ifdef VERTEX
out vec3 normal;
out vec2 uv;
uniform mat4 glstate_matrix_mvp;
uniform mat4 _Object2World;
uniform mat4 _WorldToCamera;
in vec4 _glesVertex;
in vec3 _glesNormal;
in vec4 _glesMultiTexCoord0;
void main() {
  gl_Position = glstate_matrix_mvp * _glesVertex;
  normal = (_WorldToCamera * (_Object2World * vec4(_glesNormal, 0.0))).xyz;
  uv = _glesMultiTexCoord0.xy;
}
#endif
#ifdef FRAGMENT
precision highp float;
in vec3 normal;
in vec2 uv;
uniform sampler2D _MainTex;
uniform vec4 _Color;
uniform vec4 orvex_Ambient;
layout(location = 0) out vec4 albedo;
layout(location = 1) out vec4 specular;
layout(location = 2) out vec4 normals;
layout(location = 3) out vec4 emission;
void main() {
  vec3 a = texture(_MainTex, uv).rgb * _Color.rgb;
  albedo = vec4(a, 1.0);
  specular = vec4(0.0);
  normals = vec4(normalize(normal) * 0.5 + 0.5, 1.0);
  emission = exp2(-vec4(a * orvex_Ambient.rgb, 0.0));
}
#endif
)";
    // Only a gles3 program is given, since the body is GLSL ES 3.00 with four fragment outputs;
    // the test that uses it starts an ES 3 device.
    return std::string("Shader \"Test/GBufferCube\" { Properties { _MainTex (\"t\", 2D) = \"white\" {} _Color (\"c\", "
                       "Color) = (1, 1, 1, 1) } SubShader { Pass { Tags { \"LightMode\" = \"Deferred\" } "
                       "Program \"vp\" { SubProgram \"gles3 \" { \"!!GLES3\n") +
           body + "\" } } } } }";
}

// SetUp creates no device; each test calls Start with the level it needs and skips when that
// fails. TearDown also runs after a skip, so it has to cope with a Start that stopped at any step.
class RenderPathGoldenGL : public GLESProgramDrawTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_Registered);
        EnsureTimeManager();
    }
    void TearDown() override
    {
        // Without a device there is no active render texture to release. Otherwise the target is
        // deactivated first, before the scene is cleared, and the base class's teardown comes
        // last.
        if (device != nullptr)
            RenderTexture::SetActive(nullptr);
        builtinShaders.reset();
        // The context lets go of the graphics settings before the scene is cleared.
        SetManagerInContext(kGraphicsSettings, nullptr);
        CleanupDeferredRenderLoops();
        ClearRenderedScene();
        StopUsingBuiltinResourcesFile();
        GLESProgramDrawTest::TearDown();
    }
    bool Start(int level)
    {
        // False means no device, no resource file or no render target, and the callers skip on
        // each of these.
        if (StartDevice(level) == nullptr)
            return false;
        SetGfxDevice(device);
        // The deferred paths end through the image-filter chain, whose copy
        // material the name map finds.
        builtinShaders.emplace();
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.prePassRenderingSupported = true;
        caps.deferredRenderingSupported = true;
        caps.hasMixedBitDepthRenderTargets = true;
        // The file holds the light volume meshes as builtin resources, and it must be written
        // before it is put into use.
        const std::string path = testing::TempDir() + "render_path_builtins";
        if (!WriteBuiltinResourcesFile(path, orvex::tools::LightVolumeMeshObjects()))
            return false;
        UseBuiltinResourcesFile(path);
        GetCameraRegistry()->SetWindowRect(Rectf(0, 0, kSize, kSize));
        target = &ProduceRenderTarget(kSize);
        return target->Create();
    }
    // Held as an optional so that the scope opens in Start, once the device is set, and closes at
    // a chosen point in TearDown; resetting it is harmless if Start never got that far.
    std::optional<orvex::test::BuiltinShaderScope> builtinShaders;
    // Inside this class the plain name Material means this method, so the type is written
    // Orvex::Material throughout.
    Orvex::Material* Material(const std::string& text)
    {
        // The capture has to exist before parsing, so that an unsupported shader fails with its
        // parse messages.
        LogCapture parseLog;
        Orvex::Material* material = Orvex::Material::CreateMaterialFromShaderText(text, 0);
        EXPECT_TRUE(material->GetShader()->IsSupported()) << parseLog.AllText();
        return material;
    }
    // The mesh goldens' scene with a point and a spot light, drawn with the
    // material through the camera's path.
    std::vector<uint8_t> RenderScene(int path, Orvex::Material* material)
    {
        Camera& camera = MakeCamera("eye");
        camera.SetClearFlags(Camera::kClearSolidColor);
        camera.SetBackgroundColor(ColorRGBAf(0.1f, 0.1f, 0.15f, 1.0f));
        camera.SetTargetTexture(target);
        camera.SetRenderingPath(path);
        // The same grey ambient applies to all three paths.
        GetRenderSettings().SetFlatAmbient(ColorRGBAf(0.15f, 0.15f, 0.15f, 1.0f));
        Light& sun = MakeLight("sun", kLightDirectional);
        sun.SetColor(ColorRGBAf(0.8f, 0.75f, 0.7f, 1.0f));
        sun.GetGameObject().GetComponentTransform().SetLocalRotation(YawPitch(30.0f, 40.0f));
        // Called last for each light, after its colour, rotation and other settings, so that the
        // derived data takes them in.
        sun.RecomputeDerivedData();
        Light& lamp = MakeLight("lamp", kLightPoint, Vector3f(-0.9f, 0.6f, 2.6f), 4.0f);
        lamp.SetColor(ColorRGBAf(1.0f, 0.5f, 0.2f, 1.0f));
        lamp.SetRenderMode(kLightRenderImportant);
        lamp.RecomputeDerivedData();
        Light& spot = MakeLight("spot", kLightSpot, Vector3f(0.9f, 0.8f, 2.0f), 6.0f);
        spot.SetColor(ColorRGBAf(0.3f, 0.6f, 1.0f, 1.0f));
        spot.SetSpotAngle(60.0f);
        spot.SetRenderMode(kLightRenderImportant);
        spot.GetGameObject().GetComponentTransform().SetLocalRotation(YawPitch(-20.0f, 25.0f));
        spot.RecomputeDerivedData();

        Mesh& cube = *static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
        BuildCube(cube);
        material->SetTexture(FastPropertyName::FromText("_MainTex"), &MakeChecker());
        GameObject& go = MakeGameObject("cube");
        Transform& transform = go.GetComponentTransform();
        // This puts the cube's centre 1.7 units from the lamp and 1.9 from the spot.
        transform.SetLocalPosition(Vector3f(0.3f, -0.2f, 3.5f));
        transform.SetLocalRotation(YawPitch(35.0f, -25.0f));
        MeshFilter& filter = *static_cast<MeshFilter*>(AddComponent(go, MeshFilter::kClassID));
        filter.SetSharedMesh(PPtr<Mesh>(&cube));
        MeshRenderer& renderer = *static_cast<MeshRenderer*>(AddComponent(go, MeshRenderer::kClassID));
        renderer.SetMaterialCount(1);
        renderer.SetMaterial(material, 0);
        // Runs after the transform, mesh and material are all in place, and before the cameras
        // render.
        UpdateAllRenderers();

        return RenderCamerasAndReadBack(*device, target, kSize);
    }
    // The path shaders on the graphics settings.
    void UsePathShaders()
    {
        GraphicsSettings* settings = static_cast<GraphicsSettings*>(
            Object::Produce(GraphicsSettings::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kGraphicsSettings, settings);
        // Both shaders are set, so one call serves either deferred test.
        settings->GetLegacyDeferred().m_Shader = Material(GetPrePassLightingShaderText())->GetShader();
        settings->GetDeferred().m_Shader = Material(GetDeferredShadingShaderText())->GetShader();
    }
    // Pixels that are neither background nor the unlit ambient shade: the
    // lights reached the cube.
    static int CountBackground(const std::vector<uint8_t>& pixels)
    {
        // Counts the pixels within 2 of the clear colour: 0.1 * 255 is 25.5 and 0.15 * 255 is
        // 38.25, hence 26, 26, 38. The tolerance absorbs rounding either way. Alpha is ignored.
        int background = 0;
        for (size_t at = 0; at < pixels.size(); at += 4)
            background += std::abs(pixels[at] - 26) <= 2 && std::abs(pixels[at + 1] - 26) <= 2 &&
                                  std::abs(pixels[at + 2] - 38) <= 2
                              ? 1
                              : 0;
        return background;
    }
    RenderTexture* target = nullptr;
};

TEST_F(RenderPathGoldenGL, VertexLitCubeUnderSunPointAndSpot)
{
    if (!Start(kGLES20))
        GTEST_SKIP() << "no OpenGL ES device";
    const std::vector<uint8_t> pixels = RenderScene(0, Material(kVertexLitCube));
    ExpectMatchesGolden("vertex_lit_cube", pixels, kSize, kSize);
    const int background = CountBackground(pixels);
    // Of the 16384 pixels, more than 1000 must be background and more than 1500 must not be.
    EXPECT_GT(background, 1000);
    EXPECT_LT(background, kSize * kSize - 1500) << "the cube covers a good part of the frame";
}

TEST_F(RenderPathGoldenGL, DeferredLightingCubeUnderSunPointAndSpot)
{
    if (!Start(kGLES30))
        GTEST_SKIP() << "no OpenGL ES 3 device";
    // Set after Start and before the path shaders and the cube's material are created.
    GetGraphicsCaps().hasDepthRenderTextures = true;
    UsePathShaders();
    const std::vector<uint8_t> pixels = RenderScene(2, Material(PrePassCube()));
    ExpectMatchesGolden("deferred_lighting_cube", pixels, kSize, kSize);
    const int background = CountBackground(pixels);
    EXPECT_GT(background, 1000);
    EXPECT_LT(background, kSize * kSize - 1500);
}

TEST_F(RenderPathGoldenGL, DeferredShadingCubeUnderSunPointAndSpot)
{
    if (!Start(kGLES30))
        GTEST_SKIP() << "no OpenGL ES 3 device";
    GetGraphicsCaps().hasDepthRenderTextures = true;
    UsePathShaders();
    std::vector<uint8_t> pixels = RenderScene(3, Material(GBufferCube()));
    // The lit pixels' alpha is the decoded specular light, none here: the
    // reference keeps the colour, seen opaque.
    int clearAlpha = 0;
    // Starts at the first alpha byte and steps by whole pixels. Each alpha is counted before it is
    // overwritten, and both happen before the golden comparison.
    for (size_t at = 3; at < pixels.size(); at += 4)
    {
        clearAlpha += pixels[at] == 0 ? 1 : 0;
        pixels[at] = 255;
    }
    EXPECT_GT(clearAlpha, 1500) << "the cube's pixels come from the final pass";
    ExpectMatchesGolden("deferred_shading_cube", pixels, kSize, kSize);
    const int background = CountBackground(pixels);
    EXPECT_GT(background, 1000);
    EXPECT_LT(background, kSize * kSize - 1500);
    // Lit, not the white of a light target the G-buffer pass never wrote.
    int white = 0;
    for (size_t at = 0; at < pixels.size(); at += 4)
        white += pixels[at] == 255 && pixels[at + 1] == 255 && pixels[at + 2] == 255 ? 1 : 0;
    // A few saturated pixels are tolerated, up to 99.
    EXPECT_LT(white, 100);
}
}
