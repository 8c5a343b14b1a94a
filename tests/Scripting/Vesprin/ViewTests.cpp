/*
 * Sets the AR camera behaviour's view fields directly, calls one step of its view code at a time
 * and reads the result from the engine cameras, the renderers and the fake kit's recorded calls.
 * The steps feed each other: the view size and the kit's video mode give the background rectangle,
 * and that rectangle over the view size gives the projection correction. Eyewear answers choose
 * between one eye and two, and g_Editor switches to the editor's rules. ConfigureVideoBackground
 * therefore runs before UpdateProjection wherever a corrected matrix is expected.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Transform/Transform.h"
#include "Scripting/OrvexEngine/CameraDisplay.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/Vesprin/Behaviours/BackgroundPlaneBehaviour.h"
#include "Scripting/Vesprin/Behaviours/OrvexCameraExtensions.h"
#include "Scripting/Vesprin/Behaviours/SceneBehaviours.h"
#include "tests/Scripting/Vesprin/ArSceneFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneBuilder.h"

// The AR camera's view: the video background fitted to the view, the
// projection corrected for it, the eye cameras, the view size told to the
// kit and the stereo depth; on real engine cameras over the scripted kit.
namespace vesprin_tests
{
namespace
{
using OrvexEngine::Matrix4x4;
using OrvexEngine::Rect;
using Vesprin::VRIXRenderer;
using Vesprin::VRIXRendererImpl;

// This and the next two functions each register a script class over a kit behaviour on first use
// and return the same pointer afterwards, so tests can attach the behaviour to scene objects.
ScriptingClassPtr ViewPlaneScriptClass()
{
    static const ScriptingClassPtr klass = orvex::test::AddTestClass(
        script_tests::kScripts, "Game", "ViewPlane", &Vesprin::BackgroundPlaneAbstractBehaviour::kClassDef, 0);
    return klass;
}
ScriptingClassPtr ViewWebCamScriptClass()
{
    static const ScriptingClassPtr klass = orvex::test::AddTestClass(
        script_tests::kScripts, "Game", "ViewWebCam", &Vesprin::WebCamAbstractBehaviour::kClassDef, 0);
    return klass;
}

ScriptingClassPtr VideoBackgroundScriptClass()
{
    static const ScriptingClassPtr klass = orvex::test::AddTestClass(
        script_tests::kScripts, "Game", "VideoBackground", &Vesprin::VideoBackgroundAbstractBehaviour::kClassDef, 0);
    return klass;
}

// Supplies an AR camera in a window of known size and a kit matrix of known numbers. The eye
// cameras are left to the tests, because which of them exist is part of what is tested.
class VesprinView : public ArSceneTest
{
protected:
    void SetUp() override
    {
        ArSceneTest::SetUp();
        behaviour = MakeARCamera();
        // A scale of 1 keeps the fitted sizes unscaled unless a test sets another.
        behaviour->mSceneScaleFactor = 1;
        // CheckForSurfaceChanges ends up reporting this size, 1136 by 640, to the kit, and a
        // camera with a half-width rect measures 568 pixels across.
        GetCameraRegistry()->SetWindowRect(Rectf(0, 0, 1136, 640));
        // Element i holds i + 1, so all 16 differ: element 0 is 1, element 5 is 6 and element 15
        // is 16. A scaled or misplaced element shows in its value.
        for (int i = 0; i < 16; ++i)
            fake->projection[i] = float(i + 1);
    }
    void TearDown() override
    {
        // The camera registry is not part of the fixture, so the window rectangle is put back by
        // hand; otherwise tests that run later would measure the phone-sized window.
        GetCameraRegistry()->SetWindowRect(Rectf(0, 0, 128, 128));
        ArSceneTest::TearDown();
    }

    ::Camera& NewCamera(const char* name) { return orvex::test::MakeCamera(name); }
    // Returns the managed wrapper as a plain Object, the type the behaviour's camera fields are
    // assigned from.
    static OrvexEngine::Object* Managed(::Camera& camera)
    {
        return static_cast<OrvexEngine::Object*>(GetScriptingWrapper(&camera));
    }
    // The cast is unchecked: the argument must be the wrapper of a camera.
    static Matrix4x4 Projection(OrvexEngine::Object* camera)
    {
        return OrvexEngine::Camera::get_projectionMatrix(static_cast<OrvexEngine::Camera*>(camera));
    }

    B* behaviour = nullptr;
};

// 20 fitted cases: the background's size and place and the projection's two
// corrected elements (the kit's are 1 and 6).
TEST_F(VesprinView, TheBackgroundCoversTheViewAndTheProjectionFollowsIt)
{
    // Row one traced: fitting 1280 x 720 to a width of 1136 gives 1136 * 720 / 1280 = 639 rows,
    // one short of 640. The height is fitted instead, and 640 * 1280 / 720 = 1137.8 is cut to 1137
    // columns. At scale 2 that becomes 2274 x 1280, placed at (1136 - 2274) / 2 = -569 and (640 -
    // 1280) / 2 = -320.
    const struct
    {
        int32_t viewWidth, viewHeight, cameraWidth, cameraHeight;
        float scale;
        Rect rect;
    } table[] = {
        {1136, 640, 1280, 720, 1, {0, 0, 1137, 640}},        // landscape: 639 rows are too few
        {640, 1136, 1280, 720, 1, {0, 0, 640, 1137}},        // portrait
        {1280, 720, 1280, 720, 1, {0, 0, 1280, 720}},        // the camera's own aspect: no correction
        {1136, 640, 1280, 720, 2, {-569, -320, 2274, 1280}}, // scaled up, centred
    };
    behaviour->mPrimaryCamera = Managed(NewCamera("eye"));
    for (const auto& row : table)
    {
        SCOPED_TRACE(std::to_string(row.viewWidth) + " x " + std::to_string(row.viewHeight) + " scale " +
                     std::to_string(row.scale));
        behaviour->mViewPortWidth = row.viewWidth;
        behaviour->mViewPortHeight = row.viewHeight;
        behaviour->mSceneScaleFactor = row.scale;
        fake->videoMode = {row.cameraWidth, row.cameraHeight, 30, 0};
        // Passing false leaves the mirroring unforced; this test is about size and place.
        B::ConfigureVideoBackground(behaviour, false);
        EXPECT_EQ(fake->videoBackground.enabled, 1);
        EXPECT_EQ(fake->videoBackground.size.x, int32_t(row.rect.width()));
        EXPECT_EQ(fake->videoBackground.size.y, int32_t(row.rect.height()));
        const Rect placed = B::GetViewportRectangle(behaviour);
        EXPECT_EQ(placed.x(), row.rect.x());
        EXPECT_EQ(placed.y(), row.rect.y());
        EXPECT_EQ(placed.width(), row.rect.width());
        EXPECT_EQ(placed.height(), row.rect.height());

        // Has to follow ConfigureVideoBackground, which places the rectangle the correction is
        // taken from.
        B::UpdateProjection(behaviour, OrvexEngine::ScreenOrientation::LandscapeLeft);
        const Matrix4x4 m = Projection(behaviour->mPrimaryCamera);
        // In the first row element 0 becomes 1 * 1137 / 1136, about 1.0009, and element 5 stays 6
        // because 640 / 640 is 1. At scale 2 they become about 2.0018 and 12.
        EXPECT_FLOAT_EQ(m.Get(0), 1 * row.rect.width() / float(row.viewWidth));
        EXPECT_FLOAT_EQ(m.Get(5), 6 * row.rect.height() / float(row.viewHeight));
        // Element 15 lies outside the correction and keeps the kit's 16.
        EXPECT_EQ(m.Get(15), 16.0f);
    }
}

TEST_F(VesprinView, AZeroSideLeavesTheConfigurationAndTheMatrixAlone)
{
    behaviour->mPrimaryCamera = Managed(NewCamera("eye"));
    behaviour->mViewPortWidth = 1136;
    behaviour->mViewPortHeight = 640;
    fake->videoMode = {1280, 720, 30, 0};
    // A first configuration with valid sizes gives the zero rows a known rectangle to leave
    // unchanged.
    B::ConfigureVideoBackground(behaviour, false);
    const Rect before = B::GetViewportRectangle(behaviour);
    const struct
    {
        // One side is zero in each row, so the view's width and height and the camera's width and
        // height are each covered on their own.
        int32_t viewWidth, viewHeight, cameraWidth, cameraHeight;
    } table[] = {{0, 640, 1280, 720}, {1136, 0, 1280, 720}, {1136, 640, 0, 720}, {1136, 640, 1280, 0}};
    for (const auto& row : table)
    {
        behaviour->mViewPortWidth = row.viewWidth;
        behaviour->mViewPortHeight = row.viewHeight;
        fake->videoMode = {row.cameraWidth, row.cameraHeight, 30, 0};
        // Empties the recorded calls so that the count below covers this row alone and not the
        // valid configuration before the loop.
        fake->ClearCalls();
        B::ConfigureVideoBackground(behaviour, false);
        EXPECT_EQ(fake->CountOf("RendererSetVideoBackgroundCfg"), 0u);
        EXPECT_FALSE(B::GetViewportRectangle(behaviour) != before);
        // Not measured yet: the kit's matrix, finite, uncorrected.
        B::UpdateProjection(behaviour, OrvexEngine::ScreenOrientation::LandscapeLeft);
        const Matrix4x4 m = Projection(behaviour->mPrimaryCamera);
        // Dividing by a view side of 0 would give infinity or NaN, which would then stay in the
        // camera's projection.
        EXPECT_TRUE(std::isfinite(m.Get(0)) && std::isfinite(m.Get(5)));
    }
}

TEST_F(VesprinView, ForcedMirroringIsTheScenesOnTheDeviceAndTheKitsInTheEditor)
{
    behaviour->mViewPortWidth = 1136;
    behaviour->mViewPortHeight = 640;
    behaviour->MirrorVideoBackground = 2;  // OFF
    fake->videoMode = {1280, 720, 30, 0};
    ::Camera& eye = NewCamera("eye");
    behaviour->mVideoBackgroundBehaviours = mrt::ArrayNew(&Vesprin::VideoBackgroundAbstractBehaviour::kClassDef, 1);
    // The array has one slot, written through its raw data, so index 0 is the only valid one.
    reinterpret_cast<mrt::Object**>(mrt::ArrayData(behaviour->mVideoBackgroundBehaviours))[0] =
        static_cast<mrt::Object*>(AddScript(eye.GetGameObject(), VideoBackgroundScriptClass()).GetInstance());

    fake->videoBackground.reflection = 1;  // ON
    B::ConfigureVideoBackground(behaviour, true);
    EXPECT_TRUE(B::get_VideoBackGroundMirrored(behaviour));  // from the configuration before
    // The kit held 1 before the call and holds the scene's forced 2 after it, while the mirrored
    // flag still reports the 1 that was read first.
    EXPECT_EQ(fake->videoBackground.reflection, 2);
    // Unforced, the kit's setting stays.
    fake->videoBackground.reflection = 1;
    B::ConfigureVideoBackground(behaviour, false);
    EXPECT_EQ(fake->videoBackground.reflection, 1);

    g_Editor = 1;
    // Puts a known configuration into the kit through the renderer. The forced call that follows
    // must leave its reflection at 1, although the scene still asks for 2.
    VRIXRendererImpl::SetVideoBackgroundConfig(VRIXRenderer::get_InternalInstance(),
                                               Vesprin::VideoBGCfgData{1, 0, {0, 0}, {1, 1}, 1, 0});
    B::ConfigureVideoBackground(behaviour, true);
    EXPECT_EQ(fake->videoBackground.reflection, 1);
}

TEST_F(VesprinView, AMissingScaleTakesTheDevicesDefault)
{
    orvex::test::LogCapture log;
    // In the editor without a web camera the kit does not run: the default is 1.
    g_Editor = 1;
    // Zero stands for a scale that was not set. The check replaces it with 1 and logs that, while
    // the 0.25 set further down is kept without a second message.
    behaviour->mSceneScaleFactor = 0;
    B::CheckSceneScaleFactor(behaviour);
    EXPECT_EQ(behaviour->mSceneScaleFactor, 1.0f);
    EXPECT_TRUE(log.Contains("Using default scene scale for device: 1"));
    behaviour->mSceneScaleFactor = 0.25f;
    B::CheckSceneScaleFactor(behaviour);
    EXPECT_EQ(behaviour->mSceneScaleFactor, 0.25f);
    EXPECT_EQ(log.CountContaining("Using default scene scale"), 1u);
}

TEST_F(VesprinView, AMonocularDeviceDropsTheRightEyeAndWidensTheLeft)
{
    ::Camera& left = NewCamera("left");
    ::Camera& right = NewCamera("right");
    behaviour->mLeftCamera = Managed(left);
    behaviour->mRightCamera = Managed(right);
    // ConfigureView sets mRightCamera to null, so the pointer is saved first to ask later whether
    // the object was destroyed.
    OrvexEngine::Object* rightEye = behaviour->mRightCamera;
    behaviour->mCameraOffset = 0.1f;
    // The left eye starts on the left half of the screen, as in a side-by-side pair, so the
    // widening to 1 is visible.
    OrvexEngine::Camera::set_rect(static_cast<OrvexEngine::Camera*>(behaviour->mLeftCamera), Rect{0, 0, 0.5f, 1});
    B::ConfigureView(behaviour);
    EXPECT_EQ(behaviour->mRightCamera, nullptr);
    EXPECT_FALSE(behaviour->mIsStereoRendering);
    EXPECT_TRUE(behaviour->mRenderVideoBackground);
    const Rect widened = OrvexEngine::Camera::get_rect(static_cast<OrvexEngine::Camera*>(behaviour->mLeftCamera));
    EXPECT_EQ(widened.width(), 1.0f);
    EXPECT_EQ(widened.height(), 1.0f);
    // The right eye's object is gone with the frame's destruction.
    Frame();
    // The wrapper pointer itself is not null; the engine's conversion to bool is what tells that
    // the object behind it is gone.
    EXPECT_FALSE(OrvexEngine::Object::op_Implicit(rightEye));
}

TEST_F(VesprinView, AStereoPairKeepsBothEyesApart)
{
    // The device is detected, stereo capable and see-through at once. The stereo answer keeps the
    // right eye, and the see-through one keeps the camera image off.
    fake->SetAnswer(Operation::EyewearIsSupportedDeviceDetected, 1);
    fake->SetAnswer(Operation::EyewearIsStereoCapable, 1);
    fake->SetAnswer(Operation::EyewearIsSeeThru, 1);
    ::Camera& left = NewCamera("left");
    ::Camera& right = NewCamera("right");
    behaviour->mLeftCamera = Managed(left);
    behaviour->mRightCamera = Managed(right);
    behaviour->mCameraOffset = 0.1f;
    behaviour->mRenderVideoBackground = false;
    B::ConfigureView(behaviour);
    EXPECT_TRUE(behaviour->mIsStereoRendering);
    EXPECT_FALSE(behaviour->mRenderVideoBackground);  // see-through: no camera image
    // The offset of 0.1 is the whole distance between the eyes, so each camera moves by half of
    // it, the left to -0.05 and the right to +0.05.
    EXPECT_FLOAT_EQ(left.GetGameObject().QueryComponent<::Transform>()->GetLocalPosition().x, -0.05f);
    EXPECT_FLOAT_EQ(right.GetGameObject().QueryComponent<::Transform>()->GetLocalPosition().x, 0.05f);

    // Each eye gets its own matrix from the eyewear, uncorrected on see-through.
    behaviour->mIsEyewear = true;
    // Both eyes side by side: 2 * 1136 = 2272 columns.
    behaviour->mViewPortWidth = 2272;
    behaviour->mViewPortHeight = 640;
    behaviour->mViewportRect = Rect{0, 0, 2274, 1280};
    fake->ClearCalls();
    B::UpdateProjection(behaviour, OrvexEngine::ScreenOrientation::LandscapeLeft);
    // Two eyewear requests, one per eye, and none for the single-camera matrix.
    EXPECT_EQ(fake->CountOf("EyewearGetProjectionMatrix"), 2u);
    EXPECT_EQ(fake->CountOf("GetProjectionGL"), 0u);
    EXPECT_EQ(Projection(behaviour->mLeftCamera).Get(15), 0.0f);  // the kit's zeros, not the identity's 1
    EXPECT_EQ(Projection(behaviour->mLeftCamera).Get(0), 0.0f);
}

// The background planes under the AR camera are drawn exactly when the
// view draws the camera image: on a phone, not on see-through eyewear; in
// the editor they follow the web camera's render setting.
TEST_F(VesprinView, TheBackgroundPlanesAreDrawnOnlyWithTheCameraImage)
{
    ::GameObject& videoCamera = orvex::test::MakeGameObject("VideoCamera", arCamera->GetGameObject().QueryComponent<::Transform>());
    ::GameObject& planeObject = orvex::test::MakeGameObject("Plane", videoCamera.QueryComponent<::Transform>());
    AddScript(planeObject, ViewPlaneScriptClass());
    auto* renderer = static_cast<OrvexEngine::Renderer*>(OrvexEngine::GameObject::AddComponentOfClass(
        static_cast<OrvexEngine::GameObject*>(GetScriptingWrapper(&planeObject)), script_tests::EngineClass("MeshRenderer")));
    ::Renderer* native = static_cast<::Renderer*>(reinterpret_cast<ScriptingObjectWithCachedPtr*>(renderer)->m_CachedPtr);
    // Starts switched off, so the enabled state checked below can only come from ConfigureView.
    native->SetEnabled(false);
    B::ConfigureView(behaviour);
    EXPECT_TRUE(behaviour->mRenderVideoBackground);
    EXPECT_TRUE(native->GetEnabled());

    fake->SetAnswer(Operation::EyewearIsSeeThru, 1);
    // The phone case above left this flag true. It is cleared so that the see-through case starts
    // with the image off, and ConfigureView must not turn it on again.
    behaviour->mRenderVideoBackground = false;
    B::ConfigureView(behaviour);
    EXPECT_FALSE(native->GetEnabled());

    // The editor: nothing to follow without a web camera, then its setting.
    g_Editor = 1;
    // With no web camera to ask, UpdateView leaves the plane as the see-through case left it,
    // hidden.
    B::UpdateView(behaviour);
    EXPECT_FALSE(native->GetEnabled());
    auto* webCam = static_cast<Vesprin::WebCamAbstractBehaviour*>(
        AddScript(arCamera->GetGameObject(), ViewWebCamScriptClass()).GetInstance());
    // Run by hand before the first UpdateView, which reads the web camera's render setting; as the
    // constructor leaves it, the image is drawn.
    Vesprin::WebCamAbstractBehaviour::Ctor(webCam);
    B::UpdateView(behaviour);
    EXPECT_TRUE(behaviour->mRenderVideoBackground);
    EXPECT_TRUE(native->GetEnabled());
    Vesprin::WebCamAbstractBehaviour::set_PlayModeRenderVideo(webCam, false);
    B::UpdateView(behaviour);
    EXPECT_FALSE(behaviour->mRenderVideoBackground);
    EXPECT_FALSE(native->GetEnabled());
}

TEST_F(VesprinView, TheViewSizeReachesTheKitOnlyWhenItChanges)
{
    orvex::test::LogCapture log;
    ::Camera& primary = NewCamera("primary");
    behaviour->mPrimaryCamera = Managed(primary);
    B::CheckForSurfaceChanges(behaviour);
    // The size is the same as in the call before, so the kit still sees a single report.
    B::CheckForSurfaceChanges(behaviour);
    EXPECT_EQ(fake->CallsOf("OnSurfaceChanged"), std::vector<std::string>{"OnSurfaceChanged(1136, 640)"});
    EXPECT_TRUE(Vesprin::VRIXOrvex::IsRendererDirty());

    // A stereo eyewear: twice the width, and a second eye of another size is
    // reported each time the size changes.
    fake->SetAnswer(Operation::EyewearIsStereoCapable, 1);
    behaviour->mIsEyewear = true;
    ::Camera& secondary = NewCamera("secondary");
    behaviour->mSecondaryCamera = Managed(secondary);
    // Half the window makes the second eye 568 columns wide against the primary's 1136, which sets
    // off the mismatch message.
    OrvexEngine::Camera::set_rect(static_cast<OrvexEngine::Camera*>(behaviour->mSecondaryCamera), Rect{0, 0, 0.5f, 1});
    B::CheckForSurfaceChanges(behaviour);
    // Stereo eyewear doubles the primary's width, 2 * 1136 = 2272. The height stays at 640.
    EXPECT_EQ(fake->CallsOf("OnSurfaceChanged").back(), "OnSurfaceChanged(2272, 640)");
    EXPECT_EQ(log.CountContaining(
                  "View port sizes of left and right camera are not identical. This is currently not supported by Vesprin!"),
              1u);
    B::CheckForSurfaceChanges(behaviour);
    // The count runs over the whole test: one report for 1136, one for 2272 and none for the
    // repeated check.
    EXPECT_EQ(fake->CountOf("OnSurfaceChanged"), 2u);
}

TEST_F(VesprinView, WithNoTrackableTheStereoDepthIsInfinite)
{
    ::Camera& eye = NewCamera("eye");
    auto* background = static_cast<Vesprin::VideoBackgroundAbstractBehaviour*>(
        AddScript(eye.GetGameObject(), VideoBackgroundScriptClass()).GetInstance());
    behaviour->mVideoBackgroundBehaviours = mrt::ArrayNew(&Vesprin::VideoBackgroundAbstractBehaviour::kClassDef, 1);
    reinterpret_cast<mrt::Object**>(mrt::ArrayData(behaviour->mVideoBackgroundBehaviours))[0] = background;
    background->mStereoDepth = 5;
    // This flag and the one below stay on for both calls, so stereo rendering is the one condition
    // that differs between them.
    behaviour->mAutoAdjustStereoCameraSkewing = true;
    behaviour->mRenderVideoBackground = true;
    behaviour->mIsStereoRendering = false;
    B::UpdateStereoDepth(behaviour);
    EXPECT_EQ(background->mStereoDepth, 5.0f);  // mono: untouched
    behaviour->mIsStereoRendering = true;
    B::UpdateStereoDepth(behaviour);
    // Infinity reaches the background, which keeps it inside its far plane.
    EXPECT_EQ(background->mStereoDepth, Vesprin::OrvexCameraExtensions::GetMaxDepthForVideoBackground(
                                            static_cast<OrvexEngine::Camera*>(Managed(eye))));
}

TEST_F(VesprinView, WithoutAPrimaryCameraTheViewDoesNothing)
{
    // No test camera is assigned to mPrimaryCamera here. Both steps must return before they reach
    // the kit, so neither a size nor a matrix request is recorded.
    B::CheckForSurfaceChanges(behaviour);
    B::UpdateProjection(behaviour, OrvexEngine::ScreenOrientation::Portrait);
    EXPECT_EQ(fake->CountOf("OnSurfaceChanged"), 0u);
    EXPECT_EQ(fake->CountOf("GetProjectionGL"), 0u);
}
TEST_F(VesprinView, TheBackgroundsDepthStaysInsideTheClipPlanes)
{
    auto* eye = static_cast<OrvexEngine::Camera*>(Managed(NewCamera("eye")));
    OrvexEngine::Camera::set_nearClipPlane(eye, 0.5f);
    OrvexEngine::Camera::set_farClipPlane(eye, 2000.0f);
    // The limits lie one percent inside the clip planes: 0.5 + 0.005 = 0.505 at the near plane and
    // 2000 - 20 = 1980 at the far one.
    EXPECT_FLOAT_EQ(Vesprin::OrvexCameraExtensions::GetMinDepthForVideoBackground(eye), 0.505f);
    EXPECT_FLOAT_EQ(Vesprin::OrvexCameraExtensions::GetMaxDepthForVideoBackground(eye), 1980.0f);
    OrvexEngine::Camera::set_rect(eye, Rect{0, 0, 0.5f, 1});
    // The pixel size follows the camera's rect within the 1136 x 640 window: 0.5 * 1136 = 568
    // columns and the full 640 rows.
    EXPECT_EQ(Vesprin::OrvexCameraExtensions::GetPixelWidthInt(eye), 568);
    EXPECT_EQ(Vesprin::OrvexCameraExtensions::GetPixelHeightInt(eye), 640);
}
}
}
