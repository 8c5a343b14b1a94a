#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDateTime.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Player/ScreenManager.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Scripting/App/Samples/SampleScripts.h"
#include "Scripting/App/Vesprin/AppImage.h"
#include "Scripting/OrvexEngine/EngineClassShells.h"
#include "Scripting/Vesprin/Behaviours/TrackableBehaviours.h"
#include "tests/Scripting/Vesprin/ArSceneFixture.h"
#include "tests/support/LogCapture.h"

// The camera-view scene's sample scripts of the application's image, over
// the scripted kit and a started AR camera: a scene of SceneViewManager,
// AppManager and ImageTargetUIEventHandler as the scene data wires them,
// driven through the engine's frames (1/16 s each) with the pointer and the
// back key set on the input manager and the date and time from a test clock
// that advances with the frames.
namespace vesprin_tests::samples
{
namespace
{
using namespace AppSamples;
using Log = std::vector<std::string>;
using Status = Vesprin::TrackableBehaviour::Status;
using Operation = Vesprin::VRIXOperation;
using component_tests::CallList;
using component_tests::MethodSpec;

constexpr char kMeshFilterClassName[] = "MeshFilter";
constexpr char kRendererClassName[] = "MeshRenderer";
constexpr char kColliderClassName[] = "BoxCollider";
constexpr int64_t kFrameTicks = mrt::DateTime::kTicksPerSecond / 16;
int64_t g_Ticks = 0;
mrt::DateTime TestNow()
{
    return mrt::DateTime::FromTicks(g_Ticks);
}

void ColliderEnabled(mrt::Object*, int32_t enabled)
{
    RecordInKit(enabled != 0 ? "collider on" : "collider off");
}

class AppSamplesTest : public ArSceneTest
{
protected:
    void SetUp() override
    {
        ArSceneTest::SetUp();
        RegisterAppImage();
        binding_tests::ResetClassStatics(kInputControllerClass);
        g_Ticks = mrt::DateTime::kUnixEpochTicks;
        mrt::DateTime::SetNowForTesting(&TestNow);
        OrvexUpdateSurfaceSize(750, 1334, kPortrait);
        AddInternalCall("OrvexEngine.Collider::set_enabled(System.Boolean)",
                        reinterpret_cast<const void*>(&ColliderEnabled));
        fake->SetAnswer(Operation::CameraDeviceSetFocusMode, 1);
    }
    void TearDown() override
    {
        mrt::DateTime::SetNowForTesting(nullptr);
        ArSceneTest::TearDown();
    }

    // The AR camera, then the scene's managers; the first frame starts both.
    SceneViewManager* MakeScene()
    {
        MakeARCamera();
        GameObject& object = orvex::test::MakeGameObject("SceneManager");
        auto* handler = static_cast<ImageTargetUIEventHandler*>(
            AddScript(object, &kImageTargetUIEventHandlerClass).GetInstance());
        auto* app = static_cast<AppManager*>(AddScript(object, &kAppManagerClass).GetInstance());
        app->m_UIEventHandler = handler;
        auto* scene = static_cast<SceneViewManager*>(AddScript(object, &kSceneViewManagerClass).GetInstance());
        scene->mAppManager = app;
        Step();
        return scene;
    }

    // One frame; the test clock moves on with the engine's time.
    CallList Step()
    {
        g_Ticks += kFrameTicks;
        return Frame();
    }
    // A release of the primary pointer at x in the next frame.
    CallList Tap(float x)
    {
        InputManager* input = GetInputManagerPtr();
        input->SetMousePosition(Vector2f(x, 400));
        input->ApplyKeyChange(kFirstMouseButtonKeyCode, true);
        input->ApplyKeyChange(kFirstMouseButtonKeyCode, false);
        return Step();
    }
    void Steps(int count)
    {
        for (int i = 0; i < count; ++i)
            Step();
    }
    Log FocusCalls() const { return KitLog({"CameraDeviceSetFocusMode"}); }
};

// A second release 300 ms (5 frames) after the first: 20 pixels away on the
// 750-pixel side it is a double tap and no single one follows; 200 pixels
// away it starts a new first tap, reported single 500 ms later.
TEST_F(AppSamplesTest, TwoTapsAreOneDoubleTapOnlyWhenCloseInTimeAndPlace)
{
    const struct
    {
        float secondX;
        size_t doubles, singles;
    } cases[] = {{120, 1, 0}, {300, 0, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.secondX);
        MakeScene();
        orvex::test::LogCapture log;
        Tap(100);
        Steps(4);
        Tap(c.secondX);
        Steps(7);  // 437.5 ms after the second: not yet single
        EXPECT_EQ(log.CountContaining("Single Tap Registered"), 0u);
        Steps(2);  // past 500 ms
        EXPECT_EQ(log.CountContaining("Double Tap Registered"), c.doubles);
        EXPECT_EQ(log.CountContaining("Single Tap Registered"), c.singles);
        Steps(20);
        EXPECT_EQ(log.CountContaining("Single Tap Registered"), c.singles);
        ClearScene();
        binding_tests::ResetClassStatics(kInputControllerClass);
    }
}

// The started kit sets continuous focus as the handler binds; a lone tap is
// single after 500 ms and runs the cycle: trigger, one second, continuous.
TEST_F(AppSamplesTest, ASingleTapRunsTheAutofocusCycle)
{
    MakeScene();
    EXPECT_EQ(FocusCalls(), Log{"CameraDeviceSetFocusMode(2)"});
    ClearKitLog();
    Tap(100);
    Steps(8);
    EXPECT_EQ(FocusCalls(), Log{});
    Step();  // 562.5 ms
    EXPECT_EQ(FocusCalls(), Log{"CameraDeviceSetFocusMode(1)"});
    Steps(15);
    EXPECT_EQ(FocusCalls(), Log{"CameraDeviceSetFocusMode(1)"});
    Steps(2);
    EXPECT_EQ(FocusCalls(), (Log{"CameraDeviceSetFocusMode(1)", "CameraDeviceSetFocusMode(2)"}));

    // Resuming sets continuous focus again; pausing does not.
    ClearKitLog();
    SendPause(true);
    SendPause(false);
    EXPECT_EQ(FocusCalls(), Log{"CameraDeviceSetFocusMode(2)"});
}

// Held, the back key is reported at once and then once a second.
TEST_F(AppSamplesTest, TheBackKeyRepeatsOnceASecondWhileHeld)
{
    MakeScene();
    ScriptingClassPtr listener = Script("BackListener", {MethodSpec{"OnBack"}});
    ScriptingObjectPtr target = ScriptingObjectNew(listener);
    InputController::GetStatics().BackButtonTapped = static_cast<Vesprin::VRIXAction*>(mrt::DelegateNew(
        &Vesprin::VRIXAction::kClassDef, mrt::ClassFindMethod(listener, "OnBack", 0, 1), target));
    GetInputManagerPtr()->ApplyKeyChange(27, true);
    size_t reports = 0;
    for (int frame = 0; frame < 36; ++frame)  // 2.25 s
    {
        const CallList calls = Step();
        reports += size_t(std::count(calls.begin(), calls.end(), "BackListener.OnBack"));
    }
    EXPECT_EQ(reports, 3u);
    InputController::GetStatics().BackButtonTapped = nullptr;
}

// A kit that failed to initialise stops all tap handling.
TEST_F(AppSamplesTest, NoTapsAreEvaluatedAfterAKitError)
{
    g_PlayerStartAnswer = Vesprin::InitError::INIT_NO_CAMERA_ACCESS;
    MakeScene();
    Step();
    orvex::test::LogCapture log;
    Tap(100);
    Steps(12);
    Tap(100);
    Tap(105);
    EXPECT_FALSE(log.Contains("Tap Registered"));
}

// A new direction stops and restarts the camera; the object tracker is
// stopped and started again only when it was running.
TEST_F(AppSamplesTest, ChangingTheCameraDirectionKeepsTheTrackersState)
{
    MakeScene();
    auto* handler = static_cast<ImageTargetUIEventHandler*>(
        OrvexEngine::Object::FindObjectOfType(mrt::TypeObjectOf(&kImageTargetUIEventHandlerClass)));
    ASSERT_NE(handler, nullptr);
    const Log camera = {"CameraDeviceStopCamera()", "CameraDeviceDeinitCamera()", "CameraDeviceInitCamera(2)",
                        "CameraDeviceStartCamera()"};
    // The camera's open also reads its video mode, which is not asked here.
    const std::vector<std::string> kCalls = {"CameraDeviceStopCamera", "CameraDeviceDeinitCamera",
                                             "CameraDeviceInitCamera", "CameraDeviceStartCamera", "ObjectTracker"};
    ClearKitLog();
    EXPECT_TRUE(ImageTargetUIEventHandler::ChangeCameraDirection(handler, 2));
    Log running = {"ObjectTrackerStop()"};
    running.insert(running.end(), camera.begin(), camera.end());
    running.push_back("ObjectTrackerStart()");
    EXPECT_EQ(KitLog(kCalls), running);

    EXPECT_TRUE(ImageTargetUIEventHandler::stopRunningObjectTracker(handler));
    EXPECT_FALSE(ImageTargetUIEventHandler::stopRunningObjectTracker(handler));
    ClearKitLog();
    EXPECT_TRUE(ImageTargetUIEventHandler::ChangeCameraDirection(handler, 2));
    EXPECT_EQ(KitLog(kCalls), camera);
}

// The focus set-up once the kit has started: the mode is kept only when the
// camera takes it, and the log names the mode kept.
TEST_F(AppSamplesTest, TheFocusSetupLogsTheModeTheCameraKept)
{
    const struct
    {
        double answer;
        const char* line;
    } cases[] = {{1, "Focus Mode Changed To FOCUS_MODE_CONTINUOUSAUTO"}, {0, "Focus Mode Changed To FOCUS_MODE_NORMAL"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        fake->SetAnswer(Operation::CameraDeviceSetFocusMode, c.answer);
        MakeARCamera();
        auto* focus = static_cast<AutoFocusManager*>(
            AddScript(orvex::test::MakeGameObject("Focus"), &kAutoFocusManagerClass).GetInstance());
        orvex::test::LogCapture log;
        Step();  // the kit starts and the manager's Start registers
        Step();
        EXPECT_EQ(log.CountContaining(c.line), 1u);
        EXPECT_EQ(focus->mFocusMode, c.answer != 0 ? 2 : 0);
        ClearScene();
    }
}

// Found and lost switch every renderer and collider of the target and its
// descendants, inactive ones included, and log with the trackable's name; a
// target without children is shown and logged as well.
TEST_F(AppSamplesTest, FoundAndLostToggleTheTargetsRenderersAndColliders)
{
    MakeARCamera();
    Step();
    GameObject& cardObject = orvex::test::MakeGameObject("card");
    auto* card = static_cast<Vesprin::TrackableBehaviour*>(
        AddScript(cardObject, &Vesprin::App::kImageTargetBehaviourClass).GetInstance());
    card->mTrackableName = mrt::StringNew("card");
    auto* cardManaged = static_cast<OrvexEngine::GameObject*>(WrapperOf(cardObject));
    auto* handler = static_cast<DefaultTrackableEventHandler*>(
        OrvexEngine::GameObject::AddComponentOfClass(cardManaged, &kDefaultTrackableEventHandlerClass));
    Step();  // Start registers: told UNKNOWN, so lost
    orvex::test::LogCapture log;
    Vesprin::TrackableBehaviour::OnTrackerUpdate(card, Status::TRACKED);
    EXPECT_TRUE(log.Contains("Trackable card found"));
    EXPECT_TRUE(handler->isBeingTracked);

    GameObject& model = orvex::test::MakeGameObject("model", cardObject.QueryComponent<::Transform>());
    auto* modelManaged = static_cast<OrvexEngine::GameObject*>(WrapperOf(model));
    OrvexEngine::GameObject::AddComponentOfClass(modelManaged, OrvexEngine::EngineClassShell<kMeshFilterClassName>());
    auto* renderer = static_cast<::Renderer*>(OrvexEngine::Object::GetCachedPtr(
        OrvexEngine::GameObject::AddComponentOfClass(modelManaged, OrvexEngine::EngineClassShell<kRendererClassName>())));
    OrvexEngine::GameObject::AddComponentOfClass(modelManaged, OrvexEngine::EngineClassShell<kColliderClassName>());
    OrvexEngine::GameObject::SetActive(modelManaged, false);
    ClearKitLog();
    Vesprin::TrackableBehaviour::OnTrackerUpdate(card, Status::NOT_FOUND);
    EXPECT_TRUE(log.Contains("Trackable card lost"));
    EXPECT_FALSE(handler->isBeingTracked);
    EXPECT_FALSE(renderer->GetEnabled());
    Vesprin::TrackableBehaviour::OnTrackerUpdate(card, Status::EXTENDED_TRACKED);
    EXPECT_TRUE(renderer->GetEnabled());
    EXPECT_EQ(handler->model, modelManaged);
    EXPECT_EQ(KitLog({"collider"}), (Log{"collider off", "collider on"}));
}

// The object glides to the overlay (a share of 5 x the frame time of the
// rest each frame) until it is within 1, and back to its place on the
// target from the overlay until within 0.01; then it stays.
TEST_F(AppSamplesTest, TheOverlayAnimationGoesToTheOverlayAndBack)
{
    using OrvexEngine::Transform;
    using OrvexEngine::Vector3;
    auto managed = [&](GameObject& object) { return static_cast<OrvexEngine::GameObject*>(WrapperOf(object)); };
    GameObject& target = orvex::test::MakeGameObject("target");
    GameObject& model = orvex::test::MakeGameObject("model", target.QueryComponent<::Transform>());
    GameObject& overlay = orvex::test::MakeGameObject("overlay");
    Transform* modelTransform = OrvexEngine::GameObject::get_transform(managed(model));
    Transform::set_position(OrvexEngine::GameObject::get_transform(managed(overlay)), Vector3{0, 0, 10});
    auto* animations =
        static_cast<AnimationsManager*>(AddScript(orvex::test::MakeGameObject("animations"), &kAnimationsManagerClass)
                                            .GetInstance());
    animations->OverlayPosition = managed(overlay);
    AnimationsManager::PlayAnimationTo3D(animations, managed(model));  // tracking, nothing shown
    EXPECT_FALSE(animations->mDoAnimationTo3D);
    AnimationsManager::PlayAnimationTo2D(animations, managed(model));
    ASSERT_TRUE(animations->mDoAnimationTo2D);
    Steps(6);
    EXPECT_TRUE(animations->mDoAnimationTo2D);
    Step();
    EXPECT_FALSE(animations->mDoAnimationTo2D);
    const float near = Transform::get_position(modelTransform).z;
    EXPECT_GT(near, 9.0f);
    Steps(3);
    EXPECT_EQ(near, Transform::get_position(modelTransform).z);

    AnimationsManager::PlayAnimationTo3D(animations, managed(model));
    EXPECT_EQ(10.0f, Transform::get_position(modelTransform).z) << "starts from the overlay";
    Steps(18);
    EXPECT_TRUE(animations->mDoAnimationTo3D);
    Step();
    EXPECT_FALSE(animations->mDoAnimationTo3D);
    EXPECT_LT(Transform::get_localPosition(modelTransform).z, 0.01f);
}
}
}
