// The joints on the kit's six-axis joint: the character joint's twist limits
// and swing cone and the configurable joint's motions, limits and drives
// reach the kit as the kit takes them and hold bodies as they say; both read
// their version-1 data, whose springs lived in the limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include "Platform/PhysX/PxPhysicsAPI.h"
#include "Runtime/Physics/SixAxisJoints.h"
#include "tests/support/PhysicsScenes.h"
#include "tests/support/TransferRoundTrip.h"

namespace orvex::test
{
namespace
{
using physx::PxD6Axis;
using physx::PxD6Motion;

// Degrees in one radian: multiply to get degrees, divide to get radians.
constexpr float kDegrees = 57.29578f;

// Both helpers place the body so that its joint's pivot is where the caller asked. They leave the
// body in the scene, so tests that build several must spread the pivots.
class SixAxisJointTest : public PhysicsTest
{
protected:
    // A small box of mass 1 hanging 1 below the pivot its joint's anchor names.
    GameObject& Bob(const char* name, const Vector3f& pivot)
    {
        // For a pivot at y = 3 the box is centred at y = 2. No joint is added here; the caller
        // adds the kind it tests.
        GameObject& bob = Make(name, pivot - Vector3f(0, 1, 0));
        AddBox(bob, Vector3f(0.2f, 0.2f, 0.2f));
        // Without angular drag only the joint and gravity shape the swing.
        Add<Rigidbody>(bob).SetAngularDrag(0);
        return bob;
    }
    // A limb of mass 1 and length 1 hanging from the pivot by a character
    // joint at its top end whose twist axis runs along it.
    CharacterJoint& Limb(const char* name, const Vector3f& pivot)
    {
        // The centre is half a length below the pivot, and the anchor 0.5 up the limb brings the
        // joint back to it: 3 - 0.5 + 0.5 = 3.
        GameObject& limb = Make(name, pivot - Vector3f(0, 0.5f, 0));
        AddBox(limb, Vector3f(0.2f, 1, 0.2f));
        Add<Rigidbody>(limb).SetAngularDrag(0);
        CharacterJoint& joint = Add<CharacterJoint>(limb);
        joint.SetAnchor(Vector3f(0, 0.5f, 0));
        // The twist axis runs along the limb and the swing axis across it, so turning about the
        // limb's length is twist and tilting away from it is swing.
        joint.SetAxis(Vector3f(0, 1, 0));
        joint.SetSwingAxis(Vector3f(1, 0, 0));
        return joint;
    }
    // The cast is unchecked. It holds because both joint types used here are built on the kit's
    // six-axis joint, and it needs the kit joint to exist, which the settings tests assert first.
    static physx::PxD6Joint& Kit(Joint& joint) { return *static_cast<physx::PxD6Joint*>(joint.GetKitJoint()); }
};

// Limits reach the kit without the hinge's change of sign, past 177 degrees
// at the kit's end, swing limits at 3 degrees or more; equal twist limits and
// a swing limit of 0 lock their axes. A twist pair above the kit's default
// upper end (a right angle) still reaches it whole.
TEST_F(SixAxisJointTest, CharacterLimitsReachTheKitAsItTakesThem)
{
    GameObject& bob = Bob("bob", Vector3f(0, 3, 0));
    CharacterJoint& joint = Add<CharacterJoint>(bob);
    ASSERT_NE(nullptr, joint.GetKitJoint());
    physx::PxD6Joint& d6 = Kit(joint);
    EXPECT_EQ(physx::PxJointConcreteType::eD6, d6.getConcreteType());
    // The first four values are limits in degrees as a user sets them, the next four are the
    // radians expected at the kit, and the last two are the resulting motions. In the second row
    // -180 becomes -177 degrees, or -3.089233, and a swing of 1 is raised to 3 degrees, or
    // 0.05235988.
    const struct
    {
        float low, high, swing1, swing2;
        float lower, upper, y, z;
        PxD6Motion::Enum twist, s1;
    } cases[] = {
        {-20, 70, 40, 40, -0.3490658f, 1.2217305f, 0.6981317f, 0.6981317f, PxD6Motion::eLIMITED, PxD6Motion::eLIMITED},
        {-180, 180, 1, 40, -3.089233f, 3.089233f, 0.05235988f, 0.6981317f, PxD6Motion::eLIMITED,
         PxD6Motion::eLIMITED},
        {30, 30, 0, 90, 0.5235988f, 0.5235988f, 0.05235988f, 1.5707964f, PxD6Motion::eLOCKED, PxD6Motion::eLOCKED},
        {100, 120, 40, 40, 1.7453293f, 2.0943952f, 0.6981317f, 0.6981317f, PxD6Motion::eLIMITED,
         PxD6Motion::eLIMITED},
        {-120, -100, 40, 40, -2.0943952f, -1.7453293f, 0.6981317f, 0.6981317f, PxD6Motion::eLIMITED,
         PxD6Motion::eLIMITED},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.low) + ".." + std::to_string(c.high));
        joint.m_LowTwistLimit.limit = c.low;
        joint.m_HighTwistLimit.limit = c.high;
        joint.m_Swing1Limit.limit = c.swing1;
        joint.m_Swing2Limit.limit = c.swing2;
        // The fields are written directly, so this call is what carries them to the kit.
        joint.OnAfterLoad(0);
        // The joint must be updated in place; a new one would leave the reference d6 pointing at a
        // joint that is gone.
        EXPECT_EQ(&d6, joint.GetKitJoint()) << "made once";
        EXPECT_FLOAT_EQ(c.lower, d6.getTwistLimit().lower);
        EXPECT_FLOAT_EQ(c.upper, d6.getTwistLimit().upper);
        EXPECT_FLOAT_EQ(c.y, d6.getSwingLimit().yAngle);
        EXPECT_FLOAT_EQ(c.z, d6.getSwingLimit().zAngle);
        EXPECT_EQ(c.twist, d6.getMotion(PxD6Axis::eTWIST));
        EXPECT_EQ(c.s1, d6.getMotion(PxD6Axis::eSWING1));
        // No row gives the second swing limit as 0, so this axis is limited in each of them.
        EXPECT_EQ(PxD6Motion::eLIMITED, d6.getMotion(PxD6Axis::eSWING2));
        // With the three linear axes locked the anchors stay together and only turning is left.
        for (const auto axis : {PxD6Axis::eX, PxD6Axis::eY, PxD6Axis::eZ})
            EXPECT_EQ(PxD6Motion::eLOCKED, d6.getMotion(axis));
    }

    // The twist record ends with the high limit's bounce and the low limit's
    // contact distance; the springs make the limits soft.
    joint.m_LowTwistLimit = SoftJointLimit{-20, 0, 0};
    joint.m_HighTwistLimit = SoftJointLimit{70, 0.5f, 0};
    // The negative damper is there to show that the kit gets 0 instead.
    joint.m_TwistLimitSpring = SoftJointLimitSpring{20, -1};
    joint.m_SwingLimitSpring = SoftJointLimitSpring{30, 2};
    joint.m_EnableProjection = true;
    joint.OnAfterLoad(0);
    EXPECT_FLOAT_EQ(0.5f, d6.getTwistLimit().restitution);
    EXPECT_FLOAT_EQ(1e-5f, d6.getTwistLimit().contactDistance) << "a bouncing limit";
    EXPECT_EQ(20, d6.getTwistLimit().stiffness);
    EXPECT_EQ(0, d6.getTwistLimit().damping) << "not below 0";
    EXPECT_EQ(30, d6.getSwingLimit().stiffness);
    EXPECT_FLOAT_EQ(0.2f, d6.getSwingLimit().contactDistance);
    EXPECT_FLOAT_EQ(0.1f, d6.getProjectionLinearTolerance());
    // The kit takes the projection angle in radians, so half a turn arrives as pi.
    EXPECT_FLOAT_EQ(3.1415927f, d6.getProjectionAngularTolerance());
    // The mask covers the two projection bits of the PhysX constraint flags, one for each actor,
    // and both must be set.
    EXPECT_EQ(0x6u, d6.getConstraintFlags() & 0x6u);

    // Twist limits given the wrong way round are exchanged, not clamped: 50 and -10 become -10 and
    // 50. The swing limit of 200 is cut to 180.
    joint.m_LowTwistLimit.limit = 50;
    joint.m_HighTwistLimit.limit = -10;
    joint.m_Swing1Limit.limit = 200;
    joint.CheckConsistency();
    EXPECT_EQ(-10, joint.m_LowTwistLimit.limit);
    EXPECT_EQ(50, joint.m_HighTwistLimit.limit);
    EXPECT_EQ(180, joint.m_Swing1Limit.limit);
}

// The arm's angle from straight down, in degrees.
float SwingOf(GameObject& bob, const Vector3f& pivot)
{
    // The unit vector from the pivot to the body. Hanging straight down its y is -1, which gives
    // acos(1) = 0; level with the pivot its y is 0, which gives 90 degrees.
    const Vector3f arm = Normalize(bob.QueryComponent<Transform>()->GetPosition() - pivot);
    // Rounding can leave the value slightly beyond 1, where acos returns NaN, hence the clamp.
    return std::acos(std::clamp(-arm.y, -1.0f, 1.0f)) * kDegrees;
}

// A limb hanging on a character joint: pushed hard sideways, straight or
// aslant, it swings little further than its 40 degree cone (free, it would pass
// 90 degrees); spun about its length, it turns 70 degrees one way and 20 the
// other.
TEST_F(SixAxisJointTest, ACharacterJointHoldsItsLimbInsideTheConeAndTheTwistLimits)
{
    // The slanting push has a length of about 3.96, so all three are about equally hard.
    const Vector3f pushes[] = {Vector3f(4, 0, 0), Vector3f(0, 0, 4), Vector3f(2.8f, 0, -2.8f)};
    for (const Vector3f& push : pushes)
    {
        // The limbs are not destroyed between pushes. Scaling the pivot by the push puts them at
        // (12, 0), (0, 12) and (8.4, -8.4) in x and z, too far apart to touch.
        const Vector3f pivot(push.x * 3, 3, push.z * 3);
        CharacterJoint& joint = Limb("limb", pivot);
        GameObject& limb = joint.GetGameObject();
        limb.QueryComponent<Rigidbody>()->SetVelocity(push);
        float widest = 0;
        for (int i = 0; i < 50; ++i)
        {
            Step(1);
            // The limb swings back after its peak, so the widest angle is gathered step by step
            // and not read at the end.
            widest = std::max(widest, SwingOf(limb, pivot));
        }
        EXPECT_LT(widest, 46.0f) << push.x << " " << push.z;
        // Without this lower bound a push too weak to reach the cone would pass the check above.
        EXPECT_GT(widest, 36.0f) << "it reaches the cone";
        EXPECT_NEAR(0.5f, Magnitude(PositionOf(limb) - pivot), 2e-2f) << "held at its top";
    }

    float turns[2] = {0, 0};
    for (int i = 0; i < 2; ++i)
    {
        // Placed beyond the limbs of the first part, which reach no further than about x = 12. The
        // limits are left at their defaults, -20 and 70.
        GameObject& limb = Limb("spun", Vector3f(20 + 3 * i, 3, 0)).GetGameObject();
        // One limb is spun each way. At 6 radians a second a free limb would turn about 4.8
        // radians in 40 steps, so both have time to reach their limit.
        limb.QueryComponent<Rigidbody>()->SetAngularVelocity(Vector3f(0, i == 0 ? 6.0f : -6.0f, 0));
        for (int step = 0; step < 40; ++step)
        {
            Step(1);
            const Vector3f facing =
                RotateVectorByQuat(limb.QueryComponent<Transform>()->GetRotation(), Vector3f(1, 0, 0));
            // The limb's own x axis, seen in the world, gives the turn about y. The sign is
            // dropped, so only the size of the turn is kept.
            turns[i] = std::max(turns[i], std::fabs(std::atan2(facing.z, facing.x)) * kDegrees);
        }
    }
    // Sorting the two turns keeps the test from depending on which direction of spin meets the
    // high limit.
    EXPECT_NEAR(70.0f, std::max(turns[0], turns[1]), 4.0f);
    EXPECT_NEAR(20.0f, std::min(turns[0], turns[1]), 4.0f);
}

// The configurable joint's settings at the kit, case by case: a limited axis
// with no linear limit is locked, a linear limit's contact distance, swing
// limits of 0 and 1, the twist's ends, drives by their mode bits, the slerp
// drive alone, projection only in mode 1, and a motion from a file outside
// the three left to the kit.
TEST_F(SixAxisJointTest, ConfigurableSettingsReachTheKitAsItTakesThem)
{
    GameObject& crate = Bob("crate", Vector3f(0, 3, 0));
    ConfigurableJoint& joint = Add<ConfigurableJoint>(crate);
    ASSERT_NE(nullptr, joint.GetKitJoint());
    physx::PxD6Joint& d6 = Kit(joint);
    // The kit numbers its axes from 0 to 5: the three linear ones, then twist and the two swings.
    for (int axis = 0; axis < 6; ++axis)
        EXPECT_EQ(PxD6Motion::eFREE, d6.getMotion(PxD6Axis::Enum(axis))) << "free by default " << axis;

    // The linear limit is still at its default of 0 here, which is why the limited axis comes out
    // locked.
    joint.m_XMotion = ConfigurableJoint::kLimited;
    joint.m_YMotion = ConfigurableJoint::kLocked;
    joint.OnAfterLoad(0);
    EXPECT_EQ(&d6, joint.GetKitJoint()) << "made once";
    EXPECT_EQ(PxD6Motion::eLOCKED, d6.getMotion(PxD6Axis::eX)) << "limited to 0 is locked";
    EXPECT_EQ(FLT_MAX, d6.getLinearLimit().value) << "no linear limit written";
    // With a limit above 0 the same motion setting now counts as limited, and the limit and its
    // spring are written.
    joint.m_LinearLimit.limit = 0.5f;
    joint.m_LinearLimitSpring.spring = 7;
    joint.OnAfterLoad(0);
    EXPECT_EQ(PxD6Motion::eLIMITED, d6.getMotion(PxD6Axis::eX));
    EXPECT_EQ(0.5f, d6.getLinearLimit().value);
    EXPECT_FLOAT_EQ(0.2f, d6.getLinearLimit().contactDistance);
    EXPECT_EQ(7, d6.getLinearLimit().stiffness);

    // The joint's angular X is the kit's twist, its angular Y the first swing and its angular Z
    // the second.
    joint.m_AngularYMotion = joint.m_AngularZMotion = joint.m_AngularXMotion = ConfigurableJoint::kLimited;
    // The two swing limits fall on either side of a boundary: 0 locks its axis, while 1 keeps it
    // limited at the smallest angle of 3 degrees.
    joint.m_AngularYLimit.limit = 0;
    joint.m_AngularZLimit.limit = 1;
    joint.m_LowAngularXLimit.limit = -180;
    joint.m_HighAngularXLimit.limit = 180;
    // The values are the mode, spring, damper and greatest force. The velocity mode passes on the
    // damper of 4 with a stiffness of 0; the position mode on the next line passes on the spring
    // of 100 with a damping of 0.
    joint.m_XDrive = JointDrive{JointDrive::kVelocity, 100, 4, 50};
    joint.m_YDrive = JointDrive{JointDrive::kPosition, 100, 4, 50};
    joint.m_AngularXDrive = JointDrive{3, 10, 1, FLT_MAX};
    joint.m_ProjectionMode = 2;
    joint.OnAfterLoad(0);
    EXPECT_EQ(PxD6Motion::eLOCKED, d6.getMotion(PxD6Axis::eSWING1));
    EXPECT_EQ(PxD6Motion::eLIMITED, d6.getMotion(PxD6Axis::eSWING2));
    EXPECT_FLOAT_EQ(0.05235988f, d6.getSwingLimit().zAngle);
    EXPECT_FLOAT_EQ(0.5f, d6.getSwingLimit().bounceThreshold);
    EXPECT_FLOAT_EQ(-3.089233f, d6.getTwistLimit().lower);
    EXPECT_FLOAT_EQ(3.089233f, d6.getTwistLimit().upper);
    EXPECT_EQ(0, d6.getDrive(physx::PxD6Drive::eX).stiffness) << "velocity only";
    EXPECT_EQ(4, d6.getDrive(physx::PxD6Drive::eX).damping);
    EXPECT_EQ(50, d6.getDrive(physx::PxD6Drive::eX).forceLimit);
    EXPECT_EQ(100, d6.getDrive(physx::PxD6Drive::eY).stiffness);
    EXPECT_EQ(0, d6.getDrive(physx::PxD6Drive::eY).damping);
    EXPECT_EQ(10, d6.getDrive(physx::PxD6Drive::eTWIST).stiffness);
    EXPECT_EQ(0u, d6.getConstraintFlags() & 0x6u) << "mode 2 leaves projection off";

    // From here on the slerp drive is the one written for rotation. The twist drive cleared below
    // therefore never reaches the kit, which still holds the 10 from the previous pass.
    joint.m_RotationDriveMode = 1;
    joint.m_SlerpDrive = JointDrive{1, 30, 0, FLT_MAX};
    joint.m_AngularXDrive = JointDrive();
    joint.m_ProjectionMode = 1;
    // No value of the motion setting, so the kit's axis keeps what the previous pass gave it,
    // which was limited.
    joint.m_AngularZMotion = 7;
    joint.m_LowAngularXLimit.limit = -180;
    // Both ends lie beyond the kit's range. The low end is raised from -180 to -177 and the high
    // end of -178 is then lifted to match, so the pair never arrives reversed.
    joint.m_HighAngularXLimit.limit = -178;
    joint.OnAfterLoad(0);
    EXPECT_EQ(30, d6.getDrive(physx::PxD6Drive::eSLERP).stiffness);
    EXPECT_EQ(10, d6.getDrive(physx::PxD6Drive::eTWIST).stiffness) << "left as it was";
    EXPECT_EQ(0x6u, d6.getConstraintFlags() & 0x6u);
    EXPECT_EQ(PxD6Motion::eLIMITED, d6.getMotion(PxD6Axis::eSWING2)) << "7 is no motion";
    EXPECT_FLOAT_EQ(-3.089233f, d6.getTwistLimit().lower);
    EXPECT_FLOAT_EQ(-3.089233f, d6.getTwistLimit().upper) << "the high end never below the low";
}

// Bodies on configurable joints: one free to slide 0.5 along its axis falls
// that far and stops; linear and slerp drives carry a floating body to the
// target position and rotation.
TEST_F(SixAxisJointTest, AConfigurableJointLimitsTheSlideAndDrivesToItsTarget)
{
    // Starts at y = 3, one below the pivot, and has gravity on.
    GameObject& slider = Bob("slider", Vector3f(0, 4, 0));
    ConfigurableJoint& slide = Add<ConfigurableJoint>(slider);
    // The joint's x axis is turned to the vertical, so the limited X motion is a slide up and
    // down. The slide starts at its middle, and 3 - 0.5 gives the expected height of 2.5.
    slide.SetAxis(Vector3f(0, 1, 0));
    slide.m_XMotion = ConfigurableJoint::kLimited;
    slide.m_YMotion = slide.m_ZMotion = ConfigurableJoint::kLocked;
    slide.m_AngularXMotion = slide.m_AngularYMotion = slide.m_AngularZMotion = ConfigurableJoint::kLocked;
    slide.m_LinearLimit.limit = 0.5f;
    slide.OnAfterLoad(0);
    // Long enough for the fall to end and the box to come to rest on the limit.
    Step(60);
    EXPECT_NEAR(2.5f, PositionOf(slider).y, 2e-2f) << "fell 0.5 and held";
    EXPECT_NEAR(0.0f, PositionOf(slider).x, 1e-3f);

    GameObject& floating = Make("floating", Vector3f(5, 3, 0));
    AddBox(floating, Vector3f(1, 1, 1));
    // Without gravity only the two drives move this body.
    Add<Rigidbody>(floating).SetUseGravity(false);
    ConfigurableJoint& drive = Add<ConfigurableJoint>(floating);
    // X and the three rotations stay free, as they are by default, which leaves the drives room to
    // work.
    drive.m_YMotion = drive.m_ZMotion = ConfigurableJoint::kLocked;
    // Both mode bits are set, so the spring pulls towards the target while the damper takes out
    // the swing.
    drive.m_XDrive = JointDrive{JointDrive::kPosition | JointDrive::kVelocity, 40, 10, FLT_MAX};
    drive.m_TargetPosition = Vector3f(0.5f, 0, 0);
    drive.m_RotationDriveMode = 1;
    drive.m_SlerpDrive = JointDrive{JointDrive::kPosition | JointDrive::kVelocity, 20, 2, FLT_MAX};
    drive.m_TargetRotation = AxisAngleToQuaternion(Vector3f(0, 1, 0), 40.0f / kDegrees);
    drive.OnAfterLoad(0);
    // The drives work like damped springs, so the body needs time to settle before it is measured.
    Step(300);
    // Only the distance is checked, so the test does not say which way along x the target lies.
    // The turn below is likewise compared without its sign.
    EXPECT_NEAR(0.5f, Magnitude(PositionOf(floating) - Vector3f(5, 3, 0)), 2e-2f);
    EXPECT_NEAR(3.0f, PositionOf(floating).y, 1e-3f);
    const Vector3f facing = RotateVectorByQuat(floating.QueryComponent<Transform>()->GetRotation(), Vector3f(1, 0, 0));
    EXPECT_NEAR(40.0f, std::fabs(std::atan2(facing.z, facing.x)) * kDegrees, 1.0f);
    EXPECT_NEAR(0.0f, facing.y, 1e-3f) << "turned about y alone";
}

// Swapped bodies put the own body in the kit's second slot with its own
// frame there, at creation and at every creation after (the frames are not
// exchanged back); axes configured in world space ignore the body's turn.
TEST_F(SixAxisJointTest, SwappedBodiesKeepTheirFramesAndWorldAxesStayInTheWorld)
{
    GameObject& crate = Make("crate", Vector3f(0, 2, 0));
    AddBox(crate, Vector3f(1, 1, 1));
    Add<Rigidbody>(crate);
    // Turned before the joint is added, so the joint starts from this pose. A quarter turn about z
    // points the body's x axis up and its y axis along world -x.
    crate.QueryComponent<Transform>()->SetRotation(AxisAngleToQuaternion(Vector3f(0, 0, 1), 1.5707964f));
    ConfigurableJoint& joint = Add<ConfigurableJoint>(crate);
    // Through that turn the anchor 0.5 up the body lies 0.5 towards -x in the world, at (-0.5, 2,
    // 0).
    joint.SetAnchor(Vector3f(0, 0.5f, 0));
    Vector3f anchor, axis, normal;
    joint.GetWorldAnchorAndAxes(anchor, axis, normal);
    EXPECT_NEAR(1.0f, axis.y, 1e-6f) << "x turned with the body";
    joint.m_ConfiguredInWorldSpace = true;
    joint.GetWorldAnchorAndAxes(anchor, axis, normal);
    EXPECT_NEAR(1.0f, axis.x, 1e-6f) << "world x";

    joint.m_XMotion = joint.m_YMotion = joint.m_ZMotion = ConfigurableJoint::kLocked;
    joint.m_AngularXMotion = joint.m_AngularYMotion = joint.m_AngularZMotion = ConfigurableJoint::kLocked;
    // Set together with the locked motions, so the first load below applies both.
    joint.m_SwapBodies = true;
    // A single pass could not show whether the frames are exchanged back when the joint is set up
    // again.
    for (int creation = 0; creation < 2; ++creation)
    {
        joint.OnAfterLoad(0);
        physx::PxRigidActor *actor0 = nullptr, *actor1 = nullptr;
        joint.GetKitJoint()->getActors(actor0, actor1);
        // PhysX reports the world as a null actor. Unswapped, the crate would be the first actor.
        EXPECT_EQ(nullptr, actor0) << "the world first";
        EXPECT_EQ(crate.QueryComponent<Rigidbody>()->GetActor(), actor1);
        EXPECT_NEAR(0.5f, joint.GetKitJoint()->getLocalPose(physx::PxJointActorIndex::eACTOR1).p.y, 1e-6f)
            << "the own anchor in the own slot, creation " << creation;
        // A frame on the null actor is in world coordinates, so this is the anchor's world x of
        // -0.5 and not a local value.
        EXPECT_NEAR(-0.5f, joint.GetKitJoint()->getLocalPose(physx::PxJointActorIndex::eACTOR0).p.x, 1e-6f)
            << "the anchor in the world";
    }
    // Gravity is on for this crate, so it stays at its height only if the joint really holds it.
    Step(30);
    EXPECT_NEAR(2.0f, PositionOf(crate).y, 1e-2f) << "held where it was";
}

// Version-1 data kept the springs inside the limits.
struct StoredCharacterVersion1
{
    // Each old limit holds the limit, bounciness, spring and damper in that order. The pairs are
    // chosen so that the larger spring and the larger damper of a pair sit in different limits.
    DECLARE_SERIALIZE(CharacterJoint)
    SoftJointLimit_Orvex4 low{-30, 0.1f, 100, 1}, high{60, 0, 50, 2}, swing1{20, 0, 5, 0}, swing2{25, 0.2f, 3, 4};
};
template<class TransferFunction>
void StoredCharacterVersion1::Transfer(TransferFunction& transfer)
{
    // Marks the data as the old form, so the reader moves the springs out of the limits.
    transfer.SetVersion(1);
    transfer.Transfer(low, "m_LowTwistLimit");
    transfer.Transfer(high, "m_HighTwistLimit");
    transfer.Transfer(swing1, "m_Swing1Limit");
    transfer.Transfer(swing2, "m_Swing2Limit");
}

struct StoredConfigurableVersion1
{
    DECLARE_SERIALIZE(ConfigurableJoint)
    int xMotion = 1;
    // The linear limit has no partner to compare with, so its spring and damper should come
    // through unchanged. The two angular limits share one spring.
    SoftJointLimit_Orvex4 linear{0.75f, 0.3f, 50, 6}, low{-10, 0, 1, 9}, high{10, 0, 8, 2};
};
template<class TransferFunction>
void StoredConfigurableVersion1::Transfer(TransferFunction& transfer)
{
    // Only four fields are written; the test looks only at what is made from them.
    transfer.SetVersion(1);
    transfer.Transfer(xMotion, "m_XMotion");
    transfer.Transfer(linear, "m_LinearLimit");
    transfer.Transfer(low, "m_LowAngularXLimit");
    transfer.Transfer(high, "m_HighAngularXLimit");
}

TEST_F(SixAxisJointTest, BothJointsReadTheirStoredFieldsAndVersionOneData)
{
    ScopedObject<CharacterJoint> character;
    StoredCharacterVersion1 oldCharacter;
    ASSERT_TRUE(ReadObjectBytes(*character.object, WriteValueBytes(oldCharacter), ValueTypeTree(oldCharacter),
                                Reader::Converting));
    EXPECT_EQ(100, character.object->m_TwistLimitSpring.spring) << "the larger of 100 and 50";
    // Spring and damper are chosen separately: the spring of 100 comes from the low limit and the
    // damper of 2 from the high one.
    EXPECT_EQ(2, character.object->m_TwistLimitSpring.damper);
    EXPECT_EQ(-30, character.object->m_LowTwistLimit.limit);
    EXPECT_FLOAT_EQ(0.1f, character.object->m_LowTwistLimit.bounciness);
    // The third value of an old limit is a spring, and the third of a present limit is a contact
    // distance. The old 100 must not land there.
    EXPECT_EQ(0, character.object->m_LowTwistLimit.contactDistance);
    EXPECT_EQ(5, character.object->m_SwingLimitSpring.spring);
    EXPECT_EQ(4, character.object->m_SwingLimitSpring.damper);
    EXPECT_EQ(25, character.object->m_Swing2Limit.limit);

    ScopedObject<ConfigurableJoint> configurable;
    StoredConfigurableVersion1 oldConfigurable;
    ASSERT_TRUE(ReadObjectBytes(*configurable.object, WriteValueBytes(oldConfigurable),
                                ValueTypeTree(oldConfigurable), Reader::Converting));
    EXPECT_EQ(50, configurable.object->m_LinearLimitSpring.spring);
    EXPECT_EQ(6, configurable.object->m_LinearLimitSpring.damper);
    EXPECT_EQ(0.75f, configurable.object->m_LinearLimit.limit);
    // Larger of 1 and 8, while the damper below is the larger of 9 and 2.
    EXPECT_EQ(8, configurable.object->m_AngularXLimitSpring.spring);
    EXPECT_EQ(9, configurable.object->m_AngularXLimitSpring.damper);
    EXPECT_EQ(1, configurable.object->m_XMotion);

    // The current form in its stored order, through every reader, both byte orders.
    GameObject& crate = Bob("crate", Vector3f(0, 0, 0));
    CharacterJoint& joint = Add<CharacterJoint>(crate);
    const TypeTree tree = ObjectTypeTree(joint);
    std::string fields;
    // Walks the top level of the type tree only and puts a space after each name, which is why the
    // expected text ends in one.
    for (TypeTreeIterator field = tree.Root().FirstChild(); !field.IsNull(); field = field.NextSibling())
        fields += std::string(field.GetFieldName()) + " ";
    EXPECT_EQ("m_GameObject m_ConnectedBody m_Anchor m_Axis m_AutoConfigureConnectedAnchor m_ConnectedAnchor "
              "m_SwingAxis m_TwistLimitSpring m_LowTwistLimit m_HighTwistLimit m_SwingLimitSpring m_Swing1Limit "
              "m_Swing2Limit m_EnableProjection m_ProjectionDistance m_ProjectionAngle m_BreakForce m_BreakTorque "
              "m_EnableCollision m_EnablePreprocessing ",
              fields);
    // Version 2 is what sets present data apart from the version 1 read above.
    EXPECT_EQ(2, tree.Root()->m_Version);
    // A few fields of both joints are changed from their defaults, so a field lost on the way
    // shows up as its default.
    joint.m_SwingAxis = Vector3f(0, 0, 1);
    joint.m_HighTwistLimit.contactDistance = 3;
    joint.m_SwingLimitSpring.damper = 4;
    joint.m_ProjectionAngle = 12;
    ConfigurableJoint& config = Add<ConfigurableJoint>(crate);
    config.m_ZMotion = 0;
    config.m_AngularYZLimitSpring.spring = 11;
    config.m_SlerpDrive.positionDamper = 5;
    // Already of unit length, as 0.36 + 0.64 = 1.
    config.m_TargetRotation = Quaternionf(0, 0.6f, 0, 0.8f);
    config.m_SwapBodies = true;
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        // New objects are made for each reader, so a value left by the previous one cannot hide a
        // failed read.
        ScopedObject<CharacterJoint> a;
        ASSERT_TRUE(ReadObjectBytes(*a.object, WriteObjectBytes(joint, 0), ObjectTypeTree(joint), reader));
        EXPECT_EQ(Vector3f(0, 0, 1), a.object->m_SwingAxis);
        EXPECT_EQ(3, a.object->m_HighTwistLimit.contactDistance);
        EXPECT_EQ(4, a.object->m_SwingLimitSpring.damper);
        EXPECT_EQ(12, a.object->m_ProjectionAngle);
        // Never set in this test, so it shows that an untouched default survives the trip too.
        EXPECT_EQ(70, a.object->m_HighTwistLimit.limit);
        ScopedObject<ConfigurableJoint> b;
        ASSERT_TRUE(ReadObjectBytes(*b.object, WriteObjectBytes(config, 0), ObjectTypeTree(config), reader));
        EXPECT_EQ(0, b.object->m_ZMotion);
        EXPECT_EQ(11, b.object->m_AngularYZLimitSpring.spring);
        EXPECT_EQ(5, b.object->m_SlerpDrive.positionDamper);
        EXPECT_EQ(FLT_MAX, b.object->m_SlerpDrive.maximumForce);
        EXPECT_FLOAT_EQ(0.6f, b.object->m_TargetRotation.y);
        EXPECT_TRUE(b.object->m_SwapBodies);
        EXPECT_EQ(180, b.object->m_ProjectionAngle);
    }
}
}  // namespace
}  // namespace orvex::test
