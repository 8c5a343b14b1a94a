// Joints: a fixed joint holds a body to the world or to another body; past
// its break force the kit breaks it, the game object hears "OnJointBreak"
// with the force and the joint component goes; the frames follow the anchor,
// axis and connected anchor; settings reach the kit as the kit takes them.
#include <gtest/gtest.h>

#include <algorithm>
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

TEST_F(JointTest, EachJointStoresTheHeadFieldsItsClassWritesAndTheTail)
{
    GameObject& crate = Crate("crate", Vector3f(0, 0, 0));
    const auto fieldsOf = [](Object& object) {
        const TypeTree tree = ObjectTypeTree(object);
        std::string fields;
        for (TypeTreeIterator field = tree.Root().FirstChild(); !field.IsNull(); field = field.NextSibling())
            fields += std::string(field.GetFieldName()) + " ";
        return fields;
    };
    FixedJoint& joint = Add<FixedJoint>(crate);
    EXPECT_EQ("m_GameObject m_ConnectedBody m_BreakForce m_BreakTorque m_EnableCollision m_EnablePreprocessing ",
              fieldsOf(joint));
    HingeJoint& hinge = Add<HingeJoint>(crate);
    EXPECT_EQ("m_GameObject m_ConnectedBody m_Anchor m_Axis m_AutoConfigureConnectedAnchor m_ConnectedAnchor "
              "m_UseSpring m_Spring m_UseMotor m_Motor m_UseLimits m_Limits m_BreakForce m_BreakTorque "
              "m_EnableCollision m_EnablePreprocessing ",
              fieldsOf(hinge));
    joint.SetBreakForce(12);
    joint.SetEnableCollision(true);
    hinge.SetAnchor(Vector3f(1, 2, 3));
    hinge.m_UseLimits = true;
    hinge.m_Limits.max = 45;
    hinge.m_Motor.freeSpin = 1;
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        auto& copy =
            *static_cast<FixedJoint*>(Object::Produce(FixedJoint::kClassID, 0, kMemBaseObject, kCreateDefault));
        ASSERT_TRUE(ReadObjectBytes(copy, WriteObjectBytes(joint, 0), ObjectTypeTree(joint), reader));
        EXPECT_EQ(12, copy.GetBreakForce());
        EXPECT_EQ(std::numeric_limits<float>::infinity(), copy.GetBreakTorque());
        EXPECT_TRUE(copy.GetEnableCollision());
        DestroySingleObject(&copy);
        auto& hingeCopy =
            *static_cast<HingeJoint*>(Object::Produce(HingeJoint::kClassID, 0, kMemBaseObject, kCreateDefault));
        ASSERT_TRUE(ReadObjectBytes(hingeCopy, WriteObjectBytes(hinge, 0), ObjectTypeTree(hinge), reader));
        EXPECT_EQ(Vector3f(1, 2, 3), hingeCopy.GetAnchor());
        EXPECT_TRUE(hingeCopy.m_UseLimits);
        EXPECT_EQ(45, hingeCopy.m_Limits.max);
        EXPECT_EQ(1, hingeCopy.m_Motor.freeSpin);
        DestroySingleObject(&hingeCopy);
    }
}

// A small box on a hinge 1 below its pivot, let go at 5 degrees: it swings
// with the pendulum's period 2 pi sqrt(L / g) (in double) within 2 %.
TEST_F(JointTest, AHingePendulumSwingsWithThePendulumsPeriod)
{
    const double angle = 5.0 * M_PI / 180.0;
    GameObject& bob = Make("bob", Vector3f(float(std::sin(angle)), float(2.0 - std::cos(angle)), 0));
    AddBox(bob, Vector3f(0.1f, 0.1f, 0.1f));
    Rigidbody& body = Add<Rigidbody>(bob);
    body.SetAngularDrag(0);
    HingeJoint& hinge = Add<HingeJoint>(bob);
    hinge.SetAxis(Vector3f(0, 0, 1));
    hinge.SetAnchor(Vector3f(float(-std::sin(angle)), float(std::cos(angle)), 0));
    ASSERT_NE(nullptr, hinge.GetKitJoint());
    EXPECT_EQ(physx::PxJointConcreteType::eREVOLUTE, hinge.GetKitJoint()->getConcreteType());
    // Crossings of x = 0 going the same way, one period apart.
    std::vector<double> crossings;
    float last = PositionOf(bob).x;
    for (int i = 0; i < 400 && crossings.size() < 3; ++i)
    {
        Step(1);
        const float x = PositionOf(bob).x;
        if (last > 0 && x <= 0)
            crossings.push_back((i + last / (last - x)) * kFixedDelta);
        last = x;
    }
    ASSERT_EQ(3u, crossings.size());
    const double period = 2.0 * M_PI * std::sqrt(1.0 / 9.81);
    EXPECT_NEAR(period, crossings[1] - crossings[0], 0.02 * period);
    EXPECT_NEAR(period, crossings[2] - crossings[1], 0.02 * period);
    EXPECT_NEAR(1.0f, Magnitude(PositionOf(bob) - Vector3f(0, 2, 0)), 1e-2f) << "on its arm";
}

// Limits reach the kit negated and swapped, clamped to 177 degrees, with the
// contact distance the bounce asks for; a motor turns the body at its speed.
TEST_F(JointTest, HingeLimitsAndTheMotorReachTheKitAsItTurns)
{
    GameObject& wheel = Make("wheel", Vector3f(0, 3, 0));
    AddBox(wheel, Vector3f(1, 1, 0.2f));
    Rigidbody& body = Add<Rigidbody>(wheel);
    body.SetUseGravity(false);
    HingeJoint& hinge = Add<HingeJoint>(wheel);
    hinge.SetAxis(Vector3f(0, 0, 1));
    const auto limitOf = [&] {
        return static_cast<physx::PxRevoluteJoint*>(hinge.GetKitJoint())->getLimit();
    };
    const struct
    {
        float min, max, bounciness, contact;
        float lower, upper, kitContact;
    } cases[] = {
        {-30, 60, 0, 0, -1.0471976f, 0.5235988f, 0.2f},
        {-200, 200, 0, 0, -3.0892327f, 3.0892327f, 0.2f},
        {-30, 60, 0.5f, 0, -1.0471976f, 0.5235988f, 1e-5f},
    };
    for (const auto& c : cases)
    {
        hinge.m_UseLimits = true;
        hinge.m_Limits.min = c.min;
        hinge.m_Limits.max = c.max;
        hinge.m_Limits.bounciness = c.bounciness;
        hinge.m_Limits.contactDistance = c.contact;
        hinge.OnAfterLoad(0);
        const physx::PxJointAngularLimitPair limit = limitOf();
        EXPECT_FLOAT_EQ(c.lower, limit.lower) << c.min;
        EXPECT_FLOAT_EQ(c.upper, limit.upper) << c.max;
        EXPECT_FLOAT_EQ(c.kitContact, limit.contactDistance);
        EXPECT_TRUE(static_cast<physx::PxRevoluteJoint*>(hinge.GetKitJoint())->getRevoluteJointFlags() &
                    physx::PxRevoluteJointFlag::eLIMIT_ENABLED);
    }

    // Pushed hard both ways, a bob on a hinge limited to -10..20 degrees stays in its range.
    for (const float push : {4.0f, -4.0f})
    {
        GameObject& bob = Make("bob", Vector3f(0, 1, 5));
        AddBox(bob, Vector3f(0.1f, 0.1f, 0.1f));
        Rigidbody& bobBody = Add<Rigidbody>(bob);
        HingeJoint& limited = Add<HingeJoint>(bob);
        limited.SetAxis(Vector3f(0, 0, 1));
        limited.SetAnchor(Vector3f(0, 1, 0));
        limited.m_UseLimits = true;
        limited.m_Limits.min = -10;
        limited.m_Limits.max = 20;
        limited.OnAfterLoad(0);
        bobBody.SetVelocity(Vector3f(push, 0, 0));
        float widest = 0;
        for (int i = 0; i < 60; ++i)
        {
            Step(1);
            const Vector3f arm = PositionOf(bob) - Vector3f(0, 2, 5);
            widest = std::max(widest, std::fabs(std::atan2(arm.x, -arm.y)) * 57.29578f);
        }
        EXPECT_LT(widest, push > 0 ? 24.0f : 14.0f) << "pushed " << push << " (free it would swing past 70 degrees)";
        EXPECT_GT(widest, push > 0 ? 15.0f : 6.0f) << "it reaches its limit";
    }

    hinge.m_UseLimits = false;
    hinge.m_UseMotor = true;
    hinge.m_Motor.targetVelocity = 90;
    hinge.m_Motor.force = 100;
    hinge.OnAfterLoad(0);
    Step(25);
    EXPECT_NEAR(M_PI / 2, std::fabs(body.GetAngularVelocity().z), 0.05) << "90 degrees a second";
    EXPECT_NEAR(3.0f, PositionOf(wheel).y, 1e-3f) << "turning in place";
}

// A body of mass 1 hanging on a spring joint of stiffness 10 without damping
// bobs with the period 2 pi sqrt(m / k) (in double) within 3 %, about the
// point its weight stretches the spring to; the kit gets the distance flags.
TEST_F(JointTest, ABodyOnASpringJointBobsWithTheSpringsPeriod)
{
    GameObject& bob = Crate("bob", Vector3f(0, 5, 0));
    SpringJoint& spring = Add<SpringJoint>(bob);
    EXPECT_EQ(10, spring.m_Spring);
    EXPECT_FLOAT_EQ(0.2f, spring.m_Damper);
    auto* distance = static_cast<physx::PxDistanceJoint*>(spring.GetKitJoint());
    ASSERT_NE(nullptr, distance);
    EXPECT_EQ(0x2u | 0x4u | 0x8u, distance->getDistanceJointFlags() & 0xEu);
    EXPECT_EQ(0, distance->getMaxDistance());
    spring.m_Damper = 0;
    spring.OnAfterLoad(0);
    EXPECT_EQ(0, distance->getDamping()) << "the same kit joint, settings applied again";
    EXPECT_EQ(distance, spring.GetKitJoint());

    std::vector<double> lows;
    float before = PositionOf(bob).y, last = before;
    double lowest = 5;
    for (int i = 0; i < 400 && lows.size() < 3; ++i)
    {
        Step(1);
        const float y = PositionOf(bob).y;
        lowest = std::min<double>(lowest, y);
        // A turning point at the bottom: the step before went down, this one up.
        if (last < before && y > last)
            lows.push_back(i * kFixedDelta);
        before = last;
        last = y;
    }
    ASSERT_EQ(3u, lows.size());
    const double period = 2.0 * M_PI * std::sqrt(1.0 / 10.0);
    EXPECT_NEAR(period, lows[1] - lows[0], 0.03 * period);
    EXPECT_NEAR(period, lows[2] - lows[1], 0.03 * period);
    EXPECT_NEAR(5.0 - 2 * 9.81 / 10.0, lowest, 0.05) << "twice the weight's stretch at the bottom";
}

// The spring without the motor puts the hinge on a D6 joint: its twist drive
// turns the body to the target angle and holds it there; limits of one angle
// lock the twist. With the motor as well, the revolute joint and its motor.
TEST_F(JointTest, AHingeSpringWithoutTheMotorTurnsTheBodyOnATwistDrive)
{
    GameObject& door = Make("door", Vector3f(0, 3, 0));
    AddBox(door, Vector3f(1, 2, 0.1f));
    Rigidbody& body = Add<Rigidbody>(door);
    body.SetUseGravity(false);
    HingeJoint& hinge = Add<HingeJoint>(door);
    hinge.SetAxis(Vector3f(0, 1, 0));
    hinge.m_UseSpring = true;
    hinge.m_Spring.spring = 50;
    hinge.m_Spring.damper = 5;
    hinge.m_Spring.targetPosition = 30;
    hinge.OnAfterLoad(0);
    ASSERT_NE(nullptr, hinge.GetKitJoint());
    EXPECT_EQ(physx::PxJointConcreteType::eD6, hinge.GetKitJoint()->getConcreteType());
    auto* d6 = static_cast<physx::PxD6Joint*>(hinge.GetKitJoint());
    EXPECT_EQ(physx::PxD6Motion::eFREE, d6->getMotion(physx::PxD6Axis::eTWIST));
    EXPECT_EQ(physx::PxD6Motion::eLOCKED, d6->getMotion(physx::PxD6Axis::eSWING1));
    EXPECT_EQ(50, d6->getDrive(physx::PxD6Drive::eTWIST).stiffness);
    Step(400);
    const Vector3f facing = RotateVectorByQuat(door.QueryComponent<Transform>()->GetRotation(), Vector3f(1, 0, 0));
    EXPECT_NEAR(30.0f, std::fabs(std::atan2(facing.z, facing.x)) * 57.29578f, 0.5f) << "turned to the target";
    EXPECT_NEAR(3.0f, PositionOf(door).y, 1e-3f);

    hinge.m_UseLimits = true;
    hinge.m_Limits.min = hinge.m_Limits.max = 10;
    hinge.OnAfterLoad(0);
    EXPECT_EQ(physx::PxD6Motion::eLOCKED,
              static_cast<physx::PxD6Joint*>(hinge.GetKitJoint())->getMotion(physx::PxD6Axis::eTWIST));
    hinge.m_UseMotor = true;
    hinge.OnAfterLoad(0);
    EXPECT_EQ(physx::PxJointConcreteType::eREVOLUTE, hinge.GetKitJoint()->getConcreteType()) << "the motor wins";
}
}  // namespace
}  // namespace orvex::test
