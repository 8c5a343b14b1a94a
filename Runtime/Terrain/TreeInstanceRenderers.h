#pragma once
#include <cstddef>
#include <cstdint>

#include "Runtime/Camera/MeshIntermediateRenderer.h"
#include "Runtime/Utilities/dynamic_array.h"

class Renderer;
class TreeRenderer;

// A tree instance as the camera culls and draws it: a renderer no game object
// owns, living in its tree renderer's pool as long as that renderer.
class TreeIntermediateRenderer : public MeshIntermediateRenderer
{
public:
    enum Kind
    {
        kLegacy = 0,
        kLOD = 1,
        kBillboard = 2
    };
    TreeIntermediateRenderer(Kind kind, TreeRenderer* owner, int instance)
        : m_Kind(kind), m_Owner(owner), m_Instance(instance)
    {
    }
    Kind GetKind() const { return m_Kind; }
    int GetInstanceIndex() const { return m_Instance; }
    TreeRenderer* GetOwner() const { return m_Owner; }
    // The owning tree renderer's layer (the terrain's at its last draw).
    int GetLayer() const override;
    uint32_t GetLayerMask() const override { return 1u << (uint32_t(GetLayer()) & 31u); }
    // The baked light probe it is lit by; -1 blends the probes around it.
    int GetBakedProbe() const { return m_BakedProbe; }
    void SetBakedProbe(int probe) { m_BakedProbe = probe; }

protected:
    Kind m_Kind;
    TreeRenderer* m_Owner;
    int32_t m_Instance;
    int32_t m_BakedProbe = -1;
};

// A mesh tree: its prototype's mesh, one sub-mesh per material copy.
class LegacyTreeInstanceRenderer : public TreeIntermediateRenderer
{
public:
    LegacyTreeInstanceRenderer(TreeRenderer* owner, int instance) : TreeIntermediateRenderer(kLegacy, owner, instance)
    {
    }
    void SetMaterials(const dynamic_array<PPtr<Orvex::Material>>& materials) { m_Materials = &materials; }
    int GetMaterialCount() const override { return m_Materials != nullptr ? int(m_Materials->size()) : 0; }
    PPtr<Orvex::Material> GetMaterialID(int index) const override;
    int GetSubsetIndex(int index) const override { return index; }
    void Render(int subsetIndex, const ChannelAssignments& channels) override;

private:
    // The prototype record's copies (the database's; read at every draw).
    const dynamic_array<PPtr<Orvex::Material>>* m_Materials = nullptr;
};

// One mesh renderer of an LOD-group tree's prefab level, placed at the
// instance: the source renderer's mesh and materials (looked up at every
// draw), drawn in the levels of its LOD mask.
class LODTreeInstanceRenderer : public TreeIntermediateRenderer
{
public:
    LODTreeInstanceRenderer(TreeRenderer* owner, int instance, PPtr<Renderer> source)
        : TreeIntermediateRenderer(kLOD, owner, instance), m_Source(source)
    {
    }
    int GetMaterialCount() const override;
    PPtr<Orvex::Material> GetMaterialID(int index) const override;
    int GetSubsetIndex(int index) const override { return index; }
    void Render(int subsetIndex, const ChannelAssignments& channels) override;
    PPtr<Renderer> GetSource() const { return m_Source; }

private:
    PPtr<Renderer> m_Source;
};

// The billboard level of an LOD-group tree: its prefab's billboard asset
// drawn through the billboard batch manager at the instance's position,
// width and height scales and rotation; a run of them is drawn in batches.
class BillboardTreeInstanceRenderer final : public TreeIntermediateRenderer
{
public:
    BillboardTreeInstanceRenderer(TreeRenderer* owner, int instance, InstanceID asset, float widthScale,
                                  float heightScale, float rotation)
        : TreeIntermediateRenderer(kBillboard, owner, instance), m_Asset(asset), m_WidthScale(widthScale),
          m_HeightScale(heightScale), m_Rotation(rotation)
    {
    }
    InstanceID GetAsset() const { return m_Asset; }
    void Render(int subsetIndex, const ChannelAssignments& channels) override;
    bool CanRenderMultiple() const override { return m_Mesh != nullptr; }
    void RenderMultiple(const BatchedDraw* draws, int count, const ChannelAssignments& channels,
                        bool dynamicBatching) override;
    float GetWindValue() const { return m_WindValue; }
    void SetWindValue(float value) { m_WindValue = value; }
    // Placed once; SetBatchData gives it the batch manager's current
    // material and mesh of its asset.
    void Place(const Matrix4x4f& matrix, const AABB& localBounds, int layer);
    void SetBatchData(Orvex::Material* material, Mesh* mesh);
    Orvex::Material* GetBatchMaterial() const;

private:
    void DrawOne(const ChannelAssignments& channels);
    static BillboardTreeInstanceRenderer* BillboardOf(const BatchedDraw& draw);
    static constexpr int kPrefetchAhead = 8;

    Matrix4x4f m_Placement;
    AABB m_LocalBounds;
    int32_t m_PlacedLayer = 0;

    InstanceID m_Asset;
    float m_WidthScale, m_HeightScale, m_Rotation;
    float m_WindValue = 0.0f;
};

// The batches of a run of billboard nodes of these vertex and index counts:
// a batch ends before its sums would reach 32,001 vertices or 65,536
// indices; without batching every node is a batch. Returns the sizes.
void SplitTreeBillboardBatches(const uint32_t* vertices, const uint32_t* indices, size_t count, bool batching,
                               dynamic_array<uint32_t>& sizes);

// Blocks of at least 8,192 bytes under the terrain label, handed out in
// order; a full block chains a new one. Reset keeps the first block only.
// Objects are destroyed by their owner before a reset.
class TreeRendererPool
{
public:
    TreeRendererPool() = default;
    ~TreeRendererPool();
    TreeRendererPool(const TreeRendererPool&) = delete;
    TreeRendererPool& operator=(const TreeRendererPool&) = delete;

    void* Allocate(size_t size, size_t alignment);
    void Reset();
    void FreeAll();
    size_t GetBlockCount() const { return m_Blocks.size(); }

private:
    struct Block
    {
        uint8_t* memory;
        size_t size;
    };
    dynamic_array<Block> m_Blocks{kMemTerrain};
    size_t m_Used = 0;
};
