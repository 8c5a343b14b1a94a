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

// The main road's mouse ray: a body fallen onto the tracked model's
// colliders rests there, and the camera's mouse cast ("OrvexEngine.Camera::
// INTERNAL_CALL_RaycastTry") through the engine's own ray-cast service
// answers the body's game object, not its collider's child.
TEST_F(ColliderCallsTest, TheMouseRayFindsTheRestedBody)
{
    typedef ScriptingObjectPtr (*CameraCast)(ScriptingObjectPtr, const Ray*, float, int32_t);
    const auto cast = Bound<CameraCast>(
        "OrvexEngine.Camera::INTERNAL_CALL_RaycastTry(OrvexEngine.Camera,OrvexEngine.Ray&,System.Single,System.Int32)");
    ASSERT_NE(nullptr, GetIRaycast()) << "the physics module's ray casts";
    GameObject& model = orvex::test::MakeGameObject("model");
    BoxCollider& floor = *static_cast<BoxCollider*>(AddComponent(model, BoxCollider::kClassID));
    floor.SetSize(Vector3f(4, 1, 4));
    setEnabled(WrapperOf(floor), 0);
    setEnabled(WrapperOf(floor), 1);  // the target found
    GameObject& body = orvex::test::MakeGameObject("body");
    body.QueryComponent<Transform>()->SetPosition(Vector3f(0.3f, 3.0f, 0));
    AddComponent(body, Rigidbody::kClassID);
    GameObject& shell = orvex::test::MakeGameObject("shell", body.QueryComponent<Transform>());
    AddComponent(shell, SphereCollider::kClassID);
    orvex::test::StepPhysics(150);
    EXPECT_NEAR(1.0f, body.QueryComponent<Transform>()->GetPosition().y, 0.02f) << "rested on the top face";

    Camera& camera = orvex::test::MakeCamera("camera");
    camera.SetCullingMask(~0u);
    camera.SetEventMask(~0u);
    const Vector3f rested = body.QueryComponent<Transform>()->GetPosition();
    const Ray mouse(Vector3f(rested.x, 10, rested.z), Vector3f(0, -1, 0));
    EXPECT_EQ(WrapperOf(body), cast(WrapperOf(camera), &mouse, 100.0f, -1));
    const Ray beside(Vector3f(rested.x + 1.5f, 10, rested.z), Vector3f(0, -1, 0));
    EXPECT_EQ(WrapperOf(model), cast(WrapperOf(camera), &beside, 100.0f, -1)) << "the floor beside it";
}
}
}
