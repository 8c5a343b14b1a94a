// 2D bodies: the fall of the step rule written back into the Transform, the
// mass rule, stored values and older data, depth buckets and the smoothing
// list, non-finite poses, teleports with freeze joints, smoothing, root
// motion, bodies removed under colliders, and constant forces.
#include <gtest/gtest.h>

#include <box2d/box2d.h>

#include <cmath>

#include "Runtime/Animation/AnimatorMoveData.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Physics2D/Effector2D.h"
#include "tests/support/Physics2DScenes.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/TransferRoundTrip.h"

namespace orvex::test
{
namespace
{
// Steps a small 2D world and compares the bodies, their Transforms and the manager's lists with
// values worked out by hand. The tests change state in three ways: through the Transform as a
// script would, through component fields followed by the call that applies them, and directly on
// the Box2D body to get past the engine. After Step or Smooth they read the Box2D pose and the
// Transform separately, since the two may differ on purpose. Fixed-step behaviours such as
// constant forces run only where a test updates their manager before the step.
class Rigidbody2DTest : public Physics2DTest
{
protected:
    Rigidbody2D& Body(const char* name, const Vector3f& position, Transform* parent = nullptr)
    {
        GameObject& object = Make(name, position, parent);
        return Add<Rigidbody2D>(object);
    }
    // Reads the Box2D pose and not the Transform, so a test can tell whether a move reached the
    // body. The body must exist.
    static Vector2f BodyPosition(const Rigidbody2D& body)
    {
        return Vector2f(body.GetBody()->GetPosition().x, body.GetBody()->GetPosition().y);
    }
};

TEST_F(Rigidbody2DTest, AReleasedBodyFallsByTheStepRuleAndItsTransformKeepsZAndTilt)
{
    // Writing the field alone changes no running world; OnAfterLoad hands the new gravity on.
    settings->m_Gravity = Vector2f(0.0f, -20.0f);
    settings->OnAfterLoad(0);
    const double y0 = 10.0;
    GameObject& object = Make("ball", Vector3f(0.0f, static_cast<float>(y0), 3.0f));
    // A turn about x has no counterpart in a 2D body, whose only angle is about z, so writing the
    // pose back could easily lose it.
    const Quaternionf tilt = AxisAngleToQuaternion(Vector3f(1, 0, 0), 0.5f);
    TransformOf(object).SetRotation(tilt);
    Rigidbody2D& body = Add<Rigidbody2D>(object);
    AddCircle(object, 0.5f);
    ASSERT_NE(nullptr, body.GetBody());
    const double h = kFixedDelta;
    for (int n = 1; n <= 50; ++n)
    {
        Step(1);
        const Vector3f position = PositionOf(object);
        // Velocity is updated before position, so step n moves the ball by 20 * h * h * n. After
        // two steps that is 20 + 40 = 60 times h * h, which is 20 * 2 * 3 / 2. Updating position
        // first would give n * (n - 1) instead.
        ASSERT_NEAR(y0 - 20.0 * h * h * n * (n + 1) / 2.0, position.y, 1e-4) << "step " << n;
        ASSERT_EQ(3.0f, position.z);
    }
    const Quaternionf rotation = TransformOf(object).GetRotation();
    EXPECT_TRUE(CompareApproximately(tilt, rotation, 1e-5f)) << "only the turn about z may change";
    // An object without a parent has depth 0 and is filed in the first bucket.
    EXPECT_EQ(0, manager->FindBucketOf(body));
    EXPECT_TRUE(manager->GetColliderTransformMessages());
}

// Box of 2 x 1 at (1, 0) and a circle of radius 0.5 at (-1, 1), by hand in double.
TEST_F(Rigidbody2DTest, TheMassRuleSetsTheStoredMassTheShapesCentreAndTheirScaledInertia)
{
    Rigidbody2D& body = Body("crate", Vector3f(0, 0, 0));
    body.SetMass(3.0f);
    GameObject& object = body.GetGameObject();
    BoxCollider2D& box = AddBox(object, Vector2f(2, 1), Vector2f(1, 0));
    AddCircle(object, 0.5f, Vector2f(-1, 1));
    const double pi = 3.14159265358979;
    // Density is 1, so the mass is the area, 2 * 1. The first term is the box about its own
    // centre, m * (w * w + h * h) / 12, and the second moves it to the origin, a distance of 1
    // away: 0.833 + 2 = 2.833.
    const double boxMass = 2.0, boxI = boxMass * (4.0 + 1.0) / 12.0 + boxMass * 1.0;
    // The disc's own term is m * r * r / 2, and its centre (-1, 1) lies at a squared distance of 2
    // from the origin.
    const double circleMass = pi * 0.25, circleI = circleMass * (0.5 * 0.25 + 2.0);
    const double M = boxMass + circleMass;
    const double cx = (boxMass * 1.0 - circleMass) / M, cy = circleMass / M;
    // The inertia is moved from the origin to the common centre, then scaled by the stored mass
    // over the shapes' mass, 3 / 2.785. The result is about 4.04.
    const double centred = 3.0 / M * (boxI + circleI - M * (cx * cx + cy * cy));
    const b2Body& b = *body.GetBody();
    EXPECT_FLOAT_EQ(3.0f, b.GetMass());
    EXPECT_NEAR(cx, b.GetLocalCenter().x, 1e-5);
    EXPECT_NEAR(cy, b.GetLocalCenter().y, 1e-5);
    // Box2D answers the inertia about the origin.
    EXPECT_NEAR(centred, b.GetInertia() - 3.0 * (cx * cx + cy * cy), 1e-4);

    // A trigger does not count: the centre is the circle's.
    box.m_IsTrigger = true;
    // The flag was written straight into the field, so the fixtures and the body's mass data
    // change only with this rebuild.
    box.RecreateShapes(false, nullptr);
    EXPECT_NEAR(-1.0, b.GetLocalCenter().x, 1e-5);
    EXPECT_NEAR(1.0, b.GetLocalCenter().y, 1e-5);
    // The box keeps its fixture as a sensor; only its share in the mass is gone.
    EXPECT_TRUE(box.GetFixtures()[0]->IsSensor());

    // Without fixtures: the stored mass and an inertia of 1 at the origin.
    Rigidbody2D& bare = Body("bare", Vector3f(5, 0, 0));
    EXPECT_FLOAT_EQ(1.0f, bare.GetBody()->GetMass());
    EXPECT_FLOAT_EQ(1.0f, bare.GetBody()->GetInertia());
    bare.m_Constraints = Rigidbody2D::kFreezeRotation;
    // Applies the mask written above. With rotation frozen Box2D reports an inertia of 0, so even
    // the fallback value of 1 must give way.
    bare.UpdateConstraints(false);
    EXPECT_EQ(0.0f, bare.GetBody()->GetInertia());
}

struct StoredRigidbody2DV1
{
    DECLARE_SERIALIZE(Rigidbody2D)
    float mass = 0.0f;
    // True here, so that the reader has something to turn into a constraint; a false flag would
    // look the same as the default.
    bool fixedAngle = true;
};
template<class TransferFunction>
void StoredRigidbody2DV1::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(mass, "m_Mass");
    transfer.Transfer(fixedAngle, "m_FixedAngle");
}

TEST_F(Rigidbody2DTest, StoredValuesAreRepairedAndReadBackByEveryReaderWithOlderFixedAngles)
{
    auto& stored = *static_cast<Rigidbody2D*>(Object::Produce(Rigidbody2D::kClassID, 0, kMemBaseObject, kCreateDefault));
    stored.m_Mass = 0.0f;
    stored.m_LinearDrag = -1.0f;
    stored.m_AngularDrag = 2e7f;
    stored.m_GravityScale = NAN;
    stored.m_Interpolate = 3;
    stored.m_SleepingMode = 7;
    stored.m_CollisionDetection = 1;
    stored.m_IsKinematic = true;
    stored.m_Constraints = 0x7FFF;
    // Written before CheckConsistency has run, so the bad values really reach the bytes.
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(stored, 0);
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        auto& read = *static_cast<Rigidbody2D*>(Object::Produce(Rigidbody2D::kClassID, 0, kMemBaseObject, kCreateDefault));
        ASSERT_TRUE(ReadObjectBytes(read, bytes, ObjectTypeTree(stored), reader));
        EXPECT_TRUE(read.m_IsKinematic);
        EXPECT_EQ(1, read.m_CollisionDetection);
        EXPECT_EQ(0x7FFF, read.m_Constraints) << "not checked";
        // The repair is a step of its own after reading. The constraints are compared before it,
        // still as they were stored.
        read.CheckConsistency();
        EXPECT_EQ(0.0001f, read.m_Mass);
        EXPECT_EQ(0.0f, read.m_LinearDrag);
        EXPECT_EQ(1000000.0f, read.m_AngularDrag);
        // NaN has no nearest bound, and the repair settles it at the lower one, -1000000.
        EXPECT_EQ(-1000000.0f, read.m_GravityScale);
        // A mode outside its range goes back to a default and not to the nearest valid value: 3
        // becomes 0, and 7 becomes 1 below.
        EXPECT_EQ(0, read.m_Interpolate);
        EXPECT_EQ(1, read.m_SleepingMode);
        DestroySingleObject(&read);
    }
    StoredRigidbody2DV1 old;
    auto& read = *static_cast<Rigidbody2D*>(Object::Produce(Rigidbody2D::kClassID, 0, kMemBaseObject, kCreateDefault));
    ASSERT_TRUE(ReadObjectBytes(read, WriteValueBytes(old), ValueTypeTree(old), Reader::Converting));
    // The older data has no constraints field; its single flag becomes the rotation bit.
    EXPECT_EQ(Rigidbody2D::kFreezeRotation, read.m_Constraints);
    DestroySingleObject(&read);
    DestroySingleObject(&stored);
}

TEST_F(Rigidbody2DTest, DeepBodiesShareTheLastBucketAndSleepersStillJoinTheSmoothingList)
{
    Transform* parent = nullptr;
    // Seventy nested objects without bodies put the next one at depth 70, beyond the last bucket,
    // 63. Bodies that deep share this bucket.
    for (int depth = 0; depth < 70; ++depth)
        parent = &TransformOf(Make("link", Vector3f(0, 0, 0), parent));
    Rigidbody2D& deep = Body("deep", Vector3f(0, 0, 0), parent);
    EXPECT_EQ(63, manager->FindBucketOf(deep));

    GameObject& sleeperObject = Make("sleeper", Vector3f(4, 4, 0));
    auto& sleeper = static_cast<Rigidbody2D&>(*AddComponent(sleeperObject, Rigidbody2D::kClassID));
    sleeper.m_Interpolate = 1;
    // Put to sleep before the first step, so the step has no movement to report for it. It must be
    // listed for smoothing all the same.
    sleeper.GetBody()->SetAwake(false);
    ASSERT_TRUE(sleeper.IsSleeping());
    Step(1);
    EXPECT_TRUE(sleeper.GetInterpolationInfo().IsInList()) << "appended while the lists changed";
    EXPECT_EQ(Vector3f(4, 4, 0), PositionOf(sleeperObject));
    EXPECT_FALSE(manager->GetListsChanged());

    // Moving the deep body to the root files it again.
    TransformOf(deep.GetGameObject()).SetParent(nullptr);
    EXPECT_EQ(0, manager->FindBucketOf(deep));
    EXPECT_TRUE(manager->GetListsChanged());
    // Deactivating takes the body out of its bucket and destroys the Box2D body, while the
    // component itself lives on.
    deep.GetGameObject().Deactivate(0);
    EXPECT_EQ(-1, manager->FindBucketOf(deep));
    EXPECT_EQ(nullptr, deep.GetBody());
}

// An effector that counts its fixed steps; whether it tracks contacts is set by the test.
class CountingEffector : public Effector2D
{
public:
    CountingEffector(MemLabelId label, ObjectCreationMode mode) : Effector2D(label, mode) {}
    // Empty in both directions, so an effector is in the manager's list only when the test puts it
    // there or takes it out.
    void AddToManager() override {}
    void RemoveFromManager() override {}
    bool HasTrackedContacts() const override { return tracking; }
    void OnContactBegin(const EffectorContact&) override {}
    void OnContactPreSolve(const EffectorContact&) override {}
    bool KeepsContacts() const override { return true; }
    void FixedStep(float h) override
    {
        ++steps;
        lastStep = h;
    }
    bool tracking = false;
    int steps = 0;
    float lastStep = 0.0f;
};

TEST_F(Rigidbody2DTest, OnlyListedEffectorsWithTrackedContactsStep)
{
    OwnedObject<CountingEffector> idle(kMemBaseObject, kCreateDefault);
    OwnedObject<CountingEffector> busy(kMemBaseObject, kCreateDefault);
    busy->tracking = true;
    manager->AddEffector(*idle);
    manager->AddEffector(*busy);
    manager->AddEffector(*busy);  // listed once
    Step(3);
    // Listed the whole time, but without tracked contacts it gets no step.
    EXPECT_EQ(0, idle->steps);
    EXPECT_EQ(3, busy->steps);
    EXPECT_EQ(kFixedDelta, busy->lastStep);
    manager->RemoveEffector(*busy);
    Step(1);
    EXPECT_EQ(3, busy->steps);
    // The effector's own removal does nothing, so this must happen before idle goes out of scope,
    // or the manager would keep a pointer to a destroyed object.
    manager->RemoveEffector(*idle);
}

TEST_F(Rigidbody2DTest, ANonFinitePoseEndsTheStepAtTheOriginKeepingTheTransformsZ)
{
    Rigidbody2D& body = Body("lost", Vector3f(3, 4, -2));
    // Set on the Box2D body behind the Transform's back. Only x is NaN, yet the whole pose is
    // reset: y goes to 0 and not 4, and the angle of 1 goes too.
    body.GetBody()->SetTransform(b2Vec2(NAN, 4.0f), 1.0f);
    body.GetBody()->SetLinearVelocity(b2Vec2(1.0f, 1.0f));
    Step(1);
    EXPECT_EQ(Vector3f(0, 0, -2), PositionOf(body.GetGameObject()));
    EXPECT_EQ(0.0f, body.GetBody()->GetAngle());
    EXPECT_EQ(0.0f, body.GetBody()->GetLinearVelocity().x);
}

TEST_F(Rigidbody2DTest, ScriptMovesTeleportAndReanchorTheFreezeJoints)
{
    Rigidbody2D& body = Body("slider", Vector3f(1, 2, 0));
    body.m_Constraints = Rigidbody2D::kFreezePositionX | Rigidbody2D::kFreezePositionY;
    body.OnAfterLoad(0);
    // Each frozen axis has a joint of its own, 0 for x and 1 for y, that ties the body to the
    // ground body.
    for (int axis = 0; axis < 2; ++axis)
    {
        ASSERT_NE(nullptr, body.GetFreezeJoint(axis));
        EXPECT_EQ(GetGroundBody(), body.GetFreezeJoint(axis)->GetBodyA());
        EXPECT_FLOAT_EQ(1.0f, body.GetFreezeJoint(axis)->GetAnchorB().x);
    }
    Step(10);
    EXPECT_NEAR(2.0f, PositionOf(body.GetGameObject()).y, 1e-3) << "held against gravity";
    TransformOf(body.GetGameObject()).SetPosition(Vector3f(5, 6, 0));
    // The body is already there without a step: the Transform change moves it at once. If the
    // joints kept their old anchors, the next step would pull it back.
    EXPECT_EQ(Vector2f(5, 6), BodyPosition(body));
    for (int axis = 0; axis < 2; ++axis)
        EXPECT_FLOAT_EQ(5.0f, body.GetFreezeJoint(axis)->GetAnchorA().x) << "anchored at the new position";

    // Interpolating with a saved pose: a move within 0.0001 is no teleport.
    body.m_Constraints = 0;
    body.UpdateConstraints(false);
    body.m_Interpolate = 1;
    body.SavePreviousPose();
    // Moves the body away from its Transform on purpose: a teleport in the next line would bring y
    // back from 7 to 6.
    body.GetBody()->SetTransform(b2Vec2(5.0f, 7.0f), 0.0f);
    TransformOf(body.GetGameObject()).SetPosition(Vector3f(5.00005f, 6, 0));
    EXPECT_EQ(Vector2f(5, 7), BodyPosition(body));
    // The small move does not reach the body, but it is still recorded as the pose last drawn.
    EXPECT_EQ(5.00005f, body.GetInterpolationInfo().currentPosition.x);
}

TEST_F(Rigidbody2DTest, SmoothingDrawsTheStepPosesAndLeavesSupportBitsAsTheyWere)
{
    EngineMessageTable& table = GetMessageHandler();
    // Remembered so that a smoothing pass with an empty list can be shown to leave the callback
    // flag alone, whatever it was.
    const bool before = table.HasMessageCallback(Rigidbody2D::kClassID, kMessageOnTransformChanged.m_Index);
    Smooth();  // nothing listed yet
    EXPECT_EQ(before, table.HasMessageCallback(Rigidbody2D::kClassID, kMessageOnTransformChanged.m_Index));

    Rigidbody2D& interpolated = Body("interpolated", Vector3f(0, 10, 0));
    interpolated.m_Interpolate = 1;
    Rigidbody2D& extrapolated = Body("extrapolated", Vector3f(5, 10, 0));
    extrapolated.m_Interpolate = 2;
    Step(2);  // the first step lists them, the second saves a previous pose
    const Vector3f previous = interpolated.GetInterpolationInfo().previousStepPosition;
    const Vector3f stepped = extrapolated.GetInterpolationInfo().stepPosition;
    // Makes sure the step moved the body; with equal poses the checks below would pass without any
    // smoothing.
    ASSERT_LT(PositionOf(interpolated.GetGameObject()).y, previous.y);
    // No time since the last fixed step: interpolation draws the previous
    // pose, extrapolation the step pose.
    GetTimeManager().SetTime(GetTimeManager().GetCurTime());
    Smooth();
    EXPECT_EQ(previous, PositionOf(interpolated.GetGameObject()));
    EXPECT_EQ(stepped, PositionOf(extrapolated.GetGameObject()));
    EXPECT_EQ(previous, interpolated.GetInterpolationInfo().currentPosition);
    // Checked again after a pass that really wrote poses, as the first pass had nothing listed.
    EXPECT_TRUE(table.HasMessageCallback(Rigidbody2D::kClassID, kMessageOnTransformChanged.m_Index));
    EXPECT_TRUE(manager->GetColliderTransformMessages());
}

TEST_F(Rigidbody2DTest, RootMotionMovesKinematicBodiesAndKeepsADynamicBodysFall)
{
    Rigidbody2D& kinematic = Body("platform", Vector3f(1, 1, 0));
    kinematic.SetIsKinematic(true);
    AnimatorMoveData move;
    move.deltaPosition = Vector3f(0.5f, -0.25f, 0);
    move.rotation = AxisAngleToQuaternion(Vector3f(0, 0, 1), 1.0f);
    kinematic.ApplyRootMotion(move);
    EXPECT_TRUE(move.applied);
    // A kinematic body takes the move as a new pose at once: 1 + 0.5 and 1 - 0.25, without a step.
    EXPECT_EQ(Vector2f(1.5f, 0.75f), BodyPosition(kinematic));
    EXPECT_NEAR(1.0f, kinematic.GetBody()->GetAngle(), 1e-6);

    Rigidbody2D& dynamic = Body("walker", Vector3f(0, 0, 0));
    dynamic.GetBody()->SetLinearVelocity(b2Vec2(0.0f, -3.0f));
    AnimatorMoveData walk;
    walk.deltaPosition = Vector3f(0.1f, 0.5f, 0);
    // At full weight the fall wins: the -3 stays and the 0.5 upwards in the move is left out.
    walk.gravityWeight = 1.0f;
    dynamic.ApplyRootMotion(walk);
    EXPECT_EQ(-3.0f, dynamic.GetBody()->GetLinearVelocity().y) << "the vertical velocity stays gravity's";
    // A dynamic body gets a velocity and not a pose: the distance divided by the frame time, which
    // covers it in one frame.
    EXPECT_NEAR(0.1f * GetTimeManager().GetInvDeltaTime(), dynamic.GetBody()->GetLinearVelocity().x, 1e-4);
    dynamic.ApplyRootMotion(walk);  // handled: ignored
    Step(1);
    EXPECT_FALSE(dynamic.GetInterpolationInfo().angularOverrideActive) << "ended after the step";
}

TEST_F(Rigidbody2DTest, RemovingAChildsBodyMovesItsCollidersToTheParentsBodyThenToTheGround)
{
    Rigidbody2D& parentBody = Body("parent", Vector3f(0, 0, 0));
    Rigidbody2D& childBody = Body("child", Vector3f(2, 0, 0), &TransformOf(parentBody.GetGameObject()));
    BoxCollider2D& box = AddBox(childBody.GetGameObject(), Vector2f(1, 1));
    ASSERT_EQ(&childBody, box.GetAttachedRigidbody());
    // Only the component goes; its object and the box on it stay and need another body.
    DestroyObjectChecked(&childBody);
    EXPECT_EQ(&parentBody, box.GetAttachedRigidbody());
    EXPECT_EQ(parentBody.GetBody(), box.GetBody());
    DestroyObjectChecked(&parentBody);
    EXPECT_EQ(nullptr, box.GetAttachedRigidbody());
    EXPECT_EQ(GetGroundBody(), box.GetBody());
    // What remains is the ground body, so both removed bodies have left the world.
    EXPECT_EQ(1, GetWorld()->GetBodyCount());
}

TEST_F(Rigidbody2DTest, ConstantForcesPushDynamicBodiesOnlyWhileEnabled)
{
    // Without gravity the velocities below come from the constant forces alone.
    settings->m_Gravity = Vector2f(0.0f, 0.0f);
    settings->OnAfterLoad(0);
    Rigidbody2D& idle = Body("idle", Vector3f(0, 0, 0));
    ConstantForce2D& zero = Add<ConstantForce2D>(idle.GetGameObject());
    Rigidbody2D& turned = Body("turned", Vector3f(10, 0, 0));
    // A quarter turn makes the relative force (1, 0) point along world +y. Rotation is frozen so
    // that this direction holds through all the steps.
    TransformOf(turned.GetGameObject()).SetRotation(AxisAngleToQuaternion(Vector3f(0, 0, 1), 1.5707964f));
    turned.m_Constraints = Rigidbody2D::kFreezeRotation;
    turned.UpdateConstraints(false);
    ConstantForce2D& relative = Add<ConstantForce2D>(turned.GetGameObject());
    relative.m_RelativeForce = Vector2f(1, 0);
    Rigidbody2D& spinner = Body("spinner", Vector3f(20, 0, 0));
    ConstantForce2D& torque = Add<ConstantForce2D>(spinner.GetGameObject());
    torque.m_Torque = 180.0f;
    // With drag the spin would fall short of the plain sum of equal steps expected below.
    spinner.m_AngularDrag = 0.0f;
    spinner.OnAfterLoad(0);
    Rigidbody2D& kinematic = Body("kinematic", Vector3f(30, 0, 0));
    kinematic.SetIsKinematic(true);
    Add<ConstantForce2D>(kinematic.GetGameObject()).m_Force = Vector2f(5, 5);
    Step(3);  // settle the bookkeeping of the new bodies
    kinematic.GetBody()->SetAwake(false);
    const float spin = spinner.GetBody()->GetAngularVelocity();
    for (int i = 0; i < 100; ++i)
    {
        // Step does not run the constant forces, so they are applied here, before the step that
        // turns them into velocity.
        GetFixedBehaviourManager().Update();
        Step(1);
    }
    EXPECT_TRUE(idle.GetBody()->IsAwake()) << "woken in every step";
    EXPECT_FALSE(kinematic.GetBody()->IsAwake());
    EXPECT_NEAR(0.0f, turned.GetVelocity().x, 1e-5);
    EXPECT_NEAR(100 * kFixedDelta, turned.GetVelocity().y, 1e-4) << "pushed along world +y";
    // The torque of 180 is in degrees, pi in radians, so with an inertia of 1 each step adds pi *
    // h.
    const float perStep = kFixedDelta * 3.1415927f;  // inertia 1 without fixtures
    EXPECT_NEAR(spin + 100 * perStep, spinner.GetBody()->GetAngularVelocity(), 1e-3);

    relative.SetEnabled(false);
    const float vy = turned.GetVelocity().y;
    GetFixedBehaviourManager().Update();
    Step(1);
    // Exact equality: while disabled not even a small push is added, and the body keeps its speed.
    EXPECT_EQ(vy, turned.GetVelocity().y);
    relative.SetEnabled(true);
    GetFixedBehaviourManager().Update();
    Step(1);
    EXPECT_GT(turned.GetVelocity().y, vy);
    (void)zero;
}
}  // namespace
}  // namespace orvex::test
