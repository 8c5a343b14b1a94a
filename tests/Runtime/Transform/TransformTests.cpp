/*
 * Builds small scenes with the fixture and checks how Transform keeps its hierarchy, local values,
 * cached world matrices and change events consistent. Nodes made with Node carry a listener that
 * records into the shared SceneEvents log, while Plain ones record nothing; event tests clear the
 * log after set-up, so the comparison sees just the step under test. Logs are compared whole, so
 * order and change mask both matter: 11 stands for all local values, 9 for position and scale, and
 * 32 is added by a parent change. Cache tests read a world matrix first, because an invalidation
 * can be seen only on a filled cache. The last tests feed damaged hierarchies, paths and
 * serialized bytes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneFixtures.h"

using namespace orvex::test;

namespace
{
typedef std::vector<std::string> Events;

class TransformTest : public SceneTest
{
protected:
    // A game object with a transform and a listener tagged by its name.
    Transform& Node(const char* name, Transform* parent = nullptr)
    {
        GameObject& gameObject = MakeGameObject(name, parent);
        AddTestComponent<TestListener>(gameObject, name);
        return gameObject.GetComponentTransform();
    }
    Transform& Plain(const char* name, Transform* parent = nullptr)
    {
        return MakeGameObject(name, parent).GetComponentTransform();
    }
};

bool Near(const Vector3f& a, const Vector3f& b, float epsilon = 1e-4f)
{
    return CompareApproximately(a, b, epsilon);
}

// A quaternion and its negation describe the same turn, so either sign is accepted.
bool Near(const Quaternionf& a, const Quaternionf& b, float epsilon = 1e-4f)
{
    return CompareApproximately(a, b, epsilon) || CompareApproximately(a, -b, epsilon);
}

Matrix4x4f LocalMatrix(const Transform& t)
{
    Matrix4x4f m;
    m.SetTRS(t.GetLocalPosition(), t.GetLocalRotation(), t.GetLocalScale());
    return m;
}

// Naming the current parent again succeeds but sends nothing. A move below itself or below a
// descendant returns false and must leave both the links and the event log untouched.
TEST_F(TransformTest, ReparentingRefusesCyclesAndKeepsTheSameParent)
{
    Transform& root = Node("root");
    Transform& child = Node("child", &root);
    Transform& grandchild = Node("grandchild", &child);
    SceneEvents().clear();
    EXPECT_TRUE(child.SetParent(&root));
    EXPECT_TRUE(SceneEvents().empty());
    EXPECT_FALSE(root.SetParent(&grandchild));
    EXPECT_FALSE(child.SetParent(&child));
    EXPECT_EQ(nullptr, root.GetParent());
    EXPECT_EQ(&root, child.GetParent());
    EXPECT_TRUE(SceneEvents().empty());

    Transform& other = Node("other");
    // A transform whose game object is being destroyed takes no new children; the refused child
    // keeps its old parent.
    other.GetGameObject().MarkBeingDestroyed();
    EXPECT_FALSE(grandchild.SetParent(&other));
    EXPECT_EQ(&child, grandchild.GetParent());
    EXPECT_EQ(&root, &grandchild.GetRoot());
    // Depth counts the parents above: child and root make 2.
    EXPECT_EQ(2, grandchild.GetDepth());
    EXPECT_TRUE(IsChildOrSameTransform(&grandchild, &root));
    EXPECT_FALSE(IsChildOrSameTransform(&root, &grandchild));
}

// The before events reach the whole moved subtree while the old links still stand. Then each node
// gets its change event and its parent-changed event before the next node does, and at the end the
// old parent p hears about its children before the new parent q. With world values kept, a reports
// 32 alone, since all nodes sit at identity and its local values need no change; without that
// option both moved nodes report 32 + 11 = 43.
TEST_F(TransformTest, ReparentingNotifiesInOrder)
{
    struct Case
    {
        int options;
        Events expected;
    } cases[] = {
        {Transform::kWorldPositionStays,
         {"a.OnBeforeTransformParentChanged", "a1.OnBeforeTransformParentChanged", "a.OnTransformChanged(32)",
          "a.OnTransformParentChanged", "a1.OnTransformChanged(33)", "a1.OnTransformParentChanged",
          "p.OnTransformChildrenChanged", "q.OnTransformChildrenChanged"}},
        {Transform::kNoOptions,
         {"a.OnBeforeTransformParentChanged", "a1.OnBeforeTransformParentChanged", "a.OnTransformChanged(43)",
          "a.OnTransformParentChanged", "a1.OnTransformChanged(43)", "a1.OnTransformParentChanged",
          "p.OnTransformChildrenChanged", "q.OnTransformChildrenChanged"}},
        {Transform::kDisableNotifications, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.options);
        Transform& p = Node("p");
        Transform& q = Node("q");
        Transform& a = Node("a", &p);
        Transform& a1 = Node("a1", &a);
        // Fills a1's cache, so the check after the move shows an invalidation and not a cache that
        // was never built.
        a1.GetLocalToWorldMatrix();
        SceneEvents().clear();
        EXPECT_TRUE(a.SetParent(&q, c.options));
        EXPECT_EQ(c.expected, SceneEvents());
        EXPECT_EQ(&q, a.GetParent());
        ASSERT_EQ(1, q.GetChildrenCount());
        EXPECT_EQ(0, p.GetChildrenCount());
        // Caches of the moved subtree are invalid in every case.
        EXPECT_FALSE(a1.HasValidCachedLocalToWorld());
        // The next pass builds nodes with the same names, so this pass's are removed first; a and
        // a1 hang below q by now.
        DestroyObjectChecked(&p.GetGameObject());
        DestroyObjectChecked(&q.GetGameObject());
    }
}

TEST_F(TransformTest, KeepingWorldValuesAcrossReparenting)
{
    Transform& target = Plain("target");
    target.SetLocalPosition(Vector3f(1, 2, 3));
    target.SetLocalRotation(AxisAngleToQuaternion(Vector3f(0, 1, 0), 0.7f));
    target.SetLocalScale(Vector3f(2, 3, 4));
    Transform& model = Plain("model");
    model.SetLocalPosition(Vector3f(-5, 0, 2));
    model.SetLocalRotation(AxisAngleToQuaternion(Vector3f(1, 0, 0), 0.3f));
    // World values are taken before the move, because afterwards they are computed through the new
    // parent.
    const Vector3f position = model.GetPosition();
    const Quaternionf rotation = model.GetRotation();

    // The default options keep world values, so new local ones must be derived against a parent
    // that is shifted, turned and unevenly scaled.
    ASSERT_TRUE(model.SetParent(&target));
    EXPECT_TRUE(Near(position, model.GetPosition()));
    EXPECT_TRUE(Near(rotation, model.GetRotation()));
    // The scale that cancels the parent's as far as a diagonal scale can.
    EXPECT_NE(Vector3f::one, model.GetLocalScale());
    EXPECT_EQ(NonUniformScale, model.GetInternalTransformType() & NonUniformScale);

    // Without keeping world values the local values stay.
    Transform& other = Plain("other");
    ASSERT_TRUE(other.SetParent(&target, Transform::kNoOptions));
    EXPECT_EQ(Vector3f::zero, other.GetLocalPosition());
    // A local position of zero lies at the parent's origin, whatever the parent's rotation and
    // scale.
    EXPECT_TRUE(Near(target.GetPosition(), other.GetPosition()));
}

// The expected matrix multiplies the local matrices from the root down, each child on the right,
// starting from the identity that a default matrix holds. The tolerance is wider than elsewhere
// because rounding adds up over 40 products.
TEST_F(TransformTest, TheCachedMatrixOfADeepChain)
{
    std::vector<Transform*> chain;
    Transform* parent = nullptr;
    for (int i = 0; i < 40; ++i)
    {
        Transform& t = Plain("link", parent);
        t.SetLocalPosition(Vector3f(0.5f, static_cast<float>(i % 3), 0.25f));
        t.SetLocalRotation(AxisAngleToQuaternion(Vector3f(0, 0, 1), 0.05f * static_cast<float>(i)));
        t.SetLocalScale(i % 7 == 0 ? Vector3f(1.1f, 1.1f, 1.1f) : Vector3f::one);
        chain.push_back(&t);
        parent = &t;
    }
    Matrix4x4f product;
    for (Transform* t : chain)
        product = product * LocalMatrix(*t);
    EXPECT_TRUE(CompareApproximately(product, chain.back()->GetLocalToWorldMatrix(), 1e-3f));
    // The bottom 31 and the one above them are cached; the rest is not.
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(i >= 8, chain[static_cast<size_t>(i)]->HasValidCachedLocalToWorld()) << i;

    // A change below keeps the caches above.
    chain[20]->SetLocalPosition(Vector3f(0, 0, 0));
    // Link 20 stood at (0.5, 2, 0.25), so the set was a real change. It drops the caches below it,
    // down to link 39, and leaves link 19 alone.
    EXPECT_TRUE(chain[19]->HasValidCachedLocalToWorld());
    EXPECT_FALSE(chain[39]->HasValidCachedLocalToWorld());
}

// The type is a bit mask: 1 uniform, 2 non-uniform, 4 an odd number of negative axes, and 0 for a
// scale of one within the tolerance, such as 1.00005. Three negative axes are odd, and (-1, -1,
// -1) counts as non-uniform although its sizes are equal, hence 2 + 4 = 6.
TEST_F(TransformTest, ScaleClassification)
{
    struct Case
    {
        Vector3f scale;
        int type;
    } cases[] = {
        {Vector3f(-1, -1, -1), 6}, {Vector3f(2, 2, 2), 1}, {Vector3f(1, 1, 1.00005f), 0},
        {Vector3f(1, 2, 3), 2},    {Vector3f(1, 2, -3), 6}, {Vector3f(1, 1, 1), 0},
    };
    Transform& t = Plain("scaled");
    for (const Case& c : cases)
    {
        t.SetLocalScale(c.scale);
        EXPECT_EQ(c.type, t.GetInternalTransformType()) << c.scale.x << " " << c.scale.y << " " << c.scale.z;
    }
    // Two mirrorings cancel; the non-uniform bit stays.
    Transform& parent = Plain("parent");
    parent.SetLocalScale(Vector3f(1, -1, 1));
    t.SetLocalScale(Vector3f(-1, 1, 1));
    t.SetParent(&parent, Transform::kNoOptions);
    Matrix4x4f matrix;
    // Both nodes have type 6 on their own. In the combined type the two odd-negative bits cancel
    // and 2 remains; the matrix path and the position-and-rotation path must agree on that.
    EXPECT_EQ(NonUniformScale, t.UpdateCachedLocalToWorld(matrix));
    Vector3f position;
    Quaternionf rotation;
    EXPECT_EQ(NonUniformScale, t.GetPositionAndRotationWithTransformType(position, rotation));
}

TEST_F(TransformTest, WorldValuesPointsAndMatrices)
{
    Transform& root = Plain("root");
    root.SetLocalPosition(Vector3f(1, 2, 3));
    const Quaternionf quarter = AxisAngleToQuaternion(Vector3f(0, 0, 1), 1.5707964f);
    root.SetLocalRotation(quarter);
    // A root has no parent to compute through, so the values match exactly and no tolerance is
    // needed.
    EXPECT_EQ(root.GetLocalPosition(), root.GetPosition());
    Matrix4x4f trs;
    trs.SetTRS(root.GetLocalPosition(), root.GetLocalRotation(), root.GetLocalScale());
    Matrix4x4f inverse;
    InvertMatrix4x4(trs, inverse);
    EXPECT_TRUE(CompareApproximately(inverse, root.GetWorldToLocalMatrix(), 1e-5f));

    root.SetLocalScale(Vector3f(2, 2, 2));
    Transform& child = Plain("child", &root);
    child.SetLocalPosition(Vector3f(1, 0, 0));
    // Scale comes first, then rotation, then position: (1, 0, 0) doubles to (2, 0, 0), turns to
    // (0, 2, 0) and lands at (1, 4, 3).
    EXPECT_TRUE(Near(Vector3f(1, 2, 3) + RotateVectorByQuat(quarter, Vector3f(2, 0, 0)), child.GetPosition()));
    EXPECT_TRUE(Near(child.GetPosition(), root.TransformPointFrom(Vector3f(1, 0, 0))));
    EXPECT_TRUE(Near(Vector3f(1, 0, 0), InverseTransformPoint(&root, child.GetPosition())));
    EXPECT_TRUE(Near(Vector3f(2, 2, 2), child.GetLossyScale()));
    EXPECT_TRUE(Near(child.GetLocalToWorldMatrix().GetPosition(), child.GetPosition()));

    // A zero scale gives 0 on that axis, not infinity.
    Transform& flat = Plain("flat");
    flat.SetLocalScale(Vector3f(1, 0, 1));
    // The y value 4 would be divided by 0; the result there is 0, while x and z pass through
    // unchanged.
    EXPECT_EQ(Vector3f(3, 0, 5), InverseTransformPoint(&flat, Vector3f(3, 4, 5)));

    // The setter has to convert into the parent's space: (10, 0, 0) less (1, 2, 3) is (9, -2, -3),
    // turned back (-2, -9, -3), halved (-1, -4.5, -1.5). Storing the world value as it is would
    // fail here.
    child.SetPosition(Vector3f(10, 0, 0));
    EXPECT_TRUE(Near(Vector3f(10, 0, 0), child.GetPosition()));
    child.SetRotation(Quaternionf::identity);
    EXPECT_TRUE(Near(Quaternionf::identity, child.GetRotation()));

    Transform& euler = Plain("euler");
    euler.SetLocalEulerAngles(Vector3f(90, 0, 0));
    // The setter takes degrees while EulerToQuaternion takes radians, hence the factor pi / 180.
    // The stored rotation is the normalized one, compared exactly.
    EXPECT_EQ(NormalizeSafe(EulerToQuaternion(Vector3f(90.0f * 0.017453294f, 0, 0))), euler.GetLocalRotation());
    EXPECT_TRUE(Near(AxisAngleToQuaternion(Vector3f(1, 0, 0), 1.5707964f), euler.GetLocalRotation()));
}

TEST_F(TransformTest, SettingTheSameValueChangesNothing)
{
    Transform& t = Node("same");
    t.SetLocalPosition(Vector3f(1, 1, 1));
    t.GetLocalToWorldMatrix();
    SceneEvents().clear();
    t.SetLocalPosition(Vector3f(1, 1, 1));
    t.SetLocalRotation(Quaternionf::identity);
    t.SetLocalScale(Vector3f::one);
    EXPECT_TRUE(SceneEvents().empty());
    // A set to an equal value must not drop the cache either; otherwise repeated writes would
    // force matrices to be rebuilt.
    EXPECT_TRUE(t.HasValidCachedLocalToWorld());
    t.SetLocalScale(Vector3f(2, 2, 2));
    // The immediate scale setter reports 11, the mask for all values, although just the scale
    // changed.
    EXPECT_EQ((Events{"same.OnTransformChanged(11)"}), SceneEvents());
}

TEST_F(TransformTest, DeferredChangesGoOutInOneFlush)
{
    Transform& parent = Node("parent");
    Transform& child = Node("child", &parent);
    parent.GetLocalToWorldMatrix();
    SceneEvents().clear();
    parent.SetLocalPositionDeferred(Vector3f(0.000001f, 0, 0));
    // A move of 0.000001 is below the tolerance and raises no flag.
    EXPECT_EQ(0, parent.GetPendingChanges());
    parent.SetLocalPositionDeferred(Vector3f(1, 0, 0));
    parent.SetLocalRotationDeferred(Quaternionf(0, 0, 0, -1));
    parent.SetLocalScaleDeferred(Vector3f(3, 3, 3));
    // The rotation (0, 0, 0, -1) is the identity turn with its sign flipped. The deferred setter
    // treats it as no change, unlike the tolerant one, so no rotation flag appears.
    EXPECT_EQ(Transform::kPositionChanged | Transform::kScaleChanged, parent.GetPendingChanges());
    EXPECT_TRUE(SceneEvents().empty());
    // Until the flush the cached matrix still counts as valid, so code that needs the new world
    // values has to flush first.
    EXPECT_TRUE(parent.HasValidCachedLocalToWorld());
    // The flush is made on the root, reached here from the child. It sends one merged event to
    // each node, the child included, and drops the stale caches.
    child.GetRoot().FlushPendingChanges();
    EXPECT_EQ((Events{"parent.OnTransformChanged(9)", "child.OnTransformChanged(9)"}), SceneEvents());
    EXPECT_FALSE(parent.HasValidCachedLocalToWorld());
}

TEST_F(TransformTest, TolerantSettersRaiseFlagsBeyondTheTolerance)
{
    Transform& t = Node("t");
    t.GetLocalToWorldMatrix();
    SceneEvents().clear();
    // Within 1e-5 of the old values nothing is stored or raised.
    t.SetLocalPositionTolerant(Vector3f(0.000005f, 0, 0));
    t.SetLocalRotationTolerant(Quaternionf(0.000005f, 0, 0, 1));
    t.SetLocalScaleTolerant(Vector3f(1, 1.000005f, 1));
    EXPECT_EQ(0, t.GetPendingChanges());
    EXPECT_EQ(0.0f, t.GetLocalPosition().x);
    // The negated rotation is the same turn but another value: it is stored.
    t.SetLocalRotationTolerant(Quaternionf(0, 0, 0, -1));
    EXPECT_EQ(Transform::kRotationChanged, t.GetPendingChanges());
    EXPECT_EQ(-1.0f, t.GetLocalRotation().w);
    t.SetLocalPositionTolerant(Vector3f(0, 2, 0));
    t.SetLocalScaleTolerant(Vector3f(-2, 2, 2));
    // Flags add up over several setter calls: the rotation raised earlier is still pending beside
    // position and scale.
    EXPECT_EQ(Transform::kAllValuesChanged, t.GetPendingChanges());
    EXPECT_EQ(Vector3f(-2, 2, 2), t.GetLocalScale());
    // The scale kind follows: negative, non-uniform.
    EXPECT_EQ(NonUniformScale | OddNegativeScale, t.GetInternalTransformType());
    EXPECT_TRUE(SceneEvents().empty());
    t.FlushPendingChanges();
    EXPECT_EQ((Events{"t.OnTransformChanged(11)"}), SceneEvents());
}

TEST_F(TransformTest, LoadedHierarchiesAreRepaired)
{
    Transform& parent = Plain("parent");
    Transform& child = Plain("child", &parent);
    Transform& stranger = Plain("stranger");
    // The list is changed directly, past SetParent, so parent and child links disagree as they may
    // after loading. It now holds child, child, stranger and a null, which gives one message per
    // kind of damage.
    Transform::TransformComList& children = parent.GetChildrenInternal();
    children.push_back(&child);
    children.push_back(&stranger);
    children.push_back(nullptr);

    LogCapture log;
    parent.CheckConsistency();
    EXPECT_EQ(1u, log.CountContaining(
                      "CheckConsistency: Transform child is linked multiple times to parent; removed extraneous links "
                      "from parent"));
    EXPECT_EQ(1u, log.CountContaining("CheckConsistency: Transform child has another parent"));
    EXPECT_EQ(1u, log.CountContaining("CheckConsistency: Transform child can't be loaded"));
    ASSERT_EQ(1, parent.GetChildrenCount());
    EXPECT_EQ(&child, &parent.GetChild(0));

    // A parent that does not list its child gets it back; bad values become 0.
    parent.EraseChild(&child);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Stores the values without the checks of the normal setters, which is how NaN and infinity
    // get in.
    child.SetLocalValuesInternal(Quaternionf(nan, 0, 0, 0), Vector3f(nan, 1, 2),
                                 Vector3f(std::numeric_limits<float>::infinity(), 1, 1), 0);
    child.CheckConsistency();
    EXPECT_EQ(1, parent.GetChildrenCount());
    // The rotation ends as the identity as a whole, while position and scale are mended per
    // component, so the good 1 and 2 beside the NaN survive.
    EXPECT_EQ(Quaternionf::identity, child.GetLocalRotation());
    EXPECT_EQ(Vector3f(0, 1, 2), child.GetLocalPosition());
    EXPECT_EQ(Vector3f(0, 1, 1), child.GetLocalScale());
}

// Children linked several times, interleaved: each keeps its first link, in
// the list's order, and is reported once however many extra links it has.
TEST_F(TransformTest, RepeatedChildLinksKeepTheFirstInOrder)
{
    Transform& parent = Plain("parent");
    Transform& a = Plain("a", &parent);
    Transform& b = Plain("b", &parent);
    Transform& c = Plain("c", &parent);
    Transform::TransformComList& children = parent.GetChildrenInternal();
    children.clear();
    for (Transform* t : {&b, &a, &b, &c, &a, &b})
        children.push_back(t);

    LogCapture log;
    parent.CheckConsistency();
    // The list b, a, b, c, a, b holds b three times and a twice: two messages, one for each
    // repeated child, and b, a, c remain.
    EXPECT_EQ(2u, log.CountContaining("CheckConsistency: Transform child is linked multiple times to parent"));
    ASSERT_EQ(3, parent.GetChildrenCount());
    EXPECT_EQ(&b, &parent.GetChild(0));
    EXPECT_EQ(&a, &parent.GetChild(1));
    EXPECT_EQ(&c, &parent.GetChild(2));
}

TEST_F(TransformTest, ALoadedParentCycleIsBroken)
{
    Transform& a = Plain("a");
    Transform& b = Plain("b");
    Transform& c = Plain("c");
    // a -> b -> c -> b: c and b form a cycle, a hangs below it.
    a.SetParentPointerInternal(&b);
    b.SetParentPointerInternal(&c);
    c.SetParentPointerInternal(&b);
    // The walk up from a enters the loop of b and c and meets neither a nor a root, so it must end
    // by some other means than reaching one of them.
    EXPECT_FALSE(a.IsOnParentCycle());
    EXPECT_TRUE(b.IsOnParentCycle());
    EXPECT_TRUE(c.IsOnParentCycle());
    LogCapture log;
    a.CheckConsistency();
    // No message is logged for a, which is not on the cycle itself; its check leaves the cycle
    // standing.
    EXPECT_EQ(0u, log.Count());
    b.CheckConsistency();
    EXPECT_EQ(1u, log.CountContaining("CheckConsistency: Transform parent chain leads back to the transform; it "
                                      "becomes a root"));
    EXPECT_EQ(nullptr, b.GetParent());
    c.CheckConsistency();
    // Cutting b loose already opened the cycle, so c keeps its parent and the count stays at one.
    EXPECT_EQ(1u, log.Count());
    // The root can be asked for only now: while the cycle stood, the way up had no end.
    EXPECT_EQ(&b, &a.GetRoot());
    EXPECT_EQ(&b, &c.GetRoot());
    // a and c were each added to b's list by their own check, since neither was listed before.
    EXPECT_EQ(2, b.GetChildrenCount());
    EXPECT_TRUE(a.GetGameObject().IsActive());
}

// The names overlap on purpose: two pairs form A/B, one at the top and one below Outer, and the
// root Ab shares its first letter with A, so a comparison that stops at a prefix would be caught.
TEST_F(TransformTest, PathLookups)
{
    Transform& a = Plain("A");
    Transform& b = Plain("B", &a);
    Transform& sibling = Plain("S", &a);
    Transform& outer = Plain("Outer");
    Transform& nestedA = Plain("A", &outer);
    Transform& nestedB = Plain("B", &nestedA);
    Plain("Ab");
    struct Case
    {
        Transform* start;
        const char* path;
        Transform* expected;
    } relative[] = {
        {&a, "", &a},        {&outer, "A/B", &nestedB}, {&sibling, "../B", &b},  {&b, "..", &a},
        {&a, "..", nullptr}, {&a, "/A/B", &b},          {&a, "B/..", &a},        {&a, ".B", nullptr},
        {&outer, "A/C", nullptr},
    };
    // An empty path gives the start itself, a leading slash searches from the roots and ignores
    // the start, and going up from a root gives null. A single dot has no special meaning, so .B
    // is looked up as a name and not found.
    for (const Case& c : relative)
        EXPECT_EQ(c.expected, FindRelativeTransformWithPath(c.start, c.path, false)) << c.path;

    // Without a leading slash the pair below Outer would match too; the one at the top is returned
    // while it is active.
    EXPECT_EQ(&b, FindActiveTransformWithPath("A/B"));
    EXPECT_EQ(&b, FindActiveTransformWithPath("/A/B"));
    EXPECT_EQ(nullptr, FindActiveTransformWithPath("Abc"));
    EXPECT_EQ(nullptr, FindActiveTransformWithPath("/"));
    // Only a root matches an absolute path; inactive children only without activeOnly.
    b.GetGameObject().Deactivate();
    EXPECT_EQ(&nestedB, FindActiveTransformWithPath("A/B"));
    EXPECT_EQ(nullptr, FindActiveTransformWithPath("/A/B"));
    EXPECT_EQ(&b, FindRelativeTransformWithPath(&a, "B", false));
    EXPECT_EQ(nullptr, FindRelativeTransformWithPath(&a, "B", true));
    EXPECT_EQ("Outer/A/B", CalculateTransformPath(&nestedB, nullptr));
    // The given ancestor is left out of the path; with null the path starts at the root's name.
    EXPECT_EQ("A/B", CalculateTransformPath(&nestedB, &outer));
    EXPECT_EQ("", CalculateTransformPath(&outer, &outer));
}

TEST_F(TransformTest, SerializedForm)
{
    Transform& parent = Plain("parent");
    Transform& t = Plain("t", &parent);
    t.SetLocalPosition(Vector3f(1, 2, 3));
    dynamic_array<uint8_t> values = WriteObjectBytes(t, kDontTransferGameObjectLinks);
    // Ten floats: four for rotation, three for position, three for scale, so 16 + 12 + 12 bytes.
    // Without the flag the two links and the child count bring it to 68.
    ASSERT_EQ(40u, values.size());
    float floats[10];
    std::memcpy(floats, values.data(), sizeof(floats));
    EXPECT_EQ((std::vector<float>{0, 0, 0, 1, 1, 2, 3, 1, 1, 1}), std::vector<float>(floats, floats + 10));
    // Game-object link, values, no children, the parent.
    EXPECT_EQ(12u + 40u + 4u + 12u, WriteObjectBytes(t).size());

    Transform& copy = *static_cast<Transform*>(Object::Produce(Transform::kClassID, 0, kMemBaseObject, kCreateDefault));
    const float scale[3] = {2, 2, 2};
    // The scale starts after rotation and position, at 16 + 12 = 28. Changing it in the bytes
    // gives the copy a scale that no setter ever saw.
    std::memcpy(values.data() + 28, scale, sizeof(scale));
    ReadObjectBytes(copy, values, kDontTransferGameObjectLinks);
    EXPECT_EQ(Vector3f(1, 2, 3), copy.GetLocalPosition());
    // The type is not among the ten floats, so reading has to work it out again from the scale.
    EXPECT_EQ(UniformScale, copy.GetInternalTransformType());
}
}
