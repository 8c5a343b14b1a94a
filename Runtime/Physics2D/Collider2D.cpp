/*
 * Ties a collider component to the Box2D fixtures that represent it on a body. Messages and
 * life-cycle calls lead to RecreateShapes, which destroys the old fixtures before it asks
 * CreateShapes for new ones; FindBody picks the body and the matrix into its frame, and
 * CreateFixtures turns shapes into fixtures. CreateFixtures also records that matrix and the
 * body's scale, and TransformChanged compares against them later to skip needless rebuilds. Old
 * fixtures must go first, because CreateFixtures appends to m_Fixtures. Fixtures are neither made
 * nor destroyed while the Box2D world is locked in its step.
 */
#include "Runtime/Physics2D/Collider2D.h"

#include <box2d/box2d.h>

#include <cmath>
#include <cstdio>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Physics2D/Box2DBuild.h"
#include "Runtime/Physics2D/Effector2D.h"
#include "Runtime/Physics2D/Physics2DMath.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/Physics2DWorld.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Transform/Transform.h"

namespace
{
// The receiver is read back as an Object first and only then narrowed: a void pointer must be cast
// to the type it was made from before any step down the hierarchy.
Collider2D& ColliderOf(void* receiver)
{
    return *static_cast<Collider2D*>(static_cast<Object*>(receiver));
}

void Collider2DTransformChanged(void* receiver, int, MessageData& data)
{
    ColliderOf(receiver).TransformChanged(data.GetData<int>());
}

void Collider2DLayersChanged(void* receiver, int, MessageData&)
{
    ColliderOf(receiver).Refilter();
}

void Collider2DDidAddComponent(void* receiver, int, MessageData& data)
{
    Object* added = data.GetData<Object*>();
    // The message arrives for components of other kinds too, so the class is tested before the
    // downcast.
    if (added != nullptr && IsDerivedFrom(added->GetClassID(), Effector2D::kClassID))
        ColliderOf(receiver).SetCachedEffector(static_cast<Effector2D*>(added));
}

void Collider2DDidRemoveComponent(void* receiver, int, MessageData& data)
{
    Object* removed = data.GetData<Object*>();
    if (removed != nullptr && IsDerivedFrom(removed->GetClassID(), Effector2D::kClassID))
        ColliderOf(receiver).SetCachedEffector(nullptr);
}

// Rz(-angle): turns world directions into those of a frame at the angle.
Matrix4x4f InverseTurn(float angle)
{
    // Only the upper-left 2x2 block is written. At 90 degrees c is 0 and s is 1, so the world
    // direction (0, 1) becomes (1, 0), the frame's own x axis.
    Matrix4x4f m;
    const float c = std::cos(angle), s = std::sin(angle);
    m.Get(0, 0) = c;
    m.Get(0, 1) = s;
    m.Get(1, 0) = -s;
    m.Get(1, 1) = c;
    return m;
}

// A candidate body: exact class 50, not excluded, active, with its body.
Rigidbody2D* CandidateOn(GameObject* gameObject, const Rigidbody2D* excluded)
{
    // An inactive object is passed over, so a search up the hierarchy goes on to the next
    // ancestor. The same holds for a Rigidbody2D that has no Box2D body yet.
    if (gameObject == nullptr || !gameObject->IsActive())
        return nullptr;
    auto* body = static_cast<Rigidbody2D*>(gameObject->FindComponentWithExactClassID(Rigidbody2D::kClassID));
    return body != nullptr && body != excluded && body->GetBody() != nullptr ? body : nullptr;
}

// The local scale of the Transform that owns the body, or ones for a body without an owner in its
// user data.
Vector3f BodyScaleOf(b2Body& body)
{
    if (const auto* owner = reinterpret_cast<const Rigidbody2D*>(body.GetUserData().pointer))
        if (const Transform* transform = owner->GetTransformPtr())
            return transform->GetLocalScale();
    return Vector3f(1, 1, 1);
}

// Every shape bounded within the body's reach. Box2D squares coordinates in
// single precision: far beyond it, its time-of-impact solver meets infinities,
// turns them into NaN and aborts on its own assertion.
bool ShapesWithinReach(b2Shape* const* shapes, int count)
{
    // With the identity transform the boxes come out in the body's own frame, so the limit is on
    // distance from the body and not on its place in the world.
    b2Transform identity;
    identity.SetIdentity();
    const float reach = physics2d::kFarthest;
    for (int i = 0; i < count; ++i)
        for (int child = 0; child < shapes[i]->GetChildCount(); ++child)
        {
            b2AABB box;
            shapes[i]->ComputeAABB(&box, identity, child);
            // Written as a negated "inside" test so that a NaN bound, for which each comparison is
            // false, also counts as out of reach.
            if (!(box.lowerBound.x >= -reach && box.lowerBound.y >= -reach && box.upperBound.x <= reach &&
                  box.upperBound.y <= reach))
                return false;
        }
    return true;
}

void WarnBeyondReach(const Collider2D& collider)
{
    const GameObject* gameObject = collider.GetGameObjectPtr();
    char message[512];
    std::snprintf(message, sizeof message,
                  "%s on '%s' reaches farther than %g units from its body: it collides with nothing.",
                  collider.GetClassName(), gameObject != nullptr ? gameObject->GetName() : "", physics2d::kFarthest);
    LogMessageOnce(message, kLogModeWarning, collider.GetInstanceID());
}

// Bodies without a Rigidbody2D in their user data have no mass rule to apply and are left alone.
void ResetBodyMass(b2Body* body)
{
    if (body != nullptr)
        if (auto* owner = reinterpret_cast<Rigidbody2D*>(body->GetUserData().pointer))
            owner->ResetMassData();
}
}  // namespace

IMPLEMENT_REGISTER_CLASS(Collider2D, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(Collider2D)

void RegisterCollider2DMessages(int classID)
{
    // The parameter kind given here has to agree with what the handler reads: the transform
    // handler takes an int mask out of the data.
    RegisterMessageHandler(classID, kMessageOnTransformChanged, &Collider2DTransformChanged,
                           MessageIdentifier::kParameterInt);
    RegisterMessageHandler(classID, kMessageOnLayersChanged, &Collider2DLayersChanged, MessageIdentifier::kNoParameter);
    RegisterMessageHandler(classID, kMessageOnDidAddComponent, &Collider2DDidAddComponent,
                           kMessageOnDidAddComponent.m_ParameterKind);
    RegisterMessageHandler(classID, kMessageOnDidRemoveComponent, &Collider2DDidRemoveComponent,
                           kMessageOnDidRemoveComponent.m_ParameterKind);
}

// A turn about z alone has z = sin(angle / 2) and w = cos(angle / 2), so atan2 gives half the
// angle. For z = w = 0.7071 that is pi/4, doubled to pi/2.
float Angle2D(float z, float w)
{
    return 2.0f * std::atan2(z, w);
}

Collider2D::Collider2D(MemLabelId label, ObjectCreationMode mode) : Behaviour(label, mode) {}

Collider2D::~Collider2D() = default;

// The order and names here are the serialized layout. Align pads after the flags so that the
// offset starts on an aligned position; moving a field changes how stored data is read.
template<class TransferFunction>
void Collider2D::TransferColliderFields(TransferFunction& transfer)
{
    transfer.Transfer(m_Material, "m_Material");
    transfer.Transfer(m_IsTrigger, "m_IsTrigger");
    transfer.Transfer(m_UsedByEffector, "m_UsedByEffector");
    transfer.Align();
    transfer.Transfer(m_Offset, "m_Offset");
}

template<class TransferFunction>
void Collider2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    TransferColliderFields(transfer);
}

void Collider2D::Reset()
{
    Super::Reset();
    m_Material = PPtr<PhysicsMaterial2D>();
    m_IsTrigger = false;
    m_UsedByEffector = false;
    m_Offset = Vector2f(0.0f, 0.0f);
}

// ---- life cycle
void Collider2D::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    GameObject* gameObject = GetGameObjectPtr();
    // Shapes are rebuilt for mode 0 or when bit 4 or 16 is set, and bit 16 alone decides whether
    // contacts are preserved. Mode 4 rebuilds and drops them, mode 20 rebuilds and keeps them,
    // mode 8 rebuilds nothing but still refreshes the effector below.
    if (gameObject != nullptr && gameObject->IsActive() && (mode == 0 || (mode & (4 | 16)) != 0))
        RecreateShapes((mode & 16) != 0, nullptr);
    RefreshCachedEffector();
}

// Takes the first effector in component order. The cache is cleared beforehand, so an object
// without one ends with null.
void Collider2D::RefreshCachedEffector()
{
    m_Effector = nullptr;
    if (GameObject* gameObject = GetGameObjectPtr())
        for (int i = 0; i < gameObject->GetComponentCount(); ++i)
            if (::IsDerivedFrom(gameObject->GetComponentClassIDAtIndex(i), Effector2D::kClassID))
            {
                m_Effector = static_cast<Effector2D*>(gameObject->GetComponentPtrAtIndex(i));
                return;
            }
}

void Collider2D::AddToManager()
{
    // OnAfterLoad may already have built the fixtures; building again would append a second set.
    if (m_Fixtures.empty())
        CreateShapes(nullptr);
}

void Collider2D::RemoveFromManager()
{
    DestroyFixtures(false);
}

void Collider2D::Deactivate(int kind)
{
    Super::Deactivate(kind);
    DestroyFixtures(false);
    // Done after the fixtures are gone, since Box2D reports the end of touching contacts while it
    // destroys a fixture.
    if (Physics2DWorld* owner = GetPhysics2DWorld())
        owner->GetCollisionListener().RemoveColliderContacts(*this);
    if (Physics2DManager* manager = GetPhysics2DManagerPtr())
        manager->RemoveIgnoredPairs(*this);
}

void Collider2D::CleanupBeforeDelete()
{
    // The fixtures carry a raw pointer to this collider in their user data, so they must go before
    // the object does.
    DestroyFixtures(false);
    if (Physics2DWorld* owner = GetPhysics2DWorld())
        owner->GetCollisionListener().RemoveColliderContacts(*this);
    if (Physics2DManager* manager = GetPhysics2DManagerPtr())
        manager->RemoveIgnoredPairs(*this);
    Super::CleanupBeforeDelete();
}

// ---- fixtures
void Collider2D::RecreateShapes(bool preserveContacts, const Rigidbody2D* excluded)
{
    GameObject* gameObject = GetGameObjectPtr();
    if (gameObject == nullptr || !gameObject->IsActive())
    {
        DestroyFixtures(false);
        return;
    }
    // Contacts are worth preserving only if new fixtures follow; a disabled collider gets none.
    DestroyFixtures(GetEnabled() && preserveContacts);
    if (GetEnabled())
        CreateShapes(excluded);
}

void Collider2D::DestroyFixtures(bool preserveContacts)
{
    if (!m_Fixtures.empty())
    {
        // Kept in a local because GetBody answers null once the list is cleared, and the mass
        // reset below still needs the body.
        b2Body* body = m_Fixtures[0]->GetBody();
        // Box2D asserts on a change inside its step; only the step's own
        // callbacks could ask for one.
        if (body->GetWorld()->IsLocked())
            return;
        // The listener is told before the fixtures are destroyed, while their contacts still
        // exist.
        if (Physics2DWorld* owner = GetPhysics2DWorld())
            owner->GetCollisionListener().MarkColliderContacts(*this, preserveContacts);
        // Counted while the fixtures are alive, as the count asks each one whether it is a sensor.
        CountSensorFixtures(-SensorFixtureCount());
        for (b2Fixture* fixture : m_Fixtures)
            fixture->GetBody()->DestroyFixture(fixture);
        m_Fixtures.clear();
        // Comes after the removal so that the body's mass data is worked out from the fixtures
        // that remain.
        ResetBodyMass(body);
    }
    m_ColliderToBody.SetIdentity();
}

// Drops the pointers without asking Box2D to destroy anything. The fixtures must still be alive at
// the call, because the sensor count reads them.
void Collider2D::ForgetFixtures()
{
    CountSensorFixtures(-SensorFixtureCount());
    m_Fixtures.clear();
    m_ColliderToBody.SetIdentity();
}

// Looks on the collider's own object first, then up the parents, and falls back to the ground
// body. The matrix takes collider space to the body's frame; a Box2D body has no scale, so the
// Transform's scale stays in the matrix and has to be applied to the shapes.
b2Body* Collider2D::FindBody(const Rigidbody2D* excluded, Matrix4x4f& colliderToBody) const
{
    Transform* transform = GetTransformPtr();
    if (transform == nullptr)
    {
        colliderToBody.SetIdentity();
        return GetGroundBody();
    }
    Matrix4x4f local = transform->GetLocalToWorldMatrix();
    if (Rigidbody2D* own = CandidateOn(GetGameObjectPtr(), excluded))
    {
        // Body and collider share an origin.
        local.Get(0, 3) = local.Get(1, 3) = local.Get(2, 3) = 0.0f;
        const Quaternionf rotation = transform->GetRotation();
        // Undoes the body's turn only. An unparented object turned about z with scale (2, 3, 1)
        // leaves just that scale.
        colliderToBody = InverseTurn(Angle2D(rotation.z, rotation.w)) * local;
        return own->GetBody();
    }
    for (Transform* parent = transform->GetParent(); parent != nullptr; parent = parent->GetParent())
        if (Rigidbody2D* above = CandidateOn(parent->GetGameObjectPtr(), excluded))
        {
            Vector3f position;
            Quaternionf rotation;
            parent->GetPositionAndRotation(position, rotation);
            Matrix4x4f toBody = InverseTurn(Angle2D(rotation.z, rotation.w));
            const float px = position.x, py = position.y, pz = position.z;
            // The inverse's translation is the body's position turned back and negated. For a
            // parent at (3, 4) turned 90 degrees it is (-4, 3): the parent itself maps to (0, 0)
            // and a point at (3, 6) to (2, 0).
            toBody.Get(0, 3) = -(toBody.Get(0, 0) * px + toBody.Get(0, 1) * py);
            toBody.Get(1, 3) = -(toBody.Get(1, 0) * px + toBody.Get(1, 1) * py);
            toBody.Get(2, 3) = -pz;
            colliderToBody = toBody * local;
            return above->GetBody();
        }
    // On the ground body the world matrix is used as it is, so shapes are laid out in world
    // coordinates.
    colliderToBody = local;
    return GetGroundBody();
}

// Makes one fixture per entry of shapes or, when shapes is null, a single one from
// definition.shape. The definition is the caller's and is overwritten here. An early return adds
// no fixture and leaves the recorded matrix and scale untouched.
void Collider2D::CreateFixtures(const Matrix4x4f& colliderToBody, b2FixtureDef& definition, b2Body& body,
                                b2Shape* const* shapes, int shapeCount)
{
    GameObject* gameObject = GetGameObjectPtr();
    if (gameObject == nullptr || !gameObject->IsActive() || !GetEnabled() || body.GetWorld()->IsLocked())
        return;
    float friction = 0.4f, restitution = 0.0f;
    const PhysicsMaterial2D* material = m_Material;
    // The collider's own material wins, then the settings' default, then the constants above.
    if (material == nullptr)
        if (const Physics2DSettings* settings = GetPhysics2DSettingsPtr())
            material = settings->m_DefaultMaterial;
    if (material != nullptr)
    {
        friction = material->friction;
        restitution = material->bounciness;
    }
    definition.friction = std::isfinite(friction) ? friction : 0.4f;
    definition.restitution = std::isfinite(restitution) ? restitution : 0.0f;
    definition.restitutionThreshold = GetBox2DTuning().velocityThreshold;
    // The body's mass comes from its Rigidbody2D's rule, which counts this
    // fixture at density 1 (ApplyRigidbody2DMassData).
    definition.density = 0.0f;
    // Leads from a fixture back to its collider; being non-zero, it is also what makes
    // ApplyRigidbody2DMassData use density 1.
    definition.userData.pointer = reinterpret_cast<uintptr_t>(this);
    definition.isSensor = m_IsTrigger;
    b2Shape* const own[1] = {const_cast<b2Shape*>(definition.shape)};
    // All shapes are checked before the first fixture is made, so a collider never ends up with
    // only some of them.
    if (!ShapesWithinReach(shapes != nullptr ? shapes : own,
                           shapes != nullptr ? shapeCount : (definition.shape != nullptr ? 1 : 0)))
    {
        WarnBeyondReach(*this);
        return;
    }
    // Only the fixtures added by this call are counted: with two present and three sensors added,
    // the count rises by three.
    const size_t before = m_Fixtures.size();
    if (shapes != nullptr)
        for (int i = 0; i < shapeCount; ++i)
        {
            definition.shape = shapes[i];
            m_Fixtures.push_back(body.CreateFixture(&definition));
        }
    else if (definition.shape != nullptr)
        m_Fixtures.push_back(body.CreateFixture(&definition));
    if (definition.isSensor)
        CountSensorFixtures(static_cast<int>(m_Fixtures.size() - before));
    // TransformChanged measures later moves against these two values, so they must describe the
    // fixtures just made.
    m_ColliderToBody = colliderToBody;
    m_BodyScale = BodyScaleOf(body);
    ResetBodyMass(&body);
}

Rigidbody2D* Collider2D::GetAttachedRigidbody() const
{
    b2Body* body = GetBody();
    // A static body gives null even if a Rigidbody2D owns it.
    if (body == nullptr || body->GetType() == b2_staticBody)
        return nullptr;
    return reinterpret_cast<Rigidbody2D*>(body->GetUserData().pointer);
}

// The first fixture stands for all of them; null means the collider has no fixtures at present.
b2Body* Collider2D::GetBody() const
{
    return m_Fixtures.empty() ? nullptr : m_Fixtures[0]->GetBody();
}

int Collider2D::SensorFixtureCount() const
{
    int count = 0;
    for (const b2Fixture* fixture : m_Fixtures)
        count += fixture->IsSensor() ? 1 : 0;
    return count;
}

// The point is in world space. Box2D's edge and chain shapes have no inside, so they never contain
// a point.
bool Collider2D::OverlapPoint(const Vector2f& point) const
{
    GameObject* gameObject = GetGameObjectPtr();
    if (gameObject == nullptr || !gameObject->IsActive())
        return false;
    for (const b2Fixture* fixture : m_Fixtures)
        if (fixture->TestPoint(b2Vec2(point.x, point.y)))
            return true;
    return false;
}

// Makes Box2D ask its contact filter again after a layer change, without rebuilding the fixtures.
void Collider2D::Refilter()
{
    for (b2Fixture* fixture : m_Fixtures)
        fixture->Refilter();
}

void Collider2D::TransformChanged(int mask)
{
    const Physics2DManager* manager = GetPhysics2DManagerPtr();
    if (!IsAddedToManager() || (manager != nullptr && !manager->GetColliderTransformMessages()))
        return;
    // A new parent can mean another body, which calls for a rebuild even when the relative matrix
    // happens to match.
    if (mask & Transform::kParentChanged)
        if (GetAttachedRigidbody() != FindAttachedRigidbody2D(GetGameObjectPtr(), nullptr))
        {
            RecreateShapes(true, nullptr);
            return;
        }
    Matrix4x4f matrix;
    b2Body* body = FindBody(nullptr, matrix);
    const Vector3f scale = body != nullptr ? BodyScaleOf(*body) : Vector3f(1, 1, 1);
    const Vector3f d = scale - m_BodyScale;
    // Squared length against squared tolerance, which avoids a root.
    bool same = d.x * d.x + d.y * d.y + d.z * d.z <= 0.00001f * 0.00001f;
    // A collider that moves along with its body keeps the same relative matrix, so the fixtures
    // stay. On the ground body the matrix is the world matrix, so the collider's own move shows up
    // here.
    for (int i = 0; i < 16 && same; ++i)
        same = std::fabs(matrix[i] - m_ColliderToBody[i]) <= 0.00001f;
    if (same)
        return;
    if (mask & (Transform::kPositionChanged | Transform::kRotationChanged | Transform::kScaleChanged))
        RecreateShapes(true, nullptr);
}
