// Bodies: mass limits and the mass distribution, force modes, freezing,
// poses from the Transform, stored data of version 1, and constant forces.
#include <gtest/gtest.h>

#include <cmath>

#include "Platform/PhysX/PxPhysicsAPI.h"
#include "Runtime/Physics/ConstantForce.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PhysicsScenes.h"
#include "tests/support/TransferRoundTrip.h"

namespace orvex::test
{
namespace
{
// The fixture's helper builds a body the way most tests here need it. Tests that need other
// shapes, or an object outside the scene, build their own.
class RigidbodyTest : public PhysicsTest
{
protected:
    // Puts a 1 m box on the object before the body, so the body has a shape from the start.
    // Gravity is off unless asked for, which leaves a test's own pushes as the source of the
    // velocity it reads.
    Rigidbody& Body(const char* name, const Vector3f& position, bool useGravity = false)
    {
        GameObject& object = Make(name, position);
        AddBox(object, Vector3f(1, 1, 1));
        Rigidbody& body = Add<Rigidbody>(object);
        body.SetUseGravity(useGravity);
        return body;
    }
};

// A 0.1 m box at 100 m/s (2 m a step) at a 0.2 m wall: the detection mode
// and the wall's kind say whether it is stopped there. Continuous mode stops
// it at static walls only, continuous dynamic at bodies too; discrete
// detection lets it pass; a pair the filter ignores never meets.
TEST_F(RigidbodyTest, ContinuousDetectionStopsFastSmallBodiesAtTheWallsItIsFor)
{
    // Each row gives the detection mode, whether the wall has a body, whether the pair is ignored,
    // and whether the bullet must be held. Modes 0, 1 and 2 are discrete, continuous and
    // continuous dynamic.
    const struct
    {
        int mode;
        bool dynamicWall, ignored, stopped;
    } cases[] = {
        {0, false, false, false}, {1, false, false, true}, {2, false, false, true}, {1, true, false, false},
        {2, true, false, true},   {2, false, true, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.dynamicWall ? ", body wall" : ", static wall")
                                        << (c.ignored ? ", ignored" : ""));
        GameObject& wall = Make("wall", Vector3f(5, 0, 0));
        // The wall fills x from 4.9 to 5.1. At 2 m a step the bullet ends its steps at 0, 2, 4 and
        // 6, reaching 4.05 and then starting at 5.95, so no step ends in an overlap and only a
        // swept test can find the wall.
        BoxCollider& wallBox = AddBox(wall, Vector3f(0.2f, 4, 4));
        if (c.dynamicWall)
        {
            Rigidbody& heavy = Add<Rigidbody>(wall);
            heavy.SetUseGravity(false);
            // A heavy wall hardly moves when the bullet hits it.
            heavy.SetMass(1000);
        }
        // The bullet flies off the centre line but still well inside the wall's face, which spans
        // z from -2 to 2.
        GameObject& bullet = Make("bullet", Vector3f(0, 0, 0.3f));
        BoxCollider& bulletBox = AddBox(bullet, Vector3f(0.1f, 0.1f, 0.1f));
        Rigidbody& body = Add<Rigidbody>(bullet);
        body.SetUseGravity(false);
        body.SetCollisionDetectionMode(c.mode);
        if (c.ignored)
            Collider::IgnoreCollision(bulletBox, wallBox);
        // The detection mode and the ignored pair are set before the first step, so the whole
        // flight runs under them.
        body.SetVelocity(Vector3f(100, 0, 0));
        Step(10);
        // Compared with the wall's present position, since a wall with a body may have been
        // pushed. A free bullet covers about 20 m in ten steps, well past the limit of 10.
        if (c.stopped)
            EXPECT_LT(PositionOf(bullet).x, PositionOf(wall).x) << "held in front of the wall";
        else
            EXPECT_GT(PositionOf(bullet).x, 10.0f) << "through the wall";
        // Both objects go before the next row, because every row builds its wall and bullet at the
        // same places.
        DestroyGameObjectHierarchy(bullet);
        DestroyGameObjectHierarchy(wall);
    }
}

TEST_F(RigidbodyTest, MassIsClampedAndTriggerOnlyBodiesGetAUnitInertiaAtTheirOrigin)
{
    Rigidbody& body = Body("crate", Vector3f(0, 0, 0));
    // The accepted range is 1e-7 to 1e9. NAN compares false with everything, so its row pins down
    // which end it falls to: the lower one, as for 0 and -3.
    const struct
    {
        float set, expected;
    } rows[] = {{0.0f, 1e-7f}, {1e12f, 1e9f}, {-3.0f, 1e-7f}, {NAN, 1e-7f}, {2.5f, 2.5f}};
    for (const auto& row : rows)
    {
        body.SetMass(row.set);
        EXPECT_FLOAT_EQ(row.expected, body.GetMass()) << row.set;
    }
    body.SetMass(3.0f);
    BoxCollider& box = *body.GetGameObject().QueryComponent<BoxCollider>();
    box.SetCenter(Vector3f(1, 0, 0));
    EXPECT_NEAR(1.0f, body.GetCenterOfMass().x, 1e-5) << "implicit mass follows the shapes";
    // As a trigger the only box no longer counts towards the mass distribution. The mass of 3 was
    // set by hand and stays, while the centre returns from x = 1 to the origin.
    box.SetIsTrigger(true);
    EXPECT_FLOAT_EQ(3.0f, body.GetMass());
    EXPECT_EQ(Vector3f(0, 0, 0), body.GetCenterOfMass());
    EXPECT_EQ(Vector3f(1, 1, 1), body.GetInertiaTensor());
}

TEST_F(RigidbodyTest, AnExplicitCentreOfMassStaysWhenTheCollidersChange)
{
    Rigidbody& body = Body("crate", Vector3f(0, 0, 0));
    body.SetCenterOfMass(Vector3f(0, 0.25f, 0));
    // An implicit centre would move to x = 2 here.
    body.GetGameObject().QueryComponent<BoxCollider>()->SetCenter(Vector3f(2, 0, 0));
    EXPECT_EQ(Vector3f(0, 0.25f, 0), body.GetCenterOfMass());
    LogCapture log;
    // A single zero coordinate is enough for the tensor to be refused, even though x and z are
    // valid.
    body.SetInertiaTensor(Vector3f(1, 0, 1));
    EXPECT_EQ(1u, log.LogEntriesContaining("Inertia tensor must be larger then zero in all coordinates.").size());
}

// Velocities after one step of the same pushes given in different modes.
TEST_F(RigidbodyTest, ForceModesMatchTheirEquivalents)
{
    // The bodies stand 10 m apart, so their unit boxes never touch and each velocity comes from
    // its own push.
    Rigidbody& accelerated = Body("acceleration", Vector3f(0, 0, 0));
    Rigidbody& forced = Body("force", Vector3f(10, 0, 0));
    Rigidbody& unknown = Body("mode 3", Vector3f(20, 0, 0));
    Rigidbody& velocityChange = Body("velocity change", Vector3f(30, 0, 0));
    Rigidbody& impulse = Body("impulse", Vector3f(40, 0, 0));
    for (Rigidbody* body : {&accelerated, &forced, &unknown, &velocityChange, &impulse})
        body->SetMass(2.0f);
    // With mass 2, the acceleration of 1 and the force of 2 both give 1 m/s², or 0.02 m/s after a
    // step of 0.02 s. The velocity change of 1 ignores mass and the impulse of 2 is divided by it,
    // so both give 1 m/s at once.
    accelerated.AddForce(Vector3f(1, 0, 0), 5);
    forced.AddForce(Vector3f(2, 0, 0), 0);
    unknown.AddForce(Vector3f(2, 0, 0), 3);
    velocityChange.AddForce(Vector3f(1, 0, 0), 2);
    impulse.AddForce(Vector3f(2, 0, 0), 1);
    Step(1);
    EXPECT_NEAR(forced.GetVelocity().x, accelerated.GetVelocity().x, 1e-6);
    EXPECT_NEAR(forced.GetVelocity().x, unknown.GetVelocity().x, 1e-6);
    EXPECT_NEAR(2.0f / 2.0f * kFixedDelta, forced.GetVelocity().x, 1e-6);
    EXPECT_NEAR(1.0f, velocityChange.GetVelocity().x, 1e-6);
    EXPECT_NEAR(1.0f, impulse.GetVelocity().x, 1e-6);

    // Dropped: kinematic bodies, zero vectors, bodies outside the scene.
    forced.SetIsKinematic(true);
    forced.AddForce(Vector3f(100, 0, 0));
    forced.AddForce(Vector3f(0, 0, 0));
    // The speed gained in the step above is gone as well: a body made kinematic reports zero.
    EXPECT_EQ(Vector3f(0, 0, 0), forced.GetVelocity());
}

TEST_F(RigidbodyTest, FreezingARotationAxisTakesItsInertiaAndReleasingRestoresIt)
{
    Rigidbody& body = Body("spinner", Vector3f(0, 0, 0));
    const Vector3f computed = body.GetInertiaTensor();
    ASSERT_GT(computed.x, 0.0f);
    // PhysX takes an inertia of 0 as infinite, so no torque can turn the body about that axis.
    body.SetConstraints(Rigidbody::kFreezeRotationX);
    EXPECT_EQ(0.0f, body.GetInertiaTensor().x);
    EXPECT_FLOAT_EQ(computed.y, body.GetInertiaTensor().y);
    // Put to sleep first, so that only the release itself can account for the body being awake.
    body.GetActor()->putToSleep();
    body.SetConstraints(0);
    EXPECT_FLOAT_EQ(computed.x, body.GetInertiaTensor().x);
    EXPECT_FALSE(body.IsSleeping()) << "releasing a freeze wakes the body";

    body.SetConstraints(Rigidbody::kFreezePositionY);
    // The frozen y part is dropped as the velocity is set, with no step needed.
    body.SetVelocity(Vector3f(1, 5, 1));
    EXPECT_EQ(Vector3f(1, 0, 1), body.GetVelocity());
}

TEST_F(RigidbodyTest, TransformMovesReachAnAwakeBodyOnlyWhileTheManagerListens)
{
    Rigidbody& body = Body("moved", Vector3f(0, 0, 0));
    Transform& transform = *body.GetTransformPtr();
    manager->SetColliderTransformMessages(false);
    // GetPosition answers from the body and not from the Transform, which is how the two can
    // differ here.
    transform.SetPosition(Vector3f(1, 2, 3));
    EXPECT_EQ(Vector3f(0, 0, 0), body.GetPosition()) << "awake and the manager writing poses: ignored";
    body.GetActor()->putToSleep();
    transform.SetPosition(Vector3f(4, 5, 6));
    EXPECT_EQ(Vector3f(4, 5, 6), body.GetPosition()) << "a sleeping body is teleported";
    manager->SetColliderTransformMessages(true);
    transform.SetPosition(Vector3f(7, 8, 9));
    EXPECT_EQ(Vector3f(7, 8, 9), body.GetPosition());

    LogCapture log;
    // A quaternion of length 2 is refused and not normalized: it is logged once and the rotation
    // stays as it was.
    body.SetRotation(Quaternionf(0, 0, 0, 2));
    EXPECT_EQ(1u, log.LogEntriesContaining("Rotation quaternions must be unit length.").size());
    EXPECT_EQ(Quaternionf::identity, body.GetRotation());
}

struct StoredBodyVersion1
{
    // Declared under the name Rigidbody, so the written data describes itself as the type that
    // reads it.
    DECLARE_SERIALIZE(Rigidbody)
    float mass = 4.0f;
    bool freezeRotation = true;
};
template<class TransferFunction>
void StoredBodyVersion1::Transfer(TransferFunction& transfer)
{
    // The version stored with the data is what tells the reader to convert the old freeze flag.
    transfer.SetVersion(1);
    transfer.Transfer(mass, "m_Mass");
    transfer.Transfer(freezeRotation, "m_FreezeRotation");
}

TEST_F(RigidbodyTest, AVersionOneBodyFreezesEveryRotationAxis)
{
    // Produced directly and not through a game object, so the test itself must destroy it at the
    // end.
    auto& body = *static_cast<Rigidbody*>(Object::Produce(Rigidbody::kClassID, 0, kMemBaseObject, kCreateDefault));
    StoredBodyVersion1 stored;
    ASSERT_TRUE(ReadObjectBytes(body, WriteValueBytes(stored), ValueTypeTree(stored), Reader::Converting));
    // 112 is 16 + 32 + 64, one bit for each rotation axis.
    EXPECT_EQ(112, body.GetConstraints());
    // Read into the same object, so a stored false has to clear the bits set by the first read.
    stored.freezeRotation = false;
    ASSERT_TRUE(ReadObjectBytes(body, WriteValueBytes(stored), ValueTypeTree(stored), Reader::Converting));
    EXPECT_EQ(0, body.GetConstraints());
    EXPECT_FLOAT_EQ(4.0f, body.GetMass());
    DestroySingleObject(&body);
}

TEST_F(RigidbodyTest, AConstantForcePushesItsOwnBodyOnly)
{
    Rigidbody& body = Body("pushed", Vector3f(0, 0, 0));
    ConstantForce& push = Add<ConstantForce>(body.GetGameObject());
    push.m_Force = Vector3f(0, 0, 4);
    LogCapture log;
    // FixedUpdate only hands the force over; the speed appears once the step has run. A force of 4
    // for 0.02 s on mass 1 gives 0.08 m/s.
    push.FixedUpdate();
    Step(1);
    EXPECT_NEAR(4.0f * kFixedDelta, body.GetVelocity().z, 1e-6);

    body.SetIsKinematic(true);
    push.FixedUpdate();
    EXPECT_EQ(0u, log.Count()) << "a kinematic body takes nothing and nothing is logged";

    // Parented to the object that has a body, to show that the search stays on the component's own
    // object.
    GameObject& child = Make("child", Vector3f(0, 0, 0), body.GetTransformPtr());
    ConstantForce& orphan = Add<ConstantForce>(child);
    // Adding one brings a body along; a file can hold the behaviour without it.
    DestroyObjectChecked(child.FindComponentWithExactClassID(Rigidbody::kClassID), true);
    orphan.FixedUpdate();
    const auto errors = log.LogEntriesContaining("ConstantForce requires a Rigidbody component, but non is present.");
    ASSERT_EQ(1u, errors.size()) << "a body on the parent does not count";
    // The error carries the component's own id, so it can be traced to the object at fault.
    EXPECT_EQ(orphan.GetInstanceID(), errors[0].instanceID);
}
}  // namespace
}  // namespace orvex::test
