#pragma once
#include <cstdint>
#include <vector>

#include "Runtime/Camera/RendererScene.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Utilities/dynamic_array.h"

class AfterLoadQueue;
class Terrain;
struct VisibleIndexList;

// The terrain module's answer to ITerrainManager: the enabled terrains, and
// per camera the culled ones and the tree visibility marks (scratch state of
// the camera being culled, valid until the next call). It never owns the
// terrains. Main thread only, except SampleHeight (the heightmap is read).
class TerrainManager : public ITerrainManager
{
public:
    TerrainManager();
    ~TerrainManager() override;
    TerrainManager(const TerrainManager&) = delete;
    TerrainManager& operator=(const TerrainManager&) = delete;

    physx::PxHeightField* GetHeightField(Heightmap& heightmap) override;
    Vector3f GetHeightmapSize(const Heightmap& heightmap) override;
    bool SampleHeight(Object* terrainData, const Vector3f& terrainPosition, const Vector3f& point,
                      float& outHeight) override;
    void CullAllTerrains(Camera& camera, uint32_t cullingMask) override;
    void ResetTerrainLightmaps() override;
    void AddTerrain(Terrain& terrain) override;
    void RemoveTerrain(Terrain& terrain) override;
    Terrain* GetFirstTerrain() override;
    const std::vector<Terrain*>* GetTerrains() override { return &m_Active; }
    void UnloadRenderResources() override;
    void ReloadRenderResources() override;
    Orvex::Material* GetTerrainMaterial(Object& terrain) override;
    FastPropertyName GetMainTexProperty() override;
    AABB GetTerrainBounds(Object& terrain) override;
    AABB GetTerrainBoundsForLighting(Object& terrain) override;
    Mesh* GetLightmapQuadMesh(Object& terrain) override;
    Vector4f GetRealtimeLightmapST(Object& terrain) override;
    void CollectTreeRenderers(RendererNodeList& list) override;
    void CollectTreeLODGroups(const Camera* camera, LODGroupManager** managers, size_t count) override;
    GameObject* CreateTerrainGameObject(Object* terrainData) override;
    void ResyncTerrainUsers() override;

    const std::vector<Terrain*>& GetCulledTerrains() const { return m_Culled; }
    const dynamic_array<uint8_t>& GetTreeVisibilityMarks() const { return m_TreeMarks; }

    // The after-culling callback (trees' wind blocks; no tree renderers yet).
    static void OnTreesCulled(const VisibleIndexList* visibleLists, const RendererNodeList* nodeLists);
    // The scene-loaded callback: an additive load's terrains move their
    // static lightmap indices past the lightmaps already held.
    static void OffsetTerrainLightmapsAfterLoad(dynamic_array<InstanceID>& sceneObjects, AfterLoadQueue& loaded,
                                                int mode);

private:
    std::vector<Terrain*> m_Active;
    std::vector<Terrain*> m_Culled;
    dynamic_array<uint8_t> m_TreeMarks;
    InstanceID m_CullingCamera = 0;
    // The culling group's storage: every tree renderer's visible mesh trees.
    dynamic_array<RendererNode> m_TreeNodes{kMemTerrain};
    dynamic_array<AABB> m_TreeBounds{kMemTerrain};
};

// The module's start-up and shutdown: the manager into the registry and out.
void InitializeTerrainModule();
void CleanupTerrainModule();
