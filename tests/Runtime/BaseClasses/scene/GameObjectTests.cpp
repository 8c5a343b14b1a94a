/*
 * Checks a game object from several sides: how activation spreads through a hierarchy, how its
 * component list is kept and announced, how broken lists are repaired by CheckConsistency, and
 * which bytes it is stored as. MakeGameObject supplies objects that already have a transform,
 * while BareGameObject and ProduceComponent make unlinked ones, so a test can build states that
 * need repair. Test components append strings such as "c.Deactivate(0)" to one shared event list,
 * which a test clears before the step it measures. Refusals and repairs are recognised by their
 * log text, so a LogCapture has to exist before the call that reports them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Misc/UnusedAssetCollector.h"
#include "Runtime/Serialize/ConvertingReadTransfer.h"
#include "Runtime/Serialize/MemoryCacher.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/UI/RectTransform.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneFixtures.h"

using namespace orvex::test;

namespace
{
typedef std::vector<std::string> Events;

// The three pointers stay null until a test calls MakeChain, so a test that uses them has to call
// it first.
class GameObjectTest : public SceneTest
{
protected:
    // Root r with child c with grandchild g, each with a behaviour tagged by its name.
    void MakeChain()
    {
        root = &MakeGameObject("r");
        child = &MakeGameObject("c", &root->GetComponentTransform());
        grandchild = &MakeGameObject("g", &child->GetComponentTransform());
        for (GameObject* gameObject : {root, child, grandchild})
            AddTestComponent<TestBehaviour>(*gameObject);
        // Building the chain records events of its own. Dropping them here lets a test compare the
        // complete list with what its own step caused.
        SceneEvents().clear();
    }
    GameObject* root = nullptr;
    GameObject* child = nullptr;
    GameObject* grandchild = nullptr;
};

// A game object without a transform, its components listed without notification.
GameObject& BareGameObject(const char* name)
{
    GameObject* gameObject = static_cast<GameObject*>(Object::Produce(GameObject::kClassID, 0, kMemBaseObject,
                                                                      kCreateDefault));
    gameObject->SetName(name);
    return *gameObject;
}

// The component belongs to no game object yet. The caller links it, with
// AddComponentWithoutNotification, by pushing it into a container or with SetGameObjectInternal,
// or uses it detached. The cast relies on T reporting its own class ID, since Produce picks the
// class from that number alone.
template<class T>
T& ProduceComponent()
{
    return *static_cast<T*>(Object::Produce(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateDefault));
}

// Both directions go from g over c to r. For each object, Deactivate is recorded before
// RemoveFromManager, and OnAfterLoad before AddToManager.
TEST_F(GameObjectTest, ActivationQueuesTheWholeSubtreeAndDeactivationReachesTheDeepestFirst)
{
    MakeChain();
    root->Deactivate();
    EXPECT_EQ((Events{"g.Deactivate(0)", "g.RemoveFromManager", "c.Deactivate(0)", "c.RemoveFromManager",
                      "r.Deactivate(0)", "r.RemoveFromManager"}),
              SceneEventsContaining("."));
    EXPECT_FALSE(grandchild->IsActive());
    // Deactivating the root leaves the grandchild's own flag set. That is why activating the root
    // alone is enough to bring the whole chain back below.
    EXPECT_TRUE(grandchild->IsSelfActive());

    SceneEvents().clear();
    root->Activate();
    // Children are queued before their parents; the queue wakes them in that order.
    EXPECT_EQ((Events{"g.OnAfterLoad(8)", "g.AddToManager", "c.OnAfterLoad(8)", "c.AddToManager", "r.OnAfterLoad(8)",
                      "r.AddToManager"}),
              SceneEvents());
    EXPECT_TRUE(grandchild->IsActive());
}

TEST_F(GameObjectTest, AnInactiveChildStaysOutOfItsParentsActivationChanges)
{
    MakeChain();
    child->Deactivate();
    SceneEvents().clear();
    // Child and grandchild are already inactive, so only the root has anything to report. A second
    // Deactivate for c or g would mean the walk entered a branch that was off.
    root->Deactivate();
    EXPECT_EQ((Events{"r.Deactivate(0)", "r.RemoveFromManager"}), SceneEvents());

    // Activating a child under an inactive parent sets only its own flag.
    SceneEvents().clear();
    child->Activate();
    EXPECT_TRUE(child->IsSelfActive());
    EXPECT_FALSE(child->IsActive());
    EXPECT_TRUE(SceneEvents().empty());
    // The child's own flag was set while the root was off, so this one call wakes all three, again
    // with the deepest first.
    root->Activate();
    EXPECT_EQ((Events{"g.AddToManager", "c.AddToManager", "r.AddToManager"}), SceneEventsContaining("AddToManager"));
}

TEST_F(GameObjectTest, ChangesDuringADeactivationAreRefused)
{
    MakeChain();
    LogCapture log;
    TestBehaviour& inner = *child->QueryComponent<TestBehaviour>();
    std::vector<bool> results;
    // Runs inside root->Deactivate(), while c is being deactivated. It tries four changes, namely
    // activating c, destroying its child, destroying the behaviour itself and moving c to the
    // root. Each is refused with its own message, and SetParent also answers false.
    inner.onDeactivate = [&](TestBehaviour& self, int) {
        GameObject& gameObject = self.GetGameObject();
        gameObject.Activate();
        DestroyObjectChecked(grandchild);
        DestroyObjectChecked(&self);
        results.push_back(gameObject.GetComponentTransform().SetParent(nullptr));
    };
    root->Deactivate();
    EXPECT_EQ(1u, log.CountContaining("GameObject is already being activated or deactivated."));
    EXPECT_EQ(1u, log.CountContaining("Cannot destroy GameObject while it is being activated or deactivated."));
    EXPECT_EQ(1u, log.CountContaining("Cannot destroy Component while GameObject is being activated or deactivated."));
    EXPECT_EQ(1u, log.CountContaining("Cannot change GameObject hierarchy while activating or deactivating the parent."));
    // A single false shows both that the move was refused and that the callback ran exactly once.
    EXPECT_EQ(std::vector<bool>{false}, results);
    EXPECT_NE(nullptr, FindLoadedObject(grandchild->GetInstanceID()));
    EXPECT_EQ(&inner, FindLoadedObject(inner.GetInstanceID()));
    // The refused calls do not break off the deactivation around them: the root still ends up
    // inactive and the behaviour still leaves its manager.
    EXPECT_FALSE(root->IsActive());
    EXPECT_FALSE(inner.IsAddedToManager());
}

TEST_F(GameObjectTest, ActiveListsFollowActivationAndTheTagAtTheNextUpdate)
{
    GameObject& a = MakeGameObject("a");
    GameObject& b = MakeGameObject("b");
    // Searches both lists node by node and answers the one that holds the object, or null when
    // neither does. An inactive object is expected to give null.
    auto listOf = [](GameObject& gameObject) -> GameObjectList* {
        ActiveGameObjectLists lists = GetActiveGameObjectLists();
        for (GameObjectList* list : {lists.tagged, lists.untagged})
            for (ListNode<GameObject>& node : *list)
                if (node.GetData() == &gameObject)
                    return list;
        return nullptr;
    };
    const ActiveGameObjectLists lists = GetActiveGameObjectLists();
    EXPECT_EQ(lists.untagged, listOf(a));
    // Setting the tag does not move the object by itself. It stays in the untagged list until
    // OnAfterLoad sorts it again, so code that walks the lists can meet a stale placement in
    // between.
    b.SetTag(5);
    EXPECT_EQ(lists.untagged, listOf(b));
    b.OnAfterLoad(0);
    EXPECT_EQ(lists.tagged, listOf(b));
    b.Deactivate();
    EXPECT_EQ(nullptr, listOf(b));
    // Deactivation took the object out of both lists. Activation files it by its current tag, so
    // it returns to the tagged list without another OnAfterLoad.
    b.Activate();
    EXPECT_EQ(lists.tagged, listOf(b));
}

TEST_F(GameObjectTest, TheMessageMaskFollowsTheComponentsAndIsZeroWhileBeingDestroyed)
{
    GameObject& gameObject = MakeGameObject("m");
    Transform& transform = gameObject.GetComponentTransform();
    // The transform is the only component so far and adds nothing to the mask, so the bit checked
    // further down comes from the listener alone.
    EXPECT_EQ(0u, gameObject.GetSupportedMessages());
    EXPECT_FALSE(transform.HasTransformChangedListener());
    AddTestComponent<TestListener>(gameObject);
    EXPECT_EQ(static_cast<uint32_t>(kTransformChangedListener), gameObject.GetSupportedMessages());
    EXPECT_TRUE(transform.HasTransformChangedListener());
    EXPECT_TRUE(gameObject.WillHandleMessage(kMessageOnTransformChanged));
    EXPECT_FALSE(gameObject.WillHandleMessage(kMessageOnCollisionEnter));

    // The listener stays attached, so the zero comes from the mark and not from a missing
    // component. The mask is computed again only after the mark is set.
    gameObject.MarkBeingDestroyed();
    gameObject.RefreshSupportedMessages();
    EXPECT_EQ(0u, gameObject.GetSupportedMessages());
}

TEST_F(GameObjectTest, AddingAndRemovingComponentsIsAnnounced)
{
    GameObject& gameObject = MakeGameObject("n");
    AddTestComponent<TestListener>(gameObject);
    AddTestComponent<TestBehaviour>(gameObject);
    EXPECT_EQ((Events{"n.OnDidAddComponent(TestListener)", "n.OnDidAddComponent(TestBehaviour)"}),
              SceneEventsContaining("OnDid"));
    SceneEvents().clear();
    DestroyObjectChecked(gameObject.QueryComponent<TestBehaviour>());
    EXPECT_EQ((Events{"n.OnDidRemoveComponent(TestBehaviour)"}), SceneEventsContaining("OnDid"));
    // The transform and the listener are left.
    EXPECT_EQ(2, gameObject.GetComponentCount());
}

TEST_F(GameObjectTest, LayersAreZeroToThirtyOne)
{
    GameObject& gameObject = MakeGameObject("layer");
    // The second argument is the tag that prefixes this component's events, hence
    // "l.OnLayersChanged" below.
    AddTestComponent<TestListener>(gameObject, "l");
    LogCapture log;
    gameObject.SetLayer(31);
    EXPECT_EQ(31u, gameObject.GetLayer());
    EXPECT_EQ((Events{"l.OnLayersChanged"}), SceneEventsContaining("Layers"));
    // 32 is the first value past the range. The call logs, keeps layer 31 and sends no second
    // notification, so the count of layer events stays at 1.
    gameObject.SetLayer(32);
    EXPECT_EQ(31u, gameObject.GetLayer());
    EXPECT_EQ(1u, log.CountContaining(
                      "A game object can only be in one layer. The layer needs to be in the range [0...31]"));
    EXPECT_EQ(1u, SceneEventsContaining("Layers").size());
}

TEST_F(GameObjectTest, TheUnusedAssetSweepMarksComponentsAndTheirGameObject)
{
    GameObject& gameObject = MakeGameObject("swept");
    Transform& transform = gameObject.GetComponentTransform();
    TestListener& listener = AddTestComponent<TestListener>(gameObject);
    TestListener& other = AddTestComponent<TestListener>(MakeGameObject("other"));
    UnusedAssetCollector collector(false);
    collector.entries.push_back({&gameObject, GameObject::kClassID, gameObject.GetInstanceID()});
    collector.entries.push_back({&transform, Transform::kClassID, transform.GetInstanceID()});
    // Entered as a mesh: marked, but nothing it references is followed.
    collector.entries.push_back({&listener, 43, listener.GetInstanceID()});
    // The mapping is built from the entries, so they must all be in place before this call.
    // Marking looks objects up through it, and an object without an entry is passed over.
    collector.CreateObjectMapping();

    // Marks the transform (entry 1) and the listener (entry 2). Only entry 1 is put in the pending
    // list, because entry 2 was given class ID 43.
    gameObject.MarkComponentsReachable(collector);
    transform.MarkGameObjectReachable(collector);
    // The game object was already marked through its transform, so it is not queued again.
    // Otherwise pending would hold 0 twice.
    listener.MarkGameObjectReachable(collector);
    // Not a candidate (not in the table), and a detached component: nothing.
    other.MarkGameObjectReachable(collector);
    ProduceComponent<TestListener>().MarkGameObjectReachable(collector);
    MarkObjectReachable(0, collector);

    for (const UnusedAssetCollector::Entry& entry : collector.entries)
        EXPECT_TRUE(UnusedAssetCollector::IsMarked(entry)) << entry.instanceID;
    // Marking adds no entries: the other listener, the detached one and instance ID 0 leave the
    // table at its three candidates.
    EXPECT_EQ(3u, collector.entries.size());
    // The transform, then its game object (by entry index), wait to be followed.
    EXPECT_EQ((std::vector<uint32_t>{1, 0}), std::vector<uint32_t>(collector.pending.begin(), collector.pending.end()));
}

// ---- load-time repairs

TEST_F(GameObjectTest, AMissingTransformIsAddedFirstWithItsOwnMessageOnly)
{
    // The listener is the only component, at index 0. The repair has to put the new transform in
    // front of it, which moves the listener to index 1.
    GameObject& gameObject = BareGameObject("bare");
    gameObject.AddComponentWithoutNotification(&ProduceComponent<TestListener>());
    LogCapture log;
    gameObject.CheckConsistency();
    // Counts every captured message, so the repair may not also complain about the listener or
    // about the transform it has just added.
    EXPECT_EQ(1u, log.Count());
    EXPECT_TRUE(log.Contains("Transform component could not be found on game object. Adding one!"));
    ASSERT_EQ(2, gameObject.GetComponentCount());
    EXPECT_EQ(Transform::kClassID, gameObject.GetComponentClassIDAtIndex(0));
    EXPECT_EQ(TestListener::kClassID, gameObject.GetComponentClassIDAtIndex(1));
}

TEST_F(GameObjectTest, BrokenComponentListsAreRepaired)
{
    GameObject& gameObject = MakeGameObject("list");
    GameObject& other = MakeGameObject("other");
    TestListener& twice = AddTestComponent<TestListener>(gameObject);
    TestBehaviour& stray = AddTestComponent<TestBehaviour>(other);
    // Writing straight into the container skips the checks and links of a normal add. The list
    // grows to six entries: the transform, the listener twice, a component of another object, a
    // null pointer and a component without a game object.
    GameObject::Container& list = gameObject.GetComponentContainerInternal();
    list.push_back(GameObject::ComponentPair{TestListener::kClassID, &twice});
    list.push_back(GameObject::ComponentPair{TestBehaviour::kClassID, &stray});
    // With a null pointer, the class ID is all that is left to name the lost component. The
    // expected message turns 54 into Rigidbody.
    list.push_back(GameObject::ComponentPair{54, nullptr});
    TestListener& unlinked = ProduceComponent<TestListener>();
    list.push_back(GameObject::ComponentPair{TestListener::kClassID, &unlinked});

    LogCapture log;
    gameObject.CheckConsistency();
    EXPECT_EQ(1u, log.CountContaining(
                      "Object GameObject (named 'list') has multiple entries of the same TestListener component. "
                      "Removing it!"));
    EXPECT_EQ(1u, log.CountContaining("Component Rigidbody could not be loaded when loading game object. Cleaning up!"));
    EXPECT_EQ(1u, log.CountContaining("Failed to load component (TestBehaviour)! Removing it!"));
    EXPECT_EQ(1u, log.CountContaining("Component (TestListener) has a broken GameObject reference. Fixing!"));
    EXPECT_EQ(61u, stray.GetHideFlags());
    // Six entries shrink to three: the transform, the first listener entry and the unlinked
    // listener. A component that names another game object is dropped, while one that names none
    // is adopted and gets its link set. The survivors keep their order.
    ASSERT_EQ(3, gameObject.GetComponentCount());
    EXPECT_EQ(&twice, gameObject.GetComponentPtrAtIndex(1));
    EXPECT_EQ(&unlinked, gameObject.GetComponentPtrAtIndex(2));
    EXPECT_EQ(&gameObject, unlinked.GetGameObjectPtr());
}

TEST_F(GameObjectTest, AComponentTheGameObjectDoesNotListIsAppended)
{
    GameObject& gameObject = MakeGameObject("owner");
    TestListener& listener = ProduceComponent<TestListener>();
    // Sets only the link from the component to its game object. The owner's list knows nothing of
    // it, so here the component's own CheckConsistency closes the gap, by appending it after the
    // transform at index 0.
    listener.SetGameObjectInternal(&gameObject);
    LogCapture log;
    listener.CheckConsistency();
    EXPECT_EQ(1u, log.CountContaining("CheckConsistency: GameObject does not reference component TestListener. Fixing."));
    EXPECT_EQ(1, gameObject.GetComponentIndex(&listener));
}

TEST_F(GameObjectTest, ExtraTransformsAreMergedUnlessThePrefabIsPersistent)
{
    struct Case
    {
        const char* name;
        int secondClassID;
        bool persistent;
        // The persistent case carries -1 because it leaves the loop before this field is compared.
        int keptClassID;
        const char* message;
    } cases[] = {
        {"two transforms", Transform::kClassID, false, Transform::kClassID,
         "GameObject has multiple Transform components! Merged into single one."},
        {"transform then rect", UI::RectTransform::kClassID, false, UI::RectTransform::kClassID,
         "GameObject has multiple Transform components! Merged into single one."},
        {"prefab", Transform::kClassID, true, -1,
         "Prefab has multiple Transform components! Removing them automatically would not be safe."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GameObject& gameObject = MakeGameObject("merge");
        Transform& first = gameObject.GetComponentTransform();
        first.SetLocalPosition(Vector3f(1, 2, 3));
        Transform& extra =
            *static_cast<Transform*>(Object::Produce(c.secondClassID, 0, kMemBaseObject, kCreateDefault));
        gameObject.AddComponentWithoutNotification(&extra);
        // Differs from the first transform's (1, 2, 3), so the position check further down shows
        // whose values survived the merge.
        extra.SetLocalPosition(Vector3f(9, 9, 9));
        GameObject& childObject = MakeGameObject("child");
        // Hangs the child below the transform that is surplus, so the repair must carry over both
        // links: the child in the kept transform's list and the kept transform as the child's
        // parent.
        childObject.GetComponentTransform().SetParentInternal(&extra);
        gameObject.SetIsPersistent(c.persistent);

        LogCapture log;
        gameObject.CheckConsistency();
        EXPECT_EQ(1u, log.CountContaining(c.message));
        if (c.persistent)
        {
            EXPECT_EQ(2, gameObject.GetComponentCount());
            gameObject.SetIsPersistent(false);
            continue;
        }
        ASSERT_EQ(1, gameObject.GetComponentCount());
        Transform& kept = gameObject.GetComponentTransform();
        EXPECT_EQ(c.keptClassID, kept.GetClassID());
        // Same classes merge without values; a rectangle takes the plain transform's values.
        EXPECT_EQ(Vector3f(1, 2, 3), kept.GetLocalPosition());
        ASSERT_EQ(1, kept.GetChildrenCount());
        EXPECT_EQ(&childObject.GetComponentTransform(), &kept.GetChild(0));
        EXPECT_EQ(&kept, childObject.GetComponentTransform().GetParent());
    }
}

// The reverse of the "transform then rect" case above: there the rectangle is kept, here the plain
// transform added last wins. In both, the position comes from the transform that was there first.
TEST_F(GameObjectTest, AnExplicitTransformReplacesARectTransform)
{
    GameObject& gameObject = BareGameObject("rect");
    UI::RectTransform& rect = ProduceComponent<UI::RectTransform>();
    gameObject.AddComponentWithoutNotification(&rect);
    rect.SetLocalPosition(Vector3f(4, 5, 6));
    Transform& plain = ProduceComponent<Transform>();
    gameObject.AddComponentWithoutNotification(&plain);
    // What AddComponent asks when the added class is Transform.
    EXPECT_FALSE(gameObject.EnsureUniqueTransform(true, true));
    ASSERT_EQ(1, gameObject.GetComponentCount());
    EXPECT_EQ(&plain, gameObject.GetTransformComponent());
    EXPECT_EQ(Vector3f(4, 5, 6), plain.GetLocalPosition());
}

// ---- serialized form

TEST_F(GameObjectTest, SerializedFormVersionFour)
{
    GameObject& gameObject = MakeGameObject("Ab");
    gameObject.SetLayer(3);
    gameObject.SetTag(7);
    Transform& transform = gameObject.GetComponentTransform();

    dynamic_array<uint8_t> bytes = WriteObjectBytes(gameObject);
    const InstanceID transformID = transform.GetInstanceID();
    // The component list starts with a count of 1 and a class ID of 4, each in four bytes with the
    // lowest byte first. The loop below appends the instance ID in the same byte order.
    std::vector<uint8_t> expected = {1, 0, 0, 0, 4, 0, 0, 0};
    for (int i = 0; i < 4; ++i)
        expected.push_back(static_cast<uint8_t>(static_cast<uint32_t>(transformID) >> (8 * i)));
    expected.insert(expected.end(), 8, 0);                             // path ID
    expected.insert(expected.end(), {3, 0, 0, 0});                     // layer
    expected.insert(expected.end(), {2, 0, 0, 0, 'A', 'b', 0, 0});     // name, aligned
    expected.insert(expected.end(), {7, 0, 1});                        // tag, active
    EXPECT_EQ(expected, std::vector<uint8_t>(bytes.begin(), bytes.end()));

    // Copies leave the component list out.
    EXPECT_EQ(expected.size() - 20, WriteObjectBytes(gameObject, kDontTransferGameObjectLinks).size());

    GameObject& copy = BareGameObject("");
    ReadObjectBytes(copy, bytes);
    EXPECT_STREQ("Ab", copy.GetName());
    EXPECT_EQ(3u, copy.GetLayer());
    EXPECT_EQ(7, copy.GetTag());
    EXPECT_TRUE(copy.IsSelfActive());
    ASSERT_EQ(1, copy.GetComponentCount());
    EXPECT_EQ(&transform, copy.GetComponentPtrAtIndex(0));
    // Reading resolved the stored instance ID to the live transform, which still belongs to the
    // source object. Emptying the list leaves that transform listed by its real owner only.
    copy.GetComponentContainerInternal().clear();
}

TEST_F(GameObjectTest, StoredDataBeforeVersionFourActivatesPrefabs)
{
    // The registration is shared by the whole process, so it is done only when no conversion is
    // registered yet.
    if (GetRegisteredConversionCount() == 0)
        RegisterAllowedTypeConversions();
    GameObject& source = MakeGameObject("old");
    // The stored active flag is therefore false, and a target that reads as active can only owe it
    // to the handling of older versions.
    source.Deactivate();
    TypeTree tree;
    // The tree, the bytes and the reader all use the same flag. The tree describes the layout of
    // the bytes, so leaving out the component list in only one of them would make the two
    // disagree.
    GenerateTypeTree(source, tree, kDontTransferGameObjectLinks);
    EXPECT_EQ(4, tree.Root()->m_Version);
    dynamic_array<uint8_t> bytes = WriteObjectBytes(source, kDontTransferGameObjectLinks);
    struct Case
    {
        int version;
        bool persistent;
        bool active;
    } cases[] = {{3, true, true}, {3, false, false}, {4, true, false}};
    for (const Case& c : cases)
    {
        // Only the version number on the root node changes, while the bytes stay the same for each
        // case. Version 3 with a persistent target turns the stored false into true; version 3
        // without persistence and version 4 keep it false.
        tree.GetNode(tree.Root()).m_Version = static_cast<int16_t>(c.version);
        GameObject& target = BareGameObject("");
        // Has to come before the transfer, since the outcome depends on whether the target is
        // persistent while it is being read.
        target.SetIsPersistent(c.persistent);
        MemoryCacheReader cacher(bytes);
        ConvertingReadTransfer reader(tree.Root(), 0, bytes.size(), kDontTransferGameObjectLinks, kMemBaseObject);
        reader.SetupRead(cacher);
        target.VirtualRedirectTransfer(reader);
        reader.EndRead();
        EXPECT_STREQ("old", target.GetName());
        EXPECT_EQ(c.active, target.IsSelfActive()) << c.version << " " << c.persistent;
        target.SetIsPersistent(false);
    }
}

TEST_F(GameObjectTest, ADetachedComponentAnswersItsClassName)
{
    TestListener& listener = ProduceComponent<TestListener>();
    EXPECT_STREQ("TestListener", listener.GetName());
    // There is no game object to hold the name, so the call changes nothing and the class name is
    // still the answer.
    listener.SetName("renamed");
    EXPECT_STREQ("TestListener", listener.GetName());
    // With the game object link left out, this component has nothing else to store, so the result
    // is empty.
    EXPECT_EQ(0u, WriteObjectBytes(listener, kDontTransferGameObjectLinks).size());
}
}
