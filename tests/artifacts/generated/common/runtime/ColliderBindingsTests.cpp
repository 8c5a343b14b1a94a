// The application's main road through the colliders' call: a tracked
// model's three box colliders switched on from managed code catch a falling
// body on their top faces; switched off, their shapes leave at once and the
// body falls through.
#include <gtest/gtest.h>

#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"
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
}
}
