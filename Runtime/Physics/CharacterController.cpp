/*
 * Moves a character as a PhysX capsule controller and keeps its Transform, velocity and collision
 * flags in step with the result. One controller manager, pair filter and hit report are shared by
 * the components, and the manager must exist before Create can make a capsule. Move sweeps the
 * capsule through the two filters, sends the collected hits to scripts, then writes the capsule's
 * final position back to the Transform. Engine messages drive the rest: animator motion ends up in
 * Move, while outside changes to the Transform reposition or resize the capsule. Settings stay in
 * the component, so the capsule can be rebuilt from them.
 */
#include "Runtime/Physics/CharacterController.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Runtime/Animation/AnimatorMoveData.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Misc/PhysicsHelpers.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/WellKnownScriptingClasses.h"
#include "Runtime/Physics/PhysicsConversions.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Transform/Transform.h"

namespace
{
// Relies on FillDescriptor having stored a CharacterController pointer in userData; the cast from
// void* has to name that same type.
CharacterController* OwnerOf(const physx::PxController& controller)
{
    return static_cast<CharacterController*>(controller.userData);
}

// Returns the first shape of the controller's actor, or null when there is no actor or it has no
// shape. Callers have to test for null.
physx::PxShape* ControllerShape(const physx::PxController& controller)
{
    physx::PxShape* shape = nullptr;
    if (physx::PxRigidDynamic* actor = controller.getActor())
        actor->getShapes(&shape, 1, 0);
    return shape;
}

// Two controllers collide when their layers do and neither the layers nor the pair ignore each other.
class ControllerFilterCallback final : public physx::PxControllerFilterCallback
{
public:
    // True lets the two controllers collide. When an owner, the physics manager or a shape is
    // missing, the answer falls back to true.
    bool filter(const physx::PxController& a, const physx::PxController& b) override
    {
        const CharacterController* first = OwnerOf(a);
        const CharacterController* second = OwnerOf(b);
        const PhysicsManager* manager = GetPhysicsManagerPtr();
        if (first == nullptr || second == nullptr || manager == nullptr)
            return true;
        const uint32_t layerA = first->GetGameObject().GetLayer() & 31u, layerB = second->GetGameObject().GetLayer() & 31u;
        const std::vector<uint32_t>& matrix = manager->GetLayerCollisionMatrix();
        // Row layerA holds one bit per layer: for layers 8 and 3, bit 3 of row 8 is tested. The
        // mask with 31 above keeps the shift within the 32-bit word, and a row the matrix lacks
        // does not block the collision.
        if (layerA < matrix.size() && !((matrix[layerA] >> layerB) & 1u))
            return false;
        physx::PxShape* shapeA = ControllerShape(a);
        physx::PxShape* shapeB = ControllerShape(b);
        if (shapeA == nullptr || shapeB == nullptr)
            return true;
        const physx::PxFilterData dataA = shapeA->getQueryFilterData(), dataB = shapeB->getQueryFilterData();
        return !manager->LayersIgnored(static_cast<int>(dataA.word0 & 0xFFu), static_cast<int>(dataB.word0 & 0xFFu)) &&
               !PairIgnored(dataA, dataB);
    }
};

// Collects the hits of the move in progress, for controllers whose game
// object handles "OnControllerColliderHit".
class ControllerHitReport final : public physx::PxUserControllerHitReport
{
public:
    void onShapeHit(const physx::PxControllerShapeHit& hit) override
    {
        Record(hit, hit.shape != nullptr ? static_cast<Collider*>(hit.shape->userData) : nullptr);
    }
    void onControllerHit(const physx::PxControllersHit& hit) override
    {
        // The other controller's component is itself a Collider, so both kinds of hit fit the same
        // record.
        Record(hit, hit.other != nullptr ? OwnerOf(*hit.other) : nullptr);
    }
    void onObstacleHit(const physx::PxControllerObstacleHit&) override {}
    // Empties the list as it hands it over, so a Move made from inside a hit handler collects its
    // own hits and does not see these again.
    std::vector<ControllerHitRecord> Take() { return std::exchange(m_Hits, {}); }

private:
    // Asks for a handler before storing anything, so objects without one cost no records.
    void Record(const physx::PxControllerHit& hit, Collider* other)
    {
        CharacterController* self = hit.controller != nullptr ? OwnerOf(*hit.controller) : nullptr;
        GameObject* gameObject = self != nullptr ? self->GetGameObjectPtr() : nullptr;
        if (gameObject == nullptr || !gameObject->WillHandleMessage(kMessageOnControllerColliderHit))
            return;
        ControllerHitRecord record;
        record.collider = other;
        // PhysX keeps controller positions in extended precision; they are narrowed to float here.
        record.point = Vector3f(float(hit.worldPos.x), float(hit.worldPos.y), float(hit.worldPos.z));
        record.normal = FromKit(hit.worldNormal);
        record.moveDirection = FromKit(hit.dir);
        record.moveLength = hit.length;
        m_Hits.push_back(record);
    }
    std::vector<ControllerHitRecord> m_Hits;
};

// Descriptors and filters hold plain pointers to the report and the filter, which is why these
// live in a global and not in a component.
struct ControllerGlobals
{
    physx::PxControllerManager* manager = nullptr;
    ControllerFilterCallback filter;
    ControllerHitReport report;
};
ControllerGlobals g_Controllers;

// The receiver arrives as void* and is read back as Object* before the downcast, so that any
// pointer adjustment between the classes is made by the second cast.
void ControllerAnimatorMove(void* receiver, int, MessageData& data)
{
    if (auto* record = data.GetData<AnimatorMoveData*>())
        static_cast<CharacterController*>(static_cast<Object*>(receiver))->AnimatorMove(*record);
}
void ControllerLayersChanged(void* receiver, int, MessageData&)
{
    static_cast<CharacterController*>(static_cast<Object*>(receiver))->UpdateLayer();
}
void ControllerForceRecreate(void* receiver, int, MessageData&)
{
    static_cast<CharacterController*>(static_cast<Object*>(receiver))->RecreateForced();
}
// The int is the mask of Transform change bits that TransformChanged tests.
void ControllerTransformChanged(void* receiver, int, MessageData& data)
{
    static_cast<CharacterController*>(static_cast<Object*>(receiver))->TransformChanged(data.GetData<int>());
}

// The parameter kind given with each handler has to agree with what the handler reads through
// GetData: an AnimatorMoveData pointer, an int, or nothing.
void CharacterControllerPostInitialize()
{
    RegisterMessageHandler(CharacterController::kClassID, kMessageOnAnimatorMoveBuiltin, &ControllerAnimatorMove,
                           MessageIdentifier::kParameterAnimatorMove);
    RegisterMessageHandler(CharacterController::kClassID, kMessageOnLayersChanged, &ControllerLayersChanged,
                           MessageIdentifier::kNoParameter);
    RegisterMessageHandler(CharacterController::kClassID, kMessageForceRecreateCollider, &ControllerForceRecreate,
                           MessageIdentifier::kNoParameter);
    RegisterMessageHandler(CharacterController::kClassID, kMessageOnTransformChanged, &ControllerTransformChanged,
                           MessageIdentifier::kParameterInt);
}

}  // namespace

// ---- the manager
void CreateControllerManager()
{
    // Calling this again does nothing while a manager exists. Without a scene the manager stays
    // null, and Create then cannot make a controller.
    if (g_Controllers.manager == nullptr)
        if (physx::PxScene* scene = GetKitScene())
            g_Controllers.manager = physx::PxCreateControllerManager(*scene);
}

// In PhysX, releasing the manager also releases the controllers it made, so components must not
// use an m_Controller obtained from it afterwards.
void ReleaseControllerManager()
{
    if (g_Controllers.manager != nullptr)
        g_Controllers.manager->release();
    g_Controllers.manager = nullptr;
}

// Does nothing when no manager existed, so it cannot be used for the first creation.
void RecreateControllerManager()
{
    if (g_Controllers.manager == nullptr)
        return;
    ReleaseControllerManager();
    CreateControllerManager();
}

physx::PxControllerManager* GetControllerManager()
{
    return g_Controllers.manager;
}

// ---- the sweep filter
physx::PxQueryHitType::Enum ControllerContactFilter::preFilter(const physx::PxFilterData& filterData,
                                                               const physx::PxShape* shape,
                                                               const physx::PxRigidActor*)
{
    // The capsule's own shape lies inside the sweep and would block each move at its start.
    if (shape == m_Shape)
        return physx::PxQueryHitType::eNONE;
    if (shape == nullptr)
        return physx::PxQueryHitType::eBLOCK;
    const physx::PxFilterData data = shape->getQueryFilterData();
    const PhysicsManager* manager = GetPhysicsManagerPtr();
    // The low byte of word0 is what LayersIgnored gets as the layer, for the moving capsule and
    // the shape it meets alike.
    if ((manager != nullptr && manager->LayersIgnored(static_cast<int>(filterData.word0 & 0xFFu),
                                                      static_cast<int>(data.word0 & 0xFFu))) ||
        PairIgnored(filterData, data))
        return physx::PxQueryHitType::eNONE;
    // Never what hangs under the controller's own Transform.
    const Collider* collider = static_cast<const Collider*>(shape->userData);
    // The walk begins at the collider's own Transform, so colliders on the same object are skipped
    // as well as those on children, such as one on a hand bone. It ends at the root, where the
    // parent is null.
    const Transform* own = m_Owner != nullptr ? m_Owner->GetTransformPtr() : nullptr;
    for (const Transform* at = collider != nullptr ? collider->GetTransformPtr() : nullptr; at != nullptr && own != nullptr;
         at = at->GetParent())
        if (at == own)
            return physx::PxQueryHitType::eNONE;
    return physx::PxQueryHitType::eBLOCK;
}

// ---- CharacterController
IMPLEMENT_REGISTER_CLASS(CharacterController, &CharacterControllerPostInitialize, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(CharacterController)

CharacterController::CharacterController(MemLabelId label, ObjectCreationMode mode) : Collider(label, mode)
{
    // The filter needs its owner to compare Transforms; its shape is set later, by Create.
    m_ContactFilter.m_Owner = this;
}

template<class TransferFunction>
void CharacterController::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Transfer(m_Height, "m_Height", kPlainEditorMask);
    transfer.Transfer(m_Radius, "m_Radius", kPlainEditorMask);
    transfer.Transfer(m_SlopeLimit, "m_SlopeLimit", kPlainEditorMask);
    transfer.Transfer(m_StepOffset, "m_StepOffset", kPlainEditorMask);
    transfer.Transfer(m_SkinWidth, "m_SkinWidth", kPlainEditorMask);
    transfer.Transfer(m_MinMoveDistance, "m_MinMoveDistance");
    transfer.Transfer(m_Center, "m_Center", kFlowStyleMask);
    // Data of version 1 or older has its slope limit held to 45 degrees: a stored 60 becomes 45, a
    // stored 30 stays. This must come after m_SlopeLimit has been transferred.
    if (transfer.IsVersionSmallerOrEqual(1))
        m_SlopeLimit = std::min(m_SlopeLimit, 45.0f);
}

// Inactive objects load their settings but get no capsule here.
void CharacterController::OnAfterLoad(int mode)
{
    if (GameObject* gameObject = GetGameObjectPtr(); gameObject != nullptr && gameObject->IsActive())
        Create(nullptr);
    Super::OnAfterLoad(mode);
}

void CharacterController::Reset()
{
    Super::Reset();
    m_MinMoveDistance = 0.001f;
    m_SkinWidth = 0.08f;
    m_SlopeLimit = 45.0f;
    m_StepOffset = 0.3f;
    m_Height = 2.0f;
    m_Radius = 0.3f;
    m_Center = Vector3f(0, 0, 0);
}

// Fits the capsule to the renderers' local bounds, measured from the origin, and leaves m_Center
// alone. Bounds with centre (0, 1, 0) and extent (0.5, 1, 0.4) give a radius of max(0.5, 0.4) =
// 0.5 and a height of 2 * (1 + 1) = 4.
void CharacterController::ResetFromContext()
{
    AABB bounds;
    if (GameObject* gameObject = GetGameObjectPtr(); gameObject != nullptr && CalculateRendererLocalAABB(*gameObject, bounds))
    {
        const Vector3f c = bounds.GetCenter(), e = bounds.GetExtent();
        SetRadius(std::max(c.x + e.x, c.z + e.z));
        SetHeight(2.0f * (c.y + e.y));
        return;
    }
    SetRadius(0.5f);
    SetHeight(2.0f);
}

// Stores false whatever is asked for; a request for true is reported as an error.
void CharacterController::SetIsTrigger(bool trigger)
{
    if (trigger)
        LogMessage("A Character Controller cannot be a trigger.", 0, "", __LINE__, kLogModeError, GetInstanceID());
    m_IsTrigger = false;
}

Vector3f CharacterController::WorldCenter() const
{
    const Transform* transform = GetTransformPtr();
    return transform != nullptr ? transform->TransformPointFrom(m_Center) : m_Center;
}

// m_Height counts the round caps, while the result is the cylinder between them, as PhysX expects.
// With height 2, radius 0.3 and scale (1, 2, 1.5), the full height is 4, the radius 0.3 * 1.5 =
// 0.45 and the cylinder 4 - 0.9 = 3.1. Absolute values make mirrored scales work.
void CharacterController::GetScaledRadiusAndHeight(float& radius, float& cylinderHeight) const
{
    const Transform* transform = GetTransformPtr();
    const Vector3f s = transform != nullptr ? transform->GetLossyScale() : Vector3f(1, 1, 1);
    const float h = AtLeast(std::fabs(m_Height * s.y), 0.00001f);
    const float r = m_Radius * std::max(std::fabs(s.x), std::fabs(s.z));
    // A height below twice the radius would give a negative cylinder: height 1 with radius 0.6
    // ends at 0.00001, which is nearly a sphere.
    cylinderHeight = AtLeast(h - 2.0f * r, 0.00001f);
    radius = AtLeast(r, 0.00001f);
}

AABB CharacterController::GetBounds()
{
    if (m_Shape == nullptr)
        return Super::GetBounds();
    float r, h;
    GetScaledRadiusAndHeight(r, h);
    // The half height is one cap plus half the cylinder: 0.45 + 3.1 / 2 = 2, half of a full height
    // of 4.
    return AABB(WorldCenter(), Vector3f(r, r + h * 0.5f, r));
}

void CharacterController::FillDescriptor(physx::PxCapsuleControllerDesc& desc) const
{
    const Vector3f centre = WorldCenter();
    desc.type = physx::PxControllerShapeType::eCAPSULE;
    desc.position = physx::PxExtendedVec3(centre.x, centre.y, centre.z);
    desc.upDirection = physx::PxVec3(0, 1, 0);
    // PhysX takes the limit as a cosine: 45 degrees becomes about 0.707. Angles above 90 would
    // give a negative cosine and are clamped to 0, so Create has to test the angle itself.
    desc.slopeLimit = std::max(std::cos(m_SlopeLimit / 360.0f * 2.0f * 3.1415927f), 0.0f);
    desc.invisibleWallHeight = 0.0f;
    desc.maxJumpHeight = 0.0f;
    desc.contactOffset = m_SkinWidth;
    desc.stepOffset = m_StepOffset;
    desc.density = 10.0f;
    desc.scaleCoeff = 0.8f;
    desc.volumeGrowth = 1.5f;
    desc.reportCallback = &g_Controllers.report;
    desc.behaviorCallback = nullptr;
    desc.nonWalkableMode = 0;
    desc.material = GetDefaultKitMaterial();
    // OwnerOf reads this back in the callbacks. The const is cast away because userData is a plain
    // void*.
    desc.userData = const_cast<CharacterController*>(this);
    GetScaledRadiusAndHeight(desc.radius, desc.height);
    desc.climbingMode = 1;
}

// Builds the capsule from the current settings, replacing one that exists. Afterwards m_Controller
// and m_Shape either belong to the new capsule or are null, and a refusal is explained through
// ValidateSettings.
void CharacterController::Create(Rigidbody*)
{
    physx::PxCapsuleControllerDesc desc;
    FillDescriptor(desc);
    if (m_Controller != nullptr)
    {
        m_Controller->release();
        m_Controller = nullptr;
    }
    // The old shape went with the released controller, so both copies of its pointer are cleared
    // before creation can fail.
    m_Shape = nullptr;
    m_ContactFilter.m_Shape = nullptr;
    // The clamped cosine lets the kit take any slope: above 90 degrees is refused here.
    if (desc.isValid() && m_SlopeLimit <= 90.0f && g_Controllers.manager != nullptr)
        m_Controller = g_Controllers.manager->createController(desc);
    if (m_Controller != nullptr)
    {
        m_Shape = ControllerShape(*m_Controller);
        // Queries and hit reports read a shape's userData as its Collider, which makes this
        // component the one they find.
        if (m_Shape != nullptr)
            m_Shape->userData = this;
        UpdateLayer();
        SetCollisionsDisabled(false);
        m_ContactFilter.m_Shape = m_Shape;
        return;
    }
    // The settings checks log their own messages; the generic one is left for refusals they do not
    // account for, such as a missing controller manager.
    if (ValidateSettings())
        LogMessage("Uncaught error", 0, "", __LINE__, kLogModeError, GetInstanceID());
}

// Runs through all checks without stopping at the first, so several wrong settings are reported
// together. A negative slope limit is also corrected to 0, yet the result is still false.
bool CharacterController::ValidateSettings()
{
    bool valid = true;
    const auto error = [&](const char* message) {
        LogMessage(message, 0, "", __LINE__, kLogModeError, GetInstanceID());
        valid = false;
    };
    if (m_SlopeLimit > 90.0f)
        error("Slope Limit must be smaller than 90 degrees.");
    if (m_SlopeLimit < 0.0f)
    {
        LogMessage("Slope Limit should be positive or zero, clamping to zero.", 0, "", __LINE__, kLogModeWarning,
                   GetInstanceID());
        m_SlopeLimit = 0.0f;
        valid = false;
    }
    // Written as a negated comparison so that NaN is refused too.
    if (!(m_SkinWidth > 0.0f))
        error("Skin Width must be positive.");
    if (!(m_StepOffset > 0.0f))
        error("Step Offset must be positive.");
    float r, h;
    GetScaledRadiusAndHeight(r, h);
    // The sum is the full scaled height: 1.4 + 2 * 0.3 = 2 for the default sizes at scale 1.
    if (m_StepOffset > h + 2.0f * r)
        error("Step Offset must be less or equal to <scaled Height> + <scaled Radius> * 2");
    return valid;
}

// The contact filter keeps its own copy of the shape pointer, so it is cleared along with m_Shape.
// Calling this twice is harmless, as the controller is null the second time.
void CharacterController::Cleanup()
{
    if (m_Controller != nullptr)
    {
        m_Controller->release();
        m_Controller = nullptr;
    }
    m_Shape = nullptr;
    m_ContactFilter.m_Shape = nullptr;
}

// Resizes the live capsule instead of rebuilding it. The cast holds because Create makes
// controllers from capsule descriptors. Without a controller nothing happens, and the next Create
// reads the stored sizes.
void CharacterController::ScaleChanged()
{
    if (auto* capsule = static_cast<physx::PxCapsuleController*>(m_Controller))
    {
        float r, h;
        GetScaledRadiusAndHeight(r, h);
        capsule->setRadius(r);
        capsule->setHeight(h);
    }
}

void CharacterController::SetRadius(float radius)
{
    m_Radius = radius;
    ScaleChanged();
}

void CharacterController::SetHeight(float height)
{
    m_Height = height;
    ScaleChanged();
}

// Handles Transform changes made from outside. A new position teleports the capsule without a
// sweep and forgets the falling speed gathered so far; Move mutes this message during its own
// write for that reason.
void CharacterController::TransformChanged(int mask)
{
    if (m_Controller == nullptr)
        return;
    if (mask & Transform::kScaleChanged)
        ScaleChanged();
    if (mask & Transform::kPositionChanged)
    {
        const Vector3f centre = WorldCenter();
        m_Controller->setPosition(physx::PxExtendedVec3(centre.x, centre.y, centre.z));
        m_VerticalSpeed = 0.0f;
    }
}

// Returns the PhysX collision flags, or 0 without a controller. Scripts run in the middle of this
// method, so member state may have changed once a hit message returns.
int CharacterController::Move(const Vector3f& displacement)
{
    if (m_Controller == nullptr)
        return 0;
    const physx::PxExtendedVec3 start = m_Controller->getPosition();
    // PhysX caches the geometry around a controller between moves; dropping the cache makes this
    // sweep look at the scene as it is now.
    m_Controller->invalidateCache();
    const physx::PxFilterData filterData =
        m_Shape != nullptr ? m_Shape->getQueryFilterData() : physx::PxFilterData();
    physx::PxControllerFilters filters(&filterData, &m_ContactFilter, &g_Controllers.filter);
    // PhysX consults the contact filter's preFilter because of ePREFILTER; without that flag
    // ignored layers and the character's own child colliders would block.
    filters.mFilterFlags = physx::PxQueryFlag::eSTATIC | physx::PxQueryFlag::eDYNAMIC | physx::PxQueryFlag::ePREFILTER;
    const PhysicsManager* manager = GetPhysicsManagerPtr();
    const double now = manager != nullptr ? manager->GetTotalSimulationTime() : 0.0;
    // A stored time of 0 means no earlier move, and the elapsed time is then 0. It is simulation
    // time, so two moves between physics steps also have 0 between them.
    const float elapsed = m_LastMoveTime > 0.0 ? static_cast<float>(now - m_LastMoveTime) : 0.0f;
    m_LastMoveTime = now;
    const uint8_t flags = m_Controller->move(ToKit(displacement), m_MinMoveDistance, elapsed, filters);

    // The hits go to the scripts; a handler may take the controller away.
    const bool disallowed = IsImmediateDestroyDisallowed();
    // The previous setting is put back on both ways out, so a Move nested in a handler does not
    // lift the outer one's protection.
    SetDisallowImmediateDestroy(true);
    const std::vector<ControllerHitRecord> hits = g_Controllers.report.Take();
    const InstanceID self = GetInstanceID();
    for (const ControllerHitRecord& hit : hits)
    {
        const WellKnownScriptingClasses* known = GetWellKnownScriptingClasses();
        ScriptingClassPtr hitClass = known != nullptr ? known->controllerColliderHit : nullptr;
        if (hitClass != nullptr)
        {
            ScriptingControllerColliderHit fields;
            fields.controller = GetScriptingWrapper(this);
            fields.collider = GetScriptingWrapper(hit.collider);
            fields.point = hit.point;
            fields.normal = hit.normal;
            fields.moveDirection = hit.moveDirection;
            fields.moveLength = hit.moveLength;
            fields.push = 0;
            MessageData data;
            data.SetScriptObject(ScriptingObjectNewWithData(hitClass, &fields, sizeof(fields)));
            SendMessage(kMessageOnControllerColliderHit, data);
        }
        // Checked after each message, because the next hit and the code below need the controller.
        // Leaving here keeps the former collision flags and velocity, and the Transform is not
        // written.
        if (FindLoadedObject(self) == nullptr || m_Controller == nullptr)
        {
            SetDisallowImmediateDestroy(disallowed);
            return flags;
        }
    }
    SetDisallowImmediateDestroy(disallowed);
    m_CollisionFlags = flags;
    // Landing ends the fall; otherwise AnimatorMove would go on adding gravity while the character
    // stands on the ground. Upward speed is kept.
    if ((flags & physx::PxControllerCollisionFlag::eCOLLISION_DOWN) && m_VerticalSpeed < 0.0f)
        m_VerticalSpeed = 0.0f;
    const physx::PxExtendedVec3 end = m_Controller->getPosition();
    const TimeManager* time = GetTimeManagerPtr();
    const float inverseFrame = time != nullptr ? time->GetInvDeltaTime() : 0.0f;
    // Measured from the distance actually covered, so a blocked move shows a lower speed: 0.1
    // units in a 0.02 s frame give 5. With several moves in a frame, the last one's value remains.
    m_Velocity = Vector3f(float(end.x - start.x), float(end.y - start.y), float(end.z - start.z)) * inverseFrame;

    // The Transform follows the capsule's centre; the write does not come back as a transform change.
    if (Transform* transform = GetTransformPtr())
    {
        const Vector3f target(float(end.x), float(end.y), float(end.z));
        // WorldCenter still uses the Transform as it was before the move, so the difference is the
        // step to make. With the Transform at the origin, m_Center (0, 1, 0) and the capsule
        // ending at (2, 1, 0), the new position is (2, 0, 0).
        const Vector3f position = target - WorldCenter() + transform->GetPosition();
        const bool messages = HasEngineMessageTable();
        // If the message came through, TransformChanged would reset m_VerticalSpeed on each move
        // and falling could not speed up. Support is switched for the whole class, so it has to be
        // turned on again right after the write.
        if (messages)
            GetMessageHandler().SetMessageSupport(kClassID, kMessageOnTransformChanged.m_Index, false);
        transform->SetPosition(position);
        if (messages)
            GetMessageHandler().SetMessageSupport(kClassID, kMessageOnTransformChanged.m_Index, true);
    }
    return flags;
}

void CharacterController::AnimatorMove(AnimatorMoveData& data)
{
    if (!m_Enabled)
        return;
    const TimeManager* time = GetTimeManagerPtr();
    const float dt = time != nullptr ? time->GetDeltaTime() : 0.0f;
    const PhysicsManager* manager = GetPhysicsManagerPtr();
    const Vector3f gravity = manager != nullptr ? manager->GetGravity() : Vector3f(0, -9.81f, 0);
    // Falling speed builds up from call to call; Move resets it on ground contact and
    // TransformChanged on a teleport.
    m_VerticalSpeed += dt * gravity.y;
    const float w = std::clamp(data.gravityWeight, 0.0f, 1.0f);
    Vector3f displacement = data.deltaPosition;
    // Blends falling with the animation's own vertical motion. With dt 0.02, a speed of -1, weight
    // 0.5 and an animated 0.1, this gives -0.01 + 0.05 = 0.04. Weight 0 follows the animation
    // alone, weight 1 gravity alone.
    displacement.y = dt * m_VerticalSpeed * w + data.deltaPosition.y * (1.0f - w);
    Move(displacement);
    // Move writes the position but not the rotation, so the animated rotation is applied here,
    // unswept.
    if (Transform* transform = GetTransformPtr())
        transform->SetRotation(data.rotation);
    // Reports back through the message's data that the motion was used; a disabled controller
    // returns earlier and leaves the flag as it was.
    data.applied = true;
}

void RegisterCharacterControllerClass()
{
    ReplacePlaceholderClass(CharacterController::kClassID, &RegisterClass_CharacterController);
}
