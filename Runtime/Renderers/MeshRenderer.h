#pragma once
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Utilities/LinkedList.h"

// The renderer component that draws a mesh with its materials: one submesh
// per material slot. The mesh comes from the game object's mesh filter (it is
// not stored here); the renderer keeps the dereferenced mesh and sits in its
// user list, so edits of the mesh reach it as messages. Compiled with the
// mesh code; registered with the mesh classes.
class MeshRenderer : public Renderer
{
    REGISTER_DERIVED_CLASS(MeshRenderer, Renderer, 23)
    DECLARE_OBJECT_SERIALIZE()
public:
    MeshRenderer(MemLabelId label, ObjectCreationMode mode);
    ~MeshRenderer() override;

    void CleanupBeforeDelete() override;
    void OnAfterLoad(int mode) override;
    void UpdateLocalAABB() override;

    // ---- the render-loop interface
    void Render(int subsetIndex, const ChannelAssignments& channels) override;
    bool CanRenderMultiple() const override { return !m_TreeWind; }
    void RenderMultiple(const BatchedDraw* draws, int count, const ChannelAssignments& channels,
                        bool dynamicBatching) override;
    int GetStaticBatchIndex() const override;
    uint32_t GetStaticBatchMeshID() const override { return static_cast<uint32_t>(GetStaticBatchIndex()); }
    int GetMeshID() const override;

    void SetSharedMesh(PPtr<Mesh> mesh);
    PPtr<Mesh> GetSharedMesh() const { return m_Mesh; }
    Mesh* GetCachedMesh() const { return m_CachedMesh; }
    // Dereferenced at every call.
    Mesh* GetAdditionalVertexStreamsMesh() const { return m_AdditionalVertexStreams.Dereference(); }
    void SetAdditionalVertexStreams(PPtr<Mesh> mesh) { m_AdditionalVertexStreams = mesh; }
    // Follows m_Mesh: a different mesh leaves any static batch and moves the
    // renderer into its user list.
    void UpdateCachedMesh();
    // Set by tree wind while it applies per-renderer properties.
    void SetTreeWind(bool on) { m_TreeWind = on; }

    // The "OnDidModifyMeshDelete" handler's work.
    void OnMeshDeleted() { m_CachedMesh = nullptr; }

private:
    ListNode<Object> m_MeshNode;
    Mesh* m_CachedMesh = nullptr;
    PPtr<Mesh> m_Mesh;
    PPtr<Mesh> m_AdditionalVertexStreams;
    bool m_TreeWind = false;
};

// Puts the mesh renderer (class 23) and the mesh filter's hand-over to it in
// place; with the mesh classes, before the engine's classes register.
void RegisterMeshRendererClass();
