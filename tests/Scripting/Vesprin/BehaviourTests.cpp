/*
 * Checks the AR camera behaviour: when its callbacks and event handlers are called, how it starts
 * and stops the camera and trackers, and where its settings go in and out of play. Managed classes
 * described here by hand stand for a scene's camera, its handlers and its static listeners.
 * Whatever they are told goes as text into one shared list, which the tests read and empty through
 * Joined. Calls that reach the kit are read from the fixture's fake instead, filtered by KitCalls.
 * Both records outlast a single step, so a test empties them before the step whose calls it
 * compares.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Scripting/Vesprin/Behaviours/VRIXAbstractBehaviour.h"
#include "Scripting/Vesprin/Behaviours/TrackableBehaviours.h"
#include "Scripting/Vesprin/Runtime/Trackers.h"
#include "tests/Scripting/Vesprin/VesprinFixture.h"
#include "tests/support/LogCapture.h"

namespace vesprin_tests
{
namespace
{
using namespace Vesprin;

// The static listeners and the handlers have no link to the running test, so what they hear goes
// into this one list. It lives as long as the process, which is why SetUp clears it.
std::vector<std::string>& Calls()
{
    static std::vector<std::string> calls;
    return calls;
}

// A scene's AR camera behaviour (the class is abstract); its constructor
// runs the base's, as compiled code does.
struct TestARCamera : VRIXAbstractBehaviour
{
    static const mrt::ClassDef kClassDef;
    static void Ctor(TestARCamera* self) { VRIXAbstractBehaviour::Ctor(self); }
};
// The class definition below points at this table and takes its count from it, so the table has to
// be defined first.
const mrt::MethodDef kTestARCameraMethods[] = {mrt::InstanceMethod<&TestARCamera::Ctor>(".ctor")};
const mrt::ClassDef TestARCamera::kClassDef = {.nameSpace = "Game",
                                               .name = "TestARCamera",
                                               .parent = &VRIXAbstractBehaviour::kClassDef,
                                               .elementType = mrt::kTypeClass,
                                               .instanceSize = sizeof(TestARCamera),
                                               .methods = kTestARCameraMethods,
                                               .methodCount = MRT_COUNT(kTestARCameraMethods)};

// A handler of both kinds with a name, and what it does inside a call.
struct Handler : mrt::Object
{
    // Set by NewHandler; it is the first word of each entry the handler records.
    mrt::String* name;
    // The behaviour whose lists Called changes; NewHandler sets it to the fixture's camera.
    VRIXAbstractBehaviour* behaviour;
    Handler* toRegister;    // registered inside its call, once
    bool unregisterItself;  // inside its call
    static const mrt::ClassDef kClassDef;
};
// Shared body of the three interface slots. The call is recorded before any list is changed, so an
// entry shows that the handler was reached even when it then removes itself. Both the tracker and
// the video background list are changed, whichever kind of call is running.
void Called(mrt::Object* self, const char* what)
{
    auto* handler = static_cast<Handler*>(self);
    Calls().push_back(mrt::StringToUtf8(handler->name) + " " + what);
    if (handler->unregisterItself)
    {
        VRIXAbstractBehaviour::UnregisterTrackerEventHandler(handler->behaviour, handler);
        VRIXAbstractBehaviour::UnregisterVideoBgEventHandler(handler->behaviour, handler);
        mrt::Collect();  // only the walk holds it now
    }
    if (Handler* other = handler->toRegister)
    {
        // Cleared before registering, so that a later or nested call does not add the same handler
        // again. In the test below "new" is brought in during the first notification and appears
        // once, not twice, in the second.
        handler->toRegister = nullptr;
        VRIXAbstractBehaviour::RegisterTrackerEventHandler(handler->behaviour, other);
        VRIXAbstractBehaviour::RegisterVideoBgEventHandler(handler->behaviour, other);
    }
}
// The slots are filled by position: initialized first, updated second. Both lambdas have the same
// type, so swapping them would compile and merely record the wrong word.
const ITrackerEventHandler::Slots kTrackerSlots = {[](mrt::Object* self) { Called(self, "initialized"); },
                                                   [](mrt::Object* self) { Called(self, "updated"); }};
const IVideoBackgroundEventHandler::Slots kVideoBgSlots = {[](mrt::Object* self) { Called(self, "background"); }};
// Pairs each interface with its slots. No count is passed to the class definition, so the null
// pair marks the end and must stay last.
const mrt::DispatchTable kHandlerTables[] = {{&ITrackerEventHandler::kClassDef, &kTrackerSlots},
                                             {&IVideoBackgroundEventHandler::kClassDef, &kVideoBgSlots},
                                             {nullptr, nullptr}};
// Ends with a null for the same reason, and names the same interfaces as the dispatch tables; a
// new interface needs an entry in both.
const mrt::ClassDef* const kHandlerInterfaces[] = {&ITrackerEventHandler::kClassDef,
                                                   &IVideoBackgroundEventHandler::kClassDef, nullptr};
// The definition gives no list of fields, although name, behaviour and toRegister are references
// to managed objects; the scan flag is set instead. The collection forced inside Called depends on
// such references being found.
const mrt::ClassDef Handler::kClassDef = {.nameSpace = "Game",
                                          .name = "Handler",
                                          .parent = &mrt::kObjectClass,
                                          .flags = mrt::kTypeAttrScanUndescribedData,
                                          .elementType = mrt::kTypeClass,
                                          .instanceSize = sizeof(Handler),
                                          .interfaces = kHandlerInterfaces,
                                          .dispatchTables = kHandlerTables};

// The listeners are plain static functions. Each leaves a different text, so the joined record
// shows which ran, in what order and with what argument.
void First() { Calls().push_back("first"); }
void Second() { Calls().push_back("second"); }
void Error(int32_t code) { Calls().push_back("error " + std::to_string(code)); }
void Pause(bool paused) { Calls().push_back(paused ? "pause" : "resume"); }
// Callback looks listeners up by these strings, so a new listener has to be entered here under the
// name the tests use.
const mrt::MethodDef kListenerMethods[] = {mrt::StaticMethod<&First>("First"), mrt::StaticMethod<&Second>("Second"),
                                           mrt::StaticMethod<&Error>("Error"), mrt::StaticMethod<&Pause>("Pause")};
struct Listeners
{
    static const mrt::ClassDef kClassDef;
};
// Has static methods and no fields of its own, so the size of a bare object is enough.
const mrt::ClassDef Listeners::kClassDef = {.nameSpace = "Game",
                                            .name = "Listeners",
                                            .parent = &mrt::kObjectClass,
                                            .elementType = mrt::kTypeClass,
                                            .instanceSize = sizeof(mrt::Object),
                                            .methods = kListenerMethods,
                                            .methodCount = MRT_COUNT(kListenerMethods)};

// Gives each test a newly constructed camera behaviour and an empty call record, with helpers to
// make handlers and delegates.
class VesprinBehaviour : public VesprinTest
{
protected:
    void SetUp() override
    {
        VesprinTest::SetUp();
        Calls().clear();
        // Made as the engine makes a script component: the object, then its constructor.
        camera = static_cast<VRIXAbstractBehaviour*>(mrt::ObjectNew(&TestARCamera::kClassDef));
        // The constructor has to run before a test looks at the object: the settings test reads
        // values straight after SetUp, without assigning them first.
        ScriptingObjectConstructLogged(camera);
    }
    // toRegister and unregisterItself are not assigned here, so the tests rely on a new object
    // having them null and false. The handler is not registered; that is left to the caller.
    Handler* NewHandler(const char* name)
    {
        auto* handler = static_cast<Handler*>(mrt::ObjectNew(&Handler::kClassDef));
        handler->name = mrt::StringNew(name);
        handler->behaviour = camera;
        return handler;
    }
    // Makes a new delegate of type D over the listener with the given name. Two calls with the
    // same name give two objects that still compare equal, which the unregistering test uses to
    // remove a callback it holds no pointer to.
    template<class D>
    static D* Callback(const char* name)
    {
        return static_cast<D*>(
            mrt::DelegateNew(&D::kClassDef, mrt::ClassFindMethod(&Listeners::kClassDef, name, -1, 2), nullptr));
    }
    // Returns the calls since the last Joined and empties the record, so each comparison covers
    // just the step before it. Entries "first" and "second" give "first; second"; no entries give
    // an empty string.
    static std::string Joined()
    {
        std::string text;
        for (const std::string& call : Calls())
            text += (text.empty() ? "" : "; ") + call;
        Calls().clear();
        return text;
    }
    VRIXAbstractBehaviour* camera = nullptr;
};

TEST_F(VesprinBehaviour, CallbacksAreCalledAtOnceOnlyForWhatHasHappened)
{
    using B = VRIXAbstractBehaviour;
    // Nothing has happened: registering calls nothing.
    B::RegisterVRIXInitErrorCallback(camera, Callback<InitErrorAction>("Error"));
    // Kept in the delegate field for later; with no start recorded on the camera there is nothing
    // to report yet.
    B::RegisterVRIXInitializedCallback(camera, Callback<VRIXAction>("First"));
    B::RegisterVRIXStartedCallback(camera, Callback<VRIXAction>("Second"));
    EXPECT_EQ("", Joined());

    // A failed initialisation: each later init-error registration hears the code.
    camera->mFailedToInitialize = true;
    // The state is written straight into the fields, without a start attempt, so the test covers
    // just the decision made at registration. The error callback registered earlier is not called
    // by this.
    camera->mInitError = -2;
    B::RegisterVRIXInitErrorCallback(camera, Callback<InitErrorAction>("Error"));
    // Stays silent, because a failure is not an initialisation. Of the two registrations here one
    // is heard, hence the single "error -2".
    B::RegisterVRIXInitializedCallback(camera, Callback<VRIXAction>("First"));
    EXPECT_EQ("error -2", Joined());

    // A completed start: the initialised and started callbacks are called at
    // once; the per-frame and pause ones never are.
    camera->mFailedToInitialize = false;
    camera->mHasStartedOnce = true;
    B::RegisterVRIXInitializedCallback(camera, Callback<VRIXAction>("First"));
    B::RegisterVRIXStartedCallback(camera, Callback<VRIXAction>("Second"));
    // This and the next registration reuse First on purpose: an immediate call from either would
    // add another "first" to the expected "first; second".
    B::RegisterTrackablesUpdatedCallback(camera, Callback<VRIXAction>("First"));
    B::RegisterRenderOnUpdateCallback(camera, Callback<VRIXAction>("First"));
    B::RegisterOnPauseCallback(camera, Callback<PauseAction>("Pause"));
    EXPECT_EQ("first; second", Joined());
}

TEST_F(VesprinBehaviour, UnregisteringRemovesOneCallbackAndIgnoresStrangers)
{
    using B = VRIXAbstractBehaviour;
    // Kept in a variable because the same delegate object is added twice.
    VRIXAction* first = Callback<VRIXAction>("First");
    B::RegisterRenderOnUpdateCallback(camera, first);
    B::RegisterRenderOnUpdateCallback(camera, Callback<VRIXAction>("Second"));
    B::RegisterRenderOnUpdateCallback(camera, first);
    // The list is First, Second, First, and the delegate passed is a new object equal to both
    // Firsts. Removing the last match leaves "first; second"; removing the earliest would leave
    // "second; first".
    B::UnregisterRenderOnUpdateCallback(camera, Callback<VRIXAction>("First"));  // the last one goes
    VRIXAction::Invoke(camera->mRenderOnUpdate);
    EXPECT_EQ("first; second", Joined());
    B::UnregisterOnPauseCallback(camera, Callback<PauseAction>("Pause"));  // never added
    // Removing from an empty callback field leaves it null and raises nothing.
    EXPECT_EQ(nullptr, camera->mOnPause);
    B::RegisterOnPauseCallback(camera, Callback<PauseAction>("Pause"));
    PauseAction::Invoke(camera->mOnPause, true);
    EXPECT_EQ("pause", Joined());
}

// Registration itself tells a handler "initialized" when mHasStarted is set; otherwise the handler
// waits for NotifyTrackersInitialized. A handler told at registration is told again by that
// notification, as "late" is here.
TEST_F(VesprinBehaviour, TrackerEventHandlersHearInitialisationAtOnceOnlyWhileRunning)
{
    using B = VRIXAbstractBehaviour;
    Handler* early = NewHandler("early");
    B::RegisterTrackerEventHandler(camera, early);
    EXPECT_EQ("", Joined());
    // Set by hand, so the early handler is not told at this point; it hears when the notification
    // below walks the list.
    camera->mHasStarted = true;
    B::RegisterTrackerEventHandler(camera, NewHandler("late"));
    EXPECT_EQ("late initialized", Joined());
    B::NotifyTrackersInitialized(camera);
    EXPECT_EQ("early initialized; late initialized", Joined());
    EXPECT_TRUE(B::UnregisterTrackerEventHandler(camera, early));
    // The answer says whether something was removed, so the second attempt with the same handler
    // is false.
    EXPECT_FALSE(B::UnregisterTrackerEventHandler(camera, early));
    // The video background handlers are a separate list, which this handler never joined.
    EXPECT_FALSE(B::UnregisterVideoBgEventHandler(camera, early));
    B::NotifyTrackablesUpdated(camera);
    EXPECT_EQ("late updated", Joined());
}

// A handler that leaves, or brings another, inside its call: nobody
// registered at the start of the walk is skipped, and the newcomer is told
// from the next notification on.
TEST_F(VesprinBehaviour, HandlersChangingTheListInsideACallSkipNobody)
{
    using B = VRIXAbstractBehaviour;
    Handler* leaving = NewHandler("a");
    leaving->unregisterItself = true;
    Handler* bringing = NewHandler("b");
    bringing->toRegister = NewHandler("new");
    // The order matters. If the walk indexed the live list, removing a at index 0 would move b
    // there, and the step to index 1 would reach c and miss b. c comes last to show that the walk
    // also survives b adding a handler. The camera is not started, so registering records nothing.
    for (Handler* handler : {leaving, bringing, NewHandler("c")})
    {
        B::RegisterTrackerEventHandler(camera, handler);
        B::RegisterVideoBgEventHandler(camera, handler);
    }
    leaving = nullptr;  // held only by the lists from here on
    B::NotifyTrackablesUpdated(camera);
    EXPECT_EQ("a updated; b updated; c updated", Joined());
    B::NotifyTrackablesUpdated(camera);
    EXPECT_EQ("b updated; c updated; new updated", Joined());

    // The handlers changed both lists during a tracker notification, so this first background walk
    // already sees the result.
    B::NotifyVideoBackgroundConfigChanged(camera);  // a left both lists; new joined both
    EXPECT_EQ("b background; c background; new background", Joined());
}

// The calls of the camera and the trackers, in order.
std::vector<std::string> KitCalls(const orvex::test::FakeVrixWrapper& fake)
{
    std::vector<std::string> calls;
    for (const std::string& call : fake.Calls())
        if (call.rfind("CameraDeviceInit", 0) == 0 || call.rfind("CameraDeviceSelect", 0) == 0 ||
            call.rfind("CameraDeviceStart", 0) == 0 || call.rfind("CameraDeviceStop", 0) == 0 ||
            call.rfind("CameraDeviceDeinit", 0) == 0 || call.find("TrackerStart") != std::string::npos ||
            call.find("TrackerStop") != std::string::npos)
            calls.push_back(call);
    return calls;
}

// Adds a kit that accepts the start and stop calls and has both trackers, so that each test states
// just the refusals it wants.
class VesprinBehaviourKit : public VesprinBehaviour
{
protected:
    void SetUp() override
    {
        VesprinBehaviour::SetUp();
        // These answers stand for the whole test. QueueAnswer puts a single different answer in
        // front of them for the next call.
        for (Operation operation : {Operation::TrackerManagerInitTracker, Operation::CameraDeviceInitCamera,
                                    Operation::CameraDeviceSelectVideoMode, Operation::CameraDeviceStartCamera,
                                    Operation::CameraDeviceStopCamera, Operation::CameraDeviceDeinitCamera,
                                    Operation::MarkerTrackerStart, Operation::ObjectTrackerStart})
            fake->SetAnswer(operation, 1);
        // StartVRIX starts trackers that exist already, so both are created here. The record is
        // cleared afterwards to keep these calls out of the tests' counts.
        TrackerManager::InitTracker<MarkerTracker>(TrackerManager::get_Instance());
        TrackerManager::InitTracker<ObjectTracker>(TrackerManager::get_Instance());
        fake->ClearCalls();
    }
    using Operation = VRIXOperation;
};

TEST_F(VesprinBehaviourKit, StartAndStopDriveTheCameraAndTrackersInOrder)
{
    using B = VRIXAbstractBehaviour;
    orvex::test::LogCapture log;
    camera->CameraDirection = CameraDevice::CameraDirection::CAMERA_BACK;
    // The second argument chooses the object tracker and the third the marker tracker, as the
    // start with true and false further down shows. With both chosen the marker tracker still
    // starts first.
    EXPECT_TRUE(B::StartVRIX(camera, true, true));
    EXPECT_TRUE(B::get_HasStarted(camera));
    // The camera has to be opened, given its mode and running before a tracker starts. The 1 is
    // CAMERA_BACK, and the -1 comes from the mode setting, which the test left at its default.
    EXPECT_EQ(KitCalls(*fake), (std::vector<std::string>{"CameraDeviceInitCamera(1)", "CameraDeviceSelectVideoMode(-1)",
                                                         "CameraDeviceStartCamera()", "MarkerTrackerStart()",
                                                         "ObjectTrackerStart()"}));
    fake->ClearCalls();

    // The camera the kit opened is the one a restart opens.
    static_cast<CameraDeviceImpl*>(CameraDevice::get_Instance())->mCameraDirection =
        CameraDevice::CameraDirection::CAMERA_FRONT;
    EXPECT_TRUE(B::StopVRIX(camera));
    EXPECT_FALSE(B::get_HasStarted(camera));
    // StopVRIX copies the device's direction back into the setting. It was CAMERA_BACK at the
    // start, so CAMERA_FRONT can have come just from the device.
    EXPECT_EQ(camera->CameraDirection, CameraDevice::CameraDirection::CAMERA_FRONT);
    // Stopping runs the other way round: the trackers stop while the camera still runs, then the
    // camera is stopped and closed.
    EXPECT_EQ(KitCalls(*fake), (std::vector<std::string>{"MarkerTrackerStop()", "ObjectTrackerStop()",
                                                         "CameraDeviceStopCamera()", "CameraDeviceDeinitCamera()"}));
    EXPECT_TRUE(log.Contains("StartVRIX"));
    EXPECT_TRUE(log.Contains("StopVRIX"));

    // Only the chosen trackers start.
    fake->ClearCalls();
    EXPECT_TRUE(B::StartVRIX(camera, true, false));
    EXPECT_EQ(KitCalls(*fake).back(), "ObjectTrackerStart()");
    EXPECT_EQ(fake->CountOf("MarkerTrackerStart"), 0u);
}

// A refused step ends the start: the camera calls after it are not made, no tracker starts, and
// the behaviour does not count as started.
TEST_F(VesprinBehaviourKit, AFailingCameraCallStopsTheStartThere)
{
    using B = VRIXAbstractBehaviour;
    const struct
    {
        Operation refusing;
        // For example, a refused video mode gives 2: CameraDeviceInitCamera, then the refused
        // CameraDeviceSelectVideoMode.
        size_t callsMade;  // of the camera's, the refused one included
    } table[] = {{Operation::CameraDeviceInitCamera, 1},
                 {Operation::CameraDeviceSelectVideoMode, 2},
                 {Operation::CameraDeviceStartCamera, 3}};
    for (const auto& row : table)
    {
        fake->ClearCalls();
        // The refusal is used up by one call, so the next row starts again with the standing
        // answer of 1.
        fake->QueueAnswer(row.refusing, 0.0);
        EXPECT_FALSE(B::StartVRIX(camera, true, true));
        EXPECT_FALSE(B::get_HasStarted(camera));
        EXPECT_EQ(KitCalls(*fake).size(), row.callsMade);
        EXPECT_EQ(fake->CountOf("MarkerTrackerStart") + fake->CountOf("ObjectTrackerStart"), 0u);
        // In the second and third rows the camera was opened before the refusal. Closing it lets
        // the next row begin with CameraDeviceInitCamera again; the calls this makes are cleared
        // at the top of the loop.
        CameraDeviceImpl::Deinit(static_cast<CameraDeviceImpl*>(CameraDevice::get_Instance()));
    }
}

// A refusal from the camera makes the answer false, but the behaviour still counts as stopped, so
// the next StartVRIX is accepted.
TEST_F(VesprinBehaviourKit, StopAnswersFalseWhenTheCameraRefuses)
{
    using B = VRIXAbstractBehaviour;
    for (Operation refusing : {Operation::CameraDeviceStopCamera, Operation::CameraDeviceDeinitCamera})
    {
        // An assertion, because the rest of the pass means nothing unless the camera and trackers
        // are running.
        ASSERT_TRUE(B::StartVRIX(camera, true, true));
        fake->QueueAnswer(refusing, 0.0);
        EXPECT_FALSE(B::StopVRIX(camera));
        EXPECT_FALSE(B::get_HasStarted(camera));
        // The trackers are stopped before the camera is asked, so its refusal does not leave them
        // running.
        EXPECT_EQ(fake->CountOf("ObjectTrackerStop"), 1u);
        fake->ClearCalls();
        // Closes the device whichever step was refused, so that the second pass can open it anew.
        CameraDeviceImpl::Deinit(static_cast<CameraDeviceImpl*>(CameraDevice::get_Instance()));
    }
}

// What the engine's isPlaying answers once PlayingNative is registered. It outlives the test, so a
// test that sets it puts it back to 0 at the end.
inline int32_t g_Playing = 0;
int32_t PlayingNative()
{
    return g_Playing;
}

TEST_F(VesprinBehaviour, TheSettingsStartAtTheirValuesAndTheEditorChangesThemOnlyOutsidePlay)
{
    EXPECT_EQ(camera->CameraDeviceModeSetting, CameraDevice::CameraDeviceMode::MODE_DEFAULT);
    EXPECT_TRUE(camera->mAutoAdjustStereoCameraSkewing);
    EXPECT_EQ(camera->mWorldCenterMode, VRIXManager::WorldCenterMode::FIRST_TARGET);
    EXPECT_EQ(camera->CameraDirection, CameraDevice::CameraDirection::CAMERA_DEFAULT);

    AddInternalCall("OrvexEngine.Application::get_isPlaying", reinterpret_cast<const void*>(&PlayingNative));
    // The editor's setters are reached through the interface's slots, the way a caller holding
    // just the interface would reach them.
    const auto& editor = mrt::Slots<IEditorVRIXBehaviour::Slots>(camera, &IEditorVRIXBehaviour::kClassDef);
    // Playing comes first: the setters must then leave the starting values alone, which can be
    // seen just while nothing has changed them. The pass outside play then makes the same calls
    // and they take effect.
    for (int32_t playing : {1, 0})
    {
        g_Playing = playing;
        editor.SetCameraDeviceMode(camera, CameraDevice::CameraDeviceMode::MODE_OPTIMIZE_SPEED);
        editor.SetMaximumSimultaneousImageTargets(camera, 4);
        editor.SetMaximumSimultaneousObjectTargets(camera, 2);
        editor.SetUseDelayedLoadingObjectTargets(camera, true);
        editor.SetCameraDirection(camera, CameraDevice::CameraDirection::CAMERA_FRONT);
        editor.SetMirrorVideoBackground(camera, 1);
        // The expected result of each setter. With playing 1 the image target maximum stays at 1;
        // with playing 0 it becomes 4.
        const bool changed = playing == 0;
        EXPECT_EQ(camera->CameraDeviceModeSetting == CameraDevice::CameraDeviceMode::MODE_OPTIMIZE_SPEED, changed);
        EXPECT_EQ(editor.GetMaximumSimultaneousImageTargets(camera), changed ? 4 : 1);
        EXPECT_EQ(editor.GetMaximumSimultaneousObjectTargets(camera), changed ? 2 : 1);
        EXPECT_EQ(editor.GetDelayedLoadingObjectTargets(camera), changed);
        EXPECT_EQ(editor.GetCameraDirection(camera) == CameraDevice::CameraDirection::CAMERA_FRONT, changed);
        EXPECT_EQ(editor.GetMirrorVideoBackground(camera), changed ? 1 : 0);
    }
    g_Playing = 1;  // these three are set while playing too
    VRIXAbstractBehaviour::SetEditorValues(camera, 0.5f);
    VRIXAbstractBehaviour::SetAutoAdjustStereoCameraSkewing(camera, false);
    VRIXAbstractBehaviour::SetSceneScaleFactor(camera, 2.0f);
    EXPECT_EQ(camera->mCameraOffset, 0.5f);
    EXPECT_FALSE(camera->mAutoAdjustStereoCameraSkewing);
    EXPECT_EQ(camera->mSceneScaleFactor, 2.0f);
    g_Playing = 0;
}

// A trackable behaviour that may be the origin, and one that may not.
const mrt::ClassDef kOriginClass = {.nameSpace = "Game",
                                    .name = "Origin",
                                    .parent = &ImageTargetAbstractBehaviour::kClassDef,
                                    .elementType = mrt::kTypeClass,
                                    .instanceSize = sizeof(ImageTargetAbstractBehaviour)};

TEST_F(VesprinBehaviour, AWorldCentreOfTheWrongTypeIsRefusedAndPlayDecidesWhereItGoes)
{
    using B = VRIXAbstractBehaviour;
    AddInternalCall("OrvexEngine.Application::get_isPlaying", reinterpret_cast<const void*>(&PlayingNative));
    // Derives from an image target behaviour, so it is accepted as the origin. Its constructor is
    // not run; the test uses just its type and identity.
    auto* origin = static_cast<OrvexEngine::MonoBehaviour*>(mrt::ObjectNew(&kOriginClass));
    // Is a MonoBehaviour, as the parameter asks, but not a trackable, so the refusal has to come
    // from a check at run time.
    auto* other = static_cast<OrvexEngine::MonoBehaviour*>(mrt::ObjectNew(&TestARCamera::kClassDef));
    auto* manager = static_cast<VRIXManagerImpl*>(VRIXManager::get_Instance());

    g_Playing = 0;
    // Outside play the centre and its mode are stored in the behaviour's own fields, and the
    // getters read them from there.
    B::SetWorldCenter(camera, origin);
    B::SetWorldCenterMode(camera, VRIXManager::WorldCenterMode::SPECIFIC_TARGET);
    EXPECT_EQ(B::get_WorldCenter(camera), origin);
    EXPECT_EQ(B::get_WorldCenterModeSetting(camera), VRIXManager::WorldCenterMode::SPECIFIC_TARGET);
    {
        orvex::test::LogCapture log;
        B::SetWorldCenter(camera, other);
        EXPECT_EQ(log.CountContaining("VRIXAbstractBehaviour.SetWorldCenter: TrackableBehaviour is not a "
                                      "WorldCenterTrackableBehaviour. Cannot set as world center."),
                  1u);
    }
    // A refused centre leaves the previous one in place instead of clearing it.
    EXPECT_EQ(B::get_WorldCenter(camera), origin);

    g_Playing = 1;  // the kit manager's, the scene's settings untouched
    B::SetWorldCenter(camera, origin);
    B::SetWorldCenterMode(camera, VRIXManager::WorldCenterMode::CAMERA);
    EXPECT_EQ(VRIXManagerImpl::get_WorldCenter(manager), static_cast<TrackableBehaviour*>(origin));
    EXPECT_EQ(B::get_WorldCenterModeSetting(camera), VRIXManager::WorldCenterMode::CAMERA);
    // The mode set outside play is still stored, although the getter now answers CAMERA from the
    // manager.
    EXPECT_EQ(camera->mWorldCenterMode, VRIXManager::WorldCenterMode::SPECIFIC_TARGET);
    B::SetWorldCenter(camera, nullptr);  // clears it
    EXPECT_EQ(B::get_WorldCenter(camera), nullptr);
    // Clearing during play reaches the manager alone, so the scene's origin is still there when
    // play ends.
    EXPECT_EQ(camera->mWorldCenter, origin);
    g_Playing = 0;
}
}
}
