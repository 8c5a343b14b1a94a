#include <GLES3/gl32.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/CreatePrimitive.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Transform/Transform.h"
#include "Scripting/Vesprin/Behaviours/BackgroundPlaneBehaviour.h"
#include "Scripting/Vesprin/Behaviours/HideExcessAreaBehaviour.h"
#include "Scripting/Vesprin/Behaviours/SceneBehaviours.h"
#include "Platform/ManagedRuntime/MrtDispatch.h"
#include "Scripting/OrvexEngine/CameraDisplay.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/Vesprin/Runtime/SurfaceUtilities.h"
#include "Scripting/Vesprin/Runtime/WebCamImpl.h"
#include "Scripting/Vesprin/Runtime/WebCamProfile.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"
#include "tests/Scripting/Vesprin/GLArSceneFixture.h"
#include "tests/support/BuiltinResourceFiles.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/GoldenScene.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MeshWriter.h"
#include "tests/support/PlayModeProfiles.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/TestFolders.h"

// The camera image behind an AR scene on the OpenGL ES device: the video
// camera draws the background plane with the video texture where the plane
// computed it goes, the scene's camera draws a cube in front of it, a reset
// leaves black frames, and a scene scaled down is framed by the mattes; the
// play-mode web camera's image read back for the kit.
namespace vesprin_tests
{
namespace
{
using Pixel = std::array<int, 3>;
const Pixel kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255}, kBlack{0, 0, 0},
    kYellow{255, 255, 0}, kMagenta{255, 0, 255};

ScriptingClassPtr PixelVideoBackgroundClass()
{
    static const ScriptingClassPtr klass = orvex::test::AddTestClass(
        script_tests::kScripts, "Game", "PixelVideoBackground", &Vesprin::VideoBackgroundAbstractBehaviour::kClassDef, 0);
    return klass;
}
ScriptingClassPtr PixelPlaneClass()
{
    static const ScriptingClassPtr klass = [] {
        ScriptingClassPtr made = orvex::test::AddTestClass(script_tests::kScripts, "Game", "PixelBackgroundPlane",
                                                           &Vesprin::BackgroundPlaneAbstractBehaviour::kClassDef, 0);
        orvex::test::AddTestMethodOfShape(
            made, ".ctor", {}, script_tests::TypeOf(&mrt::kVoidClass),
            [](const ScriptingArguments&, ScriptingObjectPtr target, void*) -> ScriptingObjectPtr {
                Vesprin::BackgroundPlaneAbstractBehaviour::Ctor(
                    static_cast<Vesprin::BackgroundPlaneAbstractBehaviour*>(target));
                return nullptr;
            });
        return made;
    }();
    return klass;
}
ScriptingClassPtr PixelMattesClass()
{
    static const ScriptingClassPtr klass = orvex::test::AddTestClass(
        script_tests::kScripts, "Game", "PixelMattes", &Vesprin::HideExcessAreaAbstractBehaviour::kClassDef, 0);
    return klass;
}

class VesprinPixels : public GLArSceneTest
{
protected:
    void SetUp() override
    {
        GLArSceneTest::SetUp();
        fake->SetAnswer(Operation::RendererIsVideoBackgroundTextureInfoAvailable, 1);
        fake->videoMode = {kView, kView, 30};
        fake->textureInfo = {{kView, kView}, {kView, kView}};
    }

    // The AR camera's eye camera, under it, draws the scene: the background
    // plane at the far end with the video texture (red, green, blue and
    // white quarters, its row 0 the camera image's top) and a yellow cube 5
    // ahead.
    void MakeScene(float sceneScale, bool withMattes)
    {
        behaviour = MakeARCamera();
        behaviour->mSceneScaleFactor = sceneScale;
        ::GameObject& arObject = arCamera->GetGameObject();
        ::Camera& video = orvex::test::MakeCamera("Camera");
        video.GetGameObject().QueryComponent<::Transform>()->SetParent(arObject.QueryComponent<::Transform>());
        video.SetClearFlags(::Camera::kClearSolidColor);
        video.SetBackgroundColor(ColorRGBAf(0, 0, 0, 1));
        behaviour->mPrimaryCamera = static_cast<OrvexEngine::Object*>(GetScriptingWrapper(&video));
        // The kit's pinhole for the camera's planes: 60 degrees high, square.
        const float f = 1.0f / std::tan(3.14159265f / 6), n = video.GetNearClipPlane(), far = video.GetFarClipPlane();
        const float p[16] = {f, 0, 0, 0, 0, f, 0, 0, 0, 0, (far + n) / (n - far), -1, 0, 0, 2 * far * n / (n - far), 0};
        std::copy(std::begin(p), std::end(p), fake->projection);
        ::GameObject& planeObject = orvex::test::MakeGameObject("BackgroundPlane", video.GetGameObject().QueryComponent<::Transform>());
        ::MeshRenderer& planeRenderer = *static_cast<::MeshRenderer*>(AddComponent(planeObject, ::MeshRenderer::kClassID));
        Orvex::Material* planeMaterial =
            MakeMaterial(UnlitShader("Test/VideoPlane", "gl_FragColor = texture2D(_MainTex, uv);", true));
        Texture2D& texture = orvex::test::MakeTexture(kView, [](int x, int y) {
            const bool right = x >= kView / 2, lower = y >= kView / 2;
            return !lower ? (right ? ColorRGBAf(0, 1, 0, 1) : ColorRGBAf(1, 0, 0, 1))
                          : (right ? ColorRGBAf(1, 1, 1, 1) : ColorRGBAf(0, 0, 1, 1));
        });
        madeObjects.push_back(&texture);
        planeMaterial->SetTexture(FastPropertyName::FromText("_MainTex"), &texture);
        planeRenderer.SetMaterialCount(1);
        planeRenderer.SetMaterial(planeMaterial, 0);
        AddScript(planeObject, PixelPlaneClass());
        background = static_cast<Vesprin::VideoBackgroundAbstractBehaviour*>(
            AddScript(video.GetGameObject(), PixelVideoBackgroundClass()).GetInstance());
        if (withMattes)
        {
            auto* mattes = static_cast<Vesprin::HideExcessAreaAbstractBehaviour*>(
                AddScript(video.GetGameObject(), PixelMattesClass()).GetInstance());
            Orvex::Material* matte = MakeMaterial(UnlitShader("Test/Matte", "gl_FragColor = vec4(1.0, 0.0, 1.0, 1.0);", false));
            mattes->matteShader = static_cast<OrvexEngine::Shader*>(GetScriptingWrapper(matte->GetShader()));
        }

        ::GameObject* cube = CreatePrimitive(kPrimitiveCube);
        ASSERT_NE(cube, nullptr);
        cube->QueryComponent<::Transform>()->SetParent(arObject.QueryComponent<::Transform>());
        cube->QueryComponent<::Transform>()->SetLocalPosition(Vector3f(0, 0, 5));
        cube->QueryComponent<::MeshRenderer>()->SetMaterial(
            MakeMaterial(UnlitShader("Test/Yellow", "gl_FragColor = vec4(1.0, 1.0, 0.0, 1.0);", false)), 0);
    }
    // One frame with a new kit frame state, then the display.
    void NextFrame()
    {
        orvex::test::FakeVrixWrapper::Frame frame;
        frame.frameIndex = ++frameIndex;
        fake->QueueFrame(frame);
        Frame();
    }
    Pixel At(int x, int y)
    {
        device->BindFramebuffer(1, framebuffer);
        uint8_t rgba[4] = {};
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return {rgba[0], rgba[1], rgba[2]};
    }
    void ExpectPixel(int x, int y, Pixel expected)
    {
        const Pixel got = At(x, y);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(got[c], expected[c], 8) << "at (" << x << ", " << y << ") channel " << c << ": " << got[0] << ","
                                                << got[1] << "," << got[2];
    }

    B* behaviour = nullptr;
    Vesprin::VideoBackgroundAbstractBehaviour* background = nullptr;
    int32_t frameIndex = 0;
};

// Read-back rows count from the bottom: y 48 is the upper half.
TEST_F(VesprinPixels, TheCameraImageFillsTheViewBehindTheScene)
{
    MakeScene(1.0f, false);
    // The start resets the background: 16 black frames.
    NextFrame();
    ASSERT_TRUE(behaviour->mHasStarted);
    ExpectPixel(16, 48, kBlack);
    for (int frame = 0; frame < 16; ++frame)
        NextFrame();
    ExpectPixel(16, 48, kRed);
    ExpectPixel(48, 48, kGreen);
    ExpectPixel(16, 16, kBlue);
    ExpectPixel(48, 16, kWhite);
    ExpectPixel(32, 32, kYellow);

    // A reset (as on resuming): 16 black frames; the plane is back on the
    // fifth new kit frame, the picture after the sixteenth.
    Vesprin::VideoBackgroundAbstractBehaviour::ResetBackgroundPlane(background, true);
    for (int frame = 0; frame < 16; ++frame)
    {
        SCOPED_TRACE(frame);
        NextFrame();
        ExpectPixel(16, 48, kBlack);
        ExpectPixel(32, 32, kBlack);
    }
    NextFrame();
    ExpectPixel(16, 48, kRed);
    ExpectPixel(32, 32, kYellow);
}

// At half scale the image covers the middle half of the view; the mattes
// cover the rest.
TEST_F(VesprinPixels, AHalfSizedSceneIsFramedByTheMattes)
{
    MakeScene(0.5f, true);
    for (int frame = 0; frame < 20; ++frame)
        NextFrame();
    ExpectPixel(4, 4, kMagenta);
    ExpectPixel(4, 32, kMagenta);
    ExpectPixel(60, 60, kMagenta);
    ExpectPixel(32, 4, kMagenta);
    ExpectPixel(20, 44, kRed);
    ExpectPixel(44, 20, kWhite);
    ExpectPixel(32, 32, kYellow);
}

// A play-mode profile: a 64 x 64 camera resampled to 32 wide, its height
// left open.
Vesprin::ProfileCollection SmallCamera()
{
    using Vesprin::Vec2I;
    return Vesprin::ProfileCollection::New(Vesprin::ProfileData{Vec2I{64, 64}, Vec2I{32, 0}, 30}, mrt::DictionaryNew());
}

// The play-mode web camera's read-back on the device: its texture (red
// upper half, blue lower half, a green column at the left) drawn by the
// buffer camera into a render texture of the resampled size and read back
// as 32 x 32 colours, in the order the kit takes a frame.
TEST_F(VesprinPixels, TheWebCameraIsReadBackAtTheResampledSize)
{
    g_Editor = 1;
    orvex::test::UseProfiles<&SmallCamera>();
    UseUnlitTextureMapper();
    Vesprin::WebCamImpl* webCam =
        Vesprin::WebCamImpl::New(mrt::ArrayNew(&OrvexEngine::Camera::kClassDef, 0), 8, mrt::StringNew(""), false);
    const uint32_t held = mrt::HandleNew(webCam);
    auto* source = static_cast<OrvexEngine::Texture2D*>(
        webCam->mWebCamTexture->SlotsOf().get_Texture(webCam->mWebCamTexture));
    mrt::Array* pixels = mrt::ArrayNew(&OrvexEngine::Color32::kClassDef, 64 * 64);
    auto* p = reinterpret_cast<OrvexEngine::Color32*>(mrt::ArrayData(pixels));
    for (int y = 0; y < 64; ++y)  // row 0 is the texture's bottom
        for (int x = 0; x < 64; ++x)
            p[y * 64 + x] = x < 8 ? OrvexEngine::Color32{0, 255, 0, 255}
                                  : (y >= 32 ? OrvexEngine::Color32{255, 0, 0, 255} : OrvexEngine::Color32{0, 0, 255, 255});
    OrvexEngine::Texture2D::SetPixels32(source, pixels);
    OrvexEngine::Texture2D::Apply(source);
    Vesprin::WebCamImpl::Update(webCam);
    ASSERT_TRUE(Vesprin::WebCamImpl::get_IsTextureSizeAvailable(webCam));
    ASSERT_EQ(Vesprin::WebCamImpl::get_ActualWidth(webCam), 32);
    ASSERT_EQ(Vesprin::WebCamImpl::get_ActualHeight(webCam), 32);

    orvex::test::LogCapture log;
    mrt::Array* colors = Vesprin::WebCamImpl::GetPixels32AndBufferFrame(webCam);
    EXPECT_EQ(log.AllText(), "");
    ASSERT_EQ(mrt::ArrayLength(colors), 32u * 32u);
    const auto* c = reinterpret_cast<const OrvexEngine::Color32*>(mrt::ArrayData(colors));
    auto at = [&](int x, int y) {
        const OrvexEngine::Color32 v = c[y * 32 + x];
        return Pixel{v.r, v.g, v.b};
    };
    // Row 0 is the image's top (the texture's upper half), left stays left.
    const struct
    {
        int x, y;
        Pixel expected;
    } cases[] = {{1, 1, kGreen}, {1, 30, kGreen}, {16, 4, kRed}, {30, 12, kRed}, {16, 28, kBlue}, {30, 20, kBlue}};
    for (const auto& one : cases)
        EXPECT_EQ(at(one.x, one.y), one.expected) << one.x << ", " << one.y;
    Vesprin::WebCamImpl::OnDestroy(webCam);
    mrt::HandleFree(held);
    g_Editor = 0;
}
}
}
