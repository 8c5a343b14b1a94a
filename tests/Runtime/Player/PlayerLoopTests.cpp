/*
 * Runs whole frames through PlayerLoop on a null graphics device and compares what happened with
 * an exact list of events. Callback slots, a recording audio system, a frame hook, delayed calls,
 * managed methods and test scripts write short strings to the shared SceneEvents() list; Frame()
 * clears that list, runs one frame and returns a copy. The fixture installs global state (device,
 * managers, clock) before a test and takes it down afterwards, so a test first sets up slots and
 * managers and then calls Frame(). Device counters, captured logs and timings cover what the event
 * list does not show.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/TestImage.h"
#include "tests/support/TestScriptManager.h"
#include "Runtime/BaseClasses/DelayedCallManager.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/QualitySettings.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/IMGUI/GUIManager.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Mono/ScriptingClasses.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"
#include "Runtime/Player/ScreenManager.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Settings/BuildSettings.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "Runtime/Utilities/PlatformUtilities.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneFixtures.h"

using namespace orvex::test;

namespace player_loop_tests
{
// The input manager and the settings are the real classes here.
const bool g_PlayerClassesRegistered = (RegisterInputManagerClass(), RegisterSettingsClasses(), true);

typedef std::vector<std::string> Events;

// The scripts of the scene fixtures write to the same list, which is why "a.Update" and "slot 0"
// can be compared as one sequence.
void Record(const std::string& event)
{
    SceneEvents().push_back(event);
}

// A slot callback takes no arguments, so the number it reports is baked in as a template argument:
// RecordSlot<6> writes "slot 6".
template<int Slot>
void RecordSlot()
{
    Record("slot " + std::to_string(Slot));
}

// The fold over the comma operator assigns one instantiation per number.
// make_integer_sequence<int, N> yields 0 to N - 1, so N must not exceed the length of the slots
// array.
template<int... Slots>
void FillEverySlot(std::integer_sequence<int, Slots...>)
{
    ((GetPlayerLoopCallbacks().slots[Slots] = &RecordSlot<Slots>), ...);
}

// SetListenerPause records nothing, so a call to it does not disturb an expected list. Every other
// method leaves one entry per call, and a missing or doubled call fails the comparison.
class RecordingAudio : public IAudio
{
public:
    void SetListenerPause(bool) override {}
    void SetPause(bool paused) override { Record(paused ? "audio.Pause" : "audio.Resume"); }
    void FixedUpdate() override { Record("audio.FixedUpdate"); }
    void Update() override { Record("audio.Update"); }
    void StopVideoTextures() override { Record("audio.StopVideoTextures"); }
    void UpdateVideoTextures() override { Record("audio.UpdateVideoTextures"); }
    void SuspendVideoTextures() override { Record("audio.SuspendVideoTextures"); }
};

// Handed to PlayerLoop for a single frame. The full list below holds "hook" twice in a row,
// because one frame calls it twice.
class RecordingHook : public PlayerLoopFrameHook
{
public:
    void OnFrameHook() override { Record("hook"); }
};

// The text travels as an untyped pointer and is read when the call runs, not when it is queued, so
// it must live until then. The tests pass string literals.
void RecordDelayedCall(Object*, void* userData)
{
    Record(static_cast<const char*>(userData));
}

// A player without a shell: the null device, the screen manager, and the
// time, delayed-call, input and build-settings managers in the context. The
// time manager advances 1/16 s per frame, so that a frame after the first
// grants three fixed steps of 0.02 s.
class PlayerLoopTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        SetManualTimeSinceStartupForTests(10.0);
        // Earlier frames' timings go as a present lets them go.
        PresentFrame();
        device = &nullDevice;
        SetGfxDevice(device);
        InitScreenManager();
        // InputIsAdvancedClearedAndResetOnRequest depends on this size: a cursor at y = 2000 lies
        // outside 1136 pixels, one at y = 100 inside.
        OrvexUpdateSurfaceSize(640, 1136, kPortrait);
        input = Produce<InputManager>(kInputManager);
        build = Produce<BuildSettings>(kBuildSettings);
        time = &GetTimeManager();
        time->ResetTime(true);
        // At 16 frames per second the first 0.0625 s hold fixed steps at 0, 0.02, 0.04 and 0.06,
        // which makes four. The next frame reaches 0.125 s and adds 0.08, 0.10 and 0.12, which
        // makes three. The expected step counts in the tests rest on these numbers.
        time->SetCaptureFramerate(16);
    }
    // The callback table, the audio pointer and the present hook are global, so whatever a test
    // left in them would run in the next test's frames. The rest goes roughly in the reverse order
    // of SetUp: the screen manager before the device, the scene after both, and the manual clock
    // last. nullDevice is a member and still exists while CleanupGfxDevice() runs.
    void TearDown() override
    {
        for (PlayerLoopCallback& slot : GetPlayerLoopCallbacks().slots)
            slot = nullptr;
        SetIAudio(nullptr);
        SetGfxPresentHook(nullptr);
        orvex::test::ClearTestImages();
        ReleaseScreenManager();
        CleanupGfxDevice();
        SceneTest::TearDown();
        ClearManualTimeSinceStartupForTests();
    }
    // The static_cast is unchecked: it relies on T::kClassID being the ID of T itself. The new
    // object becomes the context's manager at contextIndex, where the player loop finds it.
    template<class T>
    static T* Produce(int contextIndex)
    {
        T* manager = static_cast<T*>(Object::Produce(T::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(contextIndex, manager);
        return manager;
    }
    // The list is cleared first, so the result holds what this one frame recorded and nothing from
    // the set-up or an earlier frame. SceneEvents() keeps the same entries until the next call,
    // for SceneEventsContaining().
    Events Frame(PlayerLoopFrameHook* hook = nullptr)
    {
        SceneEvents().clear();
        PlayerLoop(false, true, hook);
        return SceneEvents();
    }
    // The object is inactive while the component is added, so both flags are already set when
    // Activate() brings the behaviour to life. Set after activation, they could come too late to
    // decide which updates it joins.
    TestBehaviour& MakeBehaviour(const char* name)
    {
        GameObject& gameObject = MakeGameObject(name);
        gameObject.Deactivate();
        TestBehaviour& behaviour = AddTestComponent<TestBehaviour>(gameObject);
        behaviour.joinsFixedUpdate = true;
        behaviour.joinsLateUpdate = true;
        gameObject.Activate();
        return behaviour;
    }
    // The mode picks the point of the frame at which the call runs, and both times are zero, so it
    // is due at the next such point. delayedCallTarget must be set before. The const_cast merely
    // fits the void* parameter, since RecordDelayedCall reads the text back as const.
    void CallLater(const char* text, int mode)
    {
        GetDelayedCallManager().CallDelayed(&RecordDelayedCall, PPtr<Object>(delayedCallTarget), const_cast<char*>(text),
                                            nullptr, mode, 0.0f, 0.0f);
    }
    // Held by value, so each test has its own device and counters that start afresh.
    GfxDeviceNull nullDevice;
    GfxDeviceNull* device = nullptr;
    InputManager* input = nullptr;
    BuildSettings* build = nullptr;
    TimeManager* time = nullptr;
    Object* delayedCallTarget = nullptr;
};

// Every slot is filled, so the exact comparison also proves which slots stay silent: 8, 13 and 30
// do not run in this ordinary frame.
TEST_F(PlayerLoopTest, AFrameRunsItsStepsInTheirOrder)
{
    FillEverySlot(std::make_integer_sequence<int, kPlayerLoopSlotCount>());
    RecordingAudio audio;
    SetIAudio(&audio);
    RecordingHook hook;
    MakeBehaviour("a");
    delayedCallTarget = &MakeGameObject("target");
    const int repaints = GetGUIManagerPtr()->GetRepaintCount();
    Frame();  // the first frame after the reset: four fixed steps, the first at 0

    // Queued after the first frame, so that all four run in the second one, which is the frame
    // compared.
    CallLater("call 4", DelayedCallManager::kRunStartupFrame);
    CallLater("call 1", DelayedCallManager::kRunFixedFrameRate);
    CallLater("call 2", DelayedCallManager::kRunDynamicFrameRate);
    CallLater("call 32", DelayedCallManager::kEndOfFrame);
    // From here the counters cover the second frame alone. The repaint count was taken before the
    // first frame and therefore grows by two.
    device->ResetCounters();
    // One fixed step. Slot 14 comes back in the list for the rest of the frame, because it runs
    // after the fixed update and again after the normal update.
    const Events fixedStep = {"audio.FixedUpdate", "a.FixedUpdate", "slot 5", "slot 14", "slot 6", "slot 12",
                              "slot 2"};
    Events expected = {"slot 22", "slot 21", "slot 32", "slot 29", "slot 23", "slot 18", "call 4", "slot 10"};
    for (int step = 0; step < 3; ++step)
    {
        expected.insert(expected.end(), fixedStep.begin(), fixedStep.end());
        // A delayed call runs once: the fixed-rate one goes at the end of the first step and is
        // missing from the other two.
        if (step == 0)
            expected.push_back("call 1");
    }
    const Events rest = {"slot 7",  "slot 11", "slot 0",  "slot 27", "a.Update", "call 2",  "slot 1",
                         "slot 4",  "slot 14", "slot 3",  "slot 24", "a.LateUpdate", "slot 31", "slot 33",
                         "audio.Update", "slot 26", "slot 9", "slot 25", "slot 28", "hook", "hook",
                         "audio.UpdateVideoTextures", "slot 19", "slot 20", "slot 15", "slot 16", "slot 17",
                         "call 32", "slot 34"};
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(expected, Frame(&hook));

    EXPECT_EQ(1, device->GetCounters().beginFrames);
    EXPECT_EQ(1, device->GetCounters().finishRenderings);
    EXPECT_EQ(1, device->GetCounters().endFrames);
    EXPECT_EQ(1, device->GetCounters().presents);
    EXPECT_FALSE(IsInsidePlayerLoop());
    EXPECT_FALSE(IsFrameRenderedNotPresented());
    EXPECT_EQ(repaints + 2, GetGUIManagerPtr()->GetRepaintCount());  // one repaint in each frame
}

// What the present sees of the timings.
PlayerLoopTimings g_TimingsAtPresent;
// A copy is kept because the loop resets the timings after the present; read after Frame(), the
// step count would be 0.
void KeepTimingsAtPresent(const GfxDeviceStats&)
{
    g_TimingsAtPresent = GetPlayerLoopTimings();
}

// At the present, the step count and the behaviour time belong to the current frame, while the
// render time still belongs to the previous one. This frame's render time is stored after the
// reset and is what remains when Frame() returns.
TEST_F(PlayerLoopTest, TheTimingsCountTheFixedStepsAndAreResetAfterThePresent)
{
    SetGfxPresentHook(&KeepTimingsAtPresent);
    // This slot reports as "slot 10". It runs once per frame, ahead of the fixed steps, in
    // contrast to a.FixedUpdate, which runs three times.
    GetPlayerLoopCallbacks().slots[kPhysicsSyncTransforms] = &RecordSlot<kPhysicsSyncTransforms>;
    MakeBehaviour("a");
    Frame();
    EXPECT_EQ(4, g_TimingsAtPresent.fixedStepCount);
    EXPECT_EQ(0u, g_TimingsAtPresent.renderTime);  // no frame was presented before
    const Events events = Frame();
    EXPECT_EQ(3, g_TimingsAtPresent.fixedStepCount);
    EXPECT_EQ(1, std::count(events.begin(), events.end(), "slot 10"));
    EXPECT_EQ(3, std::count(events.begin(), events.end(), "a.FixedUpdate"));
    // The previous frame's render step, as the present sees it.
    EXPECT_GT(g_TimingsAtPresent.renderTime, 0u);
    EXPECT_GT(g_TimingsAtPresent.fixedBehaviourTime, 0u);
    // Afterwards only this frame's render time is kept.
    EXPECT_EQ(0, GetPlayerLoopTimings().fixedStepCount);
    EXPECT_EQ(0u, GetPlayerLoopTimings().fixedBehaviourTime);
    EXPECT_GT(GetPlayerLoopTimings().renderTime, 0u);
}

TEST_F(PlayerLoopTest, AtTimeScaleZeroSlotEightRunsAndNoFixedStep)
{
    GetPlayerLoopCallbacks().slots[kPhysicsTimeScaleZero] = &RecordSlot<kPhysicsTimeScaleZero>;
    // Slot 6 runs in every fixed step and stays filled after the time scale drops to 0. Its
    // absence from the later lists shows that no step ran.
    GetPlayerLoopCallbacks().slots[kPhysicsFixedUpdate] = &RecordSlot<kPhysicsFixedUpdate>;
    Frame();
    EXPECT_EQ(Events(4, "slot 6"), SceneEventsContaining("slot"));  // scale 1: four fixed steps, no slot 8
    time->SetTimeScale(0.0f);
    for (int frame = 0; frame < 3; ++frame)
    {
        EXPECT_EQ(Events{"slot 8"}, Frame());
        EXPECT_EQ(0, GetPlayerLoopTimings().fixedStepCount);
    }
}

// Slot callbacks can run arbitrary code, including PlayerLoop itself. The inner call must return
// at the guard without clearing the flag, or the rest of the outer frame would no longer count as
// being inside the loop.
TEST_F(PlayerLoopTest, ANestedFrameIsRefused)
{
    // Static, so that the lambda can count without a capture. It is set to 0 again below because a
    // static keeps its value if the test is repeated in one process.
    static int nested = 0;
    nested = 0;
    GetPlayerLoopCallbacks().slots[kNavMeshUpdateBeforeScripts] = [] {
        ++nested;
        PlayerLoop(false, true, nullptr);
        EXPECT_TRUE(IsInsidePlayerLoop());  // the outer frame clears it
    };
    GetPlayerLoopCallbacks().slots[kVRFrameStart] = &RecordSlot<kVRFrameStart>;
    LogCapture log;
    const Events events = Frame();
    EXPECT_EQ(1, nested);
    EXPECT_EQ(1u, log.CountContaining("PlayerLoop called recursively!"));
    EXPECT_EQ(Events{"slot 32"}, events);  // the nested call stopped at the guard
    EXPECT_FALSE(IsInsidePlayerLoop());
    EXPECT_EQ(1, device->GetCounters().presents);
}

// Slot 32 runs before the check for a lost device, slot 29 after it and slot 34 at the end of the
// frame, so these three entries show how far a frame got.
TEST_F(PlayerLoopTest, ALostDeviceSkipsTheFrameOrItsRenderingOnce)
{
    GetPlayerLoopCallbacks().slots[kVRFrameStart] = &RecordSlot<kVRFrameStart>;
    GetPlayerLoopCallbacks().slots[kCloudWebServicesUpdate] = &RecordSlot<kCloudWebServicesUpdate>;
    GetPlayerLoopCallbacks().slots[kVREndOfFrame] = &RecordSlot<kVREndOfFrame>;
    LogCapture log;

    // Recovered at the first attempt: the frame renders as usual.
    device->SimulateLostDevice(0);
    EXPECT_EQ((Events{"slot 32", "slot 29", "slot 34"}), Frame());
    EXPECT_EQ(1, device->GetCounters().recoveryAttempts);
    EXPECT_EQ(1, device->GetCounters().beginFrames);
    EXPECT_EQ(1, device->GetCounters().presents);

    // Never recovers: the frame stops after the guard, time has advanced.
    device->ResetCounters();
    device->SimulateLostDevice(-1);
    const int framesBefore = time->GetFrameCount();
    EXPECT_EQ(Events{"slot 32"}, Frame());
    // Time moves on before the device is checked, so a skipped frame still counts as a frame.
    EXPECT_EQ(framesBefore + 1, time->GetFrameCount());
    EXPECT_TRUE(log.Contains("Skipped frame because GfxDevice is in invalid state (device lost)"));
    EXPECT_FALSE(IsInsidePlayerLoop());
    EXPECT_EQ(0, device->GetCounters().presents);

    // Claims to recover but stays lost: one more attempt in the render step,
    // which then gives up; the end of the frame and the present still run.
    log.Clear();
    device->ResetCounters();
    device->SimulateLostDevice(-1, true);
    EXPECT_EQ((Events{"slot 32", "slot 29", "slot 34"}), Frame());
    // One attempt before the frame goes on and a second in the render step, which finds the device
    // still lost. Hence no beginFrames, but one endFrames and one present.
    EXPECT_EQ(2, device->GetCounters().recoveryAttempts);
    EXPECT_EQ(1u, log.CountContaining("Skipped rendering frame because GfxDevice is in invalid state (device lost)"));
    EXPECT_EQ(0, device->GetCounters().beginFrames);
    EXPECT_EQ(1, device->GetCounters().endFrames);
    EXPECT_EQ(1, device->GetCounters().presents);
}

// The estimate is 60 divided by the vSyncCount: 60 / 2 = 30, 60 / 3 = 20. With a count of 0 there
// is no estimate. The target frame rate plays no part in it, as the rows with 45 and 30 show.
TEST_F(PlayerLoopTest, VerticalSyncSetsTheFrameRateEstimate)
{
    Frame();
    EXPECT_EQ(0, time->GetVSyncFrameRate());  // no quality settings
    QualitySettings* quality = Produce<QualitySettings>(kQualitySettings);
    // Exactly one level is left, so index 0, which the loop edits, is the only one there is.
    quality->GetLevels().assign(1, QualitySettings::QualityLevel());
    const struct
    {
        int vSyncCount;
        int targetFrameRate;
        int expected;
    } cases[] = {{2, -1, 30}, {1, -1, 60}, {3, 45, 20}, {0, -1, 0}, {0, 30, 0}};
    for (const auto& row : cases)
    {
        quality->GetLevels()[0].vSyncCount = row.vSyncCount;
        SetTargetFrameRate(row.targetFrameRate);
        Frame();
        EXPECT_EQ(row.expected, time->GetVSyncFrameRate()) << row.vSyncCount << " " << row.targetFrameRate;
    }
    // The target frame rate is global and would otherwise carry over into later tests.
    SetTargetFrameRate(-1);
}

// Stands in for a managed method. It writes the name from userData followed by the integer
// arguments, so a call with 1 and 1 becomes "mouse 1 1" and one without arguments just "displays".
ScriptingObjectPtr RecordManagedCall(const ScriptingArguments& arguments, ScriptingObjectPtr, void* userData)
{
    std::string text = static_cast<const char*>(userData);
    for (int i = 0; i < arguments.GetCount(); ++i)
        text += " " + std::to_string(arguments.GetInt(i));
    Record(text);
    return nullptr;
}

TEST_F(PlayerLoopTest, ShellEventsAndMouseEventsReachTheScripts)
{
    ScriptingClassPtr display = orvex::test::AddTestClass("OrvexEngine", "OrvexEngine", "Display");
    orvex::test::AddTestMethod(display, "FireDisplaysUpdated", 0, &RecordManagedCall, const_cast<char*>("displays"));
    ScriptingClassPtr mouse = orvex::test::AddTestClass("OrvexEngine", "OrvexEngine", "SendMouseEvents");
    orvex::test::AddTestMethod(mouse, "DoSendMouseEvents", 2, &RecordManagedCall, const_cast<char*>("mouse"));
    orvex::test::ScopedScriptManager manager({"OrvexEngine", "OrvexEngine.dll"});
    AddTestComponent<TestListener>(MakeGameObject("listener"), "l");

    // Resume is raised before pause, yet the scripts get OnApplicationPause(1) first and then
    // OnApplicationPause(0). Events are handled in the loop's own order, not in the order they
    // were raised.
    RaiseShellEvent(kShellEventDisplaysChanged);
    RaiseShellEvent(kShellEventResumeRequested);
    RaiseShellEvent(kShellEventPauseRequested);
    GetGUIManagerPtr()->SetMouseUsed(true);
    EXPECT_EQ((Events{"displays", "l.OnApplicationPause(1)", "l.OnApplicationPause(0)", "mouse 1 1"}), Frame());
    // The first argument of the mouse call follows this flag, 1 or 0, and the second stays 1 in
    // both frames.
    GetGUIManagerPtr()->SetMouseUsed(false);
    EXPECT_EQ(Events{"mouse 0 1"}, Frame());  // each event once
    // With this setting off the managed mouse call is left out altogether, so the frame records
    // nothing.
    build->usesOnMouseEvents = false;
    EXPECT_EQ(Events{}, Frame());
}

TEST_F(PlayerLoopTest, InputIsAdvancedClearedAndResetOnRequest)
{
    TestBehaviour& behaviour = MakeBehaviour("a");
    const int space = KeyCodeForName("space");
    input->ApplyKeyChange(space, true);
    input->SetMousePosition(Vector2f(100.0f, 2000.0f));  // above the 1136 pixels of the screen
    bool downDuringUpdate = false;
    // GetKeyDown has to be sampled inside the update, because the change is cleared before Frame()
    // returns. GetKey, the held state, survives the frame.
    behaviour.onUpdate = [&](TestBehaviour&) { downDuringUpdate = input->GetKeyDown(space); };
    Frame();
    EXPECT_TRUE(downDuringUpdate);
    EXPECT_FALSE(input->GetKeyDown(space));  // this frame's changes are cleared after it
    EXPECT_TRUE(input->GetKey(space));
    EXPECT_FALSE(GetScreenManager().GetCursorInsideWindow());

    // A reset requested during the frame clears all input at its end.
    input->SetMousePosition(Vector2f(100.0f, 100.0f));
    behaviour.onUpdate = [&](TestBehaviour&) { input->SetResetInputRequest(true); };
    Frame();
    EXPECT_TRUE(GetScreenManager().GetCursorInsideWindow());
    EXPECT_FALSE(input->GetKey(space));

    // One that was already standing before the updates does not.
    input->ApplyKeyChange(space, true);
    // The callback from the previous frame is still installed and asks for a reset again. The
    // request left over from that frame was already set before the updates, though, so the loop
    // sees no new one and the key stays down.
    Frame();
    EXPECT_TRUE(input->GetKey(space));
}
}
