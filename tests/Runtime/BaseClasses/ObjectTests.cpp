#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/FindObjectsOfTypes.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/EditorExtension.h"
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Mono/ScriptingTypes.h"
#include "tests/support/TestScriptManager.h"

namespace
{
// The object model's tests count its objects and instance IDs from the start.
const bool g_WithoutScriptManager = orvex::test::DoWithoutDefaultScriptManager();

Object* NewEditorExtension(ObjectCreationMode mode = kCreateDefault, InstanceID id = 0)
{
    return Object::Produce(18, id, kMemBaseObject, mode);
}

// The object model as the engine's start-up leaves it, seen once per process
// before the first test: the tests share the process, so each sees the ID
// counter and the map as the tests before it left them.
struct FreshObjectModel
{
    size_t buckets = 0;
    InstanceID firstRuntimeID = 0;
};
FreshObjectModel g_Fresh;

class RecordFreshObjectModel : public testing::EmptyTestEventListener
{
    void OnEnvironmentsSetUpEnd(const testing::UnitTest&) override
    {
        if (g_Fresh.buckets != 0)
            return;
        g_Fresh.buckets = GetInstanceIDMapBucketCount();
        Object* first = NewEditorExtension();
        g_Fresh.firstRuntimeID = first->GetInstanceID();
        DestroySingleObject(first);
    }
};
const bool g_FreshRecorded = (testing::UnitTest::GetInstance()->listeners().Append(new RecordFreshObjectModel), true);

TEST(InstanceIDs, RunTimeObjectsCountDownFromMinusTwelve)
{
    EXPECT_EQ(-12, g_Fresh.firstRuntimeID) << "the process's first";
    Object* first = NewEditorExtension();
    Object* second = NewEditorExtension();
    const InstanceID id = first->GetInstanceID();
    EXPECT_LT(id, g_Fresh.firstRuntimeID);
    EXPECT_EQ(id - 2, second->GetInstanceID());
    EXPECT_EQ(first, FindLoadedObject(id));
    EXPECT_EQ(second, FindLoadedObject(id - 2));

    // The counter moves to -10000 unless it is below already.
    ReserveRuntimeInstanceIDs();
    Object* third = NewEditorExtension();
    EXPECT_EQ(std::min(id - 2, -10000) - 2, third->GetInstanceID());
    // Once below -9999 the counter stays where it is.
    ReserveRuntimeInstanceIDs();
    Object* fourth = NewEditorExtension();
    EXPECT_EQ(third->GetInstanceID() - 2, fourth->GetInstanceID());

    for (Object* object : {first, second, third, fourth})
        DestroySingleObject(object);
    EXPECT_EQ(nullptr, FindLoadedObject(id));
    EXPECT_EQ(0u, GetLoadedObjectCount());
}

TEST(InstanceIDs, TheMapStartsWith131072Buckets)
{
    EXPECT_EQ(131072u, g_Fresh.buckets);
}

// The look-up walks the map's buckets itself: it finds what the map's own
// find does along a chain of IDs sharing one bucket, with deleted buckets in
// it, for absent IDs and the empty and deleted keys.
TEST(InstanceIDs, LookUpAgreesWithTheMapAlongACollisionChain)
{
    const size_t mask = GetInstanceIDMapBucketCount() - 1;
    const size_t bucket = InstanceIDHash()(1000) & mask;
    std::vector<InstanceID> chain;
    for (InstanceID id = 1000; chain.size() < 12; id += 2)
        if ((InstanceIDHash()(id) & mask) == bucket)
            chain.push_back(id);
    std::vector<Object*> objects;
    for (InstanceID id : chain)
        objects.push_back(NewEditorExtension(kCreateDefault, id));
    for (size_t i = 1; i < objects.size(); i += 3)
        DestroySingleObject(objects[i]);  // leaves deleted buckets in the chain

    const InstanceIDToObjectMap& map = *detail::g_InstanceIDToObject;
    std::vector<InstanceID> asked = chain;
    asked.insert(asked.end(), {-1, -2, 0, chain.back() + 2, 1001});
    for (InstanceID id : asked)
    {
        const auto found = map.find(id);
        EXPECT_EQ(found != map.end() ? found->second.object : nullptr, FindLoadedObject(id)) << id;
    }
    for (size_t i = 0; i < objects.size(); ++i)
        if (i % 3 != 1)
        {
            EXPECT_EQ(objects[i], FindLoadedObject(chain[i]));
            DestroySingleObject(objects[i]);
        }
    EXPECT_EQ(0u, GetLoadedObjectCount());
}

TEST(ObjectProduce, TheThreeModes)
{
    // Mode 1: an object for the loading map, found only once registered.
    Object* loading = NewEditorExtension(kCreateFromLoadingThread, 500);
    ASSERT_NE(nullptr, loading);
    EXPECT_EQ(500, loading->GetInstanceID());
    EXPECT_EQ(18, loading->GetCachedClassID());
    EXPECT_EQ(nullptr, FindLoadedObject(500));
    Object::RegisterInstanceID(loading);
    EXPECT_EQ(loading, FindLoadedObject(500));

    // Mode 0 with an ID: registered at once.
    Object* loaded = NewEditorExtension(kCreateDefault, 502);
    EXPECT_EQ(loaded, FindLoadedObject(502));

    // Mode 2: the caller holds the lock; run-time IDs come from the same counter.
    Object* before = NewEditorExtension();
    LockObjectRegistry();
    Object* locked = NewEditorExtension(kCreateLockHeld, 0);
    Object* lockedWithID = NewEditorExtension(kCreateLockHeld, 504);
    UnlockObjectRegistry();
    EXPECT_EQ(before->GetInstanceID() - 2, locked->GetInstanceID());
    EXPECT_EQ(locked, FindLoadedObject(locked->GetInstanceID()));
    EXPECT_EQ(lockedWithID, FindLoadedObject(504));
    DestroySingleObject(before);

    // An ID already registered keeps its first object.
    Object* duplicate = NewEditorExtension(kCreateDefault, 500);
    EXPECT_EQ(loading, FindLoadedObject(500));
    duplicate->SetInstanceID(0);  // deleting it must not take 500 out of the map
    DeleteObject(duplicate);
    EXPECT_EQ(loading, FindLoadedObject(500));
    for (Object* object : {loading, loaded, locked, lockedWithID})
        DestroySingleObject(object);
}

TEST(ObjectFlags, LabelHideFlagsAndPersistenceShareOneWord)
{
    Object* object = Object::Produce(18, 0, kMemTexture, kCreateDefault);
    EXPECT_EQ(kMemTexture, object->GetMemoryLabel());
    object->SetHideFlags(0xFF);
    EXPECT_EQ(0x3Fu, object->GetHideFlags());
    object->SetIsPersistent(true);
    EXPECT_TRUE(object->IsPersistent());
    EXPECT_EQ(kMemTexture, object->GetMemoryLabel());
    EXPECT_EQ(18, object->GetCachedClassID());
    object->SetIsPersistent(false);
    object->SetHideFlags(0);
    EXPECT_EQ(0u, object->GetHideFlags());
    DestroySingleObject(object);
}

TEST(ObjectFind, ObjectsOfATypeAndItsDerivedClasses)
{
    std::vector<Object*> made;
    for (int classID : {18, 21, 4, 224, 18, 28})
        made.push_back(Object::Produce(classID, 0, kMemBaseObject, kCreateDefault));

    std::vector<Object*> components;
    EXPECT_EQ(2u, FindObjectsOfType(2, &components, true));
    ASSERT_EQ(2u, components.size());
    // Sorted by ascending ID: RectTransform (made later, lower ID) first.
    EXPECT_EQ(made[3], components[0]);
    EXPECT_EQ(made[2], components[1]);

    std::vector<InstanceID> assets;
    EXPECT_EQ(2u, FindInstanceIDsOfType(130, &assets, true));
    EXPECT_EQ((std::vector<InstanceID>{made[5]->GetInstanceID(), made[1]->GetInstanceID()}), assets);

    dynamic_array<Object*> everything;
    EXPECT_EQ(6u, FindObjectsOfType(0, everything, false));
    EXPECT_EQ(6u, FindObjectsOfType(18, nullptr));
    EXPECT_EQ(0u, FindObjectsOfType(7, nullptr));

    InstanceID ids[] = {made[0]->GetInstanceID(), 77, made[1]->GetInstanceID()};
    LockObjectRegistry();
    ClearLoadedInstanceIDs(ids, 3);
    UnlockObjectRegistry();
    EXPECT_EQ(0, ids[0]);
    EXPECT_EQ(77, ids[1]);
    EXPECT_EQ(0, ids[2]);

    // Typed references answer only targets of their class or a derived one.
    EXPECT_EQ(made[2], PPtr<EditorExtension>(made[2]->GetInstanceID()).Dereference());
    EXPECT_EQ(made[2], PPtr<Object>(made[2]->GetInstanceID()).Dereference());
    EXPECT_EQ(nullptr, PPtr<GameManager>(made[2]->GetInstanceID()).Dereference());
    const InstanceID gone = made[2]->GetInstanceID();

    for (Object* object : made)
        DestroySingleObject(object);
    EXPECT_EQ(nullptr, PPtr<EditorExtension>(gone).Dereference());
    EXPECT_EQ(0u, FindObjectsOfType(18, nullptr));
}

// The audio kit's shutdown takes its five kinds from one walk: each list must
// be the set and the order a walk of its own gives, also for a base class, a
// class listed twice, one with no object and the root class.
TEST(ObjectFind, OneWalkForSeveralClassesGivesWhatAWalkPerClassGives)
{
    std::vector<Object*> made;
    for (int classID : {18, 21, 4, 224, 18, 28, 4, 21})
        made.push_back(Object::Produce(classID, 0, kMemBaseObject, kCreateDefault));

    const int classIDs[] = {4, 2, 7, 130, 4, 0, 18};
    constexpr size_t kCount = sizeof(classIDs) / sizeof(classIDs[0]);
    std::vector<Object*> together[kCount];
    together[3].push_back(nullptr);  // appended to, as FindObjectsOfType does
    FindObjectsOfTypes(classIDs, kCount, together);
    for (size_t i = 0; i < kCount; ++i)
    {
        std::vector<Object*> alone;
        if (i == 3)
            alone.push_back(nullptr);
        FindObjectsOfType(classIDs[i], &alone);
        EXPECT_EQ(alone, together[i]) << "class " << classIDs[i];
    }
    // Transform and its RectTransform; none of class 7.
    EXPECT_EQ(3u, together[0].size());
    EXPECT_TRUE(together[2].empty());

    for (Object* object : made)
        DestroySingleObject(object);
}

// ---- events and destruction

struct EventRecord
{
    std::vector<std::string> calls;
};

void RecordA(void* userData, Object* sender, int kind)
{
    static_cast<EventRecord*>(userData)->calls.push_back("A" + std::to_string(kind));
}
void RecordB(void* userData, Object* sender, int kind)
{
    static_cast<EventRecord*>(userData)->calls.push_back("B" + std::to_string(kind));
}
void RemoveItself(void* userData, Object* sender, int kind)
{
    static_cast<EventRecord*>(userData)->calls.push_back("self");
    sender->RemoveEvent(&RemoveItself, userData);
}

TEST(ObjectEvents, HeadFirstAndSelfRemoval)
{
    Object* object = NewEditorExtension();
    EventRecord record;
    object->AddEvent(&RecordA, &record);
    object->AddEvent(&RemoveItself, &record);
    object->AddEvent(&RecordB, &record);
    EXPECT_TRUE(object->HasEvent(&RecordA, &record));
    EXPECT_FALSE(object->HasEvent(&RecordA, nullptr));

    object->InvokeEvent(0);
    EXPECT_EQ((std::vector<std::string>{"B0", "self", "A0"}), record.calls);
    EXPECT_FALSE(object->HasEvent(&RemoveItself, &record));

    // Removing a node that is not there changes nothing.
    object->RemoveEvent(&RecordB, nullptr);
    record.calls.clear();
    object->InvokeEvent(1);
    EXPECT_EQ((std::vector<std::string>{"B1", "A1"}), record.calls);

    object->RemoveEvent(&RecordB, &record);
    object->RemoveEvent(&RecordA, &record);
    record.calls.clear();
    object->InvokeEvent(3);
    EXPECT_TRUE(record.calls.empty());
    DestroySingleObject(object);
}

// An object that records the steps of its own destruction.
struct DestructionLog
{
    std::vector<std::string> steps;
    InstanceID id = 0;
};

class RecordingObject : public EditorExtension
{
public:
    RecordingObject(DestructionLog& log) : EditorExtension(kMemBaseObject, kCreateDefault), m_Log(log) {}
    ~RecordingObject() override { m_Log.steps.push_back("destructor"); }
    void CleanupBeforeDelete() override
    {
        m_Log.steps.push_back(FindLoadedObject(m_Log.id) == nullptr ? "cleanup after leaving the map" : "cleanup in map");
    }

private:
    DestructionLog& m_Log;
};

void RecordDestroyEvent(void* userData, Object* sender, int kind)
{
    DestructionLog& log = *static_cast<DestructionLog*>(userData);
    // The object is still found by its ID while its destroy event runs.
    log.steps.push_back("event " + std::to_string(kind) + (FindLoadedObject(log.id) == sender ? " in map" : " gone"));
}

ScriptingObjectWithCachedPtr g_Wrapper = {};

TEST(ObjectDestruction, EventThenMapThenCleanupThenWrapperThenDestructor)
{
    DestructionLog log;
    void* memory = AllocateWithLabel(sizeof(RecordingObject), 16, kMemBaseObject);
    RecordingObject* object = new (memory) RecordingObject(log);
    AllocateAndAssignInstanceID(object);
    log.id = object->GetInstanceID();
    object->AddEvent(&RecordDestroyEvent, &log);
    object->AddEvent(&RecordDestroyEvent, &log);
    g_Wrapper.m_CachedPtr = object;
    object->SetCachedScriptingObject(&g_Wrapper);
    EXPECT_EQ(&g_Wrapper, object->GetCachedScriptingObject());
    EXPECT_NE(0u, object->GetCachedScriptingHandle());  // the object keeps its wrapper by a handle

    DestroySingleObject(object);
    EXPECT_EQ((std::vector<std::string>{"event 2 in map", "event 2 in map", "cleanup after leaving the map",
                                        "destructor"}),
              log.steps);
    EXPECT_EQ(nullptr, g_Wrapper.m_CachedPtr);
    EXPECT_EQ(nullptr, FindLoadedObject(log.id));
}

TEST(ObjectDestruction, NullIsAcceptedAndTheWrapperReleasesOnce)
{
    DeleteObject(nullptr);
    DestroySingleObject(nullptr);
    DeleteObjectLocked(nullptr);

    Object* object = NewEditorExtension();
    object->SetCachedScriptingObject(nullptr);  // nothing stored: nothing happens
    ScriptingObjectWithCachedPtr wrapper = {};
    wrapper.m_CachedPtr = object;
    object->SetCachedScriptingObject(&wrapper);
    object->SetCachedScriptingObject(nullptr);
    EXPECT_EQ(nullptr, wrapper.m_CachedPtr);
    EXPECT_EQ(nullptr, object->GetCachedScriptingObject());
    DestroySingleObject(object);
}

// ---- the persistent manager's side (its own tests load real files)

TEST(ObjectPersistence, IDsWithoutAFileLoadNothing)
{
    // Run-time IDs and 0 are never loaded; positive IDs the persistent manager
    // does not know have no file.
    EXPECT_EQ(nullptr, ReadObjectByInstanceID(-12));
    EXPECT_EQ(nullptr, ReadObjectByInstanceID(0));
    EXPECT_EQ(nullptr, InstanceIDToObjectThreadSafe(-40, 0));
    EXPECT_EQ(nullptr, InstanceIDToObjectThreadSafe(77, 0));
    EXPECT_EQ(nullptr, InstanceIDToObjectThreadSafe(78, 1));
    EXPECT_FALSE(IsObjectAvailable(902));

    // Destroying works alike for objects with and without a file.
    Object* persistent = NewEditorExtension(kCreateDefault, 600);
    persistent->SetIsPersistent(true);
    EXPECT_TRUE(IsObjectAvailable(600));
    DestroySingleObject(persistent);
    EXPECT_EQ(nullptr, FindLoadedObject(600));
    NewEditorExtension(kCreateDefault, 602);
    DestroyObjectByInstanceID(602);
    DestroyObjectByInstanceID(604);  // not registered: nothing to delete
    EXPECT_EQ(nullptr, FindLoadedObject(602));
}

TEST(ObjectPersistence, WithoutAPersistentManagerReferencesResolveToNothing)
{
    LocalIdentifierInFile identifier{5, 6};
    InstanceIDToLocalIdentifier(-12, identifier);
    EXPECT_EQ(0, identifier.fileID);
    EXPECT_EQ(0, identifier.pathID);
    InstanceID id = 55;
    LocalIdentifierToInstanceID(LocalIdentifierInFile{1, 2}, id);
    EXPECT_EQ(0, id);
    EXPECT_EQ(nullptr, ReadObjectByInstanceID(100));
}

// ---- managers

TEST(GameManagers, DeletingAManagerClearsEveryEntryThatHoldsIt)
{
    Object* manager = Object::Produce(5, 0, kMemBaseObject, kCreateDefault);  // TimeManager
    ASSERT_NE(nullptr, manager);
    EXPECT_STREQ("TimeManager", manager->GetName());
    SetManagerInContext(kTimeManager, manager);
    SetManagerInContext(kQualitySettings, manager);
    EXPECT_TRUE(ManagerIsAvailable(kTimeManager));
    DestroySingleObject(manager);
    EXPECT_EQ(nullptr, GetManagerFromContext(kTimeManager));
    EXPECT_EQ(nullptr, GetManagerFromContext(kQualitySettings));
    EXPECT_FALSE(ManagerIsAvailable(kTimeManager));
    EXPECT_EQ(nullptr, GetManagerFromContext(24));
    EXPECT_EQ(nullptr, GetManagerFromContext(-1));
}

class CountingNetworkManager : public GlobalGameManager
{
public:
    CountingNetworkManager() : GlobalGameManager(kMemBaseObject, kCreateDefault) {}
    int GetClassID() const override { return 149; }
    void FrameUpdate() override { ++frames; }
    void OnPlayerQuit() override { ++quits; }
    int frames = 0;
    int quits = 0;
};

TEST(GameManagers, PlayerHooksReachOnlyTheNetworkingManagers)
{
    // Without them nothing is called and nothing fails.
    CallManagersFrameUpdate();
    CallManagersOnPlayerQuit();

    void* memory = AllocateWithLabel(sizeof(CountingNetworkManager), 16, kMemBaseObject);
    CountingNetworkManager* network = new (memory) CountingNetworkManager();
    AllocateAndAssignInstanceID(network);
    EXPECT_STREQ("NetworkManager", network->GetName());
    SetManagerInContext(kNetworkManager, network);
    SetManagerInContext(kInputManager, network);  // not a hook entry
    CallManagersFrameUpdate();
    CallManagersFrameUpdate();
    CallManagersOnPlayerQuit();
    EXPECT_EQ(2, network->frames);
    EXPECT_EQ(1, network->quits);
    DestroySingleObject(network);
    EXPECT_EQ(nullptr, GetManagerFromContext(kNetworkManager));
    EXPECT_EQ(nullptr, GetManagerFromContext(kInputManager));
}
}
