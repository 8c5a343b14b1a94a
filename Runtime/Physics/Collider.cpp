/*
 * Keeps one physics shape per collider in step with its component. CreateWithGeometry hangs the
 * shape on the nearest active parent body's actor, or on a static actor of its own whose userData
 * is null; that null is how the later methods tell the two cases apart. SetupShape packs layer,
 * report request, collider pointer and collision mode into the filter words, which
 * PairFilterShader reads back for a pair of shapes. Disabling parks a static actor outside the
 * scene so that enabling can reuse it, while Cleanup destroys it. m_Shape is null whenever nothing
 * is in the scene, so the setters store their value first and touch the shape only if it exists.
 */
#include "Runtime/Physics/Collider.h"

#include <algorithm>
#include <cmath>

#include "Platform/PhysX/PxPhysicsAPI.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Physics/PhysicMaterial.h"
#include "Runtime/Physics/PhysicsConversions.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Transform/Transform.h"

namespace
{
// The message receiver arrives as an Object pointer in a void pointer, so it is cast back to
// Object first and only then down to Collider; the two handlers below do the same.
void ColliderLayersChanged(void* receiver, int, MessageData&)
{
    static_cast<Collider*>(static_cast<Object*>(receiver))->UpdateLayer();
}
void ColliderForceRecreate(void* receiver, int, MessageData&)
{
    static_cast<Collider*>(static_cast<Object*>(receiver))->RecreateForced();
}
void ColliderTransformChanged(void* receiver, int, MessageData& data)
{
    static_cast<Collider*>(static_cast<Object*>(receiver))->TransformChanged(data.GetData<int>());
}


bool IsDynamicBodyActor(const physx::PxRigidActor& actor)
{
    return actor.getType() == physx::PxActorType::eRIGID_DYNAMIC;
}

// The dynamic test must come first: a static actor is no PxRigidBody, so the cast to read its body
// flags would be invalid.
bool IsKinematicActor(const physx::PxRigidActor& actor)
{
    return IsDynamicBodyActor(actor) &&
           (static_cast<const physx::PxRigidBody&>(actor).getRigidBodyFlags() & physx::PxRigidBodyFlag::eKINEMATIC);
}

// The trigger and simulation flags by SetupShape's rule.
uint32_t ShapeFlagsFor(uint32_t flags, bool trigger, const physx::PxRigidActor& actor,
                       physx::PxGeometryType::Enum geometry)
{
    using physx::PxShapeFlag;
    // PhysX does not accept a shape that is both simulation and trigger shape, so the flags are
    // cleared before the trigger pair is set. Bits outside these three, such as visualization,
    // pass through unchanged.
    if (trigger)
    {
        flags &= ~static_cast<uint32_t>(PxShapeFlag::eSIMULATION_SHAPE | PxShapeFlag::eSCENE_QUERY_SHAPE |
                                        PxShapeFlag::eTRIGGER_SHAPE);
        return flags | PxShapeFlag::eSCENE_QUERY_SHAPE | PxShapeFlag::eTRIGGER_SHAPE;
    }
    const bool meshLike =
        geometry == physx::PxGeometryType::eTRIANGLEMESH || geometry == physx::PxGeometryType::eHEIGHTFIELD;
    // PhysX does not simulate triangle meshes or height fields on a moving, non-kinematic body.
    // Such a shape loses only its simulation flag and can still be hit by scene queries.
    if (IsDynamicBodyActor(actor) && meshLike && !IsKinematicActor(actor))
        flags &= ~static_cast<uint32_t>(PxShapeFlag::eSIMULATION_SHAPE);
    else
        flags |= PxShapeFlag::eSIMULATION_SHAPE;
    flags |= PxShapeFlag::eSCENE_QUERY_SHAPE;
    return flags & ~static_cast<uint32_t>(PxShapeFlag::eTRIGGER_SHAPE);
}

bool IsFinitePose(const ShapePose& pose)
{
    const float values[] = {pose.position.x, pose.position.y, pose.position.z, pose.rotation.x,
                            pose.rotation.y, pose.rotation.z, pose.rotation.w};
    return std::all_of(std::begin(values), std::end(values), [](float v) { return std::isfinite(v); });
}
}  // namespace

IMPLEMENT_REGISTER_CLASS(Collider, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(Collider)

void RegisterColliderMessages(int classID)
{
    RegisterMessageHandler(classID, kMessageOnLayersChanged, &ColliderLayersChanged, MessageIdentifier::kNoParameter);
    RegisterMessageHandler(classID, kMessageForceRecreateCollider, &ColliderForceRecreate,
                           MessageIdentifier::kNoParameter);
    RegisterMessageHandler(classID, kMessageOnTransformChanged, &ColliderTransformChanged,
                           MessageIdentifier::kParameterInt);
}

Collider::Collider(MemLabelId label, ObjectCreationMode mode) : Component(label, mode)
{
    if (PhysicsManager* manager = GetPhysicsManagerPtr())
        m_ContactOffset = manager->GetDefaultContactOffset();
}

Collider::~Collider() = default;

// The order and the conditions here shape the serialized layout: a collider type without material
// or trigger support has no such field at all. Align pads after the one-byte flags so that the
// next field starts on its boundary.
template<class TransferFunction>
void Collider::TransferColliderFields(TransferFunction& transfer)
{
    if (SupportsMaterial())
        transfer.Transfer(m_Material, "m_Material", kPlainEditorMask);
    if (SupportsIsTrigger())
        transfer.Transfer(m_IsTrigger, "m_IsTrigger", kPlainEditorMask);
    transfer.Transfer(m_Enabled, "m_Enabled", kHideInEditorMask | kIntegerAsBooleanMask);
    transfer.Align();
}

template<class TransferFunction>
void Collider::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    TransferColliderFields(transfer);
}

// Turns the message bits of a game object into the report bits of filter word 0. Stay is tested
// first and wins, so a mask of 3 gives kReportStay and a mask of 2 gives kReportEnterExit.
uint32_t Collider::ReportRequest(uint32_t supportedMessages)
{
    if (supportedMessages & 1u)
        return kReportStay;
    if (supportedMessages & 2u)
        return kReportEnterExit;
    return 0;
}

// Disabling goes through Park rather than Cleanup, so a static collider that is switched off and
// on again with the same geometry gets its old actor back.
void Collider::SetEnabled(bool enabled)
{
    if (m_Enabled == enabled)
        return;
    m_Enabled = enabled;
    if (enabled)
        CreateIfNeeded();
    else
        Park();
}

// Null means either no shape or a static actor, since CreateWithGeometry sets userData to null on
// the actors it makes for lone colliders.
Rigidbody* Collider::GetAttachedRigidbody()
{
    if (m_Shape == nullptr)
        return nullptr;
    physx::PxRigidActor* actor = m_Shape->getActor();
    return actor != nullptr ? static_cast<Rigidbody*>(actor->userData) : nullptr;
}

// Composes the actor pose with the shape's local pose and asks the kit for the world box. Without
// a shape on an actor the result is a box of zero size at the transform's position, or at the
// origin if there is no transform.
AABB Collider::GetBounds()
{
    if (m_Shape != nullptr && m_Shape->getActor() != nullptr)
    {
        const physx::PxTransform actorPose = m_Shape->getActor()->getGlobalPose();
        const physx::PxTransform local = m_Shape->getLocalPose();
        const Quaternionf actorRotation = FromKit(actorPose.q);
        const Vector3f position = FromKit(actorPose.p) + RotateVectorByQuat(actorRotation, FromKit(local.p));
        const Quaternionf rotation = actorRotation * FromKit(local.q);
        const physx::PxGeometryHolder geometry = m_Shape->getGeometry();
        // The factor 1.0 asks for the box without enlargement. The corners then become centre and
        // half size: a minimum of 2 and a maximum of 6 on one axis give centre 4 and extent 2.
        const physx::PxBounds3 bounds =
            physx::PxGeometryQuery::getWorldBounds(geometry.any(), ToKit(position, rotation), 1.0f);
        const Vector3f minimum = FromKit(bounds.minimum), maximum = FromKit(bounds.maximum);
        return AABB((minimum + maximum) * 0.5f, (maximum - minimum) * 0.5f);
    }
    const Transform* transform = GetTransformPtr();
    return AABB(transform != nullptr ? transform->GetPosition() : Vector3f(0, 0, 0), Vector3f(0, 0, 0));
}

void Collider::SetIsTrigger(bool trigger)
{
    m_IsTrigger = trigger;
    if (m_Shape == nullptr || m_Shape->getActor() == nullptr)
        return;
    // The flags are worked out anew from the current ones, because a mesh on a moving body must
    // not regain its simulation flag when it stops being a trigger. The body's mass follows, as
    // the set of simulated shapes may have changed.
    m_Shape->setFlags(ShapeFlagsFor(m_Shape->getFlags(), trigger, *m_Shape->getActor(), m_Shape->getGeometryType()));
    UpdateAttachedRigidbodyMass();
}

// Destroys whatever the collider holds, parked or live, and may be called repeatedly. Both members
// are set to null before the kit objects are released, so no member is left pointing at a freed
// object.
void Collider::Cleanup()
{
    if (m_Parked != nullptr)
    {
        physx::PxRigidStatic* parked = m_Parked;
        m_Parked = nullptr;
        parked->release();
    }
    if (m_Shape == nullptr)
        return;
    if (PhysicsManager* manager = GetPhysicsManagerPtr())
        manager->ForgetStayPairsOfCollider(*this);
    physx::PxShape* shape = m_Shape;
    m_Shape = nullptr;
    physx::PxRigidActor* actor = shape->getActor();
    if (actor == nullptr)
        return shape->release();
    // With userData set, the actor belongs to a Rigidbody and may carry other colliders' shapes,
    // so only this shape is detached. Otherwise the actor exists for this collider alone and takes
    // its shape with it.
    if (actor->userData != nullptr)
        actor->detachShape(*shape, true);
    else
        actor->release();
}

// Takes a static actor out of the scene but keeps it, shape included, in m_Parked. A shape on a
// body, or an actor that is in no scene, cannot be parked and is cleaned up instead.
void Collider::Park()
{
    physx::PxRigidActor* actor = m_Shape != nullptr ? m_Shape->getActor() : nullptr;
    physx::PxScene* scene = actor != nullptr ? actor->getScene() : nullptr;
    if (actor == nullptr || actor->userData != nullptr || scene == nullptr ||
        actor->getType() != physx::PxActorType::eRIGID_STATIC)
        return Cleanup();
    if (PhysicsManager* manager = GetPhysicsManagerPtr())
        manager->ForgetStayPairsOfCollider(*this);
    // From here the collider counts as having no shape, which is what lets CreateIfNeeded build
    // again. The shape itself lives on inside the parked actor.
    m_Shape = nullptr;
    scene->removeActor(*actor, true);
    m_Parked = static_cast<physx::PxRigidStatic*>(actor);
}

namespace
{
bool SameGeometry(const physx::PxShape& shape, const physx::PxGeometry& geometry)
{
    physx::PxGeometryHolder held = shape.getGeometry();
    if (held.getType() != geometry.getType())
        return false;
    switch (geometry.getType())
    {
    case physx::PxGeometryType::eBOX:
    {
        const auto& box = static_cast<const physx::PxBoxGeometry&>(geometry);
        const physx::PxVec3& kept = held.box().halfExtents;
        return kept.x == box.halfExtents.x && kept.y == box.halfExtents.y && kept.z == box.halfExtents.z;
    }
    case physx::PxGeometryType::eSPHERE:
        return held.sphere().radius == static_cast<const physx::PxSphereGeometry&>(geometry).radius;
    case physx::PxGeometryType::eCAPSULE:
    {
        const auto& capsule = static_cast<const physx::PxCapsuleGeometry&>(geometry);
        return held.capsule().radius == capsule.radius && held.capsule().halfHeight == capsule.halfHeight;
    }
    case physx::PxGeometryType::eHEIGHTFIELD:
    {
        // A height field is never changed in place (new heights make a new one).
        const auto& field = static_cast<const physx::PxHeightFieldGeometry&>(geometry);
        const physx::PxHeightFieldGeometry& kept = held.heightField();
        return kept.heightField == field.heightField && kept.heightScale == field.heightScale &&
               kept.rowScale == field.rowScale && kept.columnScale == field.columnScale &&
               kept.heightFieldFlags == field.heightFieldFlags;
    }
    default: return false;
    }
}
}  // namespace

// Rebuilds only what exists: a disabled or inactive collider has no shape and stays that way.
void Collider::ReCreate()
{
    if (m_Shape == nullptr)
        return;
    Cleanup();
    Create(nullptr);
}

void Collider::CreateIfNeeded()
{
    if (m_Shape == nullptr && IsActive() && m_Enabled)
        Create(nullptr);
}

ShapePose Collider::GetShapeWorldPose(const Transform& transform) const
{
    return ShapePose{transform.GetPosition(), transform.GetRotation()};
}

// The centre is a point in the transform's local space, so it is mapped to the world through the
// transform before it becomes the shape's position.
ShapePose Collider::GetShapeWorldPoseWithCenter(const Transform& transform, const Vector3f& center) const
{
    return ShapePose{transform.TransformPointFrom(center), transform.GetRotation()};
}

// Only a change of parent can give the collider another body here. The actor is rebuilt when the
// body found now differs from the one it hangs on, including a change to or from none; moving
// between two children of the same body costs nothing.
void Collider::TransformChanged(int mask)
{
    if (m_Shape == nullptr || !(mask & Transform::kParentChanged) || m_Shape->getActor() == nullptr)
        return;
    auto* current = static_cast<Rigidbody*>(m_Shape->getActor()->userData);
    if (current != FindAttachedRigidbody(nullptr))
        ReCreate();
}

// Moves the actor itself, so it is meant for a static actor, whose shape is never given a local
// pose by CreateWithGeometry. On a body's actor it would move the whole body.
void Collider::UpdateStaticActorPose()
{
    const Transform* transform = GetTransformPtr();
    if (m_Shape == nullptr || m_Shape->getActor() == nullptr || transform == nullptr)
        return;
    m_Shape->getActor()->setGlobalPose(ToKit(transform->GetPosition(), transform->GetRotation()), true);
}

void Collider::SetMaterial(PhysicMaterial* material)
{
    if (!SupportsMaterial())
    {
        LogMessageFormat(kLogModeError, "", __LINE__, GetInstanceID(),
                         "Setting the Material property is not supported for Colliders of type %s.",
                         ClassIDToString(GetClassID()));
        return;
    }
    // Stored before the shape is checked, so a collider without a shape picks the material up at
    // its next creation. A null material, or one without a kit material, falls back to the
    // default; if that is missing too, the shape keeps what it has.
    m_Material = material;
    if (m_Shape == nullptr)
        return;
    physx::PxMaterial* kit = GetKitMaterial();
    if (kit == nullptr)
        kit = GetDefaultKitMaterial();
    if (kit != nullptr)
        m_Shape->setMaterials(&kit, 1);
}

PhysicMaterial* Collider::GetMaterial() const
{
    return m_Material;
}

physx::PxMaterial* Collider::GetKitMaterial() const
{
    PhysicMaterial* material = m_Material;
    return material != nullptr ? material->GetKitMaterial() : nullptr;
}

// Walks from the collider's own object up through its parents and returns the first body on an
// active object, so the nearest one wins. The ignored body is passed over and the search goes on
// above it, which lets a collider be rebuilt as if that body were gone.
Rigidbody* Collider::FindAttachedRigidbody(Rigidbody* ignore)
{
    GameObject* gameObject = GetGameObjectPtr();
    if (gameObject == nullptr)
        return nullptr;
    for (Transform* at = gameObject->QueryComponent<Transform>(); at != nullptr; at = at->GetParent())
    {
        GameObject* owner = at->GetGameObjectPtr();
        if (owner == nullptr)
            continue;
        auto* body = static_cast<Rigidbody*>(owner->FindComponentWithExactClassID(Rigidbody::kClassID));
        if (body != nullptr && body != ignore && owner->IsActive())
            return body;
    }
    return nullptr;
}

// Builds the shape on a body's actor or on a static one, after which m_Shape is set or, on
// failure, null. Without physics or a scene it returns before touching the parked actor.
void Collider::CreateWithGeometry(const physx::PxGeometry& geometry, Rigidbody* ignore)
{
    physx::PxPhysics* physics = GetKitPhysics();
    physx::PxScene* scene = GetKitScene();
    if (physics == nullptr || scene == nullptr)
        return;
    // Ownership moves to the local variable, so each path below has to put the parked actor back
    // to use or release it.
    physx::PxRigidStatic* parked = m_Parked;
    m_Parked = nullptr;
    if (Rigidbody* body = FindAttachedRigidbody(ignore))
    {
        if (parked != nullptr)
            parked->release();
        // The body's actor has to exist before a shape can be attached, and GetActor is read only
        // afterwards.
        body->CreateActor(true);
        physx::PxRigidDynamic* actor = body->GetActor();
        if (actor == nullptr)
        {
            LogMessage("Could not create actor. Maybe you are using too many colliders or rigidbodies in your scene?",
                       0, "", __LINE__, kLogModeError, GetInstanceID());
            return;
        }
        const int mode = body->GetCollisionDetectionMode();
        // Modes 1 and 2 both need CCD on the actor. Which pairs really use it is decided in
        // PairFilterShader from the bits SetupShape stores for the same mode.
        actor->setRigidBodyFlag(physx::PxRigidBodyFlag::eENABLE_CCD, mode == 1 || mode == 2);
        SetupShape(geometry, *actor, mode, !body->GetDetectCollisions());
        if (m_Shape == nullptr)
            return;
        // The shape sits on the body's actor, so its pose is given relative to the body. If no
        // finite pose can be calculated, the shape keeps the local pose it was created with.
        ShapePose relative;
        if (const Transform* bodyTransform = body->GetTransformPtr())
            if (CalculateRelativePose(*bodyTransform, relative))
                m_Shape->setLocalPose(ToKit(relative));
        // Passing the actor's current mass keeps the mass and only recalculates centre of mass and
        // inertia for the new shape. Triggers and kinematic bodies are left out.
        if (body->GetImplicitMass() && (m_Shape->getFlags() & physx::PxShapeFlag::eSIMULATION_SHAPE) &&
            !body->GetIsKinematic())
            physx::PxRigidBodyExt::setMassAndUpdateInertia(*actor, actor->getMass());
        return;
    }
    // The parked actor comes back when its one shape still has this geometry; anything else is set afresh.
    physx::PxRigidStatic* actor = parked;
    physx::PxShape* kept = nullptr;
    // The order of the tests matters: getShapes fills kept before SameGeometry dereferences it.
    if (actor != nullptr && !(actor->getNbShapes() == 1 && actor->getShapes(&kept, 1) == 1 && SameGeometry(*kept, geometry)))
    {
        actor->release();
        actor = nullptr;
        // The shape died with its actor; left set, this pointer would make SetupShape reuse freed
        // memory.
        kept = nullptr;
    }
    if (actor == nullptr)
        actor = physics->createRigidStatic(physx::PxTransform());
    if (actor == nullptr)
    {
        LogMessage("Could not create actor. Maybe you are using too many colliders or rigidbodies in your scene?", 0,
                   "", __LINE__, kLogModeError, GetInstanceID());
        return;
    }
    // This null marks the actor as having no Rigidbody; Cleanup, Park, TransformChanged and
    // SupportedMessagesDidChange all depend on it.
    actor->userData = nullptr;
    SetupShape(geometry, *actor, 0, false, kept);
    if (m_Shape == nullptr)
    {
        // The kit refused the geometry (reported): no actor without its shape.
        actor->release();
        return;
    }
    // The pose is set before the actor enters the scene, so it never appears at its creation pose
    // or, if it was parked, at the place where it was disabled.
    UpdateStaticActorPose();
    scene->addActor(*actor);
    // SetupShape has already stored the report request; this call adds the promotion of trigger
    // pairs when the object handles trigger stay.
    if (GameObject* gameObject = GetGameObjectPtr())
        SupportedMessagesDidChange(static_cast<int>(gameObject->GetSupportedMessages()));
}

// Creates the shape, or takes over the kept one, and fills in its filter words. Word 0 holds the
// layer in its low 8 bits with the report request above them, words 1 and 3 the collider pointer,
// and word 2 the actor kind and collision mode. Without any material m_Shape is not assigned; if
// the kit refuses the geometry it becomes null.
void Collider::SetupShape(const physx::PxGeometry& geometry, physx::PxRigidActor& actor, int continuousMode,
                          bool collisionsDisabled, physx::PxShape* kept)
{
    physx::PxMaterial* material = GetKitMaterial();
    if (material == nullptr)
        material = GetDefaultKitMaterial();
    if (material == nullptr)
        return;
    if (physx::PxFoundation* foundation = physx::PxGetFoundation())
        foundation->setErrorLevel(physx::PxErrorCode::eMASK_ALL);
    const uint32_t fresh = physx::PxShapeFlag::eSIMULATION_SHAPE | physx::PxShapeFlag::eSCENE_QUERY_SHAPE |
                                      physx::PxShapeFlag::eVISUALIZATION;
    physx::PxShape* shape = kept;
    if (shape != nullptr)
    {
        // A kept shape may carry an old material or trigger flag, so it is brought to the same
        // starting state as a new one.
        shape->setMaterials(&material, 1);
        shape->setFlags(fresh);
    }
    else
        shape = actor.createShape(geometry, *material, fresh);
    m_Shape = shape;
    if (shape == nullptr)
        return;
    shape->userData = this;
    const uint32_t flags = ShapeFlagsFor(shape->getFlags(), m_IsTrigger, actor, geometry.getType());

    uint32_t messages = 0;
    uint32_t layer = 0;
    if (GameObject* gameObject = GetGameObjectPtr())
    {
        messages = gameObject->GetSupportedMessages();
        layer = gameObject->GetLayer() & 0xFFu;
    }
    // Messages sent to the body's object count as well, so a handler on either object is enough to
    // request reports.
    if (auto* body = static_cast<Rigidbody*>(actor.userData))
        if (GameObject* bodyObject = body->GetGameObjectPtr())
            messages |= bodyObject->GetSupportedMessages();
    uint32_t low = 0, high = 0;
    PackColliderHandle(this, low, high);
    // Bit 0 stands for a static and bit 1 for a dynamic actor. Bits 2 and 3 name, in the same
    // order, the kinds this shape wants CCD against, so a dynamic shape gets 6 in mode 1 and 14 in
    // mode 2. Bit 4 switches its collisions off.
    uint32_t word2 = IsDynamicBodyActor(actor) ? 2u : 1u;
    if (continuousMode == 1)
        word2 |= 4u;
    else if (continuousMode == 2)
        word2 |= 12u;
    if (collisionsDisabled)
        word2 |= 16u;
    const uint32_t word0 = layer | ReportRequest(messages);
    shape->setSimulationFilterData(physx::PxFilterData(word0, low, word2, high));
    shape->setQueryFilterData(physx::PxFilterData(word0, low, 0, high));
    shape->setFlags(flags);
    shape->setRestOffset(0.0f);
    shape->setContactOffset(m_ContactOffset);
    SetCollisionsDisabled(collisionsDisabled);
}

// Expresses the collider's world pose in the body's frame: with an unrotated body at (1,0,0), a
// collider at (3,2,0) gets the position (2,2,0). Only rotation and position of the body are
// undone, not its scale, so distances stay in world units. The output is written only on success.
bool Collider::CalculateRelativePose(const Transform& body, ShapePose& out) const
{
    const Transform* own = GetTransformPtr();
    if (own == nullptr)
        return false;
    const ShapePose world = GetShapeWorldPose(*own);
    const Quaternionf inverse = Inverse(body.GetRotation());
    ShapePose relative;
    relative.rotation = inverse * world.rotation;
    relative.position = RotateVectorByQuat(inverse, world.position - body.GetPosition());
    if (!IsFinitePose(relative))
    {
        LogMessage("Infinity or nan floating point numbers appear when calculating matrices for collider.", 0, "",
                   __LINE__, kLogModeError, GetInstanceID());
        return false;
    }
    out = relative;
    return true;
}

void Collider::UpdateAttachedRigidbodyMass()
{
    if (Rigidbody* body = GetAttachedRigidbody())
        body->UpdateMassDistribution();
}

// Changes only bit 4 of word 2, which makes PairFilterShader suppress every pair of this shape;
// the mode bits survive for when collisions come back.
void Collider::SetCollisionsDisabled(bool disabled)
{
    if (m_Shape == nullptr)
        return;
    physx::PxFilterData data = m_Shape->getSimulationFilterData();
    data.word2 = disabled ? (data.word2 | 16u) : (data.word2 & ~16u);
    m_Shape->setSimulationFilterData(data);
}

void Collider::SetShapeLocalPoseAndWake(const ShapePose& pose)
{
    if (m_Shape == nullptr)
        return;
    m_Shape->setLocalPose(ToKit(pose));
    physx::PxRigidActor* actor = m_Shape->getActor();
    // PhysX allows wakeUp only on a dynamic actor that is in a scene and not kinematic, so each
    // condition is checked before the call.
    if (actor != nullptr && IsDynamicBodyActor(*actor) && actor->getScene() != nullptr && !IsKinematicActor(*actor))
        static_cast<physx::PxRigidDynamic*>(actor)->wakeUp();
}

void Collider::SetGlobalPoseWithCenter(const Vector3f& center)
{
    const Transform* transform = GetTransformPtr();
    if (m_Shape == nullptr || m_Shape->getActor() == nullptr || transform == nullptr)
        return;
    // The centre goes into the actor's pose and the shape's local pose stays untouched. This fits
    // a collider with its own static actor; one on a body is moved through its local pose instead.
    m_Shape->getActor()->setGlobalPose(ToKit(GetShapeWorldPoseWithCenter(*transform, center)), true);
}

void Collider::RecreateWithIgnoredBody(Rigidbody* body)
{
    if (IsActive() && m_Enabled)
        Create(body);
}

// Unlike ReCreate, this also creates when there is no shape yet, provided the collider is active
// and enabled.
void Collider::RecreateForced()
{
    if (IsActive() && m_Enabled)
        Create(nullptr);
}

void Collider::UpdateLayer()
{
    if (m_Shape == nullptr)
        return;
    physx::PxFilterData simulation = m_Shape->getSimulationFilterData();
    physx::PxFilterData query = m_Shape->getQueryFilterData();
    const uint32_t layer = GetGameObjectPtr() != nullptr ? GetGameObject().GetLayer() & 0xFFu : 0u;
    // Only the low 8 bits are replaced, so the report request survives: 0x1203 with the new layer
    // 5 becomes 0x1205.
    const uint32_t word0 = (simulation.word0 & ~0xFFu) | layer;
    uint32_t low = 0, high = 0;
    PackColliderHandle(this, low, high);
    simulation.word0 = query.word0 = word0;
    simulation.word1 = query.word1 = low;
    simulation.word3 = query.word3 = high;
    m_Shape->setSimulationFilterData(simulation);
    m_Shape->setQueryFilterData(query);
}

// Applies to colliders on their own static actor only; with a body, the request also depends on
// the body's messages and is left alone here.
void Collider::SupportedMessagesDidChange(int mask)
{
    if (m_Shape == nullptr || m_Shape->getActor() == nullptr || m_Shape->getActor()->userData != nullptr)
        return;
    if (mask & kHasTriggerStay)
        if (PhysicsManager* manager = GetPhysicsManagerPtr())
            manager->PromoteTriggerPairsOfCollider(*this);
    physx::PxFilterData data = m_Shape->getSimulationFilterData();
    // The reverse of UpdateLayer: the request is replaced and the layer in the low 8 bits is kept.
    data.word0 = ReportRequest(static_cast<uint32_t>(mask)) | (data.word0 & 0xFFu);
    m_Shape->setSimulationFilterData(data);
}

// Brings the shape in line with freshly loaded fields. An inactive or disabled collider loses
// everything, parked actor included; an existing shape gets its material and trigger flag again,
// and a missing one is created.
void Collider::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    GameObject* gameObject = GetGameObjectPtr();
    if (gameObject == nullptr || !gameObject->IsActive() || !m_Enabled)
    {
        Cleanup();
        return;
    }
    if (m_Shape != nullptr)
    {
        // Without this test SetMaterial would log an error for collider types that have no
        // material.
        if (SupportsMaterial())
            SetMaterial(m_Material);
        SetIsTrigger(m_IsTrigger);
    }
    CreateIfNeeded();
    UpdateAttachedRigidbodyMass();
}

void Collider::Deactivate(int kind)
{
    Cleanup();
    // Ignored pairs are stored on both sides as raw pointers, so this collider has to leave the
    // others' lists or they would keep a pointer to it after its destruction. The pairs are
    // therefore not restored on a later activation.
    for (const Collider* other : m_Ignored)
        const_cast<Collider*>(other)->RemoveIgnored(this);
    m_Ignored.clear();
    if (PhysicsManager* manager = GetPhysicsManagerPtr())
        manager->ForgetTriggerPairsOfCollider(*this);
    Super::Deactivate(kind);
}

// The binary search relies on m_Ignored being sorted by address, which IgnoreCollision and
// RemoveIgnored preserve.
bool Collider::IsIgnoring(const Collider* other) const
{
    return std::binary_search(m_Ignored.begin(), m_Ignored.end(), other);
}

bool Collider::RemoveIgnored(const Collider* other)
{
    auto found = std::lower_bound(m_Ignored.begin(), m_Ignored.end(), other);
    if (found == m_Ignored.end() || *found != other)
        return false;
    m_Ignored.erase(found);
    return true;
}

void Collider::IgnoreCollision(Collider& a, Collider& b)
{
    // Enters each collider in the other's list at its sorted place. A pair that is already known
    // is skipped, so repeated calls add no duplicates and one removal is enough.
    for (auto [self, other] : {std::pair<Collider*, Collider*>(&a, &b), std::pair<Collider*, Collider*>(&b, &a)})
    {
        auto at = std::lower_bound(self->m_Ignored.begin(), self->m_Ignored.end(), other);
        if (at == self->m_Ignored.end() || *at != other)
            self->m_Ignored.insert(at, other);
    }
}

// Splits the pointer over two 32-bit filter words: 0x123456789 becomes low 0x23456789 and high
// 0x1. UnpackColliderHandle joins them again, so both must change together.
void PackColliderHandle(const Collider* collider, uint32_t& low, uint32_t& high)
{
    const uint64_t bits = reinterpret_cast<uintptr_t>(collider);
    low = static_cast<uint32_t>(bits);
    high = static_cast<uint32_t>(bits >> 32);
}

Collider* UnpackColliderHandle(uint32_t low, uint32_t high)
{
    const uint64_t bits = (static_cast<uint64_t>(high) << 32) | low;
    return reinterpret_cast<Collider*>(static_cast<uintptr_t>(bits));
}

bool PairIgnored(const physx::PxFilterData& a, const physx::PxFilterData& b)
{
    const Collider* first = UnpackColliderHandle(a.word1, a.word3);
    const Collider* second = UnpackColliderHandle(b.word1, b.word3);
    // Asking one side is enough because IgnoreCollision records the pair on both. The pointers
    // come straight from the filter words and are dereferenced, so a collider must outlive its
    // shape's presence in the scene.
    return first != nullptr && second != nullptr && first->IsIgnoring(second);
}

// Decides for two shapes whether they interact and what is computed and reported. Without a
// physics manager no layers count as ignored.
uint32_t PairFilterShader(uint32_t attributes0, physx::PxFilterData data0, uint32_t attributes1,
                          physx::PxFilterData data1, uint16_t& pairFlags, const void*, uint32_t)
{
    const PhysicsManager* manager = GetPhysicsManagerPtr();
    const bool layersIgnored =
        manager != nullptr && manager->LayersIgnored(static_cast<int>(data0.word0 & 0xFFu),
                                                     static_cast<int>(data1.word0 & 0xFFu));
    if ((data0.word2 & 16u) || (data1.word2 & 16u) || layersIgnored || PairIgnored(data0, data1))
    {
        pairFlags = 0;
        // Suppressing, unlike killing, lets the kit filter the pair again once the filter data of
        // either shape changes, for instance when its layer or bit 4 does.
        return physx::PxFilterFlag::eSUPPRESS;
    }
    // The report requests of both shapes are merged, so it is enough that one side wants a report.
    // Shifting out the layer leaves bits that are used directly as pair flags.
    uint32_t flags = ((data0.word0 | data1.word0) >> 8) & 0xFFFFu;
    if ((attributes0 | attributes1) & physx::PxFilterObjectFlagTrigger)
        flags |= physx::PxPairFlag::eNOTIFY_TOUCH_FOUND | physx::PxPairFlag::eNOTIFY_TOUCH_LOST;
    else
        flags |= physx::PxPairFlag::eSOLVE_CONTACT | physx::PxPairFlag::eDETECT_DISCRETE_CONTACT;
    const uint32_t w2a = data0.word2, w2b = data1.word2;
    // Shifted by two, one shape's wanted kinds line up with the other's own kind. A mode 1 shape
    // (6) against a static one (1) gives 1 & 1, so CCD is on; against a plain dynamic one (2) it
    // gives 1 & 2, which is zero. A mode 2 shape (14) against that same one gives 3 & 2 and turns
    // it on. The mask drops bits 2 and 3, which hold wishes and not kinds.
    if ((((w2a >> 2) & w2b) | ((w2b >> 2) & w2a)) & 0x3FF3u)
        flags |= physx::PxPairFlag::eSOLVE_CONTACT | physx::PxPairFlag::eDETECT_CCD_CONTACT;
    pairFlags = static_cast<uint16_t>(flags);
    return physx::PxFilterFlag::eDEFAULT;
}
