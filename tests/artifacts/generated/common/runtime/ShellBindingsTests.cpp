// The calls that go to the phone shell: displays other than the main one
// answer nothing, and the social platform over the fake game centre (the
// managed callbacks stand-ins that record what reached them).
#include <mutex>

#include "Classes/Orvex/GameCenter.h"
#include "Classes/UI/Keyboard.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Platform/Services/GameKit.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Textures/Texture2D.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"

namespace binding_tests
{
namespace
{
TEST_F(BindingsTest, DisplaysBesideTheMainOneAnswerNothing)
{
    // The managed signature's two Int32& parameters arrive as plain int32_t pointers, so the
    // function type has to match the text given to Bound argument for argument; the cast itself
    // checks nothing.
    typedef int32_t (*RelativeMouse)(int32_t, int32_t, int32_t*, int32_t*);
    const auto relativeMouse = Bound<RelativeMouse>(
        "OrvexEngine.Display::RelativeMouseAtImpl(System.Int32,System.Int32,System.Int32&,System.Int32&)");
    const auto activate = Bound<void (*)(void*, int32_t, int32_t, int32_t)>(
        "OrvexEngine.Display::ActivateDisplayImpl(System.IntPtr,System.Int32,System.Int32,System.Int32)");
    const auto setParams = Bound<void (*)(void*, int32_t, int32_t, int32_t, int32_t)>(
        "OrvexEngine.Display::SetParamsImpl(System.IntPtr,System.Int32,System.Int32,System.Int32,System.Int32)");
    // The outputs start at 9 so that the two zero checks prove the call wrote them. Had they
    // started at 0, a call that left them alone would pass too.
    int32_t x = 9, y = 9;
    EXPECT_EQ(0, relativeMouse(100, 200, &x, &y));
    EXPECT_EQ(0, x);
    EXPECT_EQ(0, y);
    // Neither call returns a value or writes to an argument, so the test is only that both come
    // back when the display pointer is null.
    activate(nullptr, 640, 480, 60);
    setParams(nullptr, 1, 2, 3, 4);
}

// The keyboard's native object is its own copy of what was asked for, and
// Destroy (also the finaliser's call) frees it once: a second call, or one on
// a wrapper that never had one, does nothing.
TEST_F(BindingsTest, TheKeyboardsNativeObjectIsFreedOnce)
{
    std::string text = "draft";
    // The params hold raw pointers: one into the string's buffer, and a null placeholder to see
    // what the copy makes of it.
    const KeyboardParams params{text.c_str(), nullptr, 4, 1, 0, true, false};
    KeyboardOnScreen* native = ORVEX_NEW(KeyboardOnScreen, kMemDefault)(params);
    // Changing the string after construction tells a copy from a borrowed pointer: a keyboard that
    // had kept the caller's pointer could no longer be relied on to read "draft".
    text = "changed";
    EXPECT_STREQ("draft", native->GetParams().textUtf8);
    // A null placeholder comes back as an empty string, so readers of the native params get text
    // they can compare.
    EXPECT_STREQ("", native->GetParams().placeholderUtf8);
    EXPECT_TRUE(native->GetParams().isMultiline);

    // The test puts the native pointer into the wrapper by hand, and ownership goes with it. From
    // Destroy on, native must not be read or deleted here.
    ScriptingObjectPtr keyboard =
        ScriptingObjectNew(ScriptingClassFromName(&OrvexEngine::kImage, "OrvexEngine", "TouchScreenKeyboard"));
    *ScriptingRecordField<KeyboardOnScreen>(keyboard) = native;
    const auto destroy = Bound<void (*)(ScriptingObjectPtr)>("OrvexEngine.TouchScreenKeyboard::Destroy()");
    destroy(keyboard);
    // The cleared field is what keeps the next call harmless: it finds null where a stale pointer
    // would lead to a second free.
    EXPECT_EQ(nullptr, *ScriptingRecordField<KeyboardOnScreen>(keyboard));
    destroy(keyboard);
    destroy(nullptr);
}

// What reached the managed callbacks, in order, as "Name(argument)".
std::vector<std::string>& Callbacks()
{
    static std::vector<std::string> calls;
    return calls;
}
std::mutex g_CallbacksMutex;

class SocialPlatformTest : public BindingsTest
{
protected:
    void SetUp() override
    {
        BindingsTest::SetUp();
        // The initialiser of a static local runs once per process, so the first test adds the
        // class and its two methods and later tests reuse them. Nothing in TearDown removes them.
        static const bool standIns = [] {
            ScriptingClassPtr platform = orvex::test::AddTestClass("OrvexEngine", kGameCenterNamespace,
                                                                   "GameCenterPlatform");
            // Both methods share one lambda without captures, and the name travels as its
            // user-data pointer. The names are string literals, so the pointer stays valid in
            // every later test; the const_cast only fits the void* parameter, and the lambda reads
            // the text as const again.
            for (const char* name : {"AuthenticateCallbackWrapper", "FriendsCallbackWrapper"})
                orvex::test::AddTestMethod(
                    platform, name, -1,
                    [](const ScriptingArguments& arguments, ScriptingObjectPtr, void* name) -> ScriptingObjectPtr {
                        std::lock_guard<std::mutex> lock(g_CallbacksMutex);
                        // A call of AuthenticateCallbackWrapper with 0 is recorded as
                        // "AuthenticateCallbackWrapper(0)".
                        Callbacks().push_back(std::string(static_cast<const char*>(name)) + "(" +
                                              std::to_string(arguments.GetInt(0)) + ")");
                        return nullptr;
                    },
                    const_cast<char*>(name));
            return true;
        }();
        (void)standIns;
        // The stand-ins' assembly before the engine's.
        manager.reset();
        // The old manager is already destroyed at this point. A plain assignment would build the
        // new one while the old still lived.
        manager = std::make_unique<orvex::test::ScopedScriptManager>(
            std::vector<std::string>{"OrvexEngine", "OrvexEngine.dll", kScripts});
        // The list outlives each test, so entries the last one did not take are dropped here.
        Callbacks().clear();
        Fake().Install();
        GameCenterPlatformNative::ResetForTests();
    }
    void TearDown() override
    {
        // Outstanding work of the fake must end before the native state is reset and the fake
        // uninstalled, or a late answer could reach the next test. The base class is torn down
        // last, the reverse of SetUp.
        Fake().WaitUntilIdle();
        GameCenterPlatformNative::ResetForTests();
        Fake().Uninstall();
        BindingsTest::TearDown();
    }
    static orvex::gamekit::FakeGameCenter& Fake() { return orvex::gamekit::FakeGameCenter::Get(); }
    static std::vector<std::string> TakeCallbacks()
    {
        std::lock_guard<std::mutex> lock(g_CallbacksMutex);
        std::vector<std::string> taken;
        // Swapping under the lock empties the shared list, so a second take returns only what was
        // recorded after the first.
        taken.swap(Callbacks());
        return taken;
    }
    static ScriptingObjectPtr NewLeaderboard()
    {
        return ScriptingObjectNew(ScriptingClassFromName(&OrvexEngine::kImage, kGameCenterNamespace, "GcLeaderboard"));
    }
};

// Without the framework: false, empty texts, and the callbacks answered with
// 0 before the calls return; the user image is a new 76 x 76 texture.
TEST_F(SocialPlatformTest, WithoutTheServiceEverythingAnswersAtOnce)
{
    const char* const platform = "OrvexEngine.SocialPlatforms.GameCenter.GameCenterPlatform::";
    auto signature = [&](const char* method) { return std::string(platform) + method; };
    // SetUp has installed the fake, so this test takes it out again and resets the native state to
    // match. TearDown then calls Uninstall a second time, which therefore has to be harmless.
    Fake().Uninstall();
    GameCenterPlatformNative::ResetForTests();
    EXPECT_EQ(0, Bound<int32_t (*)()>(signature("Internal_Authenticated()").c_str())());
    EXPECT_EQ(0, Bound<int32_t (*)()>(signature("Internal_Underage()").c_str())());
    EXPECT_EQ("", Text(Bound<ScriptingObjectPtr (*)()>(signature("Internal_UserName()").c_str())()));
    EXPECT_EQ("", Text(Bound<ScriptingObjectPtr (*)()>(signature("Internal_UserID()").c_str())()));
    Bound<void (*)()>(signature("Internal_Authenticate()").c_str())();
    Bound<void (*)()>(signature("Internal_LoadFriends()").c_str())();
    // No wait and no drain comes before this check, so a callback that was merely queued would
    // fail it. The order of the two entries is the order of the calls.
    EXPECT_EQ((std::vector<std::string>{"AuthenticateCallbackWrapper(0)", "FriendsCallbackWrapper(0)"}),
              TakeCallbacks());

    const auto userImage = Bound<ScriptingObjectPtr (*)()>(signature("Internal_UserImage()").c_str());
    ScriptingObjectPtr first = userImage();
    ScriptingObjectPtr second = userImage();
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    EXPECT_NE(first, second);
    Object* native = ScriptingObjectGetCachedPtr(first);
    ASSERT_NE(nullptr, native);
    // The static_cast below does not check the type, so the test has to stop here if the native
    // object is not a Texture2D.
    ASSERT_TRUE(native->IsDerivedFrom<Texture2D>());
    const Texture2D& texture = static_cast<const Texture2D&>(*native);
    EXPECT_EQ(76, texture.GetDataWidth());
    EXPECT_EQ(76, texture.GetDataHeight());
    EXPECT_EQ(kTexFormatARGB32, texture.GetTextureFormat());
}

// Reports reach the service with the converted texts; a leaderboard loaded
// for chosen players asks for the first ten, and disposing it twice only
// clears the field the second time.
TEST_F(SocialPlatformTest, ReportsAndLeaderboards)
{
    const char* const platform = "OrvexEngine.SocialPlatforms.GameCenter.GameCenterPlatform::";
    const char* const board = "OrvexEngine.SocialPlatforms.GameCenter.GcLeaderboard::";
    auto signature = [](const char* head, const char* method) { return std::string(head) + method; };
    // The player is filled in before Internal_Authenticate, so that the name read back later can
    // only come from here.
    Fake().localPlayer.playerID = "G:1";
    Fake().localPlayer.alias = "Ann";
    Bound<void (*)()>(signature(platform, "Internal_Authenticate()").c_str())();
    // The wait comes first so that the service's answers are in the queue. Draining before that
    // could find the queue empty and leave the answer undelivered when the authenticated state is
    // read.
    ASSERT_TRUE(Fake().WaitUntilIdle());
    while (GetQueuedGameCenterCallbackCount() != 0)
        DrainGameCenterCallback();
    EXPECT_EQ(1, Bound<int32_t (*)()>(signature(platform, "Internal_Authenticated()").c_str())());
    EXPECT_EQ("Ann", Text(Bound<ScriptingObjectPtr (*)()>(signature(platform, "Internal_UserName()").c_str())()));

    // The score needs more than 32 bits: (1 << 40) + 5 cut to 32 bits would arrive as 5. The text
    // ends in a two-byte UTF-8 character, so a conversion that handles only ASCII would show as
    // well.
    Bound<void (*)(int64_t, ScriptingObjectPtr)>(
        signature(platform, "Internal_ReportScore(System.Int64,System.String)").c_str())(
        (int64_t(1) << 40) + 5, ScriptingStringNew("high \xC3\xA9"));
    ASSERT_TRUE(Fake().WaitUntilIdle());
    {
        // The records are read under the fake's own mutex. The block ends the lock before the next
        // calls, which go to the fake again from this thread.
        std::lock_guard<std::mutex> lock(Fake().mutex);
        ASSERT_EQ(1u, Fake().reportedScores.size());
        EXPECT_EQ("high \xC3\xA9", Fake().reportedScores[0].first);
        EXPECT_EQ((int64_t(1) << 40) + 5, Fake().reportedScores[0].second);
    }

    typedef void (*LoadWithUsers)(ScriptingObjectPtr, ScriptingObjectPtr, int32_t, ScriptingArrayPtr);
    const auto loadWithUsers = Bound<LoadWithUsers>(
        signature(board, "Internal_LoadScoresWithUsers(System.String,System.Int32,System.String[])").c_str());
    const auto dispose = Bound<void (*)(ScriptingObjectPtr)>(signature(board, "Dispose()").c_str());
    const auto loading = Bound<int32_t (*)(ScriptingObjectPtr)>(signature(board, "Loading()").c_str());
    ScriptingObjectPtr leaderboard = NewLeaderboard();
    // A new leaderboard has no native record yet, so even a query raises.
    EXPECT_EQ("System.NullReferenceException: GetRef", Raised([&] { loading(leaderboard); }));
    // The null in the middle must keep its place as an empty text. If it were dropped, the list
    // would have two entries and "G:3" would move up.
    loadWithUsers(leaderboard, ScriptingStringNew("weekly"), 1, StringArray({"G:2", nullptr, "G:3"}));
    // The wrapper's data holds the pointer to the native record, hence the extra dereference. Both
    // asserts that follow guard the reads through it.
    NativeLeaderboard* record = *ScriptingObjectGetDataAs<NativeLeaderboard*>(leaderboard);
    ASSERT_NE(nullptr, record);
    ASSERT_NE(nullptr, record->GetLeaderboard());
    EXPECT_EQ(1, record->GetLeaderboard()->rangeLocation);
    EXPECT_EQ(10, record->GetLeaderboard()->rangeLength);
    EXPECT_EQ("weekly", record->GetLeaderboard()->category);
    EXPECT_EQ((std::vector<std::string>{"G:2", "", "G:3"}), record->GetLeaderboard()->GetPlayerIDs());
    // The load is left to finish before the leaderboard is disposed, and record is not used after
    // that point.
    ASSERT_TRUE(Fake().WaitUntilIdle());
    dispose(leaderboard);
    EXPECT_EQ(nullptr, *ScriptingObjectGetDataAs<NativeLeaderboard*>(leaderboard));
    dispose(leaderboard);
    dispose(nullptr);
    // After disposal the wrapper behaves like one that never loaded, with the same exception as at
    // the start.
    EXPECT_EQ("System.NullReferenceException: GetRef", Raised([&] { loading(leaderboard); }));
}
}
}
