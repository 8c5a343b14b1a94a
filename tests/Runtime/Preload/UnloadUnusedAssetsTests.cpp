/*
 * Builds small object graphs in a test scene, runs UnloadUnusedAssets on them and checks by
 * instance ID which objects are still loaded. Native references are followed from flagged assets
 * and from components on game objects; managed references, from a script's fields and statics,
 * count when the call's argument is true. HolderClass supplies the managed type for that second
 * kind. Later tests collect objects loaded from a written file, provoke loading during the walk,
 * and run the same work as an asynchronous operation. The fixture's TearDown undoes state that
 * outlives a test body.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Misc/DeleteBatch.h"
#include "Runtime/Mono/InternalCalls.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/ScriptingClasses.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Preload/PreloadData.h"
#include "Runtime/Preload/PreloadRegistration.h"
#include "Runtime/Preload/UnloadUnusedAssets.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PreloadFixtures.h"
#include "tests/support/SceneFixtures.h"

namespace unload_unused_assets_tests
{
using namespace orvex::test;

// A script behaviour class whose instances hold one managed object in a
// field, with a static field holding another: what the reachability walk
// follows.
struct HolderScript : ScriptingObjectWithCachedPtr
{
    ScriptingObjectPtr held;
    struct Statics
    {
        ScriptingObjectPtr kept;
    };
};
// The static entry is described by its offset in Statics, a block separate from the instance, so
// HolderScript and Statics must stay in step with this table for the walk to find both references.
const mrt::FieldDef kHolderScriptFields[] = {MRT_FIELD(HolderScript, held), MRT_STATIC_FIELD(HolderScript::Statics, kept)};

const mrt::ClassDef& HolderClass()
{
    // A function-local static is built on the first call, so the parent class lookup happens then
    // and not during static initialisation. Later calls return the same definition, whose address
    // serves as the class identity for both SetClass and ClassGetStatics.
    static const mrt::ClassDef holder = {
        .nameSpace = "",
        .name = "Holder",
        .parent = ScriptingClassFromName(&OrvexEngine::kImage, "OrvexEngine", "MonoBehaviour"),
        .elementType = mrt::kTypeClass,
        .instanceSize = sizeof(HolderScript),
        .fields = kHolderScriptFields,
        .fieldCount = MRT_COUNT(kHolderScriptFields),
        .staticsSize = sizeof(HolderScript::Statics)};
    return holder;
}

// The statics block belongs to the runtime and is sized by staticsSize in HolderClass, which is
// why the cast to Statics holds.
HolderScript::Statics& HolderStatics()
{
    return *static_cast<HolderScript::Statics*>(mrt::ClassGetStatics(&HolderClass()));
}

// Set through SetHideFlags, this makes an object a root: it survives a collection with nothing
// referring to it.
const uint32_t kDontUnloadUnusedAsset = 32;

class UnloadUnusedAssetsTest : public SceneTest
{
protected:
    // StopBatchDelete is called even for tests that opened no batch. The static reference is
    // cleared because it lives in the runtime and would otherwise carry a wrapper from one test
    // into the next. The base class comes last, after the objects made here are gone.
    void TearDown() override
    {
        StopBatchDelete();
        DestroyPreloadManager();
        HolderStatics().kept = nullptr;
        DestroyObjectsFromFiles();
        SceneTest::TearDown();
    }
};

// Asks for a loaded object without bringing it in from its file, unlike DereferenceInstanceID,
// which would make a collected persistent asset look alive again.
bool Alive(InstanceID id)
{
    return FindLoadedObject(id) != nullptr;
}

// Returns the referring asset, not the target, so nested calls add to the same one:
// Refer(Refer(head, chain1), cycleA) gives head two references.
TestAsset& Refer(TestAsset& from, Object& to)
{
    from.references.push_back(PPtr<Object>(&to));
    return from;
}

TEST_F(UnloadUnusedAssetsTest, WhatNoRootReachesIsDeleted)
{
    const int texture2D = ClassNameToID("Texture2D");
    // A flagged asset keeps what it reaches: a chain, a cycle, a texture.
    TestAsset& head = MakeTestAsset("head");
    head.SetHideFlags(kDontUnloadUnusedAsset);
    TestAsset& chain1 = MakeTestAsset("chain1");
    TestAsset& chain2 = MakeTestAsset("chain2");
    TestAsset& cycleA = MakeTestAsset("cycleA");
    TestAsset& cycleB = MakeTestAsset("cycleB");
    Object& texture = MakeObjectOfClass(texture2D, "texture");
    Refer(Refer(head, chain1), cycleA);
    Refer(Refer(chain1, chain2), texture);
    Refer(cycleA, cycleB);
    // Closes the loop, so a walk that did not remember visited objects would never end.
    Refer(cycleB, cycleA);
    // An unreachable cycle, an unreferenced asset, and a texture that only a
    // leaf-class object refers to.
    TestAsset& lostA = MakeTestAsset("lostA");
    TestAsset& lostB = MakeTestAsset("lostB");
    // The reference to head points from garbage to a live object. It must not save lostA, since
    // reachability runs from the roots outwards.
    Refer(Refer(lostA, lostB), head);
    Refer(lostB, lostA);
    TestAsset& unreferenced = MakeTestAsset("unreferenced");
    PreloadData& leaf = static_cast<PreloadData&>(MakeObjectOfClass(PreloadData::kClassID, "leaf"));
    // The flag keeps leaf itself, yet its m_Assets list is not followed, so onlyByLeaf is expected
    // to go.
    leaf.SetHideFlags(kDontUnloadUnusedAsset);
    Object& onlyByLeaf = MakeObjectOfClass(texture2D, "onlyByLeaf");
    leaf.m_Assets.push_back(PPtr<Object>(&onlyByLeaf));
    // A component keeps its references; game objects and transforms made at
    // run time, and asset bundles, are never collected.
    GameObject& holder = MakeGameObject("holder");
    TestReferrer& referrer = AddTestComponent<TestReferrer>(holder);
    TestAsset& usedByComponent = MakeTestAsset("usedByComponent");
    referrer.first = PPtr<Object>(&usedByComponent);
    GameObject& detached = *static_cast<GameObject*>(&MakeObjectOfClass(GameObject::kClassID, "detached"));
    Object& bundle = MakeObjectOfClass(ClassNameToID("AssetBundle"), "bundle");
    // A script component keeps its game object's place; one on no game
    // object goes.
    Object& looseScript = MakeObjectOfClass(ClassNameToID("MonoBehaviour"));

    const std::vector<InstanceID> kept = {head.GetInstanceID(),     chain1.GetInstanceID(), chain2.GetInstanceID(),
                                          cycleA.GetInstanceID(),   cycleB.GetInstanceID(), texture.GetInstanceID(),
                                          leaf.GetInstanceID(),     holder.GetInstanceID(), referrer.GetInstanceID(),
                                          usedByComponent.GetInstanceID(), detached.GetInstanceID(),
                                          bundle.GetInstanceID()};
    // IDs are copied out before the collection because the C++ references to these objects dangle
    // afterwards. The five entries are the 5 in the expected log message.
    const std::vector<InstanceID> deleted = {lostA.GetInstanceID(), lostB.GetInstanceID(),
                                             unreferenced.GetInstanceID(), onlyByLeaf.GetInstanceID(),
                                             looseScript.GetInstanceID()};
    // Taken after the last object is made, so the later difference equals exactly the number
    // deleted and would expose an extra casualty missing from both lists.
    const size_t before = GetLoadedObjectCount();
    LogCapture log;
    UnloadUnusedAssets(true);
    for (InstanceID id : kept)
        EXPECT_TRUE(Alive(id)) << id;
    for (InstanceID id : deleted)
        EXPECT_FALSE(Alive(id)) << id;
    EXPECT_EQ(before - deleted.size(), GetLoadedObjectCount());
    const std::string expected = "\nUnloading 5 unused Assets to reduce memory usage. Loaded Objects now: " +
                                 std::to_string(GetLoadedObjectCount()) + ".\n";
    EXPECT_TRUE(log.Contains(expected)) << log.AllText();
    EXPECT_EQ(1u, log.CountContaining("Total: "));
    EXPECT_EQ(1u, log.CountContaining(" ms (FindLiveObjects: "));
    EXPECT_EQ(1u, log.CountContaining(" ms  DeleteObjects: "));

    // Nothing left to collect.
    LogCapture again;
    // The first pass must have removed the unreachable cycle and everything else in one go; a
    // leftover would give a count above 0 here.
    UnloadUnusedAssets(true);
    EXPECT_TRUE(again.Contains("\nUnloading 0 unused Assets to reduce memory usage."));
}

TEST_F(UnloadUnusedAssetsTest, ScriptReferencesKeepAssetsOnlyWhenIncluded)
{
    ScriptingClassPtr engineObject = GetScriptingClassForClassID(0);
    GameObject& holder = MakeGameObject("holder");
    MonoBehaviour& behaviour = static_cast<MonoBehaviour&>(MakeObjectOfClass(MonoBehaviour::kClassID));
    holder.AddComponentInternal(&behaviour);
    behaviour.SetClass(&HolderClass());
    // The loop below casts this managed instance to HolderScript and writes its field, so it has
    // to exist once SetClass has run.
    ASSERT_NE(nullptr, behaviour.GetCachedScriptingObject());

    // Ties a native object and a new managed wrapper together in both directions: the wrapper gets
    // the instance ID and native pointer, and the object gets the wrapper. The walk can then get
    // from a managed reference to the native asset.
    auto wrap = [engineObject](Object& object) {
        ScriptingObjectPtr wrapper = ScriptingObjectNew(engineObject);
        ScriptingObjectSetInstanceID(wrapper, object.GetInstanceID());
        ScriptingObjectSetCachedPtr(wrapper, &object);
        object.SetCachedScriptingObject(wrapper);
        return wrapper;
    };
    // With true, all three assets must survive; with false, the same managed references count for
    // nothing and all three must go. New assets are made on each pass, and their wrappers replace
    // the earlier ones in the field and the static.
    for (bool include : {true, false})
    {
        TestAsset& inField = MakeTestAsset("inField");
        TestAsset& inStatic = MakeTestAsset("inStatic");
        TestAsset& behindField = MakeTestAsset("behindField");
        // This asset has no wrapper. It lives only if the walk goes from the managed field to
        // inField and then on through native references.
        Refer(inField, behindField);
        static_cast<HolderScript*>(behaviour.GetCachedScriptingObject())->held = wrap(inField);
        HolderStatics().kept = wrap(inStatic);
        const InstanceID ids[] = {inField.GetInstanceID(), inStatic.GetInstanceID(), behindField.GetInstanceID()};
        UnloadUnusedAssets(include);
        for (InstanceID id : ids)
            EXPECT_EQ(include, Alive(id)) << include << " " << id;
        EXPECT_TRUE(Alive(behaviour.GetInstanceID()));
        // Removes the survivors of the true pass so they don't linger into the next one. After the
        // false pass the lookups find nothing.
        for (InstanceID id : ids)
            if (Object* object = FindLoadedObject(id))
                DestroySingleObject(object);
    }
}

TEST_F(UnloadUnusedAssetsTest, PersistentAssetsAreUnloadedAndLoadAgain)
{
    TestFileBuilder builder;
    TestAsset& first = MakeTestAsset("first", 1);
    TestAsset& second = MakeTestAsset("second", 2);
    TestAsset& third = MakeTestAsset("third", 3);
    Refer(first, second);
    builder.Add(first);
    builder.Add(second);
    builder.Add(third);
    const std::string path = builder.Write("persistent.assets");
    PersistentManager& manager = GetPersistentManager();
    // The numbers 1 to 3 follow the order of the Add calls, so thirdID names the asset whose value
    // is 3.
    const InstanceID firstID = manager.GetInstanceIDForPath(path, 1);
    const InstanceID secondID = manager.GetInstanceIDForPath(path, 2);
    const InstanceID thirdID = manager.GetInstanceIDForPath(path, 3);
    ASSERT_NE(nullptr, DereferenceInstanceID(firstID));
    TestAsset* loadedFirst = static_cast<TestAsset*>(DereferenceInstanceID(firstID));
    ASSERT_EQ(1u, loadedFirst->references.size());
    // The reference stored in the file comes back as the instance ID that the manager gives for
    // the second object.
    EXPECT_EQ(secondID, loadedFirst->references[0].GetInstanceID());
    // Second and third are dereferenced explicitly so that both are loaded before the collection;
    // otherwise finding third absent later would prove nothing.
    ASSERT_NE(nullptr, DereferenceInstanceID(secondID));
    ASSERT_NE(nullptr, DereferenceInstanceID(thirdID));
    // A component holds the first, which holds the second.
    GameObject& holder = MakeGameObject("holder");
    AddTestComponent<TestReferrer>(holder).first = PPtr<Object>(firstID);

    // The collection runs inside an open delete batch, and third must already be impossible to
    // find before the batch is stopped.
    StartBatchDelete();
    UnloadUnusedAssets(false);
    EXPECT_TRUE(Alive(firstID));
    EXPECT_TRUE(Alive(secondID));
    EXPECT_FALSE(Alive(thirdID));
    StopBatchDelete();
    // Its file still has it.
    TestAsset* reloaded = static_cast<TestAsset*>(DereferenceInstanceID(thirdID));
    // The instance ID stays valid after the unload, and dereferencing it reads the object from the
    // file again with its stored value.
    ASSERT_NE(nullptr, reloaded);
    EXPECT_EQ(3, reloaded->value);
}

TEST_F(UnloadUnusedAssetsTest, ACollectionThatLoadsObjectsSaysSo)
{
    TestFileBuilder builder;
    builder.Add(MakeTestAsset("onDisk"));
    const std::string path = builder.Write("ondisk.assets");
    const InstanceID onDisk = GetPersistentManager().GetInstanceIDForPath(path, 1);
    // A careless reference visit loads what it visits.
    TestAsset& careless = MakeTestAsset("careless");
    careless.SetHideFlags(kDontUnloadUnusedAsset);
    // The reference is made from an ID alone, so the object on disk is still unloaded when the
    // walk reaches it.
    careless.references.push_back(PPtr<Object>(onDisk));
    SetTestAssetVisitLoads(true);
    LogCapture log;
    UnloadUnusedAssets(true);
    // Switched back straight after the collection, so the loading visit does not affect later
    // walks.
    SetTestAssetVisitLoads(false);
    EXPECT_EQ(1u, log.CountContaining("UnloadUnusedAssets incorrect caused some assets to load. This can easily cause "
                                      "deadlocks or crashes."));
    EXPECT_TRUE(Alive(careless.GetInstanceID()));
}

TEST_F(UnloadUnusedAssetsTest, TheOperationRunsOnTheLoaderAndScriptsCanAskForIt)
{
    TestAsset& unused = MakeTestAsset("unused");
    const InstanceID unusedID = unused.GetInstanceID();
    // Has to come before the lookup, which finds the function by its full managed signature.
    RegisterPreloadInternalCalls();
    auto unload = FindInternalCallAs<ScriptingObjectPtr (*)()>("OrvexEngine.Resources::UnloadUnusedAssets()");
    ASSERT_NE(nullptr, unload);
    LogCapture log;
    ScriptingObjectPtr handle = unload();
    AsyncOperation* operation = GetManagedAsyncOperationPtr(handle);
    ASSERT_NE(nullptr, operation);
    // A deadline turns a stuck operation into a failed assertion instead of a test that hangs.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!operation->IsDone() && std::chrono::steady_clock::now() < giveUp)
    {
        // Plays the part of the frame loop, calling the manager repeatedly until the operation
        // reports that it is done; the short sleep leaves time for other threads.
        GetPreloadManager().UpdatePerFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(operation->IsDone());
    EXPECT_FLOAT_EQ(1.0f, operation->GetProgress());
    EXPECT_FALSE(Alive(unusedID));
    EXPECT_EQ(1u, log.CountContaining("Unused Serialized files (Serialized files now loaded: "));
    EXPECT_EQ(1u, log.CountContaining("unused Assets to reduce memory usage."));
    // Comes last because operation was obtained from this handle and is used up to here.
    AsyncOperation_InternalDestroy(handle);
}
}
