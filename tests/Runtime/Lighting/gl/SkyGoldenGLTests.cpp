// Skies drawn by the camera registry on Mesa: a six-sided sky of six
// textures seen by a turned camera, and a procedural sky with its sun disc.
// Each frame is compared with a reference image and checked without the
// renderer: the face a pixel's view ray leaves the cube through (the ray from
// the inverse view-projection, in double precision) gives its colour; the
// sun disc's centre is where the sun's direction projects.
#include "tests/Runtime/Lighting/gl/LitGoldenFixture.h"

#include <cmath>
#include <string>
#include <vector>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Lighting/Skybox.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/GoldenScene.h"

using namespace orvex::test;

// Named: the program builds its sources in one unity batch.
namespace sky_golden
{
// The comma operator runs the three registrations in order during static initialisation and then
// yields true, so the classes are registered before a test body runs.
const bool g_Registered = (RegisterSettingsClasses(), RegisterMeshClasses(), RegisterTextureClasses(), true);

constexpr int kSize = 128;
// The order is shared: entry f here, kFaceColors[f] and pass f of the shader all mean face f.
// Reordering one list alone makes the colour check fail.
const char* const kFaceNames[6] = {"_FrontTex", "_BackTex", "_LeftTex", "_RightTex", "_UpTex", "_DownTex"};
// Face f of the cube: z = +1, z = -1, x = +1, x = -1, y = +1, y = -1.
const ColorRGBAf kFaceColors[6] = {ColorRGBAf(1, 0, 0, 1), ColorRGBAf(0, 1, 0, 1), ColorRGBAf(0, 0, 1, 1),
                                   ColorRGBAf(1, 1, 0, 1), ColorRGBAf(0, 1, 1, 1), ColorRGBAf(1, 0, 1, 1)};

// Builds one pass per name, in kFaceNames order, so that pass f samples the texture of face f. The
// properties default to white, which is none of kFaceColors, so a face left without its texture
// shows up as wrong.
std::string SixSidedShader()
{
    std::string text = "Shader \"Test/Sky6\" { Properties {";
    for (const char* name : kFaceNames)
        text += std::string(" ") + name + " (\"\", 2D) = \"white\" {}";
    text += " } SubShader {";
    for (const char* name : kFaceNames)
        text += std::string(" Pass { ZWrite Off Cull Off Program \"vp\" { SubProgram \"gles \" { \"!!GLES\n"
                            "varying vec2 uv;\n"
                            "#ifdef VERTEX\n"
                            "uniform mat4 glstate_matrix_mvp;\n"
                            "attribute vec4 _glesVertex;\n"
                            "attribute vec4 _glesMultiTexCoord0;\n"
                            "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; uv = _glesMultiTexCoord0.xy; }\n"
                            "#endif\n"
                            "#ifdef FRAGMENT\n"
                            "precision highp float;\n"
                            "uniform sampler2D ") +
                name + ";\nvoid main() { gl_FragColor = texture2D(" + name + ", uv); }\n#endif\n\" } } }";
    return text + " } }";
}

// A gradient from the horizon up and a disc of 3 degrees around the sun.
const char* const kProceduralShader =
    "Shader \"Test/SkyProcedural\" { SubShader { Pass { ZWrite Off Cull Off Program \"vp\" { SubProgram \"gles \" { "
    "\"!!GLES\n"
    "varying vec3 direction;\n"
    "#ifdef VERTEX\n"
    "uniform mat4 glstate_matrix_mvp;\n"
    "attribute vec4 _glesVertex;\n"
    "attribute vec3 _glesMultiTexCoord0;\n"
    "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; direction = _glesMultiTexCoord0; }\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "precision highp float;\n"
    "uniform vec4 _WorldSpaceLightPos0;\n"
    "uniform vec4 _LightColor0;\n"
    "void main() {\n"
    "  vec3 d = normalize(direction);\n"
    "  vec3 sky = mix(vec3(0.6, 0.7, 0.8), vec3(0.1, 0.2, 0.6), clamp(d.y, 0.0, 1.0));\n"
    "  float sun = dot(d, normalize(_WorldSpaceLightPos0.xyz)) > 0.99863 ? 1.0 : 0.0;\n"
    "  gl_FragColor = vec4(mix(sky, _LightColor0.rgb, sun), 1.0);\n"
    "}\n"
    "#endif\n"
    "\" } } } } }";

class SkyGoldenGL : public LitGoldenTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_Registered);
        LitGoldenTest::SetUp();
    }
    void TearDown() override
    {
        // The meshes belong to the Skybox class and not to an object of the scene, so the base
        // fixture's clean-up is preceded by an explicit release.
        Skybox::ReleaseSkyMeshes();
        LitGoldenTest::TearDown();
    }
    // Call it after StartWithTarget: the camera is given the fixture's target as it stands at that
    // moment.
    Camera& MakeSkyCamera(float yaw, float pitch)
    {
        // The eye stands off the origin on purpose for the check: the expected face depends on the
        // ray's direction alone, so a sky that did not follow the camera would show the wrong
        // faces.
        Camera& camera = MakeCamera("eye", Vector3f(1.0f, 2.0f, 3.0f));
        camera.GetGameObject().GetComponentTransform().SetLocalRotation(YawPitch(yaw, pitch));
        camera.SetClearFlags(Camera::kClearSkybox);
        camera.SetFieldOfView(70.0f);
        camera.SetFarClipPlane(50.0f);
        camera.SetTargetTexture(target);
        return camera;
    }
};

TEST_F(SkyGoldenGL, SixSidedSkySeenByATurnedCamera)
{
    if (!StartWithTarget(kSize))
        GTEST_SKIP() << "no OpenGL ES device";
    Camera& camera = MakeSkyCamera(30.0f, 20.0f);
    Orvex::Material* sky = LitMaterial(SixSidedShader(), MakeTexture(4, [](int, int) { return ColorRGBAf(1, 1, 1, 1); }),
                                       ColorRGBAf(1, 1, 1, 1));
    for (int f = 0; f < 6; ++f)
    {
        // Each face is one flat colour, so texture filtering inside it cannot change the value
        // read back. The lambda takes its own copy of the colour.
        const ColorRGBAf color = kFaceColors[f];
        sky->SetTexture(FastPropertyName::FromText(kFaceNames[f]), &MakeTexture(4, [color](int, int) { return color; }));
    }
    GetRenderSettings().SetSkyboxMaterial(sky);
    const std::vector<uint8_t> frame = RenderCamerasAndReadBack(*device, target, kSize);
    ExpectMatchesGolden("sky_six_sided", frame, kSize, kSize);

    int checked = 0, wrong = 0;
    std::string first;
    // Samples 2, 7, ... 127 give 26 steps each way, 676 pixels in all before those near an edge
    // are dropped.
    for (int y = 2; y < kSize; y += 5)
        for (int x = 2; x < kSize; x += 5)
        {
            double d[3];
            PixelRay(camera, kSize, x, y, d);
            const int axis = DominantAxis(d, 0.05);
            if (axis < 0)
                continue;  // too near an edge of the cube
            // A ray with d = (-0.9, 0.2, 0.1) has axis 0 and a negative sign, which gives face 3:
            // x = -1, _RightTex, yellow. A ray mostly along +z gives face 0, red.
            static const int kFace[3][2] = {{3, 2}, {5, 4}, {1, 0}};  // [axis][positive]
            const int face = kFace[axis][d[axis] > 0.0 ? 1 : 0];
            // Four bytes a pixel, row by row: x = 7, y = 2 starts at byte (2 * 128 + 7) * 4 =
            // 1052.
            const uint8_t* p = &frame[(size_t(y) * kSize + x) * 4];
            ++checked;
            if (!NearColor(p, kFaceColors[face], 2))
                if (wrong++ == 0)
                    first = "pixel " + std::to_string(x) + ", " + std::to_string(y) + " should show face " +
                            std::to_string(face);
        }
    // Without this floor the test would pass when the rays were all rejected and nothing was
    // compared.
    EXPECT_GT(checked, 400);
    EXPECT_EQ(0, wrong) << first;
}

TEST_F(SkyGoldenGL, ProceduralSkyWithItsSun)
{
    if (!StartWithTarget(kSize))
        GTEST_SKIP() << "no OpenGL ES device";
    Camera& camera = MakeSkyCamera(20.0f, -10.0f);
    Light& sun = MakeLight("sun", kLightDirectional);
    sun.SetColor(ColorRGBAf(1.0f, 0.9f, 0.3f, 1.0f));
    // Yaw 200 is the camera's 20 plus half a turn, so the direction back to the sun lies near the
    // middle of the view and the whole disc can be averaged.
    sun.GetGameObject().GetComponentTransform().SetLocalRotation(YawPitch(200.0f, 15.0f));
    sun.RecomputeDerivedData();
    GetRenderSettings().SetSun(&sun);
    // Capturing starts before the shader text is parsed, so that a failed support check can print
    // what the parser logged.
    LogCapture parseLog;
    Orvex::Material* sky = Orvex::Material::CreateMaterialFromShaderText(kProceduralShader, 0);
    ASSERT_TRUE(sky->GetShader()->IsSupported()) << parseLog.AllText();
    GetRenderSettings().SetSkyboxMaterial(sky);
    const std::vector<uint8_t> frame = RenderCamerasAndReadBack(*device, target, kSize);
    ExpectMatchesGolden("sky_procedural_sun", frame, kSize, kSize);

    // The disc's pixels: the sun's colour.
    const ColorRGBAf& c = sun.GetFinalColor();
    double sumX = 0, sumY = 0;
    int count = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
        {
            const uint8_t* p = &frame[(size_t(y) * kSize + x) * 4];
            // The gradient's red stays between 0.1 and 0.6 while the sun is set to red 1.0, so a
            // tolerance of 3 does not mix sky into the disc.
            if (NearColor(p, c, 3))
            {
                // Adding 0.5 takes the pixel's centre, in the same continuous coordinates as px
                // and py below. Leaving it out would shift the mean by half a pixel, half of the
                // tolerance.
                sumX += x + 0.5;
                sumY += y + 0.5;
                ++count;
            }
        }
    // Stops the test before the divisions by count. Near the view's centre a disc of 3 degrees is
    // roughly 4.8 pixels in radius, about 70 pixels, so 10 is a loose floor.
    ASSERT_GT(count, 10) << "the disc is in view";
    // Where the direction towards the sun projects.
    const Vector3f towards = sun.GetWorldMatrix().MultiplyVector3(Vector3f(0, 0, -1));
    const Matrix4x4f vp = camera.GetProjectionMatrix() * camera.GetWorldToCameraMatrix();
    const Vector3f eye = camera.GetPosition();
    double clip[4];
    // The point lies 10 units from the eye towards the sun. The distance cancels in the division
    // by w, because the point moves along a ray through the eye. Row 2, the depth, is computed but
    // not needed.
    for (int r = 0; r < 4; ++r)
        clip[r] = double(vp.Get(r, 0)) * (eye.x + towards.x * 10.0) + double(vp.Get(r, 1)) * (eye.y + towards.y * 10.0) +
                  double(vp.Get(r, 2)) * (eye.z + towards.z * 10.0) + double(vp.Get(r, 3));
    // Maps -1..1 to 0..128, with y turned over because row 0 is the top: 0.25 gives px = 80 but py
    // = 48.
    const double px = (clip[0] / clip[3] + 1.0) * 0.5 * kSize, py = (1.0 - clip[1] / clip[3]) * 0.5 * kSize;
    EXPECT_NEAR(px, sumX / count, 1.0);
    EXPECT_NEAR(py, sumY / count, 1.0);
}
}
