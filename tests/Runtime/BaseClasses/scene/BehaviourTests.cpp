#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/BaseClasses/Behaviour.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "tests/support/SceneFixtures.h"

using namespace orvex::test;

namespace
{
typedef std::vector<std::string> Events;

class BehaviourTest : public SceneTest
{
protected:
    TestBehaviour& Make(const char* name, int order = 0, bool fixed = false, bool late = false)
    {
        GameObject& gameObject = MakeGameObject(name);
        // Joins with what it is told before it is added.
        gameObject.Deactivate();
        TestBehaviour& behaviour = AddTestComponent<TestBehaviour>(gameObject);
        behaviour.executionOrder = order;
        behaviour.joinsFixedUpdate = fixed;
        behaviour.joinsLateUpdate = late;
        gameObject.Activate();
        return behaviour;
    }
    Events RunUpdate()
    {
        SceneEvents().clear();
        GetBehaviourManager().Update();
        return SceneEventsContaining("Update");
    }
};

TEST_F(BehaviourTest, LowerOrdersFirstThenJoiningOrder)
{
    Make("a");
    Make("b", -1);
    Make("c");
    EXPECT_EQ((Events{"b.Update", "a.Update", "c.Update"}), RunUpdate());
}

TEST_F(BehaviourTest, JoinsAndLeavesDuringARun)
{
    TestBehaviour& a = Make("a");
    TestBehaviour& b = Make("b");
    TestBehaviour& c = Make("c");
    TestBehaviour& late = Make("late");
    late.SetEnabled(false);
    // a switches itself off and b off before b's turn, and late on.
    a.onUpdate = [&](TestBehaviour& self) {
        self.SetEnabled(false);
        b.SetEnabled(false);
        late.SetEnabled(true);
    };
    EXPECT_EQ((Events{"a.Update", "c.Update"}), RunUpdate());
    a.onUpdate = nullptr;
    EXPECT_EQ((Events{"c.Update", "late.Update"}), RunUpdate());
    // One that leaves and joins again moves to the end.
    b.SetEnabled(true);
    c.SetEnabled(false);
    c.SetEnabled(true);
    EXPECT_EQ((Events{"late.Update", "b.Update", "c.Update"}), RunUpdate());
}

TEST_F(BehaviourTest, DestroyedDuringARun)
{
    TestBehaviour& a = Make("a");
    TestBehaviour& b = Make("b");
    Make("c");
    a.onUpdate = [&](TestBehaviour&) { DestroyObjectChecked(&b.GetGameObject()); };
    EXPECT_EQ((Events{"a.Update", "c.Update"}), RunUpdate());
}

TEST_F(BehaviourTest, FixedAndLateManagersCallTheirOwnOperations)
{
    Make("both", 0, true, true);
    SceneEvents().clear();
    GetFixedBehaviourManager().Update();
    GetLateBehaviourManager().Update();
    GetUpdateManager().Update();
    EXPECT_EQ((Events{"both.FixedUpdate", "both.LateUpdate"}), SceneEventsContaining("Update"));
}

TEST_F(BehaviourTest, EnabledAndActiveDecideMembership)
{
    TestBehaviour& detached = *static_cast<TestBehaviour*>(
        Object::Produce(TestBehaviour::kClassID, 0, kMemBaseObject, kCreateDefault));
    EXPECT_TRUE(detached.GetEnabled());
    EXPECT_FALSE(detached.IsAddedToManager());
    detached.SetEnabled(false);
    detached.SetEnabled(true);
    EXPECT_FALSE(detached.IsAddedToManager());

    TestBehaviour& behaviour = Make("b");
    GameObject& gameObject = behaviour.GetGameObject();
    gameObject.Deactivate();
    behaviour.SetEnabled(false);
    SceneEvents().clear();
    behaviour.SetEnabled(true);
    EXPECT_FALSE(behaviour.IsAddedToManager());
    EXPECT_TRUE(SceneEvents().empty());
    gameObject.Activate();
    EXPECT_TRUE(behaviour.IsAddedToManager());
    SceneEvents().clear();
    behaviour.SetEnabled(true);
    EXPECT_TRUE(SceneEvents().empty());
    EXPECT_EQ((Events{"b.Update"}), RunUpdate());
}

TEST_F(BehaviourTest, TheEnabledFlagTakesFourBytes)
{
    TestBehaviour& behaviour = Make("b");
    dynamic_array<uint8_t> enabled = WriteObjectBytes(behaviour, kDontTransferGameObjectLinks);
    EXPECT_EQ((std::vector<uint8_t>{1, 0, 0, 0}), std::vector<uint8_t>(enabled.begin(), enabled.end()));
    behaviour.SetEnabled(false);
    dynamic_array<uint8_t> bytes = WriteObjectBytes(behaviour, kDontTransferGameObjectLinks);
    ASSERT_EQ(4u, bytes.size());
    EXPECT_EQ(0, bytes[0]);
    bytes[0] = 1;
    ReadObjectBytes(behaviour, bytes, kDontTransferGameObjectLinks);
    EXPECT_TRUE(behaviour.GetEnabled());
}
}
