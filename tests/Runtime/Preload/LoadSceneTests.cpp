/*
 * Writes small level files, loads them through LoadSceneOperation and checks which objects arrive,
 * which of them are persistent and what is left out or destroyed. A test creates an operation,
 * drives the preload manager by frames or lets it wait for everything, looks the objects up by
 * path, name or type, and releases its reference. The recorded preload events, the manual clock
 * and the wake-up cost of test assets are global state, so the fixture clears the events before a
 * test and resets the other two after it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Preload/LoadOperation.h"
#include "Runtime/Preload/PreloadData.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Utilities/PlatformUtilities.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PreloadFixtures.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/TestFolders.h"

namespace load_scene_tests
{
using namespace orvex::test;

// Runs frames until the condition holds. The condition is checked first, so one that already holds
// costs no frame; after ten seconds the result is false and the caller's assertion fails instead
// of the run hanging.
bool FramesUntil(const std::function<bool()>& condition)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        GetPreloadManager().UpdatePerFrame();
        // Gives the loader thread time to read between frames.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class LoadSceneTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        PreloadEvents().clear();  // what earlier tests' loads recorded
    }
    // The loader is destroyed before the objects it loaded. The clock and the wake-up cost go back
    // to their defaults, or the next test would measure its integration budget against them.
    void TearDown() override
    {
        DestroyPreloadManager();
        DestroyObjectsFromFiles();
        ClearManualTimeSinceStartupForTests();
        SetTestAssetWakeUpCost(0.0);
        SceneTest::TearDown();
    }
};

// Sees active objects only, so null means that the object is missing or that its hierarchy is not
// active.
GameObject* FindActive(const char* path)
{
    Transform* transform = FindActiveTransformWithPath(path);
    return transform != nullptr ? transform->GetGameObjectPtr() : nullptr;
}

// Follows one main-data load from the queue to the finished scene: hierarchy, shared assets,
// preload list, level managers and wake-up events.
TEST_F(LoadSceneTest, AMainDataLoadBringsTheSceneItsAssetsAndItsPreloadList)
{
    const TestLevelFiles files = WriteTestLevel("L");
    LoadSceneOperation* operation =
        LoadSceneOperation::Create(files.scene, files.assets, 0, LoadSceneOperation::kLoadMainData, true);
    EXPECT_TRUE(operation->NeedsImmediateCompletion());
    EXPECT_EQ(1u, GetPreloadManager().GetQueuedCount());  // no collection after a main-data load
    // Returns with the queue drained, so the checks below need no frames of their own.
    GetPreloadManager().WaitForAllOperations();
    ASSERT_TRUE(operation->IsDone());
    EXPECT_FLOAT_EQ(1.0f, operation->GetProgress());
    operation->Release();

    // The hierarchy, active and not persistent.
    GameObject* root = FindActive("LRoot");
    GameObject* grandchild = FindActive("LRoot/LChild/LGrandchild");
    ASSERT_NE(nullptr, root);
    ASSERT_NE(nullptr, grandchild);
    EXPECT_FALSE(root->IsPersistent());
    EXPECT_FALSE(grandchild->GetComponentTransform().IsPersistent());
    EXPECT_NE(nullptr, FindActive("LOther"));
    // The shared assets and the preload list's asset are persistent and loaded;
    // the scene's references resolve to them.
    Object* shared = FindLoadedObjectNamed(TestAsset::kClassID, "LShared");
    Object* preloaded = FindLoadedObjectNamed(TestAsset::kClassID, "LPreloaded");
    ASSERT_NE(nullptr, shared);
    ASSERT_NE(nullptr, preloaded);
    EXPECT_TRUE(shared->IsPersistent());
    EXPECT_NE(nullptr, FindLoadedObjectNamed(ClassNameToID("Texture2D"), "LSharedTexture"));
    GameObject* child = FindActive("LRoot/LChild");
    TestReferrer* referrer = child->QueryComponent<TestReferrer>();
    ASSERT_NE(nullptr, referrer);
    // The very object found by name: the scene's reference led to the loaded asset and not to a
    // second copy.
    EXPECT_EQ(shared, referrer->first.Dereference());
    // The second reference points to a texture stored with the scene, which like the game objects
    // is not persistent.
    Object* sceneTexture = referrer->second.Dereference();
    ASSERT_NE(nullptr, sceneTexture);
    EXPECT_FALSE(sceneTexture->IsPersistent());
    // The level managers are the scene's; its global manager was not read.
    Object* renderSettings = GetManagerFromContext(kRenderSettings);
    ASSERT_NE(nullptr, renderSettings);
    EXPECT_FALSE(renderSettings->IsPersistent());
    // The manager in the context and the loaded object of that name are one and the same, so the
    // scene's settings were bound.
    EXPECT_EQ(renderSettings, FindLoadedObjectNamed(ClassNameToID("RenderSettings"), renderSettings->GetName()));
    std::vector<InstanceID> tagManagers;
    FindInstanceIDsOfType(ClassNameToID("TagManager"), &tagManagers);
    for (InstanceID id : tagManagers)
        EXPECT_LT(id, 0);  // made from code by the binding, not read
    // Every object woke once.
    EXPECT_EQ(1u, std::count(PreloadEvents().begin(), PreloadEvents().end(), "LShared.OnAfterLoad(3)"));
    EXPECT_EQ(1u, std::count(PreloadEvents().begin(), PreloadEvents().end(), "LPreloaded.OnAfterLoad(3)"));
    // Nothing may stay behind in the persistent manager's loading entries once the operation is
    // done.
    EXPECT_EQ(0u, GetPersistentManager().GetLoadingEntryCount());
    // Main data is no level switch.
    EXPECT_TRUE(SceneEventsContaining("OnLevelWasLoaded").empty());
}

// Loads the same scene twice on top of what is open, once with each additive mode, and counts what
// accumulates.
TEST_F(LoadSceneTest, AdditiveLoadsSkipTheLevelManagersAndMergeTheirLightmaps)
{
    const TestLevelFiles files = WriteTestLevel("A");
    const int renderSettings = ClassNameToID("RenderSettings");
    // With a null vector the call is used for its count alone.
    const size_t before = FindObjectsOfType(renderSettings, static_cast<std::vector<Object*>*>(nullptr));
    for (int mode : {LoadSceneOperation::kLoadAdditive, LoadSceneOperation::kLoadAdditiveKeepingAssets})
    {
        // Created with false as the last argument and then driven by frames, unlike the loads that
        // finish within a single update.
        LoadSceneOperation* operation = LoadSceneOperation::Create(files.scene, files.assets, 3, mode, false);
        ASSERT_TRUE(FramesUntil([&] { return operation->IsDone(); }));
        operation->Release();
    }
    EXPECT_EQ(before, FindObjectsOfType(renderSettings, static_cast<std::vector<Object*>*>(nullptr)));
    // The loaded lightmap settings merge into the open scene's and go.
    std::vector<Object*> lightmaps;
    FindObjectsOfType(ClassNameToID("LightmapSettings"), &lightmaps);
    std::vector<Object*> navigation;
    FindObjectsOfType(ClassNameToID("NavMeshSettings"), &navigation);
    // No lightmap settings were open to merge into, so both loaded ones went, leaving 0 and not 1.
    EXPECT_EQ(0u, lightmaps.size());
    // Navigation settings are not merged or dropped: two loads leave two of them.
    EXPECT_EQ(2u, navigation.size());
    // Both copies of the scene are there.
    std::vector<Object*> roots;
    FindObjectsOfType(GameObject::kClassID, &roots);
    size_t named = 0;
    // Game objects are counted by name because the two copies share one path, and a lookup by path
    // returns a single transform.
    for (Object* object : roots)
        named += std::string(object->GetName()) == "ARoot";
    EXPECT_EQ(2u, named);
}

// Holds a scene load at its activation gate and queues an asset load behind it.
TEST_F(LoadSceneTest, WithoutActivationTheLoadStopsAtNinetyPercentAndHoldsBackTheNext)
{
    const TestLevelFiles files = WriteTestLevel("G");
    LoadSceneOperation* gated =
        LoadSceneOperation::Create(files.scene, files.assets, 1, LoadSceneOperation::kLoadAdditive, false);
    // Set before the first frame, so the load cannot complete ahead of the gate.
    gated->SetActivationAllowed(false);
    EXPECT_FALSE(gated->GetActivationAllowed());
    const InstanceID id = GetPersistentManager().GetInstanceIDForPath(files.extra, 1);
    LoadOperation* next = new LoadOperation(&id, 1);
    GetPreloadManager().Enqueue(next);
    // Once the later operation is performed the loader thread has finished with both, so what
    // holds them back from here on is the gate and not slow reading.
    ASSERT_TRUE(FramesUntil([&] { return next->GetStatus() == PreloadManagerOperation::kStatusPerformed; }));
    // Extra frames in which a gate that leaked would let one of them complete.
    for (int frame = 0; frame < 3; ++frame)
        GetPreloadManager().UpdatePerFrame();
    EXPECT_FLOAT_EQ(0.9f, gated->GetProgress());
    EXPECT_FALSE(gated->IsDone());
    EXPECT_FALSE(next->IsDone());
    EXPECT_EQ(nullptr, FindActive("GRoot"));

    gated->SetActivationAllowed(true);
    // Waiting for the later one is enough: it cannot complete before the gated load does.
    ASSERT_TRUE(FramesUntil([&] { return next->IsDone(); }));
    EXPECT_TRUE(gated->IsDone());
    EXPECT_NE(nullptr, FindActive("GRoot"));
    gated->Release();
    next->Release();
}

TEST_F(LoadSceneTest, ALoadWithoutSceneActivationFreesTheSceneItRead)
{
    const TestLevelFiles files = WriteTestLevel("N");
    LoadSceneOperation* operation =
        LoadSceneOperation::Create(files.scene, files.assets, 1, LoadSceneOperation::kLoadWithoutActivation, true);
    // With the collection queued after it.
    EXPECT_EQ(2u, GetPreloadManager().GetQueuedCount());
    // One frame completes both the load and the collection behind it, so nothing is pending
    // afterwards.
    GetPreloadManager().UpdatePerFrame();
    EXPECT_TRUE(operation->IsDone());
    EXPECT_FALSE(GetPreloadManager().HasPendingOperations());
    // Nothing took the scene's objects over; they are gone (the leak check
    // at the end of the process sees to the rest).
    EXPECT_EQ(nullptr, FindActive("NRoot"));
    // The lookup by path sees active objects only; this one would also find an inactive leftover.
    EXPECT_EQ(nullptr, FindLoadedObjectNamed(GameObject::kClassID, "NRoot"));
    operation->Release();
}

// The file is written in full but with a format number above what the engine reads. The load must
// log this once and still reach its done state, or it would block the operations queued after it.
TEST_F(LoadSceneTest, AFileThatCannotBeReadIsReportedAndTheLoadStillCompletes)
{
    // A format the engine does not know yet.
    SerializedFileWriter writer(16, false);
    writer.AddObject(MakeTestAsset("future"), 1);
    const std::string path = TestPath("future.level");
    ASSERT_TRUE(writer.WriteTo(path));
    LogCapture log;
    LoadSceneOperation* operation =
        LoadSceneOperation::Create(path, "", 4, LoadSceneOperation::kLoadAdditive, true);
    GetPreloadManager().UpdatePerFrame();
    EXPECT_TRUE(operation->IsDone());
    EXPECT_EQ(1u, log.CountContaining("Failed to load '" + path +
                                      "' because its serialized file version is higher than what this version of "
                                      "Orvex supports."));
    operation->Release();
}

TEST_F(LoadSceneTest, IntegrationIsSlicedByTheBudget)
{
    // Ten assets, each costing 1 ms of the manual clock to wake: a 4 ms
    // budget wakes at most four per frame.
    TestFileBuilder builder;
    std::vector<InstanceID> ids;
    for (int i = 0; i < 10; ++i)
        builder.Add(MakeTestAsset(("slice" + std::to_string(i)).c_str()));
    const std::string path = builder.Write("slices.assets");
    // Path IDs follow the order in which the builder got the assets, from 1 to 10.
    for (int64_t pathID = 1; pathID <= 10; ++pathID)
        ids.push_back(GetPersistentManager().GetInstanceIDForPath(path, pathID));
    // The clock stands at 100.0 and moves only by the wake-up cost, 0.001 s an asset. Real time
    // spent in the sleep below does not count against the budget.
    SetManualTimeSinceStartupForTests(100.0);
    SetTestAssetWakeUpCost(0.001);
    // Drops events recorded so far, so that the differences below count wake-ups of this load
    // alone.
    PreloadEvents().clear();
    LoadOperation* operation = new LoadOperation(ids.data(), ids.size());
    GetPreloadManager().Enqueue(operation);
    std::vector<size_t> perFrame;
    for (int frame = 0; frame < 10000 && !operation->IsDone(); ++frame)
    {
        const size_t before = PreloadEvents().size();
        GetPreloadManager().UpdatePerFrame();
        // Frames in which nothing woke are left out; the loader thread may still be reading then.
        if (PreloadEvents().size() != before)
            perFrame.push_back(PreloadEvents().size() - before);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(operation->IsDone());
    size_t total = 0;
    size_t most = 0;
    for (size_t count : perFrame)
    {
        total += count;
        most = std::max(most, count);
    }
    EXPECT_EQ(10u, total);
    // The sum of 10 shows that no asset woke twice or was missed. The maximum of 4 shows that a
    // frame used its full budget and stopped there: four wake-ups at 1 ms use up 4 ms.
    EXPECT_EQ(4u, most);
    operation->Release();
}
}
