#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/Terrain/DetailDatabase.h"
#include "Runtime/Terrain/Heightmap.h"
#include "Runtime/Terrain/SplatDatabase.h"
#include "Runtime/Terrain/TreeDatabase.h"
#include "Runtime/Utilities/dynamic_array.h"

class GameObject;

// Textures, materials and meshes that terrain code makes at run time: hidden, never saved.
constexpr uint32_t kTerrainObjectHideFlags = 61;
constexpr int kTerrainRendererClassID = 25;

// The change bits sent with "OnTerrainChanged".
enum TerrainChangedFlags
{
    kTerrainChangedHeightmap = 1,
    kTerrainChangedTreeInstances = 2,
    kTerrainChangedDelayedHeightmapUpdate = 4,
    kTerrainChangedFlushRenderers = 8,
    kTerrainChangedRemoveDirtyDetailsImmediately = 16,
    kTerrainChangedWillBeDestroyed = 256,
};

// Destroys a run-time object terrain code made and forgets it. The objects are
// held by reference, not by pointer: a pass that destroys every object may
// reach them before their owner, and the owner then finds them gone.
template<class T>
void DestroyTerrainObject(PPtr<T>& object)
{
    T* made = object;
    object = PPtr<T>();
    if (made != nullptr)
        DestroySingleObject(made);
}

// What a terrain component does with a change of its data; installed by the
// terrain module (none until it exists).
typedef void (*TerrainChangeHandler)(Object& terrain, int flags);
void SetTerrainChangeHandler(TerrainChangeHandler handler);

// The terrain asset (class 156): heights, splat layers, details and trees,
// and the game objects whose terrains use it. The loader's threaded step
// touches only the splat and detail data; everything else, the users and
// every notice included, is main-thread only.
class TerrainData : public NamedObject
{
    REGISTER_DERIVED_CLASS(TerrainData, NamedObject, 156)
    DECLARE_OBJECT_SERIALIZE()
public:
    TerrainData(MemLabelId label, ObjectCreationMode mode);
    ~TerrainData() override;

    void CleanupBeforeDelete() override;
    void OnAfterLoad(int mode) override;
    void OnAfterLoadThreaded() override;
    void CheckConsistency() override;

    void RegisterUser(GameObject* user);
    void UnregisterUser(GameObject* user);
    bool HasUser(GameObject* user) const;
    void NotifyUsers(int flags);
    const dynamic_array<InstanceID>& GetUsers() const { return m_Users; }

    // Data that disagrees with what its readers assume is emptied, part by
    // part, with the damage message: the terrain then draws and collides as
    // an empty one. The splat and detail parts alone on the loader's thread.
    void RepairDamage(bool loaderThread);

    // Members in the order the class holds them (the detail database keeps
    // the tree database's address, which is constructed first).
    SplatDatabase m_SplatDatabase;
    TreeDatabase m_TreeDatabase;
    DetailDatabase m_DetailDatabase;
    Heightmap m_Heightmap;

private:
    dynamic_array<InstanceID> m_Users = dynamic_array<InstanceID>(kMemTerrain);
};

// The world bounds of a terrain placed at position: its heightmap's root
// patch moved there (what the terrain manager answers for a terrain).
AABB GetTerrainWorldBounds(const TerrainData& data, const Vector3f& position);

// Puts class 156 in its placeholder's place.
void RegisterTerrainClasses();
