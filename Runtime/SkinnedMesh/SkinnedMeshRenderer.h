#pragma once
#include <cstdint>
#include <vector>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

struct SkinMeshInfo;
struct GPUSkinPoseBuffer;
struct AnimatorPoseJobData;
class Animator;
class Cloth;
class GfxDevice;
class JobBatchDispatcher;
class VertexBuffer;
struct GeometryJobInstruction;

// The renderer that draws a mesh deformed by bones and blend shapes (class
// 137). Its bones are transforms in bind-pose order, or, without them, the
// nodes of the nearest animator's skeleton. Once per frame while a camera
// sees it (the visible list) it skins into its own output vertex buffer:
// on the GPU through the device's pose buffer, or on the job workers, whose
// jobs write the buffer's mapped memory. It draws the mesh's index buffer
// over that output. All of it runs on the main thread except the jobs: a
// skinning job reads only its record and writes only its mapped memory (or,
// for a cloth, the renderer's CPU array, which the main thread reads only
// after the job's fence); a pose job reads the module's pose and writes the
// record's matrices. The main thread ends the pending job
// (FinishPendingSkin) before it reads, resizes or frees what the job writes.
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
    // The scene refresh: renderers whose bounds follow the bones queue
    // themselves again every frame.
    void FrameUpdate() override;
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
    bool GetBoneWorldMatrices(Matrix4x4f* out, uint32_t count);
    bool GetSkinMatrices(const Matrix4x4f& rootInverse, Matrix4x4f* out, uint32_t count);

    // ---- the animator's skeleton (when m_Bones is empty)
    void BindToAnimator();
    void ReleaseAnimatorBinding();
    // A pose record writing count matrices to out (with the bind poses when
    // withMeshData), or null when no skeleton is bound or no module computes
    // poses.
    AnimatorPoseJobData* CreateAnimatorPoseJob(Matrix4x4f* out, uint32_t count, bool withMeshData);
    Animator* GetBoundAnimator() const { return m_Animator; }
    const dynamic_array<uint16_t>& GetBoneIndexMap() const { return m_BoneIndexMap; }
    int GetRootBoneIndex() const { return m_RootIndex; }
    const JobFence& GetPoseFence() const { return m_PoseFence; }

    // ---- the device
    // No cloth, a pose buffer, the player settings' "gpuSkinning" and a
    // device that skins.
    bool UseGPUSkinning() const;
    GPUSkinPoseBuffer* GetPoseBuffer() const { return m_PoseBuffer; }

    // ---- the cloth of the same game object (set by the cloth component)
    void SetCloth(Cloth* cloth) { m_Cloth = cloth; }
    Cloth* GetCloth() const { return m_Cloth; }

    // ---- the skinning pass
    enum PrepareFlags
    {
        kPrepareNoDeviceBuffer = 1,
        kPrepareIntoCPUArray = 2,
        kPrepareAllowGPU = 8
    };
    // A record for this frame, or null when there is nothing to skin; a pose
    // job goes into batch when one is given, else straight to the workers.
    SkinMeshInfo* PrepareSkin(int flags, JobBatchDispatcher* batch = nullptr);
    // PrepareSkin, plus the mesh's device skin for a record on the GPU.
    SkinMeshInfo* PrepareSkinForDevice(int flags, JobBatchDispatcher* batch = nullptr);
    // GPU: skins now (flushing the device's queue when isLastGpuJob) and
    // destroys the record. CPU: appends the record's buffer job at
    // jobs[count] (the caller schedules it) and becomes its pending job.
    void DispatchSkin(SkinMeshInfo* info, bool isLastGpuJob, GfxDevice& device, GeometryJobInstruction* jobs,
                      int& count);
    // Waits for the pending CPU job and ends its buffer write.
    void FinishPendingSkin();
    // Skins now on the CPU; false when nothing can be skinned.
    bool SkinNow();
    bool IsInVisibleList() const { return m_VisibleNode.IsInList(); }
    bool NeedsSkin() const { return m_NeedsSkin; }
    bool HasPendingSkin() const { return m_PendingHandle != 0; }
    VertexBuffer* GetOutputVertexBuffer() const { return m_OutputBuffer; }
    // What CPU skinning for the cloth wrote.
    const dynamic_array<uint8_t>& GetSkinnedVertices() const { return m_CPUVertices; }

    // ---- cloth
    // When the mesh changes: skins on the calling thread and resets the cloth.
    void ReskinForCloth();
    void PushSkinToCloth(const SkinMeshInfo& info, bool reset);
    void FinishClothSkinning();

    // The "OnDidModifyMeshDelete" handler's work.
    void OnMeshDeleted();
    void UpdateSkinListMembership(bool active);

    // The renderers that are visible, enabled and active, newest first.
    static List<ListNode<SkinnedMeshRenderer>>& GetVisibleList();

private:
    static void AnimatorEvent(void* userData, Object* sender, int eventKind);
    void UpdateCachedMesh();
    bool ComputeBoneBounds(const Matrix4x4f* matrices, uint32_t count, MinMaxAABB& out);
    bool CalculateRootLocalBounds(AABB& out);
    bool IsSkinnedMesh() const;
    bool IsActiveInHierarchy() const;
    bool CanSkinOnGPU(Mesh& mesh, int bonesPerVertex) const;
    // The output buffer sized and made for its writer (the device's skin or
    // a CPU job's mapped write).
    void PrepareOutputBuffer(GfxDevice& device, bool onGPU, size_t size);
    void WaitForPoseJob();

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
    GPUSkinPoseBuffer* m_PoseBuffer = nullptr;
    uint32_t m_PendingHandle = 0;  // the device's buffer-job handle; 0 none
    dynamic_array<uint8_t> m_CPUVertices;
    Cloth* m_Cloth = nullptr;

    Animator* m_Animator = nullptr;
    dynamic_array<uint16_t> m_BoneIndexMap;
    uint16_t m_RootIndex = 0;
    JobFence m_PoseFence;
};

// The per-frame pass over the visible list. nonClothPass: the renderers
// without a cloth, GPU records skinned at once and the CPU records' buffer
// jobs scheduled by the device in one call (the player loop's pass). Else
// the renderers with a cloth, skinned into their CPU arrays on the workers
// and handed to their cloths (the physics module's pass); renderersOut, when
// given, receives the renderers skinned.
void UpdateAllSkinnedMeshes(bool nonClothPass = true, std::vector<SkinnedMeshRenderer*>* renderersOut = nullptr);
// After the physics step: the cloth renderers' vertices to their buffers and
// their stored boxes from the cloths' bounds.
void FinishClothSkinning(const std::vector<SkinnedMeshRenderer*>& renderers);
// Puts class 137 (and the animator, 95) in their placeholders' places; with
// the mesh classes.
void RegisterSkinnedMeshRendererClass();
