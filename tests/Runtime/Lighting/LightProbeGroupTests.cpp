#include <gtest/gtest.h>

#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Lighting/LightProbeGroup.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/SceneFixtures.h"

using namespace orvex::test;

namespace
{
class LightProbeGroupTest : public SceneTest
{
protected:
    LightProbeGroup& MakeGroup(const char* name)
    {
        GameObject& gameObject = MakeGameObject(name);
        return *static_cast<LightProbeGroup*>(AddComponent(gameObject, LightProbeGroup::kClassID));
    }
    static std::vector<LightProbeGroup*> Listed()
    {
        std::vector<LightProbeGroup*> groups;
        for (ListNode<LightProbeGroup>& node : GetLightProbeGroupList())
            groups.push_back(node.GetData());
        return groups;
    }
};

TEST_F(LightProbeGroupTest, EnabledGroupsAreListedNewestFirstAndOnce)
{
    ASSERT_TRUE(Listed().empty());
    LightProbeGroup& a = MakeGroup("a");
    LightProbeGroup& b = MakeGroup("b");
    EXPECT_EQ(Listed(), (std::vector<LightProbeGroup*>{&b, &a}));

    // Enabled again while listed: moved to the front, not listed twice.
    a.AddToManager();
    EXPECT_EQ(Listed(), (std::vector<LightProbeGroup*>{&a, &b}));

    b.SetEnabled(false);
    EXPECT_EQ(Listed(), (std::vector<LightProbeGroup*>{&a}));
    b.RemoveFromManager();  // not listed: nothing changes
    EXPECT_EQ(Listed(), (std::vector<LightProbeGroup*>{&a}));
    a.GetGameObject().SetActive(false);
    EXPECT_TRUE(Listed().empty());
    a.GetGameObject().SetActive(true);
    EXPECT_EQ(Listed(), (std::vector<LightProbeGroup*>{&a}));
}

// The destructor unlinks: a group freed while listed leaves the list whole
// (under the address sanitizer a dangling link would fail the walk).
TEST_F(LightProbeGroupTest, AGroupDestroyedWhileListedLeavesNoLink)
{
    LightProbeGroup& a = MakeGroup("a");
    {
        OwnedObject<LightProbeGroup> loose(kMemBaseObject, kCreateDefault);
        loose->AddToManager();
        EXPECT_EQ(Listed(), (std::vector<LightProbeGroup*>{loose.object, &a}));
    }
    EXPECT_EQ(Listed(), (std::vector<LightProbeGroup*>{&a}));
}
}
