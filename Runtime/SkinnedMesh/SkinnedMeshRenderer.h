#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

struct SkinMeshInfo;
class VertexBuffer;

// The renderer that draws a mesh deformed by bones and blend shapes (class
// 137). Its bones are transforms in bind-pose order; it skins into its own
// output vertex buffer once per frame while a camera sees it (the visible
// list), and draws the mesh's index buffer over that output. All of it runs
// on the main thread except the skinning jobs, which only read the record
// they are given and write the renderer's CPU vertex array; the main thread
// waits for them (FinishPendingSkin) before it reads, resizes or frees that
// array.
class SkinnedMeshRenderer : public Renderer
{
    REGISTER_DERIVED_CLASS(SkinnedMeshRenderer, Renderer, 137)
    DECLARE_OBJECT_SERIALIZE()
public:
    SkinnedMeshRenderer(MemLabelId label, ObjectCreationMode mode);
    ~SkinnedMeshRenderer() override;

    void Reset() override;
    void CleanupBeforeDelete() override;
    void OnAfterLoad(int mode) override;
    void Deactivate(int kind) override;
    void RendererBecameVisible() override;
    void RendererBecameInvisible() override;
    void UpdateTransformAndBounds() override;
    void Render(int subsetIndex, const ChannelAssignments& channels) override;

    // ---- the stored fields
    PPtr<Mesh> GetSharedMesh() const { return m_Mesh; }
    void SetSharedMesh(PPtr<Mesh> mesh);
    Mesh* GetMesh() const { return m_Mesh.Dereference(); }
    Mesh* GetCachedMesh() const { return m_CachedMesh; }
    dynamic_array<PPtr<Transform>>& GetBones() { return m_Bones; }
    void SetRootBone(PPtr<Transform> root) { m_RootBone = root; }
    // Bones per vertex as stored: 0 follows the quality level.
    int GetQuality() const { return m_Quality; }
    void SetQuality(int quality) { m_Quality = quality; }
    // 1, 2 or 4: the stored value, else the quality level's "blendWeights";
    // out-of-range stored values act as the nearest layout the kernels have.
    int GetBonesPerVertex() const;
    bool GetUpdateWhenOffscreen() const { return m_UpdateWhenOffscreen; }
    void SetUpdateWhenOffscreen(bool on) { m_UpdateWhenOffscreen = on; }
    const AABB& GetStoredAABB() const { return m_AABB; }
    bool IsStoredAABBDirty() const { return m_DirtyAABB; }
    void SetStoredAABB(const AABB& box) { m_AABB = box; m_DirtyAABB = false; }

    // The loaded root bone, else the renderer's own transform.
    Transform* GetRootBoneTransform() const;

    // ---- blend shapes
    float GetBlendShapeWeight(uint32_t index) const;
    void SetBlendShapeWeight(uint32_t index, float value);
    uint32_t GetCachedBlendShapeCount() const { return m_CachedBlendShapeCount; }

    // ---- bone matrices
    bool GetBoneWorldMatrices(Matrix4x4f* out, uint32_t count) const;
    bool GetSkinMatrices(const Matrix4x4f& rootInverse, Matrix4x4f* out, uint32_t count) const;

    // ---- the skinning pass
    enum PrepareFlags
    {
        kPrepareNoDeviceBuffer = 1,
        kPrepareIntoCPUArray = 2,
        kPrepareAllowGPU = 8
    };
    // A record for this frame, or null when there is nothing to skin.
    SkinMeshInfo* PrepareSkin(int flags);
    // Waits for this renderer's running job and hands its output to the
    // device buffer.
    void FinishPendingSkin();
    // Skins on the calling thread (CPU) and uploads; false when nothing can
    // be skinned.
    bool SkinNow();
    bool IsInVisibleList() const { return m_VisibleNode.IsInList(); }
    bool NeedsSkin() const { return m_NeedsSkin; }
    VertexBuffer* GetOutputVertexBuffer() const { return m_OutputBuffer; }
    const dynamic_array<uint8_t>& GetSkinnedVertices() const { return m_CPUVertices; }

    // The "OnDidModifyMeshDelete" handler's work.
    void OnMeshDeleted();
    void UpdateSkinListMembership(bool active);

    // The renderers that are visible, enabled and active, newest first.
    static List<ListNode<SkinnedMeshRenderer>>& GetVisibleList();
    // Used by the pass: the job fence of the record now running.
    void SetPendingJob(SkinMeshInfo* info) { m_PendingInfo = info; }
    JobFence& GetPendingFence() { return m_PendingFence; }

private:
    void UpdateCachedMesh();
    bool ComputeBoneBounds(const Matrix4x4f* matrices, uint32_t count, MinMaxAABB& out);
    bool CalculateRootLocalBounds(AABB& out);
    void UploadSkinnedVertices();
    bool IsSkinnedMesh() const;

    int32_t m_Quality = 0;
    bool m_UpdateWhenOffscreen = false;
    PPtr<Mesh> m_Mesh;
    dynamic_array<PPtr<Transform>> m_Bones;
    dynamic_array<float> m_BlendShapeWeights;
    PPtr<Transform> m_RootBone;
    AABB m_AABB = AABB::zero;
    bool m_DirtyAABB = true;

    Mesh* m_CachedMesh = nullptr;
    uint32_t m_CachedBlendShapeCount = 0;
    ListNode<Object> m_MeshNode;
    ListNode<SkinnedMeshRenderer> m_VisibleNode;
    bool m_Visible = false;
    bool m_NeedsSkin = false;
    bool m_EverSkinned = false;
    VertexBuffer* m_OutputBuffer = nullptr;
    dynamic_array<uint8_t> m_CPUVertices;
    SkinMeshInfo* m_PendingInfo = nullptr;
    JobFence m_PendingFence;
    bool m_UploadPending = false;
};

// The per-frame pass over the visible list: every renderer gets a record,
// the records are skinned on the job workers together, and the outputs go
// to the device once all have finished.
void UpdateAllSkinnedMeshes();
// Puts class 137 in its placeholder's place; with the mesh classes.
void RegisterSkinnedMeshRendererClass();
