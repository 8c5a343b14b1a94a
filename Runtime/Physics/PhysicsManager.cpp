/*
 * Owns the process's kit objects and drives them through the frame. A fixed step logs deferred
 * errors, saves poses, updates wheel vehicles, steps the scene, writes poses back to Transforms
 * and then sends messages. The kit's contact, trigger and joint callbacks gather records during
 * the step, and ProcessReports delivers them afterwards, when handlers may change the scene.
 * InitializePhysics must come first: it creates the kit and places the player loop hooks that lead
 * to the manager. Scenes, vehicles and ray buffers share the g_Physics block, while ray queries
 * pass through CastFilter.
 */
#include "Runtime/Physics/PhysicsManager.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "Platform/PhysX/PxPhysicsAPI.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Dynamics/RaycastHit.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Misc/PhysicsHelpers.h"
#include "Runtime/Physics/Joint.h"
#include "Runtime/Physics/MeshCollider.h"
#include "Runtime/Physics/SceneQueries.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/GlobalCallbacks.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Physics/CharacterController.h"
#include "Runtime/Physics/Cloth.h"
#include "Runtime/SkinnedMesh/SkinnedMeshRenderer.h"
#include "Runtime/Physics/Collider.h"
#include "Runtime/Physics/PhysicMaterial.h"
#include "Runtime/Physics/PhysicsConversions.h"
#include "Runtime/Physics/PhysicsKitCallbacks.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialize/ConvertingReadTransfer.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Transform/Transform.h"

IMPLEMENT_REGISTER_CLASS(PhysicsManager, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(PhysicsManager)

namespace
{
// The process's kit objects: made by InitializePhysics, gone after CleanupPhysics.
struct PhysicsGlobals
{
    // Foundation, physics, cooking and scene are created in this order. CleanupPhysics releases
    // the scene first and the foundation last, because the others are built on it.
    physx::PxFoundation* foundation = nullptr;
    physx::PxPhysics* physics = nullptr;
    physx::PxCooking* cooking = nullptr;
    physx::PxScene* scene = nullptr;
    // Null until CreateClothScene is called, and null again once UpdateClothScene finds no cloth
    // actors left.
    physx::PxScene* clothScene = nullptr;
    // Outlives a scene rebuild: CreateKitScene sets its values again and does not create a second
    // one.
    physx::PxMaterial* builtinMaterial = nullptr;
    // Wheel vehicles: the vehicle list, one {results, count} pair each, the
    // dirty indices and their bits, the wheels in all (a multiple of 4) and
    // the suspension ray casts' scratch block (results and hits per wheel).
    std::vector<physx::PxVehicleNoDrive*> vehicles;
    // Runs parallel to vehicles, so entry i belongs to vehicle i and both lists must grow, shrink
    // and swap together. The pointers are the ones given to AddVehicle; nothing here frees them.
    std::vector<std::pair<void*, int>> wheelQueryResults;
    // The list gives the update its work without a scan, and the bits keep an index from being
    // listed twice. An index whose bit was cleared in the meantime is skipped.
    std::vector<int> dirtyVehicles;
    std::vector<bool> dirtyBits;
    int totalWheelCount = 0;
    // Number of entries in each of the two scratch arrays below. UpdateWheelVehicles compares it
    // with the wheel total to decide when they must grow.
    int raycastCapacity = 0;
    std::vector<physx::PxRaycastQueryResult> raycastResults;
    std::vector<physx::PxRaycastHit> raycastHits;
    physx::PxBatchQuery* raycastBatch = nullptr;
    // The wheel-query-result list in the kit's records, refilled each step.
    std::vector<physx::PxVehicleWheelQueryResult> wheelQueryList;
};
PhysicsGlobals g_Physics;

// The suspension ray casts' batch over the scratch block, with the vehicle pre-filter.
physx::PxQueryHitType::Enum VehicleRaycastShader(physx::PxFilterData query, physx::PxFilterData shape, const void*,
                                                 uint32_t, uint32_t&)
{
    // The pre-filter answers 0 or 2, which are the kit's values for no hit and a blocking hit.
    return static_cast<physx::PxQueryHitType::Enum>(VehicleRaycastPreFilter(query, shape));
}

// The batch keeps raw pointers into the scratch arrays, so it must be made again whenever they are
// reallocated. Without a scene or with empty arrays it stays null, and UpdateWheelVehicles then
// skips the casts.
void CreateVehicleRaycastBatch()
{
    if (g_Physics.raycastBatch != nullptr)
        g_Physics.raycastBatch->release();
    g_Physics.raycastBatch = nullptr;
    if (g_Physics.scene == nullptr || g_Physics.raycastResults.empty())
        return;
    physx::PxBatchQueryDesc desc;
    desc.preFilterShader = &VehicleRaycastShader;
    desc.queryMemory.userRaycastResultBuffer = g_Physics.raycastResults.data();
    desc.queryMemory.raycastResultBufferSize = static_cast<uint32_t>(g_Physics.raycastResults.size());
    desc.queryMemory.userRaycastTouchBuffer = g_Physics.raycastHits.data();
    desc.queryMemory.raycastTouchBufferSize = static_cast<uint32_t>(g_Physics.raycastHits.size());
    g_Physics.raycastBatch = g_Physics.scene->createBatchQuery(desc);
}

void AllocateVehicleRaycastBlock(int wheels)
{
    g_Physics.raycastCapacity = wheels;
    // Assigning may move the storage the present batch points into; the batch is therefore
    // replaced before anything can cast with it.
    g_Physics.raycastResults.assign(static_cast<size_t>(wheels), physx::PxRaycastQueryResult());
    g_Physics.raycastHits.assign(static_cast<size_t>(wheels), physx::PxRaycastHit());
    CreateVehicleRaycastBatch();
}

void MarkVehicleDirty(int index)
{
    auto& bits = g_Physics.dirtyBits;
    // Vehicle indices can pass the 256 bits set up with the scene, so the bits grow on demand.
    // Index 300 makes the size 301.
    if (static_cast<size_t>(index) >= bits.size())
        bits.resize(static_cast<size_t>(index) + 1, false);
    if (bits[static_cast<size_t>(index)])
        return;
    bits[static_cast<size_t>(index)] = true;
    g_Physics.dirtyVehicles.push_back(index);
}

// Word 2's upper half := the vehicle's tag, the lower half kept.
physx::PxFilterData Tagged(physx::PxFilterData data, int index)
{
    // The tag is the index plus one, which leaves 0 to mean no vehicle. Index 4 with a lower half
    // of 0x0010 gives 0x00050010.
    data.word2 = (static_cast<uint32_t>(index + 1) << 16) | (data.word2 & 0xFFFFu);
    return data;
}

const physx::PxTolerancesScale kTolerances;

class PhysXRaycast;
PhysXRaycast* g_Raycast = nullptr;
}  // namespace

// ---- query filters
CastFilter::CastFilter(int hitType, const physx::PxRigidActor* ignoredActor, uint32_t layerMask, bool blocking)
    : m_HitType(hitType), m_IgnoredActor(ignoredActor), m_LayerMask(layerMask), m_Blocking(blocking)
{
    const PhysicsManager* manager = GetPhysicsManagerPtr();
    // With no manager there is no setting to ask, and triggers count as hits.
    m_HitTriggers = manager == nullptr || manager->GetRaycastsHitTriggers();
}

physx::PxQueryHitType::Enum CastFilter::preFilter(const physx::PxFilterData& query, const physx::PxShape* shape,
                                                  const physx::PxRigidActor* actor)
{
    // A shape without user data has no collider to report. The ignored actor is compared only when
    // one was given, since a null there means nothing is ignored.
    if (shape == nullptr || shape->userData == nullptr || (m_IgnoredActor != nullptr && actor == m_IgnoredActor))
        return physx::PxQueryHitType::eNONE;
    if (!m_HitTriggers && (shape->getFlags() & physx::PxShapeFlag::eTRIGGER_SHAPE))
        return physx::PxQueryHitType::eNONE;
    const physx::PxFilterData data = shape->getQueryFilterData();
    const uint32_t layer = data.word0 & 0xFFu;
    // The layer comes from a whole byte and may exceed 31. The range test has to stand before the
    // shift, which is undefined for 32 or more.
    if (layer >= 32 || !(m_LayerMask & (1u << layer)) || PairIgnored(query, data))
        return physx::PxQueryHitType::eNONE;
    // A blocking answer ends the ray at the nearest shape. A touching answer lets the query go on
    // and collect the shapes behind it.
    return m_Blocking ? physx::PxQueryHitType::eBLOCK : physx::PxQueryHitType::eTOUCH;
}

// For accepted hits the answer is the type given to the constructor: Raycast passes the blocking
// type and RaycastAll the touching one.
physx::PxQueryHitType::Enum CastFilter::postFilter(const physx::PxFilterData&, const physx::PxRaycastHit& hit)
{
    // A ray that starts inside a shape does not report that shape.
    return hit.distance > 0.0f ? static_cast<physx::PxQueryHitType::Enum>(m_HitType) : physx::PxQueryHitType::eNONE;
}

RaycastCallback::RaycastCallback(physx::PxRaycastHit* buffer, uint32_t size, std::vector<RaycastHit>& results)
    : physx::PxHitCallback<physx::PxRaycastHit>(buffer, size), m_Results(results)
{
}

// The kit hands over touches in portions when its buffer fills, so a query can return more hits
// than the buffer holds. Hits are appended to whatever the caller's vector already contains.
bool RaycastCallback::processTouches(const physx::PxRaycastHit* touches, uint32_t count)
{
    m_Results.reserve(m_Results.size() + count);
    for (uint32_t i = 0; i < count; ++i)
        m_Results.push_back(ConvertRaycastHit(touches[i]));
    // Returning false would end the query after this portion.
    return true;
}

// ---- the batched casts of particle collision
namespace
{
// Both the size of the batch's temporary arrays and the limit given to the overlap query. The two
// uses must stay equal, or the query could write past the arrays.
constexpr uint32_t kBatchShapes = 256;

struct ShapeBounds
{
    Vector3f center;
    Vector3f extent;
};

bool BoxesOverlap(const Vector3f& centerA, const Vector3f& extentA, const ShapeBounds& b)
{
    // Boxes that just touch count as overlapping: centers 3 apart with extents 1 and 2 pass. A NaN
    // coordinate fails the comparison, so such a pair is dropped.
    return std::fabs(centerA.x - b.center.x) <= extentA.x + b.extent.x &&
           std::fabs(centerA.y - b.center.y) <= extentA.y + b.extent.y &&
           std::fabs(centerA.z - b.center.z) <= extentA.z + b.extent.z;
}
}  // namespace

uint32_t OverlapBoxTouches(physx::PxScene& scene, const MinMaxAABB& bounds, uint32_t layerMask, bool approximate,
                           physx::PxOverlapHit* touches)
{
    const Vector3f center = bounds.GetCenter(), half = bounds.GetExtent();
    // The filter answers with touches, not blocks, so that the query collects the shapes in the
    // box and does not stop at one of them.
    CastFilter filter(1, nullptr, layerMask, false);
    // An approximate query leaves out dynamic actors and sees static ones only.
    const uint32_t flags = physx::PxQueryFlag::ePREFILTER | physx::PxQueryFlag::eSTATIC |
                           (approximate ? 0u : static_cast<uint32_t>(physx::PxQueryFlag::eDYNAMIC));
    return scene.overlap(physx::PxBoxGeometry(half.x, half.y, half.z), physx::PxTransform(ToKit(center)), touches,
                         kBatchShapes, physx::PxFilterData(), &filter, flags);
}

// Writes one box per touch at the same index, and RaycastShapes relies on that pairing. Both
// output arrays need room for count entries.
void ComputeShapeWorldBounds(const physx::PxOverlapHit* touches, uint32_t count, Vector3f* centers, Vector3f* extents)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        const physx::PxShape* shape = touches[i].shape;
        const physx::PxRigidActor* actor = shape != nullptr ? shape->getActor() : nullptr;
        if (actor == nullptr)
        {
            // The entry is still filled to keep the indices aligned. RaycastShapes passes over a
            // shape with no actor by its own test.
            centers[i] = extents[i] = Vector3f(0, 0, 0);
            continue;
        }
        // The shape's world pose is its local pose carried through the actor's: the local offset
        // is rotated and then added. RaycastShapes composes the pose in the same way, so box and
        // exact test agree.
        const physx::PxTransform actorPose = actor->getGlobalPose(), local = shape->getLocalPose();
        const Quaternionf rotation = FromKit(actorPose.q);
        const Vector3f position = FromKit(actorPose.p) + RotateVectorByQuat(rotation, FromKit(local.p));
        // An inflation of 1 asks for the box itself with no enlargement.
        const physx::PxBounds3 box = physx::PxGeometryQuery::getWorldBounds(
            shape->getGeometry().any(), ToKit(position, rotation * FromKit(local.q)), 1.0f);
        centers[i] = (FromKit(box.minimum) + FromKit(box.maximum)) * 0.5f;
        // The small margin gives a flat shape some thickness and absorbs rounding, so the box test
        // does not reject a ray that the exact test would accept.
        extents[i] = (FromKit(box.maximum) - FromKit(box.minimum)) * 0.5f + Vector3f(1e-5f, 1e-5f, 1e-5f);
    }
}

// Finds the nearest solid shape along one ray, with a cheap box test before the exact cast. The
// direction must have unit length. When the result is false, out has not been written.
bool RaycastShapes(const physx::PxOverlapHit* touches, const Vector3f* centers, const Vector3f* extents,
                   uint32_t count, const Vector3f& origin, const Vector3f& direction, float length, uint32_t ray,
                   ParticleRayHit& out)
{
    // The ray's own box is centered on the middle of the segment. From x 0 along +x with length 4,
    // the center is x 2 and the extent 2 plus the margin.
    const Vector3f halfRay = direction * (length * 0.5f);
    const Vector3f rayCenter = origin + halfRay;
    const Vector3f rayExtent(std::fabs(halfRay.x) + 1e-5f, std::fabs(halfRay.y) + 1e-5f, std::fabs(halfRay.z) + 1e-5f);
    float best = std::numeric_limits<float>::infinity();
    for (uint32_t i = 0; i < count; ++i)
    {
        const physx::PxShape* shape = touches[i].shape;
        if (shape == nullptr || !BoxesOverlap(rayCenter, rayExtent, ShapeBounds{centers[i], extents[i]}))
            continue;
        const physx::PxRigidActor* actor = shape->getActor();
        if (actor == nullptr)
            continue;
        const physx::PxTransform actorPose = actor->getGlobalPose(), local = shape->getLocalPose();
        const Quaternionf rotation = FromKit(actorPose.q);
        const Vector3f position = FromKit(actorPose.p) + RotateVectorByQuat(rotation, FromKit(local.p));
        physx::PxRaycastHit hit;
        if (physx::PxGeometryQuery::raycast(ToKit(origin), ToKit(direction), shape->getGeometry().any(),
                                            ToKit(position, rotation * FromKit(local.q)), length,
                                            physx::PxHitFlag::ePOSITION | physx::PxHitFlag::eNORMAL, 1, &hit) == 0)
            continue;
        // Squared distances order hits just as plain ones do, without a root. The negated
        // comparison also drops a NaN, and of two equal hits the earlier shape stays.
        const float d = SqrMagnitude(FromKit(hit.position) - origin);
        if (!(d < best))
            continue;
        auto* collider = static_cast<Collider*>(shape->userData);
        // A trigger is passed over before best changes, so a solid shape behind it can still be
        // the answer.
        if (collider == nullptr || (collider->SupportsIsTrigger() && collider->GetIsTrigger()))
            continue;
        out.rayIndex = ray;
        out.point = FromKit(hit.position);
        out.normal = FromKit(hit.normal);
        out.colliderInstanceID = collider->GetInstanceID();
        const auto* body = static_cast<const Rigidbody*>(actor->userData);
        // An actor with no Rigidbody behind it reports the collider's ID in both fields.
        out.bodyInstanceID = body != nullptr ? body->GetInstanceID() : collider->GetInstanceID();
        best = d;
    }
    // The starting infinity is still there when no shape was accepted.
    return std::isfinite(best);
}

namespace
{
// The ray casts of the rest of the engine (IRaycast): the manager's, and the
// batched casts over the scene's query snapshot, which only read the scene.
class PhysXRaycast final : public IRaycast
{
public:
    // Gathers the shapes near the whole batch once, then tests each ray against that short list.
    // The result is the number of hits written, at most one per ray and packed without gaps, so
    // hits needs room for count entries and rayIndex tells which ray each belongs to.
    size_t BatchRaycast(const ParticleRay* rays, size_t count, ParticleRayHit* hits, uint32_t layerMask,
                        bool approximate) override
    {
        physx::PxScene* scene = GetKitScene();
        if (scene == nullptr || rays == nullptr || count == 0 || hits == nullptr)
            return 0;
        MinMaxAABB bounds = CalculateSegmentBatchBounds(rays, count);
        bounds.Expand(1e-5f);
        const Vector3f low = bounds.GetMin(), high = bounds.GetMax();
        // One sum tests six coordinates at once, because an infinite or NaN member makes the total
        // not finite. A single bad ray therefore makes the whole batch return 0.
        if (!std::isfinite(low.x + low.y + low.z + high.x + high.y + high.z))
            return 0;
        // The batch's temporary arrays (the shapes the batch box meets and their bounds), from the
        // calling thread's temporary memory.
        const size_t bytes = kBatchShapes * (sizeof(physx::PxOverlapHit) + 2 * sizeof(Vector3f));
        // The destructor frees the block on every way out, including the early return when no
        // shape is found.
        struct TemporaryBlock
        {
            void* memory;
            ~TemporaryBlock() { FreeWithLabel(memory, kMemTempAlloc); }
        } block{AllocateWithLabel(bytes, 16, kMemTempAlloc, kAllocateOptionNone, "", __LINE__)};
        auto* touches = static_cast<physx::PxOverlapHit*>(block.memory);
        // The one block holds the touches first, then the centers, then the extents, with
        // kBatchShapes entries each. The byte count above must change together with this layout.
        Vector3f* centers = reinterpret_cast<Vector3f*>(touches + kBatchShapes);
        Vector3f* extents = centers + kBatchShapes;
        const uint32_t found = OverlapBoxTouches(*scene, bounds, layerMask, approximate, touches);
        if (found == 0)
            return 0;
        ComputeShapeWorldBounds(touches, found, centers, extents);
        size_t written = 0;
        for (size_t j = 0; j < count; ++j)
        {
            const ParticleRay& ray = rays[j];
            const Vector3f delta = ray.to - ray.from;
            const float length = Magnitude(delta);
            // A segment this short has no dependable direction to divide out. The negated test
            // also catches a NaN length.
            if (!(length > 1e-6f) || !std::isfinite(length))
                continue;
            ParticleRayHit hit;
            if (RaycastShapes(touches, centers, extents, found, ray.from, delta / length, length,
                              static_cast<uint32_t>(j), hit))
                hits[written++] = hit;
        }
        return written;
    }
    bool Raycast(const Ray& ray, float distance, uint32_t layerMask, RaycastHit& hit) override
    {
        PhysicsManager* manager = GetPhysicsManagerPtr();
        return manager != nullptr && manager->Raycast(ray, distance, layerMask, hit);
    }
    void RaycastAll(const Ray& ray, float distance, uint32_t layerMask, std::vector<RaycastHit>& hits) override
    {
        if (PhysicsManager* manager = GetPhysicsManagerPtr())
            manager->RaycastAll(ray, distance, layerMask, hits);
    }
    GameObject* GetHitGameObject(const RaycastHit& hit) override
    {
        auto* collider = static_cast<Collider*>(hit.collider);
        if (collider == nullptr)
            return nullptr;
        // A hit on a compound body belongs to the object that carries the Rigidbody. The
        // collider's own object is the answer only when no body is attached.
        if (Rigidbody* body = collider->GetAttachedRigidbody())
            return body->GetGameObjectPtr();
        return collider->GetGameObjectPtr();
    }
};

void FixedUpdateHook()
{
    // The manager is looked up on each call because the hooks are installed with the kit, whether
    // or not a manager is in the context.
    if (auto* manager = static_cast<PhysicsManager*>(GetManagerFromContext(kPhysicsManager)))
        manager->FixedUpdate();
}
void InterpolateHook()
{
    if (auto* manager = static_cast<PhysicsManager*>(GetManagerFromContext(kPhysicsManager)))
        manager->Interpolate();
}
void ResetInterpolatedPosesHook()
{
    if (auto* manager = static_cast<PhysicsManager*>(GetManagerFromContext(kPhysicsManager)))
        manager->ResetInterpolatedPoses();
}
void TimeScaleZeroHook() {}
void ClothHook()
{
    if (auto* manager = static_cast<PhysicsManager*>(GetManagerFromContext(kPhysicsManager)))
    {
        // UpdateClothScene fills m_ClothSkinning and FinishClothSkinning consumes and clears it,
        // so the order matters.
        manager->UpdateClothScene();
        manager->FinishClothSkinning();
    }
}

void SetKitTransform(Transform& transform, const physx::PxTransform& pose)
{
    transform.SetPositionAndRotation(FromKit(pose.p), FromKit(pose.q));
}

// Class 55's initialisation: its class record, then the kit.
void InitializePhysicsManagerClass()
{
    PhysicsManager::InitializeClass();
    InitializePhysics();
}

}  // namespace

// Class 55 with InitializePhysics and CleanupPhysics as its initialisation and clean-up.
void RegisterPhysicsManagerClassWithKit()
{
    RegisterClass(PhysicsManager::kClassID, &InitializePhysicsManagerClass, nullptr, nullptr, &CleanupPhysics);
}

physx::PxPhysics* GetKitPhysics()
{
    return g_Physics.physics;
}
physx::PxScene* GetKitScene()
{
    return g_Physics.scene;
}
physx::PxCooking* GetKitCooking()
{
    return g_Physics.cooking;
}
physx::PxMaterial* GetDefaultKitMaterial()
{
    physx::PxMaterial* material = nullptr;
    // Asks the kit for the first material it lists. CreateKitScene makes the built-in one during
    // initialisation, before assets can create theirs. The result is null without a kit.
    if (g_Physics.physics != nullptr)
        g_Physics.physics->getMaterials(&material, 1, 0);
    return material;
}
bool IsJointVisualizationEnabled()
{
    return false;
}

PhysicsManager* GetPhysicsManagerPtr()
{
    return static_cast<PhysicsManager*>(GetManagerFromContext(kPhysicsManager));
}
PhysicsManager& GetPhysicsManager()
{
    // Dereferences without a test: use it only where a manager is known to be in the context, and
    // the pointer form elsewhere.
    return *GetPhysicsManagerPtr();
}

// Brings the kit up in dependency order. A return after a failed creation leaves the physics
// pointer null, which is what users of GetKitPhysics test for.
void InitializePhysics()
{
    RegisterRenamedField("PhysicsManager", "m_BounceTreshold", "m_BounceThreshold");
    if (g_Raycast == nullptr)
        g_Raycast = new PhysXRaycast();
    // Registered before the kit exists: until then the manager's queries find no physics object
    // and report no hit.
    SetIRaycast(g_Raycast);
    g_Physics.foundation =
        physx::PxCreateFoundation(physx::PX_PHYSICS_VERSION, GetNovodexAllocator(), GetErrorStream());
    if (g_Physics.foundation == nullptr)
    {
        LogMessage("Couldn't load physics", 0, "", __LINE__, kLogModeFatal);
        return;
    }
    g_Physics.physics = physx::PxCreatePhysics(physx::PX_PHYSICS_VERSION, *g_Physics.foundation, kTolerances);
    if (g_Physics.physics == nullptr)
    {
        LogMessage("Couldn't load physics", 0, "", __LINE__, kLogModeFatal);
        return;
    }
    if (!physx::PxInitExtensions(*g_Physics.physics))
        LogMessage("PxInitExtensions failed!", 0, "", __LINE__, kLogModeFatal);
    physx::PxCookingParams params(kTolerances);
    params.targetPlatform = 3;
    // The cooking lengths follow the tolerance scale, the second one by its square because it is
    // an area. A scale length of 1 gives 0.025 and 0.06.
    params.skinWidth = 0.025f * kTolerances.length;
    params.areaTestEpsilon = 0.06f * kTolerances.length * kTolerances.length;
    g_Physics.cooking = physx::PxCreateCooking(physx::PX_PHYSICS_VERSION, *g_Physics.foundation, params);
    physx::PxInitVehicleSDK(*g_Physics.physics);
    // The scene comes before the controller manager, which lives on it. Adaptive force starts off,
    // as in a new manager; RebuildSceneIfEmpty passes the loaded setting.
    CreateKitScene(false);
    CreateControllerManager();

    PlayerLoopCallbacks& callbacks = GetPlayerLoopCallbacks();
    callbacks.slots[kPhysicsFixedUpdate] = &FixedUpdateHook;
    callbacks.slots[kPhysicsInterpolate] = &InterpolateHook;
    callbacks.slots[kPhysicsTimeScaleZero] = &TimeScaleZeroHook;
    callbacks.slots[kPhysicsClothUpdate] = &ClothHook;
    callbacks.slots[kPhysicsSyncTransforms] = &ResetInterpolatedPosesHook;
    // CleanupPhysics leaves this registration in place, so the test keeps a second initialisation
    // from adding it twice. Without a kit the callback returns at once.
    if (!GetGlobalCallbacks().didUnloadUnusedAssets.IsRegistered(&RebuildSceneIfEmpty))
        GetGlobalCallbacks().didUnloadUnusedAssets.Register(&RebuildSceneIfEmpty);
}

void CleanupPhysics()
{
    // Another module may have taken the slot since: only ours is withdrawn.
    if (GetIRaycast() == g_Raycast)
        SetIRaycast(nullptr);
    delete g_Raycast;
    g_Raycast = nullptr;
    PlayerLoopCallbacks& callbacks = GetPlayerLoopCallbacks();
    for (PlayerLoopSlot slot :
         {kPhysicsFixedUpdate, kPhysicsInterpolate, kPhysicsTimeScaleZero, kPhysicsClothUpdate, kPhysicsSyncTransforms})
        callbacks.slots[slot] = nullptr;
    if (g_Physics.physics != nullptr)
    {
        // Kit materials are released while the physics object that made them still exists. The
        // assets stay and hold null afterwards.
        ReleasePhysicMaterialsKit();
        // Taken off before actors and shapes go, so that their removal sends no reports to a
        // manager.
        g_Physics.scene->setSimulationEventCallback(nullptr, 0);
        ReleaseControllerManager();
        ReleaseKitScene();
        g_Physics.vehicles.shrink_to_fit();
        g_Physics.wheelQueryResults.shrink_to_fit();
        g_Physics.dirtyVehicles.shrink_to_fit();
        if (g_Physics.cooking != nullptr)
            g_Physics.cooking->release();
        // The extensions and the vehicle module were opened on the physics object and are closed
        // before it is released.
        physx::PxCloseExtensions();
        physx::PxCloseVehicleSDK();
        g_Physics.physics->release();
    }
    if (g_Physics.foundation != nullptr)
        g_Physics.foundation->release();
    // Puts null in each pointer, so the accessors answer null and a later InitializePhysics starts
    // from a clean block.
    g_Physics = PhysicsGlobals();
}

// Needs the physics object. It sets default gravity; the manager's own gravity and bounce
// threshold arrive through its OnAfterLoad.
void CreateKitScene(bool adaptiveForce)
{
    physx::PxPhysics& physics = *g_Physics.physics;
    physx::PxSceneDesc desc(physics.getTolerancesScale());
    desc.gravity = physx::PxVec3(0, -9.81f, 0);
    desc.filterShader = &PairFilterShader;
    desc.cpuDispatcher = &GetPhysxJobDispatcher();
    desc.flags = physx::PxSceneFlag::eENABLE_CCD | (adaptiveForce ? static_cast<uint32_t>(physx::PxSceneFlag::eADAPTIVE_FORCE) : 0u);
    g_Physics.scene = physics.createScene(desc);
    g_Physics.scene->setGravity(physx::PxVec3(0, -9.81f, 0));
    g_Physics.clothScene = nullptr;
    if (g_Physics.builtinMaterial == nullptr)
        g_Physics.builtinMaterial = physics.createMaterial(1.0f, 1.0f, 0.01f);
    else
    {
        // The material may hold values copied from the default asset, so a rebuilt scene starts
        // again from the same numbers as a first one.
        g_Physics.builtinMaterial->setStaticFriction(1.0f);
        g_Physics.builtinMaterial->setDynamicFriction(1.0f);
        g_Physics.builtinMaterial->setRestitution(0.01f);
    }
    g_Physics.vehicles.reserve(256);
    g_Physics.wheelQueryResults.reserve(256);
    g_Physics.dirtyVehicles.reserve(256);
    g_Physics.dirtyBits.assign(256, false);
    g_Physics.totalWheelCount = 0;
    // Comes after the scene is stored, because the batch query is created from that scene.
    AllocateVehicleRaycastBlock(128);
}

void ReleaseKitScene()
{
    // The batch belongs to the scene and points into the arrays cleared next, so it goes before
    // both.
    if (g_Physics.raycastBatch != nullptr)
        g_Physics.raycastBatch->release();
    g_Physics.raycastBatch = nullptr;
    g_Physics.raycastResults.clear();
    g_Physics.raycastResults.shrink_to_fit();
    g_Physics.raycastHits.clear();
    g_Physics.raycastHits.shrink_to_fit();
    g_Physics.raycastCapacity = 0;
    g_Physics.vehicles.clear();
    g_Physics.wheelQueryResults.clear();
    g_Physics.dirtyVehicles.clear();
    g_Physics.dirtyBits.clear();
    g_Physics.totalWheelCount = 0;
    if (g_Physics.clothScene != nullptr)
    {
        // Waits for a step that may still be running before the scene is released.
        g_Physics.clothScene->fetchResults(true);
        g_Physics.clothScene->release();
        g_Physics.clothScene = nullptr;
    }
    if (g_Physics.scene != nullptr)
    {
        g_Physics.scene->release();
        g_Physics.scene = nullptr;
    }
}

physx::PxScene* GetClothScene()
{
    return g_Physics.clothScene;
}

physx::PxScene* CreateClothScene()
{
    // The first caller creates the scene and later ones get the same one. Without a kit the result
    // is null, so callers have to test it.
    if (g_Physics.clothScene != nullptr || g_Physics.physics == nullptr)
        return g_Physics.clothScene;
    physx::PxSceneDesc desc(g_Physics.physics->getTolerancesScale());
    desc.gravity = physx::PxVec3(0, 0, 0);
    desc.filterShader = &physx::PxDefaultSimulationFilterShader;
    desc.cpuDispatcher = &GetPhysxJobDispatcher();
    desc.flags = 0;
    g_Physics.clothScene = g_Physics.physics->createScene(desc);
    // The description starts with no gravity. The manager's gravity is copied once here, at
    // creation.
    if (g_Physics.clothScene != nullptr)
        if (PhysicsManager* manager = GetPhysicsManagerPtr())
            g_Physics.clothScene->setGravity(ToKit(manager->GetGravity()));
    return g_Physics.clothScene;
}

int GetVehicleCount()
{
    return static_cast<int>(g_Physics.vehicles.size());
}
int GetTotalWheelCount()
{
    return g_Physics.totalWheelCount;
}
bool IsVehicleDirty(int index)
{
    // An index that is negative or beyond the bits was never marked and counts as not dirty.
    return index >= 0 && static_cast<size_t>(index) < g_Physics.dirtyBits.size() &&
           g_Physics.dirtyBits[static_cast<size_t>(index)];
}
int GetVehicleRaycastCapacity()
{
    return g_Physics.raycastCapacity;
}

// Decides what a wheel's suspension ray may hit, and depends on the tags that UpdateWheelVehicles
// writes. Triggers, ignored layers and ignored pairs are passed through.
uint32_t VehicleRaycastPreFilter(const physx::PxFilterData& query, const physx::PxFilterData& shape)
{
    const uint32_t queryTag = query.word2 >> 16, shapeTag = shape.word2 >> 16;
    // Equal tags mean the ray met its own vehicle. Tag 0 is excluded because untagged shapes share
    // it and would otherwise all match one another.
    if (queryTag != 0 && queryTag == shapeTag)
        return 0;
    // The collider is recovered from words 1 and 3 of the shape's filter data, since this filter
    // receives no shape pointer.
    if (const Collider* collider = UnpackColliderHandle(shape.word1, shape.word3))
        if (collider->SupportsIsTrigger() && collider->GetIsTrigger())
            return 0;
    const PhysicsManager* manager = GetPhysicsManagerPtr();
    if ((manager != nullptr &&
         manager->LayersIgnored(static_cast<int>(query.word0 & 0xFFu), static_cast<int>(shape.word0 & 0xFFu))) ||
        PairIgnored(query, shape) || (query.word2 & 0x10u) || (shape.word2 & 0x10u))
        return 0;
    return 2;
}

void ReleasePhysicMaterialsKit()
{
    std::vector<Object*> materials;
    FindObjectsOfType(PhysicMaterial::kClassID, &materials);
    for (Object* material : materials)
        static_cast<PhysicMaterial*>(material)->ReleaseKitMaterial();
}

void RebuildSceneIfEmpty()
{
    if (g_Physics.physics == nullptr || g_Physics.scene == nullptr)
        return;
    if (PhysicsManager* manager = GetPhysicsManagerPtr())
        manager->ClearTriggerPairs();
    physx::PxScene& scene = *g_Physics.scene;
    // Ends a step that may be running, so the actor counts below are settled.
    scene.fetchResults(true);
    // One rigid actor, moving or static, is enough to keep the scene as it is.
    if (scene.getNbActors(physx::PxActorTypeSelectionFlag::eRIGID_DYNAMIC) != 0 ||
        scene.getNbActors(physx::PxActorTypeSelectionFlag::eRIGID_STATIC) != 0)
        return;
    std::vector<Object*> materials;
    FindObjectsOfType(PhysicMaterial::kClassID, &materials);
    // The list is kept for the reload further down, which gives each asset a kit material again.
    for (Object* material : materials)
        static_cast<PhysicMaterial*>(material)->ReleaseKitMaterial();
    PhysicsManager* manager = GetPhysicsManagerPtr();
    scene.setSimulationEventCallback(nullptr, 0);
    // The controller manager lives on the scene: made again on the new one when there was one.
    const bool controllers = GetControllerManager() != nullptr;
    // Whether a controller manager existed had to be asked just before this, since the release
    // removes the evidence.
    ReleaseControllerManager();
    ReleaseKitScene();
    CreateKitScene(manager != nullptr && manager->GetEnableAdaptiveForce());
    if (controllers)
        CreateControllerManager();
    if (manager != nullptr)
        g_Physics.scene->setSimulationEventCallback(manager, 0);
    // Each asset finds its kit pointer null and creates a new material from its stored values.
    for (Object* material : materials)
        material->OnAfterLoad(0);
    // Gives the new scene the manager's gravity and bounce threshold. With the materials back,
    // UpdateDefaultMaterial finds the default asset's kit material and leaves the built-in one
    // alone.
    if (manager != nullptr)
        manager->OnAfterLoad(0);
}

// ---- the manager
PhysicsManager::PhysicsManager(MemLabelId label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode), m_Gravity(0, -9.81f, 0), m_BounceThreshold(2.0f), m_SleepThreshold(0.005f),
      m_DefaultContactOffset(0.01f), m_SolverIterationCount(6), m_RaycastsHitTriggers(true),
      m_EnableAdaptiveForce(false), m_LayerCollisionMatrix(kLayerCount, 0xFFFFFFFFu)
{
    if (GetKitPhysics() != nullptr)
    {
        UpdateDefaultMaterial();
        if (physx::PxScene* scene = GetKitScene())
        {
            // Clears the slot and then takes it over, so the newest manager receives the reports
            // even if an older one was registered.
            scene->setSimulationEventCallback(nullptr, 0);
            scene->setSimulationEventCallback(this, 0);
        }
    }
    // Looked up once here; Interpolate returns early when the class is not registered.
    m_RigidbodyClassPresent = FindClassInfo(Rigidbody::kClassID) != nullptr;
}

PhysicsManager::~PhysicsManager()
{
    m_Interpolation.clear();
    for (auto& list : m_DepthLists)
        list.clear();
    m_DeferredErrors.clear();
}

void PhysicsManager::CleanupBeforeDelete()
{
    m_Interpolation.clear();
    for (auto& list : m_DepthLists)
        list.clear();
    m_DeferredErrors.clear();
    // Only this manager's own registration goes: a newer manager may have taken the reports.
    if (GetKitScene() != nullptr && GetKitScene()->getSimulationEventCallback(0) == this)
        GetKitScene()->setSimulationEventCallback(nullptr, 0);
    GlobalGameManager::CleanupBeforeDelete();
}

// Pushes stored values into the present scene. It also runs after a scene rebuild, where the new
// scene knows none of them.
void PhysicsManager::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    if (physx::PxScene* scene = GetKitScene())
    {
        scene->setGravity(ToKit(m_Gravity));
        scene->setBounceThresholdVelocity(m_BounceThreshold);
    }
    if (GetManagerFromContext(kPhysicsManager) != nullptr)
        UpdateDefaultMaterial();
}

void PhysicsManager::Reset()
{
    Super::Reset();
    // Without a kit the fields keep their present values.
    if (GetKitPhysics() == nullptr)
        return;
    m_Gravity = Vector3f(0, -9.81f, 0);
    m_BounceThreshold = 2.0f;
    // A set bit means the two layers collide, so full words let every layer meet every other.
    m_LayerCollisionMatrix.assign(kLayerCount, 0xFFFFFFFFu);
    m_SolverIterationCount = 6;
    m_StayPairs.clear();
    m_WaitingPairs.clear();
}

template<class TransferFunction>
void PhysicsManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Gravity, "m_Gravity", kPlainEditorMask);
    transfer.Transfer(m_DefaultMaterial, "m_DefaultMaterial", kPlainEditorMask);
    transfer.Transfer(m_BounceThreshold, "m_BounceThreshold", kPlainEditorMask);
    // Goes through a local: writing stores the current value, and reading can decide afterwards
    // whether to accept what came in. The contact offset and the iteration count work the same
    // way.
    float sleepThreshold = m_SleepThreshold;
    transfer.Transfer(sleepThreshold, "m_SleepThreshold");
    float contactOffset = m_DefaultContactOffset;
    transfer.Transfer(contactOffset, "m_DefaultContactOffset");
    int solverIterations = m_SolverIterationCount;
    transfer.Transfer(solverIterations, "m_SolverIterationCount");
    transfer.Transfer(m_RaycastsHitTriggers, "m_RaycastsHitTriggers");
    transfer.Transfer(m_EnableAdaptiveForce, "m_EnableAdaptiveForce");
    // Two one-byte flags precede the matrix, so the stream is brought back to its alignment before
    // the 32-bit words.
    transfer.Align();
    transfer.Transfer(m_LayerCollisionMatrix, "m_LayerCollisionMatrix");
    if constexpr (TransferFunction::IsReading())
    {
        const bool kitLoaded = GetKitPhysics() != nullptr;
        if (kitLoaded)
            m_SleepThreshold = sleepThreshold;
        // The setter refuses values that are not above zero, so a bad stored offset leaves the
        // previous one in place.
        SetDefaultContactOffset(contactOffset);
        // A stored 0 becomes 1 and 250 becomes 100.
        if (kitLoaded)
            m_SolverIterationCount = std::clamp(solverIterations, 1, 100);
        // The pair filter reads word a of any layer a: always 32 words.
        m_LayerCollisionMatrix.resize(kLayerCount, 0xFFFFFFFFu);
    }
}

void PhysicsManager::SetDefaultContactOffset(float offset)
{
    if (GetKitPhysics() == nullptr)
        return;
    // Written as a negation so that a NaN is refused together with zero and negative offsets.
    if (!(offset > 0.0f))
    {
        LogMessage("The default contact offset must be greater than zero", 0, "", __LINE__, kLogModeError);
        return;
    }
    m_DefaultContactOffset = offset;
}

bool PhysicsManager::LayersIgnored(int a, int b) const
{
    // Bit b of word a says whether the layers collide: with word 3 at 0xFFFFFFDF, bit 5 is clear
    // and (3, 5) is ignored. Only row a is read, so (a, b) and (b, a) agree only while both bits
    // are kept equal.
    if (a >= 0 && a < kLayerCount && b >= 0 && b < kLayerCount)
        return (m_LayerCollisionMatrix[static_cast<size_t>(a)] & (1u << b)) == 0;
    LogMessageFormat(kLogModeError, "", __LINE__, 0, "layer numbers must be between 0 and %d", kLayerCount - 1);
    // A layer out of range is logged and then treated as colliding.
    return false;
}

void PhysicsManager::SetDefaultMaterial(PhysicMaterial* material)
{
    // Stores the reference only. The kit's built-in material changes when the asset loads or
    // UpdateDefaultMaterial runs.
    m_DefaultMaterial = material;
}

// Prefers the default asset's kit material. Without one it sets the built-in material to the
// friction and bounce a fresh PhysicMaterial has, replacing the 1.0 and 0.01 from scene creation.
// Null only when the kit has no material to offer.
physx::PxMaterial* PhysicsManager::UpdateDefaultMaterial()
{
    if (PhysicMaterial* material = m_DefaultMaterial)
        if (material->GetKitMaterial() != nullptr)
            return material->GetKitMaterial();
    physx::PxMaterial* builtin = GetDefaultKitMaterial();
    if (builtin != nullptr)
    {
        builtin->setDynamicFriction(0.6f);
        builtin->setStaticFriction(0.6f);
        builtin->setRestitution(0.0f);
    }
    return builtin;
}

// ---- the frame
void PhysicsManager::FixedUpdate()
{
    TimeManager* time = GetTimeManagerPtr();
    // Without a time manager the step falls back to 0.02 seconds.
    const float dt = time != nullptr ? time->GetFixedDeltaTime() : 0.02f;
    // Problems colliders found while they were made, once each, with where they are.
    while (!m_DeferredErrors.empty())
    {
        DeferredColliderError& error = m_DeferredErrors.front();
        std::string details = GetHierarchyPathForMessage(error.collider);
        if (error.collider != nullptr && error.collider->GetClassID() == MeshCollider::kClassID)
            if (Mesh* mesh = static_cast<MeshCollider*>(error.collider)->GetSharedMesh())
            {
                details = details.empty() ? "Mesh asset path \"\"" : details + ", Mesh asset path \"\"";
                details += std::string(" Mesh name \"") + mesh->GetName() + "\"";
            }
        std::string message = error.message;
        if (!details.empty())
            message = message.empty() ? details : message + " " + details;
        const int instanceID = error.collider != nullptr ? error.collider->GetInstanceID() : 0;
        // Taken off the list after the text and ID have been copied and before logging. The front
        // changes on each pass, which is what ends the loop.
        error.RemoveFromList();
        LogMessage(message.c_str(), 0, "", __LINE__, kLogModeError, instanceID);
    }
    physx::PxScene* scene = GetKitScene();
    if (GetKitPhysics() == nullptr || scene == nullptr)
        return;
    // Runs before the simulation, so the saved pose is where the body stood at the end of the
    // previous step. Only mode 1 blends from it; mode 2 works forward from the current velocity
    // and needs no saved pose.
    for (RigidbodyInterpolationInfo& info : m_Interpolation)
    {
        info.disabled = 0;
        if (info.body->GetInterpolation() == 1)
        {
            info.position = info.body->GetPosition();
            info.rotation = info.body->GetRotation();
        }
    }
    // A step of zero, negative or NaN length is not simulated. The errors above have been logged
    // by then and the poses saved.
    if (!(dt > 0.0f) || !std::isfinite(dt))
        return;
    // Suspension and tire forces have to be on the bodies before the simulation if they are to act
    // in this step.
    UpdateWheelVehicles(dt);
    StepKitScene(*scene, GetSceneCompletionTask(), dt);
    m_TotalSimulationTime += dt;
    // The poses written next come from the kit itself. With the messages on, each moved Transform
    // would tell its colliders of a change the kit already knows.
    SetColliderTransformMessages(false);
    WriteBackPoses();
    SetColliderTransformMessages(true);
    // Comes after the messages are on again, so a Transform moved by a script handler does reach
    // its colliders.
    ProcessReports();
}

// ---- contact reports
void PhysicsManager::onContact(const physx::PxContactPairHeader& header, const physx::PxContactPair* pairs,
                               uint32_t count)
{
    // Once an actor has been removed, its pointer and user data can no longer be relied on, so the
    // whole header is dropped.
    if ((header.flags & (physx::PxContactPairHeaderFlag::eREMOVED_ACTOR_0 |
                         physx::PxContactPairHeaderFlag::eREMOVED_ACTOR_1)) ||
        count == 0)
        return;
    for (uint32_t i = 0; i < count; ++i)
    {
        const physx::PxContactPair& pair = pairs[i];
        if (pair.flags & (physx::PxContactPairFlag::eREMOVED_SHAPE_0 | physx::PxContactPairFlag::eREMOVED_SHAPE_1))
            continue;
        std::unique_ptr<ReportedCollision> record;
        if (!m_SpareCollisions.empty())
        {
            // Reusing a record keeps the capacity of its vectors. Whatever is not overwritten
            // below must be reset here, above all the impulse, which is summed up.
            record = std::move(m_SpareCollisions.back());
            m_SpareCollisions.pop_back();
            record->report = CollisionRecord();
            record->reportedSide = 0;
            record->impulse = Vector3f(0, 0, 0);
            record->contacts.clear();
            record->reportContacts.clear();
        }
        else
            record = std::make_unique<ReportedCollision>();
        // A bit mask: one record can carry several events, and ProcessReports tests each bit by
        // itself.
        record->events = pair.events;
        for (int side = 0; side < 2; ++side)
        {
            // Actors without a Rigidbody give null here. FillReport and ReceiverOf then fall back
            // on the collider.
            record->body[side] = header.actors[side] != nullptr ? static_cast<Rigidbody*>(header.actors[side]->userData)
                                                                : nullptr;
            record->collider[side] =
                pair.shapes[side] != nullptr ? static_cast<Collider*>(pair.shapes[side]->userData) : nullptr;
        }
        record->contacts.reserve(pair.contactCount);
        const bool impulses = (pair.flags & physx::PxContactPairFlag::eINTERNAL_HAS_IMPULSES) != 0;
        for (uint32_t c = 0; c < pair.contactCount; ++c)
        {
            const physx::PxContactPairPoint& point = pair.points[c];
            // Points are copied because the kit's contact data is valid only during the callback,
            // while delivery waits until the step is over.
            record->contacts.push_back(
                ContactRecord{record->collider[0], record->collider[1], FromKit(point.position), FromKit(point.normal)});
            // The point impulses hold real values only with the flag set. Otherwise the record's
            // total stays zero.
            if (impulses)
                record->impulse = record->impulse + FromKit(point.impulse);
        }
        Vector3f velocity[2] = {Vector3f(0, 0, 0), Vector3f(0, 0, 0)};
        for (int side = 0; side < 2; ++side)
            if (header.actors[side] != nullptr && header.actors[side]->getType() == physx::PxActorType::eRIGID_DYNAMIC)
                velocity[side] = FromKit(static_cast<physx::PxRigidDynamic*>(header.actors[side])->getLinearVelocity());
        // Side 0 minus side 1, with anything not dynamic counting as at rest: a body moving at 3
        // along x into a wall gives 3 along x.
        record->relativeVelocity = velocity[0] - velocity[1];
        m_Collisions.push_back(std::move(record));
    }
}

void PhysicsManager::onTrigger(physx::PxTriggerPair* pairs, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        const physx::PxTriggerPair& pair = pairs[i];
        // The two low bits say that the trigger or the other shape was removed. The pointers then
        // serve only as keys to forget the pair, and no exit message is recorded.
        if (pair.flags & 3u)
        {
            const TriggerPairKey key(pair.triggerShape, pair.otherShape);
            m_StayPairs.erase(key);
            m_WaitingPairs.erase(key);
            continue;
        }
        TriggerRecord record;
        // Keeps colliders and not shapes, because delivery comes later and asks each collider for
        // the shape it has by then.
        record.status = static_cast<int>(pair.status);
        record.trigger = pair.triggerShape != nullptr ? static_cast<Collider*>(pair.triggerShape->userData) : nullptr;
        record.other = pair.otherShape != nullptr ? static_cast<Collider*>(pair.otherShape->userData) : nullptr;
        m_Triggers.push_back(record);
    }
}

namespace
{
void SendColliderMessage(GameObject* receiver, const MessageIdentifier& message, Collider* argument)
{
    if (receiver == nullptr)
        return;
    MessageData data;
    data.SetData(argument, Collider::kClassID);
    receiver->SendMessageToComponents(message, data);
}

// The trigger's and the other's game objects, and their bodies' where those differ.
void SendTriggerMessage(Collider& trigger, Collider& other, const MessageIdentifier& message)
{
    Component* otherBody = other.GetAttachedRigidbody();
    Component* triggerBody = trigger.GetAttachedRigidbody();
    Component& rb = otherBody != nullptr ? *otherBody : static_cast<Component&>(other);
    Component& ra = triggerBody != nullptr ? *triggerBody : static_cast<Component&>(trigger);
    SendColliderMessage(trigger.GetGameObjectPtr(), message, &other);
    SendColliderMessage(rb.GetGameObjectPtr(), message, &trigger);
    // The body's object was told just above. The other collider's own object hears too when it is
    // a different one and that collider is itself a trigger, so a plain child collider stays
    // silent.
    if (rb.GetGameObjectPtr() != other.GetGameObjectPtr() && other.GetIsTrigger())
        SendColliderMessage(other.GetGameObjectPtr(), message, &trigger);
    if (ra.GetGameObjectPtr() != trigger.GetGameObjectPtr())
        SendColliderMessage(ra.GetGameObjectPtr(), message, &other);
}

bool AnswersTriggerStay(const Collider* collider)
{
    const GameObject* object = collider != nullptr ? collider->GetGameObjectPtr() : nullptr;
    // Reads the object's mask of handled messages, which decides whether a pair is worth visiting
    // at every step.
    return object != nullptr && (object->GetSupportedMessages() & kHasTriggerStay) != 0;
}

// The report scripts read for the side being told.
void FillReport(ReportedCollision& record)
{
    CollisionRecord& report = record.report;
    report.sideFlag = record.reportedSide != 0;
    for (int side = 0; side < 2; ++side)
    {
        // The first entry is the body if there is one, otherwise the collider; the second is the
        // collider in either case.
        Object* first = record.body[side] != nullptr ? static_cast<Object*>(record.body[side])
                                                     : static_cast<Object*>(record.collider[side]);
        (side == 0 ? report.firstA : report.firstB) = first;
        (side == 0 ? report.secondA : report.secondB) = record.collider[side];
    }
    report.relativeVelocity = record.relativeVelocity;
    // Sized in full before any address is taken: the contacts are chained by pointers into this
    // vector, and growing it later would leave them dangling.
    record.reportContacts.resize(record.contacts.size());
    for (size_t i = 0; i < record.contacts.size(); ++i)
    {
        CollisionContact& contact = record.reportContacts[i];
        contact.colliderX = record.contacts[i].collider0;
        contact.colliderY = record.contacts[i].collider1;
        contact.point = record.contacts[i].point;
        contact.normal = record.contacts[i].normal;
        contact.next = i + 1 < record.contacts.size() ? &record.reportContacts[i + 1] : nullptr;
    }
    report.contacts = record.reportContacts.empty() ? nullptr : record.reportContacts.data();
    report.contactCount = static_cast<int32_t>(record.reportContacts.size());
}

GameObject* ReceiverOf(const ReportedCollision& record, int side)
{
    // A collision is told to the body's object, which may be a parent of the object that holds the
    // collider.
    if (record.body[side] != nullptr)
        return record.body[side]->GetGameObjectPtr();
    return record.collider[side] != nullptr ? record.collider[side]->GetGameObjectPtr() : nullptr;
}
}  // namespace

void PhysicsManager::ProcessReports()
{
    // Records hold plain pointers to colliders and bodies, so a handler must not destroy one at
    // once while later records still name it.
    SetDisallowImmediateDestroy(true);
    std::vector<TriggerRecord> triggers;
    // Takes the list first, so reports that arrive while handlers run go into an empty one and do
    // not disturb this loop.
    triggers.swap(m_Triggers);
    for (const TriggerRecord& record : triggers)
    {
        // An earlier handler may have taken a collider's shape away. Such a record is dropped,
        // with neither enter nor exit sent.
        if (record.trigger == nullptr || record.other == nullptr || record.trigger->GetShape() == nullptr ||
            record.other->GetShape() == nullptr)
            continue;
        const TriggerPairKey key(record.trigger->GetShape(), record.other->GetShape());
        const MessageIdentifier* message = nullptr;
        if (record.status == physx::PxPairFlag::eNOTIFY_TOUCH_LOST)
        {
            m_StayPairs.erase(key);
            m_WaitingPairs.erase(key);
            message = &kMessageOnTriggerExit;
        }
        else if (record.status == physx::PxPairFlag::eNOTIFY_TOUCH_FOUND)
        {
            // Pairs in which neither object handles the stay message wait in the second map and
            // cost nothing per step. The promote methods copy them over when asked.
            const bool stays = AnswersTriggerStay(record.trigger) || AnswersTriggerStay(record.other);
            (stays ? m_StayPairs : m_WaitingPairs)[key] = TriggerPairRecord{record.trigger, record.other};
            message = &kMessageOnTriggerEnter;
        }
        if (message != nullptr)
            SendTriggerMessage(*record.trigger, *record.other, *message);
    }
    // Pairs entered above are already in the map, so a new pair gets its enter and its first stay
    // message in the same step.
    for (auto at = m_StayPairs.begin(); at != m_StayPairs.end();)
    {
        const TriggerPairRecord pair = at->second;
        // The key holds the shapes from when the pair was made. A collider that has lost or
        // replaced its shape no longer matches, and the entry is erased.
        const bool current = pair.trigger->GetShape() != nullptr && pair.other->GetShape() != nullptr &&
                             pair.trigger->GetShape() == at->first.first && pair.other->GetShape() == at->first.second;
        if (!current)
        {
            at = m_StayPairs.erase(at);
            continue;
        }
        ++at;
        SendTriggerMessage(*pair.trigger, *pair.other, kMessageOnTriggerStay);
    }
    // Records of this step only; delivery may step nothing, but a handler may
    // reach the manager, so the list is taken first.
    std::vector<std::unique_ptr<ReportedCollision>> collisions;
    collisions.swap(m_Collisions);
    // The order in which one record's messages go out: a pair that was found and lost within a
    // step gets enter and then exit.
    const struct
    {
        const MessageIdentifier* message;
        int bit;
    } kMessages[] = {{&kMessageOnCollisionEnter, physx::PxPairFlag::eNOTIFY_TOUCH_FOUND},
                     {&kMessageOnCollisionExit, physx::PxPairFlag::eNOTIFY_TOUCH_LOST},
                     {&kMessageOnCollisionStay, physx::PxPairFlag::eNOTIFY_TOUCH_PERSISTS}};
    for (const auto& record : collisions)
        for (const auto& entry : kMessages)
        {
            if (!(record->events & entry.bit))
                continue;
            for (uint8_t side = 0; side < 2; ++side)
            {
                // The same record serves both sides in turn, so the report is filled again before
                // each message.
                record->reportedSide = side;
                FillReport(*record);
                if (GameObject* receiver = ReceiverOf(*record, side))
                {
                    MessageData data;
                    // The message carries a pointer into the record, whose report is rewritten for
                    // the next message. A handler has to copy what it wants to keep.
                    data.SetData(&record->report, MessageIdentifier::kParameterCollision);
                    receiver->SendMessageToComponents(*entry.message, data);
                }
            }
        }
    // Returned only after all the messages are out, because onContact clears a spare record when
    // it takes one.
    for (auto& record : collisions)
        m_SpareCollisions.push_back(std::move(record));
    // Broken joints: told the force, then destroyed (the only immediate
    // destruction allowed while the messages run).
    std::vector<InstanceID> broken;
    broken.swap(m_BrokenJoints);
    for (const InstanceID id : broken)
    {
        // Joints are held by ID since handlers earlier in this method, or another joint's, may
        // have led to their removal. A missing one is skipped.
        auto* joint = dynamic_cast<Joint*>(DereferenceInstanceID(id));
        if (joint == nullptr)
            continue;
        GameObject* gameObject = joint->GetGameObjectPtr();
        // An inactive object gets no message, but its broken joint is still destroyed below.
        if (gameObject != nullptr && gameObject->IsActive())
        {
            Vector3f linear, angular;
            joint->GetConstraintForce(linear, angular);
            MessageData data;
            // Sends the size of the linear force only: (3, 4, 0) arrives as 5.
            data.SetData<float>(Magnitude(linear), MessageIdentifier::kParameterFloat);
            gameObject->SendMessageToComponents(kMessageOnJointBreak, data);
        }
        // Looked up again because the break handler may have removed the joint itself.
        joint = dynamic_cast<Joint*>(DereferenceInstanceID(id));
        if (joint != nullptr && joint->GetGameObjectPtr() != nullptr)
        {
            SetDisallowImmediateDestroy(false);
            DestroyObjectChecked(joint);
            SetDisallowImmediateDestroy(true);
        }
    }
    SetDisallowImmediateDestroy(false);
}

void PhysicsManager::onConstraintBreak(physx::PxConstraintInfo* constraints, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        // The kit's constraint leads to its joint, whose user data is the engine's Joint. Nothing
        // is destroyed here, since the callback runs inside the step; the ID waits for
        // ProcessReports.
        const auto* kitJoint = static_cast<const physx::PxJoint*>(constraints[i].externalReference);
        const auto* joint = kitJoint != nullptr ? static_cast<const Joint*>(kitJoint->userData) : nullptr;
        if (joint != nullptr && DereferenceInstanceID(joint->GetInstanceID()) != nullptr)
            m_BrokenJoints.push_back(joint->GetInstanceID());
    }
}

void PhysicsManager::WriteBackPoses()
{
    // Goes from the shallowest list to the deepest, so parents are placed before their children.
    // Moving a parent afterwards would carry the child's Transform off the pose just written.
    for (auto& list : m_DepthLists)
        for (RigidbodyDepthNode& node : list)
        {
            Rigidbody& body = *node.GetData();
            physx::PxRigidDynamic* actor = body.GetActor();
            // A sleeping body has not moved, and its Transform is left untouched.
            if (actor == nullptr || actor->isSleeping())
                continue;
            // Applied before the pose is read, so the Transform receives the corrected one.
            if (body.GetConstraints() != 0)
                body.ApplyConstraints();
            if (body.GetPoseFlags() & 1u)
                continue;
            if (Transform* transform = body.GetTransformPtr())
                SetKitTransform(*transform, actor->getGlobalPose());
        }
}

void PhysicsManager::SetColliderTransformMessages(bool enable)
{
    if (HasEngineMessageTable())
    {
        EngineMessageTable& table = GetMessageHandler();
        // The collider classes that listen, found once while their bits are
        // as built (placeholders under the collider base have no handler).
        if (!m_ColliderClassesKnown)
        {
            dynamic_array<int> classes;
            FindAllDerivedClasses(Collider::kClassID, classes, true);
            for (int classID : classes)
                if (table.HasMessageCallback(classID, kMessageOnTransformChanged.m_Index))
                    m_ColliderClasses.push_back(classID);
            m_ColliderClassesKnown = true;
        }
        // Switches the transform message for whole classes in the table, which is cheaper than
        // marking each collider around every write.
        for (int classID : m_ColliderClasses)
            table.SetMessageSupport(classID, kMessageOnTransformChanged.m_Index, enable);
    }
    m_ColliderTransformMessages = enable;
}

void PhysicsManager::SetRigidbodyDepth(int depth, RigidbodyDepthNode& node)
{
    if (depth >= kMaxDepth)
    {
        LogMessage("Too deep hierarchy to perform rigidbody ordering. Nested rigidbodies might look strange", 0, "",
                   __LINE__, kLogModeError);
        depth = kMaxDepth;
    }
    // A negative depth counts as the root level, and one beyond the limit shares the deepest list
    // after the logged error.
    if (depth < 0)
        depth = 0;
    // A body sits in one list at a time, so a change of depth moves its node.
    node.RemoveFromList();
    m_DepthLists[depth].push_back(node);
}

void PhysicsManager::ResetInterpolatedPoses()
{
    // Puts the simulated pose back in place of the one drawn between steps. Sleeping bodies are
    // passed over here as they are in Interpolate.
    for (RigidbodyInterpolationInfo& info : m_Interpolation)
    {
        physx::PxRigidDynamic* actor = info.body->GetActor();
        if (actor == nullptr || actor->isSleeping())
            continue;
        if (Transform* transform = info.body->GetTransformPtr())
            SetKitTransform(*transform, actor->getGlobalPose());
    }
}

void PhysicsManager::Interpolate()
{
    if (!m_RigidbodyClassPresent)
        return;
    TimeManager* time = GetTimeManagerPtr();
    if (time == nullptr)
        return;
    // Poses set below are for drawing only. Neither colliders nor bodies may hear of them, or the
    // kit would be moved to a pose it never simulated.
    SetColliderTransformMessages(false);
    if (HasEngineMessageTable())
        GetMessageHandler().SetMessageSupport(Rigidbody::kClassID, kMessageOnTransformChanged.m_Index, false);
    // The two times are subtracted in double: as floats, hours of play would
    // leave the difference coarser than a frame.
    const float elapsed = static_cast<float>(time->GetCurTime() - time->GetFixedTime());
    const float fixedDelta = time->GetFixedDeltaTime();
    // The share of a fixed step that has passed since the last one: 0.005 of 0.02 seconds gives
    // 0.25.
    float factor = fixedDelta > 0.0f ? elapsed / fixedDelta : 1.0f;
    // A NaN would pass through the clamp, so it is replaced first. With factor 1 the body is shown
    // at its current simulated pose.
    factor = std::clamp(std::isfinite(factor) ? factor : 1.0f, 0.0f, 1.0f);
    for (RigidbodyInterpolationInfo& info : m_Interpolation)
    {
        Rigidbody& body = *info.body;
        physx::PxRigidDynamic* actor = body.GetActor();
        Transform* transform = body.GetTransformPtr();
        // A set disabled flag keeps the body out until the next FixedUpdate clears it and saves a
        // fresh start pose.
        if (info.disabled != 0 || actor == nullptr || actor->isSleeping() || transform == nullptr)
            continue;
        const physx::PxTransform pose = actor->getGlobalPose();
        const Vector3f position = FromKit(pose.p);
        const Quaternionf rotation = FromKit(pose.q);
        // Mode 2 carries the body forward from the last simulated pose by its velocities. It uses
        // the elapsed time itself, not the clamped factor.
        if (body.GetInterpolation() == 2)
        {
            const Vector3f velocity = FromKit(actor->getLinearVelocity());
            const Vector3f omega = FromKit(actor->getAngularVelocity());
            const float w = Magnitude(omega);
            Quaternionf turned = rotation;
            // Below this speed the axis would be a division by almost zero, so the rotation stays
            // as simulated.
            if (w > 1e-5f)
            {
                // A quaternion holds half the turning angle: 2 radians per second over 0.01
                // seconds is a turn of 0.02, so half is 0.01.
                const float half = elapsed * w * 0.5f;
                const Vector3f axis = omega / w * std::sin(half);
                Quaternionf q(axis.x, axis.y, axis.z, std::cos(half));
                const float length = Magnitude(q);
                q = length < 1e-5f ? Quaternionf::identity : q / length;
                // The turn stands on the left because the kit gives angular velocity in world
                // axes.
                turned = q * rotation;
            }
            transform->SetPositionAndRotation(position + velocity * elapsed, turned);
        }
        else if (body.GetInterpolation() == 1)
        {
            // Mode 1 blends from the pose saved before the step to the present one. At factor 0.25
            // the body is a quarter of the way, so it is drawn up to one fixed step behind.
            transform->SetPositionAndRotation(position * factor + info.position * (1.0f - factor),
                                              Slerp(info.rotation, rotation, factor));
        }
    }
    SetColliderTransformMessages(true);
    if (HasEngineMessageTable())
        GetMessageHandler().SetMessageSupport(Rigidbody::kClassID, kMessageOnTransformChanged.m_Index, true);
}


// ---- vehicles
int PhysicsManager::AddVehicle(physx::PxVehicleNoDrive& vehicle, int wheelQueryResultCount, void* wheelQueryResults)
{
    // Each addition rounds the total up to a multiple of 4: 6 wheels count as 8, and 4 more make
    // 12.
    g_Physics.totalWheelCount = (g_Physics.totalWheelCount + static_cast<int>(vehicle.getNbWheels()) + 3) & ~3;
    const int index = static_cast<int>(g_Physics.vehicles.size());
    g_Physics.vehicles.push_back(&vehicle);
    g_Physics.wheelQueryResults.emplace_back(wheelQueryResults, wheelQueryResultCount);
    // Marked so that its shapes and wheels get their tag before the next suspension casts. The
    // returned index is not permanent: RemoveVehicle can move a vehicle and tells its body the new
    // one.
    MarkVehicleDirty(index);
    return index;
}

void PhysicsManager::RemoveVehicle(physx::PxVehicleNoDrive& vehicle, int index)
{
    auto& vehicles = g_Physics.vehicles;
    // The pointer is checked as well as the range, so a stale index cannot remove another vehicle.
    if (index < 0 || static_cast<size_t>(index) >= vehicles.size() || vehicles[static_cast<size_t>(index)] != &vehicle)
        return;
    // Rounds down and so takes off exactly what AddVehicle counted: 8 minus 6 is 2, which becomes
    // 0.
    g_Physics.totalWheelCount = std::max(0, g_Physics.totalWheelCount - static_cast<int>(vehicle.getNbWheels())) & ~3;
    const int last = static_cast<int>(vehicles.size()) - 1;
    // The last vehicle fills the gap, which keeps the array dense for the kit without shifting the
    // others.
    if (index < last)
    {
        physx::PxVehicleNoDrive* moved = vehicles[static_cast<size_t>(last)];
        vehicles[static_cast<size_t>(index)] = moved;
        // The moved vehicle's shapes still carry the tag of its old index and need the new one.
        MarkVehicleDirty(index);
        if (physx::PxRigidDynamic* actor = moved->getRigidDynamicActor())
            if (auto* body = static_cast<Rigidbody*>(actor->userData))
                body->SetVehicleIndex(index);
        g_Physics.wheelQueryResults[static_cast<size_t>(index)] = g_Physics.wheelQueryResults[static_cast<size_t>(last)];
    }
    // An entry for the vanished last index may still be in the dirty list. With its bit cleared,
    // the update passes over it.
    if (static_cast<size_t>(last) < g_Physics.dirtyBits.size())
        g_Physics.dirtyBits[static_cast<size_t>(last)] = false;
    vehicles.pop_back();
    g_Physics.wheelQueryResults.pop_back();
}

void PhysicsManager::UpdateWheelVehicles(float dt)
{
    for (int index : g_Physics.dirtyVehicles)
    {
        // Removals since the marking can leave indices past the end, and an index removed and
        // added again may be listed twice. The bit lets each be handled once.
        if (static_cast<size_t>(index) >= g_Physics.vehicles.size() || !g_Physics.dirtyBits[static_cast<size_t>(index)])
            continue;
        g_Physics.dirtyBits[static_cast<size_t>(index)] = false;
        physx::PxVehicleNoDrive& vehicle = *g_Physics.vehicles[static_cast<size_t>(index)];
        if (physx::PxRigidDynamic* actor = vehicle.getRigidDynamicActor())
        {
            physx::PxShape* shapes[8];
            // Reads shapes eight at a time into the fixed array: 11 shapes take two passes,
            // starting at 0 and 8 and giving 8 and 3.
            for (uint32_t start = 0; start < actor->getNbShapes(); start += 8)
            {
                const uint32_t count = actor->getShapes(shapes, 8, start);
                for (uint32_t i = 0; i < count; ++i)
                    shapes[i]->setQueryFilterData(Tagged(shapes[i]->getQueryFilterData(), index));
            }
        }
        // The wheel's ray carries the same tag as the vehicle's shapes, which is how
        // VehicleRaycastPreFilter keeps it from hitting its own vehicle.
        for (uint32_t wheel = 0; wheel < vehicle.getNbWheels(); ++wheel)
            vehicle.setSceneQueryFilterData(wheel, Tagged(vehicle.getSceneQueryFilterData(wheel), index));
    }
    g_Physics.dirtyVehicles.clear();
    std::fill(g_Physics.dirtyBits.begin(), g_Physics.dirtyBits.end(), false);
    // Grows with 32 entries to spare, so a few more wheels do not reallocate each time: a total of
    // 132 against 128 gives 164. It never shrinks here.
    if (g_Physics.totalWheelCount > g_Physics.raycastCapacity)
        AllocateVehicleRaycastBlock(g_Physics.totalWheelCount + 32);
    if (g_Physics.vehicles.empty() || g_Physics.raycastBatch == nullptr)
        return;
    const auto count = static_cast<uint32_t>(g_Physics.vehicles.size());
    // Fills the ray results that the vehicle update below reads, so the casts have to come first.
    physx::PxVehicleSuspensionRaycasts(g_Physics.raycastBatch, count, g_Physics.vehicles.data(),
                                       static_cast<uint32_t>(g_Physics.raycastCapacity),
                                       g_Physics.raycastResults.data());
    // The wheel-query-result list as the kit takes it.
    g_Physics.wheelQueryList.resize(count);
    // Rebuilt at each step because removals reorder the pairs. A negative count is passed on as 0.
    for (uint32_t i = 0; i < count; ++i)
    {
        const auto& [results, size] = g_Physics.wheelQueryResults[i];
        g_Physics.wheelQueryList[i].wheelQueryResults = static_cast<physx::PxWheelQueryResult*>(results);
        g_Physics.wheelQueryList[i].nbWheelQueryResults = static_cast<uint32_t>(std::max(size, 0));
    }
    // Uses the scene's gravity, so vehicles follow the same value as the bodies.
    physx::PxVehicleUpdates(dt, g_Physics.scene->getGravity(), nullptr, count, g_Physics.vehicles.data(),
                            g_Physics.wheelQueryList.data());
}

// ---- cloth
void PhysicsManager::UpdateClothScene()
{
    physx::PxScene* cloth = GetClothScene();
    if (cloth == nullptr)
        return;
    // Hands each cloth its skinned vertices (Cloth::UpdateFromSkin).
    m_ClothSkinning.clear();
    UpdateAllSkinnedMeshes(false, &m_ClothSkinning);
    // When the last cloth is gone the scene is released, so later frames return at the top.
    // CreateClothScene makes a new one on demand.
    if (cloth->getNbActors(physx::PxActorTypeSelectionFlag::eCLOTH) == 0)
    {
        cloth->fetchResults(true);
        cloth->release();
        g_Physics.clothScene = nullptr;
        return;
    }
    TimeManager* time = GetTimeManagerPtr();
    const float dt = time != nullptr ? time->GetDeltaTime() : 0.0f;
    // When the world is paused or no time has passed, the step is left out, but the present cloth
    // state is still written to the skins below.
    if (IsWorldPlaying() && dt > 0.0f)
        StepKitScene(*cloth, GetClothCompletionTask(), dt);
    cloth->fetchResults(true);
    std::vector<physx::PxActor*> actors(cloth->getNbActors(physx::PxActorTypeSelectionFlag::eCLOTH));
    // Cut to the number the kit really wrote, so the loop meets no empty entries.
    actors.resize(cloth->getActors(physx::PxActorTypeSelectionFlag::eCLOTH, actors.data(),
                                   static_cast<uint32_t>(actors.size()), 0));
    for (physx::PxActor* actor : actors)
        if (auto* component = static_cast<Cloth*>(actor->userData))
            component->WriteBackToSkin();
}

void PhysicsManager::FinishClothSkinning()
{
    ::FinishClothSkinning(m_ClothSkinning);
    // Emptied at once, so the jobs of one frame are not finished a second time.
    m_ClothSkinning.clear();
}

// ---- trigger pairs waiting for a stay message
void PhysicsManager::PromoteTriggerPairsOfCollider(const Collider& collider)
{
    // Copies and does not move: the waiting entry remains until the pair ends or is forgotten. The
    // new key comes from the present shapes, since ProcessReports drops pairs whose key no longer
    // matches.
    for (const auto& [key, pair] : m_WaitingPairs)
        if ((pair.trigger == &collider || pair.other == &collider) && pair.trigger->GetShape() != nullptr &&
            pair.other->GetShape() != nullptr)
            m_StayPairs[TriggerPairKey(pair.trigger->GetShape(), pair.other->GetShape())] = pair;
}

void PhysicsManager::PromoteTriggerPairsOfRigidbody(const Rigidbody& body)
{
    // The same promotion for pairs in which either collider is attached to the body, for a handler
    // that sits on the body's object.
    for (const auto& [key, pair] : m_WaitingPairs)
        if ((pair.trigger->GetAttachedRigidbody() == &body || pair.other->GetAttachedRigidbody() == &body) &&
            pair.trigger->GetShape() != nullptr && pair.other->GetShape() != nullptr)
            m_StayPairs[TriggerPairKey(pair.trigger->GetShape(), pair.other->GetShape())] = pair;
}

void PhysicsManager::ForgetTriggerPairsOfCollider(const Collider& collider)
{
    // Removes waiting entries only; pairs already receiving stay messages are left to
    // ForgetStayPairsOfCollider.
    for (auto at = m_WaitingPairs.begin(); at != m_WaitingPairs.end();)
        at = (at->second.trigger == &collider || at->second.other == &collider) ? m_WaitingPairs.erase(at)
                                                                                : std::next(at);
}

void PhysicsManager::ForgetTriggerPairsOfRigidbody(const Rigidbody& body)
{
    // Asks both colliders for their body, so it has to run while the pair's colliders still exist
    // and are still attached.
    for (auto at = m_WaitingPairs.begin(); at != m_WaitingPairs.end();)
        at = (at->second.trigger->GetAttachedRigidbody() == &body || at->second.other->GetAttachedRigidbody() == &body)
                 ? m_WaitingPairs.erase(at)
                 : std::next(at);
}

void PhysicsManager::ForgetStayPairsOfCollider(const Collider& collider)
{
    const physx::PxShape* shape = collider.GetShape();
    for (auto at = m_StayPairs.begin(); at != m_StayPairs.end();)
    {
        // Matches by collider or by shape, so an entry keyed with the collider's present shape
        // goes too. A null shape is not compared.
        const bool names = at->second.trigger == &collider || at->second.other == &collider ||
                           (shape != nullptr && (at->first.first == shape || at->first.second == shape));
        at = names ? m_StayPairs.erase(at) : std::next(at);
    }
}

void PhysicsManager::ClearTriggerPairs()
{
    // Sends no exit messages; the pairs are simply forgotten.
    m_StayPairs.clear();
    m_WaitingPairs.clear();
}

// ---- queries
RaycastHit ConvertRaycastHit(const physx::PxRaycastHit& kitHit)
{
    RaycastHit hit;
    hit.point = FromKit(kitHit.position);
    hit.normal = FromKit(kitHit.normal);
    hit.distance = kitHit.distance;
    hit.collider = kitHit.shape != nullptr ? static_cast<Collider*>(kitHit.shape->userData) : nullptr;
    physx::PxTriangleMeshGeometry triangles;
    // Triangle data is filled in only for a triangle mesh with a valid face index. For other
    // shapes these fields keep the defaults of RaycastHit.
    if (kitHit.shape != nullptr && kitHit.shape->getTriangleMeshGeometry(triangles) &&
        triangles.triangleMesh != nullptr && kitHit.faceIndex < triangles.triangleMesh->getNbTriangles())
    {
        // Cooking may reorder triangles, so the kit's face number is translated to the one in the
        // source mesh: if entry 7 of the table holds 2, face 7 is reported as triangle 2.
        hit.triangleIndex = static_cast<int>(triangles.triangleMesh->getTrianglesRemap()[kitHit.faceIndex]);
        hit.barycentric = Vector2f(kitHit.u, kitHit.v);
    }
    return hit;
}

bool PhysicsManager::Raycast(const Ray& ray, float distance, uint32_t layerMask, RaycastHit& hit)
{
    physx::PxScene* scene = GetKitScene();
    if (GetKitPhysics() == nullptr || scene == nullptr)
        return false;
    const Vector3f& direction = ray.GetDirection();
    const float length = Magnitude(direction);
    // Refuses a direction that is zero, NaN or infinite, and a NaN distance. On this or any other
    // false result, hit is left as the caller had it.
    if (!(length > 1e-6f) || !std::isfinite(length) || std::isnan(distance))
        return false;
    // The kit wants a finite length, so an endless ray gets the largest float.
    if (distance == std::numeric_limits<float>::infinity())
        distance = std::numeric_limits<float>::max();
    CastFilter filter(physx::PxQueryHitType::eBLOCK, nullptr, layerMask, true);
    physx::PxRaycastHit kitHit;
    // The kit expects a unit direction, so (0, 0, 5) goes in as (0, 0, 1). The distance is
    // therefore in world units and does not scale with the given vector.
    if (!scene->raycast(ToKit(ray.GetOrigin()), ToKit(direction / length), distance, kitHit, physx::PxFilterData(),
                        &filter))
        return false;
    hit = ConvertRaycastHit(kitHit);
    return true;
}

// Adds each hit to the caller's vector without clearing it, and the new entries are not sorted by
// distance. Unusable input adds nothing.
void PhysicsManager::RaycastAll(const Ray& ray, float distance, uint32_t layerMask, std::vector<RaycastHit>& hits)
{
    physx::PxScene* scene = GetKitScene();
    if (GetKitPhysics() == nullptr || scene == nullptr)
        return;
    const Vector3f& direction = ray.GetDirection();
    const float length = Magnitude(direction);
    if (!(length > 1e-6f) || !std::isfinite(length) || std::isnan(distance))
        return;
    if (distance == std::numeric_limits<float>::infinity())
        distance = std::numeric_limits<float>::max();
    // Touching hits do not stop the ray, so shapes behind the first are found as well.
    CastFilter filter(physx::PxQueryHitType::eTOUCH, nullptr, layerMask, false);
    // The buffer is a member and keeps its memory between calls. Its size limits one portion, not
    // the total, because processTouches empties it as the query goes on.
    m_TouchBuffer.resize(kTouchBufferSize);
    RaycastCallback callback(m_TouchBuffer.data(), kTouchBufferSize, hits);
    scene->raycastTouches(ToKit(ray.GetOrigin()), ToKit(direction / length), distance, callback,
                          physx::PxFilterData(), &filter);
}
