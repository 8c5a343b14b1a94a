#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/CloneObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Misc/DeleteBatch.h"
#include "Runtime/Preload/IntegrationQueue.h"
#include "Runtime/Serialize/AfterLoadQueue.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/SerializedFileWriter.h"
#include "tests/support/TestFolders.h"

using namespace orvex::test;

namespace loaded_hierarchy_tests
{
class LoadedHierarchyTest : public SceneTest
{
protected:
    void TearDown() override
    {
        std::vector<InstanceID> loaded;
        FindInstanceIDsOfType(0, &loaded, true);
        std::vector<InstanceID> stored;
        for (InstanceID id : loaded)
            if (id > 0)
                stored.push_back(id);
        DestroyWrittenObjects(stored);
        SceneTest::TearDown();
    }
};

// Writes game objects and their components (path IDs from 1, in the order
// given, each game object before its components); damage runs on the live
// transforms just before they are written and is undone right after, so
// that only the file holds it. Answers the file's path.
std::string WritePrefab(const std::string& name, const std::vector<GameObject*>& objects,
                        const std::function<void(SerializedFileWriter&)>& damage,
                        const std::function<void()>& undo)
{
    SerializedFileWriter writer;
    damage(writer);
    int64_t pathID = 1;
    std::vector<InstanceID> written;
    for (GameObject* gameObject : objects)
    {
        writer.AddObject(*gameObject, pathID++);
        written.push_back(gameObject->GetInstanceID());
        for (int i = 0; i < gameObject->GetComponentCount(); ++i)
        {
            writer.AddObject(*gameObject->GetComponentPtrAtIndex(i), pathID++);
            written.push_back(gameObject->GetComponentPtrAtIndex(i)->GetInstanceID());
        }
    }
    undo();
    const std::string path = TestPath(name);
    ForgetStoredFile(path);
    EXPECT_TRUE(writer.WriteTo(path));
    DestroyWrittenObjects(written);
    return path;
}

enum class Integration
{
    kAtOnce,     // dereferenced on the main thread: read and integrated in one call
    kOneByOne,   // read on a loading thread, taken one object at a time
};

struct BackgroundRead
{
    InstanceID id;
    IntegrationQueue queue{kMemSerialization, 8};
};

GameObject* LoadRoot(const std::string& path, Integration integration, int64_t pathID)
{
    PersistentManager& manager = GetPersistentManager();
    const InstanceID id = manager.GetInstanceIDForPath(path, pathID);
    if (integration == Integration::kAtOnce)
        return static_cast<GameObject*>(DereferenceInstanceID(id));
    BackgroundRead read{id};
    Thread loader;
    loader.Run(
        [](void* data) -> void* {
            BackgroundRead& r = *static_cast<BackgroundRead*>(data);
            PersistentManager& m = GetPersistentManager();
            m.Lock();
            m.LoadObjectsByID(&r.id, 1, nullptr);
            m.QueueLoadingObjects(r.queue);
            m.Unlock();
            return nullptr;
        },
        &read);
    loader.WaitForExit(false);
    InstanceID next = 0;
    while (read.queue.Pop(next))
    {
        manager.LockLoading();
        manager.TakeReadyObject(next);
    }
    return static_cast<GameObject*>(FindLoadedObject(id));
}

// The names of a hierarchy, depth first; a loop or a missing child would
// never end or crash here, so the walk also counts.
void HierarchyNames(Transform& t, std::vector<std::string>& out)
{
    out.push_back(t.GetName());
    ASSERT_LT(out.size(), 100u);
    for (int i = 0; i < t.GetChildrenCount(); ++i)
    {
        ASSERT_NE(nullptr, t.GetChildPtr(i));
        HierarchyNames(t.GetChild(i), out);
    }
}

struct PrefabCase
{
    const char* what;
    const char* repairMessage;
    // Damages the written data of root (transform a) and child (transform b).
    std::function<void(Transform& a, Transform& b, Transform& stranger, SerializedFileWriter& writer)> damage;
    // The game object the load starts from.
    int64_t loadPathID = 1;
};

TEST_F(LoadedHierarchyTest, DamagedPrefabsAreRepairedBeforeTheyAreClonedActivatedOrDestroyed)
{
    const PrefabCase cases[] = {
        {"a child that does not resolve", "CheckConsistency: Transform child can't be loaded",
         [](Transform& a, Transform&, Transform& stranger, SerializedFileWriter& writer) {
             // Stored as a path ID the file does not hold.
             writer.MapReference(stranger.GetInstanceID(), 0, 999);
             a.GetChildrenInternal().push_back(&stranger);
         }},
        {"a child list that leads back to the root", "CheckConsistency: Transform child has another parent",
         [](Transform& a, Transform& b, Transform&, SerializedFileWriter&) { b.GetChildrenInternal().push_back(&a); }},
        {"a parent chain that loops", "CheckConsistency: Transform parent chain leads back to the transform",
         [](Transform& a, Transform& b, Transform&, SerializedFileWriter&) {
             b.GetChildrenInternal().push_back(&a);
             a.SetParentPointerInternal(&b);
         }},
        // The root's transform is missing from its component list, so its
        // repair adds it back (and wakes it) before the loop below it may
        // have been looked at.
        {"a transform its game object does not list, over a looping child list",
         "CheckConsistency: Transform child has another parent",
         [](Transform& a, Transform& b, Transform&, SerializedFileWriter& writer) {
             b.GetChildrenInternal().push_back(&a);
             a.GetGameObject().GetComponentContainerInternal().erase(
                 a.GetGameObject().GetComponentContainerInternal().begin());
             writer.AddObject(a, 100);
         },
         2},
    };
    int fileNumber = 0;
    for (const PrefabCase& c : cases)
        for (Integration integration : {Integration::kAtOnce, Integration::kOneByOne})
        {
            SCOPED_TRACE(std::string(c.what) + (integration == Integration::kAtOnce ? ", at once" : ", one by one"));
            GameObject& root = MakeGameObject("root");
            GameObject& child = MakeGameObject("child", &root.GetComponentTransform());
            GameObject& stranger = MakeGameObject("stranger");
            Transform& a = root.GetComponentTransform();
            Transform& b = child.GetComponentTransform();
            const std::string path = WritePrefab(
                "prefab" + std::to_string(fileNumber++) + ".assets", {&root, &child}, [&](SerializedFileWriter& writer) { c.damage(a, b, stranger.GetComponentTransform(), writer); },
                [&]() {
                    if (root.GetComponentIndex(&a) == -1)
                        root.GetComponentContainerInternal().insert(root.GetComponentContainerInternal().begin(),
                                                                    GameObject::ComponentPair{Transform::kClassID, &a});
                    a.GetChildrenInternal().clear();
                    a.GetChildrenInternal().push_back(&b);
                    b.GetChildrenInternal().clear();
                    a.SetParentPointerInternal(nullptr);
                });
            DestroyObjectChecked(&stranger);

            LogCapture log;
            GameObject* prefab = LoadRoot(path, integration, c.loadPathID);
            ASSERT_NE(nullptr, prefab);
            EXPECT_EQ(1u, log.CountContaining(c.repairMessage)) << log.AllText();
            EXPECT_FALSE(prefab->IsActive()) << "a prefab is never active";

            // Which of the two a loop leaves on top depends on the order of
            // the repairs; either way one hierarchy of both remains.
            GameObject& top = prefab->GetComponentTransform().GetRoot().GetGameObject();
            auto* clone = static_cast<GameObject*>(CloneObject(&top));
            ASSERT_NE(nullptr, clone);
            std::vector<std::string> names;
            HierarchyNames(clone->GetComponentTransform(), names);
            ASSERT_EQ(2u, names.size());
            EXPECT_EQ(std::string(top.GetName()) + "(Clone)", names[0]);
            clone->SetActive(false);
            clone->SetActive(true);
            EXPECT_TRUE(clone->GetComponentTransform().GetChild(0).GetGameObject().IsActive());
            const InstanceID cloneChild = clone->GetComponentTransform().GetChild(0).GetGameObject().GetInstanceID();
            DestroyObjectChecked(clone);
            EXPECT_EQ(nullptr, FindLoadedObject(cloneChild));

            const InstanceID loadedChild = GetPersistentManager().GetInstanceIDForPath(path, 3);
            const InstanceID loadedRoot = prefab->GetInstanceID();
            DestroyObjectChecked(&top);
            EXPECT_EQ(nullptr, FindLoadedObject(loadedChild));
            EXPECT_EQ(nullptr, FindLoadedObject(loadedRoot));
        }
}

// The load-time repairs of objects read as one batch, in the order given.
void RepairAsOneBatch(std::initializer_list<Object*> objects)
{
    AfterLoadQueue queue(kMemTempAlloc);
    for (Object* object : objects)
        queue.Add(object);
    queue.CallAllCheckConsistency();
}

// A batch's objects come in the order of its map, which follows their
// instance IDs: a game object whose list lacks its transform may come before
// the transform that puts itself back. The game object is repaired last all
// the same, and keeps that transform rather than making up an empty one.
TEST_F(LoadedHierarchyTest, AGameObjectIsRepairedAfterTheComponentsThatPutThemselvesBackInItsList)
{
    GameObject& owner = MakeGameObject("owner");
    GameObject& child = MakeGameObject("child", &owner.GetComponentTransform());
    Transform& transform = owner.GetComponentTransform();
    owner.GetComponentContainerInternal().erase(owner.GetComponentContainerInternal().begin());
    LogCapture log;
    RepairAsOneBatch({&owner, &transform});
    EXPECT_EQ(1u, log.CountContaining("CheckConsistency: GameObject does not reference component Transform"))
        << log.AllText();
    EXPECT_EQ(0u, log.CountContaining("Transform component could not be found")) << log.AllText();
    ASSERT_EQ(1, owner.GetComponentCount());
    EXPECT_EQ(&transform, owner.GetTransformComponent());
    EXPECT_EQ(&transform, child.GetComponentTransform().GetParent());
    DestroyObjectChecked(&owner);
}

// A damaged file may list one transform in two game objects. The first one's
// repair merges it into its own transform and destroys it; the second's list
// must no longer point at it by then, whichever of the two the transform
// names as its game object (none: the first to be repaired takes it).
TEST_F(LoadedHierarchyTest, ATransformListedByTwoGameObjectsIsMergedIntoOneAndDroppedByTheOther)
{
    for (const bool ownedByFirst : {false, true})
    {
        SCOPED_TRACE(ownedByFirst ? "it names the first" : "it names none");
        GameObject& first = MakeGameObject("first");
        GameObject& second = MakeGameObject("second");
        Transform& shared = second.GetComponentTransform();
        first.GetComponentContainerInternal().push_back(GameObject::ComponentPair{Transform::kClassID, &shared});
        shared.SetGameObjectInternal(ownedByFirst ? &first : nullptr);
        const InstanceID sharedID = shared.GetInstanceID();
        LogCapture log;
        RepairAsOneBatch({&first, &second});
        EXPECT_EQ(1u, log.CountContaining("GameObject has multiple Transform components! Merged into single one."))
            << log.AllText();
        EXPECT_EQ(1u, log.CountContaining("Failed to load component (Transform)! Removing it!")) << log.AllText();
        EXPECT_EQ(nullptr, FindLoadedObject(sharedID));
        for (GameObject* gameObject : {&first, &second})
        {
            ASSERT_EQ(1, gameObject->GetComponentCount()) << gameObject->GetName();
            Transform* transform = gameObject->GetTransformComponent();
            ASSERT_NE(nullptr, transform);
            EXPECT_EQ(transform, FindLoadedObject(transform->GetInstanceID())) << "a live transform";
            EXPECT_EQ(gameObject, transform->GetGameObjectPtr());
        }
        DestroyObjectChecked(&first);
        DestroyObjectChecked(&second);
    }
}

TEST_F(LoadedHierarchyTest, AStoredHierarchyDeeperThanTheBoundIsCutWithAMessage)
{
    const int depth = Transform::kMaxHierarchyDepth + 5;
    std::vector<GameObject*> chain;
    Transform* parent = nullptr;
    for (int i = 0; i < depth; ++i)
    {
        chain.push_back(&MakeGameObject("link", parent));
        parent = &chain.back()->GetComponentTransform();
    }
    const std::string path = WritePrefab("deep.assets", chain, [](SerializedFileWriter&) {}, []() {});

    LogCapture log;
    // The deepest game object: its transform's parent chain brings in the rest.
    const InstanceID leafID = GetPersistentManager().GetInstanceIDForPath(path, 2 * depth - 1);
    auto* leaf = static_cast<GameObject*>(DereferenceInstanceID(leafID));
    ASSERT_NE(nullptr, leaf);
    EXPECT_GE(log.CountContaining("Transform hierarchy is deeper than 1000 levels; the transform becomes a root"), 1u);
    std::vector<InstanceID> loaded;
    FindInstanceIDsOfType(Transform::kClassID, &loaded, true);
    for (InstanceID id : loaded)
    {
        if (id > 0)
        {
            EXPECT_NE(Transform::kChainTooDeep, static_cast<Transform*>(FindLoadedObject(id))->CheckParentChain());
        }
    }
    Transform& top = leaf->GetComponentTransform().GetRoot();
    auto* clone = static_cast<GameObject*>(CloneObject(&top.GetGameObject()));
    ASSERT_NE(nullptr, clone);
    DestroyObjectChecked(clone);
}

// World values walk the parent chain without recursion: a chain far deeper
// than any stack could hold recursive calls for (made at run time; a loaded
// one is cut at the bound) still answers.
TEST_F(LoadedHierarchyTest, WorldValuesOfAVeryDeepChain)
{
    const int depth = 200000;
    std::vector<Transform*> chain;
    chain.reserve(depth);
    for (int i = 0; i < depth; ++i)
    {
        auto* t = static_cast<Transform*>(Object::Produce(Transform::kClassID, 0, kMemBaseObject, kCreateDefault));
        t->Reset();
        t->SetLocalValuesInternal(Quaternionf::identity, Vector3f(1, 0, 0), Vector3f::one, 0);
        if (!chain.empty())
            t->SetParentInternal(chain.back());
        chain.push_back(t);
    }
    Transform& leaf = *chain.back();
    EXPECT_FLOAT_EQ(0.0f, InverseTransformPoint(&leaf, Vector3f(static_cast<float>(depth), 0, 0)).x);
    const Matrix3x3f world = leaf.GetWorldRotationAndScale();
    EXPECT_FLOAT_EQ(1.0f, world.Get(0, 0));
    EXPECT_FLOAT_EQ(-static_cast<float>(depth) + 3.0f, leaf.GetWorldToLocalMatrix().MultiplyPoint3(Vector3f(3, 0, 0)).x);
    for (size_t i = chain.size(); i-- > 0;)
        DestroySingleObject(chain[i]);
}

Transform& AddSecondTransform(GameObject& gameObject, Transform* parent)
{
    auto* extra = static_cast<Transform*>(Object::Produce(Transform::kClassID, 0, kMemBaseObject, kCreateDefault));
    extra->Reset();
    gameObject.AddComponentWithoutNotification(extra);
    extra->SetParentInternal(parent);
    return *extra;
}

// A loaded prefab keeps a persistent game object's extra transforms: such a
// game object may hang in two hierarchies, or under itself. Destroying them
// takes every transform out of what stays, and each object once.
TEST_F(LoadedHierarchyTest, AGameObjectWithTwoTransformsInTwoHierarchiesIsDestroyedOnce)
{
    GameObject& first = MakeGameObject("first");
    GameObject& second = MakeGameObject("second");
    GameObject& shared = MakeGameObject("shared", &first.GetComponentTransform());
    GameObject& below = MakeGameObject("below");
    Transform* extra = &AddSecondTransform(shared, &second.GetComponentTransform());
    below.GetComponentTransform().SetParentInternal(extra);
    // And one whose second transform is a child of its first.
    GameObject& self = MakeGameObject("self", &second.GetComponentTransform());
    Transform* inner = &AddSecondTransform(self, &self.GetComponentTransform());

    const InstanceID ids[] = {shared.GetInstanceID(), extra->GetInstanceID(), below.GetInstanceID(),
                              self.GetInstanceID(), inner->GetInstanceID()};
    DestroyObjectChecked(&first);
    EXPECT_EQ(1, second.GetComponentTransform().GetChildrenCount()) << "the extra transform left its parent";
    DestroyObjectChecked(&second);
    for (InstanceID id : ids)
        EXPECT_EQ(nullptr, FindLoadedObject(id)) << id;
}

// Extra transforms link hierarchies in ways a single transform cannot: a game
// object below its own descendants, with more objects than one delete batch
// holds (so the descendants are freed while the walk still holds the game
// object), and a chain of game objects each one level deep but far longer
// than a stack's worth of nested walks.
TEST_F(LoadedHierarchyTest, DestroyingHierarchiesLinkedByExtraTransforms)
{
    {
        SCOPED_TRACE("below its own descendants");
        GameObject& top = MakeGameObject("top");
        Transform* parent = &top.GetComponentTransform();
        std::vector<InstanceID> ids;
        for (int i = 0; i < kMaxDeleteBatchObjects; ++i)
        {
            GameObject& link = MakeGameObject("link", parent);
            ids.push_back(link.GetInstanceID());
            parent = &link.GetComponentTransform();
        }
        const InstanceID extra = AddSecondTransform(top, parent).GetInstanceID();
        DestroyObjectChecked(&top);
        EXPECT_EQ(nullptr, FindLoadedObject(extra));
        for (InstanceID id : ids)
            EXPECT_EQ(nullptr, FindLoadedObject(id)) << id;
    }
    {
        SCOPED_TRACE("a long chain");
        // Each game object's first transform hangs below the previous one's
        // second, which is a root.
        const int kLength = 50000;
        GameObject& first = MakeGameObject("chain");
        Transform* below = &AddSecondTransform(first, nullptr);
        InstanceID last = 0;
        for (int i = 1; i < kLength; ++i)
        {
            GameObject& link = MakeGameObject("chain", below);
            last = link.GetInstanceID();
            below = &AddSecondTransform(link, nullptr);
        }
        DestroyObjectChecked(&first);
        EXPECT_EQ(nullptr, FindLoadedObject(last));
    }
}

// A game object's extra transform places nothing in the hierarchy: the walks
// of game objects meet each one once, through its own transform. Otherwise a
// row of such shared game objects doubles the work of every walk per link (a
// damaged prefab of a few hundred objects never finished activating), and two
// game objects whose extra transforms hang below each other make the walk up
// to the root go round for ever.
TEST_F(LoadedHierarchyTest, WalksMeetAGameObjectOnceThroughItsOwnTransform)
{
    // Each link: two children of the last shared object, and a shared one
    // below the first whose extra transform hangs below the second.
    const int kLinks = 3;
    GameObject& root = MakeGameObject("root");
    Transform* last = &root.GetComponentTransform();
    std::vector<GameObject*> made{&root};
    for (int i = 0; i < kLinks; ++i)
    {
        GameObject& left = MakeGameObject("left", last);
        GameObject& right = MakeGameObject("right", last);
        GameObject& shared = MakeGameObject("shared", &left.GetComponentTransform());
        AddSecondTransform(shared, &right.GetComponentTransform());
        made.insert(made.end(), {&left, &right, &shared});
        last = &shared.GetComponentTransform();
    }
    dynamic_array<Component*> transforms(kMemTempAlloc);
    GetComponentsInChildrenIgnoringActivity(root, Transform::kClassID, transforms);
    EXPECT_EQ(made.size() + kLinks, transforms.size()) << "every transform of each game object, once";

    root.SetActive(false);
    for (GameObject* gameObject : made)
        EXPECT_FALSE(gameObject->IsActive()) << gameObject->GetName();
    root.SetActive(true);
    for (GameObject* gameObject : made)
        EXPECT_TRUE(gameObject->IsActive()) << gameObject->GetName();

    Object* clone = CloneObject(&root);
    ASSERT_NE(nullptr, clone);
    std::vector<std::string> names;
    HierarchyNames(static_cast<GameObject*>(clone)->GetComponentTransform(), names);
    EXPECT_EQ(made.size(), names.size()) << "one copy of each game object";
    DestroyObjectChecked(clone);

    // Extra transforms below each other's game objects: neither is a parent
    // of the other, so each walk up ends at its own transform's root.
    GameObject& one = MakeGameObject("one");
    GameObject& two = MakeGameObject("two");
    one.GetComponentTransform().SetParentInternal(&AddSecondTransform(two, nullptr));
    two.GetComponentTransform().SetParentInternal(&AddSecondTransform(one, nullptr));
    EXPECT_TRUE(one.IsActiveUncached());
    EXPECT_TRUE(two.IsActiveUncached());
    DestroyObjectChecked(&one);
    DestroyObjectChecked(&root);
}

// Loads every object of a file as a level does: not persistent, so a game
// object's extra transforms are merged into its first while it is repaired.
std::vector<InstanceID> LoadAsLevel(const std::string& path, int count)
{
    PersistentManager& manager = GetPersistentManager();
    std::vector<int64_t> pathIDs;
    for (int i = 1; i <= count; ++i)
        pathIDs.push_back(i);
    std::vector<InstanceID> ids(pathIDs.size(), 0);
    manager.Lock();
    manager.LoadFileObjects(path, pathIDs.data(), ids.data(), count, true, nullptr);
    AfterLoadQueue queue(kMemTempAlloc);
    manager.TakeLoadedObjects(ids.data(), count, queue);
    manager.Unlock();
    queue.RegisterObjects();
    queue.CallOnAfterLoad(3, true);
    return ids;
}

// A game object with a second transform in a stored level: the second is
// merged into the first and destroyed, and nothing keeps a link to it, also
// when a child names it only from its own side or the two hang below each
// other (which would leave a loop or a self-link for the transforms' own
// repair, met later or never).
TEST_F(LoadedHierarchyTest, AMergedSecondTransformLeavesNoLinkBehind)
{
    struct Case
    {
        const char* what;
        std::function<void(Transform& first, Transform& second, Transform& child)> damage;
    };
    const Case cases[] = {
        {"a child that names the second as its parent, unlisted",
         [](Transform& first, Transform& second, Transform& child) {
             first.GetChildrenInternal().clear();
             child.SetParentPointerInternal(&second);
         }},
        {"the first below the second",
         [](Transform& first, Transform& second, Transform&) { first.SetParentInternal(&second); }},
        {"the second below the first",
         [](Transform& first, Transform& second, Transform&) { second.SetParentInternal(&first); }},
        {"the second below the child of the first",
         [](Transform&, Transform& second, Transform& child) { second.SetParentInternal(&child); }},
        {"the first below a child of the second",
         [](Transform& first, Transform& second, Transform& child) {
             child.SetParentInternal(&second);
             first.SetParentInternal(&child);
         }},
    };
    int fileNumber = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        GameObject& root = MakeGameObject("root");
        GameObject& child = MakeGameObject("child", &root.GetComponentTransform());
        Transform& first = root.GetComponentTransform();
        Transform& b = child.GetComponentTransform();
        auto* second = static_cast<Transform*>(Object::Produce(Transform::kClassID, 0, kMemBaseObject, kCreateDefault));
        second->Reset();
        root.AddComponentWithoutNotification(second);
        const std::string path = WritePrefab(
            "level" + std::to_string(fileNumber++) + ".assets", {&root, &child},
            [&](SerializedFileWriter&) { c.damage(first, *second, b); },
            [&]() {
                for (Transform* t : {&first, second, &b})
                {
                    t->GetChildrenInternal().clear();
                    t->SetParentPointerInternal(nullptr);
                }
                b.SetParentInternal(&first);
            });

        LogCapture log;
        const std::vector<InstanceID> ids = LoadAsLevel(path, 5);
        auto* loaded = static_cast<GameObject*>(FindLoadedObject(ids[0]));
        ASSERT_NE(nullptr, loaded);
        EXPECT_EQ(1u, log.CountContaining("GameObject has multiple Transform components! Merged into single one."))
            << log.AllText();
        EXPECT_EQ(0u, log.CountContaining("CheckConsistency: Transform")) << "the merge left no link to repair";
        EXPECT_EQ(nullptr, FindLoadedObject(ids[2])) << "the second transform is gone";
        // Every transform left hangs in a hierarchy whose links agree.
        for (InstanceID id : ids)
        {
            if (auto* t = dynamic_cast<Transform*>(FindLoadedObject(id)))
            {
                EXPECT_EQ(Transform::kChainEndsAtRoot, t->CheckParentChain());
                if (Transform* parent = t->GetParent())
                {
                    EXPECT_NE(parent->GetChildrenInternal().end(), parent->FindChild(t)) << "listed by its parent";
                }
                for (int i = 0; i < t->GetChildrenCount(); ++i)
                    EXPECT_EQ(t, t->GetChild(i).GetParent());
            }
        }
        GameObject& top = loaded->GetComponentTransform().GetRoot().GetGameObject();
        auto* clone = static_cast<GameObject*>(CloneObject(&top));
        ASSERT_NE(nullptr, clone);
        clone->SetActive(false);
        clone->SetActive(true);
        DestroyObjectChecked(clone);
        EXPECT_EQ(&top, loaded) << "one hierarchy of both game objects remains";
        DestroyObjectChecked(&top);
        for (InstanceID id : ids)
            EXPECT_EQ(nullptr, FindLoadedObject(id)) << id;
    }
}

TEST_F(LoadedHierarchyTest, DestroyingAHierarchyWhileAChildDeactivatesTakesEverySibling)
{
    GameObject& parent = MakeGameObject("parent");
    GameObject& first = MakeGameObject("first", &parent.GetComponentTransform());
    GameObject& second = MakeGameObject("second", &parent.GetComponentTransform());
    GameObject& third = MakeGameObject("third", &parent.GetComponentTransform());
    TestBehaviour& behaviour = AddTestComponent<TestBehaviour>(first);
    const InstanceID parentID = parent.GetInstanceID();
    behaviour.onDeactivate = [parentID](TestBehaviour&, int) {
        if (Object* p = FindLoadedObject(parentID))
            DestroyObjectChecked(p);
    };
    const InstanceID secondID = second.GetInstanceID();
    const InstanceID thirdID = third.GetInstanceID();
    // While "first" deactivates, its parent is destroyed: "first" stays (it
    // is being deactivated) and leaves the list; its siblings go.
    LogCapture log;
    first.SetActive(false);
    EXPECT_EQ(nullptr, FindLoadedObject(parentID));
    EXPECT_EQ(nullptr, FindLoadedObject(secondID));
    EXPECT_EQ(nullptr, FindLoadedObject(thirdID));
    EXPECT_EQ(nullptr, first.GetComponentTransform().GetParent());
    behaviour.onDeactivate = nullptr;
    DestroyObjectChecked(&first);
}
}
