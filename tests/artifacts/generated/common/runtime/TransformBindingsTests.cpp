// The calls of Transform: placement through pointers to the managed
// structures, the parent, children and the search by path.
#include <cmath>

#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Transform/Transform.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"

namespace binding_tests
{
namespace
{
// The vector and rotation properties cross as a pointer to the structure: a getter writes through
// it and a setter reads from it. The first parameter is the wrapper of the transform.
typedef void (*GetVector)(ScriptingObjectPtr, Vector3f*);
typedef void (*SetVector)(ScriptingObjectPtr, const Vector3f*);
typedef void (*GetRotation)(ScriptingObjectPtr, Quaternionf*);
typedef void (*SetRotation)(ScriptingObjectPtr, const Quaternionf*);
typedef ScriptingObjectPtr (*Getter)(ScriptingObjectPtr);

class TransformCallsTest : public BindingsTest
{
protected:
    // With the parent unrotated, at (1, 2, 3) and scaled by 2, the child's local (0, 1, 0) lies at
    // world (1, 4, 3). Local and world values thus differ, and mixing them up would show.
    void SetUp() override
    {
        BindingsTest::SetUp();
        parent = orvex::test::MakeGameObject("parent").GetTransformComponent();
        child = orvex::test::MakeGameObject("child", parent).GetTransformComponent();
        parent->SetLocalPosition(Vector3f(1, 2, 3));
        parent->SetLocalScale(Vector3f(2, 2, 2));
        child->SetLocalPosition(Vector3f(0, 1, 0));
    }
    // Allows 1e-5 on each axis, because world values pass through the parent's transform and back
    // and may pick up rounding.
    static void ExpectNear(const Vector3f& expected, const Vector3f& actual)
    {
        EXPECT_NEAR(expected.x, actual.x, 1e-5f);
        EXPECT_NEAR(expected.y, actual.y, 1e-5f);
        EXPECT_NEAR(expected.z, actual.z, 1e-5f);
    }
    // Plain pointers to components of the objects made in SetUp. The fixture does not delete them
    // itself.
    Transform* parent = nullptr;
    Transform* child = nullptr;
};

// Each structure crosses as its floats: what a setter is given, the getter
// of the same property reads back, and the world values follow the parent.
TEST_F(TransformCallsTest, PlacementCrossesAsItsFloats)
{
    ScriptingObjectPtr self = WrapperOf(child);
    struct VectorProperty
    {
        const char* get;
        const char* set;
        Vector3f value;
    };
    // The order matters. The world position comes first and is then overwritten by the local one,
    // and the local scale set last is what the lossy scale check below builds on. World (5, -3, 7)
    // is stored as local (2, -2.5, 2) under this parent, so reading it back covers the conversion
    // both ways.
    const VectorProperty vectors[] = {
        {"OrvexEngine.Transform::INTERNAL_get_position(OrvexEngine.Vector3&)",
         "OrvexEngine.Transform::INTERNAL_set_position(OrvexEngine.Vector3&)", Vector3f(5, -3, 7)},
        {"OrvexEngine.Transform::INTERNAL_get_localPosition(OrvexEngine.Vector3&)",
         "OrvexEngine.Transform::INTERNAL_set_localPosition(OrvexEngine.Vector3&)", Vector3f(0.5f, 0, -1)},
        {"OrvexEngine.Transform::INTERNAL_get_localScale(OrvexEngine.Vector3&)",
         "OrvexEngine.Transform::INTERNAL_set_localScale(OrvexEngine.Vector3&)", Vector3f(1, 3, 0.25f)},
    };
    for (const VectorProperty& property : vectors)
    {
        SCOPED_TRACE(property.get);
        Bound<SetVector>(property.set)(self, &property.value);
        // None of the values under test contains -9, so a getter that writes nothing would fail
        // the comparison.
        Vector3f read(-9, -9, -9);
        Bound<GetVector>(property.get)(self, &read);
        ExpectNear(property.value, read);
    }
    Vector3f lossy;
    Bound<GetVector>("OrvexEngine.Transform::INTERNAL_get_lossyScale(OrvexEngine.Vector3&)")(self, &lossy);
    // The parent's scale of 2 times the child's local (1, 3, 0.25) gives (2, 6, 0.5).
    ExpectNear(Vector3f(2, 6, 0.5f), lossy);

    const Quaternionf turn = AxisAngleToQuaternion(Vector3f(0, 1, 0), 1.0f);
    Bound<SetRotation>("OrvexEngine.Transform::INTERNAL_set_rotation(OrvexEngine.Quaternion&)")(self, &turn);
    Quaternionf read;
    Bound<GetRotation>("OrvexEngine.Transform::INTERNAL_get_rotation(OrvexEngine.Quaternion&)")(self, &read);
    // A quaternion and its negation describe the same rotation, so the absolute value of the dot
    // product is compared with 1 and not the components.
    EXPECT_NEAR(1.0f, std::fabs(Dot(turn, read)), 1e-5f);

    // A zero local rotation is stored as the identity.
    const Quaternionf zero(0, 0, 0, 0);
    // A quaternion of length zero cannot be normalised to a rotation. Before the read back, the
    // variable still holds the world rotation from above, so the identity has to come from the
    // getter.
    Bound<SetRotation>("OrvexEngine.Transform::INTERNAL_set_localRotation(OrvexEngine.Quaternion&)")(self, &zero);
    Bound<GetRotation>("OrvexEngine.Transform::INTERNAL_get_localRotation(OrvexEngine.Quaternion&)")(self, &read);
    EXPECT_EQ(Quaternionf(0, 0, 0, 1), read);

    Matrix4x4f matrix;
    Bound<void (*)(ScriptingObjectPtr, Matrix4x4f*)>(
        "OrvexEngine.Transform::INTERNAL_get_localToWorldMatrix(OrvexEngine.Matrix4x4&)")(self, &matrix);
    // The elements are compared without tolerance, since the call is expected to deliver the
    // native matrix as it stands.
    const Matrix4x4f expected = child->GetLocalToWorldMatrix();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(expected.m_Data[i], matrix.m_Data[i]);

    // These calls return the vector by value, unlike the property getters, which write through a
    // pointer.
    typedef Vector3f (*PointCall)(ScriptingObjectPtr, const Vector3f*);
    const auto toWorld =
        Bound<PointCall>("OrvexEngine.Transform::INTERNAL_CALL_TransformPoint(OrvexEngine.Transform,OrvexEngine.Vector3&)");
    const auto toLocal = Bound<PointCall>(
        "OrvexEngine.Transform::INTERNAL_CALL_InverseTransformPoint(OrvexEngine.Transform,OrvexEngine.Vector3&)");
    const Vector3f local(1, 2, 3);
    const Vector3f world = toWorld(self, &local);
    ExpectNear(child->TransformPointFrom(local), world);
    // Feeding the world result back must undo the first call, which ties the two directions to
    // each other as well as to the native method.
    ExpectNear(local, toLocal(self, &world));
    EXPECT_EQ(kNullReference, Raised([&] { toWorld(nullptr, &local); }));
}

// The parent by object (none: the root, the world position kept), the root,
// children by index within bounds, and paths.
TEST_F(TransformCallsTest, ParentChildrenAndPaths)
{
    const auto getParent = Bound<Getter>("OrvexEngine.Transform::get_parentInternal()");
    const auto setParent = Bound<void (*)(ScriptingObjectPtr, ScriptingObjectPtr)>(
        "OrvexEngine.Transform::set_parentInternal(OrvexEngine.Transform)");
    const auto getRoot = Bound<Getter>("OrvexEngine.Transform::get_root()");
    const auto childCount = Bound<int32_t (*)(ScriptingObjectPtr)>("OrvexEngine.Transform::get_childCount()");
    const auto getChild =
        Bound<ScriptingObjectPtr (*)(ScriptingObjectPtr, int32_t)>("OrvexEngine.Transform::GetChild(System.Int32)");
    const auto find = Bound<ScriptingObjectPtr (*)(ScriptingObjectPtr, ScriptingObjectPtr)>(
        "OrvexEngine.Transform::Find(System.String)");
    ScriptingObjectPtr parentWrapper = WrapperOf(parent);
    ScriptingObjectPtr childWrapper = WrapperOf(child);
    // Gives a chain of three levels, so that the root differs from the direct parent and a path
    // can have two segments.
    Transform* grandchild = orvex::test::MakeGameObject("grand", child).GetTransformComponent();

    EXPECT_EQ(parentWrapper, getParent(childWrapper));
    EXPECT_EQ(parentWrapper, getRoot(WrapperOf(grandchild)));
    EXPECT_EQ(parentWrapper, getRoot(parentWrapper));
    EXPECT_EQ(1, childCount(parentWrapper));
    EXPECT_EQ(childWrapper, getChild(parentWrapper, 0));
    // The search follows one level per path segment and goes no deeper: child/grand is found,
    // while grand alone, two levels down, gives null.
    EXPECT_EQ(WrapperOf(grandchild), find(parentWrapper, ScriptingStringNew("child/grand")));
    EXPECT_EQ(parentWrapper, find(parentWrapper, ScriptingStringNew("")));
    EXPECT_EQ(nullptr, find(parentWrapper, ScriptingStringNew("grand")));

    const char* const outOfBounds = "OrvexEngine.OrvexException: Transform child out of bounds";
    // The parent has one child, so index 1 is the first past the end. The grandchild has none, so
    // even index 0 is out of bounds for it.
    EXPECT_EQ(outOfBounds, Raised([&] { getChild(parentWrapper, 1); }));
    EXPECT_EQ(outOfBounds, Raised([&] { getChild(parentWrapper, -1); }));
    EXPECT_EQ(outOfBounds, Raised([&] { getChild(WrapperOf(grandchild), 0); }));

    // Taken before the parent is removed. To keep world (1, 4, 3) without a parent, the stored
    // local position has to change from (0, 1, 0).
    const Vector3f world = child->GetPosition();
    setParent(childWrapper, nullptr);
    EXPECT_EQ(nullptr, getParent(childWrapper));
    EXPECT_EQ(0, childCount(parentWrapper));
    ExpectNear(world, child->GetPosition());
    // A refused change (a transform under its own child) leaves all as it was.
    EXPECT_EQ("", Raised([&] { setParent(childWrapper, WrapperOf(grandchild)); }));
    // Both links are checked, because a change undone halfway could leave the child without its
    // old parent and the grandchild without its own.
    EXPECT_EQ(nullptr, child->GetParent());
    EXPECT_EQ(child, grandchild->GetParent());
}
}
}
