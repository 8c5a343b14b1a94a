// 2D joints: what each builds in Box2D from its fields (limits exchanged,
// the rope as a distance joint with minimum 0, scaled anchors, the wheel's
// need of a connected body, the warning of a joint on itself), the saved
// reference angle, springs following the masses, the bodies releasing and
// rebuilding their joints, and the stored fields with older data.
#include <gtest/gtest.h>

#include <box2d/box2d.h>

#include <cmath>

#include "Runtime/Physics2D/Joints2D.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Physics2DScenes.h"
#include "tests/support/TransferRoundTrip.h"

namespace orvex::test
{
namespace
{
// Builds joints between small bodies and looks at the Box2D joints that result. Fields are written
// directly, so they reach Box2D only through a later rebuild, which the tests ask for themselves.
// A rebuild may yield no joint at all, so GetJoint is tested for null before its result is used as
// a concrete Box2D type. No test steps the world: poses stay where they are put, which makes
// anchors and angles exact.
class Joints2DTest : public Physics2DTest
{
protected:
    Rigidbody2D& Body(const char* name, const Vector3f& position)
    {
        GameObject& object = Make(name, position);
        Rigidbody2D& body = Add<Rigidbody2D>(object);
        AddCircle(object, 0.25f);
        return body;
    }
    template<class T>
    T& Joint(Rigidbody2D& on, Rigidbody2D* to)
    {
        // The component builds its Box2D joint as soon as it is added, before the connected body
        // is known. Passing true to the rebuild drops the angle measured then; the other tests'
        // false keeps it.
        T& joint = Add<T>(on.GetGameObject());
        joint.m_ConnectedRigidBody = to;
        // Adding it built a joint to the ground: its reference angle is not this one's.
        joint.RebuildJoint(true);
        return joint;
    }
};

TEST_F(Joints2DTest, EachJointBuildsItsBox2DKindFromItsFields)
{
    Rigidbody2D& a = Body("a", Vector3f(0, 0, 0));
    Rigidbody2D& b = Body("b", Vector3f(3, 0, 0));

    HingeJoint2D& hinge = Add<HingeJoint2D>(a.GetGameObject());
    hinge.m_UseLimits = true;
    // The limits are given the wrong way round. Box2D needs lower <= upper, so the build hands
    // over -30 and 30 degrees (about -0.5236 and 0.5236 radians) and leaves the fields alone.
    hinge.m_AngleLimits.m_LowerAngle = 30.0f;
    hinge.m_AngleLimits.m_UpperAngle = -30.0f;
    hinge.m_ConnectedRigidBody = &b;
    hinge.RebuildJoint(false);
    ASSERT_NE(nullptr, hinge.GetJoint());
    auto* revolute = static_cast<b2RevoluteJoint*>(hinge.GetJoint());
    EXPECT_NEAR(-30.0f * 0.017453292f, revolute->GetLowerLimit(), 1e-6);
    EXPECT_NEAR(30.0f * 0.017453292f, revolute->GetUpperLimit(), 1e-6);
    EXPECT_EQ(30.0f, hinge.m_AngleLimits.m_LowerAngle) << "the stored fields keep their order";
    // The user data leads from a Box2D joint back to its component. It is read as the base type
    // Joint2D, so it has to be stored as a pointer to that type too.
    EXPECT_EQ(&hinge, reinterpret_cast<Joint2D*>(revolute->GetUserData().pointer));

    DistanceJoint2D& rope = Add<DistanceJoint2D>(b.GetGameObject());
    rope.m_Distance = 0.0f;
    rope.CheckConsistency();
    // A length of 0 is raised to 0.005, which matches Box2D's linear slop, the shortest length its
    // distance joint accepts.
    EXPECT_EQ(0.005f, rope.m_Distance);
    rope.RebuildJoint(false);
    auto* distance = static_cast<b2DistanceJoint*>(rope.GetJoint());
    ASSERT_NE(nullptr, distance);
    EXPECT_EQ(GetGroundBody(), distance->GetBodyB()) << "no connected body: the ground";
    EXPECT_EQ(0.005f, distance->GetMinLength());
    EXPECT_EQ(0.005f, distance->GetMaxLength()) << "held at the distance";
    rope.m_Distance = 2.0f;
    rope.m_MaxDistanceOnly = true;
    rope.RebuildJoint(false);
    // The pointer is fetched again after the rebuild, as the earlier one belonged to the previous
    // Box2D joint.
    distance = static_cast<b2DistanceJoint*>(rope.GetJoint());
    EXPECT_EQ(2.0f, distance->GetMaxLength());
    EXPECT_LT(distance->GetMinLength(), 0.01f) << "a rope only limits (Box2D keeps its slop as the minimum)";

    SliderJoint2D& slider = Add<SliderJoint2D>(a.GetGameObject());
    slider.m_TranslationLimits.m_LowerTranslation = 2.0f;
    slider.m_TranslationLimits.m_UpperTranslation = 1.0f;
    slider.CheckConsistency();
    // Unlike the hinge's limits, which are put in order only on the way to Box2D, the slider's
    // stored field itself changes here.
    EXPECT_EQ(2.0f, slider.m_TranslationLimits.m_UpperTranslation);

    // Anchors scale with the object; the ground's are world points.
    GameObject& scaled = Make("scaled", Vector3f(0, 5, 0));
    // The scale of 2 and -1 turns the anchor (1, 1) into (2, -1), mirrored in y. The connected
    // anchor (4, 5) belongs to the ground and stays unscaled.
    TransformOf(scaled).SetLocalScale(Vector3f(2, -1, 1));
    Add<Rigidbody2D>(scaled);
    SpringJoint2D& spring = Add<SpringJoint2D>(scaled);
    spring.m_Anchor = Vector2f(1, 1);
    spring.m_ConnectedAnchor = Vector2f(4, 5);
    spring.RebuildJoint(false);
    ASSERT_NE(nullptr, spring.GetJoint());
    EXPECT_EQ(b2Vec2(2, -1), static_cast<b2DistanceJoint*>(spring.GetJoint())->GetLocalAnchorA());
    EXPECT_EQ(b2Vec2(4, 5), static_cast<b2DistanceJoint*>(spring.GetJoint())->GetLocalAnchorB());
    const float stiffness = static_cast<b2DistanceJoint*>(spring.GetJoint())->GetStiffness();
    EXPECT_GT(stiffness, 0.0f);
    // Stiffness for a given frequency is proportional to the mass, and the static ground adds
    // none. Going from mass 1 to 4 therefore needs four times the stiffness, or the spring would
    // swing more slowly.
    scaled.QueryComponent<Rigidbody2D>()->SetMass(4.0f);
    EXPECT_NEAR(4.0f * stiffness, static_cast<b2DistanceJoint*>(spring.GetJoint())->GetStiffness(), 1e-3)
        << "the spring follows the mass";

    // Capturing starts here so that earlier joints cannot add to the count. Adding the hinge first
    // connects it to the ground, which is allowed, so the single warning comes from the rebuild.
    LogCapture log;
    WheelJoint2D& wheel = Joint<WheelJoint2D>(b, nullptr);
    EXPECT_EQ(nullptr, wheel.GetJoint()) << "a wheel needs a connected body";
    HingeJoint2D& self = Joint<HingeJoint2D>(b, &b);
    EXPECT_EQ(nullptr, self.GetJoint());
    EXPECT_EQ(1u, log.LogEntriesContaining("Cannot create 2D joint on 'b' as it connects to itself.").size());
    // A bundle can bring a joint onto an object without a body: no joint then.
    GameObject& loose = Make("loose", Vector3f(9, 9, 0));
    auto* stray = static_cast<HingeJoint2D*>(Object::Produce(HingeJoint2D::kClassID, 0, kMemBaseObject, kCreateDefault));
    // Added without the usual checks, so nothing has supplied a body, and the rebuild has to cope
    // with that.
    loose.AddComponentInternal(stray);
    stray->RebuildJoint(false);
    EXPECT_EQ(nullptr, stray->GetJoint());
    WheelJoint2D& axle = Joint<WheelJoint2D>(b, &a);
    ASSERT_NE(nullptr, axle.GetJoint());
    // The axis is (cos 90, sin 90), where the cosine is a tiny number in floating point and not an
    // exact 0, hence the tolerance.
    EXPECT_NEAR(0.0f, static_cast<b2WheelJoint*>(axle.GetJoint())->GetLocalAxisA().x, 1e-6) << "90 degrees: up";
}

TEST_F(Joints2DTest, HingesKeepTheirZeroAcrossRebuildsUntilDeactivatedAndBodiesTakeTheirJointsAlong)
{
    Rigidbody2D& a = Body("a", Vector3f(0, 0, 0));
    Rigidbody2D& b = Body("b", Vector3f(1, 0, 0));
    // The reference angle is the connected body's angle minus the owner's: 0.5 - 0 at the build.
    b.GetBody()->SetTransform(b.GetBody()->GetPosition(), 0.5f);
    HingeJoint2D& hinge = Joint<HingeJoint2D>(a, &b);
    ASSERT_NE(nullptr, hinge.GetJoint());
    EXPECT_FLOAT_EQ(0.5f, static_cast<b2RevoluteJoint*>(hinge.GetJoint())->GetReferenceAngle());
    // Turning the body while the joint exists makes a kept angle (0.5) and a newly measured one
    // (1.5) tell apart.
    b.GetBody()->SetTransform(b.GetBody()->GetPosition(), 1.5f);
    hinge.SetEnabled(false);
    EXPECT_EQ(nullptr, hinge.GetJoint());
    hinge.SetEnabled(true);
    EXPECT_FLOAT_EQ(0.5f, static_cast<b2RevoluteJoint*>(hinge.GetJoint())->GetReferenceAngle()) << "kept";
    // Deactivating the whole object forgets the saved angle, whereas disabling the component alone
    // keeps it.
    hinge.GetGameObject().Deactivate(1);
    hinge.GetGameObject().Activate();
    ASSERT_NE(nullptr, hinge.GetJoint());
    EXPECT_FLOAT_EQ(1.5f, static_cast<b2RevoluteJoint*>(hinge.GetJoint())->GetReferenceAngle()) << "measured anew";

    // The connected body going releases the joint; its world keeps no joint of ours.
    DestroyObjectChecked(&b);
    EXPECT_EQ(nullptr, hinge.GetJoint());
    // The count also rules out that the hinge has quietly been rebuilt against the ground.
    EXPECT_EQ(0, GetWorld()->GetJointCount());
}

struct StoredSliderV1
{
    DECLARE_SERIALIZE(SliderJoint2D)
    bool collideConnected = true;
    float angle = 0.0f;
};
template<class TransferFunction>
void StoredSliderV1::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(collideConnected, "m_CollideConnected");
    // The bool takes one byte; the padding puts the float on its boundary, and both the written
    // bytes and the type tree have to include it.
    transfer.Align();
    transfer.Transfer(angle, "m_Angle");
}

struct StoredSuspensionV1
{
    DECLARE_SERIALIZE(JointSuspension2D)
    Vector2f axis;
};
template<class TransferFunction>
void StoredSuspensionV1::Transfer(TransferFunction& transfer)
{
    // Old suspensions stored a direction vector where the current ones store an angle in degrees.
    transfer.Transfer(axis, "m_LocalAxis");
}

TEST_F(Joints2DTest, EveryReaderTakesBackTheJointsAndOlderSlidersAndSuspensions)
{
    GameObject& object = Make("stored", Vector3f(0, 0, 0));
    HingeJoint2D& hinge = Add<HingeJoint2D>(object);
    hinge.m_EnableCollision = true;
    // The ID is made up and no body is created for it, so this tests that the reference itself
    // survives, without being resolved.
    hinge.m_ConnectedRigidBody = PPtr<Rigidbody2D>(InstanceID(-5002));
    hinge.m_Anchor = Vector2f(1, 2);
    hinge.m_UseMotor = true;
    hinge.m_Motor.m_MotorSpeed = 90.0f;
    hinge.m_AngleLimits.m_UpperAngle = 45.0f;
    WheelJoint2D& wheel = Add<WheelJoint2D>(object);
    wheel.m_Suspension.m_Angle = 30.0f;
    wheel.m_Suspension.m_Frequency = 5.0f;
    const dynamic_array<uint8_t> hingeBytes = WriteObjectBytes(hinge, 0);
    const dynamic_array<uint8_t> wheelBytes = WriteObjectBytes(wheel, 0);
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        auto& h = *static_cast<HingeJoint2D*>(Object::Produce(HingeJoint2D::kClassID, 0, kMemBaseObject, kCreateDefault));
        ASSERT_TRUE(ReadObjectBytes(h, hingeBytes, ObjectTypeTree(hinge), reader));
        EXPECT_TRUE(h.m_EnableCollision && h.m_UseMotor);
        EXPECT_EQ(InstanceID(-5002), h.m_ConnectedRigidBody.GetInstanceID());
        EXPECT_EQ(Vector2f(1, 2), h.m_Anchor);
        EXPECT_EQ(90.0f, h.m_Motor.m_MotorSpeed);
        EXPECT_EQ(45.0f, h.m_AngleLimits.m_UpperAngle);
        auto& w = *static_cast<WheelJoint2D*>(Object::Produce(WheelJoint2D::kClassID, 0, kMemBaseObject, kCreateDefault));
        ASSERT_TRUE(ReadObjectBytes(w, wheelBytes, ObjectTypeTree(wheel), reader));
        EXPECT_EQ(30.0f, w.m_Suspension.m_Angle);
        EXPECT_EQ(5.0f, w.m_Suspension.m_Frequency);
        DestroySingleObject(&h);
        DestroySingleObject(&w);
    }
    const std::vector<InstanceID> seen = VisitedReferences(hinge);
    // Code that walks an object's references has to be shown the connected body, or it would miss
    // that dependency.
    EXPECT_NE(std::find(seen.begin(), seen.end(), InstanceID(-5002)), seen.end());

    StoredSliderV1 old;
    auto& slider = *static_cast<SliderJoint2D*>(Object::Produce(SliderJoint2D::kClassID, 0, kMemBaseObject, kCreateDefault));
    ASSERT_TRUE(ReadObjectBytes(slider, WriteValueBytes(old), ValueTypeTree(old), Reader::Converting));
    // The stored 0 comes back as 90: the value is converted, not just copied.
    EXPECT_EQ(90.0f, slider.m_Angle);
    EXPECT_TRUE(slider.m_EnableCollision) << "read through its former name";
    DestroySingleObject(&slider);

    const struct
    {
        // (0, 1) points up, 90 degrees, and (1, 0) right, 0 degrees. The NaN row expects a usable
        // 90, so the bad component must not spread into the angle.
        Vector2f axis;
        float angle;
    } axes[] = {{Vector2f(0, 1), 90.0f}, {Vector2f(1, 0), 0.0f}, {Vector2f(NAN, 1), 90.0f}};
    for (const auto& row : axes)
    {
        StoredSuspensionV1 stored;
        stored.axis = row.axis;
        JointSuspension2D suspension;
        // No row expects -1, so a conversion that leaves the angle untouched fails.
        suspension.m_Angle = -1.0f;
        ASSERT_TRUE(ReadValueBytes(suspension, WriteValueBytes(stored), ValueTypeTree(stored), Reader::Converting));
        EXPECT_NEAR(row.angle, suspension.m_Angle, 1e-4) << row.axis.x << ", " << row.axis.y;
    }
}
}  // namespace
}  // namespace orvex::test
