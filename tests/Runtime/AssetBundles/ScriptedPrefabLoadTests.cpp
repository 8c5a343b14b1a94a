// A prefab of a game object with a script behaviour whose fields are
// serialized, stored with its script asset before or after the behaviour, and
// loaded every way a content author's data is: the whole file, the behaviour
// by ID, from a bundle and through the background loader. The fields come
// back the same every way, and nothing is reported.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/AssetBundles/AssetBundleLoading.h"
#include "Runtime/AssetBundles/AssetBundleManager.h"
#include "Runtime/AssetBundles/WebStreamDecompressor.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/ScriptingClasses.h"
#include "Runtime/Preload/LoadOperation.h"
#include "Runtime/Preload/PreloadManager.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PreloadFixtures.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/TestImage.h"
#include "tests/support/TestScriptManager.h"
#include "tools/BundleBuilder/BundleBuilder.h"

using namespace orvex::test;
using orvex::tools::BundleBuilder;

namespace scripted_prefab_tests
{
// The comma expression runs both registrations while the statics are initialised, before a test
// body can ask for these classes.
const bool g_Registered = (RegisterAssetBundleClasses(), RegisterSettingsClasses(), true);

constexpr const char* kAssembly = "PrefabScripts.dll";

// The class is built at the first call and kept in a static, so it is added to the assembly once,
// however many tests ask for it.
ScriptingClassPtr HeroClass()
{
    static ScriptingClassPtr klass = [] {
        ScriptingClassPtr hero = AddTestClass(kAssembly, "Game", "Hero",
                                              ScriptingClassFromName(&OrvexEngine::kImage, "OrvexEngine", "MonoBehaviour"));
        AddTestField(hero, "health", mrt::TypeRef{&mrt::kInt32Class, 0});
        AddTestField(hero, "label", mrt::TypeRef{&mrt::kStringClass, 0});
        AddTestField(hero, "steps", mrt::TypeRef{&mrt::kInt32Class, mrt::kTypeModSzArray});
        return hero;
    }();
    return klass;
}

// What a loaded behaviour's fields hold, as text.
std::string FieldsOf(const MonoBehaviour& behaviour)
{
    ScriptingObjectPtr instance = behaviour.GetInstance();
    if (instance == nullptr)
        return "<no instance>";
    // A field lies at the object's address plus the field's offset. The number is read from there
    // directly, while the string and the array are references, so there a pointer is read.
    const auto field = [&](const char* name) {
        return reinterpret_cast<const char*>(instance) + ScriptingFieldGetOffset(ScriptingClassGetField(HeroClass(), name));
    };
    const int32_t health = *reinterpret_cast<const int32_t*>(field("health"));
    const ScriptingStringPtr label = *reinterpret_cast<const ScriptingStringPtr*>(field("label"));
    const ScriptingArrayPtr steps = *reinterpret_cast<const ScriptingArrayPtr*>(field("steps"));
    std::string text = std::to_string(health) + " " + ScriptingStringToUTF8(label) + " [";
    for (uint32_t i = 0; i < ScriptingArrayLength(steps); ++i)
        text += (i != 0 ? "," : "") + std::to_string(*static_cast<int32_t*>(ScriptingArrayElementAddress(steps, i, 4)));
    return text + "]";
}
// The text FieldsOf gives for the values MakePrefab sets; change the two together.
const char kFields[] = "42 brave [3,1,4]";

struct Prefab
{
    GameObject* gameObject;
    MonoBehaviour* behaviour;
    MonoScript* script;
};

// The prefab, live: a game object "Hero" with a Hero behaviour, and the
// script asset it names.
Prefab MakePrefab()
{
    Prefab prefab;
    prefab.script = CreateMonoScriptForClass(HeroClass());
    prefab.gameObject = &MakeGameObject("Hero");
    std::string error;
    prefab.behaviour =
        static_cast<MonoBehaviour*>(AddComponent(*prefab.gameObject, MonoBehaviour::kClassID, HeroClass(), &error));
    // EXPECT is used and not ASSERT, because googletest's fatal checks need a function that
    // returns void, and this one returns the prefab.
    EXPECT_NE(nullptr, prefab.behaviour) << error;
    ScriptingObjectPtr instance = prefab.behaviour->GetInstance();
    EXPECT_NE(nullptr, instance);
    const auto field = [&](const char* name) {
        return reinterpret_cast<char*>(instance) + ScriptingFieldGetOffset(ScriptingClassGetField(HeroClass(), name));
    };
    *reinterpret_cast<int32_t*>(field("health")) = 42;
    *reinterpret_cast<ScriptingStringPtr*>(field("label")) = ScriptingStringNew("brave");
    // Elements of 4 bytes, 3 of them; the same 4 goes to ScriptingArrayElementAddress, so that its
    // steps match the layout.
    ScriptingArrayPtr steps = ScriptingArrayNew(&mrt::kInt32Class, 4, 3);
    const int32_t values[] = {3, 1, 4};
    for (uint32_t i = 0; i < 3; ++i)
        *static_cast<int32_t*>(ScriptingArrayElementAddress(steps, i, 4)) = values[i];
    *reinterpret_cast<ScriptingArrayPtr*>(field("steps")) = steps;
    // Checked before anything is stored, so a difference found after loading comes from storing or
    // loading and not from the setup.
    EXPECT_EQ(kFields, FieldsOf(*prefab.behaviour));
    return prefab;
}

// Goes by the name Hero and then by the exact class. It answers null when no such game object is
// loaded, so tests must check before reading fields.
MonoBehaviour* LoadedBehaviour()
{
    GameObject* hero = static_cast<GameObject*>(FindLoadedObjectNamed(GameObject::kClassID, "Hero"));
    if (hero == nullptr)
        return nullptr;
    return static_cast<MonoBehaviour*>(hero->FindComponentWithExactClassID(MonoBehaviour::kClassID));
}

// The parameter is the storage order: true puts the script before the behaviour, false after it.
// Stored last, the script comes later in the file than the behaviour that refers to it.
class ScriptedPrefabLoadTest : public SceneTest, public testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        // The class must exist before the script manager is created with the name of its assembly.
        HeroClass();
        scripts = std::make_unique<ScopedScriptManager>(std::vector<std::string>{kAssembly, "OrvexEngine.dll"});
    }
    void TearDown() override
    {
        // Bundles go first, then the loader, then objects from files, and the script manager after
        // them, since loaded behaviours are instances of script classes.
        for (WebStreamDecompressor* download : downloads)
        {
            // The bundle is looked up by instance ID, since it may be gone by now, and its type is
            // checked before the cast.
            if (Object* bundle = FindLoadedObject(download->GetBundleInstanceID()))
                if (bundle->IsDerivedFrom<AssetBundle>())
                    UnloadBundle(static_cast<AssetBundle&>(*bundle), true);
            download->Release();
        }
        if (PreloadManager* loader = GetPreloadManagerPtr())
            loader->WaitForAllOperations();
        DestroyPreloadManager();
        DestroyObjectsFromFiles();
        scripts.reset();
        SceneTest::TearDown();
    }
    bool ScriptFirst() const { return GetParam(); }

    // The prefab in a plain file; answers the file's path and the
    // behaviour's path ID.
    std::string WriteFile(int64_t& behaviourPathID)
    {
        const Prefab prefab = MakePrefab();
        TestFileBuilder file;
        if (ScriptFirst())
            file.Add(*prefab.script);
        file.AddHierarchy(*prefab.gameObject);
        if (!ScriptFirst())
            file.Add(*prefab.script);
        behaviourPathID = file.PathIDOf(*prefab.behaviour);
        // The name carries the test and the order, so the runs do not overwrite each other's
        // files.
        return file.Write(std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + " " +
                          (ScriptFirst() ? "script first" : "script last") + ".prefab");
    }
    // The prefab in a bundle, its container entry "hero" preloading the
    // game object and its components, and the script when it comes first
    // (stored last it is reached only through the behaviour's reference).
    AssetBundle* OpenBundle()
    {
        const Prefab prefab = MakePrefab();
        BundleBuilder builder("CAB-heroes");
        builder.bundleName = "heroes";
        std::vector<Object*> stored;
        if (ScriptFirst())
            stored.push_back(prefab.script);
        stored.push_back(prefab.gameObject);
        for (int i = 0; i < prefab.gameObject->GetComponentCount(); ++i)
            stored.push_back(prefab.gameObject->GetComponentPtrAtIndex(i));
        if (!ScriptFirst())
            stored.push_back(prefab.script);
        for (Object* object : stored)
            builder.Add(*object);
        // The script is in the bundle in both orders. Stored last, it is now taken off the list,
        // so that the preloads handed to AddAsset are the game object and its components alone.
        if (!ScriptFirst())
            stored.pop_back();
        builder.AddAsset("assets/hero.prefab", *prefab.gameObject, stored);
        WebStreamDecompressor* download = new WebStreamDecompressor(nullptr, 0, 0, 0);
        // A reference of the fixture's own, given back in TearDown.
        download->Retain();
        const orvex::tools::WebStreamContainer container = builder.BuildContainer();
        download->FeedData(container.bytes.data(), container.bytes.size(), true);
        // Waits while the container is still in scope, as its bytes were handed over by pointer.
        download->WaitForCompletion();
        // Noted before the bundle is opened, so TearDown releases the download even if no bundle
        // comes back.
        downloads.push_back(download);
        return OpenDownloadedBundle(download, "http://host/heroes", false);
    }

    std::unique_ptr<ScopedScriptManager> scripts;
    std::vector<WebStreamDecompressor*> downloads;
};

TEST_P(ScriptedPrefabLoadTest, TheWholeFile)
{
    int64_t behaviourPathID = 0;
    const std::string path = WriteFile(behaviourPathID);
    // Capturing starts after the file is written, so only messages from loading count.
    LogCapture log;
    PersistentManager& manager = GetPersistentManager();
    // The objects are read under the manager's lock and integrated after it is given up.
    // LoadFileObjects answers false here although the load succeeds, as the behaviour found below
    // shows.
    manager.Lock();
    EXPECT_FALSE(manager.LoadFileObjects(path, nullptr, nullptr, -1, false, nullptr));
    manager.Unlock();
    manager.IntegrateLoadedObjects();
    MonoBehaviour* behaviour = LoadedBehaviour();
    ASSERT_NE(nullptr, behaviour);
    EXPECT_EQ(kFields, FieldsOf(*behaviour));
    EXPECT_EQ(0u, log.Count()) << log.AllText();
}

TEST_P(ScriptedPrefabLoadTest, TheBehaviourByID)
{
    int64_t behaviourPathID = 0;
    const std::string path = WriteFile(behaviourPathID);
    LogCapture log;
    // The path and the path ID give an instance ID, and dereferencing it loads the object on
    // demand. Nothing else is asked for, so the script must be found through the behaviour's own
    // reference.
    Object* loaded = DereferenceInstanceID(GetPersistentManager().GetInstanceIDForPath(path, behaviourPathID));
    ASSERT_NE(nullptr, loaded);
    ASSERT_EQ(MonoBehaviour::kClassID, loaded->GetClassID());
    EXPECT_EQ(kFields, FieldsOf(*static_cast<MonoBehaviour*>(loaded)));
    EXPECT_EQ(0u, log.Count()) << log.AllText();
}

TEST_P(ScriptedPrefabLoadTest, FromABundle)
{
    AssetBundle* bundle = OpenBundle();
    ASSERT_NE(nullptr, bundle);
    LogCapture log;
    // The entry is stored as assets/hero.prefab and asked for by its bare name, without folder and
    // extension.
    EXPECT_NE(nullptr, bundle->LoadAsset("hero", GetScriptingClassForClassID(GameObject::kClassID)));
    MonoBehaviour* behaviour = LoadedBehaviour();
    ASSERT_NE(nullptr, behaviour);
    EXPECT_EQ(kFields, FieldsOf(*behaviour));
    EXPECT_EQ(0u, log.Count()) << log.AllText();
}

TEST_P(ScriptedPrefabLoadTest, ThroughTheBackgroundLoader)
{
    AssetBundle* bundle = OpenBundle();
    ASSERT_NE(nullptr, bundle);
    LogCapture log;
    LoadAssetBundleOperation* operation = bundle->LoadAssetAsync("hero", false);
    ASSERT_NE(nullptr, operation);
    // The test must not look for the behaviour until the queue has been worked off. IsDone is read
    // before Release, as the reference given up there may be the last.
    GetPreloadManager().WaitForAllOperations();
    EXPECT_TRUE(operation->IsDone());
    operation->Release();
    MonoBehaviour* behaviour = LoadedBehaviour();
    ASSERT_NE(nullptr, behaviour);
    EXPECT_EQ(kFields, FieldsOf(*behaviour));
    EXPECT_EQ(0u, log.Count()) << log.AllText();
}

// Runs the tests with false and with true. The generator supplies the last part of the name, as in
// ScriptOrder/ScriptedPrefabLoadTest.FromABundle/ScriptLast.
INSTANTIATE_TEST_SUITE_P(ScriptOrder, ScriptedPrefabLoadTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "ScriptFirst" : "ScriptLast";
                         });
}
