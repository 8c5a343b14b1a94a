#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Camera/LODGroupManager.h"
#include "Runtime/Camera/RendererScene.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Shaders/ShaderPropertyBlock.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "Runtime/Terrain/TreeInstanceRenderers.h"
#include "Runtime/Wind/SpeedTreeLocalWind.h"

class Camera;
class Light;
class Mesh;
class TerrainData;
class TreeDatabase;
class TreeImposterAtlas;
struct TreeInstance;
struct TreePrototypeRecord;
namespace Orvex
{
class Material;
}

// One terrain's trees for one camera: per instance a full mesh tree (an
// instance renderer the camera culls), a mesh tree squashed toward a
// camera-facing plane in the cross-fade band, a billboard from the imposter
// atlas, or nothing. Far cells of the cell tree are drawn as one cached
// billboard mesh each, re-sorted only when the camera changes sector; the
// other billboards go into one mesh rebuilt each frame. Main thread only;
// its pools are its own.
class TreeRenderer
{
public:
    static constexpr size_t kLeafLimit = 500;

    struct Cell
    {
        dynamic_array<uint32_t> instances = dynamic_array<uint32_t>(kMemTerrain);
        Vector3f min, max;
        PPtr<Mesh> mesh;
        int32_t sortedSector = -1;
        int32_t sector = 0;
        int32_t meshState = 0;  // 0 none, 1 used this frame, -1 not yet confirmed
        Vector3f normal = Vector3f(0, 0, 0);
        float distance = 0.0f;
        Cell* left = nullptr;  // the plane's positive side
        Cell* right = nullptr;
        bool IsLeaf() const { return left == nullptr; }
    };

    TreeRenderer(PPtr<TerrainData> data, const Vector3f& position);
    ~TreeRenderer();
    TreeRenderer(const TreeRenderer&) = delete;
    TreeRenderer& operator=(const TreeRenderer&) = delete;

    void DrawTrees(Camera& camera, Light* const* lights, int lightCount, int layer, float treeDistance,
                   float billboardDistance, float crossFade);
    // The baked light-probe range of the terrain's instances; (-1, 0) for none.
    void SetBakedProbeRange(int first, int count);
    // This frame's visible mesh trees' nodes and world bounds, appended.
    void CollectRenderers(dynamic_array<RendererNode>& nodes, dynamic_array<AABB>& bounds) const;

    int GetLayer() const { return m_Layer; }
    const Cell* GetRoot() const { return m_Root; }
    const dynamic_array<uint32_t>& GetVisibleMeshTrees() const { return m_Visible; }
    const dynamic_array<Cell*>& GetBillboardCells() const { return m_BillboardCells; }
    const dynamic_array<uint32_t>& GetBillboards() const { return m_Billboards; }
    Mesh* GetFarBillboardMesh() const;
    Orvex::Material* GetBillboardMaterial() const;
    TreeImposterAtlas* GetImposter() const { return m_Imposter; }
    const ShaderPropertyBlock& GetBillboardParameters() const { return m_BillboardParameters; }
    // The instance's mesh-tree renderer, null for none.
    LegacyTreeInstanceRenderer* GetMeshTreeRenderer(uint32_t instance) const;
    // The LOD renderers of an LOD-group tree instance (none for other trees).
    void GetLODRenderers(uint32_t instance, dynamic_array<const RendererNode*>& out) const;
    // The LOD groups of this renderer's LOD-group trees.
    LODGroupManager& GetLODGroupManager() { return m_LODManager; }
    // An LOD or billboard renderer of this tree renderer that survived this
    // frame's culling takes its prototype's SpeedTree wind, made once a
    // frame; ResetWind starts the next frame.
    void AttachWind(TreeIntermediateRenderer& renderer);
    void ResetWind();
    // The wind entry of a prototype: bit 1 initialised, bit 2 wind made.
    uint32_t GetWindState(int prototype) const;
    void GetBakedProbeRange(int& first, int& count) const
    {
        first = m_ProbeFirst;
        count = m_ProbeCount;
    }

    // Fills mesh with four vertices an instance (position, colour, two
    // texture coordinates) and, when asked, six indices a quad in list order.
    void BuildBillboardMesh(Mesh& mesh, const uint32_t* instances, size_t count, bool withIndices) const;
    // The sector (0..8) of a camera position around a cell's rectangle.
    static int SectorOf(const Vector3f& camera, const Vector3f& min, const Vector3f& max);

private:
    TreeDatabase* ResolveDatabase() const;
    void BuildCellTree(const TreeDatabase& database);
    void DestroyCellTree();
    void CreateInstanceRenderers(const TreeDatabase& database);
    void DestroyInstanceRenderers();
    void ApplyProbeRule(TreeIntermediateRenderer& renderer, uint32_t instance) const;
    void BuildLODData(const TreeDatabase& database);
    // A billboard asset's batch material or mesh made again reaches its renderers.
    void RefreshBillboardData();
    // Resolves the prototypes' wind assets again; when any changed, every wind entry starts over.
    void RefreshWindAssets();
    void CreateLODRenderers(const TreeDatabase& database, uint32_t instance);
    void VisitCells(TreeDatabase& database, const struct Plane* planes, const Vector3f& camPos, float meshLimitSq,
                    float treeLimitSq);
    void SortCellIndices(Cell& cell, const TreeDatabase& database) const;
    void DrawBillboardMesh(Camera& camera, Mesh& mesh, int layer);
    void DrawMeshTrees(TreeDatabase& database, const Vector3f& viewDir, float billboardDistance, float fade,
                       float meshLimitSq, float squashFactor);
    void DestroyCellMeshes();
    Vector3f WorldPosition(const TreeInstance& instance) const;
    AABB ScaledWorldBounds(const TreePrototypeRecord& record, const TreeInstance& instance) const;

    PPtr<TerrainData> m_Data;
    bool m_HasDatabase = false;
    size_t m_RecordCount = 0;
    PPtr<Orvex::Material> m_BillboardMaterial;
    ShaderPropertyBlock m_BillboardParameters;
    Vector3f m_TerrainSize = Vector3f(0, 0, 0);
    Vector3f m_Position;
    int32_t m_Layer = -1;
    Cell* m_Root = nullptr;
    PPtr<Mesh> m_FarBillboards;
    dynamic_array<uint32_t> m_Visible = dynamic_array<uint32_t>(kMemTerrain);
    dynamic_array<Cell*> m_BillboardCells{kMemTerrain};
    dynamic_array<uint32_t> m_Billboards = dynamic_array<uint32_t>(kMemTerrain);
    TreeImposterAtlas* m_Imposter = nullptr;
    int32_t m_ColorSpace = -2;

    TreeRendererPool m_Pool;
    // Per instance, its place in the mesh-tree renderer list (-1: none).
    dynamic_array<int32_t> m_Slots = dynamic_array<int32_t>(kMemTerrain);
    struct MeshTreeEntry
    {
        LegacyTreeInstanceRenderer* renderer;
        RendererNode node;
        AABB bounds;
        bool zeroScale;
    };
    dynamic_array<MeshTreeEntry> m_MeshTrees{kMemTerrain};
    // Per prototype, the mesh renderers of an LOD-group prefab's mesh levels:
    // their matrices relative to the group and the levels that list them.
    struct LODSource
    {
        PPtr<Renderer> renderer;
        PPtr<Mesh> mesh;
        Matrix4x4f relative;
        uint32_t mask;
    };
    struct PrototypeLOD
    {
        dynamic_array<LODSource> sources{kMemTerrain};
        int32_t levels = 0;
        bool billboard = false;
        // The prefab's billboard asset, registered with the batch manager (0: none).
        InstanceID billboardAsset = 0;
        // The SpeedTree wind of the prefab's first tree component (0: none)
        // and the wind entry every instance of the prototype shares.
        InstanceID windAsset = 0;
        // What windAsset resolved to at the last draw; compared, never read.
        const void* windResolved = nullptr;
        LocalWindRecord* wind = nullptr;
        TreeWindPhases phases;
        ShaderPropertyBlock meshBlock, billboardBlock;
        uint32_t windState = 0;
    };
    dynamic_array<PrototypeLOD> m_LODData{kMemTerrain};
    struct LODTreeEntry
    {
        TreeIntermediateRenderer* renderer;
        RendererNode node;
        AABB bounds;
        uint32_t instance;
    };
    dynamic_array<LODTreeEntry> m_LODTrees{kMemTerrain};
    LODGroupManager m_LODManager{kMemTerrain};
    int32_t m_ProbeFirst = -1;
    int32_t m_ProbeCount = 0;
};
