/*
 * Plays the life of an AR camera frame by frame and compares the ordered log of kit calls with the
 * expected sequence, from start, failure and pause to disabling, tracker release and destruction.
 * The callbacks and the event handler defined here write into that same log, so their place among
 * the kit's calls can be checked. A test usually builds the camera, registers its listeners,
 * clears the log, runs a frame or sends a pause, and then picks entries with KitLog. Entries that
 * match none of the names given there are not compared, so a new call goes unnoticed until its
 * name is listed. The last test needs no scene and checks how the engine's version is passed on.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Scripting/Vesprin/Behaviours/TrackableBehaviours.h"
#include "tests/Scripting/Vesprin/ArSceneFixture.h"
#include "Scripting/Vesprin/Runtime/VRIXOrvex.h"
#include "tests/support/LogCapture.h"

namespace vesprin_tests::scene
{
namespace
{
using namespace Vesprin;

// Callbacks and a tracker event handler that write into the kit's log.
void InitializedCallback() { RecordInKit("callback initialized"); }
void StartedCallback() { RecordInKit("callback started"); }
void UpdatedCallback() { RecordInKit("callback trackables updated"); }
void RenderCallback() { RecordInKit("callback render"); }
// The code becomes part of the entry: a refused camera access arrives as "callback error -3".
void ErrorCallback(int32_t code) { RecordInKit("callback error " + std::to_string(code)); }
// The pause and the resume come through this one callback, told apart by the flag.
void PauseCallback(bool paused) { RecordInKit(paused ? "callback pause" : "callback resume"); }
// Callback finds a method by the name given here, so a renamed entry must be renamed in the tests
// too.
const mrt::MethodDef kCallbackMethods[] = {
    mrt::StaticMethod<&InitializedCallback>("Initialized"), mrt::StaticMethod<&StartedCallback>("Started"),
    mrt::StaticMethod<&UpdatedCallback>("Updated"),         mrt::StaticMethod<&RenderCallback>("Render"),
    mrt::StaticMethod<&ErrorCallback>("Error"),             mrt::StaticMethod<&PauseCallback>("Pause")};
// The methods are static, so the class needs no fields beyond those of a plain object and no
// instance is made of it.
const mrt::ClassDef kCallbacksClass = {.nameSpace = "Game",
                                       .name = "SceneCallbacks",
                                       .parent = &mrt::kObjectClass,
                                       .elementType = mrt::kTypeClass,
                                       .instanceSize = sizeof(mrt::Object),
                                       .methods = kCallbackMethods,
                                       .methodCount = MRT_COUNT(kCallbackMethods)};
// Wraps one of the static methods above in a managed delegate of type D; the target is null
// because a static method has no object. The compiler cannot match D to the method, so the caller
// must: InitErrorAction goes with "Error", which takes a code, and PauseAction with "Pause", which
// takes a flag.
template<class D>
D* Callback(const char* name)
{
    return static_cast<D*>(mrt::DelegateNew(&D::kClassDef, mrt::ClassFindMethod(&kCallbacksClass, name, -1, 2), nullptr));
}

// The slots stand in the interface's order, initialized before updated. They ignore the object
// they are called on, so two handlers write the same text and are told apart only by the number of
// entries.
const ITrackerEventHandler::Slots kHandlerSlots = {[](mrt::Object*) { RecordInKit("handler initialized"); },
                                                   [](mrt::Object*) { RecordInKit("handler updated"); }};
// A pair of nulls ends the table.
const mrt::DispatchTable kHandlerTables[] = {{&ITrackerEventHandler::kClassDef, &kHandlerSlots}, {nullptr, nullptr}};
const mrt::ClassDef* const kHandlerInterfaces[] = {&ITrackerEventHandler::kClassDef, nullptr};
// The interface list says what the class implements and the dispatch table says which functions to
// call for it; a handler needs both.
const mrt::ClassDef kHandlerClass = {.nameSpace = "Game",
                                     .name = "SceneHandler",
                                     .parent = &mrt::kObjectClass,
                                     .elementType = mrt::kTypeClass,
                                     .instanceSize = sizeof(mrt::Object),
                                     .interfaces = kHandlerInterfaces,
                                     .dispatchTables = kHandlerTables};

typedef std::vector<std::string> Log;

class VesprinArScene : public ArSceneTest
{
protected:
    // A started scene: the AR camera's Start and first Update have run.
    B* StartedCamera()
    {
        B* camera = MakeARCamera();
        // A single frame runs both Start and the first Update.
        Frame();
        EXPECT_TRUE(B::get_HasStarted(camera));
        // Drops the start-up entries, so a test sees only what it causes itself.
        ClearKitLog();
        return camera;
    }
    // Looks the tracker up by its class in the current tracker manager. It creates none, so the
    // tracker must have been initialised before.
    static Tracker* TrackerOf(const mrt::ClassDef* type)
    {
        return TrackerManager::GetTracker(TrackerManager::get_Instance(), type);
    }
};

// Names to pass to KitLog: an empty result for this list means that neither the camera nor one of
// these trackers was called.
const std::vector<std::string> kCameraAndTrackers = {"CameraDevice", "MarkerTracker", "ObjectTracker", "TextTracker",
                                                     "SmartTerrainTracker", "TrackerManager"};

TEST_F(VesprinArScene, StartBringsTheKitUpInOrderAndTheFirstFrameFollows)
{
    B* camera = MakeARCamera();
    // The two settings come back in the log below: the back camera as CameraDeviceInitCamera(1),
    // the three targets as VrixSetHint(0, 3).
    camera->CameraDirection = CameraDevice::CameraDirection::CAMERA_BACK;
    camera->MaxSimultaneousImageTargets = 3;
    B::RegisterVRIXInitializedCallback(camera, Callback<VRIXAction>("Initialized"));
    B::RegisterVRIXStartedCallback(camera, Callback<VRIXAction>("Started"));
    B::RegisterTrackerEventHandler(camera, mrt::ObjectNew(&kHandlerClass));
    EXPECT_EQ(KitLog({"callback", "handler"}), Log{});  // nothing has happened yet
    ClearKitLog();

    orvex::test::LogCapture log;
    Frame();
    // One frame holds the whole start and the first update. Initialized callbacks run after the
    // frame state is registered but before the camera opens; handlers follow once the trackers
    // run, and started callbacks come last. Player.Update and UpdateVRIX belong to the update that
    // follows in the same frame.
    EXPECT_EQ(KitLog({"Player.", "SetApplicationEnvironment", "EyewearIsSupported", "TrackerManagerInitTracker",
                      "VrixSetHint", "InitFrameState", "callback", "handler", "CameraDevice", "MarkerTrackerStart",
                      "ObjectTrackerStart", "UpdateVRIX"}),
              (Log{"Player.InitializePlatform", "SetApplicationEnvironment(5, 1, 1)", "Player.Start",
                   "EyewearIsSupportedDeviceDetected()", "TrackerManagerInitTracker(8)",
                   "TrackerManagerInitTracker(7)",
                   // The view asks whether the device is eyewear before it chooses mono.
                   "EyewearIsSupportedDeviceDetected()", "VrixSetHint(0, 3)", "VrixSetHint(1, 1)",
                   "VrixSetHint(2, 0)", "InitFrameState(ptr)", "callback initialized", "CameraDeviceInitCamera(1)",
                   // The camera's open fits the background to its video mode, as the first frame does.
                   "CameraDeviceGetVideoMode(-1, ptr)", "CameraDeviceSelectVideoMode(-1)", "CameraDeviceStartCamera()",
                   "MarkerTrackerStart()", "ObjectTrackerStart()", "handler initialized", "callback started",
                   "Player.Update", "CameraDeviceGetVideoMode(-1, ptr)", "UpdateVRIX(null, 0, ptr, 0)"}));
    EXPECT_TRUE(log.Contains("VRIX initialization successful"));
    EXPECT_TRUE(B::get_HasStarted(camera));
    EXPECT_EQ(VRIXManagerImpl::get_ARCameraTransform(Manager()), OrvexEngine::Component::get_transform(camera));

    // Registered after the start: told at once, and only the newcomer.
    ClearKitLog();
    // The "Render" method is used as a started callback so that its entry differs from that of the
    // first one; "callback started" would show that the old listener was told again.
    B::RegisterVRIXStartedCallback(camera, Callback<VRIXAction>("Render"));
    B::RegisterTrackerEventHandler(camera, mrt::ObjectNew(&kHandlerClass));
    EXPECT_EQ(KitLog({"callback", "handler"}), (Log{"callback render", "handler initialized"}));
}

TEST_F(VesprinArScene, AFailedNativeInitialisationStartsNothingAndUpdateIdles)
{
    // Set before the first frame, because the native start is asked for its answer there.
    g_PlayerStartAnswer = InitError::INIT_NO_CAMERA_ACCESS;
    B* camera = MakeARCamera();
    B::RegisterVRIXInitErrorCallback(camera, Callback<InitErrorAction>("Error"));
    B::RegisterVRIXInitializedCallback(camera, Callback<VRIXAction>("Initialized"));
    B::RegisterVRIXStartedCallback(camera, Callback<VRIXAction>("Started"));
    B::RegisterRenderOnUpdateCallback(camera, Callback<VRIXAction>("Render"));
    ClearKitLog();
    orvex::test::LogCapture log;
    // Three frames, yet one error message and one callback: the failed start is not tried again.
    for (int frame = 0; frame < 3; ++frame)
        Frame();
    EXPECT_EQ(log.CountContaining("VRIX initialization failed"), 1u);
    EXPECT_FALSE(log.Contains("VRIX initialization successful"));
    EXPECT_EQ(KitLog({"callback"}), Log{"callback error -3"});
    EXPECT_EQ(KitLog(kCameraAndTrackers), Log{});
    // Update does not reach the kit either, and the render callback registered above stays silent.
    EXPECT_EQ(KitLog({"Player.Update", "UpdateVRIX", "InitFrameState"}), Log{});
    EXPECT_FALSE(B::get_HasStarted(camera));

    ClearKitLog();  // a later registrant hears the code at once
    B::RegisterVRIXInitErrorCallback(camera, Callback<InitErrorAction>("Error"));
    // The late error callback is answered at once, while this one gets nothing because the kit
    // never started.
    B::RegisterVRIXStartedCallback(camera, Callback<VRIXAction>("Started"));
    EXPECT_EQ(KitLog({"callback"}), Log{"callback error -3"});
}

TEST_F(VesprinArScene, OnlyFramesWithResultsReachTheHandlersButEveryFrameRenders)
{
    B* camera = StartedCamera();
    B::RegisterTrackerEventHandler(camera, mrt::ObjectNew(&kHandlerClass));
    B::RegisterTrackablesUpdatedCallback(camera, Callback<VRIXAction>("Updated"));
    B::RegisterRenderOnUpdateCallback(camera, Callback<VRIXAction>("Render"));
    ClearKitLog();
    // No state is queued, so this frame calls neither the handler nor the updated callback.
    Frame();
    EXPECT_EQ(KitLog({"callback", "handler"}), Log{"callback render"});

    ClearKitLog();
    fake->QueueFrame(orvex::test::FakeVrixWrapper::Frame{.frameIndex = 1, .trackables = {Result(4, 3)}});
    Frame();
    const Log order = KitLog({"UpdateVRIX", "callback", "handler updated"});
    // The kit's update comes first, then the handler, the updated callback and the render
    // callback.
    ASSERT_EQ(order.size(), 4u);
    // Compares only the beginning of the entry, so the arguments of the call do not matter here.
    EXPECT_EQ(order[0].rfind("UpdateVRIX", 0), 0u);
    EXPECT_EQ((Log{order[1], order[2], order[3]}),
              (Log{"handler updated", "callback trackables updated", "callback render"}));
}

TEST_F(VesprinArScene, PauseAndDisablingRestartWhatEachStopped)
{
    B* camera = StartedCamera();
    B::RegisterOnPauseCallback(camera, Callback<PauseAction>("Pause"));

    // Pause with the object tracker running and the marker tracker stopped.
    TrackerOf(&MarkerTracker::kClassDef)->Stop();
    ClearKitLog();
    Clears().clear();
    SendPause(true);
    // The game hears of the pause while the kit still runs. The tracker stops before the camera
    // that feeds it, and the player is paused last.
    EXPECT_EQ(KitLog({"callback", "CameraDevice", "ObjectTrackerStop", "Player."}),
              (Log{"callback pause", "ObjectTrackerStop()", "CameraDeviceStopCamera()", "CameraDeviceDeinitCamera()",
                   "Player.OnPause"}));
    // Pausing clears the screen to opaque black.
    EXPECT_EQ(Clears(), Log{"colour 0,0,0,255"});
    EXPECT_FALSE(B::get_HasStarted(camera));
    ClearKitLog();
    SendPause(false);
    // The player resumes first and the game is told last, when the kit runs again.
    // MarkerTrackerStart is in the list to show that a tracker stopped before the pause stays
    // stopped.
    EXPECT_EQ(KitLog({"callback", "CameraDevice", "MarkerTrackerStart", "ObjectTrackerStart", "Player."}),
              (Log{"Player.OnResume", "CameraDeviceInitCamera(0)", "CameraDeviceGetVideoMode(-1, ptr)",
                   "CameraDeviceSelectVideoMode(-1)", "CameraDeviceStartCamera()", "ObjectTrackerStart()",
                   "callback resume"}));
    EXPECT_TRUE(B::get_HasStarted(camera));

    // Disabling remembers its own: now only the object tracker runs; then
    // a pause while disabled neither stops nor restarts the kit.
    arCamera->SetEnabled(false);
    EXPECT_FALSE(B::get_HasStarted(camera));
    ClearKitLog();
    SendPause(true);
    SendPause(false);
    EXPECT_EQ(KitLog(kCameraAndTrackers), Log{});
    // The player still hears of the pause and the resume, though the camera and the trackers are
    // left alone.
    EXPECT_EQ(KitLog({"Player."}), (Log{"Player.OnPause", "Player.OnResume"}));
    EXPECT_FALSE(B::get_HasStarted(camera));
    arCamera->SetEnabled(true);
    // Enabling starts what disabling had stopped; the pause in between has not overwritten that
    // memory.
    EXPECT_EQ(KitLog({"MarkerTrackerStart", "ObjectTrackerStart"}), Log{"ObjectTrackerStart()"});
    EXPECT_TRUE(B::get_HasStarted(camera));
}

TEST_F(VesprinArScene, ARequestedDeinitStopsAndRestartsTheKitInsideOneFrame)
{
    B* camera = StartedCamera();
    TrackerManager* trackers = TrackerManager::get_Instance();
    // The start does not bring up this tracker, so the test initialises it here. Its builder is
    // initialised as well, so that there is one to release.
    auto* terrain = static_cast<SmartTerrainTrackerImpl*>(TrackerManager::InitTracker<SmartTerrainTracker>(trackers));
    ASSERT_NE(terrain, nullptr);
    ASSERT_TRUE(SmartTerrainBuilderImpl::Init(SmartTerrainTrackerImpl::get_SmartTerrainBuilder(terrain)));
    B::RequestDeinitTrackerNextFrame<SmartTerrainTracker>(camera);
    B::RequestDeinitTrackerNextFrame<ObjectTrackerImpl>(camera);  // not a tracker type the request knows
    ClearKitLog();
    // Capturing begins after both requests, so the message about the unknown type must come from
    // the frame that carries them out.
    orvex::test::LogCapture log;
    Frame();
    // The camera is stopped around the release, and the builder goes before the tracker that owns
    // it. The camera then starts again and the frame goes on with its normal update.
    EXPECT_EQ(KitLog({"CameraDeviceStopCamera", "CameraDeviceStartCamera", "SmartTerrainTrackerDeinitBuilder",
                      "TrackerManagerDeinitTracker", "Player.Update", "UpdateVRIX"}),
              (Log{"CameraDeviceStopCamera()", "SmartTerrainTrackerDeinitBuilder()", "TrackerManagerDeinitTracker(10)",
                   "CameraDeviceStartCamera()", "Player.Update", "UpdateVRIX(null, 0, ptr, 0)"}));
    EXPECT_EQ(log.CountContaining("Could not deinitialize tracker. Unknown tracker type."), 1u);
    EXPECT_EQ(TrackerManager::GetTracker<SmartTerrainTracker>(trackers), nullptr);
    EXPECT_TRUE(B::get_HasStarted(camera));

    ClearKitLog();  // the request is done
    // A second frame shows that the request was cleared and does not stop the camera again.
    Frame();
    EXPECT_EQ(KitLog(kCameraAndTrackers), Log{});
}

TEST_F(VesprinArScene, DestructionStopsReleasesAndDeinitialisesInOrder)
{
    StartedCamera();
    TrackerManager* trackers = TrackerManager::get_Instance();
    // Text and terrain trackers join the two from the start, so the order of release can be
    // checked for four of them.
    TrackerManager::InitTracker<TextTracker>(trackers);
    auto* terrain = static_cast<SmartTerrainTrackerImpl*>(TrackerManager::InitTracker<SmartTerrainTracker>(trackers));
    SmartTerrainBuilderImpl::Init(SmartTerrainTrackerImpl::get_SmartTerrainBuilder(terrain));
    // Disabling first moves its own stops out of the log, which is cleared next. What remains is
    // the work of the destruction alone.
    arCamera->SetEnabled(false);
    ClearKitLog();
    DestroyGameObjectHierarchy(arCamera->GetGameObject());
    // Every tracker is stopped before the frame state is released, and only then are they
    // deinitialised one by one, the terrain builder just before its tracker. The player goes last,
    // as the calls before it still need the kit.
    EXPECT_EQ(KitLog({"ObjectTrackerStop", "MarkerTrackerStop", "TextTrackerStop", "SmartTerrainTracker",
                      "DeinitFrameState", "TrackerManagerDeinitTracker", "Player."}),
              (Log{"ObjectTrackerStop()", "MarkerTrackerStop()", "TextTrackerStop()", "SmartTerrainTrackerStop()",
                   "DeinitFrameState(ptr)", "TrackerManagerDeinitTracker(8)", "TrackerManagerDeinitTracker(7)",
                   "TrackerManagerDeinitTracker(9)", "SmartTerrainTrackerDeinitBuilder()",
                   "TrackerManagerDeinitTracker(10)", "Player.OnDestroy", "Player.Dispose"}));
    EXPECT_FALSE(VRIXManagerImpl::get_Initialized(Manager()));
}

// A trackable behaviour that may be the scene's origin, and one that may not.
const mrt::ClassDef kOriginClass = {.nameSpace = "Game",
                                    .name = "SceneOrigin",
                                    .parent = &ImageTargetAbstractBehaviour::kClassDef,
                                    .elementType = mrt::kTypeClass,
                                    .instanceSize = sizeof(ImageTargetAbstractBehaviour)};

TEST_F(VesprinArScene, AWorldCentreOfTheWrongTypeIsDroppedSilentlyAtStart)
{
    // Two whole scenes in one test. The kit's statics outlive a scene, so they are reset between
    // the rounds, and the fake is installed again after that reset.
    for (bool rightType : {true, false})
    {
        ClearScene();
        ResetKitStatics();
        fake->Install();
        B* camera = MakeARCamera();
        // The wrong type is the camera behaviour's own class: a behaviour, but not a trackable
        // one.
        auto* centre = static_cast<OrvexEngine::MonoBehaviour*>(
            mrt::ObjectNew(rightType ? &kOriginClass : &B::kClassDef));
        camera->mWorldCenter = centre;
        camera->mWorldCenterMode = VRIXManager::WorldCenterMode::SPECIFIC_TARGET;
        orvex::test::LogCapture log;
        Frame();
        // The mode is passed on even when the centre is dropped.
        EXPECT_EQ(VRIXManagerImpl::get_WorldCenterMode(Manager()), VRIXManager::WorldCenterMode::SPECIFIC_TARGET);
        EXPECT_EQ(VRIXManagerImpl::get_WorldCenter(Manager()),
                  rightType ? static_cast<TrackableBehaviour*>(centre) : nullptr);
        // Dropping the centre leaves no message about it in the log.
        EXPECT_FALSE(log.Contains("SetWorldCenter"));
    }
}

TEST_F(VesprinArScene, EyewearSwitchesTheBackgroundAndSettlesStereoOnce)
{
    fake->SetAnswer(Operation::EyewearIsSupportedDeviceDetected, 1);
    fake->SetAnswer(Operation::EyewearIsSeeThru, 1);
    fake->SetAnswer(Operation::EyewearGetScreenOrientation, 3);
    fake->SetAnswer(Operation::EyewearIsStereoCapable, 1);
    B* camera = MakeARCamera();
    // Any value but zero will do, so that the reset to 0 below can be seen.
    camera->mCameraOffset = 0.06f;
    orvex::test::LogCapture log;
    // Two frames, so that the counts of one below prove the settling is not repeated.
    Frame();
    Frame();
    EXPECT_TRUE(log.Contains("Detected supported Eyewear device"));
    EXPECT_TRUE(log.Contains("Disabling video background rendering"));
    // The orientation in effect is named: the portrait surface of the
    // fixture's screen turns only when the shell rotates it.
    EXPECT_EQ(fake->CountOf("EyewearGetScreenOrientation"), 1u);
    EXPECT_TRUE(log.Contains("Set screen orientation for Eyewear to Portrait"));
    EXPECT_EQ(camera->mCameraOffset, 0.0f);
    // The see-through answer is what turns the background off.
    EXPECT_FALSE(camera->mRenderVideoBackground);
    // One camera only: the warning once, stereo left off.
    EXPECT_EQ(log.CountContaining("Device is a stereo capable eyewear device, but only one camera has been set up."), 1u);
    EXPECT_EQ(fake->CountOf("EyewearSetStereo"), 0u);
}
// The version the engine reports. The native takes no arguments, so the test hands it the value
// through this global.
const char* g_Version = "";
mrt::String* VersionNative()
{
    return mrt::StringNew(g_Version);
}

// Uses the plain kit fixture, because passing on the version needs no AR scene.
class VesprinEngineGlue : public VesprinTest
{
};

TEST_F(VesprinEngineGlue, TheKitHearsTheEnginesVersionAsThreeNumbers)
{
    // Puts the test's own native behind the version property, so each row can choose the text.
    AddInternalCall("OrvexEngine.Application::get_orvexVersion", reinterpret_cast<const void*>(&VersionNative));
    // For "5.1.1f1" the third number is 1: the letter and what follows it do not count. In the
    // last row 99999999999 is above the 32-bit limit of 2147483647, and all three numbers become 0
    // although 2 and 3 are valid.
    const struct
    {
        const char* version;
        const char* told;
    } table[] = {{"5.1.1f1", "SetApplicationEnvironment(5, 1, 1)"},
                 {"2017.4.0", "SetApplicationEnvironment(2017, 4, 0)"},
                 {"5.1", "SetApplicationEnvironment(0, 0, 0)"},  // too few numbers
                 // An empty or oversized piece makes the version unknown, as
                 // a short one, where the number parse would raise.
                 {"5..1", "SetApplicationEnvironment(0, 0, 0)"},
                 {"5.1.", "SetApplicationEnvironment(0, 0, 0)"},
                 {"99999999999.2.3", "SetApplicationEnvironment(0, 0, 0)"}};
    for (const auto& row : table)
    {
        g_Version = row.version;
        // Cleared for each row, so the comparison also proves that there was exactly one call.
        fake->ClearCalls();
        VRIXOrvexImpl::SetApplicationEnvironment();
        EXPECT_EQ(fake->CallsOf("SetApplicationEnvironment"), std::vector<std::string>{row.told}) << row.version;
    }
}
}
}
