/*
 * Takes downloaded asset bundles through their life: built in memory, extracted, opened, searched,
 * loaded from and unloaded. BundleBuilder describes a bundle, Download turns it into a finished
 * WebStreamDecompressor, and OpenDownloadedBundle mounts its files and returns the bundle. The
 * tests then check shared state: the bundle manager's names and scenes, open files, archive
 * redirects and loaded objects. TearDown clears this up, unloading a download's bundle before
 * releasing the download and ending the loader last. A second fixture loads one scripted prefab in
 * several ways, with its script stored before or after the behaviour.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TestImage.h"
#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/AssetBundles/AssetBundleLoading.h"
#include "Runtime/AssetBundles/AssetBundleManager.h"
#include "Runtime/AssetBundles/AssetBundleScripting.h"
#include "Runtime/AssetBundles/FileStream.h"
#include "Runtime/AssetBundles/WebStreamDecompressor.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Files/AssetBundleFileSystem.h"
#include "Runtime/Mono/EngineScriptingClasses.h"
#include "Runtime/Mono/InternalCalls.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/ScriptClassQueries.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/ScriptingClasses.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Preload/LoadOperation.h"
#include "Runtime/Preload/PreloadData.h"
#include "Runtime/Preload/PreloadManager.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Settings/BuildSettings.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PreloadFixtures.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/TestScriptManager.h"
#include "tools/BundleBuilder/BundleBuilder.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

using namespace orvex::test;
using orvex::tools::BundleBuilder;
using orvex::tools::WebStreamContainer;

namespace bundle_tests
{
// Registration runs during static initialisation, ahead of the tests, because they produce
// AssetBundle and BuildSettings objects by class ID.
const bool g_BundleClassesRegistered = (RegisterAssetBundleClasses(), RegisterSettingsClasses(), true);

// The container extracted into memory, as a finished download leaves it.
WebStreamDecompressor* Extract(const WebStreamContainer& container)
{
    // Retain takes one reference on behalf of the caller, who must give it back with Release. The
    // fixture does that in TearDown for the entries of its downloads list.
    WebStreamDecompressor* download = new WebStreamDecompressor(nullptr, 0, 0, 0);
    download->Retain();
    download->FeedData(container.bytes.data(), container.bytes.size(), true);
    download->WaitForCompletion();
    // EXPECT and not ASSERT: a fatal assertion returns without a value, so it compiles only in
    // void functions. A failed download is still returned, which lets the fixture release it.
    EXPECT_FALSE(download->HasFailed()) << download->GetError();
    return download;
}

class AssetBundleTest : public SceneTest
{
protected:
    void TearDown() override
    {
        for (WebStreamDecompressor* download : downloads)
        {
            // The bundle is looked up by ID because a test may have unloaded it already; nothing
            // found means nothing to unload. This comes before Release, as the ID is read from the
            // download.
            if (Object* bundle = FindLoadedObject(download->GetBundleInstanceID()))
                if (bundle->IsDerivedFrom<AssetBundle>())
                    UnloadBundle(static_cast<AssetBundle&>(*bundle), true);
            download->Release();
        }
        if (PreloadManager* loader = GetPreloadManagerPtr())
            loader->WaitForAllOperations();
        // Its thread must not outlive the engine the test process tears down.
        DestroyPreloadManager();
        orvex::test::ClearTestImages();
        SceneTest::TearDown();
    }
    WebStreamDecompressor* Download(BundleBuilder& builder)
    {
        // The container is a temporary. That is enough, because Extract waits for the extraction
        // to complete before it returns.
        downloads.push_back(Extract(builder.BuildContainer()));
        return downloads.back();
    }
    // With check true, a bundle whose runtime compatibility is 0 is refused, as the "old runtime"
    // case shows. The BuildPlayer test passes false and opens a bundle that has this value.
    AssetBundle* Open(BundleBuilder& builder, const std::string& url = "http://host/bundle", bool check = true)
    {
        return OpenDownloadedBundle(Download(builder), url, check);
    }
    static ScriptingClassPtr ManagedClass(int classID) { return GetScriptingClassForClassID(classID); }

    // Each entry stands for one reference that TearDown releases. A test that calls Extract itself
    // must push the result here.
    std::vector<WebStreamDecompressor*> downloads;
};

// Names find entries by bare name, with extension or as a full path, in any
// letter case and with either slash; the first last component in container
// order wins, and a name stored twice gives both entries.
TEST_F(AssetBundleTest, FindRangeTakesBareNamesExtensionsAndPaths)
{
    // No files and no download stand behind this bundle; only its container is filled. It is never
    // added to the manager, and DestroySingleObject can end it where DestroyObjectChecked would
    // refuse a bundle.
    AssetBundle& bundle =
        *static_cast<AssetBundle*>(Object::Produce(AssetBundle::kClassID, 0, kMemBaseObject, kCreateDefault));
    for (const char* name : {"assets/models/hero.fbx", "assets/textures/hero.png", "assets/a/dup.asset",
                             "assets/a/dup.asset", "assets/b/dup.asset", "readme"})
        bundle.m_Container.emplace(name, AssetInfo());
    // A null found means no entry is expected. "hero" fits both hero.fbx and hero.png, and
    // assets/models sorts before assets/textures, so the fbx wins. "dup" fits entries in assets/a
    // and assets/b; the range covers the two equal names in assets/a and leaves out the one in
    // assets/b, hence 2. A partial path such as "models/hero.fbx" finds nothing.
    struct Case
    {
        const char* name;
        const char* found;
        size_t count;
    } cases[] = {
        {"hero", "assets/models/hero.fbx", 1},
        {"hero.png", "assets/textures/hero.png", 1},
        {"HERO.PNG", "assets/textures/hero.png", 1},
        {"Assets\\Textures\\Hero.png", "assets/textures/hero.png", 1},
        {"assets/models/hero.fbx", "assets/models/hero.fbx", 1},
        {"dup", "assets/a/dup.asset", 2},
        {"readme", "readme", 1},
        {"hero.fbx.meta", nullptr, 0},
        {"models/hero.fbx", nullptr, 0},
        {"", nullptr, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const AssetBundle::Range range = bundle.FindRange(c.name);
        EXPECT_EQ(c.count, static_cast<size_t>(std::distance(range.first, range.second)));
        // An empty range has no first element to read, and the count check has already reported it
        // if one was expected.
        if (c.found != nullptr && range.first != range.second)
        {
            EXPECT_EQ(c.found, range.first->first);
        }
    }
    DestroySingleObject(&bundle);
}

// The folder of the archive path comes from the container's first entry: the CAB- and
// CustomAssetBundle- samples are used whole, the BuildPlayer- sample loses its extension, and a
// name of no known kind gets the bare root. For serialized files the ending can overrule the
// start: CAB-x counts as one, CAB-x.resource does not.
TEST_F(AssetBundleTest, ArchivePrefixesAndSerializedFiles)
{
    EXPECT_EQ("archive:/CAB-12ab/", GetArchivePrefix("CAB-12ab"));
    EXPECT_EQ("archive:/CustomAssetBundle-9/", GetArchivePrefix("CustomAssetBundle-9"));
    EXPECT_EQ("archive:/BuildPlayer-level1/", GetArchivePrefix("BuildPlayer-level1.assets"));
    EXPECT_EQ("archive:/", GetArchivePrefix("other"));
    EXPECT_TRUE(IsSerializedFileOfBundle("CAB-x"));
    EXPECT_TRUE(IsSerializedFileOfBundle("level.assets"));
    EXPECT_TRUE(IsSerializedFileOfBundle("a.sharedAssets"));
    EXPECT_FALSE(IsSerializedFileOfBundle("CAB-x.resource"));
    EXPECT_FALSE(IsSerializedFileOfBundle("a.resS"));
}

// A bundle of two assets that share a texture: opened once, found again;
// loaded synchronously with its preload range, by the loader, and unloaded
// with and without its objects.
TEST_F(AssetBundleTest, OpensLoadsAndUnloads)
{
    BundleBuilder builder("CAB-models");
    builder.bundleName = "models";
    TestAsset& texture = MakeTestAsset("HeroTexture", 1);
    TestAsset& material = MakeTestAsset("HeroMaterial", 2);
    // The references form a chain from model to material to texture. The preload lists given to
    // AddAsset spell out the same chain with the referenced objects first.
    material.references.push_back(PPtr<Object>(&texture));
    TestAsset& model = MakeTestAsset("Hero", 3);
    model.references.push_back(PPtr<Object>(&material));
    builder.Add(texture);
    builder.Add(material);
    builder.Add(model);
    builder.AddAsset("assets/models/hero.fbx", model, {&texture, &material, &model});
    builder.AddAsset("assets/materials/hull.mat", material, {&texture, &material});
    builder.SetMainAsset(model, {&texture, &material, &model});
    // A second file beside the serialized one, to show that it is reachable through a redirect
    // while the bundle is open and no longer after unloading.
    builder.extraFiles.push_back({"CAB-models.resource", std::vector<uint8_t>(100, 7)});
    WebStreamDecompressor* download = Download(builder);

    AssetBundle* bundle = OpenDownloadedBundle(download, "http://host/models", true);
    ASSERT_NE(nullptr, bundle);
    EXPECT_EQ(bundle, OpenDownloadedBundle(download, "http://host/models", true)) << "the same bundle again";
    EXPECT_EQ(bundle, GetAssetBundleManager().FindByName("models"));
    // One reference is the test's own, from Extract, and the other is the bundle's. Opening the
    // same download a second time added none.
    EXPECT_EQ(2, download->GetReferenceCount()) << "the bundle holds the download";
    PersistentManager& manager = GetPersistentManager();
    const std::string mainPath = "archive:/CAB-models/CAB-models";
    EXPECT_TRUE(manager.IsFileOpen(mainPath));
    std::string realPath;
    EXPECT_TRUE(GetAssetBundleFileSystem().FindRedirect("archive:/CAB-models/CAB-models.resource", realPath));
    EXPECT_TRUE(bundle->GetSceneNames().empty());

    // The loader: nothing of the asset is loaded yet.
    LoadAssetBundleOperation* operation = bundle->LoadAssetAsync("hero", false);
    // Three entries, the texture, material and model stored as the range of hero.fbx. The list is
    // ready at once, while the loading itself still waits for the loader.
    EXPECT_EQ(3u, operation->GetPreloadList().size());
    EXPECT_FALSE(operation->IsDone());
    GetPreloadManager().WaitForAllOperations();
    EXPECT_TRUE(operation->IsDone());
    // The caller holds a reference to the operation and gives it up only after its last look at
    // the state.
    operation->Release();
    Object* hero = FindLoadedObjectNamed(TestAsset::kClassID, "Hero");
    ASSERT_NE(nullptr, hero);
    // Loaded now: done at once, never queued.
    operation = bundle->LoadAssetAsync("assets/models/hero.fbx", false);
    EXPECT_TRUE(operation->IsDone());
    EXPECT_EQ(1.0f, operation->GetProgress());
    EXPECT_EQ(0u, GetPreloadManager().GetQueuedCount());
    operation->Release();

    ScriptingClassPtr assetClass = ManagedClass(TestAsset::kClassID);
    for (const char* name : {"hero", "hero.fbx", "Assets/Models/Hero.fbx"})
        EXPECT_EQ(hero, bundle->LoadAsset(name, assetClass)) << name;
    EXPECT_EQ(nullptr, bundle->LoadAsset("hero", ManagedClass(ClassNameToID("Texture2D")))) << "not of that type";
    EXPECT_EQ(nullptr, bundle->LoadAsset("villain", assetClass));
    std::vector<Object*> all;
    // An empty name asks for the whole container, and the class for ID 0 lets both assets through.
    // The answer is 2 and not 3, because the texture is stored and preloaded but has no container
    // entry of its own.
    bundle->LoadAssetWithSubAssets("", ManagedClass(0), all);
    EXPECT_EQ(2u, all.size());

    // Unloaded without its objects: they stay, untied from the closed files.
    const InstanceID heroID = hero->GetInstanceID();
    // With false, the open file, the redirect, the registered name and the bundle's reference to
    // the download all go, while hero stays in memory. Its ID no longer leads to a file, so
    // InstanceIDToKey must fail for it.
    UnloadBundle(*bundle, false);
    EXPECT_EQ(hero, FindLoadedObject(heroID));
    EXPECT_FALSE(manager.IsFileOpen(mainPath));
    EXPECT_FALSE(GetAssetBundleFileSystem().FindRedirect("archive:/CAB-models/CAB-models.resource", realPath));
    EXPECT_EQ(nullptr, GetAssetBundleManager().FindByName("models"));
    EXPECT_EQ(1, download->GetReferenceCount());
    SerializedObjectKey key;
    EXPECT_FALSE(manager.InstanceIDToKey(heroID, key));

    // Opened again and unloaded with its objects: they go.
    bundle = OpenDownloadedBundle(download, "http://host/models", true);
    ASSERT_NE(nullptr, bundle);
    // The first hero is still alive but untied from the file, so loading from the reopened bundle
    // makes a second object under a new ID and does not hand back the old one.
    Object* again = bundle->LoadAsset("hero", assetClass);
    ASSERT_NE(nullptr, again);
    EXPECT_NE(heroID, again->GetInstanceID());
    // The ID is copied now because the next call destroys the object that "again" points to.
    const InstanceID againID = again->GetInstanceID();
    UnloadBundle(*bundle, true);
    EXPECT_EQ(nullptr, FindLoadedObject(againID));
    EXPECT_FALSE(manager.IsFileOpen(mainPath));
}

// Scenes of a streamed-scene bundle are registered once; a second bundle
// naming the same scene only warns and keeps the first registration.
TEST_F(AssetBundleTest, SceneBundlesRegisterTheirScenes)
{
    // The two bundles differ in entry and bundle name but list the same scenes. The scene entries
    // have empty preload lists, and a scene's name is the last path component without its
    // extension: assets/scenes/level1.orvex gives "level1".
    const auto sceneBundle = [&](const char* entry, const char* name) {
        BundleBuilder builder(entry);
        builder.bundleName = name;
        builder.streamedScenes = true;
        TestAsset& marker = MakeTestAsset("Marker");
        builder.Add(marker);
        builder.AddAsset("assets/scenes/level1.orvex", marker, {});
        builder.AddAsset("assets/scenes/menu.orvex", marker, {});
        return Open(builder);
    };
    AssetBundle* first = sceneBundle("CAB-scenes1", "scenes1");
    ASSERT_NE(nullptr, first);
    EXPECT_EQ((std::vector<std::string>{"level1", "menu"}), first->GetSceneNames());
    // Capture starts after the first bundle is open, so only what the second one logs is counted.
    LogCapture log;
    AssetBundle* second = sceneBundle("CAB-scenes2", "scenes2");
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(1u, log.CountContaining("Level 'level1' is already registered with another AssetBundle"));
    EXPECT_EQ(first, GetAssetBundleManager().FindByScene("menu"));
    // The second bundle lists "menu" too, but the registration belongs to the first. Unloading has
    // to compare the owner and not just the scene name, or the first bundle's scene would vanish
    // here.
    UnloadBundle(*second, true);
    EXPECT_EQ(first, GetAssetBundleManager().FindByScene("menu")) << "only the bundle's own entries go";
    UnloadBundle(*first, true);
    EXPECT_EQ(nullptr, GetAssetBundleManager().FindByScene("menu"));
}

// Unloading the older of two bundles with one name keeps the newer one
// findable by name and as a dependency provider.
TEST_F(AssetBundleTest, UnloadingTheOlderOfTwoNamesakesKeepsTheNewer)
{
    // The bundles share a bundle name but not an entry name. The entry decides the archive path,
    // and two bundles with equal paths would be refused as the same files. The preload list holds
    // Part and the asset, so collecting from the asset alone must add Part.
    const auto named = [&](const char* entry) {
        BundleBuilder builder(entry);
        builder.bundleName = "shared";
        TestAsset& asset = MakeTestAsset(entry);
        TestAsset& part = MakeTestAsset("Part");
        builder.Add(asset);
        builder.Add(part);
        builder.AddAsset(std::string("assets/") + entry, asset, {&part, &asset});
        return Open(builder);
    };
    AssetBundle* older = named("CAB-old");
    AssetBundle* newer = named("CAB-new");
    ASSERT_NE(nullptr, older);
    ASSERT_NE(nullptr, newer);
    // While both are open, a lookup by name answers the bundle that was opened last.
    EXPECT_EQ(newer, GetAssetBundleManager().FindByName("shared"));
    UnloadBundle(*older, true);
    EXPECT_EQ(newer, GetAssetBundleManager().FindByName("shared"));
    // Still the provider of its asset's range.
    dynamic_array<InstanceID> ids(kMemTempAlloc);
    ids.push_back(newer->m_Container.begin()->second.asset.GetInstanceID());
    // The list starts with one ID, the newer bundle's asset, and must end with two, that asset and
    // its Part. Had unloading the older bundle taken the shared name away, no provider would be
    // found and the count would stay at 1.
    GetAssetBundleManager().CollectDependencies({InternedString("shared", kMemString)}, ids, false);
    EXPECT_EQ(2u, ids.size());
    UnloadBundle(*newer, true);
    EXPECT_EQ(nullptr, GetAssetBundleManager().FindByName("shared"));
    EXPECT_EQ(0u, GetAssetBundleManager().GetNameCount());
}

// Each failure logs its one text with the address and leaves nothing
// registered and no file open.
TEST_F(AssetBundleTest, FailuresLogTheirTextAndLeaveNothingOpen)
{
    BuildSettings& settings =
        *static_cast<BuildSettings*>(Object::Produce(BuildSettings::kClassID, 0, kMemBaseObject, kCreateDefault));
    // The settings hold the hashes that the running program expects, so they must be in the
    // context before a bundle is opened. The two hash cases below store different values in their
    // files.
    SetManagerInContext(kBuildSettings, &settings);
    settings.runtimeClassHashes.push_back({TestAsset::kClassID, Hash128(1, 2)});
    settings.scriptHashes.push_back({Hash128(5, 5), Hash128(6, 6)});

    // setUp runs after the common contents have been added and changes just what makes the case
    // fail.
    struct Case
    {
        const char* label;
        const char* firstEntry;
        std::function<void(BundleBuilder&)> setUp;
        const char* text;
    };
    // The "damaged file" case leaves the main file CAB-damaged alone and adds a second file of 64
    // equal bytes, which counts as a serialized file by its .assets ending. One bad file must
    // therefore fail the whole bundle, and neither file may stay open.
    const std::vector<Case> cases = {
        {"not a bundle", "Level-1", [](BundleBuilder&) {}, "The orvex3d file is not a valid AssetBundle."},
        {"damaged file", "CAB-damaged",
         [](BundleBuilder& b) { b.extraFiles.push_back({"CAB-damaged.assets", std::vector<uint8_t>(64, 0xEE)}); },
         "The AssetBundle 'http://host/failing' can't be loaded because it was not built with the right version or "
         "build target."},
        {"class hash", "CAB-classhash",
         [](BundleBuilder& b) {
             // The file is written without type trees and gives TestAsset the hash 9,9, while the
             // settings expect 1,2 for that class. This difference is the reason for the refusal.
             b.writer.typeTrees = false;
             b.writer.SetTypeHash(TestAsset::kClassID, Hash128(9, 9));
             b.writer.SetTypeHash(AssetBundle::kClassID, Hash128());
         },
         "The AssetBundle 'http://host/failing' could not be loaded because it contains run-time classes of "
         "incompatible version. Rebuild the AssetBundle to fix this error."},
        {"script hash", "CAB-scripthash",
         [](BundleBuilder& b) {
             b.writer.typeTrees = false;
             TestAsset& scripted = MakeTestAsset("Scripted");
             // The -1 given here is the type that the next call sets hashes for. The settings pair
             // the script key 5,5 with 6,6, but the file pairs it with 7,7.
             b.Add(scripted, -1);
             b.writer.SetTypeHash(-1, Hash128(7, 7), Hash128(5, 5));
             // TestAsset gets the expected 1,2 so that the class check passes and the script hash
             // is left as the one reason for failing. Without this line the case could stop at the
             // class text instead.
             b.writer.SetTypeHash(TestAsset::kClassID, Hash128(1, 2));
         },
         "The AssetBundle 'http://host/failing' could not be loaded because it references scripts that are not "
         "compatible with the currently loaded ones. Rebuild the AssetBundle to fix this error."},
        {"old runtime", "CAB-oldruntime", [](BundleBuilder& b) { b.runtimeCompatibility = 0; },
         "The AssetBundle 'http://host/failing' could not be loaded because it is not compatible with this newer "
         "version of the Orvex runtime. Rebuild the AssetBundle to fix this error."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        BundleBuilder builder(c.firstEntry);
        builder.bundleName = c.label;
        TestAsset& asset = MakeTestAsset("Asset", 1);
        builder.Add(asset);
        builder.AddAsset("assets/asset", asset, {&asset});
        c.setUp(builder);
        WebStreamDecompressor* download = Download(builder);
        // Counted after the builder's own test assets were made, so an object left behind by the
        // failed opening shows up as a difference at the end of the round.
        const size_t before = GetLoadedObjectCount();
        LogCapture log;
        EXPECT_EQ(nullptr, OpenDownloadedBundle(download, "http://host/failing", true));
        EXPECT_EQ(1u, log.CountContaining(c.text)) << log.AllText();
        EXPECT_EQ(0u, GetAssetBundleManager().GetNameCount());
        EXPECT_FALSE(GetPersistentManager().IsFileOpen(GetArchivePrefix(c.firstEntry) + c.firstEntry));
        // The damaged case has a second serialized file of this name. For the other cases no such
        // file exists, and the check holds trivially.
        EXPECT_FALSE(GetPersistentManager().IsFileOpen(GetArchivePrefix(c.firstEntry) + c.firstEntry + ".assets"));
        EXPECT_EQ(0u, GetAssetBundleFileSystem().GetRedirectCount());
        EXPECT_EQ(before, GetLoadedObjectCount());
    }

    // The same files twice.
    const auto twin = [&]() {
        // Each call builds a separate container with the same entry name, so both would mount
        // under archive:/CAB-twin/. The addresses differ, which shows that the files decide and
        // not where the bundle came from.
        BundleBuilder builder("CAB-twin");
        TestAsset& asset = MakeTestAsset("Twin");
        builder.Add(asset);
        builder.AddAsset("assets/twin", asset, {&asset});
        return builder.BuildContainer();
    };
    downloads.push_back(Extract(twin()));
    AssetBundle* first = OpenDownloadedBundle(downloads.back(), "http://host/twin1", true);
    ASSERT_NE(nullptr, first);
    downloads.push_back(Extract(twin()));
    LogCapture log;
    EXPECT_EQ(nullptr, OpenDownloadedBundle(downloads.back(), "http://host/twin2", true));
    EXPECT_EQ(1u, log.CountContaining("The AssetBundle 'http://host/twin2' can't be loaded because another "
                                      "AssetBundle with the same files are already loaded"));
    EXPECT_TRUE(GetPersistentManager().IsFileOpen("archive:/CAB-twin/CAB-twin")) << "the first stays";
    // Taken out of the context before it is destroyed; the other way round, the context would keep
    // a pointer to a destroyed object for whatever runs next.
    SetManagerInContext(kBuildSettings, nullptr);
    DestroySingleObject(&settings);
}

// A package named "BuildPlayer-..." needs no bundle object: an empty one is
// made; without the check it is registered.
TEST_F(AssetBundleTest, BuildPlayerPackagesMountUnderTheirStem)
{
    BundleBuilder builder("BuildPlayer-level1.assets");
    builder.bundleLocalIdentifier = 0;
    TestAsset& asset = MakeTestAsset("LevelAsset");
    builder.Add(asset);
    // Opened with check false, because the resulting bundle has a runtime compatibility of 0, a
    // value that the check refuses.
    AssetBundle* bundle = Open(builder, "http://host/level", false);
    ASSERT_NE(nullptr, bundle);
    // The extension is dropped from the folder but kept in the file name, so the two parts of the
    // path differ.
    EXPECT_TRUE(GetPersistentManager().IsFileOpen("archive:/BuildPlayer-level1/BuildPlayer-level1.assets"));
    EXPECT_EQ(0u, bundle->m_RuntimeCompatibility);
    UnloadBundle(*bundle, true);
}

// The load order across bundles: the providers' preload ranges are added
// through the dependency names, scripts first, then by file and local
// identifier; scripts only keeps the scripts.
TEST_F(AssetBundleTest, DependenciesAreCollectedAcrossBundlesInLoadOrder)
{
    // "base" provides a texture (with a script record) that "level" references.
    BundleBuilder base("CAB-base");
    base.bundleName = "base";
    TestAsset& texture = MakeTestAsset("BaseTexture");
    Object& script = MakeObjectOfClass(ClassNameToID("MonoScript"), "BaseScript");
    // Add answers the object's identifier within the file. Together with the archive path it gives
    // the instance ID that the object has once the bundle is open.
    const int64_t texturePath = base.Add(texture);
    const int64_t scriptPath = base.Add(script);
    base.AddAsset("assets/base/texture", texture, {&script, &texture});
    AssetBundle* baseBundle = Open(base);
    ASSERT_NE(nullptr, baseBundle);
    PersistentManager& manager = GetPersistentManager();
    const InstanceID textureID = manager.GetInstanceIDForPath("archive:/CAB-base/CAB-base", texturePath);
    const InstanceID scriptID = manager.GetInstanceIDForPath("archive:/CAB-base/CAB-base", scriptPath);

    BundleBuilder level("CAB-level");
    level.bundleName = "level";
    // No open bundle is called "missing". It stands ahead of "base" to show that an unknown name
    // is passed over and does not end the search.
    level.dependencies = {"missing", "base"};
    TestAsset& external = MakeTestAsset("ExternalTexture");
    TestAsset& prop = MakeTestAsset("Prop");
    prop.references.push_back(PPtr<Object>(&external));
    // References to external are written as references to the texture in CAB-base. The object
    // itself is never added, so the level bundle points at the texture without containing it.
    level.MapExternal(external, "CAB-base", texturePath);
    level.Add(prop);
    level.AddAsset("assets/level/prop", prop, {&external, &prop});
    AssetBundle* levelBundle = Open(level);
    ASSERT_NE(nullptr, levelBundle);
    const InstanceID propID = levelBundle->m_Container.begin()->second.asset.GetInstanceID();

    dynamic_array<InstanceID> ids(kMemTempAlloc);
    ids.push_back(propID);
    ids.push_back(textureID);
    // The same ID goes in twice. Given dependency names, the result holds it once: prop, the
    // texture and the script from the texture's range make 3.
    ids.push_back(propID);
    GetAssetBundleManager().CollectDependencies(levelBundle->m_Dependencies, ids, false);
    ASSERT_EQ(3u, ids.size());
    EXPECT_EQ(scriptID, ids[0]) << "scripts first";
    // Then by file (base was opened first) and local identifier.
    EXPECT_EQ(textureID, ids[1]);
    EXPECT_EQ(propID, ids[2]);

    ids.clear();
    ids.push_back(propID);
    ids.push_back(textureID);
    // Neither ID passed in is a script, so both drop out of the result. They still serve as
    // starting points: the script is found through the texture's range.
    GetAssetBundleManager().CollectDependencies(levelBundle->m_Dependencies, ids, true);
    EXPECT_EQ((std::vector<InstanceID>{scriptID}), std::vector<InstanceID>(ids.begin(), ids.end()));

    // Without names: the list itself, ordered, duplicates kept.
    ids.clear();
    ids.push_back(propID);
    ids.push_back(scriptID);
    ids.push_back(propID);
    GetAssetBundleManager().CollectDependencies({}, ids, false);
    EXPECT_EQ((std::vector<InstanceID>{scriptID, propID, propID}), std::vector<InstanceID>(ids.begin(), ids.end()));

    // A synchronous load through the bundle brings the provider's objects.
    EXPECT_NE(nullptr, levelBundle->LoadAsset("prop", ManagedClass(TestAsset::kClassID)));
    EXPECT_NE(nullptr, FindLoadedObject(textureID));
}

// A chain of preload ranges as long as a downloaded bundle may make it (each
// asset's range names the next asset) is followed to its end without the
// walk running out of stack.
TEST_F(AssetBundleTest, ALongChainOfPreloadRangesIsCollectedWhole)
{
    // The bundle has no files. Its container and preload table are filled directly, because the
    // collecting test below needs nothing but IDs.
    AssetBundle& bundle =
        *static_cast<AssetBundle*>(Object::Produce(AssetBundle::kClassID, 0, kMemBaseObject, kCreateDefault));
    bundle.m_AssetBundleName = InternedString("chain", kMemString);
    // Each link's range is expanded with the bundle's own dependencies: itself.
    bundle.m_Dependencies.push_back(InternedString("chain", kMemString));
    // A walk that called itself once per link would need 300000 nested frames, too deep for an
    // ordinary thread stack.
    const int length = 300000;
    const auto idOf = [](int i) { return InstanceID(1000000 + 2 * i); };
    for (int i = 0; i < length; ++i)
    {
        AssetInfo info;
        // Link i has a range of one entry at index i, and that entry holds the ID of link i + 1.
        // So 1000000 leads to 1000002, that one to 1000004, and so on.
        info.preloadIndex = i;
        info.preloadSize = 1;
        info.asset = PPtr<Object>(idOf(i));
        bundle.m_Container.emplace("assets/link" + std::to_string(i), info);
        bundle.m_PreloadTable.push_back(PPtr<Object>(idOf(i + 1)));
    }
    // Registered by hand, since the bundle was not opened from a download. Without this the name
    // "chain" would lead to no provider.
    GetAssetBundleManager().Add(bundle);
    dynamic_array<InstanceID> ids(kMemTempAlloc);
    ids.push_back(idOf(0));
    GetAssetBundleManager().CollectDependencies({InternedString("chain", kMemString)}, ids, false);
    // The links make 300000 IDs, and the table's last entry adds one more. That ID belongs to no
    // container entry, so the chain ends there.
    ASSERT_EQ(size_t(length) + 1, ids.size());
    for (int i = 0; i <= length; ++i)
        ASSERT_EQ(idOf(i), ids[i]) << i;
    LogCapture log;  // a bundle without a download: "Resource file has already been unloaded."
    UnloadBundle(bundle, false);
}

// A scene's preload list that names a bundle brings what its assets need
// from that bundle, collected and read on the loader thread.
TEST_F(AssetBundleTest, SceneLoadsCollectWhatTheirAssetsNeedFromBundles)
{
    BundleBuilder props("CAB-props");
    props.bundleName = "props";
    TestAsset& crate = MakeTestAsset("Crate");
    TestAsset& texture = MakeTestAsset("CrateTexture");
    const int64_t cratePath = props.Add(crate);
    const int64_t texturePath = props.Add(texture);
    props.AddAsset("assets/crate", crate, {&texture, &crate});
    ASSERT_NE(nullptr, Open(props));
    const std::string propsFile = "archive:/CAB-props/CAB-props";
    // The ID is worked out before the scene is loaded, from path and identifier alone, and serves
    // to look for the texture afterwards.
    const InstanceID textureID = GetPersistentManager().GetInstanceIDForPath(propsFile, texturePath);

    TestFileBuilder shared;
    PreloadData& preload = static_cast<PreloadData&>(MakeObjectOfClass(PreloadData::kClassID));
    TestAsset& externalCrate = MakeTestAsset("ExternalCrate");
    // The preload list points at the crate inside the bundle, and m_Dependencies names the bundle.
    // The texture is mentioned in neither file written here: it can arrive only through the range
    // of assets/crate.
    shared.MapExternal(externalCrate, propsFile, cratePath);
    preload.m_Assets.push_back(PPtr<Object>(&externalCrate));
    preload.m_Dependencies.emplace_back("props", kMemString);
    shared.Add(preload);
    const std::string assets = shared.Write("bundled_shared.assets");
    // This object was only mapped and never added to the file. Once Write has stored the reference
    // it has no further use.
    DestroySingleObject(&externalCrate);
    TestFileBuilder scene;
    scene.Add(MakeTestAsset("SceneThing"));
    const std::string scenePath = scene.Write("bundled.level");

    LoadSceneOperation* operation =
        LoadSceneOperation::Create(scenePath, assets, 1, LoadSceneOperation::kLoadAdditive, true);
    GetPreloadManager().WaitForAllOperations();
    EXPECT_TRUE(operation->IsDone());
    operation->Release();
    EXPECT_NE(nullptr, FindLoadedObject(textureID)) << "the crate's texture came from the bundle";
    EXPECT_NE(nullptr, FindLoadedObjectNamed(TestAsset::kClassID, "Crate"));
}

// The managed side: internal calls on the bundle's wrapper, as compiled
// code calls them, the request of an asynchronous load and its asset, and a
// destroyed bundle's handle.
TEST_F(AssetBundleTest, InternalCallsWrapTheBundle)
{
    // The bindings must be registered before the functions can be looked up by signature. The
    // signature text lists the managed parameters only; the C++ types add the bundle's wrapper as
    // first argument, and System.Boolean is passed as int32_t.
    RegisterRuntimeBindings();
    typedef ScriptingObjectPtr (*Load)(ScriptingObjectPtr, ScriptingStringPtr, ScriptingObjectPtr);
    const auto loadAsset =
        FindInternalCallAs<Load>("OrvexEngine.AssetBundle::LoadAsset_Internal(System.String,System.Type)");
    const auto loadAsync =
        FindInternalCallAs<Load>("OrvexEngine.AssetBundle::LoadAssetAsync_Internal(System.String,System.Type)");
    typedef ScriptingArrayPtr (*LoadAll)(ScriptingObjectPtr, ScriptingStringPtr, ScriptingObjectPtr);
    const auto loadAll =
        FindInternalCallAs<LoadAll>("OrvexEngine.AssetBundle::LoadAssetWithSubAssets_Internal(System.String,System.Type)");
    const auto unload =
        FindInternalCallAs<void (*)(ScriptingObjectPtr, int32_t)>("OrvexEngine.AssetBundle::Unload(System.Boolean)");
    // Stops the test before a null function pointer could be called.
    ASSERT_TRUE(loadAsset && loadAsync && loadAll && unload);
    BundleBuilder builder("CAB-scripted");
    TestAsset& asset = MakeTestAsset("Gem");
    TestAsset& shard = MakeTestAsset("Shard");
    builder.Add(asset);
    builder.Add(shard);
    builder.AddAsset("assets/gem.asset", asset, {&asset});
    builder.AddAsset("assets/shard.asset", shard, {&shard});
    AssetBundle* bundle = Open(builder);
    ASSERT_NE(nullptr, bundle);
    ManagedClass(AssetBundle::kClassID);
    ScriptingObjectPtr self = GetScriptingWrapper(bundle);
    ASSERT_NE(nullptr, self);
    ScriptingObjectPtr type = GetEngineScriptingType(TestAsset::kClassID);
    ScriptingObjectPtr request = loadAsync(self, ScriptingStringNew("gem"), type);
    ASSERT_NE(nullptr, request);
    EXPECT_TRUE(ScriptingClassIsSubclassOf(ScriptingObjectGetClass(request), GetManagedAsyncOperationClass()));
    // The native operation behind the managed request is the one that the loader finishes, so
    // completion is checked on it.
    AsyncOperation* operation = GetManagedAsyncOperationPtr(request);
    ASSERT_NE(nullptr, operation);
    GetPreloadManager().WaitForAllOperations();
    EXPECT_TRUE(operation->IsDone());
    // The request carries what its managed properties load again.
    auto field = [&](const char* name) {
        ScriptingFieldPtr found = ScriptingClassGetField(ScriptingObjectGetClass(request), name);
        EXPECT_NE(nullptr, found) << name;
        // Reads a reference at the request's address plus the field's offset. This suits fields
        // that hold an object, string or type, not plain values.
        return found != nullptr ? *reinterpret_cast<ScriptingObjectPtr*>(reinterpret_cast<char*>(request) +
                                                                          ScriptingFieldGetOffset(found))
                                : nullptr;
    };
    EXPECT_EQ(self, field("m_AssetBundle"));
    EXPECT_EQ("gem", ScriptingStringToUTF8(field("m_Path")));
    EXPECT_EQ(type, field("m_Type"));
    ScriptingObjectPtr gem = loadAsset(self, field("m_Path"), field("m_Type"));
    ASSERT_NE(nullptr, gem);
    EXPECT_STREQ("Gem", ScriptingObjectGetCachedPtr(gem)->GetName());
    EXPECT_EQ(1u, ScriptingArrayLength(loadAll(self, field("m_Path"), field("m_Type"))));
    EXPECT_EQ(gem, loadAsset(self, ScriptingStringNew("Gem.asset"), type));
    EXPECT_EQ(nullptr, loadAsset(self, ScriptingStringNew("gem"), GetEngineScriptingType(ClassNameToID("Texture2D"))));
    // An empty name takes the whole bundle, into an array of engine objects.
    ScriptingArrayPtr everything = loadAll(self, ScriptingStringNew(""), type);
    // The two container entries, gem and shard. The array's element class is the one for ID 0
    // although TestAsset was asked for: the type filters the contents but does not type the array.
    EXPECT_EQ(2u, ScriptingArrayLength(everything));
    EXPECT_EQ(GetScriptingClassForClassID(0), ScriptingArrayGetElementClass(everything));
    unload(self, 1);
    // The managed wrapper outlives the bundle, but its native pointer is cleared. A call through
    // it must raise a managed exception and not reach the destroyed object.
    EXPECT_EQ(nullptr, ScriptingObjectGetCachedPtr(self));
    // Stays false both when nothing is thrown and when the exception is of another class, so the
    // one check at the end covers both.
    bool raised = false;
    try
    {
        loadAsset(self, ScriptingStringNew("gem"), type);
    }
    catch (const ScriptingException& exception)
    {
        raised = ScriptingExceptionGetClassName(exception.Get()) == "System.NullReferenceException";
    }
    EXPECT_TRUE(raised);
}

// Destroying a bundle like any object is refused; a bundle without its
// download is reported, unregistered and destroyed (nothing else could ever
// free it).
TEST_F(AssetBundleTest, BundlesAreDestroyedOnlyByUnloading)
{
    AssetBundle& bundle =
        *static_cast<AssetBundle*>(Object::Produce(AssetBundle::kClassID, 0, kMemBaseObject, kCreateDefault));
    bundle.m_AssetBundleName = InternedString("loose", kMemString);
    GetAssetBundleManager().Add(bundle);
    LogCapture log;
    // The refusal leaves the bundle alive, which is why the lines below may go on using the
    // reference.
    DestroyObjectChecked(&bundle);
    EXPECT_EQ(1u, log.CountContaining("Destroying AssetBundle directly is not permitted."));
    // Read while the bundle still exists: UnloadBundle destroys it even without a download, and
    // the reference must not be used after that.
    const InstanceID id = bundle.GetInstanceID();
    UnloadBundle(bundle, true);
    EXPECT_EQ(1u, log.CountContaining("Resource file has already been unloaded."));
    EXPECT_EQ(nullptr, FindLoadedObject(id));
    EXPECT_EQ(nullptr, GetAssetBundleManager().FindByName("loose"));
}
// ---- a prefab with a script behaviour, stored with its script asset before
// or after the behaviour, loaded every way a content author's data is: the
// whole file, the behaviour by ID, from a bundle and through the background
// loader. The fields come back the same every way, and nothing is reported.

constexpr const char* kAssembly = "PrefabScripts.dll";

// The test's script class, made again for every test (the tear-down of the
// bundle tests makes the test images unfindable).
ScriptingClassPtr g_HeroClass = nullptr;
// Hero has one field of each kind that the tests compare: a number, a string and an array.
// MakePrefab and FieldsOf find them by name and access them by raw type, so a change here must be
// made in both of them too.
ScriptingClassPtr MakeHeroClass()
{
    ScriptingClassPtr hero = AddTestClass(kAssembly, "Game", "Hero",
                                          ScriptingClassFromName(&OrvexEngine::kImage, "OrvexEngine", "MonoBehaviour"));
    AddTestField(hero, "health", mrt::TypeRef{&mrt::kInt32Class, 0});
    AddTestField(hero, "label", mrt::TypeRef{&mrt::kStringClass, 0});
    AddTestField(hero, "steps", mrt::TypeRef{&mrt::kInt32Class, mrt::kTypeModSzArray});
    return hero;
}
// Null until the fixture's first SetUp. The class is replaced for every test, so it must be asked
// for anew and not kept across tests.
ScriptingClassPtr HeroClass()
{
    return g_HeroClass;
}

// What a loaded behaviour's fields hold, as text.
std::string FieldsOf(const MonoBehaviour& behaviour)
{
    ScriptingObjectPtr instance = behaviour.GetInstance();
    // Answering with text and not failing here lets the caller's comparison with kFields print the
    // reason.
    if (instance == nullptr)
        return "<no instance>";
    const auto field = [&](const char* name) {
        // Offsets count from the start of the instance, so the values are read straight from its
        // memory. The casts below must match the field types given in MakeHeroClass.
        return reinterpret_cast<const char*>(instance) + ScriptingFieldGetOffset(ScriptingClassGetField(HeroClass(), name));
    };
    const int32_t health = *reinterpret_cast<const int32_t*>(field("health"));
    const ScriptingStringPtr label = *reinterpret_cast<const ScriptingStringPtr*>(field("label"));
    const ScriptingArrayPtr steps = *reinterpret_cast<const ScriptingArrayPtr*>(field("steps"));
    std::string text = std::to_string(health) + " " + ScriptingStringToUTF8(label) + " [";
    // The 4 is the element size of int32. The comma goes before every element but the first: 42,
    // "brave" and {3, 1, 4} give "42 brave [3,1,4]", and an empty array would give "[]".
    for (uint32_t i = 0; i < ScriptingArrayLength(steps); ++i)
        text += (i != 0 ? "," : "") + std::to_string(*static_cast<int32_t*>(ScriptingArrayElementAddress(steps, i, 4)));
    return text + "]";
}
// The one expected result, in the format FieldsOf produces. The values themselves are set in
// MakePrefab, so the two must be changed together.
const char kFields[] = "42 brave [3,1,4]";

// Plain pointers to live objects; the struct owns none of them.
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
    EXPECT_NE(nullptr, prefab.behaviour) << error;
    ScriptingObjectPtr instance = prefab.behaviour->GetInstance();
    EXPECT_NE(nullptr, instance);
    const auto field = [&](const char* name) {
        return reinterpret_cast<char*>(instance) + ScriptingFieldGetOffset(ScriptingClassGetField(HeroClass(), name));
    };
    *reinterpret_cast<int32_t*>(field("health")) = 42;
    *reinterpret_cast<ScriptingStringPtr*>(field("label")) = ScriptingStringNew("brave");
    // Three elements of 4 bytes each. The array is filled first and stored in the field
    // afterwards.
    ScriptingArrayPtr steps = ScriptingArrayNew(&mrt::kInt32Class, 4, 3);
    const int32_t values[] = {3, 1, 4};
    for (uint32_t i = 0; i < 3; ++i)
        *static_cast<int32_t*>(ScriptingArrayElementAddress(steps, i, 4)) = values[i];
    *reinterpret_cast<ScriptingArrayPtr*>(field("steps")) = steps;
    // Checks the live prefab before it is stored, so that a later mismatch points to storing or
    // loading and not to the set-up.
    EXPECT_EQ(kFields, FieldsOf(*prefab.behaviour));
    return prefab;
}

// Finds the loaded behaviour through its game object's name, whichever way it was loaded. The
// answer is null when there is no Hero, so callers must check it before they dereference it for
// FieldsOf.
MonoBehaviour* LoadedBehaviour()
{
    GameObject* hero = static_cast<GameObject*>(FindLoadedObjectNamed(GameObject::kClassID, "Hero"));
    if (hero == nullptr)
        return nullptr;
    return static_cast<MonoBehaviour*>(hero->FindComponentWithExactClassID(MonoBehaviour::kClassID));
}

// The bool parameter says whether the script is stored ahead of the behaviour. Downloads and the
// Open helper are inherited; WriteFile and OpenBundle store the same prefab in the two kinds of
// file.
class ScriptedPrefabLoadTest : public AssetBundleTest, public testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        AssetBundleTest::SetUp();
        // The class has to exist before the script manager is made with the name of its assembly,
        // and before MakePrefab asks HeroClass for it.
        g_HeroClass = MakeHeroClass();
        scripts = std::make_unique<ScopedScriptManager>(std::vector<std::string>{kAssembly, "OrvexEngine.dll"});
    }
    void TearDown() override
    {
        // The bundles first, then what the files loaded and the script manager.
        for (WebStreamDecompressor* download : downloads)
            if (Object* bundle = FindLoadedObject(download->GetBundleInstanceID()))
                if (bundle->IsDerivedFrom<AssetBundle>())
                    UnloadBundle(static_cast<AssetBundle&>(*bundle), true);
        // Pending loads are finished first, then the objects that came from files go, and the
        // script manager goes after them, because loaded behaviours have instances of script
        // classes. The base TearDown runs last; it finds no bundle left to unload and releases the
        // downloads.
        if (PreloadManager* loader = GetPreloadManagerPtr())
            loader->WaitForAllOperations();
        DestroyObjectsFromFiles();
        scripts.reset();
        AssetBundleTest::TearDown();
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
        // Asked for after the objects have been added, since the identifier belongs to the
        // object's place in this file.
        behaviourPathID = file.PathIDOf(*prefab.behaviour);
        // Test name and storage order both go into the file name, so different cases do not write
        // over one another.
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
        // The order of the Add calls is the order under test, so this loop must follow the list
        // exactly.
        for (Object* object : stored)
            builder.Add(*object);
        // The script is the last element here. It has already been added to the file, so removing
        // it shortens only the preload list passed to AddAsset.
        if (!ScriptFirst())
            stored.pop_back();
        builder.AddAsset("assets/hero.prefab", *prefab.gameObject, stored);
        return Open(builder, "http://host/heroes", false);
    }

    std::unique_ptr<ScopedScriptManager> scripts;
};

TEST_P(ScriptedPrefabLoadTest, TheWholeFile)
{
    int64_t behaviourPathID = 0;
    const std::string path = WriteFile(behaviourPathID);
    // Started after the prefab was made and written, so the count at the end covers loading alone.
    LogCapture log;
    PersistentManager& manager = GetPersistentManager();
    // The steps are lock, load, unlock, integrate. LoadedBehaviour looks for the result only after
    // the last of them.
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
    // Starts from the behaviour and not from its game object. With the script stored last, the
    // behaviour is asked for by ID although its script comes later in the file.
    Object* loaded = DereferenceInstanceID(GetPersistentManager().GetInstanceIDForPath(path, behaviourPathID));
    ASSERT_NE(nullptr, loaded);
    // Must hold before the cast below, which is unchecked.
    ASSERT_EQ(MonoBehaviour::kClassID, loaded->GetClassID());
    EXPECT_EQ(kFields, FieldsOf(*static_cast<MonoBehaviour*>(loaded)));
    EXPECT_EQ(0u, log.Count()) << log.AllText();
}

TEST_P(ScriptedPrefabLoadTest, FromABundle)
{
    AssetBundle* bundle = OpenBundle();
    ASSERT_NE(nullptr, bundle);
    LogCapture log;
    // The game object is what is asked for; the behaviour comes along through the preload list.
    // The script is on that list only when stored first, so otherwise the behaviour's own
    // reference must bring it in.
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
    // Waiting here makes the result ready to inspect. The fields and the silent log must match the
    // synchronous load, although the reading is done by the loader.
    GetPreloadManager().WaitForAllOperations();
    EXPECT_TRUE(operation->IsDone());
    operation->Release();
    MonoBehaviour* behaviour = LoadedBehaviour();
    ASSERT_NE(nullptr, behaviour);
    EXPECT_EQ(kFields, FieldsOf(*behaviour));
    EXPECT_EQ(0u, log.Count()) << log.AllText();
}

// testing::Bool runs each TEST_P of this fixture with false and with true. The last argument turns
// the value into a readable suffix for the test name.
INSTANTIATE_TEST_SUITE_P(ScriptOrder, ScriptedPrefabLoadTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "ScriptFirst" : "ScriptLast";
                         });
}
