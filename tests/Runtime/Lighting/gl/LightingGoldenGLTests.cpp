// A lit scene drawn by the camera registry through the forward loop on Mesa:
// a plane and a sphere with two materials and two textures, a main
// directional light, trilight ambient, a point light and a spot light with
// the soft cookie in additive passes, two vertex lights and linear fog; read
// back, compared with a reference image, and one plane pixel checked against
// the point light's term computed without the renderer.
#include "tests/Runtime/Lighting/gl/LitGoldenFixture.h"

#include <cmath>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Renderers/MeshFilter.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/GoldenScene.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MeshWriter.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/SceneFixtures.h"

using namespace orvex::test;

namespace
{
const bool g_Registered = (RegisterSettingsClasses(), RegisterMeshClasses(), RegisterTextureClasses(), true);

constexpr int kSize = 128;

// The vertex stage every pass shares: world position, normal and uv.
const char* const kVertexStage =
    "varying vec2 uv;\n"
    "varying vec3 normal;\n"
    "varying vec3 world;\n"
    "#ifdef VERTEX\n"
    "uniform mat4 glstate_matrix_mvp;\n"
    "uniform mat4 _Object2World;\n"
    "attribute vec4 _glesVertex;\n"
    "attribute vec3 _glesNormal;\n"
    "attribute vec4 _glesMultiTexCoord0;\n"
    "void main() {\n"
    "  gl_Position = glstate_matrix_mvp * _glesVertex;\n"
    "  normal = (_Object2World * vec4(_glesNormal, 0.0)).xyz;\n"
    "  world = (_Object2World * _glesVertex).xyz;\n"
    "  uv = _glesMultiTexCoord0.xy;\n"
    "}\n"
    "#endif\n";

// Linear fog by the camera distance: towards the fog colour in the base
// pass, towards black in the additive ones.
const char* const kFog =
    "uniform vec4 orvex_FogParams;\n"
    "uniform vec4 orvex_FogColor;\n"
    "uniform vec4 _WorldSpaceCameraPos;\n"
    "float FogFactor() {\n"
    "  float distance = length(world - _WorldSpaceCameraPos.xyz);\n"
    "  return clamp(distance * orvex_FogParams.z + orvex_FogParams.w, 0.0, 1.0);\n"
    "}\n";

// The base pass: the main directional light, the ambient harmonics' first
// band and the four vertex lights, their colours read as one array.
std::string BasePass()
{
    return std::string("Pass { Tags { \"LightMode\" = \"ForwardBase\" } ZWrite On ZTest LEqual"
                       " Program \"vp\" { SubProgram \"gles \" { \"!!GLES\n") +
           kVertexStage +
           "#ifdef FRAGMENT\n"
           "precision highp float;\n"
           "uniform sampler2D _MainTex;\n"
           "uniform vec4 _Color;\n"
           "uniform vec4 _LightColor0;\n"
           "uniform vec4 _WorldSpaceLightPos0;\n"
           "uniform vec4 orvex_SHAr;\n"
           "uniform vec4 orvex_SHAg;\n"
           "uniform vec4 orvex_SHAb;\n"
           "uniform vec4 orvex_4LightPosX0;\n"
           "uniform vec4 orvex_4LightPosY0;\n"
           "uniform vec4 orvex_4LightPosZ0;\n"
           "uniform vec4 orvex_4LightAtten0;\n"
           "uniform vec4 orvex_LightColor[4];\n" +
           kFog +
           "void main() {\n"
           "  vec3 n = normalize(normal);\n"
           "  vec3 albedo = texture2D(_MainTex, uv).rgb * _Color.rgb;\n"
           "  vec4 n1 = vec4(n, 1.0);\n"
           "  vec3 light = vec3(dot(orvex_SHAr, n1), dot(orvex_SHAg, n1), dot(orvex_SHAb, n1));\n"
           "  light += _LightColor0.rgb * max(0.0, dot(n, _WorldSpaceLightPos0.xyz));\n"
           "  vec4 toX = orvex_4LightPosX0 - world.x;\n"
           "  vec4 toY = orvex_4LightPosY0 - world.y;\n"
           "  vec4 toZ = orvex_4LightPosZ0 - world.z;\n"
           "  vec4 d2 = toX * toX + toY * toY + toZ * toZ;\n"
           "  vec4 ndotl = max(vec4(0.0), (toX * n.x + toY * n.y + toZ * n.z) * inversesqrt(max(d2, vec4(1e-6))));\n"
           "  vec4 atten = ndotl / (1.0 + d2 * orvex_4LightAtten0);\n"
           "  for (int i = 0; i < 4; ++i) light += orvex_LightColor[i].rgb * atten[i];\n"
           "  gl_FragColor = vec4(mix(orvex_FogColor.rgb, albedo * light, FogFactor()), 1.0);\n"
           "}\n"
           "#endif\n"
           "\" } } }";
}

// One additive light: the attenuation curve over the squared distance in
// range units (from the light matrix), N.L, and for a spot light its cookie.
std::string AddProgram(const char* keyword)
{
    const bool spot = std::string(keyword) == "SPOT";
    return std::string("SubProgram \"gles \" { Keywords { \"") + keyword + "\" } \"!!GLES\n" + kVertexStage +
           "#ifdef FRAGMENT\n"
           "precision highp float;\n"
           "uniform sampler2D _MainTex;\n"
           "uniform sampler2D _LightTexture0;\n"
           "uniform mat4 _LightMatrix0;\n"
           "uniform vec4 _Color;\n"
           "uniform vec4 _LightColor0;\n"
           "uniform vec4 _WorldSpaceLightPos0;\n" +
           kFog +
           "void main() {\n"
           "  vec3 n = normalize(normal);\n"
           "  vec3 albedo = texture2D(_MainTex, uv).rgb * _Color.rgb;\n"
           "  vec4 lp = _LightMatrix0 * vec4(world, 1.0);\n"
           "  float x = dot(lp.xyz, lp.xyz);\n"
           "  float atten = x < 1.0 ? 1.0 / (1.0 + 25.0 * x) * (x < 0.64 ? 1.0 : 1.0 - (x - 0.64) / 0.36) : 0.0;\n" +
           (spot ? "  atten *= lp.w > 0.0 ? texture2D(_LightTexture0, lp.xy / lp.w + 0.5).a : 0.0;\n" : "") +
           "  float ndotl = max(0.0, dot(n, normalize(_WorldSpaceLightPos0.xyz - world)));\n"
           "  gl_FragColor = vec4(albedo * _LightColor0.rgb * (ndotl * atten) * FogFactor(), 1.0);\n"
           "}\n"
           "#endif\n"
           "\" } ";
}

std::string ShaderText()
{
    return std::string("Shader \"Test/LitScene\" { Properties { _MainTex (\"t\", 2D) = \"white\" {}"
                       " _Color (\"c\", Color) = (1, 1, 1, 1) } SubShader { ") +
           BasePass() +
           " Pass { Tags { \"LightMode\" = \"ForwardAdd\" } Blend One One ZWrite Off ZTest LEqual"
           " Program \"vp\" { " +
           AddProgram("POINT") + AddProgram("SPOT") + "} } } }";
}

// A square in the y = 0 plane, facing up, uv 0..1 over its side.
void BuildPlane(Mesh& mesh, float half)
{
    BuildMesh(mesh, {Vector3f(-half, 0, -half), Vector3f(-half, 0, half), Vector3f(half, 0, half), Vector3f(half, 0, -half)},
              {0, 1, 2, 0, 2, 3}, {Vector3f(0, 1, 0), Vector3f(0, 1, 0), Vector3f(0, 1, 0), Vector3f(0, 1, 0)},
              {Vector2f(0, 0), Vector2f(0, 1), Vector2f(1, 1), Vector2f(1, 0)});
}

class LightingGoldenGL : public LitGoldenTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_Registered);
        RegistryGoldenTest::SetUp();
    }
    Orvex::Material* Material(Texture2D& texture, const ColorRGBAf& color)
    {
        return LitMaterial(ShaderText(), texture, color);
    }
    Light& MakeLitLight(const char* name, int type, const Vector3f& position, float range, const ColorRGBAf& color,
                        int renderMode, const Quaternionf& rotation = Quaternionf::identity)
    {
        Light& light = MakeLight(name, type, position, range);
        light.SetColor(color);
        light.SetRenderMode(renderMode);
        light.GetGameObject().GetComponentTransform().SetLocalRotation(rotation);
        light.RecomputeDerivedData();
        return light;
    }
};

TEST_F(LightingGoldenGL, APlaneAndASphereUnderEveryKindOfLightWithFog)
{
    if (!StartWithTarget(kSize))
        GTEST_SKIP() << "no OpenGL ES device";
    // The camera above and in front, looking down at the scene.
    Camera& camera = MakeCamera("eye", Vector3f(0.0f, 2.5f, -3.0f));
    camera.GetGameObject().GetComponentTransform().SetLocalRotation(YawPitch(0.0f, 30.0f));
    camera.SetClearFlags(Camera::kClearSolidColor);
    camera.SetBackgroundColor(ColorRGBAf(0.1f, 0.1f, 0.15f, 1.0f));
    camera.SetFarClipPlane(30.0f);
    camera.SetTargetTexture(target);

    RenderSettings& settings = GetRenderSettings();
    settings.SetAmbient(kAmbientTrilight, ColorRGBAf(0.2f, 0.22f, 0.3f, 1), ColorRGBAf(0.12f, 0.1f, 0.08f, 1),
                        ColorRGBAf(0.05f, 0.04f, 0.03f, 1), 1.0f);
    const float fogStart = 2.0f, fogEnd = 12.0f;
    settings.SetFog(true, kFogLinear, ColorRGBAf(0.3f, 0.3f, 0.35f, 1), 0.01f, fogStart, fogEnd);
    // The soft spot cookie: a disc fading to its edge.
    Texture2D& soft = MakeTexture(32, [](int x, int y) {
        const float dx = (float(x) + 0.5f) / 16.0f - 1.0f, dy = (float(y) + 0.5f) / 16.0f - 1.0f;
        const float a = std::max(0.0f, 1.0f - std::sqrt(dx * dx + dy * dy));
        return ColorRGBAf(a, a, a, a);
    });
    soft.SetName("Soft.psd");
    soft.SetWrapMode(kTexWrapClamp);
    settings.SetSpotCookie(&soft);
    settings.OnAfterLoad(0);

    MakeLitLight("sun", kLightDirectional, Vector3f(0, 5, 0), 10.0f, ColorRGBAf(0.5f, 0.45f, 0.4f, 1),
                 kLightRenderImportant, YawPitch(-40.0f, 50.0f));
    const Vector3f pointPosition(-1.2f, 0.8f, 1.0f);
    const float pointRange = 3.0f;
    const ColorRGBAf pointColor(1.0f, 0.5f, 0.2f, 1.0f);
    Light& point = MakeLitLight("point", kLightPoint, pointPosition, pointRange, pointColor, kLightRenderImportant);
    const Vector3f spotPosition(1.6f, 2.0f, 0.8f);
    Light& spot = MakeLitLight("spot", kLightSpot, spotPosition, 7.0f, ColorRGBAf(0.3f, 0.6f, 1.0f, 1),
                               kLightRenderImportant, YawPitch(0.0f, 90.0f));
    spot.SetSpotAngle(50.0f);
    MakeLitLight("vertex red", kLightPoint, Vector3f(-0.3f, 0.6f, 2.6f), 3.0f, ColorRGBAf(0.8f, 0.1f, 0.1f, 1),
                 kLightRenderNotImportant);
    MakeLitLight("vertex green", kLightPoint, Vector3f(1.5f, 0.6f, 0.0f), 3.0f, ColorRGBAf(0.1f, 0.7f, 0.1f, 1),
                 kLightRenderNotImportant);

    Mesh& plane = *static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
    BuildPlane(plane, 4.0f);
    Mesh& sphere = *static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
    BuildSphere(sphere, 0.7f, 16, 24);
    Texture2D& white = MakeTexture(4, [](int, int) { return ColorRGBAf(1, 1, 1, 1); });
    Texture2D& checker = MakeChecker();
    MakeMeshObject("plane", plane, Material(white, ColorRGBAf(0.9f, 0.9f, 0.9f, 1)), Vector3f::zero);
    MakeMeshObject("sphere", sphere, Material(checker, ColorRGBAf(1, 1, 1, 1)), Vector3f(0.6f, 0.7f, 1.8f));

    const std::vector<uint8_t> lit = RenderCamerasAndReadBack(*device, target, kSize);
    ExpectMatchesGolden("lit_plane_and_sphere", lit, kSize, kSize);

    // Where the camera sees a world point, as a byte offset into the frame.
    const Matrix4x4f worldToClip = camera.GetProjectionMatrix() * camera.GetWorldToCameraMatrix();
    const auto pixelOf = [&](const Vector3f& p) {
        const Vector4f clip = worldToClip.MultiplyVector4(Vector4f(p.x, p.y, p.z, 1.0f));
        EXPECT_GT(clip.w, 0.0f);
        const int x = std::clamp(int((clip.x / clip.w + 1.0) * 0.5 * kSize), 0, kSize - 1);
        const int y = std::clamp(int((1.0 - clip.y / clip.w) * 0.5 * kSize), 0, kSize - 1);
        return size_t(y * kSize + x) * 4;
    };

    // The spot light's soft cookie: blue under the light, nothing just
    // outside its cone.
    spot.SetEnabled(false);
    const std::vector<uint8_t> noSpot = RenderCamerasAndReadBack(*device, target, kSize);
    spot.SetEnabled(true);
    const size_t underSpot = pixelOf(Vector3f(spotPosition.x, 0.0f, spotPosition.z));
    const size_t besideSpot = pixelOf(Vector3f(spotPosition.x + 1.3f, 0.0f, spotPosition.z));
    EXPECT_GT(int(lit[underSpot + 2]) - int(noSpot[underSpot + 2]), 20) << "under the spot light";
    EXPECT_LE(std::abs(int(lit[besideSpot + 2]) - int(noSpot[besideSpot + 2])), 1) << "outside its cone";

    // The plane point right under the point light.
    const Vector3f under(pointPosition.x, 0.0f, pointPosition.z);
    const size_t at = pixelOf(under);

    // The same frame without the point light: the difference at the pixel is
    // its additive term, fogged towards black.
    point.SetEnabled(false);
    const std::vector<uint8_t> unlit = RenderCamerasAndReadBack(*device, target, kSize);

    const double height = double(pointPosition.y);
    const double x = height * height / (double(pointRange) * pointRange);
    const double curve = 1.0 / (1.0 + 25.0 * x) * (x < 0.64 ? 1.0 : 1.0 - (x - 0.64) / 0.36);
    const double ndotl = 1.0;  // the light straight above the plane's normal
    const Vector3f eye = camera.GetGameObject().GetComponentTransform().GetPosition();
    const double distance = std::sqrt(double(SqrMagnitude(under - eye)));
    const double fog = std::clamp((double(fogEnd) - distance) / (double(fogEnd) - fogStart), 0.0, 1.0);
    const double albedo = 0.9;
    const double expected[3] = {albedo * pointColor.r * curve * ndotl * fog, albedo * pointColor.g * curve * ndotl * fog,
                                albedo * pointColor.b * curve * ndotl * fog};
    for (int c = 0; c < 3; ++c)
    {
        const int difference = int(lit[at + c]) - int(unlit[at + c]);
        EXPECT_NEAR(expected[c] * 255.0, double(difference), 3.0) << "channel " << c;
    }
}
}
