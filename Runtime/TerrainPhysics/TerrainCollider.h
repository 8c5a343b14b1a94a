#pragma once
#include <cstdint>

#include "Runtime/Physics/Collider.h"
#include "Runtime/Terrain/Heightmap.h"
#include "Runtime/Utilities/dynamic_array.h"

class TerrainData;
namespace physx
{
class PxRigidStatic;
}

// A terrain's collision (class 154): one height-field shape over its
// TerrainData's heightmap, placed at the Transform's position (the terrain's
// rotation and scale never reach physics), and, while the world plays,
// static copies of the box, sphere and capsule colliders of the tree
// prototypes' prefabs, one per tree instance, grouped into a d x d grid of
// static actors (about 64 trees each) so that the scene holds few actors.
// Tree shapes take the terrain shape's flags, offsets, user data and filter
// data (with their own layer), so contacts and queries report this collider.
// Main thread only.
class TerrainCollider : public Collider
{
    REGISTER_DERIVED_CLASS(TerrainCollider, Collider, 154)
    DECLARE_OBJECT_SERIALIZE()
public:
    // Trees per actor of the grid, on average.
    static constexpr float kTreesPerActor = 64.0f;

    TerrainCollider(MemLabelId label, ObjectCreationMode mode);
    ~TerrainCollider() override;

    void CleanupBeforeDelete() override;
    bool SupportsIsTrigger() const override { return false; }
    void SetIsTrigger(bool trigger) override;
    bool GetIsTrigger() const override { return false; }
    void SetEnabled(bool enabled) override;
    void Create(Rigidbody* ignore) override;
    void ScaleChanged() override {}
    void Cleanup() override;
    ShapePose GetShapeWorldPose(const Transform& transform) const override;
    void TransformChanged(int mask) override;
    void UpdateStaticActorPose() override;

    // ignore: a body the shape must not go on (one being removed), as for every collider.
    void CreateShape(Rigidbody* ignore) { Create(ignore); }
    void ReleaseShape() { Cleanup(); }
    void CreateTreeColliders();
    void DestroyTreeColliders();
    void UpdatePose();
    // Stores the asset and rebuilds the shape; the current one changes nothing.
    void SetTerrainData(InstanceID id);
    InstanceID GetTerrainDataID() const { return m_TerrainData.GetInstanceID(); }
    TerrainData* ResolveTerrainData() const;
    void SetEnableTreeColliders(bool enable) { m_EnableTreeColliders = enable; }
    bool GetEnableTreeColliders() const { return m_EnableTreeColliders; }
    // "OnTerrainChanged": the asset's coming deletion (exactly 256) releases the shape.
    void OnTerrainChanged(int flags);

    // The grid's actors, d x d, null where a cell holds no tree.
    const dynamic_array<physx::PxRigidStatic*>& GetTreeActors() const { return m_TreeActors; }
    // Linked in its heightmap's collider list while a shape exists.
    bool IsLinkedToHeightmap() const { return m_HeightmapLink.IsInList(); }
    // The grid side for n tree instances: ceil(sqrt(n / 64)), a whole root not raised.
    static int TreeGridSide(size_t instances);
    // The cell of a normalised position: each axis clamped into 0..d-1 (a
    // coordinate that is not a number counts as 0).
    static int TreeCell(int side, float x, float z);

private:
    // The collider's node in the heightmap's list: a reload of the heights rebuilds the shape.
    struct HeightmapLink : HeightmapUser
    {
        explicit HeightmapLink(TerrainCollider& owner) : owner(owner) {}
        void RebuildShape(void*) override { owner.RecreateForced(); }
        TerrainCollider& owner;
    };

    PPtr<TerrainData> m_TerrainData;
    bool m_EnableTreeColliders = true;
    HeightmapLink m_HeightmapLink;
    dynamic_array<physx::PxRigidStatic*> m_TreeActors;
};

// Start-up: the collider's class in its placeholder's place (after its base)
// and the module's registration.
void RegisterTerrainPhysicsClasses();
// The module's interface in the registry, and out again.
void InitializeTerrainPhysicsModule();
void CleanupTerrainPhysicsModule();
