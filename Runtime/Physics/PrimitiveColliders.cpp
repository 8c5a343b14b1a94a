/*
 * Turns the authored size, centre and direction of box, sphere and capsule colliders into kit
 * shapes and keeps those shapes in step with the Transform. Create builds a shape from geometry
 * computed out of the fields and the Transform's lossy scale; ScaleChanged recomputes that
 * geometry on the live shape. Setters store the field first and touch the kit only when a shape
 * exists, so they also work before Create. Changes of place go through TransformChanged, which
 * ends in one shared helper that either moves the shape on its Rigidbody or moves the collider's
 * own actor. The fields keep the authored values, while absolute values and lower limits are
 * applied only to the computed geometry.
 */
#include "Runtime/Physics/PrimitiveColliders.h"

#include <algorithm>
#include <cmath>

#include "Platform/PhysX/PxPhysicsAPI.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Physics/PhysicsConversions.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Transform/Transform.h"

namespace
{
// The macro below takes a plain function without arguments, so each class needs its own one with
// its class ID fixed inside.
void BoxColliderPostInitialize()
{
    RegisterColliderMessages(BoxCollider::kClassID);
}
void SphereColliderPostInitialize()
{
    RegisterColliderMessages(SphereCollider::kClassID);
}
void CapsuleColliderPostInitialize()
{
    RegisterColliderMessages(CapsuleCollider::kClassID);
}
}  // namespace

IMPLEMENT_REGISTER_CLASS(BoxCollider, &BoxColliderPostInitialize, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(BoxCollider)
IMPLEMENT_REGISTER_CLASS(SphereCollider, &SphereColliderPostInitialize, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(SphereCollider)
IMPLEMENT_REGISTER_CLASS(CapsuleCollider, &CapsuleColliderPostInitialize, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(CapsuleCollider)

namespace
{
// Lower limits for computed geometry. The kit accepts only extents and radii above zero, so a
// collider flattened by a zero scale still needs a tiny positive size.
constexpr float kMinHalfExtent = 1.1920929e-7f;
constexpr float kMinRadius = 1e-5f;
// Raised by the colliders themselves when their size or centre changed.
constexpr int kShapeChanged = static_cast<int>(0x80000000u);

// A collider without a Transform counts as unscaled, so its geometry is simply the authored size.
Vector3f LossyScale(const Collider& collider)
{
    const Transform* transform = collider.GetTransformPtr();
    return transform != nullptr ? transform->GetLossyScale() : Vector3f(1, 1, 1);
}

// The family's TransformChanged after the base step: the scale, then the
// shape's place on its body or its own actor's pose.
template<class StaticPose>
void PrimitiveTransformChanged(Collider& collider, int mask, StaticPose&& updateStatic)
{
    physx::PxShape* shape = collider.GetShape();
    if (shape == nullptr)
        return;
    // Geometry is refreshed before the pose and the mass, because the mass update at the end has
    // to see the new size.
    if (mask & Transform::kScaleChanged)
        collider.ScaleChanged();
    // The actor's userData tells the two cases apart: a Rigidbody when the shape hangs on a body,
    // null when the collider has an actor of its own. In the second case moving that actor is all
    // that is left to do.
    physx::PxRigidActor* actor = shape->getActor();
    auto* body = actor != nullptr ? static_cast<Rigidbody*>(actor->userData) : nullptr;
    if (body == nullptr)
        return updateStatic();
    // On a body the shape keeps a pose relative to the body's Transform. It is written, and the
    // body woken, only when CalculateRelativePose returns true.
    ShapePose relative;
    if (const Transform* bodyTransform = body->GetTransformPtr())
        if (collider.CalculateRelativePose(*bodyTransform, relative))
            collider.SetShapeLocalPoseAndWake(relative);
    // Mass depends on where the shapes sit on the body and how big they are. A collider on the
    // body's own object moves along with it, so a plain move there needs no update; a collider on
    // another object, a new scale or a changed shape does.
    if (body->GetGameObjectPtr() != collider.GetGameObjectPtr() || (mask & Transform::kScaleChanged) ||
        (mask & kShapeChanged))
        collider.UpdateAttachedRigidbodyMass();
}

// False when there is no GameObject or no renderer bounds could be found; the ResetFromContext
// methods then fall back to unit defaults.
bool RendererLocalBounds(Collider& collider, AABB& bounds)
{
    GameObject* gameObject = collider.GetGameObjectPtr();
    return gameObject != nullptr && CalculateRendererLocalAABB(*gameObject, bounds);
}
}  // namespace

// ---- box
BoxCollider::BoxCollider(MemLabelId label, ObjectCreationMode mode) : Collider(label, mode) {}

template<class TransferFunction>
void BoxCollider::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    if (transfer.IsOldVersion(1))
    {
        // Data of version 1 holds half extents, so (0.5, 0.5, 0.5) becomes a size of (1, 1, 1).
        // The local starts from the current size, so a transfer that leaves it alone gives the
        // same size back.
        Vector3f extents = m_Size * 0.5f;
        transfer.Transfer(extents, "m_Extents", kPlainEditorMask);
        m_Size = extents * 2.0f;
    }
    else
        transfer.Transfer(m_Size, "m_Size", kPlainEditorMask);
    transfer.Transfer(m_Center, "m_Center");
}

Vector3f BoxCollider::ComputeBoxHalfExtents(const Vector3f& factor) const
{
    return ComputeBoxHalfExtents(factor, LossyScale(*this));
}

// Works on each axis alone and drops the sign, so mirrored scales are fine. With factor 1, size
// (2, 1, 1) and scale (-3, 1, 0) the result is 3, 0.5 and the lower limit.
Vector3f BoxCollider::ComputeBoxHalfExtents(const Vector3f& factor, const Vector3f& scale) const
{
    Vector3f half;
    for (int i = 0; i < 3; ++i)
    {
        const float value = std::fabs(scale[i] * factor[i] * m_Size[i] * 0.5f);
        // A NaN size gives the floor too: no NaN reaches the kit.
        half[i] = value >= kMinHalfExtent ? value : kMinHalfExtent;
        // Infinity passes the comparison above, so it is caught here and also becomes the lower
        // limit.
        if (!std::isfinite(half[i]))
            half[i] = kMinHalfExtent;
    }
    return half;
}

void BoxCollider::Create(Rigidbody* ignore)
{
    // Create may be called again on a live collider. The old shape goes first, so the collider
    // never holds two.
    if (m_Shape != nullptr)
        Cleanup();
    const Vector3f half = ComputeBoxHalfExtents();
    CreateWithGeometry(physx::PxBoxGeometry(half.x, half.y, half.z), ignore);
}

// Replaces only the geometry and leaves the body's mass alone. Callers that change the size must
// update the mass themselves, as SetSize and the shared helper do.
void BoxCollider::ScaleChanged()
{
    if (m_Shape == nullptr)
        return;
    physx::PxBoxGeometry box;
    if (!m_Shape->getBoxGeometry(box))
        return;
    box.halfExtents = ToKit(ComputeBoxHalfExtents());
    m_Shape->setGeometry(box);
}

void BoxCollider::SetSize(const Vector3f& size)
{
    // The comparison guards only the assignment. The shape is refreshed even for an equal size,
    // and OnAfterLoad relies on that when it passes m_Size to its own setter.
    if (!(size == m_Size))
        m_Size = size;
    if (m_Shape == nullptr)
        return;
    ScaleChanged();
    UpdateAttachedRigidbodyMass();
}

void BoxCollider::SetCenter(const Vector3f& center)
{
    if (!(center == m_Center))
        m_Center = center;
    // The centre is part of the shape's pose, not of its geometry, so the change is sent as a
    // move. The extra kShapeChanged bit makes the mass update run even when the collider sits on
    // the body's own object.
    if (m_Shape != nullptr)
        TransformChanged(kShapeChanged | Transform::kPositionChanged | Transform::kRotationChanged);
}

ShapePose BoxCollider::GetShapeWorldPose(const Transform& transform) const
{
    return GetShapeWorldPoseWithCenter(transform, m_Center);
}

void BoxCollider::UpdateStaticActorPose()
{
    SetGlobalPoseWithCenter(m_Center);
}

void BoxCollider::TransformChanged(int mask)
{
    Collider::TransformChanged(mask);
    // The lambda runs only when the shape has no Rigidbody; on a body the helper sets the shape's
    // local pose instead.
    PrimitiveTransformChanged(*this, mask, [&] { SetGlobalPoseWithCenter(m_Center); });
}

// Loading writes the fields directly, so a shape that already exists is brought up to date by
// running the setters on the loaded values.
void BoxCollider::OnAfterLoad(int mode)
{
    if (m_Shape != nullptr)
    {
        SetSize(m_Size);
        SetCenter(m_Center);
    }
    Collider::OnAfterLoad(mode);
}

// Sets only the fields. A live shape keeps its old geometry until something pushes the new values,
// unlike in ResetFromContext, which goes through the setters.
void BoxCollider::Reset()
{
    Super::Reset();
    m_Center = Vector3f(0, 0, 0);
    m_Size = Vector3f(1, 1, 1);
}

void BoxCollider::ResetFromContext()
{
    AABB bounds;
    if (RendererLocalBounds(*this, bounds))
    {
        // The bounds give half sizes while m_Size is a full size: an extent of (1, 2, 0.5) makes a
        // size of (2, 4, 1).
        SetSize(bounds.GetExtent() * 2.0f);
        SetCenter(bounds.GetCenter());
    }
    else
    {
        SetSize(Vector3f(1, 1, 1));
        SetCenter(Vector3f(0, 0, 0));
    }
}

// ---- sphere
SphereCollider::SphereCollider(MemLabelId label, ObjectCreationMode mode) : Collider(label, mode) {}

template<class TransferFunction>
void SphereCollider::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Transfer(m_Radius, "m_Radius", kPlainEditorMask);
    transfer.Transfer(m_Center, "m_Center");
}

float SphereCollider::ComputeSphereRadius(const Vector3f& factor) const
{
    return ComputeSphereRadius(factor, LossyScale(*this));
}

float SphereCollider::ComputeSphereRadius(const Vector3f& factor, const Vector3f& s) const
{
    const float largest = std::max({std::fabs(s.x * factor.x), std::fabs(s.y * factor.y), std::fabs(s.z * factor.z)});
    const float radius = std::fabs(m_Radius * largest);
    return radius >= kMinRadius && std::isfinite(radius) ? radius : kMinRadius;
}

Vector3f SphereCollider::GetSphereWorldCenter() const
{
    const Transform* transform = GetTransformPtr();
    return transform != nullptr ? transform->TransformPointFrom(m_Center) : m_Center;
}

void SphereCollider::Create(Rigidbody* ignore)
{
    if (m_Shape != nullptr)
        Cleanup();
    CreateWithGeometry(physx::PxSphereGeometry(ComputeSphereRadius()), ignore);
}

void SphereCollider::ScaleChanged()
{
    physx::PxSphereGeometry sphere;
    // The null test must come first. getSphereGeometry then fails for any other geometry type, and
    // the shape is left as it is.
    if (m_Shape == nullptr || !m_Shape->getSphereGeometry(sphere))
        return;
    sphere.radius = ComputeSphereRadius();
    m_Shape->setGeometry(sphere);
}

void SphereCollider::SetRadius(float radius)
{
    // Stored as given, even when zero or negative; ComputeSphereRadius makes it usable for the
    // kit.
    m_Radius = radius;
    if (m_Shape == nullptr)
        return;
    ScaleChanged();
    UpdateAttachedRigidbodyMass();
}

void SphereCollider::SetCenter(const Vector3f& center)
{
    m_Center = center;
    if (m_Shape != nullptr)
        TransformChanged(kShapeChanged | Transform::kPositionChanged | Transform::kRotationChanged);
}

ShapePose SphereCollider::GetShapeWorldPose(const Transform& transform) const
{
    return GetShapeWorldPoseWithCenter(transform, m_Center);
}

void SphereCollider::UpdateStaticActorPose()
{
    SetGlobalPoseWithCenter(m_Center);
}

void SphereCollider::TransformChanged(int mask)
{
    Collider::TransformChanged(mask);
    PrimitiveTransformChanged(*this, mask, [&] { SetGlobalPoseWithCenter(m_Center); });
}

AABB SphereCollider::GetBounds()
{
    if (m_Shape == nullptr)
        return Collider::GetBounds();
    // Computed from the fields and the Transform instead of asking the kit, so the box follows the
    // current Transform even before the actor has been moved.
    const float r = ComputeSphereRadius();
    return AABB(GetSphereWorldCenter(), Vector3f(r, r, r));
}

void SphereCollider::OnAfterLoad(int mode)
{
    if (m_Shape != nullptr)
    {
        SetRadius(m_Radius);
        SetCenter(m_Center);
    }
    Collider::OnAfterLoad(mode);
}

void SphereCollider::Reset()
{
    Super::Reset();
    m_Radius = 0.5f;
    m_Center = Vector3f(0, 0, 0);
}

void SphereCollider::ResetFromContext()
{
    AABB bounds;
    if (RendererLocalBounds(*this, bounds))
    {
        const Vector3f extent = bounds.GetExtent();
        // Takes the largest half extent: (1, 2, 0.5) gives radius 2. The sphere reaches the faces
        // of the longest axis, but corners of the bounds can stick out.
        SetRadius(std::max({extent.x, extent.y, extent.z}));
        SetCenter(bounds.GetCenter());
    }
    else
    {
        SetRadius(0.5f);
        SetCenter(Vector3f(0, 0, 0));
    }
}

// ---- capsule
CapsuleCollider::CapsuleCollider(MemLabelId label, ObjectCreationMode mode) : Collider(label, mode) {}

template<class TransferFunction>
void CapsuleCollider::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(1);
    transfer.Transfer(m_Radius, "m_Radius", kPlainEditorMask);
    transfer.Transfer(m_Height, "m_Height", kPlainEditorMask);
    transfer.Transfer(m_Direction, "m_Direction");
    transfer.Transfer(m_Center, "m_Center");
}

void CapsuleCollider::ComputeCapsuleGeometry(float& radius, float& height, const Vector3f& factor) const
{
    ComputeCapsuleGeometry(radius, height, factor, LossyScale(*this));
}

// The height returned is the straight part between the caps, not the full height. The larger scale
// of the two cross axes sets the radius. With Axis() 1, radius 0.5, height 2, scale (2, 3, 1) and
// factor 1, the radius is 1 and the height 6 - 2 = 4.
void CapsuleCollider::ComputeCapsuleGeometry(float& radius, float& height, const Vector3f& factor,
                                             const Vector3f& s) const
{
    const int d = Axis();
    const int a = (d + 1) % 3, b = (d + 2) % 3;
    const float r = m_Radius * std::max(std::fabs(s[a] * factor[a]), std::fabs(s[b] * factor[b]));
    const float length = std::max(std::fabs(m_Height * s[d] * factor[d]), kMinRadius) - 2.0f * r;
    radius = r >= kMinRadius && std::isfinite(r) ? r : kMinRadius;
    // When the caps use up the whole height, as with radius 0.5 and height 1 unscaled, the
    // straight part is 0 and becomes the lower limit, leaving practically a sphere.
    height = length >= kMinRadius && std::isfinite(length) ? length : kMinRadius;
}

// The kit's capsule lies along X. Direction 1 turns it by -90 degrees about Z onto the Y axis,
// direction 2 by 90 degrees about Y onto the Z axis. Both ends are alike, so the sign of the turn
// does not matter.
Quaternionf CapsuleCollider::GetCapsuleRotation() const
{
    switch (m_Direction)
    {
    case 1: return Quaternionf(0.0f, 0.0f, -0.70710677f, 0.70710677f);
    case 2: return Quaternionf(0.0f, 0.70710677f, 0.0f, 0.70710677f);
    default: return Quaternionf::identity;
    }
}

ShapePose CapsuleCollider::GetShapeWorldPose(const Transform& transform) const
{
    // The order of the product matters: the capsule is first turned onto its local axis, then
    // rotated with the Transform.
    return ShapePose{transform.TransformPointFrom(m_Center), transform.GetRotation() * GetCapsuleRotation()};
}

ShapePose CapsuleCollider::GetCapsuleWorldPose() const
{
    const Transform* transform = GetTransformPtr();
    return transform != nullptr ? GetShapeWorldPose(*transform) : ShapePose{m_Center, GetCapsuleRotation()};
}

void CapsuleCollider::Create(Rigidbody* ignore)
{
    if (m_Shape != nullptr)
        Cleanup();
    float radius = 0.0f, height = 0.0f;
    ComputeCapsuleGeometry(radius, height);
    // The kit wants half of the straight part, hence the factor 0.5 here and wherever halfHeight
    // is written.
    CreateWithGeometry(physx::PxCapsuleGeometry(radius, height * 0.5f), ignore);
}

void CapsuleCollider::ScaleChanged()
{
    physx::PxCapsuleGeometry capsule;
    if (m_Shape == nullptr || !m_Shape->getCapsuleGeometry(capsule))
        return;
    float radius = 0.0f, height = 0.0f;
    ComputeCapsuleGeometry(radius, height);
    capsule.radius = radius;
    capsule.halfHeight = height * 0.5f;
    m_Shape->setGeometry(capsule);
}

void CapsuleCollider::SetRadius(float radius)
{
    m_Radius = radius;
    physx::PxCapsuleGeometry capsule;
    if (m_Shape == nullptr || !m_Shape->getCapsuleGeometry(capsule))
        return;
    float r = 0.0f, height = 0.0f;
    ComputeCapsuleGeometry(r, height);
    capsule.radius = r;
    m_Shape->setGeometry(capsule);
    UpdateAttachedRigidbodyMass();
}

void CapsuleCollider::SetHeight(float height)
{
    m_Height = height;
    physx::PxCapsuleGeometry capsule;
    if (m_Shape == nullptr || !m_Shape->getCapsuleGeometry(capsule))
        return;
    float r = 0.0f, h = 0.0f;
    ComputeCapsuleGeometry(r, h);
    // The radius does not depend on the height, so replacing halfHeight alone keeps the geometry
    // consistent.
    capsule.halfHeight = h * 0.5f;
    m_Shape->setGeometry(capsule);
    UpdateAttachedRigidbodyMass();
}

void CapsuleCollider::SetDirection(int direction)
{
    m_Direction = direction;
    if (m_Shape != nullptr)
    {
        // The axis decides which scale acts on the height and which on the radius, so the geometry
        // is recomputed too. The call below carries no scale bit, so the helper would not do this
        // itself; it applies the new rotation and the mass.
        ScaleChanged();
        TransformChanged(kShapeChanged);
    }
}

void CapsuleCollider::SetCenter(const Vector3f& center)
{
    m_Center = center;
    if (m_Shape != nullptr)
        TransformChanged(kShapeChanged | Transform::kPositionChanged | Transform::kRotationChanged);
}

void CapsuleCollider::UpdateStaticActorPose()
{
    if (m_Shape == nullptr || m_Shape->getActor() == nullptr)
        return;
    // The centre and the capsule's turn are both in the actor's pose here, so the actor as a whole
    // moves. The true argument lets the kit wake it if needed.
    m_Shape->getActor()->setGlobalPose(ToKit(GetCapsuleWorldPose()), true);
}

void CapsuleCollider::TransformChanged(int mask)
{
    Collider::TransformChanged(mask);
    PrimitiveTransformChanged(*this, mask, [&] { UpdateStaticActorPose(); });
}

AABB CapsuleCollider::GetBounds()
{
    const Transform* transform = GetTransformPtr();
    if (m_Shape == nullptr || transform == nullptr)
        return Collider::GetBounds();
    float radius = 0.0f, height = 0.0f;
    ComputeCapsuleGeometry(radius, height);
    // Half of the straight part is turned into world space, and the radius is added on every axis.
    // An unrotated Y capsule with radius 1 and height 4 has extents (1, 3, 1); turned by 90
    // degrees about Z they are (3, 1, 1).
    Vector3f axis(0, 0, 0);
    axis[Axis()] = height * 0.5f;
    const Vector3f h = transform->TransformDirection(axis);
    return AABB(transform->TransformPointFrom(m_Center),
                Vector3f(radius + std::fabs(h.x), radius + std::fabs(h.y), radius + std::fabs(h.z)));
}

void CapsuleCollider::OnAfterLoad(int mode)
{
    if (m_Shape != nullptr)
    {
        SetRadius(m_Radius);
        SetHeight(m_Height);
        SetCenter(m_Center);
        // The loaded direction has no setter call of its own here, so this applies the capsule's
        // pose and mass once more after the geometry is complete.
        TransformChanged(kShapeChanged);
    }
    Collider::OnAfterLoad(mode);
}

void CapsuleCollider::Reset()
{
    Super::Reset();
    m_Radius = 0.5f;
    m_Height = 1.0f;
    m_Direction = 1;
    m_Center = Vector3f(0, 0, 0);
}

void CapsuleCollider::ResetFromContext()
{
    AABB bounds;
    if (RendererLocalBounds(*this, bounds))
    {
        const Vector3f extent = bounds.GetExtent();
        // The capsule is always set upright along Y, so X and Z give the radius and Y the full
        // height: an extent of (1, 2, 0.5) gives radius 1 and height 4.
        m_Radius = std::max(extent.x, extent.z);
        m_Height = 2.0f * extent.y;
        m_Center = bounds.GetCenter();
    }
    else
    {
        m_Radius = 0.5f;
        m_Height = 1.0f;
        m_Center = Vector3f(0, 0, 0);
    }
    // All fields, the direction included, are written before the first setter runs. Each setter
    // computes from the whole set, so an old direction would otherwise mix the wrong axes into the
    // new geometry.
    m_Direction = 1;
    SetRadius(m_Radius);
    SetHeight(m_Height);
    SetCenter(m_Center);
    TransformChanged(kShapeChanged);
}
