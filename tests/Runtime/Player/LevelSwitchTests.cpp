#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Classes/Orvex/CameraCapture.h"
#include "Platform/Media/Capture.h"
#include "Platform/Net/URLConnection.h"
#include "Runtime/Audio/AudioModule.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Player/PlayerLevelState.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Preload/LoadOperation.h"
#include "Runtime/Settings/BuildSettings.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Video/WebCamTexture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PreloadFixtures.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/TransferRoundTrip.h"

void RegisterClass_BaseVideoTexture();
void RegisterClass_WebCamTexture();

namespace level_switch_tests
{
using namespace orvex::test;

// The video textures' classes, without the rest of the audio module's.
const bool g_SettingsRegistered =
    (RegisterSettingsClasses(), ReplacePlaceholderClass(237, &RegisterClass_BaseVideoTexture),
     ReplacePlaceholderClass(158, &RegisterClass_WebCamTexture), true);
const uint32_t kProtected = 4;

class LevelSwitchTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        BuildSettings* build =
            static_cast<BuildSettings*>(Object::Produce(BuildSettings::kClassID, 0, kMemBaseObject, kCreateDefault));
        build->scenes = {"Assets/Intro.unity", "Assets/Levels/First.unity", "Assets/Second.unity"};
        SetManagerInContext(kBuildSettings, build);
    }
    void TearDown() override
    {
        DestroyPreloadManager();
        DestroyObjectsFromFiles();
        SetManagerInContext(kBuildSettings, nullptr);
        ResetLevelState(-1);
        SceneTest::TearDown();
    }

    // The load and the collection a single load queues after it. The limit only
    // catches a hang: a ThreadSanitizer run on a loaded machine takes seconds.
    void Load(const TestLevelFiles& files, int index, int mode)
    {
        LoadSceneOperation* operation = LoadSceneOperation::Create(files.scene, files.assets, index, mode, false);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (GetPreloadManager().HasPendingOperations() && std::chrono::steady_clock::now() < giveUp)
        {
            GetPreloadManager().UpdatePerFrame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(operation->IsDone());
        operation->Release();
    }
};

GameObject* FindActive(const char* path)
{
    Transform* transform = FindActiveTransformWithPath(path);
    return transform != nullptr ? transform->GetGameObjectPtr() : nullptr;
}

TEST_F(LevelSwitchTest, ASingleLoadReplacesTheLevelButWhatIsKeptAlive)
{
    const TestLevelFiles one = WriteTestLevel("One");
    const TestLevelFiles two = WriteTestLevel("Two");
    LogCapture log;
    Load(one, 1, LoadSceneOperation::kLoadLevel);
    EXPECT_EQ(1, GetPlayerLevelState().levelIndex);
    EXPECT_EQ(one.scene, GetPlayerLevelState().levelName);
    EXPECT_EQ("First", GetLoadedLevelName());
    EXPECT_EQ((std::vector<std::string>{"OneRoot.OnLevelWasLoaded(1)", "OneChild.OnLevelWasLoaded(1)"}),
              SceneEventsContaining("OnLevelWasLoaded"));
    EXPECT_TRUE(log.Contains("UnloadTime: "));
    // The collection that followed kept the level (its objects are not
    // persistent, so nothing but the next level switch removes them) and
    // what it refers to, and unloaded what only the preload list named.
    EXPECT_NE(nullptr, FindActive("OneRoot/OneChild/OneGrandchild"));
    EXPECT_NE(nullptr, FindLoadedObjectNamed(TestAsset::kClassID, "OneShared"));
    EXPECT_NE(nullptr, FindLoadedObjectNamed(ClassNameToID("Texture2D"), "OneSceneTexture"));
    EXPECT_EQ(nullptr, FindLoadedObjectNamed(TestAsset::kClassID, "OnePreloaded"));
    EXPECT_EQ(1u, log.CountContaining("unused Assets to reduce memory usage."));

    // Kept alive: a root with a child; a child whose parent is not kept; an
    // object a script destroys before the switch. Already protected: a root.
    GameObject& kept = MakeGameObject("Kept");
    AddTestComponent<TestListener>(kept);
    GameObject& keptChild = MakeGameObject("KeptChild", kept.GetTransformComponent());
    GameObject& orphan = MakeGameObject("Orphan", FindActive("OneRoot")->GetTransformComponent());
    GameObject& destroyed = MakeGameObject("Destroyed");
    GameObject& guarded = MakeGameObject("Guarded");
    guarded.Object::SetHideFlags(kProtected);
    KeepAliveOnLevelLoad(&kept);
    KeepAliveOnLevelLoad(&orphan.GetComponentTransform());
    KeepAliveOnLevelLoad(&destroyed);
    const InstanceID ids[] = {kept.GetInstanceID(), keptChild.GetInstanceID(), orphan.GetInstanceID(),
                              guarded.GetInstanceID()};
    const InstanceID destroyedID = destroyed.GetInstanceID();
    DestroyObjectChecked(&destroyed);
    SceneEvents().clear();

    Load(two, 2, LoadSceneOperation::kLoadLevel);
    EXPECT_EQ(nullptr, FindActive("OneRoot"));
    EXPECT_EQ(nullptr, FindActive("OneOther"));
    EXPECT_NE(nullptr, FindActive("TwoRoot/TwoChild"));
    EXPECT_EQ(&kept, FindLoadedObject(ids[0]));
    EXPECT_EQ(&keptChild, FindLoadedObject(ids[1]));
    EXPECT_EQ(nullptr, FindLoadedObject(ids[2]));
    EXPECT_EQ(&guarded, FindLoadedObject(ids[3]));
    // Only what the switch protected is unprotected again.
    EXPECT_EQ(0u, kept.GetHideFlags() & kProtected);
    EXPECT_EQ(0u, keptChild.GetComponentTransform().GetHideFlags() & kProtected);
    EXPECT_EQ(kProtected, guarded.GetHideFlags() & kProtected);
    // The destroyed one left the list; the others stay in it.
    const dynamic_array<InstanceID>& list = GetPlayerLevelState().keepAliveObjects;
    EXPECT_EQ(2u, list.size());
    EXPECT_EQ(list.end(), std::find(list.begin(), list.end(), destroyedID));
    // Every active game object hears of it, the kept ones too.
    const std::vector<std::string> loaded = SceneEventsContaining("OnLevelWasLoaded");
    EXPECT_NE(loaded.end(), std::find(loaded.begin(), loaded.end(), "Kept.OnLevelWasLoaded(2)"));
    EXPECT_NE(loaded.end(), std::find(loaded.begin(), loaded.end(), "TwoRoot.OnLevelWasLoaded(2)"));
    EXPECT_EQ("Second", GetLoadedLevelName());
    // Only the new level's managers are left.
    ASSERT_NE(nullptr, GetManagerFromContext(kRenderSettings));
    EXPECT_EQ(1u, FindObjectsOfType(ClassNameToID("RenderSettings"), static_cast<std::vector<Object*>*>(nullptr)));
    EXPECT_DOUBLE_EQ(0.0, GetTimeManager().GetTimeSinceLevelLoad());
}

TEST_F(LevelSwitchTest, AdditiveLoadsKeepTheLevelAndItsRecord)
{
    const TestLevelFiles one = WriteTestLevel("One");
    const TestLevelFiles more = WriteTestLevel("More");
    Load(one, 1, LoadSceneOperation::kLoadLevel);
    SceneEvents().clear();
    Load(more, 2, LoadSceneOperation::kLoadAdditive);
    EXPECT_NE(nullptr, FindActive("OneRoot"));
    EXPECT_NE(nullptr, FindActive("MoreRoot"));
    EXPECT_EQ(1, GetPlayerLevelState().levelIndex);
    EXPECT_TRUE(SceneEventsContaining("OnLevelWasLoaded").empty());

    // A level that is not in the build settings goes by its stored name.
    Load(more, -1, LoadSceneOperation::kLoadLevel);
    EXPECT_EQ(-1, GetPlayerLevelState().levelIndex);
    EXPECT_EQ("More", GetLoadedLevelName());
    EXPECT_EQ(nullptr, FindActive("OneRoot"));
}

// The player's level switch pauses every video texture through the audio
// module (a paused camera keeps its capture); its quit path stops them.
TEST_F(LevelSwitchTest, ASingleLoadPausesEveryVideoTextureAndQuittingStopsThem)
{
    using namespace orvex::media;
    const TestLevelFiles one = WriteTestLevel("One");
    OrvexInstallCameraCaptureHooks();
    SetVideoCaptureDevices({std::make_shared<CaptureDevice>("Back Camera", CaptureDevicePosition::kBack),
                            std::make_shared<CaptureDevice>("Front Camera", CaptureDevicePosition::kFront)});
    AudioModule audio;
    IAudio* previous = GetIAudio();
    SetIAudio(&audio);
    WebCamTexture* back = CreateWebCamTexture("Back Camera", 64, 48, 30);
    WebCamTexture* front = CreateWebCamTexture("Front Camera", 64, 48, 30);
    // Kept through the collection after the load, as a script's references
    // keep them.
    const uint32_t kDontUnloadUnusedAsset = 32;
    for (WebCamTexture* texture : {back, front})
    {
        texture->Object::SetHideFlags(kDontUnloadUnusedAsset);
        texture->Play();
    }
    ASSERT_TRUE(back->IsCapturing() && front->IsCapturing());

    Load(one, 1, LoadSceneOperation::kLoadLevel);
    EXPECT_FALSE(back->IsPlaying());
    EXPECT_FALSE(front->IsPlaying());
    EXPECT_TRUE(back->IsCapturing());

    // The quit path stops them all: the captures end.
    front->Play();
    ScopedObject<PlayerSettings> player;
    SetManagerInContext(kPlayerSettings, player.object);
    EXPECT_TRUE(NotifyPlayerQuit(true));
    SetManagerInContext(kPlayerSettings, nullptr);
    EXPECT_FALSE(back->IsCapturing());
    EXPECT_FALSE(front->IsCapturing());
    EXPECT_FALSE(front->IsPlaying());

    SetIAudio(previous);
    DestroySingleObject(back);
    DestroySingleObject(front);
    SetVideoCaptureDevices({});
    orvex::net::RunMainLoopOnce(0.01);  // frames of the stopped captures are dropped
    SetWebCamCaptureServices(nullptr);
}

TEST_F(LevelSwitchTest, ResettingForgetsTheKeptObjects)
{
    KeepAliveOnLevelLoad(nullptr);
    KeepAliveOnLevelLoad(&MakeGameObject("kept"));
    EXPECT_EQ(2u, GetPlayerLevelState().keepAliveObjects.size());
    EXPECT_EQ(0, GetPlayerLevelState().keepAliveObjects[0]);
    ResetLevelState(5);
    EXPECT_TRUE(GetPlayerLevelState().keepAliveObjects.empty());
    EXPECT_EQ(5, GetPlayerLevelState().levelIndex);
    EXPECT_EQ("", GetPlayerLevelState().levelName);
    // Unloading spares assets, the protected and nothing else.
    GameObject& plain = MakeGameObject("plain");
    GameObject& protectedOne = MakeGameObject("protected");
    protectedOne.Object::SetHideFlags(kProtected);
    const InstanceID plainID = plain.GetInstanceID();
    LogCapture log;
    UnloadLevelObjects();
    EXPECT_EQ(nullptr, FindLoadedObject(plainID));
    EXPECT_EQ(&protectedOne, FindLoadedObject(protectedOne.GetInstanceID()));
    EXPECT_EQ(1u, log.CountContaining("UnloadTime: "));
}
}
