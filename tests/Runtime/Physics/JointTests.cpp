// Joints: a fixed joint holds a body to the world or to another body; past
// its break force the kit breaks it, the game object hears "OnJointBreak"
// with the force and the joint component goes; the frames follow the anchor,
// axis and connected anchor; settings reach the kit as the kit takes them.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Platform/PhysX/PxPhysicsAPI.h"
#include "Runtime/Physics/Joint.h"
#include "tests/Runtime/Physics/MessageRecorder.h"
#include "tests/support/PhysicsScenes.h"
#include "tests/support/TransferRoundTrip.h"

namespace orvex::test
{
namespace
{
class JointTest : public PhysicsTest
{
protected:
    // A box of mass 1 with its own body, at the position.
    GameObject& Crate(const char* name, const Vector3f& position)
    {
        GameObject& object = Make(name, position);
        AddBox(object, Vector3f(1, 1, 1));
        Add<Rigidbody>(object);
        return object;
    }
};

TEST_F(JointTest, AFixedJointHoldsItsBodyAndBreaksPastItsForceWithTheMessage)
{
    GameObject& crate = Crate("crate", Vector3f(0, 5, 0));
    FixedJoint& joint = Add<FixedJoint>(crate);
    ASSERT_NE(nullptr, joint.GetKitJoint()) << "made with the component";
    float force = 0, torque = 0;
    joint.GetKitJoint()->getBreakForce(force, torque);
    EXPECT_EQ(FLT_MAX, force) << "infinite reaches the kit as the largest finite float";
    EXPECT_EQ(&joint, joint.GetKitJoint()->userData);
    ListenForMessages(crate, 0);
    Step(50);
    EXPECT_NEAR(5.0f, PositionOf(crate).y, 1e-3f) << "held to the world where it was";
    EXPECT_TRUE(TakeRecordedMessages("OnJointBreak").empty());

    // Holding the crate up takes its weight: a threshold below it breaks the joint.
    joint.SetBreakForce(5);
    joint.OnAfterLoad(0);
    Step(1);
    const std::vector<std::string> broke = TakeRecordedMessages("OnJointBreak");
    ASSERT_EQ(1u, broke.size());
    const float reported = std::stof(broke[0].substr(broke[0].find('(') + 1));
    EXPECT_NEAR(9.81f, reported, 0.5f) << broke[0];
    EXPECT_EQ(nullptr, crate.QueryComponent<FixedJoint>()) << "the broken joint is destroyed";
    Step(25);
    EXPECT_LT(PositionOf(crate).y, 4.0f) << "nothing holds it now";
}

TEST_F(JointTest, TwoBodiesOnAFixedJointFallAndLandTogether)
{
    GameObject& floor = Make("floor", Vector3f(0, -0.5f, 0));
    AddBox(floor, Vector3f(20, 1, 20));
    GameObject& a = Crate("a", Vector3f(0, 3, 0));
    GameObject& b = Crate("b", Vector3f(1.5f, 3.5f, 0));
    FixedJoint& joint = Add<FixedJoint>(a);
    joint.SetConnectedBody(b.QueryComponent<Rigidbody>());
    joint.OnAfterLoad(0);
    physx::PxRigidActor *actor0 = nullptr, *actor1 = nullptr;
    joint.GetKitJoint()->getActors(actor0, actor1);
    EXPECT_EQ(a.QueryComponent<Rigidbody>()->GetActor(), actor0);
    EXPECT_EQ(b.QueryComponent<Rigidbody>()->GetActor(), actor1);
    const Vector3f apart = PositionOf(b) - PositionOf(a);
    Step(150);
    EXPECT_LT(PositionOf(a).y, 2.0f) << "they fell";
    const Vector3f now = b.QueryComponent<Transform>()->GetPosition() - PositionOf(a);
    EXPECT_NEAR(Magnitude(apart), Magnitude(now), 2e-2f) << "kept apart as they were";
}

// The frames: an anchor at the local origin with axis x has the normal y;
// with auto-configuration and no connected body the connected anchor is the
// anchor's world position; a connection to the own body is cleared.
TEST_F(JointTest, FramesFollowTheAnchorAndAxisAndTheOwnBodyIsNoConnection)
{
    GameObject& crate = Crate("crate", Vector3f(2, 3, 4));
    FixedJoint& joint = Add<FixedJoint>(crate);
    Vector3f anchor, axis, normal;
    joint.GetWorldAnchorAndAxes(anchor, axis, normal);
    EXPECT_EQ(Vector3f(2, 3, 4), anchor);
    EXPECT_EQ(Vector3f(1, 0, 0), axis);
    EXPECT_NEAR(1.0f, normal.y, 1e-6f);
    joint.SetAxis(Vector3f(0, 0, 0));
    joint.GetWorldAnchorAndAxes(anchor, axis, normal);
    EXPECT_EQ(Vector3f(1, 0, 0), axis) << "a zero axis is x";

    joint.SetAnchor(Vector3f(0, 0.5f, 0));
    EXPECT_NEAR(3.5f, joint.GetConnectedAnchor().y, 1e-6f) << "the anchor's world position";
    EXPECT_NEAR(3.5f, joint.GetKitJoint()->getLocalPose(physx::PxJointActorIndex::eACTOR1).p.y, 1e-6f);
    EXPECT_NEAR(0.5f, joint.GetKitJoint()->getLocalPose(physx::PxJointActorIndex::eACTOR0).p.y, 1e-6f);

    joint.SetConnectedBody(crate.QueryComponent<Rigidbody>());
    joint.CheckConsistency();
    EXPECT_EQ(nullptr, static_cast<Rigidbody*>(joint.GetConnectedBody()));
}

TEST_F(JointTest, AFixedJointStoresOnlyItsConnectedBodyAndTheTail)
{
    GameObject& crate = Crate("crate", Vector3f(0, 0, 0));
    FixedJoint& joint = Add<FixedJoint>(crate);
    const TypeTree tree = ObjectTypeTree(joint);
    std::string fields;
    for (TypeTreeIterator field = tree.Root().FirstChild(); !field.IsNull(); field = field.NextSibling())
        fields += std::string(field.GetFieldName()) + " ";
    EXPECT_EQ("m_GameObject m_ConnectedBody m_BreakForce m_BreakTorque m_EnableCollision m_EnablePreprocessing ",
              fields);
    joint.SetBreakForce(12);
    joint.SetEnableCollision(true);
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        auto& copy =
            *static_cast<FixedJoint*>(Object::Produce(FixedJoint::kClassID, 0, kMemBaseObject, kCreateDefault));
        ASSERT_TRUE(ReadObjectBytes(copy, WriteObjectBytes(joint, 0), tree, reader));
        EXPECT_EQ(12, copy.GetBreakForce());
        EXPECT_EQ(std::numeric_limits<float>::infinity(), copy.GetBreakTorque());
        EXPECT_TRUE(copy.GetEnableCollision());
        DestroySingleObject(&copy);
    }
}
}  // namespace
}  // namespace orvex::test
