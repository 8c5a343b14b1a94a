/*
 * Runs the managers' start-up from a main data file that the test writes: preloading, then
 * loading, which validates the managers and makes absent ones from code, and separately the
 * binding of scene managers after a scene load. Managers land in the process-wide manager context,
 * where the tests look them up by index. Main data is always preloaded before it is loaded. The
 * fixture clears objects, file and remembered instance IDs after each test, so that the next can
 * write a different file under the same name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/ManagerLoading.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/Misc/PersistenceStartup.h"
#include "Runtime/Serialize/AfterLoadQueue.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SerializedFileWriter.h"
#include "tests/support/TestFolders.h"
#include "tests/support/TestScriptManager.h"

namespace manager_loading_tests
{
// Every manager is destroyed at the end, with whatever else was loaded.
class ManagerLoading : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The main data brings its own script manager.
        orvex::test::RemoveDefaultScriptManager();
        // Lets the engine's functions ask for the plain name mainData while the file lies in the
        // test's own folder.
        GetPersistentManager().SetPathRemap("mainData", orvex::test::TestPath("mainData"));
    }
    void TearDown() override
    {
        std::vector<Object*> objects;
        FindObjectsOfType(9, &objects);
        for (Object* object : objects)
            DestroySingleObject(object);
        // Then the rest, the managers made from code among them.
        objects.clear();
        // Asked for again after the first pass, because a list made earlier would still hold
        // pointers to the objects destroyed there. The clear above is needed since
        // FindObjectsOfType appends.
        FindObjectsOfType(0, &objects);
        for (Object* object : objects)
            if (!orvex::test::IsProcessObject(object))
                DestroySingleObject(object);
        // The next test writes main data of its own under the same name: the
        // file closes with the list of its destroyed objects.
        GetPersistentManager().CloseStream("mainData", true);
        GetPersistentManager().ForgetFileInstanceIDs("mainData");
        orvex::test::InstallDefaultScriptManager();
    }
    // Without a list, the file holds the managers that the preload needs and also a tag manager,
    // which a test below relies on.
    static bool WriteMainData(std::vector<int> classIDs = {})
    {
        return orvex::test::WriteMainData(orvex::test::TestPath("mainData"), classIDs);
    }
};

TEST_F(ManagerLoading, PreloadFindsTheSevenManagersOrNamesTheFirstMissing)
{
    ASSERT_TRUE(WriteMainData({78}));
    // The file holds only class 78, which is not among the seven, so the first look-up fails. The
    // message gives the context index after # and the position in the preload list after i.
    EXPECT_EQ("Could..... not preload global game manager #0   i=0", PreloadGlobalManagers("mainData"));

    std::vector<int> withoutQuality = orvex::test::PreloadedManagerClassIDs();
    // Position 4 of the preload list is the quality settings, which are entry 11 of the context,
    // hence #11 and i=4 in the message below.
    withoutQuality.erase(withoutQuality.begin() + 4);
    ASSERT_TRUE(WriteMainData(withoutQuality));
    // The file has been rewritten since it was last read. The open file and the instance IDs given
    // out for it both have to go, or the next preload would work with the old content.
    GetPersistentManager().UnloadUnusedFiles();
    GetPersistentManager().ForgetFileInstanceIDs("mainData");
    orvex::test::LogCapture log;
    std::string error;
    EXPECT_FALSE(PlayerPreloadMainData(&error));
    EXPECT_EQ("Could..... not preload global game manager #11   i=4", error);
    EXPECT_TRUE(log.Contains("PlayerInitEngineNoGraphics settings: Could..... not preload global game manager #11   i=4\n"));

    ASSERT_TRUE(WriteMainData());
    GetPersistentManager().UnloadUnusedFiles();
    GetPersistentManager().ForgetFileInstanceIDs("mainData");
    EXPECT_TRUE(PlayerPreloadMainData());
    const int indices[] = {kPlayerSettings, kInputManager, kBuildSettings, kGraphicsSettings, kQualitySettings,
                           kRuntimeInitializeOnLoadManager, kCloudWebServicesManager};
    for (int index : indices)
    {
        Object* manager = GetManagerFromContext(index);
        ASSERT_NE(nullptr, manager) << index;
        EXPECT_EQ(GetManagerContext().m_ManagerClassIDs[index], manager->GetClassID());
        // Persistent means read from the file, as opposed to made from code.
        EXPECT_TRUE(manager->IsPersistent());
    }
    EXPECT_EQ(nullptr, GetManagerFromContext(kTagManager));  // not preloaded
}

TEST_F(ManagerLoading, LoadingCreatesMissingManagersFromCode)
{
    ASSERT_TRUE(WriteMainData());
    ASSERT_TRUE(PlayerPreloadMainData());
    orvex::test::LogCapture log;
    EXPECT_TRUE(PlayerLoadMainData());
    EXPECT_TRUE(log.Contains("Loading manager failed, creating from code 149\n"));
    // 78 is in the file, so unlike 149 it must not be made from code.
    EXPECT_FALSE(log.Contains("creating from code 78\n"));
    for (int index = 0; index < kGlobalManagerCount; ++index)
        EXPECT_NE(nullptr, GetManagerFromContext(index)) << index;
    TagManager* tags = GetTagManager();
    ASSERT_NE(nullptr, tags);
    EXPECT_TRUE(tags->IsPersistent());  // the one from the file
    EXPECT_EQ(4, tags->NameToLayer("Water"));
    Object* network = GetManagerFromContext(kNetworkManager);
    EXPECT_FALSE(network->IsPersistent());
    EXPECT_STREQ("NetworkManager", network->GetName());
    // Objects made or loaded from now on get IDs beyond plus or minus 10000.
    EXPECT_GE(GetPersistentManager().GetInstanceIDForPath("after start-up.assets", 1), 10002);
    // Run-time IDs go down in steps of 2 from at most -10000, so the first can be no higher than
    // -10002.
    Object* runtime = Object::Produce(18, 0, kMemBaseObject, kCreateDefault);
    EXPECT_LE(runtime->GetInstanceID(), -10002);
    DestroySingleObject(runtime);
}

TEST_F(ManagerLoading, ValidationRefusesDoubledManagers)
{
    std::vector<int> classes = orvex::test::PreloadedManagerClassIDs();
    // The seven preloaded classes take path IDs 1 to 7, so these two tag managers get 8 and 9.
    classes.push_back(78);
    classes.push_back(78);
    ASSERT_TRUE(WriteMainData(classes));
    ASSERT_TRUE(PlayerPreloadMainData());
    // Both tag managers get loaded by the validation's gathering of objects.
    DereferenceInstanceID(GetPersistentManager().GetInstanceIDForPath("mainData", 8));
    DereferenceInstanceID(GetPersistentManager().GetInstanceIDForPath("mainData", 9));
    orvex::test::LogCapture log;
    std::string error;
    EXPECT_FALSE(PlayerLoadMainData(&error));
    EXPECT_EQ("PlayerLoadGlobalManagers:  Too many instances of TagManager\n", error);
    EXPECT_TRUE(log.Contains("PlayerInitEngineGraphics: PlayerLoadGlobalManagers:  Too many instances of TagManager\n"));
    // With two candidates neither is bound, while managers bound by the preload stay in the
    // context.
    EXPECT_EQ(nullptr, GetManagerFromContext(kTagManager));
    EXPECT_NE(nullptr, GetManagerFromContext(kPlayerSettings));

    // A missing one is named the same way.
    DestroySingleObject(GetManagerFromContext(kInputManager));
    // Destroying the input manager emptied its context entry. The validation does not stop at the
    // first problem: it lists both in one string, each with a leading space.
    EXPECT_EQ(" Missing InputManager Too many instances of TagManager", ValidateManagerContext());
}

TEST_F(ManagerLoading, SceneManagersAreBoundAfterASceneLoad)
{
    // A scene with two halo managers and no render settings.
    Object* first = Object::Produce(127, 0, kMemBaseObject, kCreateDefault);
    Object* second = Object::Produce(127, 0, kMemBaseObject, kCreateDefault);
    Object* lightmaps = Object::Produce(157, 0, kMemBaseObject, kCreateDefault);
    AfterLoadQueue queue(kMemTempAlloc);
    queue.Add(first);
    queue.Add(second);
    queue.Add(lightmaps);
    orvex::test::LogCapture log;
    BindSceneManagers(queue);
    // Binding takes the managers out of the queue's group.
    EXPECT_EQ(0u, queue.GetGroup(AfterLoadQueue::kGameManagerGroup).size());
    EXPECT_TRUE(log.Contains("Multiple managers are loaded of type: HaloManager"));
    Object* halo = GetManagerFromContext(kHaloManager);
    // Which of the two is chosen is left open; the entry only has to hold one of them.
    EXPECT_TRUE(halo == first || halo == second);
    EXPECT_EQ(lightmaps, GetManagerFromContext(kLightmapSettings));
    Object* render = GetManagerFromContext(kRenderSettings);
    ASSERT_NE(nullptr, render);  // made with its defaults
    EXPECT_EQ(104, render->GetClassID());
    // Global managers missing here are made from code too.
    EXPECT_NE(nullptr, GetManagerFromContext(kTimeManager));

    dynamic_array<InstanceID> ids;
    // Gives one ID for each entry from kSceneSettings up to kManagerCount, in index order. They
    // are collected before the destruction, as the objects cannot be asked for them afterwards.
    CollectSceneManagerIDs(ids);
    EXPECT_EQ(5u, ids.size());
    EXPECT_EQ(GetManagerFromContext(kSceneSettings)->GetInstanceID(), ids[0]);
    DestroySceneManagers();
    for (int index = kSceneSettings; index < kManagerCount; ++index)
        EXPECT_EQ(nullptr, GetManagerFromContext(index)) << index;
    // Destroying the scene managers leaves the global ones alone.
    EXPECT_NE(nullptr, GetManagerFromContext(kTimeManager));
    // ids[3] belongs to the lightmap settings, fourth of the five entries. The object itself is
    // gone, not just its entry in the context.
    EXPECT_EQ(nullptr, FindLoadedObject(ids[3]));
}
}
