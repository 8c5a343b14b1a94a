/*
 * Keeps PhysX joints in step with the joint components: a shared base, then the fixed, hinge and
 * spring joints. On load an active component runs Create, which gets the actors from KitActors,
 * makes or refreshes the kit joint and hands it to FinishCreate for the common settings, the final
 * actors and the first frames. Setters store their value and, if the kit joint is live, pass it
 * on, frame changes going through UpdateFrames to RunFrameUpdate. Deactivation and deletion
 * release the kit joint. A null second actor ties the joint to the world.
 */
#include "Runtime/Physics/Joint.h"
#include "Runtime/Physics/SixAxisJoints.h"
#include "Runtime/Physics/JointTransfer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "Platform/PhysX/PxPhysicsAPI.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Physics/PhysicsConversions.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Transform/Transform.h"

namespace
{
// An infinite threshold reaches the kit as the largest finite float.
float KitThreshold(float value)
{
    return value == std::numeric_limits<float>::infinity() ? FLT_MAX : value;
}

// The rotation whose columns are x, n and x cross n.
physx::PxQuat FrameRotation(const Vector3f& x, const Vector3f& n)
{
    const Vector3f z = Cross(x, n);
    // The values are listed row by row, so each vector lands in a column. With x as (1, 0, 0) and
    // n as (0, 1, 0), z is (0, 0, 1) and the rotation is the identity. Both inputs must be unit
    // length and perpendicular.
    const Matrix3x3f m(x.x, n.x, z.x, x.y, n.y, z.y, x.z, n.z, z.z);
    return ToKit(NormalizeSafe(MatrixToQuaternion(m)));
}
}  // namespace

IMPLEMENT_REGISTER_CLASS(Joint, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(Joint)

Joint::Joint(MemLabelId label, ObjectCreationMode mode)
    : Component(label, mode), m_BreakForce(std::numeric_limits<float>::infinity()),
      m_BreakTorque(std::numeric_limits<float>::infinity())
{
}

template<class TransferFunction>
void Joint::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

Rigidbody* Joint::OwnBody() const
{
    GameObject* gameObject = GetGameObjectPtr();
    return gameObject != nullptr ? gameObject->QueryComponent<Rigidbody>() : nullptr;
}

Rigidbody* Joint::ConnectedBody() const
{
    return m_ConnectedBody;
}

// Fetches the actors for a new kit joint. A missing own actor is created, but a connected body
// that is active and has no actor yet gives null here; FinishCreate creates that one and moves the
// joint onto it. Returns false only when there is no own actor.
bool Joint::KitActors(physx::PxRigidActor*& own, physx::PxRigidActor*& other)
{
    Rigidbody* body = OwnBody();
    if (body == nullptr)
        return false;
    if (body->GetActor() == nullptr)
        body->CreateActor(true);
    own = body->GetActor();
    Rigidbody* connected = ConnectedBody();
    other = connected != nullptr && connected->GetGameObjectPtr() != nullptr && connected->IsActive()
                ? connected->GetActor()
                : nullptr;
    return own != nullptr;
}

void Joint::CleanupBeforeDelete()
{
    ReleaseKitJoint();
    Super::CleanupBeforeDelete();
}

void Joint::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    // Create also serves a joint that exists already: the fixed and spring joints keep theirs and
    // refresh it, while the hinge builds a new one.
    if (IsActive())
        Create();
    else
        ReleaseKitJoint();
}

void Joint::CheckConsistency()
{
    Super::CheckConsistency();
    Rigidbody* connected = m_ConnectedBody;
    // A body cannot be joined to itself; clearing the reference leaves the joint tied to the
    // world.
    if (connected != nullptr && connected == OwnBody())
        m_ConnectedBody = PPtr<Rigidbody>();
}

void Joint::Reset()
{
    Super::Reset();
    m_Anchor = Vector3f(0, 0, 0);
    AABB bounds;
    // Places the anchor at the top of the rendered bounds: a centre height of 0.5 with an extent
    // of 1 gives y = 1.5. Without bounds it stays at the origin.
    if (GameObject* gameObject = GetGameObjectPtr())
        if (CalculateRendererLocalAABB(*gameObject, bounds))
            m_Anchor = Vector3f(0, bounds.GetCenter().y + bounds.GetExtent().y, 0);
    m_ConnectedAnchor = Vector3f(0, 0, 0);
    m_AutoConfigureConnectedAnchor = true;
    m_Axis = Vector3f(1, 0, 0);
}

void Joint::Deactivate(int kind)
{
    ReleaseKitJoint();
    Super::Deactivate(kind);
}

void Joint::SetAxis(const Vector3f& axis)
{
    m_Axis = axis;
    UpdateFrames(kAxes);
}

void Joint::SetAnchor(const Vector3f& anchor)
{
    m_Anchor = anchor;
    UpdateFrames(kAnchor);
}

// With auto-configuration on and a live kit joint, the frame update computes the connected anchor
// again and replaces the value set here.
void Joint::SetConnectedAnchor(const Vector3f& anchor)
{
    m_ConnectedAnchor = anchor;
    UpdateFrames(kAnchor);
}

void Joint::SetAutoConfigureConnectedAnchor(bool value)
{
    m_AutoConfigureConnectedAnchor = value;
    UpdateFrames(kAxes | kAnchor);
}

void Joint::SetEnableCollision(bool value)
{
    m_EnableCollision = value;
    if (m_Joint != nullptr)
        m_Joint->setConstraintFlag(physx::PxConstraintFlag::eCOLLISION_ENABLED, value);
}

void Joint::GetWorldAnchorAndAxes(Vector3f& anchor, Vector3f& axis, Vector3f& normal) const
{
    const Transform* transform = GetTransformPtr();
    anchor = transform != nullptr ? transform->TransformPointFrom(m_Anchor) : m_Anchor;
    // An axis shorter than about 0.003 has no usable direction and falls back to x. The bound is
    // on the squared length.
    axis = SqrMagnitude(m_Axis) < 1e-5f ? Vector3f(1, 0, 0) : m_Axis;
    // The second axis comes from the anchor: axis (1, 0, 0) with anchor (0, 1, 0) gives (0, 0, 1).
    // OrthoNormalize then prepares the pair for FrameRotation.
    normal = Cross(axis, m_Anchor);
    OrthoNormalize(axis, normal);
    if (transform != nullptr)
    {
        axis = transform->TransformDirection(axis);
        normal = transform->TransformDirection(normal);
    }
}

// Returns the connected anchor in world space. With autoConfigure it first overwrites
// m_ConnectedAnchor with the own anchor's present place, so that the two coincide: in the
// connected body's space, or in world space without a connected body.
Vector3f Joint::GetConnectedWorldAnchor(bool autoConfigure)
{
    Rigidbody* connected = ConnectedBody();
    const Transform* other = connected != nullptr ? connected->GetTransformPtr() : nullptr;
    if (autoConfigure)
    {
        const Transform* own = GetTransformPtr();
        const Vector3f world = own != nullptr ? own->TransformPointFrom(m_Anchor) : m_Anchor;
        if (other == nullptr)
            return m_ConnectedAnchor = world;
        m_ConnectedAnchor = InverseTransformPoint(other, world);
    }
    return other != nullptr ? other->TransformPointFrom(m_ConnectedAnchor) : m_ConnectedAnchor;
}

void Joint::RunFrameUpdate(int flags)
{
    if (m_Joint == nullptr)
        return;
    Vector3f anchor, axis, normal;
    GetWorldAnchorAndAxes(anchor, axis, normal);
    const Vector3f connectedAnchor = GetConnectedWorldAnchor(m_AutoConfigureConnectedAnchor);

    // A frame in a transform's space: position and rotation, no scale.
    const auto frameIn = [&](const Transform* transform, physx::PxTransform pose, const Vector3f& point) {
        // The pose comes in as the joint's current frame, so a part whose flag is not set is kept.
        // The offset is turned back by the rotation but not divided by the scale: with a scale of
        // 2 and no rotation, anchor (0, 1, 0) gives (0, 2, 0).
        if (flags & kAnchor)
            pose.p = ToKit(transform != nullptr ? transform->InverseTransformDirection(point - transform->GetPosition())
                                                : point);
        if (flags & kAxes)
            pose.q = transform != nullptr ? FrameRotation(transform->InverseTransformDirection(axis),
                                                          transform->InverseTransformDirection(normal))
                                          : FrameRotation(axis, normal);
        return pose;
    };
    const auto ownSlot = OwnBodyInSlot1() ? physx::PxJointActorIndex::eACTOR1 : physx::PxJointActorIndex::eACTOR0;
    const auto otherSlot = OwnBodyInSlot1() ? physx::PxJointActorIndex::eACTOR0 : physx::PxJointActorIndex::eACTOR1;
    m_Joint->setLocalPose(ownSlot, frameIn(GetTransformPtr(), m_Joint->getLocalPose(ownSlot), anchor));
    Rigidbody* connected = ConnectedBody();
    const Transform* other = connected != nullptr ? connected->GetTransformPtr() : nullptr;
    // Without a connected body, other is null and the frame is written in world coordinates, the
    // space of a null actor.
    m_Joint->setLocalPose(otherSlot, frameIn(other, m_Joint->getLocalPose(otherSlot), connectedAnchor));
}

// The guarded entry for the setters. While the joint is inactive or not yet created, the new
// values just stay in the fields until the next creation reads them.
void Joint::UpdateFrames(int flags)
{
    if (IsActive() && m_Joint != nullptr)
        RunFrameUpdate(flags);
}

void Joint::ReleaseKitJoint()
{
    if (m_Joint == nullptr)
        return;
    m_Joint->release();
    m_Joint = nullptr;
    // Cleared so that the next creation computes both frames afresh from the transforms.
    m_FramesInitialised = false;
    // Sleeping bodies would otherwise stay hanging where the joint held them.
    if (Rigidbody* connected = ConnectedBody())
        connected->WakeUp();
    if (Rigidbody* own = OwnBody())
        own->WakeUp();
}

// The common end of the Create methods, also run again on a joint that already exists. ownSlot is
// the slot, 0 or 1, of the own body's actor. The actors are settled before the frames, which are
// relative to them.
void Joint::FinishCreate(int ownSlot)
{
    if (m_Joint == nullptr)
        return;
    m_Joint->setBreakForce(KitThreshold(m_BreakForce), KitThreshold(m_BreakTorque));
    m_Joint->userData = this;
    m_Joint->setConstraintFlag(physx::PxConstraintFlag::eDISABLE_PREPROCESSING, !m_EnablePreprocessing);
    m_Joint->getConstraint()->setMinResponseThreshold(m_EnablePreprocessing ? 0.0f : 1e-8f);
    m_Joint->setConstraintFlag(physx::PxConstraintFlag::eCOLLISION_ENABLED, m_EnableCollision);
    if (IsJointVisualizationEnabled())
        m_Joint->setConstraintFlag(physx::PxConstraintFlag::eVISUALIZATION, true);

    physx::PxRigidActor* ownActor = nullptr;
    if (Rigidbody* own = OwnBody())
    {
        if (own->GetActor() == nullptr)
            own->CreateActor(true);
        // The frames are computed from the transforms, so the actor is first brought to its
        // transform's pose; otherwise the joint would start with an offset.
        own->SetPoseFromTransform();
        ownActor = own->GetActor();
    }
    physx::PxRigidActor* slots[2];
    m_Joint->getActors(slots[0], slots[1]);
    const int otherSlot = 1 - ownSlot;
    bool changed = slots[ownSlot] != ownActor;
    slots[ownSlot] = ownActor;
    physx::PxRigidActor* otherActor = nullptr;
    Rigidbody* connected = ConnectedBody();
    if (connected != nullptr && connected->GetGameObjectPtr() != nullptr && connected->IsActive())
    {
        if (connected->GetActor() == nullptr)
            connected->CreateActor(true);
        connected->SetPoseFromTransform();
        otherActor = connected->GetActor();
    }
    changed = changed || slots[otherSlot] != otherActor;
    slots[otherSlot] = otherActor;
    if (changed)
    {
        m_Joint->setActors(slots[0], slots[1]);
        RunFrameUpdate(kAxes | kAnchor);
    }
    // Covers a first creation whose actors already matched. When Create runs again with the same
    // actors neither branch is taken, so the frames stay as they were even if the bodies have
    // moved since.
    if (!m_FramesInitialised)
    {
        RunFrameUpdate(kAxes | kAnchor);
        m_FramesInitialised = true;
    }
}

void Joint::GetConstraintForce(Vector3f& linear, Vector3f& angular) const
{
    linear = angular = Vector3f(0, 0, 0);
    if (m_Joint == nullptr)
        return;
    physx::PxVec3 l, a;
    m_Joint->getConstraint()->getForce(l, a);
    linear = FromKit(l);
    angular = FromKit(a);
}

// ---- FixedJoint
IMPLEMENT_REGISTER_CLASS(FixedJoint, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(FixedJoint)

FixedJoint::FixedJoint(MemLabelId label, ObjectCreationMode mode) : Joint(label, mode) {}

template<class TransferFunction>
void FixedJoint::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    TransferHead(transfer, false, false);
    TransferTail(transfer);
}

void FixedJoint::Reset()
{
    Super::Reset();
    SetAnchor(Vector3f(0, 0, 0));
}

void FixedJoint::Create()
{
    physx::PxPhysics* physics = GetKitPhysics();
    physx::PxRigidActor *own = nullptr, *other = nullptr;
    // Made once and then kept. The own actor goes first, which is why FinishCreate gets slot 0; if
    // creation fails, m_Joint stays null and FinishCreate does nothing.
    if (m_Joint == nullptr && physics != nullptr && KitActors(own, other))
        m_Joint = physx::PxFixedJointCreate(*physics, own, physx::PxTransform(), other, physx::PxTransform());
    FinishCreate(0);
}

// ---- HingeJoint
IMPLEMENT_REGISTER_CLASS(HingeJoint, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(HingeJoint)

HingeJoint::HingeJoint(MemLabelId label, ObjectCreationMode mode) : Joint(label, mode) {}

template<class TransferFunction>
void HingeJoint::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    TransferHead(transfer, true, true);
    // The order of these calls is the field order of the data, and Align pads after each bool
    // before the next structure; moving a line would misread existing data.
    transfer.Transfer(m_UseSpring, "m_UseSpring");
    transfer.Align();
    transfer.Transfer(m_Spring, "m_Spring");
    transfer.Transfer(m_UseMotor, "m_UseMotor");
    transfer.Align();
    transfer.Transfer(m_Motor, "m_Motor");
    transfer.Transfer(m_UseLimits, "m_UseLimits");
    transfer.Align();
    transfer.Transfer(m_Limits, "m_Limits");
    TransferTail(transfer);
}

void HingeJoint::CheckConsistency()
{
    Super::CheckConsistency();
    m_Spring.targetPosition = std::clamp(m_Spring.targetPosition, -180.0f, 180.0f);
}

void HingeJoint::WakeActors()
{
    if (m_Joint == nullptr)
        return;
    physx::PxRigidActor* actors[2];
    m_Joint->getActors(actors[0], actors[1]);
    for (physx::PxRigidActor* actor : actors)
        if (actor != nullptr && actor->getType() == physx::PxActorType::eRIGID_DYNAMIC)
        {
            auto* body = static_cast<physx::PxRigidDynamic*>(actor);
            // The kit accepts wakeUp only for a dynamic, non-kinematic actor that is in a scene; a
            // null slot is the world.
            if (!(body->getRigidBodyFlags() & physx::PxRigidBodyFlag::eKINEMATIC) && body->getScene() != nullptr)
                body->wakeUp();
        }
}

// Writes m_Limits to the live kit joint. m_D6Mode must still describe that joint, because it picks
// the type m_Joint is cast to.
void HingeJoint::ApplyLimits()
{
    const float lo = JointRadians(std::clamp(m_Limits.min, -177.0f, 177.0f));
    const float hi = JointRadians(std::clamp(m_Limits.max, -177.0f, 177.0f));
    const float range = hi - lo;
    float contact = m_Limits.contactDistance > 0.0f ? std::clamp(JointRadians(m_Limits.contactDistance), 0.0f, range)
                                                    : std::min(range * 0.49f, 0.1f);
    contact = m_Limits.bounciness > 0.0f ? 1e-5f : std::max(contact, 0.2f);
    // The kit turns the other way: the limits change sign and swap places.
    physx::PxJointAngularLimitPair limit(-hi, -lo, contact);
    // Limits of -30 and 90 degrees thus arrive as -90 and 30, still in ascending order.
    limit.restitution = m_Limits.bounciness;
    limit.bounceThreshold = m_Limits.bounceMinVelocity;
    if (m_D6Mode)
    {
        auto* d6 = static_cast<physx::PxD6Joint*>(m_Joint);
        d6->setMotion(physx::PxD6Axis::eTWIST, physx::PxD6Motion::eLIMITED);
        d6->setTwistLimit(limit);
        if (m_Limits.min == m_Limits.max)
            d6->setMotion(physx::PxD6Axis::eTWIST, physx::PxD6Motion::eLOCKED);
    }
    else
        static_cast<physx::PxRevoluteJoint*>(m_Joint)->setLimit(limit);
    WakeActors();
}

void HingeJoint::Create()
{
    physx::PxPhysics* physics = GetKitPhysics();
    physx::PxRigidActor *own = nullptr, *other = nullptr;
    if (physics == nullptr || !KitActors(own, other))
        return;
    // Only the D6 joint is given a spring drive here, and the motor wins: with both switched on
    // the hinge is a revolute joint and the spring is not applied.
    m_D6Mode = !m_UseMotor && m_UseSpring;
    // Kept across the re-creation, so that the frames stand.
    physx::PxTransform poses[2];
    if (m_Joint != nullptr)
    {
        poses[0] = m_Joint->getLocalPose(physx::PxJointActorIndex::eACTOR0);
        poses[1] = m_Joint->getLocalPose(physx::PxJointActorIndex::eACTOR1);
        // Released directly, because ReleaseKitJoint would also clear m_FramesInitialised and make
        // FinishCreate compute the frames again.
        m_Joint->release();
        m_Joint = nullptr;
    }
    physx::PxRevoluteJoint* revolute = nullptr;
    physx::PxD6Joint* d6 = nullptr;
    if (m_D6Mode)
    {
        m_Joint = d6 = physx::PxD6JointCreate(*physics, own, physx::PxTransform(), other, physx::PxTransform());
        // With three translations and both swings locked, only the twist about x is left, which
        // makes the D6 joint a hinge.
        if (d6 != nullptr)
            for (const auto axis : {physx::PxD6Axis::eX, physx::PxD6Axis::eY, physx::PxD6Axis::eZ,
                                    physx::PxD6Axis::eSWING1, physx::PxD6Axis::eSWING2})
                d6->setMotion(axis, physx::PxD6Motion::eLOCKED);
    }
    else
        m_Joint = revolute = physx::PxRevoluteJointCreate(*physics, own, physx::PxTransform(), other,
                                                          physx::PxTransform());
    if (m_Joint == nullptr)
        return;
    WakeActors();
    if (d6 != nullptr)
        d6->setMotion(physx::PxD6Axis::eTWIST, m_UseLimits ? physx::PxD6Motion::eLIMITED : physx::PxD6Motion::eFREE);
    else
        revolute->setRevoluteJointFlag(physx::PxRevoluteJointFlag::eLIMIT_ENABLED, m_UseLimits);
    if (m_UseLimits)
        ApplyLimits();
    if (d6 != nullptr)
    {
        // The spring as the twist drive, towards +targetPosition about x.
        d6->setDrive(physx::PxD6Drive::eTWIST, physx::PxD6JointDrive(m_Spring.spring, m_Spring.damper, FLT_MAX));
        // A turn by angle a about x is the quaternion (sin(a/2), 0, 0, cos(a/2)): a target of 90
        // degrees gives about (0.707, 0, 0, 0.707).
        const float half = JointRadians(m_Spring.targetPosition) * 0.5f;
        d6->setDrivePosition(physx::PxTransform(physx::PxVec3(0, 0, 0),
                                                physx::PxQuat(std::sin(half), 0, 0, std::cos(half))));
        WakeActors();
    }
    if (m_UseMotor && revolute != nullptr)
    {
        revolute->setRevoluteJointFlag(physx::PxRevoluteJointFlag::eDRIVE_ENABLED, true);
        WakeActors();
    }
    if (revolute != nullptr)
    {
        revolute->setDriveVelocity(JointRadians(m_Motor.targetVelocity));
        revolute->setDriveForceLimit(m_Motor.force);
        revolute->setRevoluteJointFlag(physx::PxRevoluteJointFlag::eDRIVE_FREESPIN, m_Motor.freeSpin != 0);
        WakeActors();
    }
    // Put back before FinishCreate, which leaves them alone as long as the actors are the same and
    // m_FramesInitialised is still true.
    m_Joint->setLocalPose(physx::PxJointActorIndex::eACTOR0, poses[0]);
    m_Joint->setLocalPose(physx::PxJointActorIndex::eACTOR1, poses[1]);
    WakeActors();
    FinishCreate(0);
}

// ---- SpringJoint
IMPLEMENT_REGISTER_CLASS(SpringJoint, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(SpringJoint)

SpringJoint::SpringJoint(MemLabelId label, ObjectCreationMode mode) : Joint(label, mode) {}

template<class TransferFunction>
void SpringJoint::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    TransferHead(transfer, true, false);
    transfer.Transfer(m_Spring, "m_Spring", kPlainEditorMask);
    transfer.Transfer(m_Damper, "m_Damper", kPlainEditorMask);
    transfer.Transfer(m_MinDistance, "m_MinDistance", kPlainEditorMask);
    transfer.Transfer(m_MaxDistance, "m_MaxDistance", kPlainEditorMask);
    TransferTail(transfer);
}

void SpringJoint::Reset()
{
    Super::Reset();
    m_MinDistance = 0.0f;
    m_MaxDistance = 0.0f;
    m_Spring = 10.0f;
    m_Damper = 0.2f;
}

void SpringJoint::Create()
{
    physx::PxPhysics* physics = GetKitPhysics();
    physx::PxRigidActor *own = nullptr, *other = nullptr;
    if (m_Joint == nullptr && physics != nullptr && KitActors(own, other))
        m_Joint = physx::PxDistanceJointCreate(*physics, own, physx::PxTransform(), other, physx::PxTransform());
    if (m_Joint == nullptr)
        return;
    auto* distance = static_cast<physx::PxDistanceJoint*>(m_Joint);
    // Written on each Create, so a joint that exists already picks up changed values without being
    // made again.
    distance->setStiffness(m_Spring);
    distance->setDamping(m_Damper);
    distance->setMinDistance(m_MinDistance);
    distance->setMaxDistance(m_MaxDistance);
    // Both limits are switched on, and the spring acts only outside them: with a minimum of 1 and
    // a maximum of 3, a distance of 2 gives no force and 4 is pulled back. Flags already set are
    // kept.
    distance->setDistanceJointFlags(distance->getDistanceJointFlags() |
                                    physx::PxDistanceJointFlag::eMAX_DISTANCE_ENABLED |
                                    physx::PxDistanceJointFlag::eMIN_DISTANCE_ENABLED |
                                    physx::PxDistanceJointFlag::eSPRING_ENABLED);
    FinishCreate(0);
}

// The six-axis joints live in SixAxisJoints.cpp.
void RegisterClass_CharacterJoint();
void RegisterClass_ConfigurableJoint();

// Puts the real joint classes in the place of the placeholders held under their class IDs, the
// base class first.
void RegisterJointClasses()
{
    ReplacePlaceholderClass(Joint::kClassID, &RegisterClass_Joint);
    ReplacePlaceholderClass(FixedJoint::kClassID, &RegisterClass_FixedJoint);
    ReplacePlaceholderClass(HingeJoint::kClassID, &RegisterClass_HingeJoint);
    ReplacePlaceholderClass(SpringJoint::kClassID, &RegisterClass_SpringJoint);
    ReplacePlaceholderClass(CharacterJoint::kClassID, &RegisterClass_CharacterJoint);
    ReplacePlaceholderClass(ConfigurableJoint::kClassID, &RegisterClass_ConfigurableJoint);
}
