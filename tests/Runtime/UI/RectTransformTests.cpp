// The rectangle transform over real game objects: its rectangle and pivot in
// the parent's rectangle, the approximate setters, the change notices
// (deepest first, an unchanged branch stops), outside moves, a change of
// parent that keeps the world position, removal and the stored form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/UI/RectTransform.h"
#include "tests/support/SceneFixtures.h"

using namespace orvex::test;
using UI::RectTransform;

namespace
{
// The listener is tagged with the object's name, so a recorded notice reads
// "inner.OnRectTransformDimensionsChange". Tests can therefore check both who was told and in what
// order. Creating and attaching nodes can also record events, so a test that compares the list
// empties it after building its tree.
class RectTransformTest : public SceneTest
{
protected:
    // A game object with a rectangle transform (and a listener tagged with
    // its name), under parent when given.
    static RectTransform& Rect(const char* name, Transform* parent = nullptr)
    {
        GameObject& gameObject = *CreateGameObjectWithComponents(name, "RectTransform", nullptr);
        AddTestComponent<TestListener>(gameObject, name);
        // The cast is unchecked. It holds because the object was just created with a RectTransform
        // as its transform component.
        RectTransform& rect = static_cast<RectTransform&>(gameObject.GetComponentTransform());
        if (parent != nullptr)
            rect.SetParent(parent, Transform::kNoOptions);
        return rect;
    }
    // A root whose rectangle is (0, 0, w, h): pivot at its lower left.
    static RectTransform& Root(float w, float h)
    {
        RectTransform& root = Rect("root");
        // A rectangle is measured from its own pivot, so pivot (0, 0) makes it start at (0, 0)
        // instead of at minus half its size.
        root.SetPivot(Vector2f(0.0f, 0.0f));
        root.SetSizeDelta(Vector2f(w, h));
        return root;
    }
    static std::vector<std::string> Notices(const char* message = "OnRectTransformDimensionsChange")
    {
        return SceneEventsContaining(message);
    }
};

// The checks are non-fatal, so one call reports every field that differs. They allow the few units
// of float rounding that EXPECT_FLOAT_EQ accepts.
void ExpectRect(const Rectf& expected, const Rectf& got)
{
    EXPECT_FLOAT_EQ(expected.x, got.x);
    EXPECT_FLOAT_EQ(expected.y, got.y);
    EXPECT_FLOAT_EQ(expected.width, got.width);
    EXPECT_FLOAT_EQ(expected.height, got.height);
}

TEST_F(RectTransformTest, RectangleAndPivotFollowTheParentsRectangle)
{
    RectTransform& root = Root(200, 100);
    ExpectRect(Rectf(0, 0, 200, 100), root.GetRect());

    // Defaults: both anchors at the parent's centre (100, 50).
    RectTransform& child = Rect("child", &root);
    // The default size is 100 x 100 with the pivot in the middle: (100, 50) minus half the size
    // gives the corner (50, 0).
    ExpectRect(Rectf(50, 0, 100, 100), child.CalculateRectInParentSpace());
    EXPECT_EQ(Vector3f(100, 50, 0), child.CalculatePivotPositionInParentSpace());
    // The same rectangle measured from its own pivot: the corner lies at -0.5 * 100 on both axes.
    ExpectRect(Rectf(-50, -50, 100, 100), child.GetRect());
    EXPECT_EQ(Vector3f(100, 50, 0), child.GetLocalPosition());

    // Stretched over the parent, 10 in from each side.
    child.SetAnchorMin(Vector2f(0, 0));
    child.SetAnchorMax(Vector2f(1, 1));
    // The size is the anchor span times the parent's size plus the size delta. With anchors 0 and
    // 1 that is 200 - 20 = 180 wide and 100 - 20 = 80 high.
    child.SetSizeDelta(Vector2f(-20, -20));
    EXPECT_FLOAT_EQ(180.0f, child.GetRect().width);
    EXPECT_FLOAT_EQ(80.0f, child.GetRect().height);

    // Under a plain transform the parent rectangle is zeros: the anchored
    // position is the pivot's local position.
    GameObject& plain = MakeGameObject("plain");
    RectTransform& loose = Rect("loose", &plain.GetComponentTransform());
    // The uneven anchor must have no effect here: 0.2 and 0.7 of a zero-sized parent are both 0,
    // which leaves just (7, 9).
    loose.SetAnchorMin(Vector2f(0.2f, 0.7f));
    loose.SetAnchoredPosition(Vector2f(7, 9));
    EXPECT_EQ(Vector3f(7, 9, 0), loose.GetLocalPosition());
}

TEST_F(RectTransformTest, NearlyEqualValuesChangeNothingAndNoticesComeDeepestFirst)
{
    RectTransform& root = Root(200, 100);
    RectTransform& stretched = Rect("stretched", &root);
    stretched.SetAnchorMin(Vector2f(0, 0));
    stretched.SetAnchorMax(Vector2f(1, 1));
    stretched.SetSizeDelta(Vector2f(0, 0));
    RectTransform& inner = Rect("inner", &stretched);
    inner.SetAnchorMin(Vector2f(0, 0));
    inner.SetAnchorMax(Vector2f(1, 1));
    inner.SetSizeDelta(Vector2f(0, 0));
    // Both of its anchors stay at the parent's centre, so the span between them is 0 and the size
    // remains 100 x 100 whatever the root does.
    RectTransform& fixed = Rect("fixed", &root);  // its size does not follow the parent
    RectTransform& below = Rect("below", &fixed);
    (void)below;
    // Building the tree may already have recorded notices. Without this the exact comparisons
    // below would count them too.
    SceneEvents().clear();

    // The float nearest 200.00005 really differs from 200, so the setter has to compare with a
    // tolerance. The old value must stay exactly as stored, not drift by the small step.
    root.SetSizeDelta(Vector2f(200.00005f, 100.0f));
    EXPECT_TRUE(Notices().empty()) << "within 8e-5: no change";
    EXPECT_EQ(200.0f, root.GetSizeDelta().x);

    root.SetSizeDelta(Vector2f(300, 100));
    // The list is compared whole, so it also proves that neither "fixed" nor "below" was told: the
    // walk ends at a node whose size did not change and skips its children.
    EXPECT_EQ((std::vector<std::string>{"inner.OnRectTransformDimensionsChange",
                                        "stretched.OnRectTransformDimensionsChange",
                                        "root.OnRectTransformDimensionsChange"}),
              Notices());
    // The new width passes down two stretched levels: 300 + 0 for "stretched", then 300 + 0 for
    // "inner".
    EXPECT_FLOAT_EQ(300.0f, inner.GetRect().width);
    EXPECT_EQ(Vector3f(150, 50, 0), fixed.GetLocalPosition()) << "moved with the centre, not told";
}

TEST_F(RectTransformTest, OutsideMovesBecomeTheAnchoredPositionAndOwnMovesAreIgnored)
{
    RectTransform& root = Root(200, 100);
    RectTransform& child = Rect("child", &root);
    // The anchors sit at the parent's centre (100, 50), so a local position of (110, 60) becomes
    // the anchored position (10, 10). The z of 3 has no anchored counterpart and must survive as
    // it is.
    child.SetLocalPosition(Vector3f(110, 60, 3));
    EXPECT_FLOAT_EQ(10.0f, child.GetAnchoredPosition().x);
    EXPECT_FLOAT_EQ(10.0f, child.GetAnchoredPosition().y);
    EXPECT_EQ(Vector3f(110, 60, 3), child.GetLocalPosition());
    ExpectRect(Rectf(-50, -50, 100, 100), child.GetRect());

    // The rectangle's own move (0x41) leaves the anchored position alone.
    child.OnTransformChanged(Transform::kPositionChanged | Transform::kPassedOnChange);
    EXPECT_FLOAT_EQ(10.0f, child.GetAnchoredPosition().x);
}

TEST_F(RectTransformTest, AMoveKeepingTheWorldPositionKeepsSizeAndPlace)
{
    RectTransform& first = Root(200, 100);
    RectTransform& second = Rect("second");
    second.SetPivot(Vector2f(0, 0));
    second.SetSizeDelta(Vector2f(400, 300));
    second.SetLocalPosition(Vector3f(-50, 20, 0));
    RectTransform& child = Rect("child", &first);
    child.SetAnchorMin(Vector2f(0, 0));
    child.SetAnchorMax(Vector2f(1, 1));
    child.SetSizeDelta(Vector2f(-20, -20));
    // Size and world position are copied out before the move, because the same child is measured
    // again afterwards.
    const Rectf before = child.GetRect();
    const Vector3f world = child.GetPosition();

    // Keeping the world position has to hold although the new parent differs in size and also sits
    // at (-50, 20). The child's pivot at world (100, 50) becomes (150, 30) in the new parent's
    // space.
    ASSERT_TRUE(child.SetParent(&second, Transform::kWorldPositionStays));
    const Rectf after = child.GetRect();
    EXPECT_FLOAT_EQ(before.width, after.width);
    EXPECT_FLOAT_EQ(before.height, after.height);
    EXPECT_NEAR(world.x, child.GetPosition().x, 1e-3f);
    EXPECT_NEAR(world.y, child.GetPosition().y, 1e-3f);
    // The anchors still span the whole parent, so the delta must make up the difference: 180 - 400
    // = -220.
    EXPECT_FLOAT_EQ(400.0f - 180.0f, -child.GetSizeDelta().x) << "the stretch absorbs the new parent's size";
}

TEST_F(RectTransformTest, RemovalIsBroadcastToTheNodeThenEachSubtree)
{
    RectTransform& root = Root(100, 100);
    RectTransform& a = Rect("a", &root);
    Rect("a1", &a);
    Rect("b", &root);
    SceneEvents().clear();
    // Here a parent is told before its children, the reverse of the dimension notices. The subtree
    // of "a" is finished, "a1" included, before its sibling "b" is reached.
    root.Deactivate(1);
    EXPECT_EQ((std::vector<std::string>{"root.OnRectTransformRemoved", "a.OnRectTransformRemoved",
                                        "a1.OnRectTransformRemoved", "b.OnRectTransformRemoved"}),
              Notices("OnRectTransformRemoved"));
}

TEST_F(RectTransformTest, TheStoredFormKeepsTheFiveValues)
{
    // The ten numbers all differ, so two values swapped in the stored form would show up in the
    // comparisons.
    RectTransform& rect = Rect("stored");
    rect.SetAnchorMin(Vector2f(0.1f, 0.2f));
    rect.SetAnchorMax(Vector2f(0.3f, 0.4f));
    rect.SetAnchoredPosition(Vector2f(5, 6));
    rect.SetSizeDelta(Vector2f(7, 8));
    rect.SetPivot(Vector2f(0.9f, 1.0f));
    dynamic_array<uint8_t> bytes = WriteObjectBytes(rect);
    RectTransform& copy = Rect("copy");
    // The target starts with default values, so whatever matches afterwards must have come from
    // the bytes.
    ReadObjectBytes(copy, bytes);
    EXPECT_EQ(Vector2f(0.1f, 0.2f), copy.GetAnchorMin());
    EXPECT_EQ(Vector2f(0.3f, 0.4f), copy.GetAnchorMax());
    EXPECT_EQ(Vector2f(5, 6), copy.GetAnchoredPosition());
    EXPECT_EQ(Vector2f(7, 8), copy.GetSizeDelta());
    EXPECT_EQ(Vector2f(0.9f, 1.0f), copy.GetPivot());
    // Ten floats after the transform's own data.
    dynamic_array<uint8_t> plain = WriteObjectBytes(MakeGameObject("plain").GetComponentTransform());
    // Five values of two 4-byte floats each make 5 * 2 * 4 = 40 bytes.
    EXPECT_EQ(plain.size() + 40, bytes.size());
}
}
