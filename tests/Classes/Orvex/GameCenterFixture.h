#pragma once
// The managed layer of the game centre as stand-ins in a script manager of
// its own, over the fake service, for the shell's game-centre tests.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Classes/Orvex/GameCenter.h"
#include "Platform/Services/GameKit.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Image/ImageRef.h"
#include "Runtime/Mono/ManagedRuntime.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/ScriptingClasses.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Mono/ScriptingThreads.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Threads/Thread.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TestImage.h"
#include "tests/support/TestScriptManager.h"

namespace game_centre_tests
{
using namespace orvex;
using namespace orvex::test;

inline const char* const kStaticMethods[] = {
    "AuthenticateCallbackWrapper", "FriendsCallbackWrapper", "ClearFriends", "SetFriends", "SetFriendImage",
    "TriggerFriendsCallbackWrapper", "ClearUsers", "SetUser", "SetUserImage", "TriggerUsersCallbackWrapper",
    "ClearAchievementDescriptions", "SetAchievementDescription", "SetAchievementDescriptionImage",
    "TriggerAchievementDescriptionCallback", "AchievementCallbackWrapper", "ProgressCallbackWrapper",
    "TriggerResetAchievementCallback", "ScoreCallbackWrapper", "ScoreLoaderCallbackWrapper",
    "LeaderboardCallbackWrapper"};
inline const char* const kLeaderboardMethods[] = {"SetScores", "SetLocalScore", "SetMaxRange", "SetTitle"};
// The photos become Texture2Ds: the class in place before the engine's
// classes are registered.
inline const bool g_GameCenterTextureClasses = (RegisterTextureClasses(), true);

// The texture behind a managed texture; null for anything else.
inline Texture2D* TextureOf(ScriptingObjectPtr object)
{
    ScriptingClassPtr texture = GetScriptingClassForClassID(Texture2D::kClassID);
    if (object == nullptr || texture == nullptr || !ScriptingClassIsSubclassOf(ScriptingObjectGetClass(object), texture))
        return nullptr;
    Object* native = ScriptingObjectGetCachedPtr(object);
    return native != nullptr && native->IsDerivedFrom<Texture2D>() ? static_cast<Texture2D*>(native) : nullptr;
}

// The managed layer as stand-ins in a script manager of its own: GameCenterPlatform's
// static methods and GcLeaderboard's methods record what reached them, as
// texts such as "ClearFriends(2)", "SetFriends(user:Ann,i=0)" or
// "SetFriendImage(texture:64x32,i=1)", and whether each came on the main
// thread or an attached one; the record types and the managed texture.
struct ManagedLayer
{
    ManagedLayer()
    {
        current = this;
        // Threads attach to a running runtime only: the process's, or one of
        // the layer's own.
        ownRuntime = !IsScriptingRuntimeRunning();
        InitializeScriptingRuntime();
        platformClass = orvex::test::AddTestClass("OrvexEngine", kGameCenterNamespace, "GameCenterPlatform");
        for (const char* name : kStaticMethods)
            AddStaticMethod(name);
        leaderboardClass = orvex::test::AddTestClass("OrvexEngine", kGameCenterNamespace, "GcLeaderboard");
        for (const char* name : kLeaderboardMethods)
            orvex::test::AddTestMethod(leaderboardClass, name, 1, &RecordCall, const_cast<char*>(name));
        orvex::test::AddTestValueType("OrvexEngine", kGameCenterNamespace, "GcUserProfileData",
                             sizeof(ManagedGcUserProfileData));
        orvex::test::AddTestValueType("OrvexEngine", kGameCenterNamespace, "GcAchievementDescriptionData",
                             sizeof(ManagedGcAchievementDescriptionData));
        orvex::test::AddTestValueType("OrvexEngine", kGameCenterNamespace, "GcAchievementData",
                             sizeof(ManagedGcAchievementData));
        orvex::test::AddTestValueType("OrvexEngine", kGameCenterNamespace, "GcScoreData", sizeof(ManagedGcScoreData));
        // The stand-ins' image first, the engine's assembly for the rest.
        manager = std::make_unique<ScopedScriptManager>(std::vector<std::string>{"OrvexEngine", "OrvexEngine.dll"});
        FakeGameCenter().Install();
        GameCenterPlatformNative::ResetForTests();
    }
    ~ManagedLayer()
    {
        FakeGameCenter().WaitUntilIdle();
        GameCenterPlatformNative::ResetForTests();
        FakeGameCenter().Uninstall();
        std::vector<Object*> textures;
        FindObjectsOfType(Texture2D::kClassID, &textures);
        for (Object* texture : textures)
            DestroySingleObject(texture);
        manager.reset();
        if (ownRuntime)
            ShutdownScriptingRuntime();
        current = nullptr;
    }
    static gamekit::FakeGameCenter& FakeGameCenter() { return gamekit::FakeGameCenter::Get(); }
    void AddStaticMethod(const char* name)
    {
        orvex::test::AddTestMethod(platformClass, name, -1, &RecordCall, const_cast<char*>(name));
    }

    static std::string Text(ScriptingStringPtr string) { return ScriptingStringToUTF8(string); }
    static std::string Describe(ScriptingObjectPtr object)
    {
        if (object == nullptr)
            return "null";
        const CommonScriptingClasses& common = GetCommonScriptingClasses();
        ScriptingClassPtr klass = ScriptingObjectGetClass(object);
        const std::string name = ScriptingClassGetName(klass);
        if (ScriptingClassIsSubclassOf(klass, common.array))
        {
            const std::string element = ScriptingClassGetName(ScriptingArrayGetElementClass(object));
            std::string text = element == "GcScoreData" ? "scores[" : "achievements[";
            for (size_t i = 0; i < ScriptingArrayLength(object); ++i)
                if (element == "GcScoreData")
                {
                    const ManagedGcScoreData& r = *ScriptingArrayElement<ManagedGcScoreData>(object, i);
                    text += Text(r.m_PlayerID) + "=" + std::to_string(r.m_ValueLow) + "/" +
                            std::to_string(r.m_ValueHigh) + ";";
                }
                else
                {
                    const ManagedGcAchievementData& r = *ScriptingArrayElement<ManagedGcAchievementData>(object, i);
                    text += Text(r.m_Identifier) + "=" + std::to_string(static_cast<int>(r.m_PercentCompleted)) + ";";
                }
            return text + "]";
        }
        if (name == "GcUserProfileData")
        {
            const ManagedGcUserProfileData& user = *ScriptingObjectGetDataAs<ManagedGcUserProfileData>(object);
            return "user:" + Text(user.userName) + (user.image != nullptr ? "+image" : "");
        }
        if (name == "GcAchievementDescriptionData")
        {
            const auto& description = *ScriptingObjectGetDataAs<ManagedGcAchievementDescriptionData>(object);
            return "description:" + Text(description.m_Identifier);
        }
        if (name == "GcScoreData")
            return "score:" + Text(ScriptingObjectGetDataAs<ManagedGcScoreData>(object)->m_PlayerID);
        if (const Texture2D* texture = TextureOf(object))
            return "texture:" + std::to_string(texture->GetDataWidth()) + "x" + std::to_string(texture->GetDataHeight());
        if (klass == common.uInt32)
            return "uint:" + std::to_string(*ScriptingObjectGetDataAs<uint32_t>(object));
        if (klass == common.string)
            return "string:" + Text(object);
        return "unknown:" + name;
    }

    // A value passed by the address of its data, as the method's parameter
    // type (known by the method's name) lays it out.
    static std::string DescribeData(const std::string& method, const void* data)
    {
        if (method == "SetFriends" || method == "SetUser")
        {
            const auto& user = *static_cast<const ManagedGcUserProfileData*>(data);
            return "user:" + Text(user.userName) + (user.image != nullptr ? "+image" : "");
        }
        if (method == "SetAchievementDescription")
            return "description:" + Text(static_cast<const ManagedGcAchievementDescriptionData*>(data)->m_Identifier);
        if (method == "SetLocalScore")
            return "score:" + Text(static_cast<const ManagedGcScoreData*>(data)->m_PlayerID);
        if (method == "SetMaxRange")
            return "uint:" + std::to_string(*static_cast<const uint32_t*>(data));
        return "data:" + method;
    }

    static ScriptingObjectPtr RecordCall(const ScriptingArguments& arguments, ScriptingObjectPtr target, void* name)
    {
        current->Record(static_cast<const char*>(name), arguments, target);
        return nullptr;
    }
    void Record(const char* name, const ScriptingArguments& arguments, ScriptingObjectPtr leaderboard)
    {
        const bool mainThread = Thread::CurrentThreadIsMainThread();
        const bool attached = (ScriptingThreadCurrent() != nullptr);
        // Managed code never runs on an unattached thread.
        EXPECT_TRUE(mainThread || attached) << name;
        std::string text = leaderboard != nullptr ? std::string("board.") + name : std::string(name);
        text += "(";
        for (int i = 0; i < arguments.GetCount(); ++i)
        {
            if (i != 0)
                text += ",";
            if (arguments.GetKind(i) == ScriptingArguments::kStructData)
                text += DescribeData(name, arguments.GetPointer(i));
            else if (arguments.IsObject(i))
                text += Describe(arguments.GetObject(i));
            else
                text += (i != 0 ? "i=" : "") + std::to_string(arguments.GetInt(i));
        }
        text += ")";
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(text);
        if (!mainThread)
            ++offMainThread;
        if (!mainThread && attached)
            ++attachments;
        if (leaderboard != nullptr)
            leaderboards.push_back(leaderboard);
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    std::vector<std::string> TakeCalls()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> taken;
        taken.swap(calls);
        return taken;
    }
    // The service idle and what its handlers answered delivered on this (the
    // main) thread, as the frame's drain delivers it.
    bool Settle()
    {
        const bool idle = FakeGameCenter().WaitUntilIdle();
        DeliverPostedGameCenterAnswers();
        return idle;
    }
    // Drains the queue a frame at a time until it is empty.
    std::vector<std::string> DrainAll()
    {
        EXPECT_TRUE(Settle());
        TakeCalls();
        std::vector<std::string> delivered;
        for (int frame = 0; frame < 50 && GetQueuedGameCenterCallbackCount() != 0; ++frame)
        {
            DrainGameCenterCallback();
            for (const std::string& call : TakeCalls())
                delivered.push_back(call);
        }
        return delivered;
    }

    static inline ManagedLayer* current = nullptr;
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<ScriptingObjectPtr> leaderboards;
    // Calls that came on a thread other than the main thread (none should),
    // and those of them on an attached one.
    int attachments = 0;
    int offMainThread = 0;
    std::unique_ptr<ScopedScriptManager> manager;
    bool ownRuntime = false;
    ScriptingClassPtr platformClass = nullptr;
    ScriptingClassPtr leaderboardClass = nullptr;
};

inline gamekit::FakePlayer MakePlayer(const std::string& id, const std::string& alias, bool isFriend, int photoWidth)
{
    gamekit::FakePlayer player;
    player.playerID = id;
    player.alias = alias;
    player.isFriend = isFriend;
    if (photoWidth > 0)
    {
        player.photoPng = EncodePng(photoWidth, 32, MakeRgbaPattern(photoWidth, 32, 1));
        player.photoWidth = photoWidth;
        player.photoHeight = 32;
    }
    return player;
}
}
