#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/Component.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Renderers/BaseRenderer.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

class GameObject;
class LODGroup;
class Renderer;

typedef int32_t RendererSceneHandle;
typedef ListNode<Renderer> RendererUpdateNode;

// The abstract renderer component (class 25) under every renderer: the
// stored materials, subset indices and sorting, the enabled and visible
// flags, and the renderer's node in the renderer scene. A renderer joins the
// scene lazily: enabling links it into the global update list, which the
// per-frame renderer update turns into scene membership; disabling,
// hiding or deactivating removes it at once.
class Renderer : public Component, public BaseRenderer
{
    REGISTER_DERIVED_ABSTRACT_CLASS(Renderer, Component, 25)
    DECLARE_OBJECT_SERIALIZE()
public:
    Renderer(MemLabelId label, ObjectCreationMode mode, RendererType type = kRendererUnknown);
    ~Renderer() override;

    void CleanupBeforeDelete() override;
    void OnAfterLoad(int mode) override;
    void CheckConsistency() override;
    void ResetFromContext() override;
    void SupportedMessagesDidChange(int mask) override;
    void Deactivate(int kind) override;

    // ---- render-loop interface answered here
    // Placeholders of renderer classes that are not built draw nothing.
    void Render(int subsetIndex, const ChannelAssignments& channels) override {}
    void RendererBecameVisible() override;
    void RendererBecameInvisible() override;
    int GetLayer() const override;
    void UpdateTransformAndBounds() override;
    int GetMaterialCount() const override { return static_cast<int>(m_Materials.size()); }
    // No bounds check: the caller checks against the count.
    PPtr<Orvex::Material> GetMaterialID(int index) const override { return m_Materials[static_cast<size_t>(index)]; }
    int GetSubsetIndex(int index) const override;

    // ---- the renderer's own virtual steps
    virtual void UpdateLocalAABB() {}
    virtual void SetSubsetIndex(int index, int value);
    virtual void FrameUpdate();
    virtual void AddToScene();
    virtual void RemoveFromScene();

    // ---- membership
    bool GetEnabled() const { return m_Enabled; }
    void SetEnabled(bool enabled);
    bool GetVisible() const { return m_Visible; }
    void SetVisible(bool visible);
    bool ShouldBeInScene() const;
    void SetFrameUpdate(bool queued);
    bool IsQueuedForUpdate() const { return m_UpdateNode.IsInList(); }
    RendererSceneHandle GetSceneHandle() const { return m_SceneHandle; }
    void SetSceneHandle(RendererSceneHandle handle) { m_SceneHandle = handle; }
    bool IsInScene() const { return m_SceneHandle != -1; }
    bool IsVisibleInScene() const { return GetBecameVisible(); }
    // Rewrites the node's bounds, flags, layer and LOD fields.
    void RefreshSceneNode();
    void WriteLODToSceneNode();
    void UpdateNodeLayer();

    // ---- transform and bounds
    void MarkBoundsDirty();
    void MarkTransformDirty();
    // Local bounds given from outside (renderers of classes that compute
    // none themselves).
    void SetLocalAABB(const AABB& bounds);
    // The game object's transform, or for statically batched geometry the
    // batch root (the hidden identity transform when it does not resolve).
    Transform* GetTransform() const;

    // ---- materials and subsets
    void SetMaterialCount(int count);
    // No bounds check and no dirty marking: the caller sizes the array.
    void SetMaterial(PPtr<Orvex::Material> material, int index) { m_Materials[static_cast<size_t>(index)] = material; }
    // The material a script asks for: its own copy, made on first use.
    Orvex::Material* GetMaterialInstance(int index, bool allowInEditMode = false);
    const dynamic_array<PPtr<Orvex::Material>>& GetMaterialArray() const { return m_Materials; }
    const dynamic_array<uint32_t>& GetSubsetIndices() const { return m_SubsetIndices; }
    void FitSubsetIndices();
    void ClearSubsetIndices();
    PPtr<Transform> GetStaticBatchRoot() const { return m_StaticBatchRoot; }
    void SetStaticBatchRoot(PPtr<Transform> root) { m_StaticBatchRoot = root; }

    // ---- sorting
    int GetSortingLayerID() const { return m_SortingLayerID; }
    void SetSortingLayerID(int id) { m_SortingLayerID = id; }
    int16_t GetSortingOrder() const { return m_SortingOrder; }
    void SetSortingOrder(int16_t order) { m_SortingOrder = order; }
    int16_t GetSortingLayerValue() const { return m_SortingLayerValue; }
    void RefreshSortingLayerValue();
    void RecomputeSortingKey() { m_SortingKey = MakeSortingKey(m_SortingLayerValue, m_SortingOrder); }

    // ---- property overrides
    ShaderPropertyBlock& GetOrCreatePropertyBlock();
    void SetPropertyBlock(const ShaderPropertyBlock& block);
    void ClearPropertyBlock();

    LODGroup* GetLODGroup() const { return m_LODGroup; }
    void SetLODGroup(LODGroup* group) { m_LODGroup = group; }

    // Compatibility with the object model's first users.
    const Matrix4x4f& GetCachedLocalToWorld() const { return m_TransformInfo.worldMatrix; }
    const AABB& GetLocalAABB() const { return m_TransformInfo.localAABB; }
    bool IsTransformInfoDirty() const { return m_TransformDirty || m_BoundsDirty; }

    // The per-frame renderer update: every queued renderer, the most recently
    // queued first.
    static void UpdateRendererList();
    static size_t GetUpdateListCount();

private:
    RendererSceneHandle m_SceneHandle = -1;
    dynamic_array<PPtr<Orvex::Material>> m_Materials;
    dynamic_array<uint32_t> m_SubsetIndices;
    PPtr<Transform> m_StaticBatchRoot;
    LODGroup* m_LODGroup = nullptr;
    RendererUpdateNode m_UpdateNode;
    bool m_Enabled = true;
    bool m_Visible = true;
    int m_SortingLayerID = 0;
    int16_t m_SortingOrder = 0;
    int16_t m_SortingLayerValue = 0;
};

// The game object's renderer bounds in the space of the game object's
// transform; false and the zero box without a renderer or without bounds.
bool CalculateRendererLocalAABB(GameObject& gameObject, AABB& out);

// The hidden transform statically batched renderers fall back to; made
// after the classes register, forgotten at shutdown.
Transform* GetRendererIdentityTransform();
