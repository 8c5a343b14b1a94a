#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/Behaviour.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Utilities/dynamic_array.h"

class Camera;
class DetailPatchRenderer;
class Mesh;
class SplatMaterialSet;
class TerrainData;
class TerrainRenderer;
class TreeRenderer;
namespace Orvex
{
class Material;
}

// The component (class 218) that puts a terrain asset into a scene: drawing
// settings, the splat material set while enabled, and per camera that sees
// it a renderer set, kept 100 frames after its last use. The terrain manager
// drives every frame's work; main thread only.
class Terrain : public Behaviour
{
    REGISTER_DERIVED_CLASS(Terrain, Behaviour, 218)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum RenderFlags { kRenderHeightmap = 1, kRenderTrees = 2, kRenderDetails = 4 };
    static constexpr int kPruneFrames = 100;

    // One camera's renderers, owned.
    struct RendererSet
    {
        InstanceID camera = 0;
        TerrainRenderer* patches = nullptr;
        DetailPatchRenderer* details = nullptr;
        TreeRenderer* trees = nullptr;
        int32_t lastUsedFrame = 0;
    };

    Terrain(MemLabelId label, ObjectCreationMode mode);
    ~Terrain() override;

    void CleanupBeforeDelete() override;
    void Reset() override;
    void ResetFromContext() override;
    void AddToManager() override;
    void RemoveFromManager() override;

    void SetTerrainData(PPtr<TerrainData> data);
    PPtr<TerrainData> GetTerrainData() const { return m_TerrainData; }
    TerrainData* ResolveTerrainData() const;
    void SetMaterialTemplate(PPtr<Orvex::Material> material);
    PPtr<Orvex::Material> GetMaterialTemplate() const { return m_MaterialTemplate; }
    void SetMaterialType(int type);
    int GetMaterialType() const { return m_MaterialType; }

    // The camera's set, made when missing; null when the camera does not
    // see the terrain's layer or the data does not resolve.
    RendererSet* GetRendererSet(const Camera& camera);
    TerrainRenderer* FindPatchRenderer(const Camera& camera) const;
    // The camera's set when it exists and the camera sees the terrain.
    const RendererSet* FindRendererSet(const Camera& camera) const;
    bool IsSeenBy(const Camera& camera) const;
    void FlushRenderers();
    void PruneRendererSets(int frame);
    void ApplyPendingChanges();
    void OnTerrainDataChanged(int flags);
    const dynamic_array<RendererSet>& GetRendererSets() const { return m_RendererSets; }

    void SetLightmapIndex(int value, int slot);
    void OffsetLightmapIndex(int offset);
    uint16_t GetLightmapIndex(int slot) const { return slot == 1 ? m_LightmapIndexDynamic : m_LightmapIndex; }
    void SetLightmapTilingOffset(const Vector4f& st, int slot);
    const Vector4f& GetLightmapTilingOffset(int slot) const
    {
        return slot == 1 ? m_LightmapTilingOffsetDynamic : m_LightmapTilingOffset;
    }
    void SetDynamicUVST(const Vector4f& st);
    // Slot 1 as the renderers get it: the dynamic scale and offset through
    // the dynamic UV transform.
    Vector4f GetRendererLightmapST(int slot) const;

    AABB GetWorldBounds() const;
    Mesh* GetQuadMesh();
    Orvex::Material* GetBaseMapMaterial() const;
    SplatMaterialSet* GetSplatMaterialSet() const { return m_SplatMaterials; }

    // Neighbours for scripts and the manager: left, top, right, bottom.
    void SetNeighbors(Terrain* left, Terrain* top, Terrain* right, Terrain* bottom);
    Terrain* GetNeighbor(int side) const;  // 0 left, 1 right, 2 bottom, 3 top
    // The world position at the last draw; a new one rebuilds every set.
    bool CheckMoved(const Vector3f& position);

    int GetLayer() const;

    float m_HeightmapPixelError = 5.0f;
    int32_t m_HeightmapMaximumLOD = 0;
    float m_SplatMapDistance = 1000.0f;
    float m_TreeDistance = 5000.0f;
    float m_TreeBillboardDistance = 50.0f;
    float m_TreeCrossFadeLength = 5.0f;
    int32_t m_TreeMaximumFullLODCount = 50;
    float m_DetailObjectDistance = 80.0f;
    float m_DetailObjectDensity = 1.0f;
    bool m_CastShadows = true;
    bool m_DrawHeightmap = true;
    bool m_DrawTreesAndFoliage = true;
    bool m_ReleaseDistantDetails = true;
    int32_t m_ReflectionProbeUsage = 1;
    ColorRGBA32 m_LegacySpecular = ColorRGBA32(127, 127, 127, 255);
    float m_LegacyShininess = 0.078125f;
    bool m_BakeLightProbesForTrees = true;
    int32_t m_RenderFlags = kRenderHeightmap | kRenderTrees | kRenderDetails;
    int32_t m_PendingChanges = 0;

private:
    void SetDefaults();
    void DestroyQuadMesh();
    void PushLightmapsToRenderers();
    void CreateSplatMaterials();
    void DestroySplatMaterials();
    void ApplyLightmaps(TerrainRenderer& renderer) const;
    void ApplyLightmaps(DetailPatchRenderer& renderer) const;
    static void DestroyRendererSet(RendererSet& set);

    Vector3f m_LastPosition;
    PPtr<TerrainData> m_TerrainData;
    int32_t m_MaterialType = 0;
    PPtr<Orvex::Material> m_MaterialTemplate;
    SplatMaterialSet* m_SplatMaterials = nullptr;
    Vector4f m_LightmapTilingOffset;
    Vector4f m_LightmapTilingOffsetDynamic;
    uint16_t m_LightmapIndex = 0xFFFF;
    uint16_t m_LightmapIndexDynamic = 0xFFFF;
    Vector4f m_DynamicUVST;
    Vector4f m_ChunkDynamicUVST;
    PPtr<Mesh> m_QuadMesh;
    PPtr<Terrain> m_Neighbors[4];  // left, right, bottom, top
    dynamic_array<RendererSet> m_RendererSets;
};
