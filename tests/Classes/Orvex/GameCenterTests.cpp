#include "tests/Classes/Orvex/GameCenterFixture.h"

#include <future>
#include <thread>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Player/PlayerServiceHooks.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScrubStack.h"

using namespace orvex;
using namespace orvex::test;
using namespace game_centre_tests;

namespace
{
// The texture's pixels, its top row first, as RGBA bytes.
std::vector<uint8_t> TopRowFirst(Texture2D& texture)
{
    const int width = texture.GetDataWidth();
    const int height = texture.GetDataHeight();
    std::vector<ColorRGBA32> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
    EXPECT_TRUE(texture.GetPixels32(0, pixels.data(), static_cast<int64_t>(pixels.size())));
    std::vector<uint8_t> rgba;
    for (int y = height - 1; y >= 0; --y)
        for (int x = 0; x < width; ++x)
        {
            const ColorRGBA32& p = pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
            rgba.insert(rgba.end(), {p.r, p.g, p.b, p.a});
        }
    return rgba;
}

TEST(GameCenter, AbsentFrameworkAnswersAtOnce)
{
    ManagedLayer managed;
    managed.FakeGameCenter().Uninstall();
    EXPECT_EQ("", GameCenterPlatformNative::Internal_UserName());
    EXPECT_EQ("", GameCenterPlatformNative::Internal_UserID());
    EXPECT_FALSE(GameCenterPlatformNative::Internal_Authenticated());
    EXPECT_FALSE(GameCenterPlatformNative::Internal_Underage());
    GameCenterPlatformNative::Internal_Authenticate();
    GameCenterPlatformNative::Internal_LoadFriends();
    EXPECT_EQ((std::vector<std::string>{"AuthenticateCallbackWrapper(0)", "FriendsCallbackWrapper(0)"}),
              managed.TakeCalls());
    EXPECT_FALSE(GameCenterPlatformNative::IsAvailable());
    // The user image is a new placeholder each time while nobody is signed in.
    Texture2D* image = GameCenterPlatformNative::Internal_UserImage();
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(76, image->GetDataWidth());
    EXPECT_EQ(76, image->GetDataHeight());
    EXPECT_EQ(kTexFormatARGB32, image->GetTextureFormat());
    EXPECT_FALSE(image->HasMipMap());
    EXPECT_NE(image, GameCenterPlatformNative::Internal_UserImage());
}

// What a handler describes becomes a texture on the main thread only: the
// photo at its decoded size (the size the service reports is not trusted),
// the placeholder for bytes that do not decode.
TEST(GameCenter, ImagesBecomeTexturesOnTheMainThread)
{
    ManagedLayer managed;
    auto photo = [](std::vector<uint8_t> png, double width, double height) {
        auto image = std::make_shared<gamekit::Image>();
        image->png = std::move(png);
        image->width = width;
        image->height = height;
        return GameCenterImage::FromPhoto(image);
    };
    // No gAMA chunk: the pixels come back as they were written.
    const PngFixture fixture = MakePngFixture(5, 3, 6, 8);
    const std::vector<uint8_t>& png = fixture.file;
    const std::vector<uint8_t> truncated(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2));
    struct Case
    {
        const char* what;
        GameCenterImage image;
        int width, height;
    };
    const Case cases[] = {
        {"placeholder", GameCenterImage::Placeholder(), 76, 76},
        {"photo", photo(png, 5, 3), 5, 3},
        {"photo claiming 1e9 pixels a side", photo(png, 1e9, 1e9), 5, 3},
        {"truncated photo", photo(truncated, 5, 3), 76, 76},
        {"photo without bytes", photo({}, 5, 3), 76, 76},
        {"null photo", GameCenterImage::FromPhoto(nullptr), 76, 76},
    };
    for (const Case& c : cases)
    {
        Texture2D* texture = MakeGameCenterTexture(c.image);
        ASSERT_NE(nullptr, texture) << c.what;
        EXPECT_EQ(c.width, texture->GetDataWidth()) << c.what;
        EXPECT_EQ(c.height, texture->GetDataHeight()) << c.what;
        EXPECT_EQ(kTexFormatARGB32, texture->GetTextureFormat()) << c.what;
        EXPECT_NE(0, texture->GetInstanceID()) << c.what;
    }
    EXPECT_EQ(fixture.rgba, TopRowFirst(*MakeGameCenterTexture(photo(png, 5, 3)))) << "the top row at the top";
    EXPECT_EQ(nullptr, MakeGameCenterTexture(GameCenterImage()));
    std::thread handler([&] { EXPECT_EQ(nullptr, MakeGameCenterTexture(GameCenterImage::Placeholder())); });
    handler.join();
}

TEST(GameCenter, SystemsBefore41AreNotAvailable)
{
    ManagedLayer managed;
    foundation::SetSystemVersion("4.0.2");
    EXPECT_FALSE(GameCenterPlatformNative::IsAvailable());
    foundation::SetSystemVersion("8.4");
}

TEST(GameCenter, AuthenticationQueuesItsAnswerAndLoadsThePhoto)
{
    ManagedLayer managed;
    managed.FakeGameCenter().localPlayer = MakePlayer("G:1", "Ann", false, 64);
    GameCenterPlatformNative::Internal_Authenticate();
    EXPECT_EQ((std::vector<std::string>{"AuthenticateCallbackWrapper(1)"}), managed.DrainAll());
    EXPECT_TRUE(GameCenterPlatformNative::Internal_Authenticated());
    EXPECT_EQ("Ann", GameCenterPlatformNative::Internal_UserName());
    EXPECT_EQ("G:1", GameCenterPlatformNative::Internal_UserID());
    Texture2D* image = GameCenterPlatformNative::Internal_UserImage();
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(64, image->GetDataWidth());
    EXPECT_EQ(32, image->GetDataHeight());
    EXPECT_EQ(1, managed.FakeGameCenter().photoLoads);
    EXPECT_EQ(image, GameCenterPlatformNative::Internal_UserImage()) << "made once";
    // A script that destroys it gets a placeholder next.
    DestroySingleObject(image);
    image = GameCenterPlatformNative::Internal_UserImage();
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(76, image->GetDataWidth());
    EXPECT_EQ(image, GameCenterPlatformNative::Internal_UserImage());

    // Already authenticated: answered at once.
    GameCenterPlatformNative::Internal_Authenticate();
    EXPECT_EQ((std::vector<std::string>{"AuthenticateCallbackWrapper(1)"}), managed.TakeCalls());
    EXPECT_EQ(0u, GetQueuedGameCenterCallbackCount());
}

TEST(GameCenter, FailedAuthenticationAndOldSystems)
{
    ManagedLayer managed;
    managed.FakeGameCenter().authenticationSucceeds = false;
    GameCenterPlatformNative::Internal_Authenticate();
    EXPECT_EQ((std::vector<std::string>{"AuthenticateCallbackWrapper(0)"}), managed.DrainAll());

    // Before 5.0 no photo is loaded: the user image is a placeholder.
    managed.FakeGameCenter().authenticationSucceeds = true;
    foundation::SetSystemVersion("4.3");
    GameCenterPlatformNative::Internal_Authenticate();
    EXPECT_EQ((std::vector<std::string>{"AuthenticateCallbackWrapper(1)"}), managed.DrainAll());
    EXPECT_EQ(0, managed.FakeGameCenter().photoLoads);
    EXPECT_EQ(76, GameCenterPlatformNative::Internal_UserImage()->GetDataWidth());
    foundation::SetSystemVersion("8.4");
}

TEST(GameCenter, FriendsWithPhotosCountToOneTrigger)
{
    ManagedLayer managed;
    gamekit::FakeGameCenter& fake = managed.FakeGameCenter();
    fake.localPlayer = MakePlayer("G:0", "Me", false, 0);
    fake.friendIDs = {"G:1", "G:2", "G:3"};
    fake.players = {MakePlayer("G:1", "Ann", true, 16), MakePlayer("G:2", "Bob", true, 0),
                    MakePlayer("G:3", "Cid", true, 24)};
    GameCenterPlatformNative::Internal_Authenticate();
    managed.DrainAll();

    GameCenterPlatformNative::Internal_LoadFriends();
    EXPECT_TRUE(managed.Settle());
    std::vector<std::string> direct = managed.TakeCalls();
    ASSERT_EQ(7u, direct.size());
    EXPECT_EQ("ClearFriends(3)", direct[0]);
    EXPECT_EQ("SetFriends(user:Ann,i=0)", direct[1]);
    EXPECT_EQ("SetFriends(user:Cid,i=2)", direct[3]);
    // Photos in arrival order; the one that fails gives a placeholder.
    EXPECT_EQ("SetFriendImage(texture:16x32,i=0)", direct[4]);
    EXPECT_EQ("SetFriendImage(texture:76x76,i=1)", direct[5]);
    EXPECT_EQ("SetFriendImage(texture:24x32,i=2)", direct[6]);
    // The handlers ran on the service's thread; their answers on the main one.
    EXPECT_EQ(0, managed.offMainThread);
    // One trigger once every photo arrived.
    EXPECT_EQ(1u, GetQueuedGameCenterCallbackCount());
    EXPECT_EQ((std::vector<std::string>{"TriggerFriendsCallbackWrapper(1)"}), managed.DrainAll());

    // The counter starts again for the next load.
    GameCenterPlatformNative::Internal_LoadFriends();
    EXPECT_EQ((std::vector<std::string>{"TriggerFriendsCallbackWrapper(1)"}), managed.DrainAll());

    // No friends: the trigger without any record.
    fake.friendIDs.clear();
    GameCenterPlatformNative::Internal_LoadFriends();
    EXPECT_TRUE(managed.Settle());
    EXPECT_TRUE(managed.TakeCalls().empty());
    EXPECT_EQ((std::vector<std::string>{"TriggerFriendsCallbackWrapper(1)"}), managed.DrainAll());
}

TEST(GameCenter, UsersBefore50CarryPlaceholders)
{
    ManagedLayer managed;
    gamekit::FakeGameCenter& fake = managed.FakeGameCenter();
    fake.players = {MakePlayer("G:7", "Eve", false, 16), MakePlayer("G:8", "Fay", false, 16)};
    foundation::SetSystemVersion("4.2");
    GameCenterPlatformNative::Internal_LoadUsers({"G:7", "G:8", "G:unknown"});
    EXPECT_TRUE(managed.Settle());
    EXPECT_EQ((std::vector<std::string>{"ClearUsers(2)", "SetUser(user:Eve+image,i=0)", "SetUser(user:Fay+image,i=1)"}),
              managed.TakeCalls());
    EXPECT_EQ(0, fake.photoLoads);
    EXPECT_EQ((std::vector<std::string>{"TriggerUsersCallbackWrapper()"}), managed.DrainAll());
    foundation::SetSystemVersion("8.4");

    // An error loading the players triggers at once; so do no IDs.
    fake.playersError = gamekit::Error{-3, std::string("offline")};
    GameCenterPlatformNative::Internal_LoadUsers({"G:7"});
    GameCenterPlatformNative::Internal_LoadUsers({});
    EXPECT_EQ((std::vector<std::string>{"TriggerUsersCallbackWrapper()", "TriggerUsersCallbackWrapper()"}),
              managed.DrainAll());
}

TEST(GameCenter, ProgressReportsAgainstTheCache)
{
    ManagedLayer managed;
    gamekit::FakeGameCenter& fake = managed.FakeGameCenter();
    fake.achievements = {gamekit::FakeAchievement{"ach.sixty", 60, false, false, 1000},
                         gamekit::FakeAchievement{"ach.done", 100, true, false, 2000}};
    LogCapture log;
    GameCenterPlatformNative::Internal_LoadAchievements();
    EXPECT_TRUE(managed.Settle());
    EXPECT_EQ((std::vector<std::string>{"AchievementCallbackWrapper(achievements[ach.sixty=60;ach.done=100;])"}),
              managed.TakeCalls());
    EXPECT_TRUE(log.Contains("Nr 1: ach.done - 1 - 1970-01-01 00:33:20 +0000"));

    // 50 against 60: nothing reported, twice (at once and after the reload).
    GameCenterPlatformNative::Internal_ReportProgress("ach.sixty", 50);
    EXPECT_EQ((std::vector<std::string>{"ProgressCallbackWrapper(0)", "ProgressCallbackWrapper(0)"}), managed.DrainAll());
    EXPECT_TRUE(fake.reportedAchievements.empty());

    // 70: set and reported once; the second run finds 70 and reports nothing.
    GameCenterPlatformNative::Internal_ReportProgress("ach.sixty", 70);
    EXPECT_EQ((std::vector<std::string>{"ProgressCallbackWrapper(1)", "ProgressCallbackWrapper(0)"}), managed.DrainAll());
    ASSERT_EQ(1u, fake.reportedAchievements.size());
    EXPECT_EQ("ach.sixty", fake.reportedAchievements[0].first);
    EXPECT_EQ(70, fake.reportedAchievements[0].second);

    // Completed achievements are never reported again.
    GameCenterPlatformNative::Internal_ReportProgress("ach.done", 100);
    managed.DrainAll();
    EXPECT_EQ(1u, fake.reportedAchievements.size());

    // A first report of an achievement the service has not seen is sent.
    fake.reportError = gamekit::Error{-1, std::string("nope")};
    GameCenterPlatformNative::Internal_ReportProgress("ach.new", 10);
    EXPECT_EQ((std::vector<std::string>{"ProgressCallbackWrapper(0)", "ProgressCallbackWrapper(0)"}), managed.DrainAll());
    EXPECT_TRUE(log.Contains("Looking for ach.new, cache count is 2"));
    EXPECT_EQ(2u, fake.reportedAchievements.size());

    // A failed load hands over an empty array.
    fake.achievementsError = gamekit::Error{-2, std::string("down")};
    GameCenterPlatformNative::Internal_LoadAchievements();
    EXPECT_TRUE(managed.Settle());
    EXPECT_EQ((std::vector<std::string>{"AchievementCallbackWrapper(achievements[])"}), managed.TakeCalls());
    EXPECT_TRUE(log.Contains("Failed to load achievements down"));
}

TEST(GameCenter, FirstReportWithoutCacheLoadsThenReports)
{
    ManagedLayer managed;
    managed.FakeGameCenter().achievements = {gamekit::FakeAchievement{"ach.a", 20}};
    GameCenterPlatformNative::Internal_ShowDefaultAchievementBanner(true);
    GameCenterPlatformNative::Internal_ReportProgress("ach.a", 40);
    EXPECT_EQ((std::vector<std::string>{"ProgressCallbackWrapper(1)"}), managed.DrainAll());
    ASSERT_EQ(1u, managed.FakeGameCenter().reportedAchievements.size());

    GameCenterPlatformNative::Internal_ResetAllAchievements();
    EXPECT_EQ((std::vector<std::string>{"TriggerResetAchievementCallback(1)"}), managed.DrainAll());
    EXPECT_EQ(1, managed.FakeGameCenter().resetCount);
}

TEST(GameCenter, DescriptionsWithImages)
{
    ManagedLayer managed;
    gamekit::FakeGameCenter& fake = managed.FakeGameCenter();
    gamekit::FakeDescription withImage{"d.one", "One", "got it", "not yet", false, 10,
                                       EncodePng(8, 8, MakeRgbaPattern(8, 8, 3))};
    gamekit::FakeDescription withoutImage{"d.two", "Two", "", "", true, 5, {}};
    fake.descriptions = {withImage, withoutImage};
    GameCenterPlatformNative::Internal_LoadAchievementDescriptions();
    EXPECT_TRUE(managed.Settle());
    // An image that fails is not handed over but still counts.
    EXPECT_EQ((std::vector<std::string>{"ClearAchievementDescriptions(2)", "SetAchievementDescription(description:d.one,i=0)",
                                        "SetAchievementDescription(description:d.two,i=1)",
                                        "SetAchievementDescriptionImage(texture:8x8,i=0)"}),
              managed.TakeCalls());
    EXPECT_EQ((std::vector<std::string>{"TriggerAchievementDescriptionCallback()"}), managed.DrainAll());

    fake.descriptionsError = gamekit::Error{-1, std::string("later")};
    GameCenterPlatformNative::Internal_LoadAchievementDescriptions();
    EXPECT_EQ((std::vector<std::string>{"ClearAchievementDescriptions(0)", "TriggerAchievementDescriptionCallback()"}),
              managed.DrainAll());
}

TEST(GameCenter, ScoresOnBothPaths)
{
    ManagedLayer managed;
    gamekit::FakeGameCenter& fake = managed.FakeGameCenter();
    gamekit::FakeLeaderboardData board;
    board.title = "High scores";
    board.maxRange = 3;
    board.scores = {gamekit::FakeScore{"G:1", 5000000000LL, 0, "5,000,000,000", 1},
                    gamekit::FakeScore{"G:2", 700, 0, "700", 2}, gamekit::FakeScore{"G:3", 50, 0, "50", 3}};
    board.localPlayerScore = board.scores[1];
    fake.leaderboards["level1"] = board;

    // The plain path: range 1..1, to ScoreLoaderCallbackWrapper.
    GameCenterPlatformNative::Internal_LoadScores("level1");
    EXPECT_TRUE(managed.Settle());
    EXPECT_EQ((std::vector<std::string>{"ScoreLoaderCallbackWrapper(scores[G:1=705032704/1;])"}), managed.TakeCalls());
    EXPECT_EQ(0u, GetQueuedGameCenterCallbackCount());

    // The leaderboard path, by range.
    ScriptingObjectPtr gcLeaderboard = ScriptingObjectNew(managed.leaderboardClass);
    NativeLeaderboard* native =
        NativeLeaderboard::Internal_LoadScores(gcLeaderboard, "level1", 2, 2, 0, gamekit::kTimeScopeWeek);
    EXPECT_TRUE(managed.Settle());
    EXPECT_FALSE(native->Loading());
    EXPECT_EQ((std::vector<std::string>{"board.SetScores(scores[G:2=700/0;G:3=50/0;])", "board.SetLocalScore(score:G:2)",
                                        "board.SetMaxRange(uint:3)", "board.SetTitle(string:High scores)"}),
              managed.TakeCalls());
    EXPECT_EQ(gamekit::kTimeScopeWeek, native->GetLeaderboard()->timeScope);
    EXPECT_EQ((std::vector<std::string>{"LeaderboardCallbackWrapper(1)"}), managed.DrainAll());
    native->Dispose();

    // By users: their scores only.
    native = NativeLeaderboard::Internal_LoadScoresWithUsers(gcLeaderboard, "level1", 2, {"G:3"});
    EXPECT_TRUE(managed.Settle());
    EXPECT_EQ("board.SetScores(scores[G:3=50/0;])", managed.TakeCalls().at(0));
    EXPECT_EQ(10, native->GetLeaderboard()->rangeLength);
    managed.DrainAll();
    native->Dispose();

    // Errors: the plain path still hands over an empty array; the leaderboard path queues 0.
    fake.scoresError = gamekit::Error{-4, std::string("no network")};
    LogCapture log;
    GameCenterPlatformNative::Internal_LoadScores("level1");
    native = NativeLeaderboard::Internal_LoadScores(gcLeaderboard, "level1", 1, 10, 0, 2);
    EXPECT_TRUE(managed.Settle());
    EXPECT_EQ((std::vector<std::string>{"ScoreLoaderCallbackWrapper(scores[])"}), managed.TakeCalls());
    EXPECT_EQ((std::vector<std::string>{"LeaderboardCallbackWrapper(0)"}), managed.DrainAll());
    EXPECT_EQ(2u, log.CountContaining("Failed to load scores no network"));
    native->Dispose();

    // Reporting a score.
    fake.scoresError.reset();
    GameCenterPlatformNative::Internal_ReportScore(42, "level1");
    EXPECT_EQ((std::vector<std::string>{"ScoreCallbackWrapper(1)"}), managed.DrainAll());
    ASSERT_EQ(1u, fake.reportedScores.size());
    EXPECT_EQ(42, fake.reportedScores[0].second);
}

namespace
{
// Starts a leaderboard load for a GcLeaderboard nothing else holds (made in
// a frame of its own); answers a weak handle to it.
__attribute__((noinline)) ScriptingGCHandle LoadForAnUnheldBoard(ManagedLayer& managed, NativeLeaderboard*& native)
{
    ScriptingObjectPtr gcLeaderboard = ScriptingObjectNew(managed.leaderboardClass);
    native = NativeLeaderboard::Internal_LoadScores(gcLeaderboard, "level1", 1, 10, 0, 2);
    return ScriptingGCHandleNewWeak(gcLeaderboard);
}

}

// A pending load holds its GcLeaderboard: the handler that reports to it
// lives in the service's memory, which the collector does not scan, and
// finds its board after any number of collections. The hold goes with the
// handler.
TEST(GameCenter, APendingLoadKeepsItsLeaderboard)
{
    ManagedLayer managed;
    gamekit::FakeGameCenter& fake = managed.FakeGameCenter();
    gamekit::FakeLeaderboardData board;
    board.title = "Kept";
    fake.leaderboards["level1"] = board;
    // The service answers only once the collections are over.
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    fake.Dispatch([opened] { opened.wait(); });
    const size_t handles = mrt::GetHandleCount();
    NativeLeaderboard* native = nullptr;
    const ScriptingGCHandle weak = LoadForAnUnheldBoard(managed, native);
    ScrubStack();
    for (int i = 0; i < 3; ++i)
        ScriptingGCCollect();
    EXPECT_NE(nullptr, ScriptingGCHandleGetTarget(weak)) << "collected while its load was pending";
    open.set_value();
    EXPECT_TRUE(managed.Settle());
    EXPECT_EQ("board.SetTitle(string:Kept)", managed.TakeCalls().back());
    managed.DrainAll();
    native->Dispose();
    ScriptingGCHandleFree(weak);
    EXPECT_EQ(handles, mrt::GetHandleCount()) << "the load's hold is given back";
}

TEST(GameCenter, OneQueuedCallbackPerFrameInOrder)
{
    ManagedLayer managed;
    for (const char* name : {"First", "Second", "Third"})
        managed.AddStaticMethod(name);
    // The first entry-point call installs the drain of the player loop's last step.
    SetGameCenterCallbackDrain(nullptr);
    EXPECT_FALSE(GameCenterPlatformNative::Internal_Authenticated());
    QueueGameCenterCallback("First", 1);
    QueueGameCenterCallback("Missing", 2);  // no such managed method: taken off all the same
    QueueGameCenterCallback("Second");
    QueueGameCenterCallback("Third", 3);
    const std::vector<std::vector<std::string>> frames = {{"First(1)"}, {}, {"Second()"}, {"Third(3)"}, {}};
    for (const std::vector<std::string>& expected : frames)
    {
        RunGameCenterCallbackDrain();
        EXPECT_EQ(expected, managed.TakeCalls());
    }
    EXPECT_EQ(0u, GetQueuedGameCenterCallbackCount());
}

// Answers from other threads wait for the main thread, which takes them in
// order before its own next answer; the posting thread stays as it was.
TEST(GameCenter, AnswersFromOtherThreadsWaitForTheMainThread)
{
    ManagedLayer managed;
    InvokeGameCenterCallback("ClearUsers", 1);
    EXPECT_EQ((std::vector<std::string>{"ClearUsers(1)"}), managed.TakeCalls()) << "the main thread's at once";

    std::thread handler([] {
        EXPECT_FALSE(Thread::CurrentThreadIsMainThread());
        InvokeGameCenterCallback("AuthenticateCallbackWrapper", 1);
        GcUserProfileData user;
        user.userName = "Dee";
        InvokeGameCenterCallback("SetUser", user, 4);
        EXPECT_FALSE((ScriptingThreadCurrent() != nullptr));
    });
    handler.join();
    std::thread attachedThread([] {
        ScriptingThreadAttach();
        InvokeGameCenterCallback("ClearUsers", 2);
        EXPECT_TRUE((ScriptingThreadCurrent() != nullptr));
        ScriptingThreadDetach(ScriptingThreadCurrent());
    });
    attachedThread.join();
    EXPECT_TRUE(managed.TakeCalls().empty());
    EXPECT_EQ(3u, GetPostedGameCenterAnswerCount());
    InvokeGameCenterCallback("ClearUsers", 5);
    EXPECT_EQ((std::vector<std::string>{"AuthenticateCallbackWrapper(1)", "SetUser(user:Dee,i=4)", "ClearUsers(2)",
                                        "ClearUsers(5)"}),
              managed.TakeCalls());
    EXPECT_EQ(0, managed.offMainThread);
    EXPECT_EQ(0u, GetPostedGameCenterAnswerCount());
    EXPECT_EQ(1u, GetAttachedScriptingThreadCount()) << "the main thread only";

    // The frame's drain delivers posted answers before its queued entry.
    std::thread late([] {
        InvokeGameCenterCallback("ClearFriends", 3);
        QueueGameCenterCallback("FriendsCallbackWrapper", 1);
    });
    late.join();
    DrainGameCenterCallback();
    EXPECT_EQ((std::vector<std::string>{"ClearFriends(3)", "FriendsCallbackWrapper(1)"}), managed.TakeCalls());
}

TEST(GameCenter, ScreensPresentAndDismiss)
{
    ManagedLayer managed;
    std::shared_ptr<ui::ViewController> root = ui::application::RootViewController();
    GameCenterPlatformNative::Internal_ShowAchievementsUI();
    auto achievements = std::dynamic_pointer_cast<gamekit::AchievementViewController>(root->GetPresentedViewController());
    ASSERT_NE(nullptr, achievements);
    const int dismissed = root->GetDismissCount();
    achievements->SimulateFinish();
    EXPECT_EQ(dismissed + 1, root->GetDismissCount());
    EXPECT_EQ(nullptr, root->GetPresentedViewController());

    GameCenterPlatformNative::Internal_ShowSpecificLeaderboardUI("level2", gamekit::kTimeScopeToday);
    auto leaderboard = std::dynamic_pointer_cast<gamekit::LeaderboardViewController>(root->GetPresentedViewController());
    ASSERT_NE(nullptr, leaderboard);
    EXPECT_EQ("level2", leaderboard->category);
    EXPECT_EQ(gamekit::kTimeScopeToday, leaderboard->timeScope);
    leaderboard->SimulateFinish();

    GameCenterPlatformNative::Internal_ShowLeaderboardUI();
    leaderboard = std::dynamic_pointer_cast<gamekit::LeaderboardViewController>(root->GetPresentedViewController());
    ASSERT_NE(nullptr, leaderboard);
    EXPECT_EQ("", leaderboard->category);
    leaderboard->SimulateFinish();
}
}
