/*
 * Keeps one Box2D body matched to the component's stored settings and to its Transform. Most
 * setters store their value first and push it to the body only when there is one, so settings hold
 * without a body and CreateBody reads them later. Creating, moving, retyping and destroying the
 * body are all refused while the world is locked, because Box2D forbids them inside a step.
 * Transform moves and animator root motion arrive as messages registered at class initialization.
 * Freeze joints and joint components depend on the body's pose, so code that teleports the body
 * rebuilds joints afterwards.
 */
#include "Runtime/Physics2D/Rigidbody2D.h"

#include <box2d/box2d.h>

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "Runtime/Animation/AnimatorMoveData.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Physics2D/Box2DBuild.h"
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Physics2D/Joints2D.h"
#include "Runtime/Physics2D/Physics2DMath.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/Physics2DWorld.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialize/ConvertingReadTransfer.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Transform/Transform.h"

namespace
{
using physics2d::ClampedOrLow;
using physics2d::IsFinite;
using physics2d::kRadiansToDegrees;

void Rigidbody2DTransformChanged(void* receiver, int, MessageData& data)
{
    // The void pointer is read back as Object before the cast down, since a void pointer may only
    // be turned back into the type it was made from.
    static_cast<Rigidbody2D*>(static_cast<Object*>(receiver))->TransformChanged(data.GetData<int>());
}

void Rigidbody2DApplyRootMotion(void* receiver, int, MessageData& data)
{
    if (auto* record = data.GetData<AnimatorMoveData*>())
        static_cast<Rigidbody2D*>(static_cast<Object*>(receiver))->ApplyRootMotion(*record);
}

void Rigidbody2DPostInitialize()
{
    RegisterMessageHandler(Rigidbody2D::kClassID, kMessageOnTransformChanged, &Rigidbody2DTransformChanged,
                           MessageIdentifier::kParameterInt);
    RegisterMessageHandler(Rigidbody2D::kClassID, kMessageOnAnimatorMoveBuiltin, &Rigidbody2DApplyRootMotion,
                           MessageIdentifier::kParameterAnimatorMove);
}

bool ManagerMovesTransforms()
{
    // With the collider transform messages switched off, a Transform change is taken to be the
    // manager's own pose write. Without a manager the answer is false, so TransformChanged treats
    // the move as coming from outside.
    const Physics2DManager* manager = GetPhysics2DManagerPtr();
    return manager != nullptr && !manager->GetColliderTransformMessages();
}

// Every collider of the object and of its active descendants, depth first,
// the object's own first. An explicit stack: the hierarchy comes from files.
void CollectColliders(Transform& root, dynamic_array<Collider2D*>& out)
{
    dynamic_array<Transform*> stack;
    stack.push_back(&root);
    while (!stack.empty())
    {
        Transform* transform = stack.back();
        stack.pop_back();
        GameObject* gameObject = transform->GetGameObjectPtr();
        // Skipping here happens before the children are pushed, so an inactive object hides its
        // whole subtree.
        if (gameObject == nullptr || !gameObject->IsActive())
            continue;
        for (int i = 0; i < gameObject->GetComponentCount(); ++i)
            if (Component* component = gameObject->GetComponentPtrAtIndex(i))
                if (component->IsDerivedFrom<Collider2D>())
                    out.push_back(static_cast<Collider2D*>(component));
        // Children go on the stack last to first, so that the first child is popped first and the
        // depth-first order holds. A descendant with its own body does not stop the walk.
        for (int i = transform->GetChildrenCount() - 1; i >= 0; --i)
            if (Transform* child = transform->GetChildPtr(i))
                stack.push_back(child);
    }
}
}  // namespace

IMPLEMENT_REGISTER_CLASS(Rigidbody2D, &Rigidbody2DPostInitialize, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(Rigidbody2D)

Rigidbody2D* FindAttachedRigidbody2D(GameObject* gameObject, const Rigidbody2D* excluded)
{
    if (gameObject == nullptr)
        return nullptr;
    for (Transform* transform = gameObject->GetTransformComponent(); transform != nullptr;
         transform = transform->GetParent())
    {
        GameObject* owner = transform->GetGameObjectPtr();
        // An inactive owner is only stepped over; the search goes on with its parent.
        if (owner == nullptr || !owner->IsActive())
            continue;
        auto* body = static_cast<Rigidbody2D*>(owner->FindComponentWithExactClassID(Rigidbody2D::kClassID));
        if (body != nullptr && body != excluded)
            return body;
    }
    return nullptr;
}

Rigidbody2D::Rigidbody2D(MemLabelId label, ObjectCreationMode mode) : Component(label, mode), m_DepthNode(this)
{
    // The smoothing list holds only this info struct, so the back pointer is what leads from a
    // list entry to its component.
    m_Interpolation.body = this;
}

Rigidbody2D::~Rigidbody2D()
{
    // Both list nodes are members of this object. They must leave their lists before its memory
    // goes, or the neighbours would keep pointing into it.
    m_DepthNode.RemoveFromList();
    m_Interpolation.RemoveFromList();
}

template<class TransferFunction>
void Rigidbody2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Transfer(m_Mass, "m_Mass");
    transfer.Transfer(m_LinearDrag, "m_LinearDrag");
    transfer.Transfer(m_AngularDrag, "m_AngularDrag");
    transfer.Transfer(m_GravityScale, "m_GravityScale");
    transfer.Transfer(m_IsKinematic, "m_IsKinematic");
    transfer.Transfer(m_Interpolate, "m_Interpolate");
    transfer.Transfer(m_SleepingMode, "m_SleepingMode");
    transfer.Transfer(m_CollisionDetection, "m_CollisionDetection");
    // Four one-byte fields come before this point, and the stream is aligned again ahead of the
    // 32-bit constraints. The order of these calls is the order of the data.
    transfer.Align();
    transfer.Transfer(m_Constraints, "m_Constraints", 0x400001);
    // Older data kept only whether rotation was fixed.
    if constexpr (std::is_same_v<TransferFunction, ConvertingReadTransfer>)
        if (transfer.IsVersionAtMost(1))
        {
            // The old flag touches only the rotation bit: stored constraints of 3 become 7 when it
            // is true, and 7 becomes 3 when it is false. Data that lacks the property leaves the
            // constraints alone.
            bool fixedAngle = false;
            transfer.Transfer(fixedAngle, "m_FixedAngle");
            if (transfer.DidReadLastProperty())
                m_Constraints = fixedAngle ? (m_Constraints | kFreezeRotation) : (m_Constraints & ~kFreezeRotation);
        }
}

void Rigidbody2D::CheckConsistency()
{
    Super::CheckConsistency();
    // The lower bound keeps the mass above zero, so a stored 0 becomes 0.0001 and dividing by the
    // mass stays defined.
    m_Mass = ClampedOrLow(m_Mass, 0.0001f, 1000000.0f);
    m_LinearDrag = ClampedOrLow(m_LinearDrag, 0.0f, 1000000.0f);
    m_AngularDrag = ClampedOrLow(m_AngularDrag, 0.0f, 1000000.0f);
    m_GravityScale = ClampedOrLow(m_GravityScale, -1000000.0f, 1000000.0f);
    // A mode byte out of range goes back to the value Reset gives, not to the nearest valid one: a
    // sleeping mode of 7 becomes 1, not 2.
    if (m_Interpolate > 2)
        m_Interpolate = 0;
    if (m_SleepingMode > 2)
        m_SleepingMode = 1;
    if (m_CollisionDetection > 1)
        m_CollisionDetection = 0;
}

void Rigidbody2D::Reset()
{
    Super::Reset();
    m_Mass = 1.0f;
    m_LinearDrag = 0.0f;
    m_AngularDrag = 0.05f;
    m_GravityScale = 1.0f;
    m_IsKinematic = false;
    m_Interpolate = 0;
    m_SleepingMode = 1;
    m_CollisionDetection = 0;
    m_Constraints = 0;
}

// ---- the body
void Rigidbody2D::CreateBody()
{
    // A second call with a body in place does nothing, so callers need not track whether one was
    // made.
    b2World* world = GetWorld();
    if (m_Body != nullptr || world == nullptr || world->IsLocked())
        return;
    b2BodyDef definition;
    definition.type = m_IsKinematic ? b2_kinematicBody : b2_dynamicBody;
    // The stored fields are public and can be written past CheckConsistency, so they are clamped
    // again on their way into Box2D.
    definition.linearDamping = ClampedOrLow(m_LinearDrag, 0.0f, 1000000.0f);
    definition.angularDamping = ClampedOrLow(m_AngularDrag, 0.0f, 1000000.0f);
    // Together these two lines give the sleeping modes: 0 never sleeps, 1 starts awake and may
    // sleep, 2 starts asleep.
    definition.allowSleep = m_SleepingMode != 0;
    definition.awake = m_SleepingMode != 2;
    definition.fixedRotation = (m_Constraints & kFreezeRotation) != 0;
    definition.bullet = m_CollisionDetection == 1;
    definition.enabled = true;
    // The body leads back to its component through this pointer, so it must not outlive the
    // component.
    definition.userData.pointer = reinterpret_cast<uintptr_t>(this);
    definition.gravityScale = ClampedOrLow(m_GravityScale, -1000000.0f, 1000000.0f);
    GameObject* gameObject = GetGameObjectPtr();
    Transform* transform = GetTransformPtr();
    if (gameObject != nullptr && gameObject->IsActive() && transform != nullptr)
    {
        Vector3f position;
        Quaternionf rotation;
        transform->GetPositionAndRotation(position, rotation);
        // The pose is remembered as the Transform gave it, because TransformChanged later measures
        // moves against it.
        m_Interpolation.currentPosition = position;
        m_Interpolation.currentRotation = rotation;
        // A pose that is not finite counts as the origin at angle 0.
        const float angle = Angle2D(rotation.z, rotation.w);
        if (std::isfinite(position.x) && std::isfinite(position.y))
            definition.position.Set(position.x, position.y);
        // Position and angle are judged apart: a position with a NaN in x and a valid angle of 1
        // gives a body at the origin, still turned by 1.
        definition.angle = std::isfinite(angle) ? angle : 0.0f;
    }
    m_Body = world->CreateBody(&definition);
    // Box2D has just set up its own mass data for the new body, so the stored mass is put in its
    // place.
    ResetMassData();
    m_Interpolation.previousPoseValid = false;
    // This needs m_Body set and its pose in place, as the freeze joints are anchored at the body's
    // position. The definition already carried the rotation freeze, so no second mass reset
    // follows.
    UpdateConstraints(false);
    if (Physics2DManager* manager = GetPhysics2DManagerPtr())
        manager->RefileRigidbody(*this);
}

void Rigidbody2D::ResetMassData()
{
    // Box2D recomputes the mass from the fixtures inside SetType and SetFixedRotation, which is
    // why the callers of those run this method straight after.
    if (m_Body == nullptr || m_Body->GetWorld()->IsLocked())
        return;
    ApplyRigidbody2DMassData(*m_Body, ClampedOrLow(m_Mass, 0.0001f, 1000000.0f));
    // Springs and suspensions follow the masses they join.
    for (b2JointEdge* edge = m_Body->GetJointList(); edge != nullptr; edge = edge->next)
        if (auto* joint = reinterpret_cast<Joint2D*>(edge->joint->GetUserData().pointer))
            joint->MassesChanged();
}

void Rigidbody2D::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    GameObject* gameObject = GetGameObjectPtr();
    const bool active = gameObject != nullptr && gameObject->IsActive();
    if (active && m_Body == nullptr)
        CreateBody();
    // With bits 1 and 4 both clear, the stored fields are pushed into the existing body again, so
    // changed values take effect without recreating it.
    if ((mode & (1 | 4)) == 0 && m_Body != nullptr && !m_Body->GetWorld()->IsLocked())
    {
        SetMass(m_Mass);
        m_LinearDrag = ClampedOrLow(m_LinearDrag, 0.0f, 1000000.0f);
        m_AngularDrag = ClampedOrLow(m_AngularDrag, 0.0f, 1000000.0f);
        m_Body->SetLinearDamping(m_LinearDrag);
        // BeginAngularOverride holds the damping at zero while it is active. The new drag is not
        // lost, since EndAngularOverride reads m_AngularDrag when it restores the damping.
        if (!m_Interpolation.angularOverrideActive)
            m_Body->SetAngularDamping(m_AngularDrag);
        SetGravityScale(m_GravityScale);
        // For a kinematic body this also clears the velocities outside an angular override, even
        // if the body was kinematic before.
        SetIsKinematic(m_IsKinematic);
        m_Interpolation.previousPoseValid = false;
        m_Body->SetBullet(m_CollisionDetection == 1);
        SetSleepingMode(m_SleepingMode);
        UpdateConstraints(false);
    }
    // This step comes after CreateBody above because the colliders need the body to exist before
    // they can be put on it.
    if ((mode & 4) != 0 && active && m_Body != nullptr)
    {
        // Colliders that sat on an outer body or on the ground move here.
        dynamic_array<Collider2D*> colliders;
        CollectColliders(*GetTransformPtr(), colliders);
        for (Collider2D* collider : colliders)
            if (collider->GetEnabled())
                collider->RecreateShapes(false, nullptr);
    }
}

void Rigidbody2D::SetMass(float mass)
{
    m_Mass = ClampedOrLow(mass, 0.0001f, 1000000.0f);
    ResetMassData();
}

void Rigidbody2D::SetGravityScale(float scale)
{
    m_GravityScale = ClampedOrLow(scale, -1000000.0f, 1000000.0f);
    if (m_Body == nullptr)
        return;
    m_Body->SetGravityScale(m_GravityScale);
    // A sleeping body is not moved by gravity, so it has to be woken to feel the new scale. A
    // scale of zero gives it no reason to wake.
    if (m_GravityScale != 0.0f)
        m_Body->SetAwake(true);
}

void Rigidbody2D::SetIsKinematic(bool kinematic)
{
    // The flag is stored in any case; without a body, CreateBody picks it up from here.
    m_IsKinematic = kinematic;
    if (m_Body == nullptr || m_Body->GetWorld()->IsLocked())
        return;
    m_Body->SetType(kinematic ? b2_kinematicBody : b2_dynamicBody);
    // SetType recomputed the mass from the fixtures, so the stored mass has to be applied again.
    ResetMassData();
    m_Body->SetAwake(true);
    if (!kinematic)
        return;
    // During an override the body's angular velocity belongs to the override. Clearing the saved
    // value instead makes EndAngularOverride put zero back.
    if (m_Interpolation.angularOverrideActive)
        m_Interpolation.savedAngularVelocity = 0.0f;
    else
    {
        m_Body->SetLinearVelocity(b2Vec2(0.0f, 0.0f));
        if (!m_Body->IsFixedRotation())
            m_Body->SetAngularVelocity(0.0f);
    }
}

void Rigidbody2D::SetSleepingMode(uint8_t mode)
{
    m_SleepingMode = mode;
    if (m_Body == nullptr)
        return;
    // Mode 2 only allows sleep here and does not put a live body to sleep; starting asleep is
    // decided in CreateBody.
    m_Body->SetSleepingAllowed(mode != 0);
    if (mode == 0)
        m_Body->SetAwake(true);
}

void Rigidbody2D::UpdateConstraints(bool destroyOnly)
{
    if (m_Body == nullptr)
        return;
    b2World* world = m_Body->GetWorld();
    if (world->IsLocked())
        return;
    const bool fixed = (m_Constraints & kFreezeRotation) != 0;
    // Tested first because SetFixedRotation zeroes the angular velocity as well as recomputing the
    // mass, which must not happen when nothing changed.
    if (m_Body->IsFixedRotation() != fixed)
    {
        m_Body->SetFixedRotation(fixed);
        ResetMassData();
    }
    // The joints are anchored where the body was when they were made, so they are replaced rather
    // than adjusted. Clearing each pointer keeps a later call from destroying the same joint
    // twice.
    for (b2Joint*& joint : m_FreezeJoints)
        if (joint != nullptr)
        {
            world->DestroyJoint(joint);
            joint = nullptr;
        }
    if (destroyOnly)
        return;
    b2Body* ground = GetGroundBody();
    if (ground == nullptr)
        return;
    // A wheel joint leaves its axis free and blocks the direction across it, so freezing X takes
    // the Y axis. A body at (3, 5) with kFreezePositionX can then slide only along the line x = 3.
    // With both bits set the two joints pin the point, and rotation stays free.
    const b2Vec2 axes[2] = {b2Vec2(0.0f, 1.0f), b2Vec2(1.0f, 0.0f)};
    const int bits[2] = {kFreezePositionX, kFreezePositionY};
    for (int i = 0; i < 2; ++i)
    {
        if ((m_Constraints & bits[i]) == 0)
            continue;
        b2WheelJointDef definition;
        definition.Initialize(ground, m_Body, m_Body->GetPosition(), axes[i]);
        // Without this, Box2D would stop the body from colliding with fixtures that sit on the
        // ground body.
        definition.collideConnected = true;
        definition.enableMotor = false;
        definition.maxMotorTorque = 0.0f;
        definition.motorSpeed = 0.0f;
        // No spring: the wheel holds the body on the line through the anchor.
        definition.stiffness = 0.0f;
        definition.damping = 0.0f;
        m_FreezeJoints[i] = world->CreateJoint(&definition);
    }
}

bool Rigidbody2D::IsSleeping() const
{
    return m_Body != nullptr && !m_Body->IsAwake();
}

bool Rigidbody2D::IsBodyActive() const
{
    return m_Body != nullptr && m_Body->IsEnabled();
}

Vector2f Rigidbody2D::GetVelocity() const
{
    if (m_Body == nullptr)
        return Vector2f(0.0f, 0.0f);
    const b2Vec2 v = m_Body->GetLinearVelocity();
    return Vector2f(v.x, v.y);
}

float Rigidbody2D::GetAngularVelocity() const
{
    if (m_Body == nullptr)
        return 0.0f;
    // While the override is active the body's own value is just the speed needed to reach the
    // target angle, so the saved one is reported.
    const float radians =
        m_Interpolation.angularOverrideActive ? m_Interpolation.savedAngularVelocity : m_Body->GetAngularVelocity();
    return radians * kRadiansToDegrees;
}

// ---- forces
void Rigidbody2D::AddForce(const Vector2f& force, int mode)
{
    if (m_Body == nullptr || m_Body->GetType() != b2_dynamicBody)
        return;
    // The wake comes before the finite check, so even a rejected force wakes the body.
    m_Body->SetAwake(true);
    const b2Vec2 f(force.x, force.y);
    // A force that is not finite would carry into the body's pose.
    if (!IsFinite(f))
        return;
    // A force acts over the step while an impulse changes the velocity at once: on a mass of 4, an
    // impulse of 2 adds 0.5 immediately, and a force of 2 adds 0.5 per second.
    if (mode == 0)
        m_Body->ApplyForceToCenter(f, true);
    else
        m_Body->ApplyLinearImpulseToCenter(f, true);
}

void Rigidbody2D::AddRelativeForce(const Vector2f& force, int mode)
{
    if (m_Body == nullptr)
        return;
    // The force is turned by the body's angle, not the Transform's, which may hold a smoothed
    // pose. At 90 degrees a force of (1, 0) becomes (0, 1). AddForce then applies the type and
    // finite checks.
    const float angle = m_Body->GetAngle();
    const float c = std::cos(angle), s = std::sin(angle);
    AddForce(Vector2f(force.x * c - force.y * s, force.y * c + force.x * s), mode);
}

void Rigidbody2D::AddTorque(float torque, int mode)
{
    if (m_Body == nullptr || m_Body->GetType() != b2_dynamicBody)
        return;
    m_Body->SetAwake(true);
    if (!std::isfinite(torque))
        return;
    if (mode == 0)
        m_Body->ApplyTorque(torque, true);
    else
        m_Body->ApplyAngularImpulse(torque, true);
}

// ---- poses
void Rigidbody2D::SavePreviousPose()
{
    // The last step's pose becomes the start of the smoothing span. This has to run before
    // stepPosition and stepRotation take the new pose, or both ends of the span would be equal.
    m_Interpolation.previousStepPosition = m_Interpolation.stepPosition;
    m_Interpolation.previousStepRotation = m_Interpolation.stepRotation;
    m_Interpolation.previousPoseValid = true;
}

void Rigidbody2D::BeginAngularOverride(float angle)
{
    if (m_Body == nullptr)
        return;
    // Taking atan2 of the sine and cosine wraps the turn to the short way round: from 350 to 10
    // degrees the raw difference of -340 becomes +20.
    const float turn = angle - m_Body->GetAngle();
    const float delta = std::atan2(std::sin(turn), std::cos(turn));
    // Saved only on the first call. A repeated call would otherwise record the override's own
    // speed as the one to restore.
    if (!m_Interpolation.angularOverrideActive)
        m_Interpolation.savedAngularVelocity = m_Body->GetAngularVelocity();
    if (m_Body->GetType() != b2_staticBody && !m_Body->IsFixedRotation())
    {
        const TimeManager* time = GetTimeManagerPtr();
        // The speed covers the whole turn in one fixed step: 0.2 radians with a step of 0.02
        // seconds gives 10 radians per second. A step of zero gives a value that is not finite,
        // which is dropped below.
        const float velocity = time != nullptr ? delta * (1.0f / time->GetFixedDeltaTime()) : 0.0f;
        if (std::isfinite(velocity))
        {
            if (velocity != 0.0f)
                m_Body->SetAwake(true);
            m_Body->SetAngularVelocity(velocity);
        }
    }
    // Damping would slow the turn and leave the body short of the target angle.
    m_Body->SetAngularDamping(0.0f);
    m_Interpolation.angularOverrideActive = true;
}

void Rigidbody2D::EndAngularOverride()
{
    if (m_Body == nullptr || !m_Interpolation.angularOverrideActive)
        return;
    m_Interpolation.angularOverrideActive = false;
    if (m_Body->GetType() != b2_staticBody && !m_Body->IsFixedRotation())
    {
        if (m_Interpolation.savedAngularVelocity != 0.0f)
            m_Body->SetAwake(true);
        m_Body->SetAngularVelocity(m_Interpolation.savedAngularVelocity);
    }
    // The drag comes from the stored field and not from a copy made at the start, so a change
    // during the override counts.
    m_Body->SetAngularDamping(m_AngularDrag);
}

void Rigidbody2D::ResetNonFinitePose()
{
    if (m_Body == nullptr || m_Body->GetWorld()->IsLocked())
        return;
    // The velocities are cleared along with the pose, as a value that is not finite in them would
    // spoil the pose again on the next step.
    m_Body->SetTransform(b2Vec2(0.0f, 0.0f), 0.0f);
    if (m_Body->GetType() != b2_staticBody)
    {
        m_Body->SetLinearVelocity(b2Vec2(0.0f, 0.0f));
        if (!m_Body->IsFixedRotation())
            m_Body->SetAngularVelocity(0.0f);
    }
    RecreateJoints();
}

// The joint components on the body, gathered before a walk that rebuilds or
// releases them (the freeze joints carry no user data).
static dynamic_array<Joint2D*> JointsOf(const b2Body* body)
{
    dynamic_array<Joint2D*> joints;
    if (body != nullptr)
        for (const b2JointEdge* edge = body->GetJointList(); edge != nullptr; edge = edge->next)
            if (auto* joint = reinterpret_cast<Joint2D*>(edge->joint->GetUserData().pointer))
                joints.push_back(joint);
    return joints;
}

void Rigidbody2D::RecreateJoints()
{
    if (m_Body == nullptr || m_Body->GetWorld()->IsLocked())
        return;
    for (Joint2D* joint : JointsOf(m_Body))
        joint->RebuildJoint(!IsWorldPlaying());
}

int Rigidbody2D::GetAttachedColliders(dynamic_array<Collider2D*>& out) const
{
    if (m_Body == nullptr)
        return 0;
    // A collider with several fixtures turns up once for each, so fixtures of A, B and A must
    // count as 2. The work is done in a local array because out may already hold entries, which
    // are neither sorted nor counted. The result is ordered by address, not by hierarchy.
    dynamic_array<Collider2D*> found;
    for (b2Fixture* fixture = m_Body->GetFixtureList(); fixture != nullptr; fixture = fixture->GetNext())
        if (auto* collider = reinterpret_cast<Collider2D*>(fixture->GetUserData().pointer))
            found.push_back(collider);
    std::sort(found.begin(), found.end());
    Collider2D** last = std::unique(found.begin(), found.end());
    for (Collider2D** it = found.begin(); it != last; ++it)
        out.push_back(*it);
    return static_cast<int>(last - found.begin());
}

void Rigidbody2D::TransformChanged(int mask)
{
    if (m_Body == nullptr || m_Body->GetWorld()->IsLocked())
        return;
    // A pose the physics has just written must not come back as a teleport. Kinematic and sleeping
    // bodies still follow the Transform here unless their own pose write is in progress.
    const bool managerWriting = ManagerMovesTransforms();
    if (managerWriting &&
        (m_Interpolation.poseWriteInProgress || (m_Body->GetType() == b2_dynamicBody && m_Body->IsAwake())))
        return;
    // A new parent changes the body's place in the hierarchy, so the manager files it again.
    if (mask & Transform::kParentChanged)
        if (Physics2DManager* manager = GetPhysics2DManagerPtr())
            manager->RefileRigidbody(*this);
    Transform* transform = GetTransformPtr();
    if (transform == nullptr)
        return;
    const bool moved = (mask & Transform::kPositionChanged) != 0;
    const bool turned = (mask & Transform::kRotationChanged) != 0;
    if (moved || turned)
    {
        Vector3f position;
        Quaternionf rotation;
        transform->GetPositionAndRotation(position, rotation);
        // With interpolation on, the Transform shows smoothed poses, so a tiny difference is no
        // real move: with a last x of 2.0, 2.00005 is ignored and 2.001 teleports. The comparison
        // must come before currentPosition is overwritten below.
        bool teleport = moved;
        if (moved && m_Interpolation.previousPoseValid && m_Interpolate == 1)
            teleport = std::fabs(position.x - m_Interpolation.currentPosition.x) > 0.0001f ||
                       std::fabs(position.y - m_Interpolation.currentPosition.y) > 0.0001f;
        m_Interpolation.currentPosition = position;
        m_Interpolation.currentRotation = rotation;
        // The part of the pose that did not change is kept from the body, since the Transform's
        // value may be a smoothed one.
        b2Vec2 target = m_Body->GetPosition();
        float angle = m_Body->GetAngle();
        // A pose that is not finite counts as the origin at angle 0.
        if (moved)
            target = std::isfinite(position.x) && std::isfinite(position.y) ? b2Vec2(position.x, position.y)
                                                                            : b2Vec2(0.0f, 0.0f);
        if (turned)
        {
            angle = Angle2D(rotation.z, rotation.w);
            if (!std::isfinite(angle))
                angle = 0.0f;
        }
        if (turned || teleport)
        {
            m_Body->SetTransform(target, angle);
            m_Body->SetAwake(true);
            // The old freeze joints are anchored at the former position and would pull the body
            // back there.
            UpdateConstraints(false);
        }
        // After an outside teleport, smoothing from the old pose would draw the body gliding
        // across the gap. An outside turn ends the override, whose speed was aimed at an earlier
        // angle.
        if (!managerWriting)
        {
            if (teleport)
                m_Interpolation.previousPoseValid = false;
            if (turned)
                EndAngularOverride();
        }
        RecreateJoints();
    }
    else if (mask & Transform::kScaleChanged)
        RecreateJoints();
}

void Rigidbody2D::ApplyRootMotion(AnimatorMoveData& data)
{
    // The applied flag lets a single receiver consume the motion, so the object is not moved
    // twice.
    if (m_Body == nullptr || data.applied || m_Body->GetWorld()->IsLocked())
        return;
    const float targetAngle = Angle2D(data.rotation.z, data.rotation.w);
    if (m_Body->GetType() == b2_kinematicBody)
    {
        const b2Vec2 position = m_Body->GetPosition() + b2Vec2(data.deltaPosition.x, data.deltaPosition.y);
        if (IsFinite(position) && std::isfinite(targetAngle))
            m_Body->SetTransform(position, targetAngle);
    }
    else if (m_Body->GetType() == b2_dynamicBody)
    {
        const float weight = data.gravityWeight;
        if (m_GravityScale > 0.0f)
            if (const Physics2DSettings* settings = GetPhysics2DSettingsPtr())
            {
                // Box2D will add the full gravity itself, so this force takes back the share not
                // wanted. With mass 2, scale 1, gravity -10 and weight 0.25, k is -1.5 and the
                // force +15 against -20, which leaves a quarter.
                const float k = m_GravityScale * m_Mass * (weight - 1.0f);
                AddForce(Vector2f(settings->m_Gravity.x * k, settings->m_Gravity.y * k), 0);
            }
        const TimeManager* time = GetTimeManagerPtr();
        const Vector3f velocity = data.deltaPosition * (time != nullptr ? time->GetInvDeltaTime() : 0.0f);
        Quaternionf rotation = Quaternionf::identity;
        if (const Transform* transform = GetTransformPtr())
            rotation = transform->GetRotation();
        // The blend below concerns the object's own up axis, so both velocities are taken into its
        // local space and the result is turned back.
        const Quaternionf inverse = Inverse(rotation);
        Vector3f local = RotateVectorByQuat(inverse, velocity);
        const b2Vec2 current = m_Body->GetLinearVelocity();
        const Vector3f bodyLocal = RotateVectorByQuat(inverse, Vector3f(current.x, current.y, 0.0f));
        // Weight 1 keeps the body's own vertical speed and weight 0 takes the animation's. With
        // weight 0.25, a body speed of -4 and an animation speed of 2 the result is 0.5. The
        // sideways part comes from the animation alone.
        local.y = weight * bodyLocal.y + (1.0f - weight) * local.y;
        const Vector3f world = RotateVectorByQuat(rotation, local);
        if (std::isfinite(world.x) && std::isfinite(world.y))
        {
            if (world.x * world.x + world.y * world.y > 0.0f)
                m_Body->SetAwake(true);
            m_Body->SetLinearVelocity(b2Vec2(world.x, world.y));
        }
        // A dynamic body is turned through its velocity instead of being teleported, so contacts
        // can still resist the turn.
        if (std::isfinite(targetAngle))
            BeginAngularOverride(targetAngle);
    }
    m_Body->SetAwake(true);
    data.applied = true;
}

// ---- going away
void Rigidbody2D::Deactivate(int kind)
{
    Super::Deactivate(kind);
    DestroyBody(kind);
}

void Rigidbody2D::CleanupBeforeDelete()
{
    // Done before the base class cleans up, because DestroyBody still asks for the game object.
    // After a Deactivate that removed the body it does nothing.
    DestroyBody(0);
    Super::CleanupBeforeDelete();
}

void Rigidbody2D::DestroyBody(int kind)
{
    if (m_Body == nullptr || m_Body->GetWorld()->IsLocked())
        return;
    if (m_Body->GetFixtureList() != nullptr)
    {
        // The colliders are gathered first, because rebuilding or destroying fixtures changes the
        // list being walked. If the object lives on, they are rebuilt with this body passed along;
        // otherwise they just lose their fixtures.
        dynamic_array<Collider2D*> colliders;
        GetAttachedColliders(colliders);
        GameObject* gameObject = GetGameObjectPtr();
        const bool active = gameObject != nullptr && gameObject->IsActive() && !gameObject->IsDestroying();
        for (Collider2D* collider : colliders)
            if (active)
                collider->RecreateShapes(false, this);
            else
                collider->DestroyFixtures(false);
    }
    // Contacts are dropped while the body still exists, before anything they refer to is gone.
    if (Physics2DWorld* owner = GetPhysics2DWorld())
        owner->GetCollisionListener().RemoveRigidbodyContacts(*this);
    // Box2D destroys a body's joints together with it. The freeze joints and the joint components'
    // joints therefore go first, or their owners would keep dangling pointers.
    UpdateConstraints(true);
    for (Joint2D* joint : JointsOf(m_Body))
        joint->ReleaseJoint(kind == 1 || kind == 2);
    m_Body->GetWorld()->DestroyBody(m_Body);
    m_Body = nullptr;
    if (Physics2DManager* manager = GetPhysics2DManagerPtr())
        manager->RemoveRigidbody(*this);
}

void Rigidbody2D::ForgetBody()
{
    // Only the pointers are cleared: the world frees its bodies and joints itself, and destroying
    // them here as well would free them twice.
    m_Body = nullptr;
    m_FreezeJoints[0] = m_FreezeJoints[1] = nullptr;
    if (Physics2DManager* manager = GetPhysics2DManagerPtr())
        manager->RemoveRigidbody(*this);
}
