// Wheel colliders: each is a slot of its body's kit vehicle; a body on four
// default wheels rests on its suspension at the rest offset and rolls down
// a slope; slots are shared, reused and limited to 20; lengths follow the
// Transform's y scale; the tyre curve and the friction ellipse.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/PhysX/PxPhysicsAPI.h"
#include "Runtime/Physics/WheelCollider.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PhysicsScenes.h"
#include "tests/support/TransferRoundTrip.h"

namespace orvex::test
{
namespace
{
// Drives wheel colliders through the component and reads the outcome from the physics kit's
// vehicle behind the body. Car() and Floor() build the scene; the vehicle's simulation data then
// shows what registration wrote, while its dynamics data and the body's query results show what
// stepping produced. Some tests skip the scene and call the tyre functions directly, or call the
// kit's update on vehicles that were settled first. Vehicle pointers are fetched again wherever
// the body's actor or wheel count may have changed, because either can replace the vehicle.
class WheelColliderTest : public PhysicsTest
{
protected:
    // A 1,000 kg body, 2 x 0.5 x 4, at the position, with a default wheel on
    // a child at each corner (+-0.8, 0, +-1.5).
    Rigidbody& Car(const Vector3f& position, std::vector<WheelCollider*>& wheels)
    {
        GameObject& car = Make("car", position);
        AddBox(car, Vector3f(2, 0.5f, 4));
        Rigidbody& body = Add<Rigidbody>(car);
        // The body and its mass are in place before the first wheel is added, since a wheel needs
        // a body to attach to and the mass is shared among the wheels.
        body.SetMass(1000);
        for (const float x : {-0.8f, 0.8f})
            for (const float z : {-1.5f, 1.5f})
            {
                GameObject& corner = Make("wheel", Vector3f(0, 0, 0), car.QueryComponent<Transform>());
                // Set before the wheel is added, so the wheel registers at its corner. The list
                // fills with z changing fastest: (-0.8, -1.5), (-0.8, 1.5), (0.8, -1.5), (0.8,
                // 1.5).
                corner.QueryComponent<Transform>()->SetLocalPosition(Vector3f(x, 0, z));
                wheels.push_back(&Add<WheelCollider>(corner));
            }
        return body;
    }
    GameObject& Floor(const Quaternionf& tilt = Quaternionf::identity)
    {
        // One unit thick and centred at -0.5, so the untilted top lies at y 0. A tilt turns it
        // about its own centre, which leaves the top within a centimetre of the origin at 10
        // degrees.
        GameObject& floor = Make("floor", Vector3f(0, -0.5f, 0));
        floor.QueryComponent<Transform>()->SetRotation(tilt);
        AddBox(floor, Vector3f(200, 1, 200));
        return floor;
    }
};

TEST_F(WheelColliderTest, TheTyreCurveRisesToItsExtremumAndEasesToItsAsymptote)
{
    // Peak value 1 at slip 0.4, falling to 0.5 at slip 0.8, with stiffness 1.
    const WheelFrictionCurve forward{0.4f, 1, 0.8f, 0.5f, 1};
    const struct
    {
        WheelFrictionCurve curve;
        float slip, value;
    } cases[] = {
        {forward, 0.2f, 0.625f},
        {forward, -0.2f, 0.625f},
        {forward, 0.6f, 0.75f},
        {forward, 1.0f, 0.5f},
        {forward, 0.0f, 0.0f},
        // Segments without width are skipped: nothing divides by zero.
        {WheelFrictionCurve{0, 1, 0, 0.5f, 1}, 0.0f, 0.5f},
        {WheelFrictionCurve{0.5f, 1, 0.5f, 0.3f, 1}, 0.5f, 0.3f},
        {WheelFrictionCurve{0, 2, 1, 1, 1}, 0.0f, 2.0f},
    };
    // The sign of the slip does not matter: -0.2 gives 0.625 just as 0.2 does, above the 0.5 of a
    // straight line to the peak. Slip 0.6 is midway between 0.4 and 0.8 and gives 0.75, midway
    // between 1 and 0.5; at 1.0 the value holds at 0.5. With both segments empty the asymptote
    // value is returned, and with only the first empty the curve starts at its extremum, 2.
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(c.value, WheelCurveValue(c.curve, c.slip)) << c.slip;

    // Forces at the load, the sideways force against the slip, the torque
    // against the longitudinal force; past the ellipse both shrink alike.
    WheelTireCurves curves{forward, WheelFrictionCurve{0.2f, 1, 0.5f, 0.75f, 2}};
    float torque, longForce, latForce, align;
    // Slip 0.2 gives 0.625 on the forward curve, times the load of 1000 is 625. The torque is that
    // force at the 0.5 radius with its sign turned: -312.5.
    WheelTireForce(&curves, 1, 0.2f, 0, 0, 0, 0.5f, 2, 0, 0, 1000, 9.81f, 0.1f, torque, longForce, latForce, align);
    EXPECT_FLOAT_EQ(625, longForce);
    EXPECT_FLOAT_EQ(-312.5f, torque);
    EXPECT_FLOAT_EQ(0, latForce);
    // Both slips now sit on their peaks, 0.4 forward and 0.2 sideways, so alone they would give
    // 1000 and 2000 (stiffness 2). Each uses its full share of the ellipse, 1 + 1 = 2, so both are
    // divided by the square root of 2: about 707 and -1414.
    WheelTireForce(&curves, 1, 0.4f, 0.2f, 0, 0, 0.5f, 2, 0, 0, 1000, 9.81f, 0.1f, torque, longForce, latForce, align);
    EXPECT_FLOAT_EQ(1000 / std::sqrt(2.0f), longForce);
    EXPECT_FLOAT_EQ(-2000 / std::sqrt(2.0f), latForce) << "against the slip, times the stiffness";
    EXPECT_EQ(0, align);
    // With a zero peak there is no sideways axis to measure against, so the forward force must
    // come back whole instead of being shrunk or turned into a division by zero.
    curves.sideways.m_ExtremumValue = 0;
    curves.sideways.m_AsymptoteValue = 0;
    WheelTireForce(&curves, 1, 0.4f, 0.2f, 0, 0, 0.5f, 2, 0, 0, 1000, 9.81f, 0.1f, torque, longForce, latForce, align);
    EXPECT_FLOAT_EQ(1000, longForce) << "a curve without an extremum drops out of the ellipse";
}

// The fact: at rest each wheel centre sits at its rest offset, 0.15 below
// its centre, within 2 mm; the sprung masses carry 1,000 kg with no moment.
TEST_F(WheelColliderTest, ABodyOnFourWheelsRestsOnItsSuspensionAtTheRestOffset)
{
    Floor();
    std::vector<WheelCollider*> wheels;
    Rigidbody& body = Car(Vector3f(0, 0.9f, 0), wheels);
    physx::PxVehicleNoDrive* vehicle = body.GetVehicle();
    ASSERT_NE(nullptr, vehicle);
    EXPECT_EQ(4u, vehicle->getNbWheels()) << "one vehicle for the body";
    EXPECT_EQ(1, GetVehicleCount());
    // The shares must add up to the body's mass and balance about its centre of mass, or the car
    // would lean at rest. In this symmetric layout that is 250 kg a wheel.
    double total = 0, momentX = 0, momentZ = 0;
    for (WheelCollider* wheel : wheels)
    {
        const int slot = wheel->GetWheelIndex();
        ASSERT_GE(slot, 0);
        EXPECT_EQ(&body, wheel->GetAttachedRigidbody()) << "a wheel on a child takes the parent's body";
        const physx::PxVehicleSuspensionData& suspension = vehicle->mWheelsSimData.getSuspensionData(slot);
        // The travel is 0.3 and the rest point lies halfway along it, which leaves 0.15 for
        // compression and 0.15 for droop.
        EXPECT_FLOAT_EQ(0.15f, suspension.mMaxCompression);
        EXPECT_FLOAT_EQ(0.15f, suspension.mMaxDroop);
        EXPECT_EQ(35000, suspension.mSpringStrength);
        const physx::PxVec3 centre = vehicle->mWheelsSimData.getWheelCentreOffset(slot);
        // The kit measures wheel offsets from the centre of mass, not from the body's origin. The
        // wheels are direct children of the unscaled car, so their local position is already in
        // the body's space.
        const Vector3f local = wheel->GetTransformPtr()->GetLocalPosition() - body.GetCenterOfMass();
        EXPECT_NEAR(local.x, centre.x, 1e-5f);
        EXPECT_NEAR(local.y - 0.15f, centre.y, 1e-5f) << "0.15 below the wheel's centre";
        total += suspension.mSprungMass;
        momentX += suspension.mSprungMass * centre.x;
        momentZ += suspension.mSprungMass * centre.z;
    }
    EXPECT_NEAR(1000.0, total, 1e-2);
    EXPECT_NEAR(0.0, momentX, 1e-2);
    EXPECT_NEAR(0.0, momentZ, 1e-2);

    // The car starts 0.9 up. At full droop a wheel's lowest point is 0.3 + 0.5 below that, so it
    // falls 0.1 before touching and then needs time for the springs to settle.
    Step(250);
    for (WheelCollider* wheel : wheels)
    {
        const physx::PxWheelQueryResult& result = body.GetWheelQueryResults()[wheel->GetWheelIndex()];
        EXPECT_FALSE(result.isInAir);
        // Jounce is counted from the rest offset, not from the end of the travel. At 0 the spring
        // already carries its share of the weight, 1000 * 9.81 / 4 = 2452.5.
        EXPECT_NEAR(0.0f, result.suspJounce, 2e-3f) << "at the rest offset";
        EXPECT_NEAR(1000 * 9.81f / 4, result.suspSpringForce, 30.0f);
    }
    EXPECT_NEAR(0.65f, PositionOf(body.GetGameObject()).y, 3e-3f) << "wheel centres 0.5 up, 0.15 below the body";
    EXPECT_LT(Magnitude(body.GetVelocity()), 1e-2f);

    // The body's mass shared out again when it changes.
    body.SetMass(2000);
    // No step runs between the new mass and this sum, and the vehicle pointer is the earlier one,
    // so SetMass must update the existing vehicle at once. The sum starts from 0 again because it
    // still holds the first 1000.
    total = 0;
    for (WheelCollider* wheel : wheels)
        total += vehicle->mWheelsSimData.getSuspensionData(wheel->GetWheelIndex()).mSprungMass;
    EXPECT_NEAR(2000.0, total, 1e-2);
}

// A car switched off and on again (twice) comes back on a new actor with its
// wheels: one vehicle of four wheels, resting on its suspension again.
TEST_F(WheelColliderTest, WheelsAreMadeAgainWhenTheBodysActorIsReplaced)
{
    Floor();
    std::vector<WheelCollider*> wheels;
    Rigidbody& body = Car(Vector3f(0, 0.9f, 0), wheels);
    Step(50);
    // The second round starts from a body whose actor and vehicle have already been replaced once,
    // so leftovers of the first replacement would show up in the vehicle count.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        body.GetGameObject().SetActive(false);
        EXPECT_EQ(0, GetVehicleCount()) << "the wheels left with the object";
        body.GetGameObject().SetActive(true);
        ASSERT_NE(nullptr, body.GetActor());
        // Fetched from the body each time: a pointer kept from before the switch would refer to a
        // vehicle that no longer exists.
        ASSERT_NE(nullptr, body.GetVehicle());
        EXPECT_EQ(4u, body.GetVehicle()->getNbWheels());
        EXPECT_EQ(1, GetVehicleCount()) << "the old vehicle went";
        for (WheelCollider* wheel : wheels)
        {
            EXPECT_GE(wheel->GetWheelIndex(), 0);
            EXPECT_EQ(&body, wheel->GetAttachedRigidbody());
        }
        Step(150);
        // The slot is asked for again too, as registering anew need not give a wheel its former
        // index.
        for (WheelCollider* wheel : wheels)
            EXPECT_NEAR(0.0f, body.GetWheelQueryResults()[wheel->GetWheelIndex()].suspJounce, 2e-3f);
        EXPECT_NEAR(0.65f, PositionOf(body.GetGameObject()).y, 3e-3f) << "resting on the new actor's wheels";
    }
}

// On a floor tilted 10 degrees the car rolls downhill on spinning wheels
// without sliding sideways.
TEST_F(WheelColliderTest, AFourWheeledBodyRollsDownASlope)
{
    // The angle is in radians: 10 / 57.29578 is about 0.1745. Turning about x tips the z axis, so
    // the car, whose length runs along z, points straight down the slope.
    const Quaternionf tilt = AxisAngleToQuaternion(Vector3f(1, 0, 0), 10.0f / 57.29578f);
    Floor(tilt);
    std::vector<WheelCollider*> wheels;
    Rigidbody& body = Car(Vector3f(0, 0.75f, 0), wheels);
    body.GetGameObject().QueryComponent<Transform>()->SetRotation(tilt);
    // Puts the car 0.7 above the origin along the floor's normal rather than straight up. That is
    // about 4 cm over its resting height of 0.65, so little of the 2 s is lost to settling.
    body.GetGameObject().QueryComponent<Transform>()->SetPosition(RotateVectorByQuat(tilt, Vector3f(0, 0.7f, 0)));
    Step(100);
    const Vector3f downhill = RotateVectorByQuat(tilt, Vector3f(0, 0, 1));
    const Vector3f velocity = body.GetVelocity();
    // Free rolling: g sin 10 degrees, a little less for the wheels' spin, for 2 s.
    EXPECT_GT(Dot(velocity, downhill), 2.5f);
    // Sliding without friction would give 9.81 * sin 10 degrees * 2 s, about 3.4, so 3.5 leaves a
    // small margin above it.
    EXPECT_LT(Dot(velocity, downhill), 3.5f);
    // The tilt is about x, so world x runs straight across the slope and needs no projection.
    EXPECT_LT(std::fabs(velocity.x), 0.05f) << "no sideways slide";
    const physx::PxVehicleNoDrive& vehicle = *body.GetVehicle();
    for (WheelCollider* wheel : wheels)
        EXPECT_NEAR(Dot(velocity, downhill) / 0.5f,
                    vehicle.mWheelsDynData.getWheelRotationSpeed(wheel->GetWheelIndex()), 0.5f)
            << "the wheels roll with the ground";
}

// Slots: a disabled wheel frees its slot for the next wheel without a new
// vehicle; the body takes 20 wheels and refuses the 21st; the last wheel
// takes the vehicle with it; without a body there is no wheel.
TEST_F(WheelColliderTest, SlotsAreReusedLimitedToTwentyAndGoWithTheLastWheel)
{
    GameObject& cart = Make("cart", Vector3f(0, 5, 0));
    AddBox(cart, Vector3f(1, 1, 1));
    Rigidbody& body = Add<Rigidbody>(cart);
    std::vector<WheelCollider*> wheels;
    for (int i = 0; i < 3; ++i)
        wheels.push_back(&Add<WheelCollider>(Make("wheel", Vector3f(0, 5, 0), cart.QueryComponent<Transform>())));
    physx::PxVehicleNoDrive* three = body.GetVehicle();
    ASSERT_EQ(3u, three->getNbWheels());
    // The slot stays in the vehicle and is only marked disabled, so the other wheels keep their
    // indices.
    wheels[1]->SetEnabled(false);
    EXPECT_EQ(-1, wheels[1]->GetWheelIndex());
    EXPECT_TRUE(three->mWheelsSimData.getIsWheelDisabled(1));
    wheels.push_back(&Add<WheelCollider>(Make("spare", Vector3f(0, 5, 0), cart.QueryComponent<Transform>())));
    // Slot 1 is filled before the vehicle grows; appending instead would have given index 3 and a
    // new vehicle.
    EXPECT_EQ(1, wheels.back()->GetWheelIndex()) << "the freed slot";
    EXPECT_EQ(three, body.GetVehicle()) << "no new vehicle";

    LogCapture log;
    // Three wheels are live here, in slots 0 to 2, and 17 more make 20. The cart then carries 21
    // wheel components, but the one switched off holds no slot and does not count towards the
    // limit.
    for (int i = 3; i < 20; ++i)
        Add<WheelCollider>(Make("more", Vector3f(0, 5, 0), cart.QueryComponent<Transform>()));
    EXPECT_EQ(0u, log.Count());
    EXPECT_EQ(20u, body.GetVehicle()->getNbWheels());
    EXPECT_EQ(1, GetVehicleCount()) << "each bigger vehicle replaced the last";
    // The 21st live wheel. The component is still created; it only goes without a slot, reports -1
    // and logs why.
    WheelCollider& extra = Add<WheelCollider>(Make("extra", Vector3f(0, 5, 0), cart.QueryComponent<Transform>()));
    EXPECT_TRUE(log.Contains("Could not create wheel collider.  Maximum number of wheels per actor is 20."));
    EXPECT_EQ(-1, extra.GetWheelIndex()) << "asking again tries again";

    // The body and the wheels in the list belong to the cart, so nothing below this point may read
    // them.
    DestroyObjectChecked(&cart, true);
    EXPECT_EQ(0, GetVehicleCount()) << "the vehicle went with its wheels";
    WheelCollider& alone = Add<WheelCollider>(Make("alone", Vector3f(0, 0, 0)));
    EXPECT_TRUE(log.Contains("WheelCollider requires an attached Rigidbody to function."));
    EXPECT_EQ(-1, alone.GetWheelIndex());
    // Switching off must also work for a wheel that never had a slot or a body.
    alone.SetEnabled(false);
}

// The y scale scales the radius, the travel and the force point; x and z do
// not. A scale change after registration reaches the kit.
TEST_F(WheelColliderTest, LengthsFollowTheTransformsYScale)
{
    GameObject& cart = Make("cart", Vector3f(0, 5, 0));
    Add<Rigidbody>(cart);
    GameObject& corner = Make("wheel", Vector3f(0, 5, 0), cart.QueryComponent<Transform>());
    WheelCollider& wheel = Add<WheelCollider>(corner);
    wheel.SetForceAppPointDistance(0.1f);
    const struct
    {
        Vector3f scale;
        float factor;
    } cases[] = {{Vector3f(1, 2, 1), 2}, {Vector3f(2, 1, 2), 1}, {Vector3f(1, -3, 1), 3}};
    // The factor is the size of the y scale, without its sign: -3 gives 3, so a mirrored wheel
    // keeps positive lengths. In the second case x and z are 2 while y is 1, and nothing grows.
    for (const auto& c : cases)
    {
        corner.QueryComponent<Transform>()->SetLocalScale(c.scale);
        // Read before the change is announced: these lengths follow the Transform directly.
        EXPECT_FLOAT_EQ(0.5f * c.factor, wheel.GetScaledRadius());
        EXPECT_FLOAT_EQ(0.3f * c.factor, wheel.GetScaledSuspensionDistance());
        EXPECT_FLOAT_EQ(0.1f * c.factor, wheel.GetScaledForceAppPointDistance());
        // The kit holds its own copy of the lengths, and this notification is what rewrites it.
        // With factor 2 the radius becomes 1 and the droop 0.3, half of a travel of 0.6.
        wheel.TransformChanged(Transform::kScaleChanged);
        const physx::PxVehicleNoDrive& vehicle = *cart.QueryComponent<Rigidbody>()->GetVehicle();
        EXPECT_FLOAT_EQ(0.5f * c.factor, vehicle.mWheelsSimData.getWheelData(0).mRadius);
        EXPECT_FLOAT_EQ(0.15f * c.factor, vehicle.mWheelsSimData.getSuspensionData(0).mMaxDroop);
    }
    // The scale is still (1, -3, 1) from the last case. The result is 1e-5 and not 3e-5, so the
    // lower limit applies after scaling.
    wheel.SetRadius(0);
    EXPECT_FLOAT_EQ(1e-5f, wheel.GetScaledRadius()) << "never below 1e-5";
}

TEST_F(WheelColliderTest, TheStoredFormKeepsTheWheelsFieldsAndOnlyTheEnabledFlag)
{
    GameObject& cart = Make("cart", Vector3f(0, 5, 0));
    Add<Rigidbody>(cart);
    WheelCollider& wheel = Add<WheelCollider>(cart);
    const TypeTree tree = ObjectTypeTree(wheel);
    std::string fields;
    // Walks only the direct children of the root, so a spring or a friction curve counts as one
    // field and its members are not listed. The order is part of the check.
    for (TypeTreeIterator field = tree.Root().FirstChild(); !field.IsNull(); field = field.NextSibling())
        fields += std::string(field.GetFieldName()) + " ";
    EXPECT_EQ("m_GameObject m_Center m_Radius m_SuspensionSpring m_SuspensionDistance m_ForceAppPointDistance m_Mass "
              "m_WheelDampingRate m_ForwardFriction m_SidewaysFriction m_Enabled ",
              fields);
    wheel.SetCenter(Vector3f(0, -0.2f, 1));
    wheel.SetSuspensionSpring(JointSpring{20000, 1000, 0.25f});
    wheel.SetWheelDampingRate(0);
    // A rate of 0 does not stay 0; the setter raises it to 0.001.
    EXPECT_FLOAT_EQ(0.001f, wheel.GetWheelDampingRate());
    WheelFrictionCurve sideways = wheel.GetSidewaysFriction();
    sideways.m_Stiffness = 3;
    wheel.SetSidewaysFriction(sideways);
    // The same bytes and tree go through each reader in the list. The centre, the spring and the
    // stiffness were changed beforehand, so a reader that skipped them would leave other values in
    // the copy; the forward curve was left alone and must keep its 0.4.
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        ScopedObject<WheelCollider> copy;
        ASSERT_TRUE(ReadObjectBytes(*copy.object, WriteObjectBytes(wheel, 0), tree, reader));
        EXPECT_EQ(Vector3f(0, -0.2f, 1), copy.object->GetCenter());
        EXPECT_EQ(20000, copy.object->GetSuspensionSpring().spring);
        EXPECT_EQ(0.25f, copy.object->GetSuspensionSpring().targetPosition);
        EXPECT_EQ(3, copy.object->GetSidewaysFriction().m_Stiffness);
        EXPECT_FLOAT_EQ(0.4f, copy.object->GetForwardFriction().m_ExtremumSlip);
    }
    // The target position is a share of the travel, so 2 would lie past its end; the consistency
    // check brings it back to 1.
    wheel.SetSuspensionSpring(JointSpring{1, 1, 2});
    wheel.CheckConsistency();
    EXPECT_EQ(1, wheel.GetSuspensionSpring().targetPosition) << "the rest position lies on the travel";
}
// Vehicles updated in one call (side by side where they can be) move exactly
// as each does updated alone in the same order: rolling slow and fast (five
// sub-steps and one), sliding sideways, braked, driven and steered; with one
// vehicle listed twice, and with one whose suspension pushes apart from its
// tyre.
TEST_F(WheelColliderTest, VehiclesUpdatedTogetherMoveBitForBitAsEachAlone)
{
    Floor();
    std::vector<Rigidbody*> bodies;
    for (int i = 0; i < 6; ++i)
    {
        std::vector<WheelCollider*> wheels;
        // The cars stand at x -12, -7, -2, 3, 8 and 13. Each is 2 wide, so they never touch and no
        // contact ties one to another.
        bodies.push_back(&Car(Vector3f(static_cast<float>(i) * 5.0f - 12.0f, 0.7f, 0), wheels));
    }
    // Lets the cars settle from 0.7 so that their wheels are on the ground. No step follows, so
    // the poses stay fixed and only direct updates change the vehicles.
    Step(30);
    const physx::PxVec3 velocities[6] = {{0, 0, 0.3f}, {0, 0, 8}, {1.5f, 0, 2}, {0, 0, -3}, {0, 0, 1}, {-0.4f, 0, -6}};
    std::vector<physx::PxVehicleNoDrive*> vehicles;
    for (int i = 0; i < 6; ++i)
    {
        physx::PxVehicleNoDrive& vehicle = *bodies[static_cast<size_t>(i)]->GetVehicle();
        static_cast<physx::PxRigidDynamic*>(vehicle.getRigidDynamicActor())->setLinearVelocity(velocities[i]);
        // Brake, drive and steering each go to a different wheel of a different car, and wheel 3
        // gets a spin from -2 to 3 that need not match the ground. Both runs of a case see the
        // same inputs.
        vehicle.setBrakeTorque(0, i == 3 ? 900.0f : 0.0f);
        vehicle.setDriveTorque(1, i == 4 ? 300.0f : 0.0f);
        vehicle.setSteerAngle(2, i == 5 ? 0.3f : 0.0f);
        vehicle.mWheelsDynData.setWheelRotationSpeed(3, static_cast<float>(i) - 2.0f);
        vehicles.push_back(&vehicle);
    }
    struct Case
    {
        const char* name;
        // Indices into the vehicles, in update order. Where 0 appears twice, its second update
        // must start from the outcome of the first, so the two cannot be computed side by side.
        std::vector<int> order;
        bool apart;
    };
    const Case cases[] = {{"each once", {0, 1, 2, 3, 4, 5}, false},
                          {"one listed twice", {0, 1, 0, 2, 3, 4, 5}, false},
                          {"one pushed apart", {0, 1, 2, 3, 4, 5}, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Car 2's first wheel has its suspension force applied either at the tyre's point or 0.2
        // above it. Writing it in both cases means no case depends on the one before.
        const physx::PxVec3 point = vehicles[2]->mWheelsSimData.getTireForceAppPointOffset(0);
        vehicles[2]->mWheelsSimData.setSuspForceAppPointOffset(
            0, c.apart ? physx::PxVec3(point.x, point.y + 0.2f, point.z) : point);
        // What an update changes, to start both runs from it.
        struct Saved
        {
            physx::PxVec3 linear, angular;
            std::vector<physx::PxVehicleWheelsDynData::Wheel> wheels;
        };
        std::vector<Saved> saved;
        for (physx::PxVehicleNoDrive* vehicle : vehicles)
        {
            const auto* actor = static_cast<physx::PxRigidDynamic*>(vehicle->getRigidDynamicActor());
            // Taken afresh for each case, from wherever the previous case's last run left the
            // vehicles. The wheels are copied whole, so later updates cannot alter them.
            saved.push_back({actor->getLinearVelocity(), actor->getAngularVelocity(), vehicle->mWheelsDynData.mWheels});
        }
        const auto restore = [&] {
            for (size_t v = 0; v < vehicles.size(); ++v)
            {
                auto* actor = static_cast<physx::PxRigidDynamic*>(vehicles[v]->getRigidDynamicActor());
                actor->setLinearVelocity(saved[v].linear);
                actor->setAngularVelocity(saved[v].angular);
                vehicles[v]->mWheelsDynData.mWheels = saved[v].wheels;
            }
        };
        // Each run's bits: velocities, spins, angles and every wheel's result.
        const auto run = [&](bool together) {
            // Each run begins by going back to the saved state; otherwise the second run would
            // continue from the end of the first and differ for that reason alone.
            restore();
            // One block of four results for each listed entry, not for each vehicle: seven entries
            // need 28, and a vehicle listed twice gets two separate blocks. It is sized once,
            // because the lists below point into it.
            std::vector<physx::PxWheelQueryResult> results(c.order.size() * 4);
            std::vector<physx::PxVehicleWheelQueryResult> lists(c.order.size());
            std::vector<physx::PxVehicleNoDrive*> listed;
            for (size_t i = 0; i < c.order.size(); ++i)
            {
                lists[i] = {&results[i * 4], 4};
                listed.push_back(vehicles[static_cast<size_t>(c.order[i])]);
            }
            // The run one at a time keeps the listed order and serves as the reference for the
            // joint call.
            if (together)
                physx::PxVehicleUpdates(0.02f, physx::PxVec3(0, -9.81f, 0), nullptr,
                                        static_cast<uint32_t>(listed.size()), listed.data(), lists.data());
            else
                for (size_t i = 0; i < listed.size(); ++i)
                    physx::PxVehicleUpdates(0.02f, physx::PxVec3(0, -9.81f, 0), nullptr, 1, &listed[i], &lists[i]);
            // The layout matters to the index used further down: 14 floats for each of the six
            // vehicles (6 of velocity, 2 for each wheel), 84 in total, then 9 floats for each
            // wheel result.
            std::vector<float> bits;
            for (physx::PxVehicleNoDrive* vehicle : vehicles)
            {
                const auto* actor = static_cast<physx::PxRigidDynamic*>(vehicle->getRigidDynamicActor());
                for (const physx::PxVec3& v : {actor->getLinearVelocity(), actor->getAngularVelocity()})
                    bits.insert(bits.end(), {v.x, v.y, v.z});
                for (uint32_t w = 0; w < 4; ++w)
                    bits.insert(bits.end(), {vehicle->mWheelsDynData.getWheelRotationSpeed(w),
                                             vehicle->mWheelsDynData.getWheelRotationAngle(w)});
            }
            for (const physx::PxWheelQueryResult& r : results)
                bits.insert(bits.end(), {r.suspJounce, r.suspSpringForce, r.longitudinalSlip, r.lateralSlip,
                                         r.tireLongitudinalDir.x, r.tireLateralDir.z, r.localPose.p.y, r.localPose.q.x,
                                         r.localPose.q.w});
            return bits;
        };
        const std::vector<float> alone = run(false), together = run(true);
        ASSERT_EQ(alone.size(), together.size());
        // Compares bit patterns, which is stricter than comparing floats: 0 and -0 count as
        // different, while equal NaN patterns count as the same.
        for (size_t i = 0; i < alone.size(); ++i)
            EXPECT_EQ(std::bit_cast<uint32_t>(alone[i]), std::bit_cast<uint32_t>(together[i]))
                << "value " << i << ": " << alone[i] << " alone, " << together[i] << " together";
        // The sliding car's slip angle is past the series' range.
        const size_t sliding = static_cast<size_t>(std::find(c.order.begin(), c.order.end(), 2) - c.order.begin());
        // Skips the 84 vehicle floats and the blocks of 4 * 9 before car 2, then takes the fourth
        // value, the lateral slip of its first wheel. With car 2 in place 2 that is 84 + 72 + 3 =
        // 159; in the case listing car 0 twice it is in place 3, giving 195. Adding a value to a
        // run's bits means changing these numbers as well.
        EXPECT_GT(std::fabs(together[6 * 14 + sliding * 4 * 9 + 3]), 0.1f) << "the sliding car's lateral slip";
    }
}
}  // namespace
}  // namespace orvex::test
