// The social platform end to end: scripts' requests through the shell's
// game-centre natives to the fake service and back through the static
// answers the shell calls by name; the records' conversions, the data
// classes' texts and the answers that come without a script having asked.
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "Classes/Orvex/GameCenter.h"
#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/Services/GameKit.h"
#include "Runtime/Mono/ManagedRuntime.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Runtime/Textures/Texture2D.h"
#include "Scripting/OrvexEngine/SocialPlatforms/SocialPlatforms.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"
#include "tests/support/LogCapture.h"

namespace social_platform_tests
{
namespace oe = OrvexEngine;
namespace sp = OrvexEngine::SocialPlatforms;
using sp::GameCenter::GameCenterPlatform;
using binding_tests::Raised;

// The shell's photos and placeholders are Texture2Ds: the class in place
// before the engine's classes are registered.
const bool g_SocialPlatformTextureClasses = (RegisterTextureClasses(), true);

// The script callbacks are free functions without access to the fixture, so they report here. The
// list outlives a test, which is why SetUp clears it; its order is the order in which the
// callbacks ran.
std::vector<std::string>& Answers()
{
    static std::vector<std::string> answers;
    return answers;
}

// Writes null as a visible word, so a missing string cannot pass for an empty one.
std::string Text(mrt::String* text)
{
    return text != nullptr ? mrt::StringToUtf8(text) : "<null>";
}

// Script callbacks: what they were called with.
void OnBool(bool value)
{
    Answers().push_back(value ? "true" : "false");
}
void OnArray(mrt::Array* values)
{
    // The element class name comes first so that an empty answer still tells its type: no
    // achievements gives "Achievement[]", no scores "Score[]".
    std::string text = std::string(values->klass->elementClass->name) + "[";
    for (uint32_t i = 0; i < values->length; ++i)
    {
        // Reads the elements as object pointers, so this callback suits only arrays of reference
        // types. A null element is written as "null" and not dereferenced.
        mrt::Object* value = reinterpret_cast<mrt::Object**>(mrt::ArrayData(values))[i];
        text += (i != 0 ? "; " : "") + (value != nullptr ? Text(oe::ObjectToString(value)) : std::string("null"));
    }
    Answers().push_back(text + "]");
}
// Exists only to own the two static methods that delegates point at. It adds no fields, hence the
// instance size of a bare mrt::Object below.
struct Script : mrt::Object
{
    static const mrt::ClassDef kClassDef;
};
// Callback finds these by the quoted names, so a renamed entry must be changed at its callers too.
const mrt::MethodDef kScriptMethods[] = {mrt::StaticMethod<&OnBool>("OnBool"), mrt::StaticMethod<&OnArray>("OnArray")};
const mrt::ClassDef Script::kClassDef = {.nameSpace = "Game",
                                         .name = "SocialScript",
                                         .parent = &mrt::kObjectClass,
                                         .elementType = mrt::kTypeClass,
                                         .instanceSize = sizeof(mrt::Object),
                                         .methods = kScriptMethods,
                                         .methodCount = MRT_COUNT(kScriptMethods)};

sp::Callback* Callback(const char* name)
{
    // Both methods take one parameter and are static, so the lookup asks for one and the delegate
    // gets a null target. The same delegate type serves bool and array answers; the name must fit
    // the kind of answer the request gives.
    return static_cast<sp::Callback*>(
        mrt::DelegateNew(&sp::Callback::kClassDef, mrt::ClassFindMethod(&Script::kClassDef, name, 1, 2), nullptr));
}

std::vector<int32_t> g_TextureSizes;
void CreateTextureNative(mrt::Object*, int32_t width, int32_t height, int32_t, int32_t, int32_t, void*)
{
    // Packs both sides into one number, 32 by 32 giving 32 * 1000 + 32 = 32032. This stays
    // unambiguous while the height is below 1000.
    g_TextureSizes.push_back(width * 1000 + height);
}

mrt::String* S(const char* text)
{
    return mrt::StringNew(text);
}

orvex::gamekit::FakePlayer Player(const char* id, const char* alias, bool isFriend)
{
    orvex::gamekit::FakePlayer player;
    player.playerID = id;
    player.alias = alias;
    player.isFriend = isFriend;
    return player;
}

class SocialPlatformTest : public binding_tests::BindingsTest
{
protected:
    // The base set-up goes first because the lines after it register natives and create managed
    // objects. The fake is installed and the shell's state reset before the platform is made, so
    // nothing of an earlier test is carried into it.
    void SetUp() override
    {
        BindingsTest::SetUp();
        AddInternalCall("OrvexEngine.Texture2D::Internal_Create(OrvexEngine.Texture2D,System.Int32,System.Int32,"
                        "OrvexEngine.TextureFormat,System.Boolean,System.Boolean,System.IntPtr)",
                        reinterpret_cast<const void*>(&CreateTextureNative));
        Fake().Install();
        GameCenterPlatformNative::ResetForTests();
        // The player that a sign-in reports; the tests expect its id and alias in the local user
        // afterwards.
        Fake().localPlayer = Player("G:0", "Me", false);
        platform = GameCenterPlatform::New();
        Answers().clear();
        g_TextureSizes.clear();
    }
    void TearDown() override
    {
        // The fake runs its work on another thread, so that work must finish before the state it
        // reports to is reset and the fake is removed.
        Fake().WaitUntilIdle();
        GameCenterPlatformNative::ResetForTests();
        Fake().Uninstall();
        // Nothing managed holds the shell's textures once the platform's
        // statics let go; the textures go with the fixture's objects.
        binding_tests::ResetClassStatics(GameCenterPlatform::kClassDef);
        // Collection must follow the reset of the statics, since objects they still held would
        // count as reachable, and must precede the base tear-down.
        for (int i = 0; i < 3; ++i)
            ScriptingGCCollect();
        BindingsTest::TearDown();
    }
    static orvex::gamekit::FakeGameCenter& Fake() { return orvex::gamekit::FakeGameCenter::Get(); }
    // Every answer delivered: those the handlers posted, then the queued
    // ones a frame at a time.
    static void Deliver()
    {
        // The order matters: once the service is idle its handlers have posted everything, the
        // posted answers then run, and those may queue callbacks for the frames. The limit of 50
        // frames keeps a queue that never empties from hanging the test; the missing answers then
        // fail the caller's own checks.
        EXPECT_TRUE(Fake().WaitUntilIdle());
        DeliverPostedGameCenterAnswers();
        for (int frame = 0; frame < 50 && GetQueuedGameCenterCallbackCount() != 0; ++frame)
            DrainGameCenterCallback();
    }
    void SignIn()
    {
        GameCenterPlatform::Authenticate(platform, nullptr, Callback("OnBool"));
        Deliver();
        // Drops the sign-in's own "true", so that a test's expected list starts with its first
        // request.
        Answers().clear();
    }
    static std::string UserText(sp::Impl::UserProfile* user) { return Text(sp::Impl::UserProfile::ToString(user)); }

    GameCenterPlatform* platform = nullptr;  // on the stack frame of the test, reachable
};

TEST_F(SocialPlatformTest, TheLocalUserIsADefaultUntilSignInFillsIt)
{
    sp::Impl::LocalUser* user = GameCenterPlatform::get_localUser(platform);
    // The parts are the id, the name, whether the user is a friend, and the state.
    EXPECT_EQ("0 - Uninitialized - False - Offline", UserText(user));
    EXPECT_FALSE(user->m_Authenticated);
    EXPECT_EQ(0u, user->m_Friends->length);
    EXPECT_EQ(std::vector<int32_t>{32032}, g_TextureSizes) << "a 32 x 32 texture of its own";

    GameCenterPlatform::Authenticate(platform, nullptr, Callback("OnBool"));
    Deliver();
    EXPECT_EQ(std::vector<std::string>{"true"}, Answers());
    // Sign-in fills the existing object instead of replacing it, so a script that kept the pointer
    // from before sees the new values.
    EXPECT_EQ(user, GameCenterPlatform::get_localUser(platform)) << "one local user";
    EXPECT_EQ("G:0 - Me - False - Offline", UserText(user));
    EXPECT_TRUE(user->m_Authenticated);
    EXPECT_NE(nullptr, user->m_Image);

    // Friends replace the local user's, in the shell's order.
    Answers().clear();
    Fake().friendIDs = {"G:1", "G:2"};
    Fake().players = {Player("G:1", "Ann", true), Player("G:2", "Bob", true)};
    GameCenterPlatform::LoadFriends(platform, user, Callback("OnBool"));
    Deliver();
    EXPECT_EQ((std::vector<std::string>{"true"}), Answers());
    // An assertion rather than an expectation, because the next check reads element 1.
    ASSERT_EQ(2u, user->m_Friends->length);
    EXPECT_EQ("G:2 - Bob - True - Offline",
              UserText(reinterpret_cast<sp::Impl::UserProfile**>(mrt::ArrayData(user->m_Friends))[1]));
}

// Before sign-in every checking request answers at once and nothing reaches
// the service; the others still go.
TEST_F(SocialPlatformTest, RequestsBeforeSignInAnswerAtOnceAfterTheLogLine)
{
    // Has to exist before the first request, or the lines counted below would be missed.
    orvex::test::LogCapture log;
    GameCenterPlatform::LoadAchievements(platform, Callback("OnArray"));
    GameCenterPlatform::LoadAchievementDescriptions(platform, Callback("OnArray"));
    GameCenterPlatform::LoadScores(platform, S("level1"), Callback("OnArray"));
    GameCenterPlatform::LoadUsers(platform, mrt::ArrayNew(&mrt::kStringClass, 0), Callback("OnArray"));
    GameCenterPlatform::ReportScore(platform, 5, S("level1"), Callback("OnBool"));
    GameCenterPlatform::ReportProgress(platform, S("a"), 50, Callback("OnBool"));
    // Creating a board needs no sign-in and writes no log line; loading it and asking whether it
    // loads do.
    sp::Impl::Leaderboard* board = GameCenterPlatform::CreateLeaderboard(platform);
    GameCenterPlatform::LoadScores(platform, board, Callback("OnBool"));
    EXPECT_FALSE(GameCenterPlatform::GetLoading(platform, board));
    // There is no Deliver before this check: the answers must already be there when the requests
    // return, in the order of the calls.
    EXPECT_EQ((std::vector<std::string>{"Achievement[]", "AchievementDescription[]", "Score[]", "UserProfile[]",
                                        "false", "false", "false"}),
              Answers());
    // Eight lines against seven answers: GetLoading also logs but answers through its return
    // value, not a callback.
    EXPECT_EQ(8u, log.CountContaining("Must authenticate first"));
    // Gives a request that did slip through the time to reach the fake, so that the empty lists
    // below mean something.
    Fake().WaitUntilIdle();
    EXPECT_TRUE(Fake().reportedScores.empty());
    EXPECT_TRUE(Fake().reportedAchievements.empty());
    // A refused load must not leave a handle behind.
    EXPECT_EQ(0, mrt::ListCount(GameCenterPlatform::GetStatics().m_GcBoards));
}

TEST_F(SocialPlatformTest, ScoresAndAchievementsConvertFromTheServicesRecords)
{
    SignIn();
    orvex::gamekit::FakeAchievement achievement;
    achievement.identifier = "first";
    achievement.percentComplete = 12.5;
    achievement.completed = true;
    // One day, one hour and 61 seconds after the start of 1970, which is 01:01:01 on 2 January;
    // the text puts the month first.
    achievement.lastReportedDate = 86400 + 3600 + 61;
    Fake().achievements = {achievement};
    GameCenterPlatform::LoadAchievements(platform, Callback("OnArray"));
    Deliver();
    EXPECT_EQ((std::vector<std::string>{"Achievement[first - 12.5 - True - False - 01/02/1970 01:01:01]"}), Answers());

    // The value's halves: high 0 and low -1 make 4294967295.
    sp::GameCenter::GcScoreData record{};
    record.m_Category = S("level1");
    record.m_ValueLow = -1;
    record.m_ValueHigh = 0;
    record.m_Date = 0;
    record.m_PlayerID = S("G:1");
    record.m_FormattedValue = S("4,294,967,295");
    record.m_Rank = 3;
    // The low half must be widened as unsigned. Sign-extended, its -1 would fill the upper bits as
    // well and the value would be -1 instead of 4294967295.
    sp::Impl::Score* score = record.ToScore();
    EXPECT_EQ(4294967295, score->value);
    EXPECT_EQ("Rank: '3' Value: '4294967295' Category: 'level1' PlayerID: 'G:1' Date: '01/01/1970 00:00:00",
              Text(sp::Impl::Score::ToString(score)));
    // The reverse case: the sign comes from the high half alone, so -1 * 4294967296 + 0 gives
    // -4294967296.
    record.m_ValueHigh = -1;
    record.m_ValueLow = 0;
    EXPECT_EQ(-4294967296, record.ToScore()->value);

    // Unset fields print empty; a new achievement has the minimum date.
    EXPECT_EQ("unknown - 0 - False - False - 01/01/0001 00:00:00",
              Text(sp::Impl::Achievement::ToString(GameCenterPlatform::CreateAchievement(platform))));
}

TEST_F(SocialPlatformTest, LeaderboardsLoadThroughAHandleEachAndAnswerLoadingFromTheFirst)
{
    sp::Impl::Leaderboard* board = GameCenterPlatform::CreateLeaderboard(platform);
    EXPECT_EQ("ID: 'Invalid' Title: 'Invalid' Loading: 'False' Range: [1,10] MaxRange: '0' Scores: '0' UserScope: "
              "'Global' TimeScope: 'AllTime' UserFilter: '0",
              Text(sp::Impl::Leaderboard::ToString(board)));
    SignIn();
    orvex::gamekit::FakeLeaderboardData data;
    data.title = "High scores";
    // Differs from the number of scores, so the maximum range cannot have been taken from the
    // array's length.
    data.maxRange = 3;
    // 5000000000 does not fit 32 bits: it crosses as high 1 and low 705032704, so losing either
    // half changes the value.
    data.scores = {orvex::gamekit::FakeScore{"G:1", 5000000000LL, 0, "5,000,000,000", 1}};
    data.localPlayerScore = data.scores[0];
    Fake().leaderboards["level1"] = data;
    // The id selects the record stored above under the same key.
    board->id = S("level1");
    // The service waits, so both loads are pending together: a handle each.
    std::promise<void> open;
    // A shared future can be copied into the task's capture, which a plain one cannot.
    std::shared_future<void> opened = open.get_future().share();
    // This task goes in ahead of the two loads and blocks the service until the promise is set, so
    // neither load can be answered early.
    Fake().Dispatch([opened] { opened.wait(); });
    GameCenterPlatform::LoadScores(platform, board, Callback("OnBool"));
    GameCenterPlatform::LoadScores(platform, board, Callback("OnBool"));
    EXPECT_EQ(2, mrt::ListCount(GameCenterPlatform::GetStatics().m_GcBoards));
    EXPECT_TRUE(GameCenterPlatform::GetLoading(platform, board));
    // Must come before Deliver, which waits for the service to become idle and would otherwise
    // wait on the blocked task for good.
    open.set_value();
    Deliver();
    EXPECT_EQ((std::vector<std::string>{"true", "true"}), Answers());
    EXPECT_FALSE(GameCenterPlatform::GetLoading(platform, board));
    // A board that was never loaded has no handle and answers false.
    EXPECT_FALSE(GameCenterPlatform::GetLoading(platform, GameCenterPlatform::CreateLeaderboard(platform)));
    EXPECT_EQ("High scores", Text(board->m_Title));
    EXPECT_EQ(3u, board->m_MaxRange);
    ASSERT_EQ(1u, board->m_Scores->length);
    EXPECT_EQ(5000000000LL, reinterpret_cast<sp::Impl::Score**>(mrt::ArrayData(board->m_Scores))[0]->value);
    EXPECT_EQ(5000000000LL, static_cast<sp::Impl::Score*>(board->m_LocalUserScore)->value);

    // Another implementation of the interface is refused.
    const std::string raised =
        Raised([&] { GameCenterPlatform::LoadScores(platform, static_cast<mrt::Object*>(S("not a board")), Callback("OnBool")); });
    // Position 0 means that the raised text begins with the exception's name; a string object is
    // refused by its class.
    EXPECT_EQ(0u, raised.find("System.InvalidCastException")) << raised;
}

// A thousand leaderboard loads: each board hears its own answer, and a load
// lets the handles already answered go (their native leaderboards with
// them), so the handles and the runtime's handle table stay as they were.
TEST_F(SocialPlatformTest, ManyLeaderboardLoadsKeepOnlyThePendingHandles)
{
    SignIn();
    // With the variable set, the loop is cut to a tenth, as every load allocates managed objects.
    const int loads = std::getenv("ORVEX_GC_STRESS") != nullptr ? 100 : 1000;
    for (int i = 0; i < loads; ++i)
    {
        orvex::gamekit::FakeLeaderboardData data;
        data.title = "Board " + std::to_string(i);
        Fake().leaderboards["board" + std::to_string(i)] = data;
    }
    size_t handles = 0;
    for (int i = 0; i < loads; ++i)
    {
        sp::Impl::Leaderboard* board = GameCenterPlatform::CreateLeaderboard(platform);
        board->id = S(("board" + std::to_string(i)).c_str());
        GameCenterPlatform::LoadScores(platform, board, Callback("OnBool"));
        Deliver();
        // Each title is unique, so a match proves that the board got its own answer. The assertion
        // ends the loop at the first mismatch instead of repeating it for every later board.
        ASSERT_EQ("Board " + std::to_string(i), Text(board->m_Title)) << "load " << i;
        // A load lets go of the handles answered before it, so the one just answered may still be
        // listed here until the next load.
        EXPECT_LE(mrt::ListCount(GameCenterPlatform::GetStatics().m_GcBoards), 2) << "load " << i;
        // The baseline is taken after the second load, when one predecessor has already had its
        // chance to be let go. A handle leaked on each load would then show as a difference of 998
        // over a thousand loads.
        if (i == 1)
            handles = mrt::GetHandleCount();
    }
    EXPECT_EQ(handles, mrt::GetHandleCount()) << "native leaderboards and their handles are let go";
    // Exactly one answer per load, none lost and none repeated.
    EXPECT_EQ(std::vector<std::string>(size_t(loads), "true"), Answers());
}

// The shell's answers as it sends them: the cache arrays are replaced only
// when the length changes, out-of-range indices log (descriptions raise),
// and a sign-in or friends answer that comes before any script read the
// local user makes it instead of failing.
TEST_F(SocialPlatformTest, AnswersKeepTheirArraysAndAnswersWithoutAReaderMakeTheLocalUser)
{
    // Asking for 3 twice must keep the array, while asking for 2 must replace it; the new one
    // starts with null slots.
    GameCenterPlatform::ClearFriends(3);
    mrt::Array* first = GameCenterPlatform::GetStatics().s_friends;
    GameCenterPlatform::ClearFriends(3);
    EXPECT_EQ(first, GameCenterPlatform::GetStatics().s_friends);
    GameCenterPlatform::ClearFriends(2);
    mrt::Array* second = GameCenterPlatform::GetStatics().s_friends;
    ASSERT_NE(first, second);
    ASSERT_EQ(2u, second->length);
    EXPECT_EQ(nullptr, reinterpret_cast<mrt::Object**>(mrt::ArrayData(second))[0]);

    orvex::test::LogCapture log;
    sp::GameCenter::GcUserProfileData ann{};
    ann.userName = S("Ann");
    ann.userID = S("G:1");
    ann.isFriend = 1;
    // With a length of 2, index 1 is the last valid slot and stores Ann, while index 2 equals the
    // length and is only logged.
    GameCenterPlatform::SetFriends(ann, 1);
    GameCenterPlatform::SetFriends(ann, 2);
    GameCenterPlatform::SetFriendImage(nullptr, 1);
    // This call counts in two of the totals below: it has no texture, like the friend image before
    // it, and no users were loaded, so index 0 is out of bounds too.
    GameCenterPlatform::SetUserImage(nullptr, 0);
    GameCenterPlatform::SetAchievementDescriptionImage(nullptr, 0);
    EXPECT_EQ(1u, log.CountContaining("Index number out of bounds when setting user data"));
    EXPECT_EQ(2u, log.CountContaining("Invalid texture when setting user image"));
    EXPECT_EQ(1u, log.CountContaining("User number out of bounds when setting image"));
    EXPECT_EQ(1u, log.CountContaining("Achievement description number out of bounds when setting image"));
    // The {} argument is an empty record; it is the index that raises, since no descriptions were
    // loaded.
    EXPECT_EQ(0u, Raised([] { GameCenterPlatform::SetAchievementDescription({}, 0); })
                      .find("System.IndexOutOfRangeException"));

    // No script has read the local user yet.
    ASSERT_EQ(nullptr, GameCenterPlatform::GetStatics().m_LocalUser);
    GameCenterPlatform::TriggerFriendsCallbackWrapper(1);
    sp::Impl::LocalUser* user = GameCenterPlatform::GetStatics().m_LocalUser;
    ASSERT_NE(nullptr, user);
    // The local user takes the cache array itself, not a copy. Slot 0 is still null, so only slot
    // 1 is read below.
    EXPECT_EQ(second, user->m_Friends);
    EXPECT_EQ("G:1 - Ann - True - Offline",
              UserText(reinterpret_cast<sp::Impl::UserProfile**>(mrt::ArrayData(user->m_Friends))[1]));

    // Cleared again so that the sign-in answer, too, has to make the user.
    GameCenterPlatform::GetStatics().m_LocalUser = nullptr;
    // The callback is put straight into the static and the native is called directly, so the
    // answer arrives without a call to Authenticate.
    GameCenterPlatform::GetStatics().s_AuthenticateCallback = Callback("OnBool");
    GameCenterPlatformNative::Internal_Authenticate();
    // Only waits and does not deliver: the answer is given by hand on the next line, and exactly
    // one "true" is expected.
    Fake().WaitUntilIdle();
    // An empty text means that nothing was raised.
    EXPECT_EQ("", Raised([] { GameCenterPlatform::AuthenticateCallbackWrapper(1); }));
    EXPECT_EQ(std::vector<std::string>{"true"}, Answers());
    EXPECT_EQ("G:0", Text(GameCenterPlatform::GetStatics().m_LocalUser->m_ID));
    // Without a stored callback nothing happens, the user is not refreshed.
    GameCenterPlatform::GetStatics().s_AuthenticateCallback = nullptr;
    // The answer 0 would have added "false" had a callback been called; the list still holds only
    // the earlier "true".
    GameCenterPlatform::AuthenticateCallbackWrapper(0);
    EXPECT_EQ(std::vector<std::string>{"true"}, Answers());
}
}
