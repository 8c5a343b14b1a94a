/*
 * Gives a terrain its static collision: one height-field shape, plus copies of the box, sphere and
 * capsule colliders found on its tree prefabs. Create builds the height-field shape first and,
 * while the world is playing, goes on to the tree copies, which take their flags, offsets, filter
 * data and user data from that shape. The tree shapes are spread over a square grid of static
 * actors held in m_TreeActors, so their number per actor stays moderate when trees are evenly
 * spread. While a shape exists the collider is also linked into the heightmap's user list, and
 * teardown has to undo both the link and the tree actors. Terrain and trees follow the transform's
 * position but ignore its rotation and scale.
 */
#include "Runtime/TerrainPhysics/TerrainCollider.h"

#include <algorithm>
#include <cmath>

#include "Platform/PhysX/PxPhysicsAPI.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Physics/PhysicsConversions.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/PrimitiveColliders.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Transform/Transform.h"

namespace
{
// The casts rely on the handler being registered for this class ID, so the receiver is a
// TerrainCollider; the path goes through Object because a void pointer carries no type.
void TerrainColliderTerrainChanged(void* receiver, int, MessageData& data)
{
    static_cast<TerrainCollider*>(static_cast<Object*>(receiver))->OnTerrainChanged(data.GetData<int>());
}

void TerrainColliderPostInitialize()
{
    RegisterColliderMessages(TerrainCollider::kClassID);
    RegisterMessageHandler(TerrainCollider::kClassID, kMessageOnTerrainChanged, &TerrainColliderTerrainChanged,
                           MessageIdentifier::kParameterInt);
}

// Flags used just for creation; CreateTreeColliders then overwrites them with the terrain shape's
// own flags.
constexpr uint32_t kTreeShapeFlags = physx::PxShapeFlag::eSIMULATION_SHAPE | physx::PxShapeFlag::eSCENE_QUERY_SHAPE |
                                     physx::PxShapeFlag::eVISUALIZATION;

// One collider of a tree prototype's prefab, to be copied for every instance.
struct TreeColliderTemplate
{
    // Decides which concrete type TemplateGeometry casts the collider to, so the two fields must
    // be set together.
    int classID = 0;
    // Borrowed from the prefab and not owned; templates live no longer than one
    // CreateTreeColliders call.
    Collider* collider = nullptr;
    ShapePose pose;  // relative to the prefab's root
    uint32_t layer = 0;
    // The collider's world scale, read once: every copy's geometry starts from it.
    Vector3f worldScale = Vector3f(1, 1, 1);
};

// The template's geometry with the instance's scale as the extra factor.
physx::PxGeometryHolder TemplateGeometry(const TreeColliderTemplate& t, const Vector3f& factor)
{
    // The holder stores the geometry by value, so returning it leaves no reference to the
    // temporaries built in the cases.
    physx::PxGeometryHolder holder;
    switch (t.classID)
    {
    case BoxCollider::kClassID:
    {
        const Vector3f half = static_cast<BoxCollider*>(t.collider)->ComputeBoxHalfExtents(factor, t.worldScale);
        holder.storeAny(physx::PxBoxGeometry(half.x, half.y, half.z));
        break;
    }
    case SphereCollider::kClassID:
        holder.storeAny(
            physx::PxSphereGeometry(static_cast<SphereCollider*>(t.collider)->ComputeSphereRadius(factor, t.worldScale)));
        break;
    // Capsules land here: CreateTreeColliders lets through box, sphere and capsule class IDs and
    // no others, so a newly admitted type needs its own case above.
    default:
    {
        float radius = 0, height = 0;
        static_cast<CapsuleCollider*>(t.collider)->ComputeCapsuleGeometry(radius, height, factor, t.worldScale);
        // PhysX takes half the length of the capsule's straight part, hence the halving: a height
        // of 3 is passed as 1.5.
        holder.storeAny(physx::PxCapsuleGeometry(radius, height * 0.5f));
        break;
    }
    }
    return holder;
}

// The copy's filter data: the terrain shape's with the template's layer in the lowest byte of word 0.
physx::PxFilterData WithLayer(physx::PxFilterData data, uint32_t layer)
{
    // The upper 24 bits survive: word 0x00001203 with layer 9 becomes 0x00001209. Masking the
    // layer keeps a value above 255 from spilling into them.
    data.word0 = (data.word0 & ~0xFFu) | (layer & 0xFFu);
    return data;
}
}  // namespace

IMPLEMENT_REGISTER_CLASS(TerrainCollider, &TerrainColliderPostInitialize, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(TerrainCollider)

TerrainCollider::TerrainCollider(MemLabelId label, ObjectCreationMode mode)
    : Collider(label, mode), m_HeightmapLink(*this), m_TreeActors(kMemTerrain)
{
}

TerrainCollider::~TerrainCollider()
{
    // Actors left behind would report this collider from their shapes' user data.
    DestroyTreeColliders();
    // The link is a member of this object, so leaving it in the heightmap's list would leave the
    // list pointing at freed memory.
    m_HeightmapLink.RemoveFromList();
}

void TerrainCollider::CleanupBeforeDelete()
{
    m_HeightmapLink.RemoveFromList();
    Super::CleanupBeforeDelete();
}

template<class TransferFunction>
void TerrainCollider::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // Alignment comes before the reference, and the order and names of the fields are part of the
    // stored format; changing them would misread existing data.
    transfer.Align();
    transfer.Transfer(m_TerrainData, "m_TerrainData");
    transfer.Transfer(m_EnableTreeColliders, "m_EnableTreeColliders");
}

void TerrainCollider::SetIsTrigger(bool trigger)
{
    // The request is dropped with a warning and the base is not called; passing false does
    // nothing.
    if (trigger)
        LogMessage("TerrainColliders can no longer act as triggers since Orvex 5.0", 0, "", __LINE__,
                   kLogModeWarning, GetInstanceID());
}

void TerrainCollider::SetEnabled(bool enabled)
{
    // A parked actor would keep the tree actors in the scene: a disabled terrain lets go of everything.
    if (!enabled && m_Enabled)
    {
        m_Enabled = false;
        Cleanup();
        return;
    }
    // Enabling, and disabling a collider that is already disabled, take the base's path.
    Collider::SetEnabled(enabled);
}

TerrainData* TerrainCollider::ResolveTerrainData() const
{
    // Resolves the reference on each call instead of caching a pointer; Create and
    // CreateTreeColliders both handle a null result.
    return m_TerrainData;
}

void TerrainCollider::Create(Rigidbody* ignore)
{
    // Made again on its own static actor: the actor leaves the scene parked,
    // and the base takes it and its shape back when the height field and
    // scales are the same; anything else is released as before.
    if (m_Parked != nullptr)
    {
        // An actor still parked from an earlier round is released before Park runs, so that the
        // pointer to it is not overwritten and lost.
        m_Parked->release();
        m_Parked = nullptr;
    }
    Park();
    DestroyTreeColliders();
    m_HeightmapLink.RemoveFromList();
    TerrainData* data = ResolveTerrainData();
    ITerrainManager* terrains = GetITerrainManager();
    physx::PxHeightField* field =
        data != nullptr && terrains != nullptr ? terrains->GetHeightField(data->m_Heightmap) : nullptr;
    // Missing terrain data, a missing terrain manager and a missing height field all end here, in
    // a full teardown instead of a half-built collider.
    if (field == nullptr)
        return Cleanup();
    Heightmap& heightmap = data->m_Heightmap;
    const Vector3f& scale = heightmap.GetScale();
    // Samples are integers, so the height scale is the full height divided by the largest sample:
    // a sample of kMaxSample comes out at exactly the full height, up to rounding. Rows run along
    // x and columns along z.
    CreateWithGeometry(physx::PxHeightFieldGeometry(field, 0, scale.y / Heightmap::kMaxSample, scale.x, scale.z),
                       ignore);
    // Without a shape there is nothing for the heightmap to notify and nothing for the trees to
    // copy, so neither the link nor the trees are made.
    if (m_Shape == nullptr)
        return;
    // The node must be out of any list before it is pushed; unlinking one that is already out is
    // relied on throughout this class.
    m_HeightmapLink.RemoveFromList();
    heightmap.m_Users.push_front(m_HeightmapLink);
    if (m_EnableTreeColliders && IsWorldPlaying())
        CreateTreeColliders();
}

void TerrainCollider::Cleanup()
{
    Collider::Cleanup();
    DestroyTreeColliders();
    m_HeightmapLink.RemoveFromList();
}

ShapePose TerrainCollider::GetShapeWorldPose(const Transform& transform) const
{
    // The rotation stays identity however the transform is turned, matching UpdatePose and the
    // tree actors' creation pose.
    return ShapePose{transform.GetPosition(), Quaternionf::identity};
}

void TerrainCollider::TransformChanged(int mask)
{
    Collider::TransformChanged(mask);
    // Tested after the base call, since that call may change the shape.
    if (m_Shape != nullptr)
        UpdatePose();
}

void TerrainCollider::UpdateStaticActorPose()
{
    UpdatePose();
}

void TerrainCollider::UpdatePose()
{
    const Transform* transform = GetTransformPtr();
    if (transform == nullptr)
        return;
    const physx::PxTransform pose = ToKit(transform->GetPosition(), Quaternionf::identity);
    // A terrain on a body moves with the body; its own static actor is placed here.
    if (m_Shape != nullptr && m_Shape->getActor() != nullptr && m_Shape->getActor()->userData == nullptr)
        m_Shape->getActor()->setGlobalPose(pose, true);
    // Grid cells without trees keep a null actor. Tree shapes are placed relative to their actor,
    // so moving the actor carries all its trees along.
    for (physx::PxRigidStatic* actor : m_TreeActors)
        if (actor != nullptr)
            actor->setGlobalPose(pose, true);
}

void TerrainCollider::SetTerrainData(InstanceID id)
{
    // Setting the same asset again is no rebuild request; the existing shape and trees stay as
    // they are.
    if (m_TerrainData.GetInstanceID() == id)
        return;
    m_TerrainData = PPtr<TerrainData>(id);
    // An inactive or disabled collider gets its shape when it is enabled.
    if (IsActive() && m_Enabled)
        Create(nullptr);
    else
        Cleanup();
}

void TerrainCollider::OnTerrainChanged(int flags)
{
    if (flags == kTerrainChangedWillBeDestroyed)
        ReleaseShape();
}

// Rounds the square root of instances / kTreesPerActor up to a whole side. With 64 per actor, 64
// trees give side 1, 65 trees give 1.008 and so side 2 (four cells), and no trees give 0.
int TerrainCollider::TreeGridSide(size_t instances)
{
    // In double: in float, 1 + 0.99999994 rounds up to 2 and 64 trees would make four actors.
    return static_cast<int>(std::sqrt(static_cast<double>(instances) * (1.0 / kTreesPerActor)) + 0.99999994);
}

int TerrainCollider::TreeCell(int side, float x, float z)
{
    auto axis = [side](float t) {
        float f = static_cast<float>(side) * t;
        // Written as a negated comparison so that NaN also falls into cell 0; converting NaN to
        // int would be undefined.
        if (!(f >= 0.0f))
            return 0;
        return static_cast<int>(std::min(f, static_cast<float>(side - 1)));
    };
    return axis(x) + side * axis(z);
}

void TerrainCollider::CreateTreeColliders()
{
    TerrainData* data = ResolveTerrainData();
    physx::PxPhysics* physics = GetKitPhysics();
    physx::PxScene* scene = GetKitScene();
    ITerrainManager* terrains = GetITerrainManager();
    const Transform* transform = GetTransformPtr();
    if (data == nullptr || physics == nullptr || scene == nullptr || terrains == nullptr || transform == nullptr ||
        m_Shape == nullptr)
        return;
    // Starts from an empty array; resizing over old entries would keep actors from the previous
    // build in their slots.
    DestroyTreeColliders();

    // Templates, once per prototype.
    const TreeDatabase& trees = data->m_TreeDatabase;
    // Indexed by prototype, with an empty list for prefabs that give no collider, so an instance's
    // index can be used directly.
    std::vector<std::vector<TreeColliderTemplate>> templates(trees.m_TreePrototypes.size());
    bool any = false;
    for (size_t i = 0; i < trees.m_TreePrototypes.size(); ++i)
    {
        GameObject* prefab = trees.m_TreePrototypes[i].prefab;
        const Transform* root = prefab != nullptr ? prefab->GetTransformComponent() : nullptr;
        if (root == nullptr)
            continue;
        dynamic_array<Component*> colliders(kMemTempAlloc);
        GetComponentsInChildrenIgnoringActivity(*prefab, Collider::kClassID, colliders);
        for (Component* component : colliders)
        {
            auto* collider = static_cast<Collider*>(component);
            GameObject* owner = collider->GetGameObjectPtr();
            // The search ignores activity, so disabled colliders and inactive owners have to be
            // filtered out here.
            if (owner == nullptr || !collider->GetEnabled() || !owner->IsSelfActive())
                continue;
            const int classID = collider->GetClassID();
            if (classID != BoxCollider::kClassID && classID != SphereCollider::kClassID &&
                classID != CapsuleCollider::kClassID)
            {
                LogMessageFormat(kLogModeWarning, "", __LINE__, prefab->GetInstanceID(),
                                 "TerrainCollider: %s is not supported on terrain at the moment.",
                                 ClassIDToString(classID));
                continue;
            }
            TreeColliderTemplate t;
            t.classID = classID;
            t.collider = collider;
            t.layer = owner->GetLayer();
            if (const Transform* placed = collider->GetTransformPtr())
                t.worldScale = placed->GetLossyScale();
            // A collider whose pose relative to the prefab's root can't be worked out is left out,
            // as its copies could not be placed.
            if (!collider->CalculateRelativePose(*root, t.pose))
                continue;
            templates[i].push_back(t);
            any = true;
        }
    }
    if (!any)
        return;

    const size_t count = trees.m_TreeInstances.size();
    const int side = TreeGridSide(count);
    // One slot per cell, null until the first instance falls into it, so empty areas of the
    // terrain cost no actor.
    m_TreeActors.resize_initialized(static_cast<size_t>(side) * side, nullptr);
    const physx::PxTransform actorPose = ToKit(transform->GetPosition(), Quaternionf::identity);
    physx::PxMaterial* material = GetKitMaterial();
    // Without a default material, the first one PhysX knows is used; with none at all no tree
    // shapes are made.
    if (material == nullptr && physics->getMaterials(&material, 1, 0) != 1)
        material = nullptr;
    if (material == nullptr)
        return;
    const Vector3f size = terrains->GetHeightmapSize(data->m_Heightmap);
    const uint32_t shapeFlags = m_Shape->getFlags();
    const float contactOffset = m_Shape->getContactOffset(), restOffset = m_Shape->getRestOffset();
    const physx::PxFilterData simulation = m_Shape->getSimulationFilterData();
    const physx::PxFilterData query = m_Shape->getQueryFilterData();

    // A coordinate that is not finite counts as 0, for the cell and the shapes' places alike.
    auto placeOf = [](const TreeInstance& instance) {
        return Vector3f(std::isfinite(instance.position.x) ? instance.position.x : 0.0f,
                        std::isfinite(instance.position.y) ? instance.position.y : 0.0f,
                        std::isfinite(instance.position.z) ? instance.position.z : 0.0f);
    };
    // The actors in the instances' order; then the shapes actor by actor (each
    // actor's in the instances' order), so that an actor's compound grows while
    // it is still in the cache rather than by one child among thousands.
    const size_t cells = static_cast<size_t>(side) * side;
    dynamic_array<uint32_t> cellOf(kMemTempAlloc), order(kMemTempAlloc), next(kMemTempAlloc);
    cellOf.resize_uninitialized(count);
    order.resize_uninitialized(count);
    // The extra slot lets counts be stored one place to the right, so that the running sum below
    // turns next[c] into the first position of cell c in order.
    next.resize_initialized(cells + 1, 0u);
    for (size_t i = 0; i < count; ++i)
    {
        const Vector3f position = placeOf(trees.m_TreeInstances[i]);
        const auto cell = static_cast<uint32_t>(TreeCell(side, position.x, position.z));
        cellOf[i] = cell;
        // Instances with an invalid prototype index are counted too; they are skipped later, when
        // shapes are made.
        ++next[cell + 1];
        physx::PxRigidStatic*& actor = m_TreeActors[cell];
        if (actor == nullptr)
        {
            actor = physics->createRigidStatic(actorPose);
            if (actor == nullptr)
            {
                LogMessage("Could not create tree colliders. Maybe there are more trees than PhysX can handle?", 0,
                           "", __LINE__, kLogModeError, GetInstanceID());
                DestroyTreeColliders();
                return;
            }
            actor->userData = nullptr;
            scene->addActor(*actor);
        }
    }
    // For instances in cells 1, 0, 1 of a four-cell grid the counts 0, 1, 2, 0, 0 become the
    // starts 0, 1, 3, 3, 3.
    for (size_t cell = 0; cell < cells; ++cell)
        next[cell + 1] += next[cell];
    // Each placement advances its cell's start, and walking i upwards keeps instance order within
    // a cell. Cells 1, 0, 1 give the order 1, 0, 2.
    for (size_t i = 0; i < count; ++i)
        order[next[cellOf[i]]++] = static_cast<uint32_t>(i);

    for (const uint32_t i : order)
    {
        const TreeInstance& instance = trees.m_TreeInstances[i];
        if (instance.index < 0 || static_cast<size_t>(instance.index) >= templates.size())
            continue;
        physx::PxRigidStatic* actor = m_TreeActors[cellOf[i]];
        const Vector3f position = placeOf(instance);
        // Width scales both horizontal axes and height the vertical one; the instance's rotation
        // plays no part.
        const Vector3f factor(instance.widthScale, instance.heightScale, instance.widthScale);
        const Vector3f base(size.x * position.x, size.y * position.y, size.z * position.z);
        for (const TreeColliderTemplate& t : templates[static_cast<size_t>(instance.index)])
        {
            const physx::PxGeometryHolder geometry = TemplateGeometry(t, factor);
            physx::PxShape* shape = actor->createShape(geometry.any(), *material, kTreeShapeFlags);
            if (shape == nullptr)
            {
                LogMessage("Could not create tree colliders. Maybe there are more Trees than PhysX can handle?", 0, "",
                           __LINE__, kLogModeError, 0);
                // One failed shape discards all tree colliders, so the terrain never keeps a
                // partial set.
                DestroyTreeColliders();
                return;
            }
            const Vector3f offset(t.pose.position.x * factor.x, t.pose.position.y * factor.y,
                                  t.pose.position.z * factor.z);
            // The pose is relative to the actor at the terrain's position. On a terrain of size
            // (1000, 600, 1000), a tree at (0.5, 0.25, 0.5) has base (500, 150, 500); a collider 2
            // above the prefab's root with height scale 1.5 ends up at (500, 153, 500).
            shape->setLocalPose(ToKit(base + offset, t.pose.rotation));
            shape->setFlags(shapeFlags);
            shape->setContactOffset(contactOffset);
            shape->setRestOffset(restOffset);
            // Contacts and queries that hit a tree thus lead back to the same user data as hits on
            // the terrain itself.
            shape->userData = m_Shape->userData;
            shape->setSimulationFilterData(WithLayer(simulation, t.layer));
            shape->setQueryFilterData(WithLayer(query, t.layer));
        }
    }
}

void TerrainCollider::DestroyTreeColliders()
{
    // Releasing an actor also takes it out of its scene and drops its shapes. Clearing the array
    // afterwards makes a second call harmless, which the overlapping teardown paths depend on.
    for (physx::PxRigidStatic* actor : m_TreeActors)
        if (actor != nullptr)
            actor->release();
    m_TreeActors.clear();
}
