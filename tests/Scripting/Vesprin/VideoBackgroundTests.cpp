#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Transform/Transform.h"
#include "Scripting/OrvexEngine/CameraDisplay.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/Vesprin/Behaviours/BackgroundPlaneBehaviour.h"
#include "Scripting/Vesprin/Behaviours/OrvexCameraExtensions.h"
#include "Scripting/Vesprin/Behaviours/SceneBehaviours.h"
#include "tests/Scripting/Vesprin/ArSceneFixture.h"
#include "tests/support/SceneBuilder.h"

// The video camera's background component under the AR camera: the plane's
// depth kept inside the camera's clip planes, the eye's skew, and the
// plane hidden and the output cleared for a while after a reset.
namespace vesprin_tests
{
namespace
{
using Background = Vesprin::VideoBackgroundAbstractBehaviour;
using Vesprin::BackgroundPlaneAbstractBehaviour;
using Vesprin::OrvexCameraExtensions;

ScriptingClassPtr ResetVideoBackgroundClass()
{
    static const ScriptingClassPtr klass = orvex::test::AddTestClass(
        script_tests::kScripts, "Game", "ResetVideoBackground", &Background::kClassDef, 0);
    return klass;
}
ScriptingClassPtr ResetBackgroundPlaneClass()
{
    static const ScriptingClassPtr klass = orvex::test::AddTestClass(
        script_tests::kScripts, "Game", "ResetBackgroundPlane", &BackgroundPlaneAbstractBehaviour::kClassDef, 0);
    return klass;
}

bool Enabled(OrvexEngine::Renderer* renderer)
{
    return static_cast<::Renderer*>(reinterpret_cast<ScriptingObjectWithCachedPtr*>(renderer)->m_CachedPtr)->GetEnabled();
}

class VesprinVideoBackground : public ArSceneTest
{
protected:
    void SetUp() override
    {
        ArSceneTest::SetUp();
        behaviour = MakeARCamera();
        ::Camera& camera = orvex::test::MakeCamera("VideoCamera");
        camera.GetGameObject().QueryComponent<::Transform>()->SetParent(arCamera->GetGameObject().QueryComponent<::Transform>());
        ::GameObject& planeObject =
            orvex::test::MakeGameObject("BackgroundPlane", camera.GetGameObject().QueryComponent<::Transform>());
        plane = static_cast<BackgroundPlaneAbstractBehaviour*>(
            AddScript(planeObject, ResetBackgroundPlaneClass()).GetInstance());
        BackgroundPlaneAbstractBehaviour::Ctor(plane);
        BackgroundPlaneAbstractBehaviour::Start(plane);
        renderer = static_cast<OrvexEngine::Renderer*>(OrvexEngine::GameObject::AddComponentOfClass(
            OrvexEngine::Component::get_gameObject(plane), script_tests::EngineClass("MeshRenderer")));
        background = static_cast<Background*>(AddScript(camera.GetGameObject(), ResetVideoBackgroundClass()).GetInstance());
    }

    B* behaviour = nullptr;
    BackgroundPlaneAbstractBehaviour* plane = nullptr;
    OrvexEngine::Renderer* renderer = nullptr;
    Background* background = nullptr;
};

TEST_F(VesprinVideoBackground, TheDepthStaysInsideTheClipPlanesAndReachesThePlane)
{
    ASSERT_EQ(background->mVRIXAbstractBehaviour, behaviour);
    ASSERT_EQ(background->mBackgroundBehaviour, plane);
    ASSERT_NE(background->mCamera, nullptr);
    const float far = OrvexCameraExtensions::GetMaxDepthForVideoBackground(background->mCamera);
    const float near = OrvexCameraExtensions::GetMinDepthForVideoBackground(background->mCamera);
    EXPECT_EQ(background->mStereoDepth, far);
    const struct
    {
        float depth, stored;
    } table[] = {{std::numeric_limits<float>::infinity(), far}, {1e9f, far}, {0, near}, {-3, near}, {10, 10}};
    for (const auto& c : table)
    {
        SCOPED_TRACE(c.depth);
        Background::SetStereoDepth(background, c.depth);
        EXPECT_EQ(background->mStereoDepth, c.stored);
        EXPECT_EQ(plane->mStereoDepth, c.stored);
    }
    // The eye half a unit to the right: its frustum is skewed to meet the
    // other eye's at the depth.
    OrvexEngine::Transform::set_localPosition(OrvexEngine::Component::get_transform(background),
                                              OrvexEngine::Vector3{0.5f, 0, 0});
    const OrvexEngine::Matrix4x4 before = OrvexEngine::Camera::get_projectionMatrix(background->mCamera);
    Background::ApplyStereoDepthToMatrices(background);
    const OrvexEngine::Matrix4x4 after = OrvexEngine::Camera::get_projectionMatrix(background->mCamera);
    EXPECT_FLOAT_EQ(after.Get(0, 2), 0.5f / ((-1.0f / before.Get(0, 0)) * 10.0f));
    EXPECT_EQ(after.Get(1, 1), before.Get(1, 1));
}

// A reset hides the plane until the fifth new kit frame and clears the
// next 16 rendered frames to black; a second reset does not add the
// renderer twice.
TEST_F(VesprinVideoBackground, AResetHidesThePlaneForFiveFramesAndClearsSixteen)
{
    Background::ResetBackgroundPlane(background, true);
    Background::ResetBackgroundPlane(background, true);
    EXPECT_FALSE(Enabled(renderer));
    EXPECT_EQ(mrt::HashSetCount(background->mDisabledMeshRenderers), 1);
    EXPECT_EQ(background->mClearBuffers, 16);
    EXPECT_EQ(background->mSkipStateUpdates, 5);
    for (int frame = 1; frame <= 5; ++frame)
    {
        SCOPED_TRACE(frame);
        Background::ResetBackgroundPlane(background, false);
        EXPECT_EQ(Enabled(renderer), frame == 5);
    }
    EXPECT_EQ(mrt::HashSetCount(background->mDisabledMeshRenderers), 0);
    for (int frame = 0; frame < 17; ++frame)
        Background::OnPostRender(background);
    EXPECT_EQ(background->mClearBuffers, 0);

    // Without a plane only the counters are set.
    background->mBackgroundBehaviour = nullptr;
    Background::ResetBackgroundPlane(background, true);
    EXPECT_EQ(background->mClearBuffers, 16);
    EXPECT_TRUE(Enabled(renderer));
}

// The AR camera's update ends with the begin event (through the callback
// the component registered), the camera's post-render with the end event;
// neither before the AR camera has started. Destroying the component takes
// its callback back.
TEST_F(VesprinVideoBackground, RenderEventsBracketTheCamerasDrawOnceStarted)
{
    PluginEvents().clear();
    ASSERT_NE(behaviour->mRenderOnUpdate, nullptr);
    behaviour->mHasStarted = false;
    Vesprin::VRIXAction::Invoke(behaviour->mRenderOnUpdate);
    Background::OnPostRender(background);
    EXPECT_TRUE(PluginEvents().empty());
    behaviour->mHasStarted = true;
    Vesprin::VRIXAction::Invoke(behaviour->mRenderOnUpdate);
    Background::OnPostRender(background);
    EXPECT_EQ(PluginEvents(), (std::vector<int32_t>{102, 104}));
    behaviour->mHasStarted = false;
    Background::OnDestroy(background);
    EXPECT_EQ(behaviour->mRenderOnUpdate, nullptr);
}
}
}
