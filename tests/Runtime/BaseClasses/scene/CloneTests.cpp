/*
 * Clones small scenes and compares the copies with their sources: hierarchy, names, references,
 * manager membership and waking. A test builds its objects, clones them with CloneObject or
 * CloneObjectAt, and then checks the copy and, in several tests, the source as well. ClassNames
 * and Describe flatten components and transforms into lists of text, so that two structures can be
 * compared with one equality check. The tests that read the shared SceneEvents log clear it after
 * setup, so that earlier events do not count.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/BaseClasses/CloneObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/SceneFixtures.h"

using namespace orvex::test;

namespace
{
class CloneTest : public SceneTest
{
};

// Keeps the component order, so equal lists mean the same classes in the same order, not just the
// same set.
std::vector<std::string> ClassNames(const GameObject& gameObject)
{
    std::vector<std::string> names;
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
        names.push_back(gameObject.GetComponentPtrAtIndex(i)->GetClassName());
    return names;
}

// The names and local positions of a hierarchy, depth first, one text per transform.
void Describe(Transform& t, int depth, std::vector<std::string>& out)
{
    const Vector3f& p = t.GetLocalPosition();
    // One leading space per level keeps the nesting in the text: a child and a grandchild with the
    // same name and position still give different entries.
    out.push_back(std::string(static_cast<size_t>(depth), ' ') + t.GetName() + " " + std::to_string(p.x) + " " +
                  std::to_string(p.y) + " " + std::to_string(p.z));
    for (int i = 0; i < t.GetChildrenCount(); ++i)
        Describe(t.GetChild(i), depth + 1, out);
}

TEST_F(CloneTest, AHierarchyIsCopiedWithTheSuffixOnTheRootOnly)
{
    GameObject& target = MakeGameObject("target");
    GameObject& model = MakeGameObject("model", &target.GetComponentTransform());
    GameObject& arm = MakeGameObject("arm", &model.GetComponentTransform());
    GameObject& hand = MakeGameObject("hand", &arm.GetComponentTransform());
    MakeGameObject("leg", &model.GetComponentTransform());
    model.GetComponentTransform().SetLocalPosition(Vector3f(1, 2, 3));
    model.GetComponentTransform().SetLocalScale(Vector3f(2, 2, 2));
    hand.GetComponentTransform().SetLocalPosition(Vector3f(0, 0, 5));
    AddComponent(arm, ClassNameToID("Light"));
    AddTestComponent<TestListener>(hand);
    model.SetLayer(4);
    model.SetHideFlags(2);

    Object* clone = CloneObject(&model);
    ASSERT_NE(nullptr, clone);
    ASSERT_EQ(GameObject::kClassID, clone->GetClassID());
    GameObject& copy = static_cast<GameObject&>(*clone);
    EXPECT_STREQ("model(Clone)", copy.GetName());
    EXPECT_STREQ("model", model.GetName());
    EXPECT_EQ(4u, copy.GetLayer());
    // Layer 4 carries over while hide flags 2 do not: the copy starts with 0.
    EXPECT_EQ(0u, copy.GetHideFlags());
    EXPECT_LT(copy.GetInstanceID(), 0);
    Transform& copyTransform = copy.GetComponentTransform();
    EXPECT_EQ(nullptr, copyTransform.GetParent());
    EXPECT_EQ(Vector3f(2, 2, 2), copyTransform.GetLocalScale());
    EXPECT_EQ(UniformScale, copyTransform.GetInternalTransformType());

    std::vector<std::string> original, copied;
    Describe(model.GetComponentTransform(), 0, original);
    Describe(copyTransform, 0, copied);
    // The source's first entry is "model 1.000000 2.000000 3.000000", without indent at depth 0.
    // substr(5) drops the five letters of "model" and the new name takes their place. The other
    // entries must match unchanged, which shows that the children get no suffix.
    original[0] = "model(Clone)" + original[0].substr(5);
    EXPECT_EQ(original, copied);
    Transform& copyArm = copyTransform.GetChild(0);
    EXPECT_EQ(ClassNames(arm), ClassNames(copyArm.GetGameObject()));
    EXPECT_NE(&arm, &copyArm.GetGameObject());
    // Index 1 is the Light, after the transform at index 0. Its back pointer has to lead to the
    // copied arm; one still leading to the source would tie the two hierarchies together.
    EXPECT_EQ(&copyArm.GetGameObject(), copyArm.GetGameObject().GetComponentPtrAtIndex(1)->GetGameObjectPtr());
    EXPECT_TRUE(copy.IsActive());
    EXPECT_TRUE(copyArm.GetGameObject().IsActive());
}

TEST_F(CloneTest, AChildTransformWithoutGameObjectIsLeftOut)
{
    GameObject& model = MakeGameObject("model");
    MakeGameObject("first", &model.GetComponentTransform());
    // As loaded data can leave it: a child transform that lost its game object.
    Transform& orphan = *static_cast<Transform*>(Object::Produce(Transform::kClassID, 0, kMemBaseObject, kCreateDefault));
    orphan.SetParentInternal(&model.GetComponentTransform());
    MakeGameObject("last", &model.GetComponentTransform());
    // Three children before the clone, so the two found in the copy come from leaving out the
    // orphan and not from a failed setup.
    ASSERT_EQ(3, model.GetComponentTransform().GetChildrenCount());

    Transform& copy = static_cast<GameObject*>(CloneObject(&model))->GetComponentTransform();
    ASSERT_EQ(2, copy.GetChildrenCount());
    EXPECT_STREQ("first", copy.GetChild(0).GetName());
    EXPECT_STREQ("last", copy.GetChild(1).GetName());
    orphan.SetParentInternal(nullptr);
}

TEST_F(CloneTest, ReferencesInsideTheIslandLeadToTheCopies)
{
    GameObject& root = MakeGameObject("root");
    GameObject& child = MakeGameObject("child", &root.GetComponentTransform());
    GameObject& outside = MakeGameObject("outside");
    TestReferrer& referrer = AddTestComponent<TestReferrer>(root);
    // The first reference points into the cloned hierarchy and the second out of it: the copy must
    // redirect the former to its own child and keep the latter on the same object.
    referrer.first = PPtr<Object>(child.GetTransformComponent());
    referrer.second = PPtr<Object>(&outside);

    GameObject& copy = *static_cast<GameObject*>(CloneObject(&root));
    TestReferrer& copied = *copy.QueryComponent<TestReferrer>();
    EXPECT_NE(&referrer, &copied);
    EXPECT_EQ(&copy.GetComponentTransform().GetChild(0), copied.first.Dereference());
    EXPECT_EQ(&outside, copied.second.Dereference());
    // The source keeps its own references.
    EXPECT_EQ(child.GetTransformComponent(), referrer.first.Dereference());
}

TEST_F(CloneTest, CloningAComponentCopiesItsGameObject)
{
    GameObject& root = MakeGameObject("root");
    MakeGameObject("child", &root.GetComponentTransform());
    Component* light = AddComponent(root, ClassNameToID("Light"));
    AddTestComponent<TestListener>(root);

    // The result is the counterpart of the component passed in, not the new game object, though
    // the whole game object with its child is copied.
    Object* clone = CloneObject(light);
    ASSERT_NE(nullptr, clone);
    EXPECT_STREQ("Light", clone->GetClassName());
    GameObject& copy = static_cast<Component*>(clone)->GetGameObject();
    EXPECT_NE(&root, &copy);
    EXPECT_STREQ("root(Clone)", copy.GetName());
    EXPECT_EQ(ClassNames(root), ClassNames(copy));
    EXPECT_EQ(1, copy.GetComponentTransform().GetChildrenCount());
}

TEST_F(CloneTest, CloningAnAssetCopiesItAlone)
{
    Object& material = *Object::Produce(ClassNameToID("Material"), 0, kMemBaseObject, kCreateDefault);
    material.SetName("Shiny");
    // Counted after the material exists, so a rise of exactly one proves that the clone brought no
    // other object along.
    const size_t before = GetLoadedObjectCount();
    Object* clone = CloneObject(&material);
    ASSERT_NE(nullptr, clone);
    EXPECT_EQ(before + 1, GetLoadedObjectCount());
    EXPECT_STREQ("Material", clone->GetClassName());
    EXPECT_STREQ("Shiny(Clone)", clone->GetName());
    EXPECT_STREQ("Shiny", material.GetName());
    EXPECT_EQ(nullptr, CloneObject(nullptr));
}

TEST_F(CloneTest, BehavioursOfActiveClonesJoinTheManagers)
{
    GameObject& parent = MakeGameObject("parent");
    GameObject& model = MakeGameObject("model", &parent.GetComponentTransform());
    AddTestComponent<TestBehaviour>(model);
    // The model keeps its own active flag but is now inactive through its parent.
    parent.Deactivate();

    // The copy has no parent: its own active flag decides.
    GameObject& active = *static_cast<GameObject*>(CloneObject(&model));
    TestBehaviour& activeBehaviour = *active.QueryComponent<TestBehaviour>();
    EXPECT_TRUE(activeBehaviour.IsAddedToManager());

    model.Deactivate();
    GameObject& inactive = *static_cast<GameObject*>(CloneObject(&model));
    EXPECT_FALSE(inactive.IsActive());
    EXPECT_FALSE(inactive.QueryComponent<TestBehaviour>()->IsAddedToManager());

    // Of the three behaviours, the source and the second clone are inactive, so one Update is
    // expected, from the first clone.
    SceneEvents().clear();
    GetBehaviourManager().Update();
    EXPECT_EQ(std::vector<std::string>{"model(Clone).Update"}, SceneEvents());
    EXPECT_EQ(1, activeBehaviour.updateCount);
}

TEST_F(CloneTest, CloningAtAPlaceLeavesTheWakingToTheCaller)
{
    GameObject& parent = MakeGameObject("parent");
    parent.GetComponentTransform().SetLocalPosition(Vector3f(100, 0, 0));
    GameObject& model = MakeGameObject("model", &parent.GetComponentTransform());
    AddTestComponent<TestBehaviour>(model);
    SceneEvents().clear();

    TempRemapTable table(kMemTempAlloc);
    const Quaternionf rotation = AxisAngleToQuaternion(Vector3f(0, 1, 0), 0.5f);
    // The position is a world position: the source's parent at x = 100 must not shift the copy to
    // 101.
    GameObject& copy = *static_cast<GameObject*>(CloneObjectAt(&model, Vector3f(1, 2, 3), rotation, table));
    EXPECT_STREQ("model(Clone)", copy.GetName());
    EXPECT_TRUE(CompareApproximately(Vector3f(1, 2, 3), copy.GetComponentTransform().GetPosition()));
    EXPECT_TRUE(CompareApproximately(rotation, copy.GetComponentTransform().GetRotation()));
    EXPECT_TRUE(SceneEventsContaining("AddToManager").empty());
    // The table holds every pair: the game object, its transform and its behaviour.
    EXPECT_EQ(3u, table.size());
    // Waking is a separate second step driven by the table, which leaves the caller room to change
    // the copy before its behaviours join a manager.
    AwakeAndActivateClonedObjects(table);
    EXPECT_EQ(std::vector<std::string>{"model(Clone).AddToManager"}, SceneEventsContaining("AddToManager"));
}
}
