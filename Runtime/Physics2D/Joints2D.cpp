/*
 * Builds the 2D joint components' Box2D joints out of their fields and destroys them again.
 * Loading, adding to the manager and anchor changes go through RebuildJoint, which releases the
 * old joint and, for an enabled component on an active object, calls the subclass's BuildJoint.
 * That fills a Box2D definition: PrepareBuild scales the anchors and may call the build off, and
 * CreateFromDefinition adds the bodies and sets m_Joint, which stays null if no joint could be
 * made. Spring and wheel then set their stiffness from the created joint's bodies, while hinge and
 * slider save their reference angle before each release. Reset and CheckConsistency touch only the
 * fields, so an existing Box2D joint keeps its old values until the next build.
 */
#include "Runtime/Physics2D/Joints2D.h"

#include <box2d/box2d.h>

#include <cmath>
#include <type_traits>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Physics2D/Physics2DMath.h"
#include "Runtime/Physics2D/Physics2DWorld.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Serialize/ConvertingReadTransfer.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Transform/Transform.h"

using physics2d::ClampedOrLow;
using physics2d::ClampedSigned;
using physics2d::IsFinite;
using physics2d::kDegreesToRadians;

namespace
{
// Handed to the registration of Joint2D below. It covers the base's name and the five concrete
// joints, so those register without a setup function of their own.
void Joint2DInitialize()
{
    RegisterRenamedField("Joint2D", "m_CollideConnected", "m_EnableCollision");
    // A stored joint's fields sit under its own class's name, the base's
    // among them: the former name is known under each of those too.
    for (const char* joint : {"SpringJoint2D", "DistanceJoint2D", "HingeJoint2D", "SliderJoint2D", "WheelJoint2D"})
        RegisterRenamedField(joint, "m_CollideConnected", "m_EnableCollision");
}
void Joint2DCleanup()
{
}

// Shared by hinge, slider and wheel. The speed may have either sign, while the force is bounded to
// 0 through 1000000 because direction comes from the speed alone.
void CheckMotor(JointMotor2D& motor)
{
    motor.m_MotorSpeed = ClampedSigned(motor.m_MotorSpeed);
    motor.m_MaximumMotorForce = ClampedOrLow(motor.m_MaximumMotorForce, 0.0f, 1000000.0f);
}

// One bad component discards the whole vector: (NaN, 2) becomes (0, 0), not (0, 2).
Vector2f FiniteOrZero(const Vector2f& v)
{
    return IsFinite(v) ? v : Vector2f(0.0f, 0.0f);
}

// Asks the component to create its body before reading it, so a joint can be built before its
// bodies otherwise would be. The result can still be null, and callers check for that.
b2Body* BodyOf(Rigidbody2D& body)
{
    body.CreateBody();
    return body.GetBody();
}

// The reference angle of a hinge or slider joint about to be released: kept
// unless forgotten.
void KeepReferenceAngle(bool forget, const b2Joint* joint, float& saved, bool& valid)
{
    // Three cases: forgetting drops the saved angle, a live joint overwrites it, and no joint
    // without forgetting leaves it alone. The last lets an angle survive repeated releases, such
    // as the one RebuildJoint makes when nothing has been built yet.
    if (forget)
        valid = false;
    else if (joint != nullptr)
    {
        // Whatever is not a revolute joint is cast to a prismatic one, so only hinge and slider
        // joints may be passed in.
        saved = joint->GetType() == e_revoluteJoint ? static_cast<const b2RevoluteJoint*>(joint)->GetReferenceAngle()
                                                    : static_cast<const b2PrismaticJoint*>(joint)->GetReferenceAngle();
        valid = true;
    }
}

// The connected body's angle less the own body's, as they are now.
float CurrentReferenceAngle(const GameObject& gameObject, Rigidbody2D* connected)
{
    // Box2D measures a joint's angle as body B's angle less body A's less the reference, so this
    // value makes the present pose read as zero. With the own body at 10 degrees and the connected
    // one at 40, the reference is 30 degrees, held in radians. If a body is missing the result is
    // 0, and CreateFromDefinition then makes no joint anyway.
    auto* own = static_cast<Rigidbody2D*>(gameObject.FindComponentWithExactClassID(Rigidbody2D::kClassID));
    const b2Body* bodyA = own != nullptr ? BodyOf(*own) : nullptr;
    const b2Body* bodyB = connected != nullptr ? BodyOf(*connected) : GetGroundBody();
    return bodyA != nullptr && bodyB != nullptr ? bodyB->GetAngle() - bodyA->GetAngle() : 0.0f;
}

// A spring of the frequency and damping ratio between the two bodies' masses;
// frequency 0 stays rigid.
void SpringStiffness(float frequency, float dampingRatio, const b2Body* a, const b2Body* b, float& stiffness,
                     float& damping)
{
    // Both outputs are set first, so callers can pass uninitialised floats and use them even when
    // no spring is computed.
    stiffness = damping = 0.0f;
    // b2LinearStiffness works with the reduced mass of the pair, or with the one mass that is not
    // zero when the other body is static. Two bodies of mass 2 give 1; at 1 Hz the stiffness is (2
    // pi) squared, about 39.5, and a damping ratio of 0.5 gives a damping of about 6.28.
    if (frequency > 0.0f && a != nullptr && b != nullptr)
        b2LinearStiffness(stiffness, damping, frequency, dampingRatio, a, b);
}
}  // namespace

template<class TransferFunction>
void JointMotor2D::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_MotorSpeed, "m_MotorSpeed");
    transfer.Transfer(m_MaximumMotorForce, "m_MaximumMotorForce");
}

template<class TransferFunction>
void JointAngleLimits2D::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_LowerAngle, "m_LowerAngle");
    transfer.Transfer(m_UpperAngle, "m_UpperAngle");
}

template<class TransferFunction>
void JointTranslationLimits2D::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_LowerTranslation, "m_LowerTranslation");
    transfer.Transfer(m_UpperTranslation, "m_UpperTranslation");
}

IMPLEMENT_REGISTER_CLASS(Joint2D, &Joint2DInitialize, nullptr, &Joint2DCleanup)
IMPLEMENT_OBJECT_SERIALIZE(Joint2D)
IMPLEMENT_REGISTER_CLASS(AnchoredJoint2D, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(AnchoredJoint2D)
IMPLEMENT_REGISTER_CLASS(SpringJoint2D, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(SpringJoint2D)
IMPLEMENT_REGISTER_CLASS(DistanceJoint2D, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(DistanceJoint2D)
IMPLEMENT_REGISTER_CLASS(HingeJoint2D, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(HingeJoint2D)
IMPLEMENT_REGISTER_CLASS(SliderJoint2D, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(SliderJoint2D)
IMPLEMENT_REGISTER_CLASS(WheelJoint2D, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(WheelJoint2D)

// ---- the base
Joint2D::Joint2D(MemLabelId label, ObjectCreationMode mode) : Behaviour(label, mode) {}

// Field names and their order make up the stored layout. The Align after the bool pads the data
// before the reference that follows; the subclasses do the same after their bools.
template<class TransferFunction>
void Joint2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_EnableCollision, "m_EnableCollision");
    transfer.Align();
    transfer.Transfer(m_ConnectedRigidBody, "m_ConnectedRigidBody");
}

void Joint2D::Reset()
{
    Super::Reset();
    m_ConnectedRigidBody = PPtr<Rigidbody2D>();
    m_EnableCollision = false;
}

// Builds only for mode 0 or when bit 4 is set; for other modes the fields are loaded and the joint
// is left as it is. The reference angle is kept, so loading again does not move a hinge's or
// slider's zero.
void Joint2D::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    if (mode == 0 || (mode & 4) != 0)
        RebuildJoint(false);
}

void Joint2D::AddToManager()
{
    RebuildJoint(false);
}

void Joint2D::RemoveFromManager()
{
    ReleaseJoint(false);
}

// Kinds 1 and 2 forget the reference angle, so a later build measures it afresh from the bodies.
// Other kinds keep it, and limits continue from the same zero after reactivation. A further
// ReleaseJoint(false) finds no joint and so cannot bring a forgotten angle back.
void Joint2D::Deactivate(int kind)
{
    ReleaseJoint(kind == 1 || kind == 2);
    Super::Deactivate(kind);
}

// Released before the base cleans up, because the Box2D joint's user data points at this
// component.
void Joint2D::CleanupBeforeDelete()
{
    ReleaseJoint(true);
    Super::CleanupBeforeDelete();
}

// The release comes first because CreateFromDefinition simply overwrites m_Joint. It is a virtual
// call, which lets hinge and slider save their angle on the way. A component that is disabled, or
// whose object is absent or inactive, ends up with no joint.
void Joint2D::RebuildJoint(bool forgetReference)
{
    ReleaseJoint(forgetReference);
    GameObject* gameObject = GetGameObjectPtr();
    if (gameObject != nullptr && gameObject->IsActive() && GetEnabled())
        BuildJoint();
}

// The base has no reference angle and ignores the argument; hinge and slider act on it and then
// call this. Calling it again without a joint does nothing.
void Joint2D::ReleaseJoint(bool)
{
    if (m_Joint == nullptr)
        return;
    b2World* world = GetWorld();
    // The world may be gone at shutdown (it freed the joint), or locked in its step.
    if (world != nullptr && !world->IsLocked())
        world->DestroyJoint(m_Joint);
    m_Joint = nullptr;
}

// Only drops the pointer, since the world frees its own joints and destroying this one as well
// would free it twice. ReleaseJoint is bypassed, so hinge and slider do not record their current
// reference angle here.
void Joint2D::ForgetJoint()
{
    m_Joint = nullptr;
}

// Expects the caller to have set everything specific to its joint kind and m_Joint to be released
// already. Each early return leaves m_Joint null. Box2D copies what it needs from the definition,
// so callers may keep it on the stack.
void Joint2D::CreateFromDefinition(b2JointDef& definition)
{
    GameObject* gameObject = GetGameObjectPtr();
    b2World* world = GetWorld();
    if (gameObject == nullptr || !gameObject->IsActive() || world == nullptr)
        return;
    // A bundle can bring a joint whose object has no body: no joint then.
    auto* own = static_cast<Rigidbody2D*>(gameObject->FindComponentWithExactClassID(Rigidbody2D::kClassID));
    b2Body* bodyA = own != nullptr ? BodyOf(*own) : nullptr;
    if (bodyA == nullptr)
        return;
    Rigidbody2D* connected = m_ConnectedRigidBody;
    // No connected body means the joint is tied to the ground body, so the component's own body
    // still has something to hold on to.
    b2Body* bodyB = connected != nullptr ? BodyOf(*connected) : GetGroundBody();
    if (bodyB == nullptr)
        return;
    // This happens when the connected reference names the component's own body. Box2D requires two
    // different bodies, so the joint is refused with a warning that names the object.
    if (bodyA == bodyB)
    {
        LogMessageFormat(kLogModeWarning, "", __LINE__, GetInstanceID(),
                         "Cannot create 2D joint on '%s' as it connects to itself.\n", gameObject->GetName());
        return;
    }
    definition.bodyA = bodyA;
    definition.bodyB = bodyB;
    definition.collideConnected = m_EnableCollision;
    // Leads from the Box2D joint back to its component.
    definition.userData.pointer = reinterpret_cast<uintptr_t>(this);
    // Box2D does not allow joints to be created while the world is stepping, so m_Joint stays null
    // in that case.
    m_Joint = world->IsLocked() ? nullptr : world->CreateJoint(&definition);
    // Sleeping bodies are not simulated and would not respond to the new constraint until
    // something else woke them.
    bodyA->SetAwake(true);
    bodyB->SetAwake(true);
}

// ---- anchors
AnchoredJoint2D::AnchoredJoint2D(MemLabelId label, ObjectCreationMode mode) : Joint2D(label, mode) {}

template<class TransferFunction>
void AnchoredJoint2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Anchor, "m_Anchor");
    transfer.Transfer(m_ConnectedAnchor, "m_ConnectedAnchor");
}

void AnchoredJoint2D::Reset()
{
    Super::Reset();
    m_Anchor = m_ConnectedAnchor = Vector2f(0.0f, 0.0f);
}

void AnchoredJoint2D::CheckConsistency()
{
    Super::CheckConsistency();
    m_Anchor = FiniteOrZero(m_Anchor);
    m_ConnectedAnchor = FiniteOrZero(m_ConnectedAnchor);
}

// Without a joint only the field changes, and the next build picks it up. With one, the whole
// joint is rebuilt, keeping the reference angle so that moving a hinge's anchor does not shift its
// limits.
void AnchoredJoint2D::SetAnchor(const Vector2f& anchor)
{
    m_Anchor = anchor;
    if (m_Joint != nullptr)
        RebuildJoint(false);
}

void AnchoredJoint2D::SetConnectedAnchor(const Vector2f& anchor)
{
    m_ConnectedAnchor = anchor;
    if (m_Joint != nullptr)
        RebuildJoint(false);
}

// Fills the anchors of the caller's definition in place and makes no Box2D call that changes the
// world. The outputs are meaningful only when it returns true.
bool AnchoredJoint2D::PrepareBuild(b2Vec2& anchorA, b2Vec2& anchorB, Rigidbody2D*& connected) const
{
    const GameObject* gameObject = GetGameObjectPtr();
    if (gameObject == nullptr || !gameObject->IsActive())
        return false;
    connected = m_ConnectedRigidBody;
    // A connected body on an inactive object, or without one, stops the build. It does not fall
    // back to the ground, which is used only when there is no connected body at all.
    if (connected != nullptr && (connected->GetGameObjectPtr() == nullptr || !connected->GetGameObjectPtr()->IsActive()))
        return false;
    // Box2D bodies have no scale, so it is multiplied into the local anchors here: an anchor of
    // (0.5, 1) under a scale of (2, 3) becomes (1, 3). The connected anchor uses the connected
    // object's scale, or 1 for the ground. A later change of scale shows only after a rebuild.
    const Vector3f ownScale = GetTransformPtr() != nullptr ? GetTransformPtr()->GetLossyScale() : Vector3f(1, 1, 1);
    anchorA.Set(ownScale.x * m_Anchor.x, ownScale.y * m_Anchor.y);
    Vector3f connectedScale(1, 1, 1);
    if (connected != nullptr)
        if (const Transform* transform = connected->GetTransformPtr())
            connectedScale = transform->GetLossyScale();
    anchorB.Set(connectedScale.x * m_ConnectedAnchor.x, connectedScale.y * m_ConnectedAnchor.y);
    // Anchors Box2D cannot hold build no joint.
    return IsFinite(anchorA) && IsFinite(anchorB);
}

// ---- spring
SpringJoint2D::SpringJoint2D(MemLabelId label, ObjectCreationMode mode) : AnchoredJoint2D(label, mode) {}

template<class TransferFunction>
void SpringJoint2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Distance, "m_Distance");
    transfer.Transfer(m_DampingRatio, "m_DampingRatio");
    transfer.Transfer(m_Frequency, "m_Frequency");
}

void SpringJoint2D::Reset()
{
    Super::Reset();
    m_Distance = 1.0f;
    m_DampingRatio = 0.0f;
    m_Frequency = 1.0f;
}

void SpringJoint2D::CheckConsistency()
{
    Super::CheckConsistency();
    m_Distance = ClampedOrLow(m_Distance, 0.005f, 1000000.0f);
    m_DampingRatio = ClampedOrLow(m_DampingRatio, 0.0f, 1.0f);
    m_Frequency = ClampedOrLow(m_Frequency, 0.0f, 1000000.0f);
}

// The joint is created without stiffness; MassesChanged supplies it afterwards, once the joint's
// bodies are known, and returns at once if no joint was created.
void SpringJoint2D::BuildJoint()
{
    b2DistanceJointDef definition;
    Rigidbody2D* connected = nullptr;
    if (!PrepareBuild(definition.localAnchorA, definition.localAnchorB, connected))
        return;
    // Clamped again because the public field can be set without CheckConsistency running.
    definition.length = ClampedOrLow(m_Distance, 0.005f, 1000000.0f);
    // Equal minimum and maximum lengths make Box2D hold the distance exactly. With a positive
    // frequency the definition's wide default range stays, so the spring can stretch and shrink
    // around its length. Written as a negated test, a NaN frequency also counts as rigid.
    if (!(m_Frequency > 0.0f))
        definition.minLength = definition.maxLength = definition.length;  // rigid
    CreateFromDefinition(definition);
    MassesChanged();
}

// Updates the live joint in place, without a rebuild. Stiffness depends on the masses, so keeping
// the old value after a mass change would alter the spring's frequency.
void SpringJoint2D::MassesChanged()
{
    if (m_Joint == nullptr)
        return;
    float stiffness, damping;
    SpringStiffness(m_Frequency, m_DampingRatio, m_Joint->GetBodyA(), m_Joint->GetBodyB(), stiffness, damping);
    static_cast<b2DistanceJoint*>(m_Joint)->SetStiffness(stiffness);
    static_cast<b2DistanceJoint*>(m_Joint)->SetDamping(damping);
}

// ---- distance
DistanceJoint2D::DistanceJoint2D(MemLabelId label, ObjectCreationMode mode) : AnchoredJoint2D(label, mode) {}

template<class TransferFunction>
void DistanceJoint2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Distance, "m_Distance");
    transfer.Transfer(m_MaxDistanceOnly, "m_MaxDistanceOnly");
    transfer.Align();
}

void DistanceJoint2D::Reset()
{
    Super::Reset();
    m_Distance = 1.0f;
    m_MaxDistanceOnly = false;
}

void DistanceJoint2D::CheckConsistency()
{
    Super::CheckConsistency();
    m_Distance = ClampedOrLow(m_Distance, 0.005f, 1000000.0f);
}

void DistanceJoint2D::BuildJoint()
{
    // Box2D 2.4 has no rope joint: a distance joint with minimum 0 and the
    // distance as its maximum only limits; a fixed one holds the distance.
    b2DistanceJointDef definition;
    Rigidbody2D* connected = nullptr;
    if (!PrepareBuild(definition.localAnchorA, definition.localAnchorB, connected))
        return;
    // For a distance of 3, the limiting form allows 0 to 3 and the fixed form 3 to 3. Stiffness
    // stays 0 in both, so nothing pulls the bodies together inside the allowed range.
    definition.length = definition.maxLength = ClampedOrLow(m_Distance, 0.005f, 1000000.0f);
    definition.minLength = m_MaxDistanceOnly ? 0.0f : definition.length;
    definition.stiffness = 0.0f;
    definition.damping = 0.0f;
    CreateFromDefinition(definition);
}

// ---- hinge
HingeJoint2D::HingeJoint2D(MemLabelId label, ObjectCreationMode mode) : AnchoredJoint2D(label, mode) {}

template<class TransferFunction>
void HingeJoint2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_UseMotor, "m_UseMotor");
    transfer.Align();
    transfer.Transfer(m_Motor, "m_Motor");
    transfer.Transfer(m_UseLimits, "m_UseLimits");
    transfer.Align();
    transfer.Transfer(m_AngleLimits, "m_AngleLimits");
}

void HingeJoint2D::Reset()
{
    Super::Reset();
    m_UseMotor = m_UseLimits = false;
    m_Motor = JointMotor2D();
    m_AngleLimits = JointAngleLimits2D();
}

// The two limits are bounded separately and may stay in reverse order in the fields; BuildJoint
// orders its own copy.
void HingeJoint2D::CheckConsistency()
{
    Super::CheckConsistency();
    CheckMotor(m_Motor);
    m_AngleLimits.m_LowerAngle = ClampedSigned(m_AngleLimits.m_LowerAngle);
    m_AngleLimits.m_UpperAngle = ClampedSigned(m_AngleLimits.m_UpperAngle);
}

void HingeJoint2D::ReleaseJoint(bool forgetReference)
{
    // Must come before the base's release, which destroys the joint the angle is read from.
    KeepReferenceAngle(forgetReference, m_Joint, m_SavedReferenceAngle, m_ReferenceAngleValid);
    Super::ReleaseJoint(forgetReference);
}

void HingeJoint2D::BuildJoint()
{
    b2RevoluteJointDef definition;
    Rigidbody2D* connected = nullptr;
    if (!PrepareBuild(definition.localAnchorA, definition.localAnchorB, connected))
        return;
    definition.enableLimit = m_UseLimits;
    // Box2D takes radians: the default limits of 0 and 359 degrees become 0 and about 6.27. Limits
    // are measured from the reference angle set below.
    definition.lowerAngle = m_AngleLimits.m_LowerAngle * kDegreesToRadians;
    definition.upperAngle = m_AngleLimits.m_UpperAngle * kDegreesToRadians;
    if (definition.lowerAngle > definition.upperAngle)
        std::swap(definition.lowerAngle, definition.upperAngle);
    definition.enableMotor = m_UseMotor;
    definition.motorSpeed = m_Motor.m_MotorSpeed * kDegreesToRadians;
    definition.maxMotorTorque = m_Motor.m_MaximumMotorForce;
    // The reference angle: the one this hinge had, else the bodies' now.
    definition.referenceAngle =
        m_ReferenceAngleValid ? m_SavedReferenceAngle : CurrentReferenceAngle(*GetGameObjectPtr(), connected);
    CreateFromDefinition(definition);
}

// ---- slider
SliderJoint2D::SliderJoint2D(MemLabelId label, ObjectCreationMode mode) : AnchoredJoint2D(label, mode) {}

template<class TransferFunction>
void SliderJoint2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Transfer(m_Angle, "m_Angle");
    transfer.Transfer(m_UseMotor, "m_UseMotor");
    transfer.Align();
    transfer.Transfer(m_Motor, "m_Motor");
    transfer.Transfer(m_UseLimits, "m_UseLimits");
    transfer.Align();
    transfer.Transfer(m_TranslationLimits, "m_TranslationLimits");
    // Older sliders measured their angle from the vertical.
    if constexpr (std::is_same_v<TransferFunction, ConvertingReadTransfer>)
        if (transfer.IsVersionAtMost(1))
            m_Angle += 90.0f;
}

void SliderJoint2D::Reset()
{
    Super::Reset();
    m_Angle = 0.0f;
    m_UseMotor = m_UseLimits = false;
    m_Motor = JointMotor2D();
    m_TranslationLimits = JointTranslationLimits2D();
}

void SliderJoint2D::CheckConsistency()
{
    Super::CheckConsistency();
    m_Angle = ClampedSigned(m_Angle);
    CheckMotor(m_Motor);
    JointTranslationLimits2D& limits = m_TranslationLimits;
    limits.m_LowerTranslation = ClampedSigned(limits.m_LowerTranslation);
    limits.m_UpperTranslation = ClampedSigned(limits.m_UpperTranslation);
    // Unlike the hinge's, a reversed range is closed up here: lower 3 and upper 1 become 3 and 3.
    if (limits.m_UpperTranslation < limits.m_LowerTranslation)
        limits.m_UpperTranslation = limits.m_LowerTranslation;
    m_Anchor = FiniteOrZero(m_Anchor);
    m_ConnectedAnchor = FiniteOrZero(m_ConnectedAnchor);
}

// As for the hinge, the angle is read while the joint still exists.
void SliderJoint2D::ReleaseJoint(bool forgetReference)
{
    KeepReferenceAngle(forgetReference, m_Joint, m_SavedReferenceAngle, m_ReferenceAngleValid);
    Super::ReleaseJoint(forgetReference);
}

void SliderJoint2D::BuildJoint()
{
    b2PrismaticJointDef definition;
    Rigidbody2D* connected = nullptr;
    if (!PrepareBuild(definition.localAnchorA, definition.localAnchorB, connected))
        return;
    const float angle = m_Angle * kDegreesToRadians;
    // The sliding direction as a unit vector in the own body's space, so it turns with that body:
    // 0 degrees is its x axis, 90 its y axis.
    definition.localAxisA.Set(std::cos(angle), std::sin(angle));
    definition.enableLimit = m_UseLimits;
    definition.lowerTranslation = m_TranslationLimits.m_LowerTranslation;
    definition.upperTranslation = m_TranslationLimits.m_UpperTranslation;
    // Fields set since the last consistency check can still be reversed. Only the definition is
    // swapped, not the fields.
    if (definition.lowerTranslation > definition.upperTranslation)
        std::swap(definition.lowerTranslation, definition.upperTranslation);
    definition.enableMotor = m_UseMotor;
    definition.maxMotorForce = m_Motor.m_MaximumMotorForce;
    definition.motorSpeed = m_Motor.m_MotorSpeed * kDegreesToRadians;
    // A slider lets the bodies move along its axis but not turn against each other; this is the
    // relative angle it holds them at, kept across rebuilds like the hinge's.
    definition.referenceAngle =
        m_ReferenceAngleValid ? m_SavedReferenceAngle : CurrentReferenceAngle(*GetGameObjectPtr(), connected);
    CreateFromDefinition(definition);
}

// ---- wheel
WheelJoint2D::WheelJoint2D(MemLabelId label, ObjectCreationMode mode) : AnchoredJoint2D(label, mode) {}

template<class TransferFunction>
void WheelJoint2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Suspension, "m_Suspension");
    transfer.Transfer(m_UseMotor, "m_UseMotor");
    transfer.Align();
    transfer.Transfer(m_Motor, "m_Motor");
}

void WheelJoint2D::Reset()
{
    Super::Reset();
    m_Suspension = JointSuspension2D();
    m_UseMotor = false;
    m_Motor = JointMotor2D();
}

void WheelJoint2D::CheckConsistency()
{
    Super::CheckConsistency();
    m_Suspension.m_DampingRatio = ClampedOrLow(m_Suspension.m_DampingRatio, 0.0f, 1.0f);
    m_Suspension.m_Frequency = ClampedOrLow(m_Suspension.m_Frequency, 0.0f, 1000000.0f);
    m_Suspension.m_Angle = ClampedSigned(m_Suspension.m_Angle);
    CheckMotor(m_Motor);
}

void WheelJoint2D::BuildJoint()
{
    b2WheelJointDef definition;
    Rigidbody2D* connected = nullptr;
    // A wheel never attaches to the ground body.
    if (!PrepareBuild(definition.localAnchorA, definition.localAnchorB, connected) || connected == nullptr)
        return;
    // Turns degrees into radians: 90 / 360 * 2 * pi is about 1.571, which gives the axis (0, 1),
    // straight up in the own body's space.
    const float angle = m_Suspension.m_Angle / 360.0f * 2.0f * 3.1415927f;
    definition.localAxisA.Set(std::cos(angle), std::sin(angle));
    definition.enableMotor = m_UseMotor;
    definition.motorSpeed = m_Motor.m_MotorSpeed * kDegreesToRadians;
    definition.maxMotorTorque = m_Motor.m_MaximumMotorForce;
    CreateFromDefinition(definition);
    // As with the spring, stiffness and damping are set only now, from the masses of the joint's
    // two bodies.
    MassesChanged();
}

// Suspension frequency and damping ratio are turned into Box2D's stiffness and damping for the
// current masses. A frequency of 0 gives 0 for both.
void WheelJoint2D::MassesChanged()
{
    if (m_Joint == nullptr)
        return;
    float stiffness, damping;
    SpringStiffness(m_Suspension.m_Frequency, m_Suspension.m_DampingRatio, m_Joint->GetBodyA(), m_Joint->GetBodyB(),
                    stiffness, damping);
    static_cast<b2WheelJoint*>(m_Joint)->SetStiffness(stiffness);
    static_cast<b2WheelJoint*>(m_Joint)->SetDamping(damping);
}

// The two abstract bases are replaced along with the five concrete joints, each under its own
// class ID.
void RegisterJoint2DClasses()
{
    ReplacePlaceholderClass(Joint2D::kClassID, &RegisterClass_Joint2D);
    ReplacePlaceholderClass(AnchoredJoint2D::kClassID, &RegisterClass_AnchoredJoint2D);
    ReplacePlaceholderClass(SpringJoint2D::kClassID, &RegisterClass_SpringJoint2D);
    ReplacePlaceholderClass(DistanceJoint2D::kClassID, &RegisterClass_DistanceJoint2D);
    ReplacePlaceholderClass(HingeJoint2D::kClassID, &RegisterClass_HingeJoint2D);
    ReplacePlaceholderClass(SliderJoint2D::kClassID, &RegisterClass_SliderJoint2D);
    ReplacePlaceholderClass(WheelJoint2D::kClassID, &RegisterClass_WheelJoint2D);
}
