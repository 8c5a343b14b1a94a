#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Runtime/BaseClasses/ComponentRequirement.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Misc/ObjectLinkList.h"
#include "tests/support/SceneFixtures.h"

using namespace orvex::test;

namespace
{
// Checks the two-way invariant of every entry of the lists.
void ExpectConsistent(const std::vector<ObjectLinkList*>& lists)
{
    for (ObjectLinkList* list : lists)
        for (size_t i = 0; i < list->size(); ++i)
        {
            const ObjectLinkList::Entry& entry = (*list)[i];
            if (entry.backIndex == -1)
            {
                const ObjectLinkNode* node = static_cast<const ObjectLinkNode*>(entry.peer);
                EXPECT_EQ(list, node->GetList());
                EXPECT_EQ(static_cast<int32_t>(i), node->GetIndex());
            }
            else
            {
                const ObjectLinkList& peer = *static_cast<const ObjectLinkList*>(entry.peer);
                ASSERT_LT(static_cast<size_t>(entry.backIndex), peer.size());
                EXPECT_EQ(list, peer[static_cast<size_t>(entry.backIndex)].peer);
                EXPECT_EQ(static_cast<int32_t>(i), peer[static_cast<size_t>(entry.backIndex)].backIndex);
            }
        }
}

class ObjectLinkListTest : public SceneTest
{
};

TEST_F(ObjectLinkListTest, RemovingMovesTheLastEntryAndTellsItsPeer)
{
    ObjectLinkList controller, clipA, clipB, clipC;
    ObjectLinkList::LinkLists(controller, clipA);
    ObjectLinkList::LinkLists(controller, clipB);
    ObjectLinkList::LinkLists(controller, clipC);
    ObjectLinkList::LinkLists(clipC, clipA);
    ExpectConsistent({&controller, &clipA, &clipB, &clipC});

    // The last entry: only shortened.
    clipC.RemoveEntry(1);
    clipA.RemoveEntry(1);
    EXPECT_EQ(3u, controller.size());
    ExpectConsistent({&controller, &clipA, &clipB, &clipC});

    // The first of three: the third moves to position 0 and its peer follows.
    clipA.Clear();
    EXPECT_EQ(0u, clipA.size());
    ASSERT_EQ(2u, controller.size());
    EXPECT_EQ(&clipC, controller[0].peer);
    EXPECT_EQ(&clipB, controller[1].peer);
    ExpectConsistent({&controller, &clipB, &clipC});

    // Two lists linked twice clear cleanly.
    ObjectLinkList::LinkLists(clipB, clipC);
    clipB.Clear();
    ExpectConsistent({&controller, &clipB, &clipC});
    EXPECT_EQ(1u, clipC.size());
    // A list is never linked with itself.
    ObjectLinkList::LinkLists(clipB, clipB);
    EXPECT_EQ(0u, clipB.size());
}

TEST_F(ObjectLinkListTest, NodesLiveInOneListAtATime)
{
    ObjectLinkList first, second;
    ObjectLinkNode a, b, c;
    first.AddNode(a);
    first.AddNode(b);
    first.AddNode(c);
    second.AddNode(a);
    EXPECT_EQ(&second, a.GetList());
    EXPECT_EQ(0, a.GetIndex());
    ASSERT_EQ(2u, first.size());
    EXPECT_EQ(&c, first[0].peer);
    EXPECT_EQ(0, c.GetIndex());
    ExpectConsistent({&first, &second});

    b.Unlink();
    EXPECT_EQ(nullptr, b.GetList());
    EXPECT_EQ(-1, b.GetIndex());
    b.Unlink();
    first.Clear();
    EXPECT_EQ(nullptr, c.GetList());
    EXPECT_EQ(-1, c.GetIndex());

    // A node or list going away takes its links along.
    {
        ObjectLinkNode temporary;
        second.AddNode(temporary);
        auto list = std::make_unique<ObjectLinkList>();
        ObjectLinkList::LinkLists(*list, second);
        EXPECT_EQ(3u, second.size());
    }
    EXPECT_EQ(1u, second.size());
    ExpectConsistent({&second});
}

TEST_F(ObjectLinkListTest, MessagesWalkBackwardsAndStopWhenTheListIsCleared)
{
    GameObject& gameObject = MakeGameObject("users");
    TestListener& one = AddTestComponent<TestListener>(gameObject, "one");
    TestListener& two = AddTestComponent<TestListener>(MakeGameObject("b"), "two");
    TestListener& three = AddTestComponent<TestListener>(MakeGameObject("c"), "three");

    ObjectLinkList controller;
    ObjectLinkList userOne(&one), userThree(&three);
    ObjectLinkNode userTwo(&two);
    ObjectLinkNode notHandling(&gameObject);  // game objects do not handle the message
    ObjectLinkList::LinkLists(controller, userOne);
    controller.AddNode(userTwo);
    controller.AddNode(notHandling);
    ObjectLinkList::LinkLists(controller, userThree);

    SceneEvents().clear();
    controller.SendMessageToAll(kMessageOnDidAddComponent);
    EXPECT_EQ((std::vector<std::string>{"three.OnDidAddComponent(null)", "two.OnDidAddComponent(null)",
                                        "one.OnDidAddComponent(null)"}),
              SceneEvents());

    // A receiver that clears the sending list ends the walk; nobody hears twice.
    two.onDidAddComponent = [&](TestListener&) { controller.Clear(); };
    SceneEvents().clear();
    controller.SendMessageToAll(kMessageOnDidAddComponent);
    EXPECT_EQ((std::vector<std::string>{"three.OnDidAddComponent(null)", "two.OnDidAddComponent(null)"}),
              SceneEvents());
    EXPECT_EQ(0u, controller.size());
    EXPECT_EQ(0u, userOne.size());
    EXPECT_EQ(nullptr, userTwo.GetList());

    // A receiver that drops its own link: the walk goes on with the others.
    ObjectLinkList::LinkLists(controller, userOne);
    controller.AddNode(userTwo);
    ObjectLinkList::LinkLists(controller, userThree);
    two.onDidAddComponent = nullptr;
    three.onDidAddComponent = [&](TestListener&) { userThree.Clear(); };
    SceneEvents().clear();
    controller.SendMessageToAll(kMessageOnDidAddComponent);
    EXPECT_EQ((std::vector<std::string>{"three.OnDidAddComponent(null)", "two.OnDidAddComponent(null)",
                                        "one.OnDidAddComponent(null)"}),
              SceneEvents());
    EXPECT_EQ(2u, controller.size());
}

// ---- the requirement tables

TEST_F(ObjectLinkListTest, RequirementTablesCarryTheDeclaringClass)
{
    DestroyComponentRequirementTables();
    EXPECT_FALSE(HasComponentRequirementTables());
    CreateComponentRequirementTables();
    EXPECT_TRUE(HasComponentRequirementTables());

    // TextMesh requires Transform and MeshRenderer, both by its own rules.
    const RequiredComponentList textMesh = GetRequiredComponentsOfClass(ClassNameToID("TextMesh"));
    ASSERT_EQ(2u, textMesh.size());
    EXPECT_EQ(ClassNameToID("Transform"), textMesh[0].requiredClassID);
    EXPECT_EQ(ClassNameToID("TextMesh"), textMesh[0].declaringClassID);
    EXPECT_EQ(ClassNameToID("MeshRenderer"), textMesh[1].requiredClassID);

    // A derived class inherits its base's rule, declared by the base.
    const RequiredComponentList hinge = GetRequiredComponentsOfClass(ClassNameToID("HingeJoint"));
    ASSERT_EQ(1u, hinge.size());
    EXPECT_EQ(ClassNameToID("Rigidbody"), hinge[0].requiredClassID);
    EXPECT_EQ(ClassNameToID("Joint"), hinge[0].declaringClassID);
    const RequiredComponentList meshRenderer = GetRequiredComponentsOfClass(ClassNameToID("MeshRenderer"));
    ASSERT_EQ(1u, meshRenderer.size());
    EXPECT_EQ(ClassNameToID("Renderer"), meshRenderer[0].declaringClassID);

    // A class without requirements has an empty entry; IDs outside the
    // class-ID range answer an empty list too.
    EXPECT_TRUE(GetRequiredComponentsOfClass(ClassNameToID("Animation")).empty());
    EXPECT_TRUE(GetRequiredComponentsOfClass(-5).empty());
    EXPECT_TRUE(GetRequiredComponentsOfClass(100000).empty());

    // The object model's own lookups read the same tables.
    EXPECT_TRUE(DoesComponentRequire(ClassNameToID("HingeJoint"), ClassNameToID("Rigidbody")));
    EXPECT_EQ(2u, GetRequiredComponents(ClassNameToID("TextMesh")).size());

    // Destroyed tables are made again on the next request.
    DestroyComponentRequirementTables();
    EXPECT_EQ(2u, GetRequiredComponentsOfClass(ClassNameToID("Cloth")).size());
    EXPECT_TRUE(HasComponentRequirementTables());
}
}
