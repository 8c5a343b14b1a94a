/*
 * Four effectors that change how bodies move around a collider. Area, point and surface effectors
 * push: FixedStep walks the tracked contacts and applies a force or impulse to the other body, its
 * size varied by the effector's random generator. A body touching through several contacts has
 * several records and is pushed once for each. Platform and surface effectors also act as a
 * contact begins, by disabling it or changing its friction and restitution.
 */
#include "Runtime/Physics2D/Effectors2D.h"

#include <box2d/box2d.h>

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Physics2D/Box2DBuild.h"
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Physics2D/Physics2DMath.h"
#include "Runtime/Serialize/ConvertingReadTransfer.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Transform/Transform.h"

using physics2d::ClampedOrLow;
using physics2d::ClampedSigned;
using physics2d::VelocityAt;
using physics2d::kDegreesToRadians;

namespace
{
// Lets data that still has m_ForceDirection load into the field that Transfer names m_ForceAngle.
void AreaEffector2DInitialize()
{
    RegisterRenamedField("AreaEffector2D", "m_ForceDirection", "m_ForceAngle");
}
void PlatformEffector2DInitialize()
{
    RegisterRenamedField("PlatformEffector2D", "m_OneWay", "m_UseOneWay");
    RegisterRenamedField("PlatformEffector2D", "m_SideFriction", "m_UseSideFriction");
    RegisterRenamedField("PlatformEffector2D", "m_SideBounce", "m_UseSideBounce");
}
void NothingToClean()
{
}

// Shared limit for linear and angular drag, 0 to a million, so that ApplyDrag's divisor does not
// fall below 1.
float Drag(float v)
{
    return ClampedOrLow(v, 0.0f, 1000000.0f);
}

// The contact's world manifold and its normal seen from the effector (towards
// the other collider). Without manifold points the normal is zero.
int WorldManifold(const EffectorContact& record, b2WorldManifold& world, b2Vec2& normal)
{
    const b2Contact& contact = *record.contact;
    const b2Fixture* a = contact.GetFixtureA();
    const b2Fixture* b = contact.GetFixtureB();
    const b2Manifold* manifold = contact.GetManifold();
    // Initialize returns without writing anything when the manifold has no points, so the results
    // are zeroed first; callers would otherwise read uninitialised values.
    world.normal.SetZero();
    world.points[0].SetZero();
    world.points[1].SetZero();
    world.Initialize(manifold, a->GetBody()->GetTransform(), a->GetShape()->m_radius, b->GetBody()->GetTransform(),
                     b->GetShape()->m_radius);
    // Box2D's normal runs from A to B: with the effector on B, (0, 1) is turned into (0, -1).
    normal = record.effectorIsA ? world.normal : -world.normal;
    return manifold->pointCount;
}
}  // namespace

IMPLEMENT_REGISTER_CLASS(AreaEffector2D, &AreaEffector2DInitialize, nullptr, &NothingToClean)
IMPLEMENT_OBJECT_SERIALIZE(AreaEffector2D)
IMPLEMENT_REGISTER_CLASS(PointEffector2D, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(PointEffector2D)
IMPLEMENT_REGISTER_CLASS(PlatformEffector2D, &PlatformEffector2DInitialize, nullptr, &NothingToClean)
IMPLEMENT_OBJECT_SERIALIZE(PlatformEffector2D)
IMPLEMENT_REGISTER_CLASS(SurfaceEffector2D, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(SurfaceEffector2D)

// ---- area
template<class TransferFunction>
void AreaEffector2D::Transfer(TransferFunction& transfer)
{
    // The order of these calls fixes the layout in which the fields are written; Align follows the
    // bool so that the next field starts at an aligned offset.
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Transfer(m_UseGlobalAngle, "m_UseGlobalAngle");
    transfer.Align();
    transfer.Transfer(m_ForceAngle, "m_ForceAngle");
    transfer.Transfer(m_ForceMagnitude, "m_ForceMagnitude");
    transfer.Transfer(m_ForceVariation, "m_ForceVariation");
    transfer.Transfer(m_Drag, "m_Drag");
    transfer.Transfer(m_AngularDrag, "m_AngularDrag");
    transfer.Transfer(m_ForceTarget, "m_ForceTarget");
    transfer.Align();
    // Older area effectors pushed in world space.
    if constexpr (std::is_same_v<TransferFunction, ConvertingReadTransfer>)
        if (transfer.IsVersionAtMost(1))
            m_UseGlobalAngle = true;
}

void AreaEffector2D::Reset()
{
    Super::Reset();
    m_UseGlobalAngle = false;
    m_ForceAngle = 0.0f;
    m_ForceMagnitude = 10.0f;
    m_ForceVariation = m_Drag = m_AngularDrag = 0.0f;
    m_ForceTarget = 0;
}

void AreaEffector2D::CheckConsistency()
{
    Super::CheckConsistency();
    m_ForceAngle = ClampedOrLow(m_ForceAngle, -359.9999f, 359.9999f);
    m_ForceMagnitude = ClampedSigned(m_ForceMagnitude);
    m_ForceVariation = ClampedSigned(m_ForceVariation);
    m_Drag = Drag(m_Drag);
    m_AngularDrag = Drag(m_AngularDrag);
    if (m_ForceTarget >= 2)
        m_ForceTarget = 0;
}

// With magnitude 10, variation 5 and a draw of 0.5 the size is 12.5. At an angle of 90 degrees on
// an unrotated object the force is then (0, 12.5), but for rounding.
void AreaEffector2D::FixedStep(float h)
{
    // One size per step, shared by every body.
    const float size = m_ForceMagnitude + m_ForceVariation * m_Random.NextUnit();
    float angle = m_ForceAngle * kDegreesToRadians;
    // In local mode the object's turn about z is added, so the force rotates with the object;
    // without a transform the angle counts as a world angle.
    if (!m_UseGlobalAngle)
        if (const Transform* transform = GetTransformPtr())
        {
            const Quaternionf q = transform->GetRotation();
            angle += Angle2D(q.z, q.w);
        }
    const b2Vec2 force(size * std::cos(angle), size * std::sin(angle));
    for (const EffectorContact& record : GetTrackedContacts())
    {
        b2Body& body = *record.otherBody;
        // The bounds centre need not be the centre of mass, so this target can also spin the body,
        // while a force at GetWorldCenter adds no torque.
        if (m_ForceTarget == 1)
            ApplyForce(body, force, ShapeBoundsCentre(*record.otherFixture, record.otherChildIndex));
        else
            ApplyForce(body, force, body.GetWorldCenter());
        ApplyDrag(body, m_Drag, m_AngularDrag, h);
    }
}

// ---- point
template<class TransferFunction>
void PointEffector2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_ForceMagnitude, "m_ForceMagnitude");
    transfer.Transfer(m_ForceVariation, "m_ForceVariation");
    transfer.Transfer(m_DistanceScale, "m_DistanceScale");
    transfer.Transfer(m_Drag, "m_Drag");
    transfer.Transfer(m_AngularDrag, "m_AngularDrag");
    transfer.Transfer(m_ForceSource, "m_ForceSource");
    transfer.Transfer(m_ForceTarget, "m_ForceTarget");
    transfer.Transfer(m_ForceMode, "m_ForceMode");
    transfer.Align();
}

void PointEffector2D::Reset()
{
    Super::Reset();
    // Negative, so by default bodies are pulled in: the direction in FixedStep runs from the
    // source to the target.
    m_ForceMagnitude = -10.0f;
    m_ForceVariation = m_Drag = m_AngularDrag = 0.0f;
    m_DistanceScale = 1.0f;
    m_ForceSource = m_ForceTarget = m_ForceMode = 0;
}

void PointEffector2D::CheckConsistency()
{
    Super::CheckConsistency();
    m_ForceMagnitude = ClampedSigned(m_ForceMagnitude);
    m_ForceVariation = ClampedSigned(m_ForceVariation);
    m_DistanceScale = ClampedOrLow(m_DistanceScale, 0.0001f, 1000000.0f);
    m_Drag = Drag(m_Drag);
    m_AngularDrag = Drag(m_AngularDrag);
    if (m_ForceSource >= 2)
        m_ForceSource = 0;
    if (m_ForceTarget >= 2)
        m_ForceTarget = 0;
    // Unlike the two settings above, an unknown mode becomes the last one, inverse square, and not
    // 0.
    if (m_ForceMode >= 3)
        m_ForceMode = 2;
}

void PointEffector2D::FixedStep(float h)
{
    const float size = m_ForceMagnitude + m_ForceVariation * m_Random.NextUnit();
    for (const EffectorContact& record : GetTrackedContacts())
    {
        const b2Body& effectorBody = *record.effectorBody;
        b2Body& body = *record.otherBody;
        b2Vec2 source;
        if (m_ForceSource == 1)
            source = ShapeBoundsCentre(*record.effectorFixture, record.effectorChildIndex);
        else if (effectorBody.GetType() != b2_staticBody)
            source = effectorBody.GetPosition();  // the body's origin, not its centre of mass
        else
        {
            // For a static body the source is the object's transform, not the body's position, and
            // the world origin when there is no transform.
            const Transform* transform = GetTransformPtr();
            const Vector3f position = transform != nullptr ? transform->GetPosition() : Vector3f(0, 0, 0);
            source.Set(position.x, position.y);
        }
        const b2Vec2 target = m_ForceTarget == 1 ? ShapeBoundsCentre(*record.otherFixture, record.otherChildIndex)
                                                 : body.GetWorldCenter();
        b2Vec2 direction = target - source;
        float length = direction.Length();
        // Points this close together have no usable direction: the division is skipped and the
        // scaled distance becomes 1, which leaves a force close to zero.
        if (length < 1.1920929e-7f)
            length = 0.0f;
        else
            direction *= 1.0f / length;
        // Not below 1, so the force does not grow without bound near the source. With size -10,
        // length 4 and scale 0.5 the scaled distance is 2: mode 0 pulls with 10, mode 1 with 5 and
        // mode 2 with 2.5.
        const float scaled = std::max(length * m_DistanceScale, 1.0f);
        b2Vec2 force = size * direction;
        if (m_ForceMode == 1)
            force = (size / scaled) * direction;
        else if (m_ForceMode == 2)
            force = (size / (scaled * scaled)) * direction;
        ApplyForce(body, force, target);
        ApplyDrag(body, m_Drag, m_AngularDrag, h);
    }
}

// ---- platform
template<class TransferFunction>
void PlatformEffector2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_UseOneWay, "m_UseOneWay");
    transfer.Transfer(m_UseSideFriction, "m_UseSideFriction");
    transfer.Transfer(m_UseSideBounce, "m_UseSideBounce");
    transfer.Align();
    transfer.Transfer(m_SideAngleVariance, "m_SideAngleVariance");
}

void PlatformEffector2D::Reset()
{
    Super::Reset();
    m_UseOneWay = true;
    m_UseSideFriction = m_UseSideBounce = false;
    m_SideAngleVariance = 0.0f;
}

void PlatformEffector2D::CheckConsistency()
{
    Super::CheckConsistency();
    m_SideAngleVariance = ClampedOrLow(m_SideAngleVariance, 0.0f, 89.9999f);
}

// Decided once, as the contact begins: Box2D keeps friction and restitution on the contact, so
// what is set here holds in later steps too. With one-way off and both side settings on there is
// nothing to change.
void PlatformEffector2D::OnContactBegin(const EffectorContact& record)
{
    if (!m_UseOneWay && m_UseSideFriction && m_UseSideBounce)
        return;
    b2Contact& contact = *record.contact;
    b2WorldManifold world;
    b2Vec2 normal;
    const int pointCount = WorldManifold(record, world, normal);
    const b2Body& platform = *record.effectorBody;
    const b2Body& other = *record.otherBody;
    float s, c;
    // A moving platform takes its turn from its body; a static one from the collider's transform,
    // or 0 without one.
    if (platform.GetType() != b2_staticBody)
    {
        s = platform.GetTransform().q.s;
        c = platform.GetTransform().q.c;
    }
    else
    {
        const GameObject* object = record.effectorCollider->GetGameObjectPtr();
        const Transform* transform = object != nullptr ? object->QueryComponent<Transform>() : nullptr;
        const float angle = transform != nullptr ? QuaternionToEuler(transform->GetRotation()).z : 0.0f;
        s = std::sin(angle);
        c = std::cos(angle);
    }
    // The platform's local y axis in world space: (0, 1) unrotated, (-1, 0) after a quarter turn.
    const b2Vec2 up(-s, c);
    if (m_UseOneWay)
    {
        bool throughEverywhere = true;
        for (int i = 0; i < pointCount && throughEverywhere; ++i)
        {
            const b2Vec2 p = world.points[i];
            // The other body must move along up, relative to the platform, at every contact point.
            // One rising at 3 past a still platform passes through; one resting at 0 or falling
            // keeps its contact.
            throughEverywhere = b2Dot(VelocityAt(other, p) - VelocityAt(platform, p), up) > 0.0f;
        }
        // A contact without points is passed through too.
        if (throughEverywhere)
        {
            MarkContactPersistentlyDisabled(contact);
            return;
        }
    }
    if (m_UseSideFriction && m_UseSideBounce)
        return;
    // Near zero when the normal lies across up, as at a platform's sides. A variance of 30 gives a
    // limit of about 0.5236; the small extra term lets a variance of 0 still match an exact side
    // normal. A contact without points has a zero normal and counts as a side.
    const float along = b2Dot(normal, up);
    const float limit = m_SideAngleVariance * kDegreesToRadians + 1.1920929e-7f;
    if (-limit < along && along < limit)
    {
        if (!m_UseSideFriction)
            contact.SetFriction(0.0f);
        if (!m_UseSideBounce)
            contact.SetRestitution(0.0f);
    }
    else
    {
        // A contact can stop touching and begin again as the same Box2D object, so values zeroed
        // by an earlier side hit are put back to Box2D's default mixes: frictions 0.4 and 0.9 give
        // 0.6, restitutions 0.2 and 0.5 give 0.5.
        const b2Fixture* a = contact.GetFixtureA();
        const b2Fixture* b = contact.GetFixtureB();
        contact.SetFriction(std::sqrt(a->GetFriction() * b->GetFriction()));
        contact.SetRestitution(std::max(a->GetRestitution(), b->GetRestitution()));
    }
}

// ---- surface
template<class TransferFunction>
void SurfaceEffector2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Speed, "m_Speed");
    transfer.Transfer(m_SpeedVariation, "m_SpeedVariation");
    transfer.Transfer(m_ForceScale, "m_ForceScale");
    transfer.Transfer(m_UseContactForce, "m_UseContactForce");
    transfer.Transfer(m_UseFriction, "m_UseFriction");
    transfer.Transfer(m_UseBounce, "m_UseBounce");
    transfer.Align();
}

void SurfaceEffector2D::Reset()
{
    Super::Reset();
    m_Speed = 1.0f;
    m_SpeedVariation = 0.0f;
    m_ForceScale = 0.1f;
    m_UseContactForce = false;
    m_UseFriction = m_UseBounce = true;
}

void SurfaceEffector2D::CheckConsistency()
{
    Super::CheckConsistency();
    m_Speed = ClampedSigned(m_Speed);
    m_SpeedVariation = ClampedSigned(m_SpeedVariation);
    m_ForceScale = ClampedOrLow(m_ForceScale, 0.0f, 1.0f);
}

// A setting that is on leaves the contact's own value alone; a zero set here stays in force in
// later steps.
void SurfaceEffector2D::OnContactBegin(const EffectorContact& record)
{
    if (!m_UseFriction)
        record.contact->SetFriction(0.0f);
    if (!m_UseBounce)
        record.contact->SetRestitution(0.0f);
}

void SurfaceEffector2D::FixedStep(float)
{
    for (const EffectorContact& record : GetTrackedContacts())
    {
        b2WorldManifold world;
        b2Vec2 normal;
        const int pointCount = WorldManifold(record, world, normal);
        // One draw per record.
        const float speed = m_Speed + m_SpeedVariation * m_Random.NextUnit();
        b2Body& body = *record.otherBody;
        const b2Vec2 point = m_UseContactForce && pointCount > 0 ? world.points[0] : body.GetWorldCenter();
        // Checked after the draw, so records of other body types advance the random sequence too.
        if (body.GetType() != b2_dynamicBody)
            continue;
        const b2Vec2 velocity = body.GetLinearVelocity();
        // Each part of the impulse from one velocity component, as the surface drives it.
        const float scale = m_ForceScale * body.GetMass();
        // The normal turned by a quarter gives the direction along the surface. With normal (0,
        // 1), speed 1, force scale 0.1 and a resting body of mass 2 the impulse is (0.2, 0), which
        // adds a tenth of the missing speed. A zero normal gives no impulse.
        const b2Vec2 impulse(scale * (speed - velocity.x) * normal.y, scale * (velocity.y - speed) * normal.x);
        if (physics2d::IsFinite(impulse) && physics2d::IsFinite(point))
            body.ApplyLinearImpulse(impulse, point, true);
    }
}

// Declared by hand because Effector2D is registered in its own source file; the macros above
// provide the other four functions.
void RegisterClass_Effector2D();

void RegisterEffector2DClasses()
{
    ReplacePlaceholderClass(Effector2D::kClassID, &RegisterClass_Effector2D);
    ReplacePlaceholderClass(AreaEffector2D::kClassID, &RegisterClass_AreaEffector2D);
    ReplacePlaceholderClass(PointEffector2D::kClassID, &RegisterClass_PointEffector2D);
    ReplacePlaceholderClass(PlatformEffector2D::kClassID, &RegisterClass_PlatformEffector2D);
    ReplacePlaceholderClass(SurfaceEffector2D::kClassID, &RegisterClass_SurfaceEffector2D);
}
