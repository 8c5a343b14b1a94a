#include "Runtime/SkinnedMesh/SkinnedMeshRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Camera/QualitySettings.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Meshes/VertexKernels.h"
#include "Runtime/Meshes/VertexLayout.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/SkinnedMesh/BlendshapePropertyBinding.h"
#include "Runtime/Textures/DrawingHelpers.h"

namespace
{
// Main thread only.
List<ListNode<SkinnedMeshRenderer>> s_VisibleList;

SkinnedMeshRenderer& ReceiverOf(void* receiver)
{
    return *static_cast<SkinnedMeshRenderer*>(static_cast<Object*>(receiver));
}

void MeshDeleted(void* receiver, int, MessageData&)
{
    ReceiverOf(receiver).OnMeshDeleted();
}

void MeshChanged(void*, int, MessageData&) {}

void SkinnedMeshRendererPostInitialize()
{
    RegisterMessageHandler(SkinnedMeshRenderer::kClassID, kMessageOnDidModifyMeshDelete, &MeshDeleted, Mesh::kClassID);
    RegisterMessageHandler(SkinnedMeshRenderer::kClassID, kMessageOnDidModifyMesh, &MeshChanged, 0);
    InitializeBlendshapePropertyBinding();
}

// Matrices for bounds: on the stack for up to 31 bones.
struct MatrixScratch
{
    explicit MatrixScratch(uint32_t count)
    {
        if (count > kOnStack)
            heap.resize(count);
        data = count > kOnStack ? heap.data() : local;
    }
    static const uint32_t kOnStack = 31;
    alignas(16) Matrix4x4f local[kOnStack];
    std::vector<Matrix4x4f> heap;
    Matrix4x4f* data;
};

void SkinJob(void* userData)
{
    DeformSkinnedMesh(*static_cast<SkinMeshInfo*>(userData));
}
}

IMPLEMENT_REGISTER_CLASS(SkinnedMeshRenderer, &SkinnedMeshRendererPostInitialize, nullptr,
                         &CleanupBlendshapePropertyBinding)
IMPLEMENT_OBJECT_SERIALIZE(SkinnedMeshRenderer)

void RegisterSkinnedMeshRendererClass()
{
    ReplacePlaceholderClass(SkinnedMeshRenderer::kClassID, &RegisterClass_SkinnedMeshRenderer);
}

List<ListNode<SkinnedMeshRenderer>>& SkinnedMeshRenderer::GetVisibleList()
{
    return s_VisibleList;
}

SkinnedMeshRenderer::SkinnedMeshRenderer(MemLabelId label, ObjectCreationMode mode)
    : Renderer(label, mode, kRendererSkinnedMesh), m_Bones(label), m_BlendShapeWeights(label), m_MeshNode(this),
      m_VisibleNode(this), m_CPUVertices(kMemVertexData)
{
}

SkinnedMeshRenderer::~SkinnedMeshRenderer()
{
    FinishPendingSkin();
}

void SkinnedMeshRenderer::Reset()
{
    Super::Reset();
    m_Quality = 0;
    m_UpdateWhenOffscreen = false;
    m_AABB = AABB::zero;
}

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
    transfer.Transfer(m_DirtyAABB, "m_DirtyAABB", 1);
    transfer.Align();
}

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
    m_MeshNode.RemoveFromList();
    m_VisibleNode.RemoveFromList();
    m_CachedMesh = nullptr;
    m_CachedBlendShapeCount = 0;
    if (m_OutputBuffer != nullptr)
    {
        if (GfxDevice* device = GetGfxDevicePtr())
            device->DeleteVertexBuffer(m_OutputBuffer);
        m_OutputBuffer = nullptr;
    }
    Super::CleanupBeforeDelete();
}

void SkinnedMeshRenderer::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    UpdateCachedMesh();
    GameObject* go = GetGameObjectPtr();
    UpdateSkinListMembership(go != nullptr && go->IsActive());
    MarkTransformDirty();
}

void SkinnedMeshRenderer::SetSharedMesh(PPtr<Mesh> mesh)
{
    m_Mesh = mesh;
    UpdateCachedMesh();
}

void SkinnedMeshRenderer::UpdateCachedMesh()
{
    Mesh* mesh = m_Mesh.Dereference();
    if (mesh != m_CachedMesh)
    {
        FinishPendingSkin();
        m_CachedMesh = mesh;
        MarkBoundsDirty();
        MarkTransformDirty();
        m_MeshNode.RemoveFromList();
        if (mesh != nullptr)
            mesh->GetUsers().push_front(m_MeshNode);
    }
    m_CachedBlendShapeCount = mesh != nullptr ? uint32_t(mesh->GetBlendShapes().channels.size()) : 0;
}

void SkinnedMeshRenderer::OnMeshDeleted()
{
    FinishPendingSkin();
    m_CachedMesh = nullptr;
    m_CachedBlendShapeCount = 0;
}

void SkinnedMeshRenderer::UpdateSkinListMembership(bool active)
{
    if (m_Visible && GetEnabled() && active)
    {
        if (!m_VisibleNode.IsInList())
            s_VisibleList.push_front(m_VisibleNode);
    }
    else
        m_VisibleNode.RemoveFromList();
}

void SkinnedMeshRenderer::RendererBecameVisible()
{
    Super::RendererBecameVisible();
    m_Visible = true;
    if (m_UpdateWhenOffscreen || m_RootBone.GetInstanceID() != 0)
        MarkTransformDirty();
    GameObject* go = GetGameObjectPtr();
    UpdateSkinListMembership(go != nullptr && go->IsActive());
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
    UpdateSkinListMembership(false);
}

Transform* SkinnedMeshRenderer::GetRootBoneTransform() const
{
    // Only an object already loaded: nothing is loaded for this.
    if (m_RootBone.GetInstanceID() != 0)
        if (Object* o = FindLoadedObject(m_RootBone.GetInstanceID()))
            if (Transform* t = dynamic_cast<Transform*>(o))
                return t;
    return GetTransform();
}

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
        if (index >= m_BlendShapeWeights.size())
            m_BlendShapeWeights.resize_initialized(m_CachedBlendShapeCount, 0.0f);
        m_BlendShapeWeights[index] = value;
        return;
    }
    LogMessageFormat(kLogModeError, "", __LINE__, 0, "Array index (%d) is out of bounds (size=%d)", int(index),
                     int(m_BlendShapeWeights.size()));
}

bool SkinnedMeshRenderer::GetBoneWorldMatrices(Matrix4x4f* out, uint32_t count) const
{
    if (count == 0 || count > m_Bones.size())
        return false;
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

bool SkinnedMeshRenderer::GetSkinMatrices(const Matrix4x4f& rootInverse, Matrix4x4f* out, uint32_t count) const
{
    if (m_CachedMesh == nullptr || m_CachedMesh->GetSharedMeshData().bindPoses.size() < count)
        return false;
    if (!GetBoneWorldMatrices(out, count))
        return false;
    const Matrix4x4f* bindPoses = m_CachedMesh->GetSharedMeshData().bindPoses.data();
    for (uint32_t i = 0; i < count; ++i)
        out[i] = rootInverse * out[i] * bindPoses[i];
    return true;
}

bool SkinnedMeshRenderer::IsSkinnedMesh() const
{
    return m_CachedMesh == nullptr || !m_CachedMesh->GetSharedMeshData().skin.empty();
}

bool SkinnedMeshRenderer::ComputeBoneBounds(const Matrix4x4f* matrices, uint32_t count, MinMaxAABB& out)
{
    Mesh& mesh = *m_CachedMesh;
    if (!mesh.ValidateBoneIndices(int(count)))
        return false;
    const dynamic_array<MinMaxAABB>& bones = mesh.GetCachedBoneBounds();
    if (bones.size() < count)
        return false;
    const float inf = std::numeric_limits<float>::infinity();
    out = MinMaxAABB(Vector3f(inf, inf, inf), Vector3f(-inf, -inf, -inf));
    for (uint32_t i = 0; i < count; ++i)
    {
        const MinMaxAABB& b = bones[i];
        // A bone that moves no vertex.
        if (b.m_Min == Vector3f(inf, inf, inf) || b.m_Max == Vector3f(-inf, -inf, -inf))
            continue;
        AABB moved;
        TransformAABB(AABB((b.m_Min + b.m_Max) * 0.5f, (b.m_Max - b.m_Min) * 0.5f), matrices[i], moved);
        out.Encapsulate(MinMaxAABB(moved));
    }
    return true;
}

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

void SkinnedMeshRenderer::UpdateTransformAndBounds()
{
    TransformInfo& info = GetWritableTransformInfo();
    Transform* root = GetRootBoneTransform();
    if (root == nullptr)
    {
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
    if (skinned || t == 0)
    {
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
        if (GetBoneWorldMatrices(scratch.data, count) && ComputeBoneBounds(scratch.data, count, box))
        {
            info.worldAABB = AABB(box);
            InverseTransformAABBPosRot(info.worldAABB, p, q, info.localAABB);
            return;
        }
    }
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

SkinMeshInfo* SkinnedMeshRenderer::PrepareSkin(int flags)
{
    m_NeedsSkin = false;
    Mesh* mesh = m_CachedMesh;
    if (mesh == nullptr || mesh->GetSubMeshCount() == 0)
        return nullptr;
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
        skinned = !shared.skin.empty() && shared.skin.size() >= vertexCount && !m_Bones.empty();
    }
    if (!skinned)
        boneCount = 0;
    const int32_t shapes = (skinned ? active > 0 : m_CachedBlendShapeCount != 0) ? active : 0;

    SkinMeshInfo* info = SkinMeshInfo::Create(boneCount, shapes);
    info->boneCount = boneCount;
    info->blendShapeCount = shapes;
    info->vertexCount = int32_t(vertexCount);
    if (skinned)
    {
        info->bonesPerVertex = GetBonesPerVertex();
        info->influences = mesh->GetSkinInfluence(info->bonesPerVertex);
        // A renderer outside any game object skins in world space.
        Matrix4x4f rootInverse;
        rootInverse.SetIdentity();
        if (Transform* root = GetRootBoneTransform())
            rootInverse = root->GetWorldToLocalMatrixNoScale();
        if (info->influences == nullptr || !GetSkinMatrices(rootInverse, info->boneMatrices, uint32_t(boneCount)))
        {
            SkinMeshInfo::Destroy(info);
            return nullptr;
        }
    }
    else
    {
        info->boneMatrices = nullptr;
        info->influences = nullptr;
    }
    if (shapes > 0)
    {
        std::copy(m_BlendShapeWeights.begin(), m_BlendShapeWeights.begin() + shapes, info->blendShapeWeights);
        info->blendShapes = &mesh->GetBlendShapes();
    }
    info->source = vertices.GetDataPtr() + stream.offset;
    info->sourceStride = info->destinationStride = stream.stride;
    const ChannelInfo& normal = vertices.GetChannel(kShaderChannelNormal);
    const ChannelInfo& tangent = vertices.GetChannel(kShaderChannelTangent);
    info->hasNormals = normal.dimension >= 3 && normal.stream == 0 && normal.format == kChannelFormatFloat;
    info->hasTangents = tangent.dimension >= 4 && tangent.stream == 0 && tangent.format == kChannelFormatFloat;
    info->normalOffset = normal.offset;
    info->tangentOffset = tangent.offset;
    // One reference keeps the source bytes while a job reads them.
    info->sharedData = mesh->AcquireSharedMeshData();

    m_CPUVertices.resize_uninitialized(size_t(stream.stride) * vertexCount);
    info->destination = m_CPUVertices.data();
    if ((flags & kPrepareNoDeviceBuffer) == 0)
        if (GfxDevice* device = GetGfxDevicePtr())
            if (m_OutputBuffer == nullptr)
                m_OutputBuffer = device->CreateVertexBuffer();
    return info;
}

void SkinnedMeshRenderer::UploadSkinnedVertices()
{
    m_UploadPending = false;
    if (m_OutputBuffer == nullptr)
        return;
    if (GfxDevice* device = GetGfxDevicePtr())
    {
        device->UpdateVertexBuffer(m_OutputBuffer, 2, 0, m_CPUVertices.size(), m_CPUVertices.data());
        m_EverSkinned = true;
    }
}

void SkinnedMeshRenderer::FinishPendingSkin()
{
    if (m_PendingInfo == nullptr)
        return;
    SyncFence(m_PendingFence);
    SkinMeshInfo::Destroy(m_PendingInfo);
    m_PendingInfo = nullptr;
    UploadSkinnedVertices();
}

bool SkinnedMeshRenderer::SkinNow()
{
    FinishPendingSkin();
    SkinMeshInfo* info = PrepareSkin(0);
    if (info == nullptr)
        return false;
    DeformSkinnedMesh(*info);
    SkinMeshInfo::Destroy(info);
    UploadSkinnedVertices();
    return true;
}

void SkinnedMeshRenderer::Render(int subsetIndex, const ChannelAssignments& channels)
{
    if (m_CachedMesh == nullptr)
        return;
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    if ((m_NeedsSkin || m_OutputBuffer == nullptr || !m_EverSkinned) && !SkinNow())
        return;
    if (!m_EverSkinned)
        return;
    if (ShaderPropertyBlock* block = GetPropertyBlock())
        device->SetMaterialProperties(*block);
    FinishPendingSkin();
    MeshBuffers buffers;
    if (!m_CachedMesh->GetMeshBuffers(buffers, channels.sourceMask))
        return;
    buffers.streams[0].buffer = m_OutputBuffer;
    DrawMeshBuffers(buffers, *m_CachedMesh, channels, subsetIndex);
}

void UpdateAllSkinnedMeshes()
{
    std::vector<SkinnedMeshRenderer*> renderers;
    std::vector<SkinMeshInfo*> records;
    for (ListNode<SkinnedMeshRenderer>& node : SkinnedMeshRenderer::GetVisibleList())
    {
        SkinnedMeshRenderer* renderer = node.GetData();
        renderer->FinishPendingSkin();
        if (SkinMeshInfo* info = renderer->PrepareSkin(0))
        {
            renderers.push_back(renderer);
            records.push_back(info);
        }
    }
    // All records go to the workers before any is awaited.
    for (size_t i = 0; i < records.size(); ++i)
    {
        renderers[i]->SetPendingJob(records[i]);
        ScheduleJob(renderers[i]->GetPendingFence(), &SkinJob, records[i]);
    }
    for (SkinnedMeshRenderer* renderer : renderers)
        renderer->FinishPendingSkin();
}
