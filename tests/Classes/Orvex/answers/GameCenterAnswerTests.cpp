// Answers of the game centre made on other threads while the main thread
// delivers: each thread's answers arrive on the main thread in the order
// made, and a thread's queued notification after all of its answers.
#include "tests/Classes/Orvex/GameCenterFixture.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

using namespace game_centre_tests;

namespace
{
TEST(GameCenterAnswers, PostedWhileTheMainThreadDelivers)
{
    ManagedLayer managed;
    constexpr int kThreads = 3;
    constexpr int kAnswers = 100;
    std::atomic<int> finished{0};
    std::vector<std::thread> handlers;
    for (int k = 0; k < kThreads; ++k)
        handlers.emplace_back([k, &finished] {
            for (int i = 0; i < kAnswers; ++i)
            {
                GcUserProfileData user;
                user.userName = "t" + std::to_string(k);
                InvokeGameCenterCallback("SetUser", user, i);
            }
            QueueGameCenterCallback("TriggerUsersCallbackWrapper", k);
            finished.fetch_add(1);
        });
    // The main thread answers too, and drains as frames would.
    int own = 0;
    while (finished.load() != kThreads || GetPostedGameCenterAnswerCount() != 0 ||
           GetQueuedGameCenterCallbackCount() != 0)
    {
        InvokeGameCenterCallback("ClearUsers", own++);
        DrainGameCenterCallback();
    }
    for (std::thread& handler : handlers)
        handler.join();

    std::map<int, int> next;
    int clears = 0;
    for (const std::string& call : managed.TakeCalls())
    {
        int k = -1, i = -1;
        if (std::sscanf(call.c_str(), "SetUser(user:t%d,i=%d)", &k, &i) == 2)
        {
            EXPECT_EQ(next[k], i) << call;
            next[k] = i + 1;
        }
        else if (std::sscanf(call.c_str(), "TriggerUsersCallbackWrapper(%d)", &k) == 1)
            EXPECT_EQ(kAnswers, next[k]) << "the notification after the thread's answers";
        else if (std::sscanf(call.c_str(), "ClearUsers(%d)", &i) == 1)
            EXPECT_EQ(clears++, i) << call;
        else
            ADD_FAILURE() << call;
    }
    for (int k = 0; k < kThreads; ++k)
        EXPECT_EQ(kAnswers, next[k]);
    EXPECT_EQ(own, clears);
    EXPECT_EQ(0, managed.offMainThread);
}

// The service's own handlers, on its thread, while the main thread drains.
TEST(GameCenterAnswers, TheServicesHandlersAnswerOnTheMainThread)
{
    ManagedLayer managed;
    gamekit::FakeGameCenter& fake = managed.FakeGameCenter();
    fake.localPlayer = MakePlayer("G:0", "Me", false, 0);
    fake.friendIDs = {"G:1", "G:2"};
    fake.players = {MakePlayer("G:1", "Ann", true, 16), MakePlayer("G:2", "Bob", true, 8)};
    GameCenterPlatformNative::Internal_Authenticate();
    managed.DrainAll();
    GameCenterPlatformNative::Internal_LoadFriends();
    // Frames until the service's threads have answered, bounded in time (not
    // in frames: on a loaded machine they may not run for a while).
    std::vector<std::string> calls;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (calls.size() < 6 && std::chrono::steady_clock::now() < giveUp)
    {
        DrainGameCenterCallback();
        for (const std::string& call : managed.TakeCalls())
            calls.push_back(call);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(6u, calls.size());
    EXPECT_EQ("ClearFriends(2)", calls[0]);
    EXPECT_EQ("TriggerFriendsCallbackWrapper(1)", calls[5]);
    EXPECT_EQ(0, managed.offMainThread);
}
}
