// The canvas group: its stored form, the alpha kept in [0, 1], the notice
// its subtree gets when it is switched or moved, and the alpha product a
// renderer or canvas reads on its way up.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/UI/CanvasGroup.h"
#include "Runtime/UI/CanvasManager.h"
#include "tests/support/SceneFixtures.h"

using namespace orvex::test;
using UI::CanvasGroup;

namespace
{
// In place of the placeholder, before the engine registers its classes.
const bool g_UIClassesRegistered = (UI::RegisterUIModuleClasses(), true);

// Nodes from this fixture carry a TestListener that logs each message under the node's name, as
// "a1.OnCanvasGroupChanged", so a test can compare who was told and in what order.
class CanvasGroupTest : public SceneTest
{
protected:
    static GameObject& Node(const char* name, GameObject* parent = nullptr)
    {
        GameObject& gameObject = MakeGameObject(name, parent != nullptr ? &parent->GetComponentTransform() : nullptr);
        AddTestComponent<TestListener>(gameObject, name);
        return gameObject;
    }
    static CanvasGroup& Group(GameObject& gameObject, float alpha, bool ignoreParents = false)
    {
        // The cast is unchecked and holds while kClassID makes the real class; the first test
        // asserts that through IsDerivedFrom.
        auto& group = *static_cast<CanvasGroup*>(AddComponent(gameObject, CanvasGroup::kClassID));
        group.SetAlpha(alpha);
        group.SetIgnoreParentGroups(ignoreParents);
        return group;
    }
};

TEST_F(CanvasGroupTest, TheAlphaStaysInsideZeroToOneAndTheStoredFormKeepsEveryField)
{
    GameObject& gameObject = Node("g");
    CanvasGroup& group = Group(gameObject, 1.0f);
    ASSERT_TRUE(::IsDerivedFrom(group.GetClassID(), Behaviour::kClassID)) << "the real class, not its placeholder";
    const float cases[][2] = {{1.5f, 1.0f}, {-0.2f, 0.0f}, {0.25f, 0.25f}};
    for (const auto& c : cases)
    {
        group.SetAlpha(c[0]);
        EXPECT_EQ(c[1], group.GetAlpha()) << c[0];
    }
    EXPECT_TRUE(group.GetInteractable());
    EXPECT_TRUE(group.GetBlocksRaycasts());

    group.SetAlpha(0.5f);
    group.SetIgnoreParentGroups(true);
    dynamic_array<uint8_t> bytes = WriteObjectBytes(group);
    // The copy starts at alpha 1 and not ignoring its parents, the opposite of what was written,
    // so the two checks below pass on values that came from the bytes.
    CanvasGroup& copy = Group(Node("copy"), 1.0f);
    ReadObjectBytes(copy, bytes);
    EXPECT_EQ(0.5f, copy.GetAlpha());
    EXPECT_TRUE(copy.GetIgnoreParentGroups());
    // After the behaviour's enabled byte (padded to 4): the float, three
    // bytes and one pad byte.
    const size_t alphaAt = bytes.size() - 8;
    float stored = 0.0f;
    std::memcpy(&stored, bytes.data() + alphaAt, 4);
    EXPECT_EQ(0.5f, stored);
    // Interactable and blocks-raycasts are still on from the start and ignore-parents was set
    // above, hence three ones; the zero is the pad.
    EXPECT_EQ((std::vector<uint8_t>{1, 1, 1, 0}), std::vector<uint8_t>(bytes.end() - 4, bytes.end()));
}

TEST_F(CanvasGroupTest, SwitchingOrMovingAGroupTellsItsWholeSubtree)
{
    GameObject& top = Node("top");
    GameObject& a = Node("a", &top);
    Node("a1", &a);
    Node("b", &top);
    GameObject& elsewhere = Node("elsewhere");
    CanvasGroup& group = Group(top, 0.5f);
    // Building the tree may log notices too, so the log is emptied right before each action under
    // test.
    SceneEvents().clear();
    group.SetEnabled(false);
    EXPECT_EQ((std::vector<std::string>{"top.OnCanvasGroupChanged", "a.OnCanvasGroupChanged",
                                        "a1.OnCanvasGroupChanged", "b.OnCanvasGroupChanged"}),
              SceneEventsContaining("OnCanvasGroupChanged"))
        << "the node, then each child subtree";
    SceneEvents().clear();
    group.SetEnabled(true);
    // Four nodes told twice make the 8. The new parent has a listener as well, so a notice that
    // leaked up to it would raise the count.
    top.GetComponentTransform().SetParent(&elsewhere.GetComponentTransform(), Transform::kNoOptions);
    EXPECT_EQ(8u, SceneEventsContaining("OnCanvasGroupChanged").size()) << "enabled, then moved";
    SceneEvents().clear();
    top.Deactivate();
    group.NotifyChildren();
    EXPECT_TRUE(SceneEventsContaining("OnCanvasGroupChanged").empty()) << "an inactive game object tells nobody";
}

TEST_F(CanvasGroupTest, AlphaMultipliesUpToTheStopAndAnIgnoringGroupEndsTheWalk)
{
    GameObject& root = Node("root");
    GameObject& middle = Node("middle", &root);
    GameObject& leaf = Node("leaf", &middle);
    Group(root, 0.5f);
    CanvasGroup& mid = Group(middle, 0.4f);
    Group(leaf, 0.5f);
    // Starts true so that the EXPECT_FALSE below proves the call writes the flag even when nothing
    // stops the walk.
    bool stopped = true;
    // 0.5 (leaf) * 0.4 (middle) * 0.5 (root) = 0.1; with root as the stop, 0.5 * 0.4 = 0.2.
    EXPECT_FLOAT_EQ(0.1f, UI::CalculateGroupAlpha(leaf.GetComponentTransform(), nullptr, stopped));
    EXPECT_FALSE(stopped);
    EXPECT_FLOAT_EQ(0.2f, UI::CalculateGroupAlpha(leaf.GetComponentTransform(), &root.GetComponentTransform(), stopped))
        << "the stop's own group is not counted";
    mid.SetEnabled(false);
    // 0.5 * 0.5: the walk passes the disabled middle group and still reaches the root.
    EXPECT_FLOAT_EQ(0.25f, UI::CalculateGroupAlpha(leaf.GetComponentTransform(), nullptr, stopped)) << "disabled: skipped";
    mid.SetEnabled(true);
    mid.SetIgnoreParentGroups(true);
    // An ignoring group still counts its own alpha: 0.5 * 0.4 = 0.2, without the root's 0.5. The
    // product equals the one with a stop at the root, so the flag tells the two cases apart.
    EXPECT_FLOAT_EQ(0.2f, UI::CalculateGroupAlpha(leaf.GetComponentTransform(), nullptr, stopped));
    EXPECT_TRUE(stopped);
}
}
