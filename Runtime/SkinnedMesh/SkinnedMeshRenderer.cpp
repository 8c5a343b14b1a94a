/*
 * Deforms the vertices of visible skinned meshes by bones and blend shapes, on the CPU or the GPU,
 * and draws the result in place of stream 0. A pass over the visible list has PrepareSkin build
 * SkinMeshInfo records; DispatchSkin turns them into GPU requests or buffer jobs, while cloth
 * renderers are deformed into m_CPUVertices and handed to physics. Bone matrices come from m_Bones
 * or, when that is empty, from an animator bound on demand. Asynchronous work is tracked by
 * m_PendingHandle (output buffer) and m_PoseFence (pose job), which must be waited on before the
 * data behind them changes.
 */
#include "Runtime/SkinnedMesh/SkinnedMeshRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Runtime/Animation/AnimationNameHash.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Camera/QualitySettings.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/GfxDevice/GPUSkinning.h"
#include "Runtime/GfxDevice/GeometryJobs.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Meshes/VertexKernels.h"
#include "Runtime/Meshes/VertexLayout.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/SkinnedMesh/BlendshapePropertyBinding.h"
#include "Runtime/Textures/DrawingHelpers.h"

namespace
{
// Main thread only.
List<ListNode<SkinnedMeshRenderer>> s_VisibleList;

// The cast goes through Object because the void pointer stands for an Object pointer; casting it
// straight to the derived class would skip a base offset adjustment.
SkinnedMeshRenderer& SkinnedReceiverOf(void* receiver)
{
    return *static_cast<SkinnedMeshRenderer*>(static_cast<Object*>(receiver));
}

// Clears the raw m_CachedMesh pointer through OnMeshDeleted, so that it does not outlive the mesh.
void SkinnedMeshDeleted(void* receiver, int, MessageData&)
{
    SkinnedReceiverOf(receiver).OnMeshDeleted();
}

void SkinnedMeshChanged(void*, int, MessageData&) {}

// Ties mesh deletion to the renderers using the mesh and sets up the blend shape binding, which
// the cleanup hook given to IMPLEMENT_REGISTER_CLASS takes down again.
void SkinnedMeshRendererPostInitialize()
{
    RegisterMessageHandler(SkinnedMeshRenderer::kClassID, kMessageOnDidModifyMeshDelete, &SkinnedMeshDeleted,
                           Mesh::kClassID);
    RegisterMessageHandler(SkinnedMeshRenderer::kClassID, kMessageOnDidModifyMesh, &SkinnedMeshChanged, 0);
    InitializeBlendshapePropertyBinding();
}

// Matrices for bounds: on the stack for up to 31 bones.
struct MatrixScratch
{
    explicit MatrixScratch(uint32_t count)
    {
        // A count of 31 still uses the local array; 32 is the first that allocates.
        if (count > kOnStack)
            heap.resize(count);
        data = count > kOnStack ? heap.data() : local;
    }
    static const uint32_t kOnStack = 31;
    alignas(16) Matrix4x4f local[kOnStack];
    std::vector<Matrix4x4f> heap;
    // Points into this object's own storage, so a copied MatrixScratch would refer to the array of
    // the one it was copied from.
    Matrix4x4f* data;
};

// The channels the kernels leave alone (texture coordinates, colours of a
// mesh stored in one stream) come from the source as they are.
void CopyUnskinnedChannels(const SkinMeshInfo& info)
{
    // An override wins over the record's own destination, which PrepareSkin fills in just for
    // kPrepareIntoCPUArray; with neither set, nothing is copied.
    void* out = info.outputOverride != nullptr ? info.outputOverride : info.destination;
    if (info.copySource && out != nullptr)
        std::memcpy(out, info.source, size_t(info.sourceStride) * size_t(info.vertexCount));
}

// A CPU record's buffer job: into the mapped memory, then the record freed.
void SkinningJob(void* userData)
{
    // The copy moves whole vertices, positions included, so it must run before the kernels write
    // their results, and before SkinMeshJob frees the record it reads.
    SkinMeshInfo* info = static_cast<SkinMeshInfo*>(userData);
    CopyUnskinnedChannels(*info);
    SkinMeshJob(info);
}

// A cloth record's job: into the renderer's CPU array; the record stays for
// the cloth.
void DeformJob(void* userData)
{
    // Ownership stays with UpdateAllSkinnedMeshes, which waits for this job, passes the result to
    // the cloth and then destroys the record.
    SkinMeshInfo& info = *static_cast<SkinMeshInfo*>(userData);
    CopyUnskinnedChannels(info);
    DeformSkinnedMesh(info);
}

// Channels the device's skinning writes: float position, normal and
// tangent, packed in that order, one vertex after the other.
const uint32_t kGPUSkinChannels = (1u << kShaderChannelVertex) | (1u << kShaderChannelNormal) |
                                  (1u << kShaderChannelTangent);
}

IMPLEMENT_REGISTER_CLASS(SkinnedMeshRenderer, &SkinnedMeshRendererPostInitialize, nullptr,
                         &CleanupBlendshapePropertyBinding)
IMPLEMENT_OBJECT_SERIALIZE(SkinnedMeshRenderer)

void RegisterSkinnedMeshRendererClass()
{
    RegisterAnimatorClass();
    ReplacePlaceholderClass(SkinnedMeshRenderer::kClassID, &RegisterClass_SkinnedMeshRenderer);
}

// The list links the m_VisibleNode members of the renderers themselves. UpdateSkinListMembership
// adds and removes them, and CleanupBeforeDelete unlinks a renderer that is going away.
List<ListNode<SkinnedMeshRenderer>>& SkinnedMeshRenderer::GetVisibleList()
{
    return s_VisibleList;
}

// Both nodes carry this pointer, so a walk over a mesh's user list or over the visible list gets
// from the node back to its renderer.
SkinnedMeshRenderer::SkinnedMeshRenderer(MemLabelId label, ObjectCreationMode mode)
    : Renderer(label, mode, kRendererSkinnedMesh), m_Bones(label), m_BlendShapeWeights(label), m_MeshNode(this),
      m_VisibleNode(this), m_CPUVertices(kMemVertexData)
{
}

// Both waits come before the members are destroyed, since a pose job reads m_BoneIndexMap through
// a raw pointer. After CleanupBeforeDelete the pending handle is already 0 and the first call
// returns at once.
SkinnedMeshRenderer::~SkinnedMeshRenderer()
{
    FinishPendingSkin();
    WaitForPoseJob();
}

void SkinnedMeshRenderer::Reset()
{
    Super::Reset();
    // 0 makes GetBonesPerVertex follow the current quality level.
    m_Quality = 0;
    m_UpdateWhenOffscreen = false;
    m_AABB = AABB::zero;
}

// The order of these calls is the stored layout, so moving, adding or removing a field changes
// what existing data reads as. The Align calls pad after the small fields and the bone array.
template<class TransferFunction>
void SkinnedMeshRenderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Transfer(m_Quality, "m_Quality", 0x800);
    transfer.Transfer(m_UpdateWhenOffscreen, "m_UpdateWhenOffscreen", 0x800);
    transfer.Align();
    transfer.Transfer(m_Mesh, "m_Mesh");
    transfer.Transfer(m_Bones, "m_Bones", 1);
    transfer.Align();
    transfer.Transfer(m_BlendShapeWeights, "m_BlendShapeWeights");
    transfer.Transfer(m_RootBone, "m_RootBone");
    transfer.Transfer(m_AABB, "m_AABB");
    // Kept together with the box: a stored false lets UpdateTransformAndBounds use the loaded
    // m_AABB as it is, without evaluating the bones.
    transfer.Transfer(m_DirtyAABB, "m_DirtyAABB", 1);
    transfer.Align();
}

// The renderer's own setting goes first, then the quality level, then 4 if there are no settings.
// For example, m_Quality 0 under a level with blendWeights 2 gives 2, m_Quality 3 gives 4, and a
// level with blendWeights 0 gives 1.
int SkinnedMeshRenderer::GetBonesPerVertex() const
{
    // A negative stored value follows the quality level, as 0 does.
    int quality = m_Quality;
    if (quality <= 0)
    {
        const QualitySettings* settings = GetQualitySettings();
        quality = settings != nullptr ? settings->GetCurrent().blendWeights : 4;
    }
    // Only the 1, 2 and 4 bone layouts exist: 3 and anything above 4 act as 4.
    if (quality <= 1)
        return 1;
    if (quality == 2)
        return 2;
    return 4;
}

void SkinnedMeshRenderer::CleanupBeforeDelete()
{
    // A job still writing the output must end before the output goes.
    FinishPendingSkin();
    // Removes the event registered with this renderer as user data, so the animator does not call
    // back into a deleted object.
    ReleaseAnimatorBinding();
    m_MeshNode.RemoveFromList();
    m_VisibleNode.RemoveFromList();
    m_CachedMesh = nullptr;
    m_CachedBlendShapeCount = 0;
    if (GfxDevice* device = GetGfxDevicePtr())
    {
        device->DeleteGPUSkinPoseBuffer(m_PoseBuffer);
        if (m_OutputBuffer != nullptr)
            device->DeleteVertexBuffer(m_OutputBuffer);
    }
    m_PoseBuffer = nullptr;
    m_OutputBuffer = nullptr;
    Super::CleanupBeforeDelete();
}

bool SkinnedMeshRenderer::IsActiveInHierarchy() const
{
    GameObject* go = GetGameObjectPtr();
    return go != nullptr && go->IsActive();
}

void SkinnedMeshRenderer::OnAfterLoad(int mode)
{
    // The null check keeps a repeated load from replacing, and thereby losing, a pose buffer that
    // already exists.
    if (m_PoseBuffer == nullptr)
        if (GfxDevice* device = GetGfxDevicePtr())
            m_PoseBuffer = device->CreateGPUSkinPoseBuffer();
    Super::OnAfterLoad(mode);
    // Comes before the list membership: from here on m_CachedMesh, which the skinning pass reads,
    // matches the loaded m_Mesh.
    UpdateCachedMesh();
    UpdateSkinListMembership(IsActiveInHierarchy());
    MarkTransformDirty();
}

void SkinnedMeshRenderer::SetSharedMesh(PPtr<Mesh> mesh)
{
    m_Mesh = mesh;
    UpdateCachedMesh();
}

// Brings the state derived from m_Mesh up to date: the raw pointer, the blend shape count and the
// place in the mesh's user list. With an unchanged mesh it still refreshes the count and drops the
// animator binding, because m_BoneIndexMap was built from the mesh's bone name hashes and those
// may have been replaced.
void SkinnedMeshRenderer::UpdateCachedMesh()
{
    Mesh* mesh = m_Mesh.Dereference();
    const bool changed = mesh != m_CachedMesh;
    if (changed)
    {
        // A pending record can point at the old mesh's blend shapes, so its job ends before the
        // switch.
        FinishPendingSkin();
        m_CachedMesh = mesh;
        // A refusal was about the old mesh's pose: the new one may fit.
        if (m_PoseBuffer != nullptr && m_PoseBuffer->IsRefused())
            if (GfxDevice* device = GetGfxDevicePtr())
            {
                device->DeleteGPUSkinPoseBuffer(m_PoseBuffer);
                m_PoseBuffer = device->CreateGPUSkinPoseBuffer();
            }
        MarkBoundsDirty();
        MarkTransformDirty();
        // The node can sit in one list at a time: it leaves the old mesh's users before joining
        // the new mesh's. With no new mesh it stays unlinked.
        m_MeshNode.RemoveFromList();
        if (mesh != nullptr)
            mesh->GetUsers().push_front(m_MeshNode);
    }
    m_CachedBlendShapeCount = mesh != nullptr ? uint32_t(mesh->GetBlendShapes().channels.size()) : 0;
    ReleaseAnimatorBinding();
    // The cloth still holds vertices of the previous mesh, so it gets the new ones at once and
    // with the reset flag set.
    if (changed && m_Cloth != nullptr)
        ReskinForCloth();
}

// Clears just the derived state and leaves m_Mesh alone. The wait comes first because a pending
// record may hold a pointer to the blend shapes of the mesh that is going away.
void SkinnedMeshRenderer::OnMeshDeleted()
{
    FinishPendingSkin();
    m_CachedMesh = nullptr;
    m_CachedBlendShapeCount = 0;
}

// A renderer is listed while it is visible, enabled and active together; losing one of the three
// takes it out.
void SkinnedMeshRenderer::UpdateSkinListMembership(bool active)
{
    if (m_Visible && GetEnabled() && active)
    {
        // One already listed keeps its place. Pushing it again would move it to the front and
        // change the order in which UpdateAllSkinnedMeshes works.
        if (!m_VisibleNode.IsInList())
            s_VisibleList.push_front(m_VisibleNode);
    }
    else
        m_VisibleNode.RemoveFromList();
}

void SkinnedMeshRenderer::RendererBecameVisible()
{
    Super::RendererBecameVisible();
    // Set before UpdateSkinListMembership, which reads it.
    m_Visible = true;
    if (m_UpdateWhenOffscreen || m_RootBone.GetInstanceID() != 0)
        MarkTransformDirty();
    UpdateSkinListMembership(IsActiveInHierarchy());
    // If Render comes before the next skinning pass, this flag makes it skin on the spot;
    // PrepareSkin clears it.
    m_NeedsSkin = true;
}

void SkinnedMeshRenderer::RendererBecameInvisible()
{
    Super::RendererBecameInvisible();
    m_Visible = false;
    UpdateSkinListMembership(false);
}

void SkinnedMeshRenderer::Deactivate(int kind)
{
    Super::Deactivate(kind);
    // Passes false instead of asking the hierarchy, so the renderer leaves the list whatever its
    // game object reports at this moment.
    UpdateSkinListMembership(false);
    ReleaseAnimatorBinding();
}

void SkinnedMeshRenderer::FrameUpdate()
{
    const bool active = IsActiveInHierarchy();
    // Bounds that follow the bones are refreshed every frame.
    if (GetEnabled() && active && (m_UpdateWhenOffscreen || m_RootBone.GetInstanceID() != 0))
    {
        SetFrameUpdate(true);
        MarkTransformDirty();
    }
    // Repeated here so that a change of the enabled or active state reaches the visible list even
    // when visibility itself did not change.
    UpdateSkinListMembership(active);
    Super::FrameUpdate();
}

// Without a root bone, or while it is not loaded, the renderer's own transform is the frame. The
// result is null if that is missing too, which callers have to handle.
Transform* SkinnedMeshRenderer::GetRootBoneTransform() const
{
    // Only an object already loaded: nothing is loaded for this.
    if (m_RootBone.GetInstanceID() != 0)
        if (Object* o = FindLoadedObject(m_RootBone.GetInstanceID()))
            if (Transform* t = dynamic_cast<Transform*>(o))
                return t;
    return GetTransform();
}

// The weight array and the mesh's shape count can differ, so the smaller one is the limit. With 3
// weights and 5 shapes, index 3 gives 0; with 5 weights and 3 shapes it gives 0 as well, although
// a value is stored.
float SkinnedMeshRenderer::GetBlendShapeWeight(uint32_t index) const
{
    if (index < std::min<uint32_t>(uint32_t(m_BlendShapeWeights.size()), m_CachedBlendShapeCount))
        return m_BlendShapeWeights[index];
    return 0.0f;
}

void SkinnedMeshRenderer::SetBlendShapeWeight(uint32_t index, float value)
{
    if (index < m_CachedBlendShapeCount)
    {
        // The array grows on first need to the full shape count, with zeros for the new entries.
        // With 2 weights, 5 shapes and index 3 it becomes 5 long, and entries 2 and 4 read as 0.
        if (index >= m_BlendShapeWeights.size())
            m_BlendShapeWeights.resize_initialized(m_CachedBlendShapeCount, 0.0f);
        m_BlendShapeWeights[index] = value;
        return;
    }
    LogMessageFormat(kLogModeError, "", __LINE__, 0, "Array index (%d) is out of bounds (size=%d)", int(index),
                     int(m_BlendShapeWeights.size()));
}

// Fills out with bone-to-world matrices, without bind poses, from the transforms in m_Bones or
// from the animator's skeleton. On false the contents of out must not be used.
bool SkinnedMeshRenderer::GetBoneWorldMatrices(Matrix4x4f* out, uint32_t count)
{
    if (m_Bones.empty())
    {
        // The animator's skeleton, computed here on the calling thread.
        if (m_CachedMesh == nullptr || m_CachedMesh->GetSharedMeshData().bindPoses.empty() ||
            count > m_CachedMesh->GetSharedMeshData().bindPoses.size())
            return false;
        // Binds an animator first if there is no bone map yet; null means that no usable binding
        // exists for this many matrices.
        AnimatorPoseJobData* job = CreateAnimatorPoseJob(out, count, false);
        if (job == nullptr)
            return false;
        WaitForPoseJob();
        ComputeAnimatedSkinPose(job);
        return true;
    }
    // A shorter bone array is a failure and is not padded: 5 bones for a count of 6 give false.
    if (count == 0 || count > m_Bones.size())
        return false;
    // One bone that resolves is enough for success. Missing bones get the identity matrix, so
    // their vertices stay near the world origin rather than reading uninitialised memory.
    bool found = false;
    for (uint32_t i = 0; i < count; ++i)
    {
        Transform* bone = m_Bones[i].Dereference();
        if (bone != nullptr)
        {
            out[i] = bone->GetLocalToWorldMatrix();
            found = true;
        }
        else
            out[i].SetIdentity();
    }
    return found;
}

bool SkinnedMeshRenderer::GetSkinMatrices(const Matrix4x4f& rootInverse, Matrix4x4f* out, uint32_t count)
{
    if (m_CachedMesh == nullptr || m_CachedMesh->GetSharedMeshData().bindPoses.size() < count)
        return false;
    if (!GetBoneWorldMatrices(out, count))
        return false;
    const Matrix4x4f* bindPoses = m_CachedMesh->GetSharedMeshData().bindPoses.data();
    // Works in place, since out already holds the bone matrices. Read from the right, a vertex
    // goes by the bind pose into bone space, by the bone into the world and by rootInverse into
    // the root's frame.
    for (uint32_t i = 0; i < count; ++i)
        out[i] = rootInverse * out[i] * bindPoses[i];
    return true;
}

// Needed before m_PoseFence is reused and before m_BoneIndexMap changes, as the scheduled job
// reads the map's memory directly.
void SkinnedMeshRenderer::WaitForPoseJob()
{
    if (!m_PoseFence.IsEmpty())
        SyncFence(m_PoseFence);
}

void SkinnedMeshRenderer::AnimatorEvent(void* userData, Object*, int eventKind)
{
    // An animator going away takes the binding with it as well: the
    // renderer must not keep a pointer to it.
    if (eventKind == Animator::kBindingsCleared || eventKind == Object::kWillDestroyEvent)
        static_cast<SkinnedMeshRenderer*>(userData)->ReleaseAnimatorBinding();
}

void SkinnedMeshRenderer::ReleaseAnimatorBinding()
{
    // A null animator means that nothing is bound, which lets callers use this method without
    // checking first.
    if (m_Animator == nullptr)
        return;
    m_Animator->RemoveEvent(&AnimatorEvent, this);
    // The job holds the address of the map's data, so it has to end before clear and shrink_to_fit
    // release that memory.
    WaitForPoseJob();
    m_BoneIndexMap.clear();
    m_BoneIndexMap.shrink_to_fit();
    m_Animator = nullptr;
}

// Leaves one skeleton node index per bone name hash in m_BoneIndexMap, or an empty map if no
// binding is possible. There is no return value: callers test the map.
void SkinnedMeshRenderer::BindToAnimator()
{
    ReleaseAnimatorBinding();
    Mesh* mesh = m_CachedMesh;
    if (mesh == nullptr)
        return;
    const dynamic_array<uint32_t>& hashes = mesh->m_BoneNameHashes;
    // Hashes, bind poses and the resulting map are indexed in parallel, so a difference in length
    // would pair matrices with the wrong bones.
    if (hashes.size() != mesh->GetSharedMeshData().bindPoses.size())
    {
        LogMessageFormat(kLogModeError, "", __LINE__, mesh->GetInstanceID(), "Bones do not match bindpose.");
        return;
    }
    // The nearest animator on this game object or above it.
    Animator* animator = nullptr;
    for (Transform* t = GetTransform(); t != nullptr && animator == nullptr; t = t->GetParent())
        if (GameObject* go = t->GetGameObjectPtr())
            animator = go->QueryComponent<Animator>();
    IAnimation* animation = GetIAnimation();
    if (animator == nullptr || animation == nullptr)
        return;
    WaitForPoseJob();

    // Stays 0 if the animator sits on the renderer's own game object; otherwise the node is looked
    // up by hash.
    uint16_t root = 0;
    if (animator->GetGameObjectPtr() != GetGameObjectPtr())
    {
        uint32_t rootHash = mesh->m_RootBoneNameHash;
        if (rootHash == 0)
        {
            // The renderer's path below the animator: names joined with "/".
            std::vector<Transform*> chain;
            Transform* top = animator->GetGameObject().GetTransformComponent();
            for (Transform* t = GetTransform(); t != nullptr && t != top; t = t->GetParent())
                chain.push_back(t);
            std::string path;
            // The chain was collected from the renderer upwards, so it is joined backwards. With
            // the animator on A and the renderer at A/B/C, the chain is C, B and the path is
            // "B/C"; the animator's own name is not part of it.
            for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            {
                if (!path.empty())
                    path += '/';
                if (GameObject* go = (*it)->GetGameObjectPtr())
                    path += go->GetName();
            }
            // Skeleton node IDs are the standard CRC-32 of paths, as the
            // animation module's path hashes are (not the engine's CRC32).
            rootHash = ComputeAnimationNameHash(path.data(), path.size());
        }
        // Returning here leaves the map empty and m_Animator null, so a later
        // CreateAnimatorPoseJob tries to bind again.
        if (rootHash == 0 || !animation->GetSkeletonNodeIndices(*animator, &rootHash, 1, &root))
            return;
    }
    m_BoneIndexMap.resize_uninitialized(hashes.size());
    // The lookup writes straight into the map, which must therefore already have its full length.
    // On failure the map is emptied, so that uninitialised or partial indices are not taken for a
    // binding.
    if (!animation->GetSkeletonNodeIndices(*animator, hashes.data(), int(hashes.size()), m_BoneIndexMap.data()))
    {
        m_BoneIndexMap.clear();
        m_BoneIndexMap.shrink_to_fit();
    }
    m_RootIndex = root;
    m_Animator = animator;
    // Registered even when the lookup failed. The next BindToAnimator starts with
    // ReleaseAnimatorBinding, which removes this same callback and user data pair, so
    // registrations do not pile up.
    animator->AddEvent(&AnimatorEvent, this);
}

// Binds on demand and describes the work without starting it. The job borrows the memory of
// m_BoneIndexMap and of out, so both must stay in place until it has run.
AnimatorPoseJobData* SkinnedMeshRenderer::CreateAnimatorPoseJob(Matrix4x4f* out, uint32_t count, bool withMeshData)
{
    if (m_BoneIndexMap.empty())
        BindToAnimator();
    // The map holds a node per bind pose: never more matrices than that.
    if (m_BoneIndexMap.empty() || ComputeAnimatedSkinPose == nullptr || count > m_BoneIndexMap.size() ||
        m_Animator == nullptr)
        return nullptr;
    AnimatorPoseJobData* job = ::CreateAnimatorPoseJob();
    job->animator = m_Animator;
    job->boneIndices = m_BoneIndexMap.data();
    job->rootIndex = m_RootIndex;
    job->count = int32_t(count);
    // Asked for when the job is scheduled and not run on the spot; PrepareSkin passes true,
    // GetBoneWorldMatrices false.
    job->meshData = withMeshData && m_CachedMesh != nullptr ? m_CachedMesh->AcquireSharedMeshData() : nullptr;
    job->output = out;
    return job;
}

// A missing mesh counts as skinned, which gives UpdateTransformAndBounds the frame without scale
// in that case.
bool SkinnedMeshRenderer::IsSkinnedMesh() const
{
    return m_CachedMesh == nullptr || !m_CachedMesh->GetSharedMeshData().skin.empty();
}

// Joins the boxes of the bones, each moved by its matrix, so the result is in whatever space the
// matrices lead to: world space for UpdateTransformAndBounds, root space for
// CalculateRootLocalBounds. This is far cheaper than visiting vertices but can be larger than the
// true extent. m_CachedMesh must not be null.
bool SkinnedMeshRenderer::ComputeBoneBounds(const Matrix4x4f* matrices, uint32_t count, MinMaxAABB& out)
{
    Mesh& mesh = *m_CachedMesh;
    if (!mesh.ValidateBoneIndices(int(count)))
        return false;
    const dynamic_array<MinMaxAABB>& bones = mesh.GetCachedBoneBounds();
    if (bones.size() < count)
        return false;
    const float inf = std::numeric_limits<float>::infinity();
    // Starts inside out, so the first box joined replaces it entirely.
    out = MinMaxAABB(Vector3f(inf, inf, inf), Vector3f(-inf, -inf, -inf));
    for (uint32_t i = 0; i < count; ++i)
    {
        const MinMaxAABB& b = bones[i];
        // A bone that moves no vertex.
        if (b.m_Min == Vector3f(inf, inf, inf) || b.m_Max == Vector3f(-inf, -inf, -inf))
            continue;
        AABB moved;
        // Converts corners to centre and half size: a minimum of (1, 0, 0) and a maximum of (3, 2,
        // 2) become centre (2, 1, 1) and half size (1, 1, 1).
        TransformAABB(AABB((b.m_Min + b.m_Max) * 0.5f, (b.m_Max - b.m_Min) * 0.5f), matrices[i], moved);
        out.Encapsulate(MinMaxAABB(moved));
    }
    return true;
}

// Gives the bone bounds in the root's space, using its full inverse with scale;
// UpdateTransformAndBounds applies the root matrix again to get back to the world. The caller
// checks m_CachedMesh, and a mesh without bind poses gives false.
bool SkinnedMeshRenderer::CalculateRootLocalBounds(AABB& out)
{
    const uint32_t count = uint32_t(m_CachedMesh->GetSharedMeshData().bindPoses.size());
    MatrixScratch scratch(count);
    if (!GetBoneWorldMatrices(scratch.data, count))
        return false;
    Matrix4x4f worldToRoot;
    worldToRoot.SetIdentity();
    if (Transform* root = GetRootBoneTransform())
        worldToRoot = root->GetWorldToLocalMatrix();
    for (uint32_t i = 0; i < count; ++i)
        scratch.data[i] = worldToRoot * scratch.data[i];
    MinMaxAABB box;
    if (!ComputeBoneBounds(scratch.data, count, box))
        return false;
    out = AABB(box);
    return true;
}

// Fills in the world matrix and both boxes. The box comes from the bones of this very moment if
// m_UpdateWhenOffscreen is set, otherwise from m_AABB, which is kept in the root's space and
// recomputed while m_DirtyAABB is set.
void SkinnedMeshRenderer::UpdateTransformAndBounds()
{
    TransformInfo& info = GetWritableTransformInfo();
    Transform* root = GetRootBoneTransform();
    if (root == nullptr)
    {
        // With no transform at all there is no frame to convert between, so the stored box serves
        // as both the local and the world box.
        info.worldMatrix.SetIdentity();
        info.transformType = 0;
        info.localAABB = m_AABB;
        info.worldAABB = m_AABB;
        return;
    }
    Vector3f p;
    Quaternionf q;
    const uint32_t t = uint32_t(root->GetPositionAndRotationWithTransformType(p, q));
    const Matrix4x4f rootMatrix = root->GetLocalToWorldMatrix();
    const bool skinned = IsSkinnedMesh();
    // A cloth's vertices come already scaled.
    if (skinned || m_Cloth != nullptr || t == 0)
    {
        // Skinned vertices are already in the root's frame without scale, because PrepareSkin uses
        // the inverse without scale. Putting scale into this matrix would apply it twice.
        info.worldMatrix.SetTR(p, q);
        info.transformType = t & 4;
    }
    else
    {
        info.worldMatrix = rootMatrix;
        info.transformType = uint32_t(ComputeTransformType(rootMatrix, 1e-5f));
    }
    if (GetBonesPerVertex() != 1)
        info.transformType |= 2;

    if (m_UpdateWhenOffscreen && skinned && m_CachedMesh != nullptr)
    {
        const uint32_t count = uint32_t(m_CachedMesh->GetSharedMeshData().bindPoses.size());
        MatrixScratch scratch(count);
        MinMaxAABB box;
        // If the bones cannot be evaluated, control falls through to the stored box below.
        if (GetBoneWorldMatrices(scratch.data, count) && ComputeBoneBounds(scratch.data, count, box))
        {
            info.worldAABB = AABB(box);
            InverseTransformAABBPosRot(info.worldAABB, p, q, info.localAABB);
            return;
        }
    }
    // The flag is cleared just on success, so a renderer whose bones are not available yet shows a
    // zero box for now and tries again on the next call.
    if (m_DirtyAABB)
    {
        if (m_CachedMesh != nullptr && !skinned)
        {
            m_AABB = m_CachedMesh->m_LocalAABB;
            m_DirtyAABB = false;
        }
        else if (m_CachedMesh != nullptr && CalculateRootLocalBounds(m_AABB))
            m_DirtyAABB = false;
        else
            m_AABB = AABB::zero;
    }
    if (t != 0)
    {
        TransformAABB(m_AABB, rootMatrix, info.worldAABB);
        // The product cancels the root's position and rotation and leaves its scale: under a
        // uniform scale of 2, a half size of 1 becomes 2 in the local box.
        Matrix4x4f toFrame;
        toFrame.SetTRInverse(p, q);
        TransformAABB(m_AABB, toFrame * rootMatrix, info.localAABB);
    }
    else
    {
        info.localAABB = m_AABB;
        TransformAABBPosRot(m_AABB, p, q, info.worldAABB);
    }
}

// Covers the conditions of the renderer, the settings and the device; CanSkinOnGPU adds those of
// the mesh. PrepareSkin requires both.
bool SkinnedMeshRenderer::UseGPUSkinning() const
{
    const PlayerSettings* settings = GetPlayerSettingsPtr();
    // A pose the device refused stays refused (its model skins on the CPU
    // and updates it no more) until the mesh changes.
    return m_Cloth == nullptr && m_PoseBuffer != nullptr && !m_PoseBuffer->IsRefused() && settings != nullptr &&
           settings->gpuSkinning && GetGraphicsCaps().hasTransformFeedback;
}

bool SkinnedMeshRenderer::CanSkinOnGPU(Mesh& mesh, int bonesPerVertex) const
{
    // The device writes packed float positions, normals and tangents: stream
    // 0 must hold exactly those for the output to stand in for it.
    const VertexData& vertices = mesh.GetSharedMeshData().vertexData;
    const StreamInfo& stream = vertices.GetStream(0);
    if ((stream.channelMask & ~kGPUSkinChannels) != 0 || (stream.channelMask & 1u) == 0)
        return false;
    // Walks the channels in the order the device writes them and requires each at the next free
    // byte. Position, normal and tangent must start at 0, 12 and 24 with a stride of 40; position
    // and tangent alone at 0 and 12 with a stride of 28.
    uint32_t offset = 0;
    const struct
    {
        int channel;
        uint32_t dimension;
    } packed[] = {{kShaderChannelVertex, 3}, {kShaderChannelNormal, 3}, {kShaderChannelTangent, 4}};
    for (const auto& c : packed)
    {
        if ((stream.channelMask & (1u << c.channel)) == 0)
            continue;
        const ChannelInfo& info = vertices.GetChannel(c.channel);
        if (info.stream != 0 || info.offset != offset || info.format != kChannelFormatFloat ||
            info.dimension != c.dimension)
            return false;
        offset += 4 * c.dimension;
    }
    // No bone upload of the device may hold the pose (too many bones for
    // its uniforms, buffers and textures): skinned on the CPU from the start.
    const GfxDevice* device = GetGfxDevicePtr();
    // Comparing with the stride also rejects padding at the end of a vertex. The bone count is
    // limited before the cast so that it cannot overflow int.
    return offset == stream.stride && device != nullptr &&
           device->CanHoldSkinPose(int(std::min<size_t>(mesh.GetSharedMeshData().bindPoses.size(), INT32_MAX))) &&
           mesh.GetSkinBuffer(bonesPerVertex) != nullptr;
}

// Checks the mesh, picks the bone source and the CPU or GPU path, and returns a record describing
// one skin, or null if there is nothing to skin. The caller owns the record and either destroys it
// or passes it to a job that does.
SkinMeshInfo* SkinnedMeshRenderer::PrepareSkin(int flags, JobBatchDispatcher* batch)
{
    // Cleared before the checks, so a failed attempt is not repeated because of this flag.
    m_NeedsSkin = false;
    Mesh* mesh = m_CachedMesh;
    if (mesh == nullptr || mesh->GetSubMeshCount() == 0)
        return nullptr;
    // The output buffer may be resized below: the job writing it ends first.
    FinishPendingSkin();
    const SharedMeshData& shared = mesh->GetSharedMeshData();
    const VertexData& vertices = shared.vertexData;
    const uint32_t vertexCount = vertices.GetVertexCount();
    const ChannelInfo& position = vertices.GetChannel(kShaderChannelVertex);
    const StreamInfo& stream = vertices.GetStream(0);
    // The kernels read float positions at the start of each vertex of stream 0.
    if (vertexCount == 0 || vertices.GetDataPtr() == nullptr || position.dimension < 3 || position.stream != 0 ||
        position.offset != 0 || position.format != kChannelFormatFloat || stream.stride < 12)
        return nullptr;

    int32_t boneCount = int32_t(shared.bindPoses.size());
    const uint32_t n = std::min<uint32_t>(uint32_t(m_BlendShapeWeights.size()), m_CachedBlendShapeCount);
    int32_t active = 0;
    // Finds the end of the used weights, not their number: {0, 40, 0} gives 2, so shapes 0 and 1
    // are passed on and the unused tail is left out; all zeros give 0.
    for (uint32_t i = 0; i < n; ++i)
        if (m_BlendShapeWeights[i] > 0.0001f)
            active = int32_t(i + 1);

    bool skinned = false;
    if (boneCount >= 1)
    {
        if (!mesh->ValidateBoneIndices(boneCount))
        {
            LogMessageFormat(kLogModeError, "", __LINE__, GetInstanceID(), "Bone influences do not match bones.");
            return nullptr;
        }
        // The kernels read one influence per vertex, so a shorter skin array would be read past
        // its end.
        if (!shared.skin.empty() && shared.skin.size() >= vertexCount)
        {
            if (m_Bones.empty() && m_BoneIndexMap.empty())
                BindToAnimator();
            skinned = !m_Bones.empty() || !m_BoneIndexMap.empty();
        }
    }
    // With neither bones nor an animator binding the mesh is treated as unskinned, and blend
    // shapes alone may still move it.
    if (!skinned)
        boneCount = 0;
    const int bonesPerVertex = GetBonesPerVertex();
    bool onGPU = false;
    int32_t shapes = 0;
    if (skinned)
    {
        shapes = active;
        // Blend shapes always skin on the CPU.
        if (active == 0 && (flags & kPrepareAllowGPU) != 0)
            onGPU = UseGPUSkinning() && CanSkinOnGPU(*mesh, bonesPerVertex);
    }
    else
        shapes = m_CachedBlendShapeCount != 0 ? active : 0;

    // An unskinned cloth renderer gets one matrix.
    const bool clothMatrix = !skinned && m_Cloth != nullptr;
    // The record brings its own room for matrices and weights. For an unskinned cloth it has room
    // for one matrix while info->boneCount stays 0.
    SkinMeshInfo* info = SkinMeshInfo::Create(clothMatrix ? 1 : boneCount, shapes);
    info->boneCount = boneCount;
    info->blendShapeCount = shapes;
    info->vertexCount = int32_t(vertexCount);
    info->onGPU = onGPU;
    if (skinned)
    {
        info->bonesPerVertex = bonesPerVertex;
        info->influences = mesh->GetSkinInfluence(bonesPerVertex);
        // A renderer outside any game object skins in world space.
        Matrix4x4f rootInverse;
        rootInverse.SetIdentity();
        if (Transform* root = GetRootBoneTransform())
            rootInverse = root->GetWorldToLocalMatrixNoScale();
        bool matrices = info->influences != nullptr;
        // Transform bones are read right here on the calling thread, so in this case the record
        // carries no fence and its matrices are complete at once.
        if (matrices && !m_Bones.empty())
            matrices = GetSkinMatrices(rootInverse, info->boneMatrices, uint32_t(boneCount));
        else if (matrices)
        {
            // Animator-driven: a pose job after the animator's evaluation
            // writes the matrices; its fence stands for the evaluation from
            // now on, so waiting on the animator covers the matrices too.
            AnimatorPoseJobData* job = CreateAnimatorPoseJob(info->boneMatrices, uint32_t(boneCount), true);
            matrices = job != nullptr;
            if (job != nullptr)
            {
                // m_PoseFence is about to be overwritten; without this wait the earlier job could
                // no longer be waited for.
                WaitForPoseJob();
                JobFence* evaluation = GetIAnimation()->GetAnimatorJobFence(*m_Animator);
                // Taken as a copy because the animator's fence itself is replaced below, after the
                // new job has been made to depend on its old value.
                const JobFence dependsOn = evaluation != nullptr ? *evaluation : JobFence();
                if (batch != nullptr)
                    batch->ScheduleJob(m_PoseFence, &ComputeAnimatedSkinPoseJob, job, dependsOn);
                else
                    ScheduleJobDepends(m_PoseFence, &ComputeAnimatedSkinPoseJob, job, dependsOn);
                if (evaluation != nullptr)
                    *evaluation = m_PoseFence;
                info->fence = m_PoseFence;
            }
        }
        // Reached without a scheduled pose job, so nothing is still writing into the record that
        // is destroyed here.
        if (!matrices)
        {
            SkinMeshInfo::Destroy(info);
            return nullptr;
        }
    }
    else
    {
        info->influences = nullptr;
        if (!clothMatrix)
            info->boneMatrices = nullptr;
        else
        {
            // The cloth gets world-sized vertices: the root's rotation and
            // scale, applied once (the world matrix carries no scale).
            Transform* root = GetRootBoneTransform();
            if (root != nullptr)
                *info->boneMatrices = Matrix4x4f(root->GetWorldRotationAndScale());
            else
                info->boneMatrices->SetIdentity();
        }
    }
    if (shapes > 0)
    {
        // Copied into the record so that a later SetBlendShapeWeight does not change the values
        // under a running job.
        std::copy(m_BlendShapeWeights.begin(), m_BlendShapeWeights.begin() + shapes, info->blendShapeWeights);
        info->blendShapes = &mesh->GetBlendShapes();
    }
    info->source = vertices.GetDataPtr() + stream.offset;
    info->sourceStride = info->destinationStride = stream.stride;
    // Set if stream 0 holds more than positions, normals and tangents. CanSkinOnGPU refuses such a
    // stream, so a record for the GPU does not need the copy.
    info->copySource = (stream.channelMask & ~kGPUSkinChannels) != 0;
    // One reference keeps the source bytes while a job reads them.
    info->sharedData = mesh->AcquireSharedMeshData();

    // ReskinForCloth leaves the device buffer out, as its result goes to the cloth alone.
    if ((flags & kPrepareNoDeviceBuffer) == 0)
        if (GfxDevice* device = GetGfxDevicePtr())
            PrepareOutputBuffer(*device, onGPU, size_t(stream.stride) * vertexCount);
    // Also for a record bound for the GPU, which the device may still refuse.
    const ChannelInfo& normal = vertices.GetChannel(kShaderChannelNormal);
    const ChannelInfo& tangent = vertices.GetChannel(kShaderChannelTangent);
    // The kernels read float normals and tangents of stream 0.
    info->hasNormals = normal.dimension >= 3 && normal.stream == 0 && normal.format == kChannelFormatFloat;
    info->hasTangents = tangent.dimension >= 4 && tangent.stream == 0 && tangent.format == kChannelFormatFloat;
    info->normalOffset = normal.offset;
    info->tangentOffset = tangent.offset;
    if (onGPU)
        return info;
    if ((flags & kPrepareIntoCPUArray) != 0)
    {
        // May move the array, so a destination pointer from an earlier record is no longer valid
        // after this.
        m_CPUVertices.resize_uninitialized(size_t(stream.stride) * vertexCount);
        info->destination = m_CPUVertices.data();
    }
    return info;
}

// Creates the buffer on first use and respecifies it when the kind of use or the size changes, so
// an unchanged mesh keeps its buffer from frame to frame. No data is passed, as skinning supplies
// the contents.
void SkinnedMeshRenderer::PrepareOutputBuffer(GfxDevice& device, bool onGPU, size_t size)
{
    if (m_OutputBuffer == nullptr)
        m_OutputBuffer = device.CreateVertexBuffer();
    const int usage = onGPU ? 3 : device.GetRenderer() == 0 ? 2 : 1;
    if (m_OutputBuffer != nullptr && (m_OutputBuffer->GetUsage() != usage || m_OutputBuffer->GetBufferSize() != size))
        device.UpdateVertexBuffer(m_OutputBuffer, usage, 0, size, nullptr);
}

// Adds the GPU copy of the influences, which CanSkinOnGPU has already required to exist for this
// number of bones per vertex.
SkinMeshInfo* SkinnedMeshRenderer::PrepareSkinForDevice(int flags, JobBatchDispatcher* batch)
{
    SkinMeshInfo* info = PrepareSkin(flags, batch);
    if (info != nullptr && info->onGPU)
        info->gpuInfluences = m_CachedMesh->GetSkinBuffer(info->bonesPerVertex);
    return info;
}

// Takes over the record. A GPU request is queued and the record destroyed here; otherwise one
// entry is added to jobs, and count grows by one, for the caller to schedule.
void SkinnedMeshRenderer::DispatchSkin(SkinMeshInfo* info, bool isLastGpuJob, GfxDevice& device,
                                       GeometryJobInstruction* jobs, int& count)
{
    FinishPendingSkin();
    if (info->onGPU)
    {
        // The matrices may still be on their way from the pose job, and they are read on the next
        // line.
        if (!info->fence.IsEmpty())
            SyncFence(info->fence);
        device.UpdateSkinPoseBuffer(m_PoseBuffer, info->boneMatrices, info->boneCount);
        const uint32_t channels = m_CachedMesh->GetSharedMeshData().vertexData.GetStream(0).channelMask;
        MeshBuffers buffers;
        bool queued = false;
        if (m_CachedMesh->GetMeshBuffers(buffers, channels, nullptr, 1) || buffers.streamCount > 0)
        {
            GfxSkinningInfo skinning;
            skinning.source = buffers.streams[0];
            skinning.boneInfluences = info->gpuInfluences;
            skinning.destination = m_OutputBuffer;
            skinning.vertexCount = info->vertexCount;
            skinning.bonesPerVertex = info->bonesPerVertex;
            skinning.channelMask = int32_t(channels);
            // Also when the device refuses this one: the requests queued
            // before it still run.
            skinning.flush = isLastGpuJob;
            device.SkinOnGPU(skinning, m_PoseBuffer);
            queued = true;
        }
        // A device that answers at once refused the pose or its program:
        // this frame's skin is the CPU's after all, not a collapsed model.
        if (!queued || !m_PoseBuffer->IsRefused())
        {
            if (queued)
            {
                GfxDeviceStats& stats = device.GetFrameStats();
                ++stats.skinnedMeshes;
                stats.skinnedMeshVertices += info->vertexCount;
                m_EverSkinned = true;
            }
            SkinMeshInfo::Destroy(info);
            return;
        }
        // The record was prepared for this case as well, with source, offsets and matrices in
        // place, so it goes on as a CPU record.
        info->onGPU = false;
        // The buffer was set up for output by the device and is respecified for CPU writes at the
        // same size.
        PrepareOutputBuffer(device, false, size_t(info->destinationStride) * uint32_t(info->vertexCount));
    }
    const GeometryJobFence handle = device.AllocateGeometryJobFence();
    // From here on FinishPendingSkin can wait for this job, even though the caller schedules it
    // later.
    m_PendingHandle = handle;
    // One call adds at most one entry, so an array as long as the list of records is large enough.
    GeometryJobInstruction& job = jobs[count++];
    job = GeometryJobInstruction();
    job.fence = handle;
    job.jobData = info;
    job.buffer = m_OutputBuffer;
    job.offset = 0;
    job.bytes = m_OutputBuffer != nullptr ? m_OutputBuffer->GetBufferSize() : 0;
    m_EverSkinned = m_OutputBuffer != nullptr;
}

void SkinnedMeshRenderer::FinishPendingSkin()
{
    if (m_PendingHandle == 0)
        return;
    const uint32_t handle = m_PendingHandle;
    // Cleared before the fence is given back, so the same handle is not returned twice.
    m_PendingHandle = 0;
    if (GfxDevice* device = GetGfxDevicePtr())
        device->PutGeometryJobFence(handle);
}

// Skins this one renderer outside the shared pass, for a Render that finds no usable output. True
// means that a record was prepared and dispatched.
bool SkinnedMeshRenderer::SkinNow()
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return false;
    // Flags of 0 do not allow the GPU, so this ends in one CPU buffer job.
    SkinMeshInfo* info = PrepareSkinForDevice(0);
    if (info == nullptr)
        return false;
    GeometryJobInstruction job;
    int count = 0;
    DispatchSkin(info, false, *device, &job, count);
    if (count > 0)
        device->ScheduleGeometryJobs(&SkinningJob, &job, uint32_t(count), false);
    return true;
}

void SkinnedMeshRenderer::Render(int subsetIndex, const ChannelAssignments& channels)
{
    if (m_CachedMesh == nullptr)
        return;
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    // Covers a renderer that became visible after the last skinning pass or has no output buffer
    // yet.
    if ((m_NeedsSkin || m_OutputBuffer == nullptr) && !SkinNow())
        return;
    // A renderer whose skins all failed has nothing to draw.
    if (!m_EverSkinned && !SkinNow())
        return;
    if (!m_EverSkinned)
        return;
    if (ShaderPropertyBlock* block = GetPropertyBlock())
        device->SetMaterialProperties(*block);
    // The draw reads the output buffer, so the job filling it has to be finished first, including
    // one that SkinNow has just scheduled.
    FinishPendingSkin();
    MeshBuffers buffers;
    if (!m_CachedMesh->GetMeshBuffers(buffers, channels.sourceMask))
        return;
    // Stream 0 is replaced by the skinned copy, which has the same layout and stride; the other
    // streams still come from the mesh.
    buffers.streams[0].buffer = m_OutputBuffer;
    DrawMeshBuffers(buffers, *m_CachedMesh, channels, subsetIndex);
}

void SkinnedMeshRenderer::PushSkinToCloth(const SkinMeshInfo& info, bool reset)
{
    IPhysics* physics = GetIPhysics();
    if (physics == nullptr || m_Cloth == nullptr || info.destination == nullptr)
        return;
    const uint8_t* out = static_cast<const uint8_t*>(info.destination);
    // Normals and tangents lie in the same interleaved vertices as the positions, so they are
    // passed as offset pointers with a shared stride, or null if the mesh has none that the
    // kernels could deform.
    physics->UpdateClothVertices(*m_Cloth, out, info.hasNormals ? out + info.normalOffset : nullptr,
                                 info.hasTangents ? out + info.tangentOffset : nullptr, info.destinationStride,
                                 reset);
}

// Deforms on the calling thread and gives the cloth its vertices anew after a mesh change, without
// touching the device buffer.
void SkinnedMeshRenderer::ReskinForCloth()
{
    SkinMeshInfo* info = PrepareSkin(kPrepareNoDeviceBuffer | kPrepareIntoCPUArray);
    if (info == nullptr)
        return;
    DeformSkinnedMesh(*info);
    PushSkinToCloth(*info, true);
    SkinMeshInfo::Destroy(info);
}

// Uploads m_CPUVertices to the device buffer and takes the bounds from the cloth instead of the
// bones.
void SkinnedMeshRenderer::FinishClothSkinning()
{
    GfxDevice* device = GetGfxDevicePtr();
    if (!m_CPUVertices.empty() && device != nullptr && m_OutputBuffer != nullptr)
    {
        // The array and the buffer are sized at different places, so the smaller size bounds the
        // copy.
        const size_t bytes = std::min(m_CPUVertices.size(), m_OutputBuffer->GetBufferSize());
        if (void* mapped = device->BeginVertexBufferWrite(m_OutputBuffer, 0, 0))
        {
            std::memcpy(mapped, m_CPUVertices.data(), bytes);
            device->EndVertexBufferWrite(m_OutputBuffer, bytes);
        }
    }
    IPhysics* physics = GetIPhysics();
    AABB world;
    if (physics == nullptr || m_Cloth == nullptr || !physics->GetClothWorldBounds(*m_Cloth, world))
        return;
    Matrix4x4f toRoot;
    toRoot.SetIdentity();
    if (Transform* root = GetRootBoneTransform())
        toRoot = root->GetWorldToLocalMatrix();
    TransformAABB(world, toRoot, m_AABB);
    // Keeps UpdateTransformAndBounds from replacing the cloth's box with one computed from bones
    // or mesh; the call below makes the new box take effect.
    m_DirtyAABB = false;
    MarkBoundsDirty();
}

// Takes raw pointers, such as the list UpdateAllSkinnedMeshes writes to renderersOut, so the
// renderers must still exist when this runs.
void FinishClothSkinning(const std::vector<SkinnedMeshRenderer*>& renderers)
{
    for (SkinnedMeshRenderer* renderer : renderers)
        renderer->FinishClothSkinning();
}

// Runs one of two passes over the visible list. With nonClothPass, renderers without a cloth are
// skinned into device buffers by jobs that may still run on return; without it, cloth renderers
// are deformed in CPU memory, and the function waits for them.
void UpdateAllSkinnedMeshes(bool nonClothPass, std::vector<SkinnedMeshRenderer*>* renderersOut)
{
    // Oldest first: the list takes new renderers at its front.
    std::vector<SkinnedMeshRenderer*> listed;
    for (ListNode<SkinnedMeshRenderer>& node : SkinnedMeshRenderer::GetVisibleList())
        listed.push_back(node.GetData());
    std::vector<SkinnedMeshRenderer*> renderers;
    std::vector<SkinMeshInfo*> records;
    renderers.reserve(listed.size());
    records.reserve(listed.size());
    JobBatchDispatcher batch(0, -1);
    // Matches no index, so with no GPU record nothing is marked as the last one.
    size_t lastGpu = size_t(-1);
    GfxDevice* device = GetGfxDevicePtr();
    for (auto it = listed.rbegin(); it != listed.rend(); ++it)
    {
        SkinnedMeshRenderer* renderer = *it;
        if (nonClothPass != (renderer->GetCloth() == nullptr))
            continue;
        // The visible pass needs a device to skin into.
        if (nonClothPass && device == nullptr)
            continue;
        SkinMeshInfo* info = renderer->PrepareSkinForDevice(
            nonClothPass ? SkinnedMeshRenderer::kPrepareAllowGPU : SkinnedMeshRenderer::kPrepareIntoCPUArray, &batch);
        if (info == nullptr)
            continue;
        // An index into records, taken before the push, so it names the record added just below.
        if (info->onGPU)
            lastGpu = records.size();
        renderers.push_back(renderer);
        records.push_back(info);
    }
    // The pose jobs gathered by PrepareSkin are started before DispatchSkin waits on their fences.
    batch.KickJobs();
    if (!records.empty() && nonClothPass)
    {
        // Up to 61 buffer jobs on the stack.
        const size_t kOnStack = 61;
        GeometryJobInstruction local[kOnStack];
        std::vector<GeometryJobInstruction> heap;
        GeometryJobInstruction* jobs = local;
        if (records.size() > kOnStack)
        {
            heap.resize(records.size());
            jobs = heap.data();
        }
        int count = 0;
        // Only the last GPU record asks for a flush, so the device can gather the requests before
        // it and run them together.
        for (size_t i = 0; i < records.size(); ++i)
            renderers[i]->DispatchSkin(records[i], i == lastGpu, *device, jobs, count);
        // One call maps every output and schedules every CPU job.
        device->ScheduleGeometryJobs(&SkinningJob, jobs, uint32_t(count), false);
    }
    else if (!records.empty())
    {
        // A fence per record lets the deformations overlap, while the loop below hands the results
        // to the cloths one after the other on this thread.
        std::vector<JobFence> fences(records.size());
        for (size_t i = 0; i < records.size(); ++i)
            batch.ScheduleJob(fences[i], &DeformJob, records[i]);
        batch.KickJobs();
        for (size_t i = 0; i < records.size(); ++i)
        {
            SyncFence(fences[i]);
            // The record stays valid until the cloth has read it.
            renderers[i]->PushSkinToCloth(*records[i], false);
            SkinMeshInfo::Destroy(records[i]);
        }
    }
    // Holds just the renderers that got a record in this pass, and replaces what the caller's
    // vector held before, even if the new list is empty.
    if (renderersOut != nullptr)
        *renderersOut = renderers;
}
