/*
 * Keeps one PhysX dynamic actor in step with the component's stored settings and its Transform.
 * OnAfterLoad and Deactivate call CreateActor, which replaces the actor when it has to enter or
 * leave the scene and carries its state over. Most setters store the field first and then push it
 * to the actor if there is one. Changes of mass, constraints or kinematic state meet in
 * UpdateMassDistribution, which rebuilds the inertia and then lets ApplyConstraints zero the
 * frozen axes. Transform changes and root motion come in through the message handlers registered
 * below.
 */
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Physics/WheelCollider.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Platform/PhysX/PxPhysicsAPI.h"
#include "Runtime/Animation/AnimatorMoveData.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Physics/Collider.h"
#include "Runtime/Physics/PhysicsConversions.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Transform/Transform.h"

namespace
{
// The receiver comes as a void pointer to the Object base, so it is cast to Object before it is
// cast down to Rigidbody.
void RigidbodyTransformChanged(void* receiver, int, MessageData& data)
{
    static_cast<Rigidbody*>(static_cast<Object*>(receiver))->TransformChanged(data.GetData<int>());
}

// The record is passed by pointer and may be null. ApplyRootMotion writes its applied mark into
// the sender's own record.
void RigidbodyApplyRootMotion(void* receiver, int, MessageData& data)
{
    if (auto* record = data.GetData<AnimatorMoveData*>())
        static_cast<Rigidbody*>(static_cast<Object*>(receiver))->ApplyRootMotion(*record);
}

// Runs through the class registration below. The parameter type named for each message has to
// match the type its handler reads from the MessageData.
void RigidbodyPostInitialize()
{
    RegisterMessageHandler(Rigidbody::kClassID, kMessageOnTransformChanged, &RigidbodyTransformChanged,
                           MessageIdentifier::kParameterInt);
    RegisterMessageHandler(Rigidbody::kClassID, kMessageOnAnimatorMoveBuiltin, &RigidbodyApplyRootMotion,
                           MessageIdentifier::kParameterAnimatorMove);
}

// The mass range shared by the check on loaded data and by SetMass; the lower bound keeps the mass
// above zero.
constexpr float kMinMass = 1e-7f;
constexpr float kMaxMass = 1e9f;

// The actor's shapes, gathered before a walk that may change them.
std::vector<physx::PxShape*> ShapesOf(const physx::PxRigidActor& actor)
{
    // Callers rebuild or clean up colliders while walking the result, which changes the actor's
    // own shape list, so they need this copy.
    std::vector<physx::PxShape*> shapes(actor.getNbShapes());
    if (!shapes.empty())
        actor.getShapes(shapes.data(), static_cast<uint32_t>(shapes.size()), 0);
    return shapes;
}

// May rewrite the vector in place, so callers pass a copy. With mass 2, mode 2 turns (0, 3, 0)
// into the impulse (0, 6, 0), which still changes the velocity by 3.
physx::PxForceMode::Enum ConvertForceMode(Vector3f& vector, int mode, float mass)
{
    switch (mode)
    {
    case 1: return physx::PxForceMode::eIMPULSE;
    case 2:
        // The extensions accept neither velocity changes nor accelerations:
        // the same effect as an impulse or a force of the body's mass.
        vector = vector * mass;
        return physx::PxForceMode::eIMPULSE;
    // An acceleration becomes the force that causes it: (0, 10, 0) at mass 2 is sent as (0, 20,
    // 0).
    case 5: vector = vector * mass; return physx::PxForceMode::eFORCE;
    default: return physx::PxForceMode::eFORCE;
    }
}

// Torques go straight to the actor's addTorque, which takes all four modes, so unlike forces they
// need no scaling by mass here.
physx::PxForceMode::Enum ConvertTorqueMode(int mode)
{
    switch (mode)
    {
    case 1: return physx::PxForceMode::eIMPULSE;
    case 2: return physx::PxForceMode::eVELOCITY_CHANGE;
    case 5: return physx::PxForceMode::eACCELERATION;
    default: return physx::PxForceMode::eFORCE;
    }
}

// An exact test, used to drop zero forces and torques before a call that would wake a sleeping
// body for nothing. A NaN component does not count as zero.
bool AllZero(const Vector3f& v)
{
    return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f;
}

// Goes out over the Transform hierarchy because a body's colliders may sit on child objects.
void BroadcastRecreate(Rigidbody& body)
{
    if (Transform* transform = body.GetTransformPtr())
    {
        MessageData data;
        transform->BroadcastMessageInHierarchy(kMessageForceRecreateCollider, data);
    }
}
// The wheel colliders in a vehicle's slots.
std::vector<WheelCollider*> WheelsOf(const physx::PxVehicleNoDrive* vehicle)
{
    // A slot without user data is skipped, so the list can be shorter than the wheel count; a null
    // vehicle gives an empty list.
    std::vector<WheelCollider*> wheels;
    if (vehicle != nullptr)
        for (uint32_t slot = 0; slot < vehicle->getNbWheels(); ++slot)
            if (auto* wheel = static_cast<WheelCollider*>(vehicle->mWheelsDynData.getUserData(slot)))
                wheels.push_back(wheel);
    return wheels;
}
}  // namespace

IMPLEMENT_REGISTER_CLASS(Rigidbody, &RigidbodyPostInitialize, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(Rigidbody)

Rigidbody::Rigidbody(MemLabelId label, ObjectCreationMode mode) : Component(label, mode), m_DepthNode(this) {}

// List nodes are unlinked before their memory goes, or the manager's lists would keep pointers to
// freed nodes. The actor itself is released earlier, in CleanupBeforeDelete.
Rigidbody::~Rigidbody()
{
    m_DepthNode.RemoveFromList();
    if (m_Interpolation != nullptr)
    {
        m_Interpolation->RemoveFromList();
        delete m_Interpolation;
        m_Interpolation = nullptr;
    }
}

// The order of the calls is the layout of the stored data, so fields can't be reordered freely.
template<class TransferFunction>
void Rigidbody::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Transfer(m_Mass, "m_Mass", kPlainEditorMask);
    transfer.Transfer(m_Drag, "m_Drag", kPlainEditorMask);
    transfer.Transfer(m_AngularDrag, "m_AngularDrag", kPlainEditorMask);
    transfer.Transfer(m_UseGravity, "m_UseGravity", kPlainEditorMask);
    transfer.Transfer(m_IsKinematic, "m_IsKinematic");
    transfer.Transfer(m_Interpolate, "m_Interpolate");
    transfer.Align();
    // Version 1 data holds a single bool in place of the bit mask; true becomes the
    // kFreezeRotation mask and false becomes no constraints.
    if (transfer.IsOldVersion(1))
    {
        bool freezeRotation = false;
        transfer.Transfer(freezeRotation, "m_FreezeRotation");
        m_Constraints = freezeRotation ? kFreezeRotation : 0;
    }
    else
        transfer.Transfer(m_Constraints, "m_Constraints", kHideInEditorMask | kBitMaskControlMask);
    transfer.Transfer(m_CollisionDetection, "m_CollisionDetection");
}

void Rigidbody::CleanupBeforeDelete()
{
    // The object is going away, so its colliders are cleaned up but not built again.
    DestroyActor(false);
    Super::CleanupBeforeDelete();
}

void Rigidbody::CheckConsistency()
{
    Super::CheckConsistency();
    // Written as a negated comparison so that NaN, which fails every comparison, also ends up at
    // the minimum.
    if (!(m_Mass >= kMinMass))
        m_Mass = kMinMass;
    if (m_Mass > kMaxMass)
        m_Mass = kMaxMass;
}

void Rigidbody::Reset()
{
    Super::Reset();
    // With an actor the setters are used so that the kit state follows. Without one the fields are
    // enough, since CreateActor reads them later.
    if (m_Actor != nullptr)
    {
        SetMass(1.0f);
        SetAngularDrag(0.05f);
        SetDrag(0.0f);
        SetConstraints(0);
        SetIsKinematic(false);
        SetUseGravity(true);
        SetCollisionDetectionMode(0);
    }
    else
    {
        m_Mass = 1.0f;
        m_Drag = 0.0f;
        m_AngularDrag = 0.05f;
        m_UseGravity = true;
        m_IsKinematic = false;
        m_Constraints = 0;
        m_CollisionDetection = 0;
        m_DetectCollisions = true;
    }
    m_Interpolate = 0;
}

// Creates the actor, or swaps it for a new one when inScene differs from the current state.
// Without a kit or a scene nothing happens, so callers must still test m_Actor afterwards.
void Rigidbody::CreateActor(bool inScene)
{
    physx::PxPhysics* physics = GetKitPhysics();
    physx::PxScene* scene = GetKitScene();
    if (physics == nullptr || scene == nullptr)
        return;
    // An actor already in the wanted state is kept, which makes repeated calls harmless. It also
    // means that newly loaded fields are not applied here; OnAfterLoad does that.
    if (m_Actor != nullptr && m_InScene == inScene)
        return;
    physx::PxRigidDynamic* actor = physics->createRigidDynamic(physx::PxTransform());
    if (actor == nullptr)
        return;
    std::vector<WheelCollider*> recreateWheels;
    const PhysicsManager* manager = GetPhysicsManagerPtr();
    actor->setSolverIterationCounts(static_cast<uint32_t>(manager != nullptr ? manager->GetSolverIterationCount() : 6), 1);
    actor->setSleepThreshold(manager != nullptr ? manager->GetSleepThreshold() : 0.005f);
    actor->userData = this;
    if (m_Actor != nullptr)
    {
        physx::PxRigidDynamic& old = *m_Actor;
        // Everything to carry over is read now, because DestroyActor below releases the old actor.
        const physx::PxTransform centre = old.getCMassLocalPose();
        const physx::PxVec3 inertia = old.getMassSpaceInertiaTensor();
        const Vector3f velocity = FromKit(old.getLinearVelocity());
        const Vector3f angular = FromKit(old.getAngularVelocity());
        uint32_t positionIterations = 0, velocityIterations = 0;
        old.getSolverIterationCounts(positionIterations, velocityIterations);
        const float sleepThreshold = old.getSleepThreshold();
        // The wheels find this body again once it has its new actor.
        std::vector<WheelCollider*> wheels = WheelsOf(m_Vehicle);
        // This clears m_Actor and m_InScene, so both are assigned only after it returns.
        DestroyActor(true);
        m_InScene = inScene;
        m_Actor = actor;
        // A centre and inertia set by hand must survive the swap. Implicit ones are derived again
        // from the shapes by the mass update.
        if (!m_ImplicitMass)
        {
            actor->setCMassLocalPose(centre);
            actor->setMassSpaceInertiaTensor(inertia);
        }
        // The new actor is not in a scene yet, so the velocities are restored without waking it.
        m_Actor->setLinearVelocity(ToKit(velocity), false);
        m_Actor->setAngularVelocity(ToKit(angular), false);
        actor->setSolverIterationCounts(positionIterations, 1);
        actor->setSleepThreshold(sleepThreshold);
        SetIsKinematic(m_IsKinematic);
        SetMass(m_Mass);
        SetDrag(m_Drag);
        SetAngularDrag(m_AngularDrag);
        SetUseGravity(m_UseGravity);
        // DestroyActor has just marked the current mode as applied, so the setter would return
        // early. The value -1 makes it run.
        m_AppliedCollisionDetection = -1;
        SetCollisionDetectionMode(m_CollisionDetection);
        // The same trick for a bool: the opposite value makes the setter see a change.
        m_AppliedDetectCollisions = !m_DetectCollisions;
        SetDetectCollisions(m_DetectCollisions);
        const int constraints = m_Constraints;
        // SetConstraints returns when the value is unchanged. Inverting all bits guarantees a
        // difference: 0 becomes -1, which is not equal to 0.
        m_Constraints = ~constraints;
        SetConstraints(constraints);
        recreateWheels = std::move(wheels);
    }
    else
    {
        m_InScene = inScene;
        m_Actor = actor;
        // A first actor has no shapes to derive an inertia from, so it starts with a unit tensor.
        // The kit is set directly, which avoids the collider rebuilds that some setters start.
        actor->setMassSpaceInertiaTensor(physx::PxVec3(1, 1, 1));
        actor->setMass(m_Mass);
        actor->setLinearDamping(m_Drag);
        actor->setAngularDamping(m_AngularDrag);
        actor->setActorFlag(physx::PxActorFlag::eDISABLE_GRAVITY, !m_UseGravity);
        actor->setRigidBodyFlag(physx::PxRigidBodyFlag::eKINEMATIC, m_IsKinematic);
    }
    if (inScene)
    {
        scene->addActor(*m_Actor);
        // Shapes on the actor need the report bits for the messages the GameObject handles now.
        if (GameObject* gameObject = GetGameObjectPtr())
            SupportedMessagesDidChange(static_cast<int>(gameObject->GetSupportedMessages()));
    }
    // Depends on m_InScene, so it has to follow the assignments above.
    UpdateInterpolationRegistration();
    // Wheels come last, when the new actor is complete and, if wanted, in the scene.
    for (WheelCollider* wheel : recreateWheels)
        wheel->RecreateWheel(nullptr);
}

// Takes the colliders and wheels off first, then removes and releases the actor. With
// recreateColliders the colliders are built again afterwards, with this body passed as the one to
// ignore.
void Rigidbody::DestroyActor(bool recreateColliders)
{
    if (m_Actor != nullptr)
    {
        std::vector<Collider*> colliders;
        for (physx::PxShape* shape : ShapesOf(*m_Actor))
            if (auto* collider = static_cast<Collider*>(shape->userData))
            {
                // The collider is remembered before Cleanup, since its shape can't be used to find
                // it afterwards.
                colliders.push_back(collider);
                collider->Cleanup();
            }
        for (WheelCollider* wheel : WheelsOf(m_Vehicle))
            wheel->Cleanup();
        physx::PxRigidDynamic* actor = m_Actor;
        // Cleared before the release and before the colliders are rebuilt, so code they call can't
        // reach the dying actor through this body.
        m_Actor = nullptr;
        // The second argument of removeActor wakes bodies that were touching this one, so that
        // things resting on it start to fall.
        if (m_InScene && actor->getScene() != nullptr)
            actor->getScene()->removeActor(*actor, true);
        actor->release();
        m_InScene = false;
        if (recreateColliders)
            for (Collider* collider : colliders)
                collider->RecreateWithIgnoredBody(this);
        if (m_Interpolation != nullptr)
        {
            m_Interpolation->RemoveFromList();
            delete m_Interpolation;
            m_Interpolation = nullptr;
        }
        // With the shapes gone nothing is out of date, so setting the same value again starts no
        // rebuild.
        m_AppliedCollisionDetection = m_CollisionDetection;
        m_AppliedDetectCollisions = m_DetectCollisions;
    }
    // Done even without an actor, since the depth list entry doesn't depend on one.
    m_DepthNode.RemoveFromList();
}

// Brings the actor's mass, centre of mass and inertia in line with the settings. There are four
// cases: kinematic, values set by hand, at least one solid shape, and no solid shape.
void Rigidbody::UpdateMassDistribution()
{
    if (m_Actor == nullptr)
        return;
    // A kinematic body isn't moved by forces, so its inertia and constraints are left alone.
    // SetIsKinematic calls this again when the body becomes dynamic.
    if (m_IsKinematic)
    {
        m_Actor->setMass(m_Mass);
        return;
    }
    // The centre and inertia were set by the caller and must not be overwritten; only the wheels
    // are updated.
    if (!m_ImplicitMass)
        return UpdateWheelMasses();
    const std::vector<physx::PxShape*> shapes = ShapesOf(*m_Actor);
    // Trigger shapes don't count as solid, so a body with nothing but triggers takes the fallback
    // below.
    const bool anySolid = std::any_of(shapes.begin(), shapes.end(), [](const physx::PxShape* shape) {
        return (shape->getFlags() & physx::PxShapeFlag::eTRIGGER_SHAPE) == 0;
    });
    if (anySolid)
    {
        // Recomputes the whole tensor from the shapes, which undoes the zeros of frozen rotation
        // axes. That is why the constraints are applied again after it.
        physx::PxRigidBodyExt::setMassAndUpdateInertia(*m_Actor, m_Mass);
        UpdateWheelMasses();
        if (m_Constraints != 0)
            ApplyConstraints();
        return;
    }
    // Without a solid shape there is no volume to derive from: the centre goes to the actor's
    // origin and the inertia is (1, 1, 1).
    m_Actor->setMass(m_Mass);
    physx::PxTransform centre = m_Actor->getCMassLocalPose();
    centre.p = physx::PxVec3(0, 0, 0);
    m_Actor->setCMassLocalPose(centre);
    m_Actor->setMassSpaceInertiaTensor(physx::PxVec3(1, 1, 1));
    if (m_Constraints != 0)
        ApplyConstraints();
    UpdateWheelMasses();
}

// The load on each wheel depends on the mass and the centre of mass, so code that changes either
// calls this afterwards.
void Rigidbody::UpdateWheelMasses()
{
    if (m_Vehicle != nullptr)
        WheelCollider::UpdateVehicleSprungMasses(*this, *m_Vehicle, m_Mass);
}

// The vehicle and its wheel query results belong together and are replaced in one call; the
// results are moved in.
void Rigidbody::SetVehicle(physx::PxVehicleNoDrive* vehicle, std::vector<physx::PxWheelQueryResult> results)
{
    m_Vehicle = vehicle;
    m_WheelQueryResults = std::move(results);
}

// A frozen position axis puts the centre of mass back where the Transform has it and stops motion
// along it. A frozen rotation axis gets zero inertia, which the kit treats as infinite. The
// zeroing goes one way: for implicit mass, UpdateMassDistribution recomputes the tensor first, and
// that gives a released axis its inertia back.
void Rigidbody::ApplyConstraints()
{
    if (m_Actor == nullptr)
        return;
    const Transform* transform = GetTransformPtr();
    if (transform == nullptr)
        return;
    const physx::PxTransform centreLocal = m_Actor->getCMassLocalPose();
    const physx::PxTransform actorPose = m_Actor->getGlobalPose();
    const Quaternionf actorRotation = FromKit(actorPose.q);
    // The centre of mass in world space. With the actor at (0, 1, 0), turned 90 degrees about Z,
    // and a local centre of (1, 0, 0), it is (0, 2, 0).
    const Vector3f actorCentre = FromKit(actorPose.p) + RotateVectorByQuat(actorRotation, FromKit(centreLocal.p));
    const Vector3f transformCentre =
        transform->GetPosition() + RotateVectorByQuat(transform->GetRotation(), FromKit(centreLocal.p));
    Vector3f centre = actorCentre;
    Vector3f velocity = FromKit(m_Actor->getLinearVelocity());
    const int positionBits[3] = {kFreezePositionX, kFreezePositionY, kFreezePositionZ};
    for (int axis = 0; axis < 3; ++axis)
        if (m_Constraints & positionBits[axis])
        {
            // With Y frozen, an actor centre of (1, 2, 3) and a Transform centre of (1, 5, 3) give
            // (1, 5, 3); X and Z keep the simulated values.
            centre[axis] = transformCentre[axis];
            velocity[axis] = 0.0f;
        }
    // The kit doesn't accept velocities on a kinematic actor.
    if (!m_IsKinematic)
        m_Actor->setLinearVelocity(ToKit(velocity), false);
    if (m_Constraints & kFreezeRotation)
    {
        // The angular velocity in the mass frame, where the inertia is diagonal.
        const Quaternionf massFrame = actorRotation * FromKit(centreLocal.q);
        Vector3f omega = RotateVectorByQuat(Inverse(massFrame), FromKit(m_Actor->getAngularVelocity()));
        Vector3f inertia = FromKit(m_Actor->getMassSpaceInertiaTensor());
        bool changed = false;
        const int rotationBits[3] = {kFreezeRotationX, kFreezeRotationY, kFreezeRotationZ};
        // Axes whose inertia is already zero are skipped, so nothing is written when the freeze is
        // already in place.
        for (int axis = 0; axis < 3; ++axis)
            if ((m_Constraints & rotationBits[axis]) && inertia[axis] > 0.0f)
            {
                inertia[axis] = 0.0f;
                omega[axis] = 0.0f;
                changed = true;
            }
        if (changed)
        {
            m_Actor->setMassSpaceInertiaTensor(ToKit(inertia));
            if (!m_IsKinematic)
                m_Actor->setAngularVelocity(ToKit(RotateVectorByQuat(massFrame, omega)), false);
        }
    }
    physx::PxTransform corrected = actorPose;
    // Goes back from the centre of mass to the actor's origin by taking off the same rotated
    // offset: a centre of (0, 2, 0) in the example above gives (0, 1, 0).
    corrected.p = ToKit(centre - RotateVectorByQuat(actorRotation, FromKit(centreLocal.p)));
    // Applied without waking, so a sleeping body stays asleep.
    m_Actor->setGlobalPose(corrected, false);
}

// Keeps an interpolation record only while a mode is set and the actor is in the scene. Repeated
// calls change nothing, and a switch between two non-zero modes keeps the record.
void Rigidbody::UpdateInterpolationRegistration()
{
    if (m_Interpolate == 0 || !m_InScene)
    {
        if (m_Interpolation != nullptr)
        {
            m_Interpolation->RemoveFromList();
            delete m_Interpolation;
            m_Interpolation = nullptr;
        }
        return;
    }
    if (m_Interpolation != nullptr)
        return;
    PhysicsManager* manager = GetPhysicsManagerPtr();
    if (manager == nullptr)
        return;
    m_Interpolation = new RigidbodyInterpolationInfo();
    m_Interpolation->body = this;
    // The manager links the record into its list but the body owns it, so each place that deletes
    // it unlinks it first.
    manager->AddInterpolation(*m_Interpolation);
}

// Unlinks first, so the node is never in two depth lists. The depth is the Transform's depth in
// the hierarchy, and a body outside the scene is in no list.
void Rigidbody::UpdateDepthRegistration()
{
    m_DepthNode.RemoveFromList();
    if (!m_InScene)
        return;
    PhysicsManager* manager = GetPhysicsManagerPtr();
    const Transform* transform = GetTransformPtr();
    if (manager != nullptr && transform != nullptr)
        manager->SetRigidbodyDepth(transform->GetDepth(), m_DepthNode);
}

void Rigidbody::SetPoseFromTransform()
{
    const Transform* transform = GetTransformPtr();
    if (m_Actor == nullptr || transform == nullptr)
        return;
    const physx::PxTransform pose = ToKit(transform->GetPosition(), transform->GetRotation());
    // A kinematic body gets the pose as its target too, or a target set earlier would carry it
    // away in the next step. The kit takes targets only for actors in a scene. Bit 0 of
    // m_PoseFlags records that the pose came from the Transform; SetPosition, SetRotation and
    // MoveRotation clear it for kinematic bodies.
    if (m_IsKinematic)
    {
        if (m_InScene)
            m_Actor->setKinematicTarget(pose);
        m_PoseFlags |= 1u;
    }
    m_Actor->setGlobalPose(pose, true);
}

void Rigidbody::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    GameObject* gameObject = GetGameObjectPtr();
    const bool active = gameObject != nullptr && gameObject->IsActive();
    // The actor exists even for an inactive object, just outside the scene, so settings and state
    // have somewhere to live.
    CreateActor(active);
    // CreateActor may have kept an existing actor, so the loaded fields are pushed through the
    // setters.
    if (m_Actor != nullptr && !(mode & 0x1))
    {
        const bool kinematic = m_IsKinematic;
        SetIsKinematic(kinematic);
        SetMass(m_Mass);
        SetDrag(m_Drag);
        SetAngularDrag(m_AngularDrag);
        SetUseGravity(m_UseGravity);
        SetCollisionDetectionMode(m_CollisionDetection);
        SetDetectCollisions(m_DetectCollisions);
        const int constraints = m_Constraints;
        // Inverted so that SetConstraints sees a change and runs the mass update.
        m_Constraints = ~constraints;
        SetConstraints(constraints);
    }
    UpdateInterpolationRegistration();
    if (active)
        SetPoseFromTransform();
    if (!m_IsKinematic)
        m_PoseFlags &= ~1u;
    if (mode & 0x8)
        BroadcastRecreate(*this);
    UpdateDepthRegistration();
}

void Rigidbody::Deactivate(int kind)
{
    // Swapping in an actor outside the scene keeps velocities and mass settings for a later
    // activation. When the GameObject is being destroyed this is skipped, and CleanupBeforeDelete
    // releases the actor.
    if (kind != kWillDestroyGameObjectDeactivate)
        CreateActor(false);
    m_DepthNode.RemoveFromList();
    if (PhysicsManager* manager = GetPhysicsManagerPtr())
        manager->ForgetTriggerPairsOfRigidbody(*this);
    Super::Deactivate(kind);
}

void Rigidbody::SupportedMessagesDidChange(int mask)
{
    if (m_Actor == nullptr)
        return;
    // Trigger pairs that began before the stay message was wanted are promoted here, since new
    // filter bits on the shapes would not reach them.
    if (mask & kHasTriggerStay)
        if (PhysicsManager* manager = GetPhysicsManagerPtr())
            manager->PromoteTriggerPairsOfRigidbody(*this);
    UpdateShapeReports(static_cast<uint32_t>(mask));
}

// Needs an actor; the caller checks for it.
void Rigidbody::UpdateShapeReports(uint32_t supportedMessages)
{
    const uint32_t request = Collider::ReportRequest(supportedMessages);
    for (physx::PxShape* shape : ShapesOf(*m_Actor))
    {
        physx::PxFilterData data = shape->getSimulationFilterData();
        // The low byte is kept and the other bits come from the request: 0x1234 with a request of
        // 0xAB00 becomes 0xAB34.
        data.word0 = request | (data.word0 & 0xFFu);
        shape->setSimulationFilterData(data);
    }
}

// ---- settings
void Rigidbody::SetMass(float mass)
{
    // NaN would pass through clamp unchanged, so it is replaced first. A mass of 0 becomes 1e-7
    // and infinity becomes 1e9.
    m_Mass = std::clamp(std::isnan(mass) ? kMinMass : mass, kMinMass, kMaxMass);
    if (m_Actor == nullptr)
        return;
    // Implicit inertia grows with the mass and must be derived again; inertia set by hand stays as
    // it is.
    if (m_ImplicitMass)
        UpdateMassDistribution();
    else
    {
        m_Actor->setMass(m_Mass);
        UpdateWheelMasses();
    }
}

float Rigidbody::GetMass() const
{
    return m_Actor != nullptr ? m_Actor->getMass() : m_Mass;
}

void Rigidbody::SetDrag(float drag)
{
    m_Drag = drag;
    // The field keeps what the caller gave, but a negative or non-finite value isn't passed on and
    // the actor keeps its last damping.
    if (m_Actor != nullptr && std::isfinite(drag) && drag >= 0.0f)
        m_Actor->setLinearDamping(drag);
}

void Rigidbody::SetAngularDrag(float drag)
{
    m_AngularDrag = drag;
    if (m_Actor != nullptr && std::isfinite(drag) && drag >= 0.0f)
        m_Actor->setAngularDamping(drag);
}

void Rigidbody::SetUseGravity(bool useGravity)
{
    if (m_Actor != nullptr)
    {
        // A sleeping body would not start to fall when gravity comes on, so it is woken. Waking is
        // limited to dynamic actors in the scene.
        if (useGravity && m_InScene && !m_IsKinematic)
            m_Actor->wakeUp();
        m_Actor->setActorFlag(physx::PxActorFlag::eDISABLE_GRAVITY, !useGravity);
    }
    m_UseGravity = useGravity;
}

void Rigidbody::SetIsKinematic(bool kinematic)
{
    m_IsKinematic = kinematic;
    if (m_Actor == nullptr)
        return;
    // Compared with the actor's flag and not with the field, which the line above has already
    // overwritten.
    const bool current = (m_Actor->getRigidBodyFlags() & physx::PxRigidBodyFlag::eKINEMATIC) != 0;
    if (current == kinematic)
        return;
    if (kinematic)
    {
        // In both directions the colliders are rebuilt while the kit flag is on and m_IsKinematic
        // already holds the new value. The kit doesn't allow triangle mesh simulation shapes on a
        // non-kinematic dynamic actor, so the flag goes on before the rebuild and off after it.
        m_Actor->setRigidBodyFlag(physx::PxRigidBodyFlag::eKINEMATIC, true);
        if (m_InScene)
            BroadcastRecreate(*this);
    }
    else
    {
        if (m_InScene)
            BroadcastRecreate(*this);
        m_Actor->setRigidBodyFlag(physx::PxRigidBodyFlag::eKINEMATIC, false);
    }
    UpdateInterpolationRegistration();
    UpdateMassDistribution();
    // Read back from the kit, so the field shows the state the actor really took.
    m_IsKinematic = (m_Actor->getRigidBodyFlags() & physx::PxRigidBodyFlag::eKINEMATIC) != 0;
    m_PoseFlags &= ~1u;
    if (!m_IsKinematic && m_InScene)
        m_Actor->wakeUp();
}

void Rigidbody::SetConstraints(int constraints)
{
    if (constraints == m_Constraints)
        return;
    // True when a frozen axis is released: from 6 to 4, 6 & ~4 is 2 and the body wakes; from 4 to
    // 6 it is 0 and the body may go on sleeping.
    if ((m_Constraints & ~constraints) != 0 && m_Actor != nullptr && m_InScene && !m_IsKinematic)
        m_Actor->wakeUp();
    m_Constraints = constraints;
    UpdateMassDistribution();
}

void Rigidbody::SetCollisionDetectionMode(int mode)
{
    m_CollisionDetection = mode;
    if (mode == m_AppliedCollisionDetection)
        return;
    // Marked before the loop, so a nested call with the same mode returns at once instead of
    // rebuilding again.
    m_AppliedCollisionDetection = mode;
    if (m_Actor != nullptr)
        for (physx::PxShape* shape : ShapesOf(*m_Actor))
            if (auto* collider = static_cast<Collider*>(shape->userData))
                collider->ReCreate();
}

void Rigidbody::SetDetectCollisions(bool detect)
{
    m_DetectCollisions = detect;
    if (detect == m_AppliedDetectCollisions)
        return;
    m_AppliedDetectCollisions = detect;
    if (m_Actor != nullptr)
        for (physx::PxShape* shape : ShapesOf(*m_Actor))
            if (auto* collider = static_cast<Collider*>(shape->userData))
                collider->ReCreate();
}

void Rigidbody::SetInterpolation(int mode)
{
    m_Interpolate = static_cast<uint8_t>(mode);
    UpdateInterpolationRegistration();
}

void Rigidbody::SetCenterOfMass(const Vector3f& center)
{
    // From here on the shapes no longer decide the centre or the inertia, and SetMass changes the
    // mass alone.
    m_ImplicitMass = false;
    if (m_Actor == nullptr)
        return;
    physx::PxTransform pose = m_Actor->getCMassLocalPose();
    pose.p = ToKit(center);
    m_Actor->setCMassLocalPose(pose);
    UpdateWheelMasses();
}

Vector3f Rigidbody::GetCenterOfMass() const
{
    return m_Actor != nullptr ? FromKit(m_Actor->getCMassLocalPose().p) : Vector3f(0, 0, 0);
}

void Rigidbody::SetInertiaTensorRotation(const Quaternionf& rotation)
{
    m_ImplicitMass = false;
    // A non-finite rotation would spoil the mass frame, so the actor keeps its old one.
    if (m_Actor == nullptr || !IsFiniteQuaternion(rotation))
        return;
    physx::PxTransform pose = m_Actor->getCMassLocalPose();
    pose.q = ToKit(rotation);
    m_Actor->setCMassLocalPose(pose);
    UpdateWheelMasses();
}

void Rigidbody::SetInertiaTensor(const Vector3f& inertia)
{
    m_ImplicitMass = false;
    // The negated test also turns NaN away. Zero has to be refused because the kit reads it as
    // infinite inertia.
    if (!(inertia.x > 1.1920929e-7f && inertia.y > 1.1920929e-7f && inertia.z > 1.1920929e-7f))
    {
        LogMessage("Inertia tensor must be larger then zero in all coordinates.", 0, "", __LINE__, kLogModeError,
                   GetInstanceID());
        return;
    }
    if (m_Actor != nullptr)
        m_Actor->setMassSpaceInertiaTensor(ToKit(inertia));
}

Vector3f Rigidbody::GetInertiaTensor() const
{
    return m_Actor != nullptr ? FromKit(m_Actor->getMassSpaceInertiaTensor()) : Vector3f(1, 1, 1);
}

// ---- the kit body's state
Vector3f Rigidbody::GetVelocity() const
{
    return m_Actor != nullptr ? FromKit(m_Actor->getLinearVelocity()) : Vector3f(0, 0, 0);
}

void Rigidbody::SetVelocity(const Vector3f& velocity)
{
    if (m_Actor == nullptr)
        return;
    Vector3f v = velocity;
    const int bits[3] = {kFreezePositionX, kFreezePositionY, kFreezePositionZ};
    // Motion along a frozen axis is dropped: (1, 2, 3) with Y frozen becomes (1, 0, 3).
    for (int axis = 0; axis < 3; ++axis)
        if (m_Constraints & bits[axis])
            v[axis] = 0.0f;
    m_Actor->setLinearVelocity(ToKit(v), true);
}

Vector3f Rigidbody::GetAngularVelocity() const
{
    return m_Actor != nullptr ? FromKit(m_Actor->getAngularVelocity()) : Vector3f(0, 0, 0);
}

void Rigidbody::SetAngularVelocity(const Vector3f& velocity)
{
    if (m_Actor == nullptr)
        return;
    Vector3f w = velocity;
    const int bits[3] = {kFreezeRotationX, kFreezeRotationY, kFreezeRotationZ};
    for (int axis = 0; axis < 3; ++axis)
        if (m_Constraints & bits[axis])
            w[axis] = 0.0f;
    m_Actor->setAngularVelocity(ToKit(w), true);
}

Vector3f Rigidbody::GetPosition() const
{
    return m_Actor != nullptr ? FromKit(m_Actor->getGlobalPose().p) : Vector3f(0, 0, 0);
}

Quaternionf Rigidbody::GetRotation() const
{
    return m_Actor != nullptr ? FromKit(m_Actor->getGlobalPose().q) : Quaternionf::identity;
}

// Called after a pose was set from outside the simulation; without an interpolation record there
// is nothing to mark.
void Rigidbody::MarkPoseSetDirectly()
{
    if (m_Interpolation != nullptr)
        m_Interpolation->disabled = 1;
}

void Rigidbody::SetPosition(const Vector3f& position)
{
    if (m_Actor == nullptr)
        return;
    physx::PxTransform pose = m_Actor->getGlobalPose();
    pose.p = ToKit(position);
    // A kinematic body gets the new position as its target as well as its pose, so the next step
    // doesn't take it back to an older target.
    if (m_IsKinematic)
    {
        SetKinematicTargetPosition(position);
        m_PoseFlags &= ~1u;
    }
    else
        MarkPoseSetDirectly();
    m_Actor->setGlobalPose(pose, true);
}

void Rigidbody::SetRotation(const Quaternionf& rotation)
{
    if (!IsUnitQuaternion(rotation))
    {
        LogMessage("Rotation quaternions must be unit length.", 0, "", __LINE__, kLogModeError, GetInstanceID());
        return;
    }
    if (m_Actor == nullptr)
        return;
    physx::PxTransform pose = m_Actor->getGlobalPose();
    pose.q = ToKit(rotation);
    if (m_IsKinematic)
    {
        SetKinematicTargetRotation(rotation);
        m_PoseFlags &= ~1u;
    }
    else
        MarkPoseSetDirectly();
    m_Actor->setGlobalPose(pose, true);
}

// Unlike SetRotation, a kinematic body gets only a target here and turns there during the next
// step, and a dynamic body's interpolation isn't marked as disabled.
void Rigidbody::MoveRotation(const Quaternionf& rotation)
{
    if (!IsUnitQuaternion(rotation))
    {
        LogMessage("Rotation quaternions must be unit length.", 0, "", __LINE__, kLogModeError, GetInstanceID());
        return;
    }
    if (m_Actor == nullptr)
        return;
    if (m_IsKinematic)
    {
        SetKinematicTargetRotation(rotation);
        m_PoseFlags &= ~1u;
        return;
    }
    physx::PxTransform pose = m_Actor->getGlobalPose();
    pose.q = ToKit(rotation);
    m_Actor->setGlobalPose(pose, true);
}

void Rigidbody::SetKinematicTargetPosition(const Vector3f& position)
{
    if (m_Actor == nullptr || !m_InScene)
        return;
    physx::PxTransform target;
    // Starts from a target that is already set, or else from the current pose. Position and
    // rotation can so be set by separate calls, in either order, and end up in one target.
    if (!m_Actor->getKinematicTarget(target))
        target = m_Actor->getGlobalPose();
    target.p = ToKit(position);
    m_Actor->setKinematicTarget(target);
}

void Rigidbody::SetKinematicTargetRotation(const Quaternionf& rotation)
{
    if (m_Actor == nullptr || !m_InScene)
        return;
    physx::PxTransform target;
    if (!m_Actor->getKinematicTarget(target))
        target = m_Actor->getGlobalPose();
    target.q = ToKit(rotation);
    m_Actor->setKinematicTarget(target);
}

bool Rigidbody::IsSleeping() const
{
    return m_Actor != nullptr && m_Actor->isSleeping();
}

void Rigidbody::WakeUp()
{
    if (m_Actor != nullptr && m_InScene && !m_IsKinematic)
        m_Actor->wakeUp();
}

// ---- forces
void Rigidbody::AddForce(const Vector3f& force, int mode)
{
    if (m_Actor == nullptr || !m_InScene || AllZero(force) || m_IsKinematic)
        return;
    Vector3f f = force;
    const physx::PxForceMode::Enum kitMode = ConvertForceMode(f, mode, m_Mass);
    m_Actor->addForce(ToKit(f), kitMode, true);
}

void Rigidbody::AddRelativeForce(const Vector3f& force, int mode)
{
    // Kinematic bodies and actors outside a scene can't take forces, and a zero force returns
    // before it can wake the body.
    if (m_Actor == nullptr || !m_InScene || AllZero(force) || m_IsKinematic)
        return;
    Vector3f f = force;
    const physx::PxForceMode::Enum kitMode = ConvertForceMode(f, mode, m_Mass);
    // The force is turned by the body's rotation and acts at the centre of mass, so it adds no
    // spin.
    physx::PxRigidBodyExt::addLocalForceAtLocalPos(*m_Actor, ToKit(f), m_Actor->getCMassLocalPose().p, kitMode, true);
}

void Rigidbody::AddTorque(const Vector3f& torque, int mode)
{
    if (m_Actor == nullptr || !m_InScene || AllZero(torque) || m_IsKinematic)
        return;
    m_Actor->addTorque(ToKit(torque), ConvertTorqueMode(mode), true);
}

void Rigidbody::AddRelativeTorque(const Vector3f& torque, int mode)
{
    if (m_Actor == nullptr || !m_InScene || AllZero(torque) || m_IsKinematic)
        return;
    // addTorque expects world space, so the local torque is turned by the actor's rotation first.
    const Vector3f world = RotateVectorByQuat(FromKit(m_Actor->getGlobalPose().q), torque);
    m_Actor->addTorque(ToKit(world), ConvertTorqueMode(mode), true);
}

// ---- poses from the Transform
void Rigidbody::TransformChanged(int mask)
{
    if (m_Actor == nullptr)
        return;
    const PhysicsManager* manager = GetPhysicsManagerPtr();
    const bool messagesOn = manager == nullptr || manager->GetColliderTransformMessages();
    // With the messages off, an awake dynamic body keeps its simulated pose; sleeping and
    // kinematic bodies still follow the Transform. Without a manager the messages count as on.
    if (!m_IsKinematic && !messagesOn && !m_Actor->isSleeping())
        return;
    const Transform* transform = GetTransformPtr();
    if (transform == nullptr)
        return;
    physx::PxTransform pose = m_Actor->getGlobalPose();
    enum
    {
        kNone,
        kFull,
        kRotation,
        kPosition
    } change = kNone;
    // A scale change takes the full pose, as a change of both parts does. Otherwise only the
    // changed part is overwritten and the other keeps the actor's own value.
    if (((mask & Transform::kPositionChanged) && (mask & Transform::kRotationChanged)) ||
        (mask & Transform::kScaleChanged))
    {
        pose = ToKit(transform->GetPosition(), transform->GetRotation());
        change = kFull;
    }
    else if (mask & Transform::kRotationChanged)
    {
        pose.q = ToKit(transform->GetRotation());
        change = kRotation;
    }
    else if (mask & Transform::kPositionChanged)
    {
        pose.p = ToKit(transform->GetPosition());
        change = kPosition;
    }
    if (change == kNone)
        return;
    if (m_IsKinematic)
    {
        // With bit 0x10 set the pose doesn't jump; only the target below is set, and the next step
        // moves the body there.
        if (!(mask & 0x10))
            m_Actor->setGlobalPose(pose, true);
        if (change == kFull && m_InScene)
            m_Actor->setKinematicTarget(pose);
        else if (change == kRotation)
            SetKinematicTargetRotation(FromKit(pose.q));
        else if (change == kPosition)
            SetKinematicTargetPosition(FromKit(pose.p));
        m_PoseFlags |= 1u;
        return;
    }
    m_Actor->setGlobalPose(pose, true);
    MarkPoseSetDirectly();
}

// Applies one frame of animated motion, once per record: the applied mark makes later calls
// return. A kinematic body is placed directly, while a dynamic one gets a velocity so that
// collisions can still stop it.
void Rigidbody::ApplyRootMotion(AnimatorMoveData& record)
{
    if (m_Actor == nullptr || record.applied)
        return;
    if (m_IsKinematic)
    {
        SetPosition(GetPosition() + record.deltaPosition);
        SetRotation(record.rotation);
    }
    else
    {
        const Quaternionf rotation = FromKit(m_Actor->getGlobalPose().q);
        const Quaternionf inverse = Inverse(rotation);
        const TimeManager* time = GetTimeManagerPtr();
        const float inverseDelta = time != nullptr ? time->GetInvDeltaTime() : 0.0f;
        const Vector3f current = RotateVectorByQuat(inverse, FromKit(m_Actor->getLinearVelocity()));
        // Motion over the frame turned into a speed: 0.1 units at an inverse delta of 50 is 5
        // units per second. Without a time manager the factor, and so the speed, is 0.
        const Vector3f desired = RotateVectorByQuat(inverse, record.deltaPosition * inverseDelta);
        const float weight = record.gravityWeight;
        // Only the body's local Y is blended: weight 1 keeps the current vertical speed and weight
        // 0 takes the animated one. With weight 0.25, current -4 and desired 2 the result is -1 +
        // 1.5 = 0.5.
        const Vector3f local(desired.x, weight * current.y + (1.0f - weight) * desired.y, desired.z);
        if (!(m_Actor->getActorFlags() & physx::PxActorFlag::eDISABLE_GRAVITY))
            if (const PhysicsManager* manager = GetPhysicsManagerPtr())
                AddForce(manager->GetGravity() * -(1.0f - weight), 0);
        // Turned back to world space; SetVelocity then drops the frozen axes.
        SetVelocity(RotateVectorByQuat(rotation, local));
        MoveRotation(record.rotation);
    }
    record.applied = true;
}

bool Rigidbody::IsFiniteQuaternion(const Quaternionf& q)
{
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

bool Rigidbody::IsUnitQuaternion(const Quaternionf& q)
{
    // The tolerance allows for rounding: a length of 1.005 passes and 1.02 doesn't.
    return IsFiniteQuaternion(q) && std::fabs(Magnitude(q) - 1.0f) < 0.01f;
}
