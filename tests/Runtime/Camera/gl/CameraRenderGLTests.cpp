// Cameras rendered by the registry through the OpenGL ES device on Mesa:
// their clears, their viewports on the display and a lit quad.
#include "tests/Runtime/GfxDevice/opengles/ProgramDrawFixture.h"

#include <cmath>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CommandBufferLists.h"
#include "Runtime/Camera/RenderingCommandBuffer.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Transform/Transform.h"
#include "tests/Runtime/Camera/BuiltinShaderFixture.h"
#include "tests/support/CommandBufferRecorder.h"
#include "tests/support/GoldenScene.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/SceneFixtures.h"

using namespace orvex::test;

namespace
{
// Renders cameras on an OpenGL ES 2.0 device and compares pixels read back with values worked out
// by hand, within 2 steps of 255 per channel. Each test calls Start first and skips itself if that
// fails; Start also makes the window rectangle as large as the display, so viewport fractions
// translate directly into display pixels. RenderCameras then blackens the display and lets the
// registry draw, and Pixel reads the result. This initializer registers the settings classes
// before the tests run, so that UseColorSpace can produce a PlayerSettings by class id.
const bool g_SettingsRegistered = (RegisterSettingsClasses(), true);

// One program text for both passes: each pass's colour is the light's colour
// times the cosine between the quad's normal (towards the camera) and the
// light, times the albedo 0.5; the base pass adds the ambient constant.
std::string LitPass(const char* lightMode, const char* state, bool ambient)
{
    // The vertex program passes positions straight through as clip space, so the camera's matrices
    // do not affect the shape, and the cull and depth states keep winding or depth from rejecting
    // it. The state argument adds blending for the additive pass. The ambient term puts the single
    // value orvex_SHAr.w into all three channels, so the hand-worked colours hold only for a grey
    // ambient.
    return std::string("Pass { Tags { \"LightMode\" = \"") + lightMode + "\" } Cull Off ZTest Always ZWrite Off " + state +
           " Program \"vp\" { SubProgram \"gles \" { \"!!GLES\n"
           "#ifdef VERTEX\n"
           "attribute vec4 _glesVertex;\n"
           "void main() { gl_Position = _glesVertex; }\n"
           "#endif\n"
           "#ifdef FRAGMENT\n"
           "precision highp float;\n"
           "uniform vec4 _LightColor0;\n"
           "uniform vec4 _WorldSpaceLightPos0;\n"
           "uniform vec4 orvex_SHAr;\n"
           "void main() {\n"
           "  float ndotl = max(0.0, dot(vec3(0.0, 0.0, -1.0), _WorldSpaceLightPos0.xyz));\n"
           "  vec3 lit = 0.5 * _LightColor0.rgb * ndotl" +
           (ambient ? " + vec3(orvex_SHAr.w)" : "") +
           ";\n"
           "  gl_FragColor = vec4(lit, 1.0);\n"
           "}\n"
           "#endif\n"
           "\" } } }";
}

class CameraRenderGL : public GLESProgramDrawTest
{
protected:
    void SetUp() override
    {
        EnsureTimeManager();
    }
    void TearDown() override
    {
        // Dropping the player settings keeps a colour space chosen by one test from carrying over
        // into the next.
        SetManagerInContext(kPlayerSettings, nullptr);
        // The scene goes before the base class's teardown runs, while the device that drew it is
        // still in place.
        ClearRenderedScene();
        GLESProgramDrawTest::TearDown();
    }
    // Returns false when no device can be started, before anything else is touched; callers turn
    // that into a skip rather than a failure.
    bool Start()
    {
        if (StartDevice(kGLES20) == nullptr)
            return false;
        SetGfxDevice(device);
        MakeMesh();
        GetCameraRegistry()->SetWindowRect(Rectf(0, 0, kDisplaySize, kDisplaySize));
        return true;
    }
    void UseColorSpace(int space)
    {
        PlayerSettings* settings = GetPlayerSettingsPtr();
        // The settings object is made on the first call and reused afterwards, so a test can
        // switch spaces between frames. Space 0 is gamma and 1 is linear.
        if (settings == nullptr)
        {
            settings = static_cast<PlayerSettings*>(
                Object::Produce(PlayerSettings::kClassID, 0, kMemBaseObject, kCreateDefault));
            SetManagerInContext(kPlayerSettings, settings);
        }
        settings->m_ActiveColorSpace = space;
        GetGraphicsCaps().hasSRGBReadWrite = true;
    }
    // The display after the registry's render, cleared to black first.
    void RenderCameras()
    {
        device->BindFramebuffer(0, displayFramebuffer);
        // glClear obeys the scissor rectangle, so one left over from an earlier camera viewport
        // would leave old pixels around it.
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // The GL calls above bypass the device, whose remembered state may no longer match;
        // invalidating it makes the device set its state again.
        device->InvalidateState();
        GetCameraRegistry()->RenderCameras();
    }
    std::vector<uint8_t> Pixel(int x, int y) { return ReadDisplay(x, y, 1, 1); }
    static void ExpectNear(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& got, const char* what)
    {
        // Guards the indexing below. A failed ASSERT leaves this helper only, and the calling test
        // carries on.
        ASSERT_EQ(4u, got.size()) << what;
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(int(expected[c]), int(got[c]), 2) << what << " channel " << c;
    }
    // Rounds to the nearest step after clamping: 0.5 gives 127.5 and so 128, and anything above 1
    // gives 255.
    static uint8_t Byte(float value) { return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f)); }
};

TEST_F(CameraRenderGL, ClearsInGammaAndLinearSpace)
{
    if (!Start())
        GTEST_SKIP() << "no OpenGL ES device";
    Camera& camera = MakeCamera("eye");
    camera.SetClearFlags(Camera::kClearSolidColor);
    // Three different channel values reveal swapped channels as well as a wrong curve. In gamma
    // space they read 128, 64, 191; in linear space about 55, 13, 133. Alpha is not converted and
    // stays 255.
    camera.SetBackgroundColor(ColorRGBAf(0.5f, 0.25f, 0.75f, 1.0f));
    struct Case
    {
        int space;
        std::vector<uint8_t> expected;
    };
    // Linear: each of r, g, b through ((c + 0.055) / 1.055)^2.4.
    const Case cases[] = {{0, {128, 64, 191, 255}},
                          {1, {Byte(std::pow((0.5f + 0.055f) / 1.055f, 2.4f)),
                               Byte(std::pow((0.25f + 0.055f) / 1.055f, 2.4f)),
                               Byte(std::pow((0.75f + 0.055f) / 1.055f, 2.4f)), 255}}};
    for (const Case& c : cases)
    {
        UseColorSpace(c.space);
        RenderCameras();
        ExpectNear(c.expected, Pixel(kDisplaySize / 2, kDisplaySize / 2), c.space == 0 ? "gamma" : "linear");
        // The corner is checked too, since a camera with the default viewport must clear more than
        // the centre.
        ExpectNear(c.expected, Pixel(0, 0), "the whole display");
    }
}

TEST_F(CameraRenderGL, ViewportRectanglesLandWhereTheDeviceExpectsThem)
{
    if (!Start())
        GTEST_SKIP() << "no OpenGL ES device";
    Camera& camera = MakeCamera("eye");
    camera.SetClearFlags(Camera::kClearSolidColor);
    camera.SetBackgroundColor(ColorRGBAf(1, 0, 0, 1));
    // x 16..48, y 32..48 of the 64 x 64 display (bottom up).
    camera.SetNormalizedViewportRect(Rectf(0.25f, 0.5f, 0.5f, 0.25f));
    RenderCameras();
    // The black comes from RenderCameras, not from the camera, so finding it outside the rectangle
    // proves that the camera's clear stayed inside its viewport.
    const std::vector<uint8_t> red{255, 0, 0, 255}, black{0, 0, 0, 255};
    ExpectNear(red, Pixel(16, 32), "inside, low corner");
    // The upper bounds are exclusive: 16 + 32 - 1 = 47 across and 32 + 16 - 1 = 47 up are the last
    // covered pixels. The black samples that follow lie directly beyond the left, lower and upper
    // edges.
    ExpectNear(red, Pixel(47, 47), "inside, high corner");
    ExpectNear(black, Pixel(15, 40), "left of it");
    ExpectNear(black, Pixel(30, 31), "below it");
    ExpectNear(black, Pixel(30, 48), "above it");
    const RectInt viewport = device->GetViewport();
    EXPECT_TRUE((viewport == RectInt{16, 32, 32, 16})) << viewport.x << "," << viewport.y;

    // The OpenGL ES device keeps OpenGL's bottom-up rows for the back
    // buffer: nothing is flipped however often the camera renders.
    RenderCameras();
    ExpectNear(red, Pixel(30, 40), "second render, same rows");
    // A vertical flip would move rows 32..47 to 16..31, and this pixel at row 20 would then be
    // red.
    ExpectNear(black, Pixel(30, 20), "second render, not flipped");
}

TEST_F(CameraRenderGL, AQuadLitByTwoDirectionalLightsThroughBaseAndAdditivePasses)
{
    if (!Start())
        GTEST_SKIP() << "no OpenGL ES device";
    Camera& camera = MakeCamera("eye");
    camera.SetClearFlags(Camera::kClearSolidColor);
    camera.SetBackgroundColor(ColorRGBAf(0, 0, 0, 1));
    // Captures what is logged while the shader text is parsed, so that an unsupported shader
    // reports the reason in the assertion below.
    LogCapture parseLog;
    Orvex::Material* material = Orvex::Material::CreateMaterialFromShaderText(
        "Shader \"Test/LitQuad\" { SubShader { " + LitPass("ForwardBase", "", true) + " " +
            LitPass("ForwardAdd", "Blend One One", false) + " } }",
        0);
    ASSERT_TRUE(material->GetShader()->IsSupported()) << parseLog.AllText();
    GetRenderSettings().SetFlatAmbient(ColorRGBAf(0.1f, 0.1f, 0.1f, 1.0f));

    // The sun faces the quad (the camera and the light look along +z); the
    // second light, important so that it is drawn per pixel, comes in at 60
    // degrees.
    Light& sun = MakeLight("sun", kLightDirectional);
    sun.SetColor(ColorRGBAf(0.8f, 0.4f, 0.2f, 1.0f));
    Light& side = MakeLight("side", kLightDirectional);
    side.SetColor(ColorRGBAf(0.0f, 0.6f, 0.6f, 1.0f));
    side.SetRenderMode(kLightRenderImportant);
    // Turning +z by 60 degrees about y gives (0.866, 0, 0.5). The direction towards the light
    // therefore has z -0.5, and its dot product with the normal (0, 0, -1) is 0.5.
    side.GetGameObject().GetComponentTransform().SetLocalRotation(
        AxisAngleToQuaternion(Vector3f(0, 1, 0), 60.0f * 3.14159265f / 180.0f));
    // The rotation was changed after the light was made, so its derived data is refreshed before
    // the frame uses it.
    side.RecomputeDerivedData();

    TestRenderer& quad = MakeRenderer("quad", Vector3f(0, 0, 5), AABB(Vector3f::zero, Vector3f(1, 1, 0.01f)));
    quad.SetMaterialCount(1);
    quad.SetMaterial(material, 0);
    int draws = 0;
    // Runs once for each pass applied to the quad, so the counter equals the number of passes. It
    // draws the fixture's own clip-space vertices; the renderer's position and bounds do not shape
    // the pixels. The lambda refers to locals of this test and must not be called after the body
    // ends.
    quad.onRender = [&](TestRenderer&, int) {
        ++draws;
        MeshDrawRange range;
        range.vertexCount = 3;
        ChannelAssignments channels;
        channels.Bind(0, 0);
        device->DrawBuffers(nullptr, &stream, 1, &range, 1, declaration, channels);
    };
    RenderCameras();
    EXPECT_EQ(2, draws) << "the base pass, then one additive pass";
    // r, g, b by hand: 0.5 * sun * 1 + ambient 0.1, plus 0.5 * side * cos 60.
    const std::vector<uint8_t> expected{Byte(0.5f * 0.8f + 0.1f), Byte(0.5f * 0.4f + 0.1f + 0.5f * 0.6f * 0.5f),
                                        Byte(0.5f * 0.2f + 0.1f + 0.5f * 0.6f * 0.5f), 255};
    // The sums are 0.5, 0.45 and 0.35, or about 128, 115 and 89. The side light has no red, so red
    // checks the base pass alone, while green and blue each need the additive pass's 0.15.
    ExpectNear(expected, Pixel(kDisplaySize / 2, kDisplaySize / 2), "lit quad");
}
}

namespace
{
// A buffer at the camera's last event draws into a temporary, copies it
// into a render texture and onto the display with the built-in copy shader;
// read back, both hold the temporary's clear colour and the display is the
// target again.
TEST_F(CameraRenderGL, ACommandBufferClearsATemporaryAndBlitsItOntoTheDisplay)
{
    if (!Start())
        GTEST_SKIP() << "no OpenGL ES device";
    // Has to be in place before the copy material is requested, and stays alive through the render
    // because the blits use that material.
    BuiltinShaderScope builtins;
    ASSERT_NE(nullptr, GetBlitCopyMaterial());
    ASSERT_TRUE(GetBlitCopyMaterial()->GetShader()->IsSupported());
    Camera& camera = MakeCamera("eye");
    camera.SetClearFlags(Camera::kClearSolidColor);
    camera.SetBackgroundColor(ColorRGBAf(1, 0, 0, 1));
    RenderTexture* copy = static_cast<RenderTexture*>(Object::Produce(RenderTexture::kClassID, 0, kMemBaseObject, kCreateDefault));
    copy->SetWidth(16);
    copy->SetHeight(16);
    copy->SetDepthFormat(0);
    copy->OnAfterLoad(0);

    RenderingCommandBuffer* buffer = RenderingCommandBuffer::Create("copy onto the display");
    // This id is the temporary's only handle: the allocation, the target change and both blits
    // refer to it.
    const int32_t temporary = FastPropertyName::FromText("_CopySource");
    CommandBufferRecorder recorder(*buffer);
    recorder.GetTemporaryRT(temporary, 16, 16);
    recorder.SetRenderTarget(CommandTarget::Temporary(temporary));
    // Green differs from the camera's red background and from the black display, so green on the
    // display must have come through the blit. The clear is recorded ahead of both copies because
    // commands take effect in recorded order.
    recorder.ClearRenderTarget(ColorRGBAf(0, 1, 0, 1), 1, 1.0f, 0);
    recorder.Blit(CommandTarget::Temporary(temporary), CommandTarget::Texture(copy->GetInstanceID()));
    recorder.Blit(CommandTarget::Temporary(temporary), CommandTarget::Builtin(2));
    camera.GetCommandBuffers().Add(20, buffer);
    // Gives up the creator's reference once the camera's list has the buffer; the list keeps it
    // for the render below.
    buffer->Release();

    RenderCameras();
    const std::vector<uint8_t> green{0, 255, 0, 255};
    ExpectNear(green, Pixel(kDisplaySize / 2, kDisplaySize / 2), "the display");
    ExpectNear(green, Pixel(0, kDisplaySize - 1), "the display's corner");
    EXPECT_EQ(nullptr, RenderTexture::GetActive()) << "the display is the target again";
    ASSERT_TRUE(RenderTexture::SetActive(copy));
    // SetActive leaves the change of target pending, so it is applied here; otherwise the direct
    // read could still see the previous target.
    device->GetRenderTargetState().ApplyPendingTargets();
    std::vector<uint8_t> texel(4);
    ASSERT_TRUE(device->ReadPixels(8, 8, 1, 1, texel.data()));
    // Makes the display the target again, so the test does not end with its own texture active.
    RenderTexture::SetActive(nullptr);
    ExpectNear(green, texel, "the render texture");
}
}
