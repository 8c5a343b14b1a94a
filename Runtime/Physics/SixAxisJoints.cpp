// The joints on the kit's six-axis joint: the character joint (locked
// position, limited twist and swing cone) and the configurable joint (every
// axis as its settings say).
#include <algorithm>
#include <cfloat>
#include <utility>

#include "Platform/PhysX/PxPhysicsAPI.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Physics/SixAxisJoints.h"
#include "Runtime/Physics/JointTransfer.h"
#include "Runtime/Physics/PhysicsConversions.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Transform/Transform.h"

using physx::PxD6Axis;
using physx::PxD6Motion;

namespace
{
// The kit's twist limits stop short of a half turn.
constexpr float kKitTwistEnd = 3.089233f;

// A twist pair within [-180, 180] with low at most high.
void ClampTwist(SoftJointLimit& low, SoftJointLimit& high)
{
    // Both ends are clamped before they are compared, so the order test runs on the final values:
    // low 200 with high -30 becomes 180 and -30, then is swapped to -30 and 180. Only the angles
    // change places; bounciness and contact distance stay with the limit they were set on.
    low.limit = std::clamp(low.limit, -180.0f, 180.0f);
    high.limit = std::clamp(high.limit, -180.0f, 180.0f);
    if (low.limit > high.limit)
        std::swap(low.limit, high.limit);
}

// Stops only the negative end: -180 gives -3.089233, while -90 gives about -1.571. A low limit of
// 178 passes through as about 3.107, above the largest value KitUpperTwist returns for 180, which
// is why the callers raise the upper end to at least the lower one.
float KitLowerTwist(float degrees)
{
    return degrees <= -177.0f ? -kKitTwistEnd : JointRadians(degrees);
}

float KitUpperTwist(float degrees)
{
    return degrees >= 177.0f ? kKitTwistEnd : JointRadians(degrees);
}

// A bouncing limit stops at its edge; a soft one starts 0.2 or more before it.
float KitContactDistance(float distance, float restitution)
{
    // The distance has the unit of the limit it belongs to, a length for the linear limit and
    // radians for the angular ones. Any bounce discards the distance asked for.
    return restitution > 0.0f ? 1e-5f : std::max(distance, 0.2f);
}

// The limit's own contact distance in radians, else a share of its range.
float ContactDistanceOr(float degrees, float range)
{
    // The 0.49 keeps the fallback under half the range, and 0.1 caps it: a range of 1.571 gives
    // 0.1, a range of 0.1 gives 0.049. The callers pass the result through KitContactDistance, so
    // without bounce either ends as 0.2, and a set distance counts only above about 11.5 degrees.
    return degrees > 0.0f ? JointRadians(degrees) : std::min(range * 0.49f, 0.1f);
}

// A cleared mode bit sends zero for its part, so spring and damper values can stay stored while
// that part of the drive is off. The force cap is passed on in either case.
physx::PxD6JointDrive KitDrive(const JointDrive& drive)
{
    return physx::PxD6JointDrive((drive.mode & JointDrive::kPosition) ? drive.positionSpring : 0.0f,
                                 (drive.mode & JointDrive::kVelocity) ? drive.positionDamper : 0.0f,
                                 drive.maximumForce);
}

// The world anchor and the frame's axes: a zero axis is x, the second is
// made at right angles to it, both turned by the Transform unless they are
// world directions already.
void WorldAnchorAndAxes(const Joint& joint, const Vector3f& second, bool inWorld, Vector3f& anchor, Vector3f& axis,
                        Vector3f& normal)
{
    // The anchor goes through the Transform even when the axes are given in world space; inWorld
    // concerns directions only. Without a Transform the stored values are returned as they are.
    const Transform* transform = joint.GetTransformPtr();
    anchor = transform != nullptr ? transform->TransformPointFrom(joint.GetAnchor()) : joint.GetAnchor();
    // The test is on the squared length, so an axis shorter than about 0.003 counts as zero. This
    // must come before OrthoNormalize, which needs a direction to build the frame on.
    axis = SqrMagnitude(joint.GetAxis()) < 1e-5f ? Vector3f(1, 0, 0) : joint.GetAxis();
    normal = second;
    OrthoNormalize(axis, normal);
    if (transform != nullptr && !inWorld)
    {
        axis = transform->TransformDirection(axis);
        normal = transform->TransformDirection(normal);
    }
}

// A new kit D6 joint between the joint's actors, or null.
physx::PxD6Joint* NewD6(physx::PxRigidActor* own, physx::PxRigidActor* other)
{
    // Null when there is no kit. Both Create methods store the result in m_Joint and leave on
    // null, so a later call tries again from the start.
    physx::PxPhysics* physics = GetKitPhysics();
    return physics != nullptr
               ? physx::PxD6JointCreate(*physics, own, physx::PxTransform(), other, physx::PxTransform())
               : nullptr;
}
}  // namespace

// ---- CharacterJoint
IMPLEMENT_REGISTER_CLASS(CharacterJoint, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(CharacterJoint)

CharacterJoint::CharacterJoint(MemLabelId label, ObjectCreationMode mode) : Joint(label, mode) {}

// Reads and writes share this one body, so the order of the calls is the data layout. A field that
// is moved, added or retyped changes what existing data means and needs a new version with a
// branch for the old one.
template<class TransferFunction>
void CharacterJoint::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    TransferHead(transfer, true, true);
    transfer.Transfer(m_SwingAxis, "m_SwingAxis");
    if (transfer.IsOldVersion(1))
    {
        // The springs lived in the limits; each pair now shares the larger.
        SoftJointLimit_Orvex4 low, high, swing1, swing2;
        // The names match the current fields but the old records also hold the springs, so they
        // must be read through the old type and then split into limit and spring.
        transfer.Transfer(low, "m_LowTwistLimit");
        transfer.Transfer(high, "m_HighTwistLimit");
        transfer.Transfer(swing1, "m_Swing1Limit");
        transfer.Transfer(swing2, "m_Swing2Limit");
        m_LowTwistLimit = low.ToLimit();
        m_HighTwistLimit = high.ToLimit();
        m_TwistLimitSpring = SoftJointLimit_Orvex4::SharedSpring(low, high);
        m_Swing1Limit = swing1.ToLimit();
        m_Swing2Limit = swing2.ToLimit();
        m_SwingLimitSpring = SoftJointLimit_Orvex4::SharedSpring(swing1, swing2);
    }
    else
    {
        transfer.Transfer(m_TwistLimitSpring, "m_TwistLimitSpring");
        transfer.Transfer(m_LowTwistLimit, "m_LowTwistLimit");
        transfer.Transfer(m_HighTwistLimit, "m_HighTwistLimit");
        transfer.Transfer(m_SwingLimitSpring, "m_SwingLimitSpring");
        transfer.Transfer(m_Swing1Limit, "m_Swing1Limit");
        transfer.Transfer(m_Swing2Limit, "m_Swing2Limit");
    }
    transfer.Transfer(m_EnableProjection, "m_EnableProjection");
    // The bool before this takes less than a word; the alignment puts the floats that follow back
    // on their boundary.
    transfer.Align();
    transfer.Transfer(m_ProjectionDistance, "m_ProjectionDistance");
    transfer.Transfer(m_ProjectionAngle, "m_ProjectionAngle");
    TransferTail(transfer);
}

// The twist is a signed range with two ends, while each swing is a single half angle of a
// symmetric cone and so cannot be negative. Create repeats these clamps on the stored values
// before it uses them.
void CharacterJoint::CheckConsistency()
{
    Super::CheckConsistency();
    ClampTwist(m_LowTwistLimit, m_HighTwistLimit);
    m_Swing1Limit.limit = std::clamp(m_Swing1Limit.limit, 0.0f, 180.0f);
    m_Swing2Limit.limit = std::clamp(m_Swing2Limit.limit, 0.0f, 180.0f);
}

// The default twist runs from 20 degrees one way to 70 the other, with a swing of 40 degrees on
// both axes. The projection angle of 180 degrees is the largest error a rotation can have, so with
// these defaults it is the distance of 0.1 that matters for projection.
void CharacterJoint::Reset()
{
    Super::Reset();
    m_TwistLimitSpring = SoftJointLimitSpring();
    m_SwingLimitSpring = SoftJointLimitSpring();
    m_LowTwistLimit = SoftJointLimit{-20.0f, 0.0f, 0.0f};
    m_HighTwistLimit = SoftJointLimit{70.0f, 0.0f, 0.0f};
    m_Swing1Limit = SoftJointLimit{40.0f, 0.0f, 0.0f};
    m_Swing2Limit = SoftJointLimit{40.0f, 0.0f, 0.0f};
    m_ProjectionDistance = 0.1f;
    m_ProjectionAngle = 180.0f;
}

// The swing axis is always local to the Transform here; this joint has no world space setting.
void CharacterJoint::GetWorldAnchorAndAxes(Vector3f& anchor, Vector3f& axis, Vector3f& normal) const
{
    WorldAnchorAndAxes(*this, m_SwingAxis, false, anchor, axis, normal);
}

// Only the joint frames depend on this axis, so they are updated without pushing the limits again
// through Create.
void CharacterJoint::SetSwingAxis(const Vector3f& axis)
{
    m_SwingAxis = axis;
    UpdateFrames(kAxes);
}

// Works both for the first build and for later changes: an existing kit joint is kept and receives
// all settings again. If the actors or the kit joint cannot be had, nothing is applied and m_Joint
// stays null.
void CharacterJoint::Create()
{
    if (m_Joint == nullptr)
    {
        physx::PxRigidActor *own = nullptr, *other = nullptr;
        if (!KitActors(own, other) || (m_Joint = NewD6(own, other)) == nullptr)
            return;
        if (IsJointVisualizationEnabled())
            m_Joint->setConstraintFlag(physx::PxConstraintFlag::eVISUALIZATION, true);
    }
    // The cast holds because Create puts nothing but a D6 joint into m_Joint.
    auto& d6 = *static_cast<physx::PxD6Joint*>(m_Joint);
    for (const auto axis : {PxD6Axis::eX, PxD6Axis::eY, PxD6Axis::eZ})
        d6.setMotion(axis, PxD6Motion::eLOCKED);
    // All three angles start as limited on every call, which releases an axis that an earlier call
    // had locked. The steps below lock again those whose range is empty.
    for (const auto axis : {PxD6Axis::eTWIST, PxD6Axis::eSWING1, PxD6Axis::eSWING2})
        d6.setMotion(axis, PxD6Motion::eLIMITED);

    // The tolerances are written whether projection is on or not; the flag alone decides if the
    // kit uses them. The angle is stored in degrees and the kit takes radians.
    d6.setProjectionLinearTolerance(m_ProjectionDistance);
    d6.setProjectionAngularTolerance(JointRadians(m_ProjectionAngle));
    d6.setConstraintFlag(physx::PxConstraintFlag::ePROJECTION, m_EnableProjection);

    // The kit's record is read, changed and written back at each step, so a
    // field not named keeps its kit value.
    ClampTwist(m_LowTwistLimit, m_HighTwistLimit);
    // The twist limits go in one end at a time. With -20 and 70, this pass writes a lower end of
    // about -0.349 and leaves the upper end as the kit has it; the next pass reads that back and
    // sets the upper end to about 1.222.
    physx::PxJointAngularLimitPair twist = d6.getTwistLimit();
    twist.restitution = m_LowTwistLimit.bounciness;
    twist.lower = KitLowerTwist(m_LowTwistLimit.limit);
    // The kit refuses a lower above its upper; the high limit's turn comes next.
    twist.upper = std::max(twist.upper, twist.lower);
    // The range used here may still contain the previous upper end. The last twist write, together
    // with the springs, works the distance out again from both new ends.
    twist.contactDistance = KitContactDistance(ContactDistanceOr(m_LowTwistLimit.contactDistance,
                                                                 twist.upper - twist.lower),
                                               twist.restitution);
    d6.setMotion(PxD6Axis::eTWIST, PxD6Motion::eLIMITED);
    d6.setTwistLimit(twist);
    if (twist.upper == twist.lower)
        d6.setMotion(PxD6Axis::eTWIST, PxD6Motion::eLOCKED);

    // Read again so that the lower end just written is carried along. The kit has one restitution
    // for the whole pair, so the high limit's bounciness set here is the one that stands.
    twist = d6.getTwistLimit();
    twist.restitution = m_HighTwistLimit.bounciness;
    twist.upper = std::max(KitUpperTwist(m_HighTwistLimit.limit), twist.lower);
    twist.contactDistance = KitContactDistance(ContactDistanceOr(m_HighTwistLimit.contactDistance,
                                                                 twist.upper - twist.lower),
                                               twist.restitution);
    // Needed again because the first pass may have locked the axis. Going from -20..70 to 80..100,
    // the old upper end of 1.222 is raised to the new lower end of 1.396, which looks like an
    // empty range; now the upper end becomes 1.745 and the twist must be free to move within it.
    d6.setMotion(PxD6Axis::eTWIST, PxD6Motion::eLIMITED);
    d6.setTwistLimit(twist);
    if (twist.upper == twist.lower)
        d6.setMotion(PxD6Axis::eTWIST, PxD6Motion::eLOCKED);

    // Both swings share one kit cone, so each call reads it, replaces its own angle and writes it
    // back. Restitution and contact distance belong to the whole cone, and the second call's
    // values stand. The kit gets 3 to 177 degrees while the stored limit keeps 0 to 180: a limit
    // of 1 acts as 3, and 180 as 177.
    const auto swing = [&](SoftJointLimit& limit, bool y, PxD6Axis::Enum axis) {
        limit.limit = std::clamp(limit.limit, 0.0f, 180.0f);
        physx::PxJointLimitCone cone = d6.getSwingLimit();
        cone.restitution = limit.bounciness;
        (y ? cone.yAngle : cone.zAngle) = JointRadians(std::clamp(limit.limit, 3.0f, 177.0f));
        cone.contactDistance = KitContactDistance(
            ContactDistanceOr(limit.contactDistance, std::min(cone.yAngle, cone.zAngle)), cone.restitution);
        // Limited first, then locked if the stored limit is exactly zero. The cone itself cannot
        // express zero, since its angle was raised to 3 degrees; a negative limit was clamped to
        // zero above and so locks as well.
        d6.setMotion(axis, PxD6Motion::eLIMITED);
        d6.setSwingLimit(cone);
        if (limit.limit == 0.0f)
            d6.setMotion(axis, PxD6Motion::eLOCKED);
    };
    // The order matters for the fallback contact distance: only the second call sees both new
    // angles when it takes the smaller one.
    swing(m_Swing1Limit, true, PxD6Axis::eSWING1);
    swing(m_Swing2Limit, false, PxD6Axis::eSWING2);

    // The springs go in last, on top of the finished ranges, one for the twist pair and one for
    // the cone. Negative values become zero. The contact distance is computed again because both
    // twist ends are now final.
    twist = d6.getTwistLimit();
    twist.stiffness = std::max(m_TwistLimitSpring.spring, 0.0f);
    twist.damping = std::max(m_TwistLimitSpring.damper, 0.0f);
    twist.contactDistance = KitContactDistance(ContactDistanceOr(m_LowTwistLimit.contactDistance,
                                                                 twist.upper - twist.lower),
                                               twist.restitution);
    d6.setTwistLimit(twist);
    physx::PxJointLimitCone cone = d6.getSwingLimit();
    cone.stiffness = std::max(m_SwingLimitSpring.spring, 0.0f);
    cone.damping = std::max(m_SwingLimitSpring.damper, 0.0f);
    d6.setSwingLimit(cone);
    // Zero because this joint has no option to swap its bodies, unlike ConfigurableJoint.
    FinishCreate(0);
}

// ---- ConfigurableJoint
IMPLEMENT_REGISTER_CLASS(ConfigurableJoint, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(ConfigurableJoint)

ConfigurableJoint::ConfigurableJoint(MemLabelId label, ObjectCreationMode mode) : Joint(label, mode)
{
    // FLT_MAX leaves the drives without a force cap in practice, so a spring or damper works as
    // soon as it is set.
    for (JointDrive* drive : {&m_XDrive, &m_YDrive, &m_ZDrive, &m_AngularXDrive, &m_AngularYZDrive, &m_SlerpDrive})
        drive->maximumForce = FLT_MAX;
}

template<class TransferFunction>
void ConfigurableJoint::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    TransferHead(transfer, true, true);
    transfer.Transfer(m_SecondaryAxis, "m_SecondaryAxis");
    // The motions travel as plain integers and are not checked here or in CheckConsistency;
    // ApplySettings filters out values it does not know.
    transfer.Transfer(m_XMotion, "m_XMotion");
    transfer.Transfer(m_YMotion, "m_YMotion");
    transfer.Transfer(m_ZMotion, "m_ZMotion");
    transfer.Transfer(m_AngularXMotion, "m_AngularXMotion");
    transfer.Transfer(m_AngularYMotion, "m_AngularYMotion");
    transfer.Transfer(m_AngularZMotion, "m_AngularZMotion");
    // This branch must consume exactly the five old records. The current layout has three separate
    // spring records and places each before the limits it belongs to.
    if (transfer.IsOldVersion(1))
    {
        // The springs lived in the limits: the linear one its own, the pairs the larger of theirs.
        SoftJointLimit_Orvex4 linear, low, high, y, z;
        transfer.Transfer(linear, "m_LinearLimit");
        transfer.Transfer(low, "m_LowAngularXLimit");
        transfer.Transfer(high, "m_HighAngularXLimit");
        transfer.Transfer(y, "m_AngularYLimit");
        transfer.Transfer(z, "m_AngularZLimit");
        m_LinearLimit = linear.ToLimit();
        m_LinearLimitSpring = linear.ToSpring();
        m_LowAngularXLimit = low.ToLimit();
        m_HighAngularXLimit = high.ToLimit();
        m_AngularXLimitSpring = SoftJointLimit_Orvex4::SharedSpring(low, high);
        m_AngularYLimit = y.ToLimit();
        m_AngularZLimit = z.ToLimit();
        m_AngularYZLimitSpring = SoftJointLimit_Orvex4::SharedSpring(y, z);
    }
    else
    {
        transfer.Transfer(m_LinearLimitSpring, "m_LinearLimitSpring");
        transfer.Transfer(m_LinearLimit, "m_LinearLimit");
        transfer.Transfer(m_AngularXLimitSpring, "m_AngularXLimitSpring");
        transfer.Transfer(m_LowAngularXLimit, "m_LowAngularXLimit");
        transfer.Transfer(m_HighAngularXLimit, "m_HighAngularXLimit");
        transfer.Transfer(m_AngularYZLimitSpring, "m_AngularYZLimitSpring");
        transfer.Transfer(m_AngularYLimit, "m_AngularYLimit");
        transfer.Transfer(m_AngularZLimit, "m_AngularZLimit");
    }
    transfer.Transfer(m_TargetPosition, "m_TargetPosition");
    transfer.Transfer(m_TargetVelocity, "m_TargetVelocity");
    transfer.Transfer(m_XDrive, "m_XDrive");
    transfer.Transfer(m_YDrive, "m_YDrive");
    transfer.Transfer(m_ZDrive, "m_ZDrive");
    transfer.Transfer(m_TargetRotation, "m_TargetRotation");
    transfer.Transfer(m_TargetAngularVelocity, "m_TargetAngularVelocity");
    transfer.Transfer(m_RotationDriveMode, "m_RotationDriveMode");
    transfer.Transfer(m_AngularXDrive, "m_AngularXDrive");
    transfer.Transfer(m_AngularYZDrive, "m_AngularYZDrive");
    transfer.Transfer(m_SlerpDrive, "m_SlerpDrive");
    transfer.Transfer(m_ProjectionMode, "m_ProjectionMode");
    transfer.Transfer(m_ProjectionDistance, "m_ProjectionDistance");
    transfer.Transfer(m_ProjectionAngle, "m_ProjectionAngle");
    // The two bools lie next to each other and share the one alignment after them.
    transfer.Transfer(m_ConfiguredInWorldSpace, "m_ConfiguredInWorldSpace");
    transfer.Transfer(m_SwapBodies, "m_SwapBodies");
    transfer.Align();
    TransferTail(transfer);
}

// The linear limit is a distance from the anchor and the Y and Z limits are half angles, so none
// may be negative. Only the X pair has a signed low and high end.
void ConfigurableJoint::CheckConsistency()
{
    Super::CheckConsistency();
    m_LinearLimit.limit = std::max(m_LinearLimit.limit, 0.0f);
    ClampTwist(m_LowAngularXLimit, m_HighAngularXLimit);
    m_AngularYLimit.limit = std::clamp(m_AngularYLimit.limit, 0.0f, 180.0f);
    m_AngularZLimit.limit = std::clamp(m_AngularZLimit.limit, 0.0f, 180.0f);
}

// With every motion free the joint holds nothing until an axis is locked, limited or driven.
void ConfigurableJoint::Reset()
{
    Super::Reset();
    m_SecondaryAxis = Vector3f(0, 1, 0);
    m_XMotion = m_YMotion = m_ZMotion = kFree;
    m_AngularXMotion = m_AngularYMotion = m_AngularZMotion = kFree;
    m_LinearLimitSpring = m_AngularXLimitSpring = m_AngularYZLimitSpring = SoftJointLimitSpring();
    m_LinearLimit = m_LowAngularXLimit = m_HighAngularXLimit = m_AngularYLimit = m_AngularZLimit = SoftJointLimit();
    m_TargetPosition = m_TargetVelocity = m_TargetAngularVelocity = Vector3f(0, 0, 0);
    JointDrive drive;
    drive.maximumForce = FLT_MAX;
    m_XDrive = m_YDrive = m_ZDrive = m_AngularXDrive = m_AngularYZDrive = m_SlerpDrive = drive;
    m_TargetRotation = Quaternionf::identity;
    m_RotationDriveMode = 0;
    m_ProjectionMode = 0;
    m_ProjectionDistance = 0.1f;
    m_ProjectionAngle = 180.0f;
    m_ConfiguredInWorldSpace = false;
    m_SwapBodies = false;
}

// With m_ConfiguredInWorldSpace set, both axes are taken as world directions and the Transform's
// rotation is left out of them.
void ConfigurableJoint::GetWorldAnchorAndAxes(Vector3f& anchor, Vector3f& axis, Vector3f& normal) const
{
    WorldAnchorAndAxes(*this, m_SecondaryAxis, m_ConfiguredInWorldSpace, anchor, axis, normal);
}

void ConfigurableJoint::SetSecondaryAxis(const Vector3f& axis)
{
    m_SecondaryAxis = axis;
    UpdateFrames(kAxes);
}

// As in CharacterJoint, an existing kit joint is reused and gets its settings again; only a new
// one needs the actors.
void ConfigurableJoint::Create()
{
    if (m_Joint == nullptr)
    {
        physx::PxRigidActor *own = nullptr, *other = nullptr;
        if (!KitActors(own, other) || (m_Joint = NewD6(own, other)) == nullptr)
            return;
    }
    ApplySettings();
    // The frame update puts each body's frame in its own slot, swapped or not.
    FinishCreate(m_SwapBodies ? 1 : 0);
}

// Needs a kit joint in m_Joint, which Create makes sure of. The motions are set first and the
// limits after them, because a limit of zero width turns a limited axis into a locked one and that
// has to be the last word.
void ConfigurableJoint::ApplySettings()
{
    auto& d6 = *static_cast<physx::PxD6Joint*>(m_Joint);
    // A motion from a file outside the three is not handed on: the kit keeps its own.
    const auto motion = [&](PxD6Axis::Enum axis, int value) {
        // The cast relies on kLocked, kLimited and kFree having the same numbers as the kit's
        // motions.
        if (value >= kLocked && value <= kFree)
            d6.setMotion(axis, static_cast<PxD6Motion::Enum>(value));
    };
    motion(PxD6Axis::eX, m_XMotion);
    motion(PxD6Axis::eY, m_YMotion);
    motion(PxD6Axis::eZ, m_ZMotion);
    // The kit names the angles by role: the joint's X axis is the twist, Y the first swing and Z
    // the second. The limits and drives below follow the same mapping.
    motion(PxD6Axis::eSWING1, m_AngularYMotion);
    motion(PxD6Axis::eSWING2, m_AngularZMotion);
    motion(PxD6Axis::eTWIST, m_AngularXMotion);

    m_LinearLimit.limit = std::max(m_LinearLimit.limit, 0.0f);
    // A limit of zero leaves no room to move, so limited axes are locked and no linear limit is
    // sent. With X limited and Y free, X locks and Y stays free.
    if (m_LinearLimit.limit == 0.0f)
    {
        for (const auto& [axis, value] :
             {std::pair{PxD6Axis::eX, m_XMotion}, std::pair{PxD6Axis::eY, m_YMotion}, std::pair{PxD6Axis::eZ, m_ZMotion}})
            if (value == kLimited)
                d6.setMotion(axis, PxD6Motion::eLOCKED);
    }
    else
    {
        // One distance serves all limited linear axes together, so with two of them limited the
        // anchor stays within a circle rather than a square.
        physx::PxJointLinearLimit linear(m_LinearLimit.limit);
        linear.restitution = m_LinearLimit.bounciness;
        linear.bounceThreshold = 0.0f;
        linear.stiffness = m_LinearLimitSpring.spring;
        linear.damping = m_LinearLimitSpring.damper;
        // This distance is a length, so it does not go through the conversion to radians. An unset
        // one starts as 0.01 and ends as 0.2 without bounce, or as 1e-5 with it.
        linear.contactDistance = KitContactDistance(
            m_LinearLimit.contactDistance > 0.0f ? m_LinearLimit.contactDistance : 0.01f, m_LinearLimit.bounciness);
        d6.setLinearLimit(linear);
    }

    m_AngularYLimit.limit = std::clamp(m_AngularYLimit.limit, 0.0f, 180.0f);
    m_AngularZLimit.limit = std::clamp(m_AngularZLimit.limit, 0.0f, 180.0f);
    // The cone is built from both angles at once, so no kit values are read back here. The 3
    // degree minimum is only for the kit; the zero tests below look at the stored limits.
    physx::PxJointLimitCone cone(JointRadians(std::clamp(m_AngularYLimit.limit, 3.0f, 177.0f)),
                                 JointRadians(std::clamp(m_AngularZLimit.limit, 3.0f, 177.0f)));
    // The cone has a single restitution and contact distance, and both are taken from the Y limit;
    // the Z limit adds only its angle.
    cone.restitution = m_AngularYLimit.bounciness;
    cone.bounceThreshold = 0.5f;
    cone.stiffness = m_AngularYZLimitSpring.spring;
    cone.damping = m_AngularYZLimitSpring.damper;
    cone.contactDistance = KitContactDistance(
        ContactDistanceOr(m_AngularYLimit.contactDistance, std::min(cone.yAngle, cone.zAngle)), cone.restitution);
    d6.setSwingLimit(cone);
    // The motion is tested too, because an unused limit of zero must not lock an axis that is
    // meant to be free.
    if (m_AngularYLimit.limit == 0.0f && m_AngularYMotion == kLimited)
        d6.setMotion(PxD6Axis::eSWING1, PxD6Motion::eLOCKED);
    if (m_AngularZLimit.limit == 0.0f && m_AngularZMotion == kLimited)
        d6.setMotion(PxD6Axis::eSWING2, PxD6Motion::eLOCKED);

    ClampTwist(m_LowAngularXLimit, m_HighAngularXLimit);
    const float lower = KitLowerTwist(m_LowAngularXLimit.limit);
    // Past -177 the low end stops at the kit's end; the high one never lies below it.
    const float upper = std::max(KitUpperTwist(m_HighAngularXLimit.limit), lower);
    // For -20 and 70 degrees this is about 1.571, the basis for both the cap and the fallback of
    // the contact distance.
    const float range = upper - lower;
    physx::PxJointAngularLimitPair twist(lower, upper);
    twist.restitution = m_LowAngularXLimit.bounciness;
    twist.bounceThreshold = 0.5f;
    twist.stiffness = m_AngularXLimitSpring.spring;
    twist.damping = m_AngularXLimitSpring.damper;
    // Unlike ContactDistanceOr, a set distance is capped at the range: 100 degrees asked for
    // within a 90 degree range counts as 1.571. The rule for bounce still applies on top and can
    // replace it with 1e-5 or raise it to 0.2.
    twist.contactDistance = KitContactDistance(
        m_LowAngularXLimit.contactDistance > 0.0f
            ? std::clamp(JointRadians(m_LowAngularXLimit.contactDistance), 0.0f, range)
            : std::min(range * 0.49f, 0.1f),
        twist.restitution);
    d6.setTwistLimit(twist);
    // Compares the stored degrees after ClampTwist has sorted them, so 30 and 30 lock the twist,
    // provided the axis is limited.
    if (m_LowAngularXLimit.limit == m_HighAngularXLimit.limit && m_AngularXMotion == kLimited)
        d6.setMotion(PxD6Axis::eTWIST, PxD6Motion::eLOCKED);

    d6.setDrive(physx::PxD6Drive::eX, KitDrive(m_XDrive));
    d6.setDrive(physx::PxD6Drive::eY, KitDrive(m_YDrive));
    d6.setDrive(physx::PxD6Drive::eZ, KitDrive(m_ZDrive));
    // Rotation is driven either by a twist and swing pair or by one slerp drive for the whole
    // turn. Zero selects the pair and every other value the slerp drive.
    if (m_RotationDriveMode == 0)
    {
        d6.setDrive(physx::PxD6Drive::eTWIST, KitDrive(m_AngularXDrive));
        d6.setDrive(physx::PxD6Drive::eSWING, KitDrive(m_AngularYZDrive));
    }
    else
        d6.setDrive(physx::PxD6Drive::eSLERP, KitDrive(m_SlerpDrive));
    // The targets are sent whatever the drives are; they take effect only through a drive with a
    // spring, for the pose, or a damper, for the velocities.
    d6.setDrivePosition(physx::PxTransform(ToKit(m_TargetPosition), ToKit(m_TargetRotation)));
    d6.setDriveVelocity(ToKit(m_TargetVelocity), ToKit(m_TargetAngularVelocity));

    d6.setProjectionLinearTolerance(m_ProjectionDistance);
    d6.setProjectionAngularTolerance(JointRadians(m_ProjectionAngle));
    // Only mode 1 turns projection on; any other stored value leaves it off.
    d6.setConstraintFlag(physx::PxConstraintFlag::ePROJECTION, m_ProjectionMode == 1);
}
