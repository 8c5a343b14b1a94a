#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/BaseClasses/UserList.h"
#include "tests/support/SceneFixtures.h"

namespace user_list_tests
{
using orvex::test::SceneEvents;
using orvex::test::TestListener;

// Listeners, each with a node in the asset's users list.
class UserListTest : public orvex::test::SceneTest
{
protected:
    TestListener& Listener(const std::string& tag)
    {
        GameObject& go = orvex::test::MakeGameObject(tag.c_str());
        TestListener& listener = orvex::test::AddTestComponent<TestListener>(go, tag);
        nodes.push_back(std::make_unique<UserListNode>(&listener));
        return listener;
    }
    UserListNode& NodeOf(size_t i) { return *nodes[i]; }
    void AddListeners(std::initializer_list<const char*> tags)
    {
        for (const char* tag : tags)
        {
            Listener(tag);
            users.AddUser(*nodes.back());
        }
    }

    std::vector<std::unique_ptr<UserListNode>> nodes;
    UserList users{nullptr};
};

TEST_F(UserListTest, NodesAndListsLinkBothWays)
{
    AddListeners({"a", "b", "c"});
    EXPECT_EQ(3u, users.GetCount());
    EXPECT_EQ(2, NodeOf(2).GetIndex());
    // The last entry moves into a removed one's place and its node follows.
    UserList::RemoveUser(NodeOf(0));
    EXPECT_FALSE(NodeOf(0).IsLinked());
    EXPECT_EQ(-1, NodeOf(0).GetIndex());
    EXPECT_EQ(0, NodeOf(2).GetIndex());
    EXPECT_EQ(&users, NodeOf(2).GetList());
    UserList::RemoveUser(NodeOf(0));  // not linked: nothing
    EXPECT_EQ(2u, users.GetCount());

    // Adding a node links it to one list only.
    UserList other(nullptr);
    other.AddUser(NodeOf(1));
    EXPECT_EQ(1u, users.GetCount());
    EXPECT_EQ(&other, NodeOf(1).GetList());
    EXPECT_EQ(users.GetUserOwner(0), NodeOf(2).GetOwner());

    // A node that goes unlinks itself.
    nodes[2].reset();
    EXPECT_EQ(0u, users.GetCount());
    other.LinkBoth(other);
    EXPECT_EQ(1u, other.GetCount());
}

TEST_F(UserListTest, UsersThatLeaveDuringDeliveryAreNotToldTwiceOrAfterLeaving)
{
    AddListeners({"a", "b", "c", "d"});
    // Told last to first: d, c, b, a. b leaves when told; c takes a, not told
    // yet, out of the list.
    TestListener* a = static_cast<TestListener*>(NodeOf(0).GetOwner());
    static_cast<TestListener*>(NodeOf(1).GetOwner())->onAnimationMessage = [this](TestListener&) {
        UserList::RemoveUser(NodeOf(1));
    };
    static_cast<TestListener*>(NodeOf(2).GetOwner())->onAnimationMessage = [this](TestListener&) {
        UserList::RemoveUser(NodeOf(0));
    };
    SceneEvents().clear();
    users.SendMessage(kMessageOnDidModifyAvatar);
    EXPECT_EQ(0u, orvex::test::SceneEventsContaining(a->tag + ".").size());
    for (const char* tag : {"b", "c", "d"})
        EXPECT_LE(1u, orvex::test::SceneEventsContaining(std::string(tag) + ".OnDidModifyAvatar").size()) << tag;
    EXPECT_EQ(2u, users.GetCount());

    // Users that leave themselves: everyone is told exactly once.
    SceneEvents().clear();
    users.SendMessage(kMessageOnDidModifyAvatar);
    EXPECT_EQ((std::vector<std::string>{"c.OnDidModifyAvatar", "d.OnDidModifyAvatar"}), SceneEvents());
    SceneEvents().clear();
    UserList everyone(nullptr);
    for (size_t i = 0; i < nodes.size(); ++i)
        everyone.AddUser(NodeOf(i));
    static_cast<TestListener*>(NodeOf(2).GetOwner())->onAnimationMessage = [this](TestListener&) {
        UserList::RemoveUser(NodeOf(2));
    };
    everyone.SendMessage(kMessageOnDidModifyMotion);
    EXPECT_EQ((std::vector<std::string>{"d.OnDidModifyMotion", "c.OnDidModifyMotion", "b.OnDidModifyMotion",
                                        "a.OnDidModifyMotion"}),
              SceneEvents());
}

TEST_F(UserListTest, ClearRemovesEveryLinkFromItsPartnerFirst)
{
    TestListener& user = Listener("user");
    UserList controller(&user);
    UserList clipA(nullptr), clipB(nullptr), unrelated(nullptr);
    controller.LinkBoth(clipA);
    unrelated.LinkBoth(clipB);
    controller.LinkBoth(clipB);
    controller.AddUser(NodeOf(0));
    ASSERT_EQ(2u, clipB.GetCount());
    EXPECT_EQ(&user, clipA.GetUserOwner(0));

    controller.Clear();
    EXPECT_EQ(0u, controller.GetCount());
    EXPECT_EQ(0u, clipA.GetCount());
    EXPECT_FALSE(NodeOf(0).IsLinked());
    // The link that stays is still whole on both sides: the clip tells the
    // unrelated list's owner, and clearing that list empties the clip.
    ASSERT_EQ(1u, clipB.GetCount());
    unrelated.Clear();
    EXPECT_EQ(0u, clipB.GetCount());

    // A list that goes removes its links from the partners that stay.
    {
        UserList going(nullptr);
        going.LinkBoth(clipA);
        going.AddUser(NodeOf(0));
    }
    EXPECT_EQ(0u, clipA.GetCount());
    EXPECT_FALSE(NodeOf(0).IsLinked());
    // The owner of a linked list hears of the clip's change.
    controller.LinkBoth(clipA);
    SceneEvents().clear();
    clipA.SendMessage(kMessageOnDidModifyMotion);
    EXPECT_EQ((std::vector<std::string>{"user.OnDidModifyMotion"}), SceneEvents());
}
}
