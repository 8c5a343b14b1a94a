// The calls of Application, SystemInfo, LayerMask, Behaviour, Coroutine and
// Debug, over the frame's managers, a tag manager and test scripts.
#include <climits>

#include "Classes/Orvex/DeviceInfo.h"
#include "Platform/Folders.h"
#include "Platform/Services/Device.h"
#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Mono/Coroutine.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"
#include "tests/support/LogCapture.h"

namespace binding_tests
{
namespace
{
// Looks up native calls by their managed signatures, invokes them as a script would, and checks
// results, log entries, raised exceptions and recorded script calls. Tests that need a manager
// create it through the fixture, which takes it out again in TearDown; where the behaviour without
// one matters, that case runs first. The pause state, quit flag, bundle path and resume handler
// outlive a single call, so the tests that change them put them back before they end.
typedef ScriptingObjectPtr (*StringQuery)();
typedef ScriptingBool (*BoolQuery)();

// Remembers the context slots a test has filled, so that a manager goes away even when an
// assertion ends the test early.
class ApplicationCallsTest : public BindingsTest
{
protected:
    // A manager of the class made from code into the context slot; removed
    // again at the end of the test.
    template<class T>
    T& Manager(int contextIndex)
    {
        // The cast below relies on T::kClassID naming the class that is really produced. Fill a
        // slot once per test, since TearDown finds the object through its slot and sees just the
        // one stored last.
        Object* manager = Object::Produce(T::kClassID, 0, kMemBaseObject, kCreateDefault);
        SetManagerInContext(contextIndex, manager);
        produced.push_back(contextIndex);
        return *static_cast<T*>(manager);
    }
    void TearDown() override
    {
        for (int index : produced)
        {
            Object* manager = GetManagerFromContext(index);
            // The slot is emptied before the manager is destroyed, so nothing can reach a dying
            // object through the context. The base TearDown comes last, while its environment is
            // still needed here.
            SetManagerInContext(index, nullptr);
            DestroySingleObject(manager);
        }
        BindingsTest::TearDown();
    }
    std::vector<int> produced;
};

TEST_F(ApplicationCallsTest, PlayerFactsAndTheDataFolder)
{
    EXPECT_EQ(1, Bound<BoolQuery>("OrvexEngine.Application::get_isPlaying()")());
    EXPECT_EQ(0, Bound<BoolQuery>("OrvexEngine.Application::get_isEditor()")());
    EXPECT_EQ(8, Bound<int32_t (*)()>("OrvexEngine.Application::get_platform()")());
    EXPECT_EQ("5.1.1f1", Text(Bound<StringQuery>("OrvexEngine.Application::get_orvexVersion()")()));
    SetBundlePath("/srv/Orvex App");
    // The data folder is the bundle path with /Data added, and the space in it is kept as it is.
    EXPECT_EQ("/srv/Orvex App/Data", Text(Bound<StringQuery>("OrvexEngine.Application::get_dataPath()")()));
    SetBundlePath(nullptr);
}

// The quit request ends the player after the frame; switching run in
// background on resumes a paused player, switching it off does not pause.
TEST_F(ApplicationCallsTest, QuitAndRunInBackground)
{
    const auto quit = Bound<void (*)()>("OrvexEngine.Application::Quit()");
    const auto runInBackground =
        Bound<void (*)(ScriptingBool)>("OrvexEngine.Application::set_runInBackground(System.Boolean)");
    InputManager& input = *GetInputManagerPtr();
    // Cleared first, so that the true value below can only come from the quit call.
    input.SetQuitRequested(false);
    quit();
    EXPECT_TRUE(input.GetQuitRequested());
    input.SetQuitRequested(false);

    runInBackground(1);  // no player settings yet: nothing happens
    // Made only now, because the call above has to run with the slot still empty.
    PlayerSettings& settings = Manager<PlayerSettings>(kPlayerSettings);
    // Resuming goes through this handler, so a pause value falling from 2 to 0 shows that it ran.
    // Of the four steps below, off to off, off to on, on to on and on to off, only the second does
    // that.
    SetRunInBackgroundResumeHandler([] { SetPlayerPause(0); });
    SetPlayerPause(2);
    ASSERT_EQ(2, GetPlayerPause());
    runInBackground(0);
    EXPECT_EQ(2, GetPlayerPause()) << "the value it already had";
    runInBackground(2);  // any non-zero value is true
    EXPECT_TRUE(settings.GetRunInBackground());
    EXPECT_EQ(0, GetPlayerPause());
    // Paused again because the last step resumed the player; otherwise the check for a repeated
    // switch-on would have nothing to show.
    SetPlayerPause(2);
    runInBackground(1);
    EXPECT_EQ(2, GetPlayerPause()) << "already on";
    runInBackground(0);
    EXPECT_FALSE(settings.GetRunInBackground());
    EXPECT_EQ(2, GetPlayerPause());
    // Pause state and handler are shared by the whole process, so both go back to neutral for
    // later tests.
    SetPlayerPause(0);
    SetRunInBackgroundResumeHandler(nullptr);
}

// The shell's vendor identifier, read once and kept.
TEST_F(ApplicationCallsTest, DeviceIdentifierIsTheVendorIdentifier)
{
    orvex::ui::DeviceSettings device = orvex::ui::GetDeviceSettings();
    device.vendorIdentifier = "6F1D2C3B-0A4E-4B5C-9D8E-7F6A5B4C3D2E";
    orvex::ui::SetDeviceSettings(device);
    const auto identifier = Bound<StringQuery>("OrvexEngine.SystemInfo::get_deviceUniqueIdentifier()");
    EXPECT_EQ("6F1D2C3B-0A4E-4B5C-9D8E-7F6A5B4C3D2E", Text(identifier()));
    // A changed setting must not show in the second read, which means the settings have to be in
    // place before the first one.
    device.vendorIdentifier = "another";
    orvex::ui::SetDeviceSettings(device);
    EXPECT_EQ("6F1D2C3B-0A4E-4B5C-9D8E-7F6A5B4C3D2E", Text(identifier()));
}

// Layers 0-31 by name and back; any other index logs and has no name, with
// or without a tag manager.
TEST_F(ApplicationCallsTest, LayerNames)
{
    const auto toName = Bound<ScriptingObjectPtr (*)(int32_t)>("OrvexEngine.LayerMask::LayerToName(System.Int32)");
    const auto toLayer =
        Bound<int32_t (*)(ScriptingObjectPtr)>("OrvexEngine.LayerMask::NameToLayer(System.String)");
    // The pass without a tag manager must come first, as a manager made in the loop stays until
    // TearDown.
    for (const bool withTags : {false, true})
    {
        SCOPED_TRACE(withTags);
        if (withTags)
        {
            TagManager& tags = Manager<TagManager>(kTagManager);
            tags.RegisterLayer(31, "Overlay \xC3\xA9");
        }
        orvex::test::LogCapture log;
        // Covers one step past each end of 0-31 and the extremes of the type.
        for (const int32_t layer : {32, -1, INT_MIN, INT_MAX})
        {
            EXPECT_EQ("", Text(toName(layer))) << layer;
            // Stops the test here, since the next lines read entry 0. The Clear at the end of the
            // loop keeps the expected count at one for each index.
            ASSERT_EQ(1u, log.LogEntries().size()) << layer;
            EXPECT_EQ("Layer index out of bounds", log.LogEntries()[0].message);
            EXPECT_EQ(kLogModeError, log.LogEntries()[0].mode);
            log.Clear();
        }
        EXPECT_EQ(withTags ? "Default" : "", Text(toName(0)));
        EXPECT_EQ(withTags ? "Overlay \xC3\xA9" : "", Text(toName(31)));
        // Layer 3 is in range but has no name, so it gives empty text and, unlike 32, logs
        // nothing.
        EXPECT_EQ("", Text(toName(3)));
        EXPECT_EQ(0u, log.LogEntries().size());
        EXPECT_EQ(withTags ? 31 : -1, toLayer(ScriptingStringNew("Overlay \xC3\xA9")));
        // Water and Default come with the manager itself; the test registers only layer 31. The
        // lookup is case-sensitive, as the next line shows.
        EXPECT_EQ(withTags ? 4 : -1, toLayer(ScriptingStringNew("Water")));
        EXPECT_EQ(-1, toLayer(ScriptingStringNew("water")));
        // Empty text must not match an unnamed layer such as 3.
        EXPECT_EQ(-1, toLayer(ScriptingStringNew("")));
        EXPECT_EQ(-1, toLayer(nullptr));
    }
}

// Setting the flag joins or leaves the managers (OnEnable / OnDisable); a
// destroyed behaviour raises.
TEST_F(ApplicationCallsTest, BehaviourEnabledFlag)
{
    const auto getEnabled = Bound<ScriptingBool (*)(ScriptingObjectPtr)>("OrvexEngine.Behaviour::get_enabled()");
    const auto setEnabled =
        Bound<void (*)(ScriptingObjectPtr, ScriptingBool)>("OrvexEngine.Behaviour::set_enabled(System.Boolean)");
    GameObject& gameObject = orvex::test::MakeGameObject("switched");
    MonoBehaviour& behaviour =
        AddScript(gameObject, Script("Switched", {MethodSpec{"OnEnable"}, MethodSpec{"OnDisable"}}));
    ScriptingObjectPtr self = behaviour.GetInstance();
    // Drops whatever was recorded while the script was being added, so the list below starts with
    // the first switch.
    Calls().clear();
    EXPECT_EQ(1, getEnabled(self));
    setEnabled(self, 0);
    EXPECT_EQ(0, getEnabled(self));
    EXPECT_FALSE(behaviour.IsAddedToManager());
    // Disabling twice gives a single OnDisable, and 7 counts as true but reads back as 1. The list
    // below therefore has two calls for three sets.
    setEnabled(self, 0);
    setEnabled(self, 7);
    EXPECT_EQ(1, getEnabled(self));
    EXPECT_TRUE(behaviour.IsAddedToManager());
    EXPECT_EQ((CallList{"Switched.OnDisable", "Switched.OnEnable"}), Calls());

    // The managed wrapper outlives the native behaviour; using it afterwards raises the same
    // exception as a null object.
    DestroyObjectChecked(&behaviour);
    EXPECT_EQ(kNullReference, Raised([&] { getEnabled(self); }));
    EXPECT_EQ(kNullReference, Raised([&] { setEnabled(self, 1); }));
    EXPECT_EQ(kNullReference, Raised([&] { getEnabled(nullptr); }));
}

// The managed object lets go of its record: a running coroutine lives on
// and is freed when it ends; a second release, a null object or field do
// nothing.
TEST_F(ApplicationCallsTest, CoroutineRelease)
{
    const auto release = Bound<void (*)(ScriptingObjectPtr)>("OrvexEngine.Coroutine::ReleaseCoroutine()");
    // Counts are compared with this starting value, so coroutines that already exist do not
    // matter.
    const size_t baseline = GetLiveCoroutineCount();
    MonoBehaviour& host = AddScript(orvex::test::MakeGameObject("host"), Script("Host", {}));
    ScriptingObjectPtr coroutine =
        StartCoroutineManaged(host, Enumerator("wait", {[] { return ScriptingObjectPtr(); }, [] {
                                                           return ScriptingObjectPtr();
                                                       }}));
    ASSERT_NE(nullptr, coroutine);
    // The handle keeps the managed object from being collected while the frames run and its field
    // is still in use.
    ScriptingGCHandle handle = ScriptingGCHandleNew(coroutine);
    Coroutine** field = ScriptingObjectGetDataAs<Coroutine*>(coroutine);
    ASSERT_NE(nullptr, *field);
    EXPECT_EQ(baseline + 1, GetLiveCoroutineCount());

    // Release clears the field but leaves the running coroutine alone, so the count stays up. The
    // second release then finds a null field.
    release(coroutine);
    EXPECT_EQ(nullptr, *field);
    EXPECT_EQ(baseline + 1, GetLiveCoroutineCount()) << "still waiting for its next step";
    release(coroutine);
    // Three frames are enough for both steps and the end, after which the count is back at its
    // starting value.
    for (int i = 0; i < 3; ++i)
        PlayerLoop(false, true, nullptr);
    EXPECT_EQ((CallList{"wait.1", "wait.2", "wait.end"}), Calls());
    EXPECT_EQ(baseline, GetLiveCoroutineCount());

    release(nullptr);
    release(RecordHolder("Coroutine", nullptr));
    ScriptingGCHandleFree(handle);
}

// Levels 0, 1 and 2 are the log, warning and error modes; any other level
// the fourth. The message is text (never a format), the context object's
// InstanceID goes with it.
TEST_F(ApplicationCallsTest, ScriptLogEntries)
{
    const auto log = Bound<void (*)(int32_t, ScriptingObjectPtr, ScriptingObjectPtr)>(
        "OrvexEngine.Debug::Internal_Log(System.Int32,System.String,OrvexEngine.Object)");
    GameObject& context = orvex::test::MakeGameObject("context");
    struct Case
    {
        int32_t level;
        int mode;
    };
    // Levels 3, 5, -1 and INT_MIN all give 0x204000, so negative levels must be caught as well as
    // those that are too high.
    for (const Case& c : {Case{0, 0x4400}, Case{1, 0x4200}, Case{2, 0x4100}, Case{3, 0x204000}, Case{5, 0x204000},
                          Case{-1, 0x204000}, Case{INT_MIN, 0x204000}})
    {
        SCOPED_TRACE(c.level);
        orvex::test::LogCapture capture;
        // Used as a format, %s and %n would look for arguments that do not exist; the entry must
        // hold the same bytes as the string passed in.
        log(c.level, ScriptingStringNew("100% %s %n \xE2\x82\xAC"), WrapperOf(context));
        const std::vector<orvex::test::LogCapture::LogEntry> entries = capture.LogEntries();
        ASSERT_EQ(1u, entries.size());
        EXPECT_EQ("100% %s %n \xE2\x82\xAC", entries[0].message);
        EXPECT_EQ(c.mode, entries[0].mode);
        EXPECT_EQ(0, entries[0].errorNumber);
        EXPECT_EQ("artifacts/generated/common/runtime/OrvexEngineDebugBindings.gen", entries[0].file);
        // File and line are those of the native call, not of a script, so moving that call in its
        // source changes the number expected here.
        EXPECT_EQ(65, entries[0].line);
        EXPECT_EQ(context.GetInstanceID(), entries[0].instanceID);
    }
    orvex::test::LogCapture capture;
    // A null message is still logged, as empty text, and a null context gives InstanceID 0.
    log(0, nullptr, nullptr);
    ASSERT_EQ(1u, capture.LogEntries().size());
    EXPECT_EQ("", capture.LogEntries()[0].message);
    EXPECT_EQ(0, capture.LogEntries()[0].instanceID);
}
}
}
