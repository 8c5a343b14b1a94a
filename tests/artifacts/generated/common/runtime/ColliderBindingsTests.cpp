// The application's main road through the colliders' call: a tracked
// model's three box colliders switched on from managed code catch a falling
// body on their top faces; switched off, their shapes leave at once and the
// body falls through.
#include <gtest/gtest.h>

#include "Runtime/Dynamics/RaycastHit.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Physics/MeshCollider.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"
#include "tests/support/PhysicsMeshes.h"
#include "tests/support/PhysicsScenes.h"

namespace binding_tests
{
namespace
{
class ColliderCallsTest : public BindingsTest
{
protected:
    void SetUp() override
    {
        BindingsTest::SetUp();
        orvex::test::InstallPhysicsManager(0.02f);
    }
    void TearDown() override
    {
        BindingsTest::TearDown();
        SetManagerInContext(kPhysicsManager, nullptr);
    }
    void (*const setEnabled)(ScriptingObjectPtr, ScriptingBool) =
        Bound<void (*)(ScriptingObjectPtr, ScriptingBool)>("OrvexEngine.Collider::set_enabled(System.Boolean)");
};

TEST_F(ColliderCallsTest, FoundAndLostTogglesCatchAndDropABody)
{
    GameObject& model = orvex::test::MakeGameObject("model");
    Transform* modelTransform = model.QueryComponent<Transform>();
    std::vector<BoxCollider*> boxes;
    for (float x : {-1.0f, 0.0f, 1.0f})
    {
        GameObject& part = orvex::test::MakeGameObject("part", modelTransform);
        part.QueryComponent<Transform>()->SetPosition(Vector3f(x, 0, 0));
        BoxCollider& box = *static_cast<BoxCollider*>(AddComponent(part, BoxCollider::kClassID));
        setEnabled(WrapperOf(box), 0);  // the handler's start: target not found
        ASSERT_EQ(nullptr, box.GetShape());
        boxes.push_back(&box);
    }
    GameObject& ball = orvex::test::MakeGameObject("ball");
    ball.QueryComponent<Transform>()->SetPosition(Vector3f(0.2f, 3.0f, 0));
    AddComponent(ball, SphereCollider::kClassID);
    AddComponent(ball, Rigidbody::kClassID);

    for (BoxCollider* box : boxes)
        setEnabled(WrapperOf(*box), 1);
    for (BoxCollider* box : boxes)
        EXPECT_NE(nullptr, box->GetShape());
    orvex::test::StepPhysics(150);
    const Vector3f rested = ball.QueryComponent<Transform>()->GetPosition();
    EXPECT_NEAR(1.0f, rested.y, 0.02f) << "on the top face (0.5) by its radius (0.5)";

    for (BoxCollider* box : boxes)
        setEnabled(WrapperOf(*box), 0);
    for (BoxCollider* box : boxes)
        EXPECT_EQ(nullptr, box->GetShape()) << "gone at once";
    orvex::test::StepPhysics(30);
    EXPECT_LT(ball.QueryComponent<Transform>()->GetPosition().y, 0.0f) << "nothing holds it now";

    // A destroyed collider's wrapper raises before anything happens.
    ScriptingObjectPtr gone = WrapperOf(*boxes[0]);
    DestroyObjectChecked(boxes[0]);
    EXPECT_EQ(kNullReference, Raised([&] { setEnabled(gone, 1); }));
}

// A script hands a mesh collider its mesh: the shape is built from it at once
// (a disabled collider only keeps it), and no mesh means no shape.
TEST_F(ColliderCallsTest, ASharedMeshFromAScriptBuildsTheMeshShape)
{
    auto setSharedMesh = Bound<void (*)(ScriptingObjectPtr, ScriptingObjectPtr)>(
        "OrvexEngine.MeshCollider::set_sharedMesh(OrvexEngine.Mesh)");
    Mesh& cube = orvex::test::MakeCubeMesh();
    GameObject& crate = orvex::test::MakeGameObject("crate");
    auto& collider = *static_cast<MeshCollider*>(AddComponent(crate, MeshCollider::kClassID));
    EXPECT_EQ(nullptr, collider.GetShape()) << "no mesh yet";
    setSharedMesh(WrapperOf(collider), WrapperOf(cube));
    ASSERT_NE(nullptr, collider.GetShape());
    RaycastHit hit;
    ASSERT_TRUE(GetPhysicsManager().Raycast(Ray(Vector3f(0.1f, 5, 0.2f), Vector3f(0, -1, 0)), 10.0f, ~0u, hit));
    EXPECT_NEAR(0.5f, hit.point.y, 1e-4f);
    EXPECT_EQ(&collider, hit.collider);

    setSharedMesh(WrapperOf(collider), nullptr);
    EXPECT_EQ(nullptr, collider.GetShape());
    collider.SetEnabled(false);
    setSharedMesh(WrapperOf(collider), WrapperOf(cube));
    EXPECT_EQ(nullptr, collider.GetShape()) << "disabled: only kept";
    collider.SetEnabled(true);
    EXPECT_NE(nullptr, collider.GetShape());
}
}
}
