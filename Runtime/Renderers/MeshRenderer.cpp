/*
 * Keeps a mesh renderer in step with its mesh, and supplies its bounds, draws and batching keys.
 * The filter's hand-over stores a mesh reference, which is dereferenced into a cached pointer that
 * bounds and drawing read. Changing that pointer also moves the renderer's list node into the new
 * mesh's user list, so pointer and node must change together. Mesh messages then mark the
 * transform dirty or drop the pointer.
 */
#include "Runtime/Renderers/MeshRenderer.h"

#include <algorithm>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Renderers/MeshFilter.h"
#include "Runtime/Renderers/RenderMeshNodes.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Textures/DrawingHelpers.h"

namespace
{
MeshRenderer& ReceiverOf(void* receiver)
{
    // The void pointer is taken back to Object first and only then cast down, because a direct
    // cast from void would skip any base-class pointer adjustment.
    return *static_cast<MeshRenderer*>(static_cast<Object*>(receiver));
}

void MeshChanged(void* receiver, int, MessageData&)
{
    ReceiverOf(receiver).MarkTransformDirty();
}

void MeshDeleted(void* receiver, int, MessageData&)
{
    ReceiverOf(receiver).OnMeshDeleted();
}

void MeshRendererPostInitialize()
{
    RegisterMessageHandler(MeshRenderer::kClassID, kMessageOnDidModifyMeshBounds, &MeshChanged, 0);
    RegisterMessageHandler(MeshRenderer::kClassID, kMessageOnDidModifyMesh, &MeshChanged, 0);
    RegisterMessageHandler(MeshRenderer::kClassID, kMessageOnDidModifyMeshDelete, &MeshDeleted, Mesh::kClassID);
}

void AssignFromFilter(Component& renderer, PPtr<Mesh> mesh, bool onlyWhenDifferent)
{
    // The component is found by class ID alone, so its real type is checked before use; another
    // type is left untouched.
    MeshRenderer* meshRenderer = dynamic_cast<MeshRenderer*>(&renderer);
    if (meshRenderer == nullptr)
        return;
    if (onlyWhenDifferent && meshRenderer->GetSharedMesh() == mesh)
        return;
    meshRenderer->SetSharedMesh(mesh);
}
}

IMPLEMENT_REGISTER_CLASS(MeshRenderer, &MeshRendererPostInitialize, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(MeshRenderer)

void RegisterMeshRendererClass()
{
    ReplacePlaceholderClass(MeshRenderer::kClassID, &RegisterClass_MeshRenderer);
    SetMeshRendererAssignFunction(&AssignFromFilter);
}

MeshRenderer::MeshRenderer(MemLabelId label, ObjectCreationMode mode)
    : Renderer(label, mode, kRendererMesh), m_MeshNode(this)
{
}

MeshRenderer::~MeshRenderer() = default;

template<class TransferFunction>
void MeshRenderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // Only the additional streams are transferred here. m_Mesh is not, so after loading it holds
    // what the filter handed over.
    transfer.Transfer(m_AdditionalVertexStreams, "m_AdditionalVertexStreams", kHideInEditorMask);
}

void MeshRenderer::CleanupBeforeDelete()
{
    // The node leaves the mesh's user list before the base cleanup, so the mesh no longer lists an
    // object being deleted.
    m_MeshNode.RemoveFromList();
    m_CachedMesh = nullptr;
    Super::CleanupBeforeDelete();
}

void MeshRenderer::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    // Whichever of filter and renderer loads first, the mesh gets cached: a reference handed over
    // earlier is dereferenced again here, and a later one arrives through SetSharedMesh.
    UpdateCachedMesh();
}

void MeshRenderer::SetSharedMesh(PPtr<Mesh> mesh)
{
    m_Mesh = mesh;
    UpdateCachedMesh();
}

void MeshRenderer::UpdateCachedMesh()
{
    Mesh* mesh = m_Mesh.Dereference();
    // Compares the objects, not the references: an equal reference can yield a different pointer
    // once its mesh is loaded or gone.
    if (mesh == m_CachedMesh)
        return;
    // Subset indices refer to submeshes of the old mesh, so they go with it. With no mesh cached
    // before, as on the first assignment, existing indices are kept.
    if (m_CachedMesh != nullptr)
        ClearSubsetIndices();
    m_CachedMesh = mesh;
    MarkTransformDirty();
    // One node can sit in one list only, so it leaves the old mesh's list first. With a null mesh
    // it stays out of any list.
    m_MeshNode.RemoveFromList();
    if (mesh != nullptr)
        mesh->GetUsers().push_back(m_MeshNode);
}

void MeshRenderer::UpdateLocalAABB()
{
    AABB& local = GetWritableTransformInfo().localAABB;
    if (m_CachedMesh == nullptr)
    {
        local = AABB::zero;
        return;
    }
    const dynamic_array<SubMesh>& subMeshes = m_CachedMesh->GetSubMeshes();
    const int materials = GetMaterialCount();
    // Without slots to stand for, a batched renderer keeps the mesh's bounds.
    if (GetSubsetIndices().empty() || subMeshes.empty() || materials == 0)
    {
        local = m_CachedMesh->m_LocalAABB;
        return;
    }
    // An index past the submeshes takes the last, as the draw does.
    auto subMeshBox = [&](int slot) -> const AABB& {
        // With three submeshes, index 5 becomes 2 and index -1 becomes 0. The empty check above
        // keeps the upper limit from falling below zero.
        const int index = std::clamp(GetSubsetIndex(slot), 0, int(subMeshes.size()) - 1);
        return subMeshes[size_t(index)].localAABB;
    };
    if (materials == 1)
    {
        local = subMeshBox(0);
        return;
    }
    // Joins only the boxes of this renderer's own slots: two slots with indices 4 and 5 in a mesh
    // of ten submeshes give the union of those two, not the whole mesh.
    MinMaxAABB box;
    for (int i = 0; i < materials; ++i)
    {
        const AABB& s = subMeshBox(i);
        box.Encapsulate(MinMaxAABB(s));
    }
    local = AABB(box);
}

void MeshRenderer::Render(int subsetIndex, const ChannelAssignments& channels)
{
    if (m_CachedMesh == nullptr)
        return;
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    // The per-renderer properties must reach the device before the draw call that uses them.
    if (ShaderPropertyBlock* block = GetPropertyBlock())
        device->SetMaterialProperties(*block);
    DrawMeshWithChannels(channels, *m_CachedMesh, subsetIndex, GetAdditionalVertexStreamsMesh());
}

void MeshRenderer::RenderMultiple(const BatchedDraw* draws, int count, const ChannelAssignments& channels,
                                  bool dynamicBatching)
{
    RenderMeshNodes(draws, count, channels, dynamicBatching);
}

int MeshRenderer::GetStaticBatchIndex() const
{
    // Renderers sharing one combined mesh return the same instance ID and so the same key; 0 means
    // not statically batched.
    return m_CachedMesh != nullptr && !GetSubsetIndices().empty() ? m_CachedMesh->GetInstanceID() : 0;
}

int MeshRenderer::GetMeshID() const
{
    return m_CachedMesh != nullptr ? int(m_CachedMesh->GetMeshID()) : 0;
}

// ---- the mesh filter's operations that make meshes

Mesh* MeshFilter::GetInstantiatedMesh()
{
    Mesh* mesh = InstantiateMeshForOwner(m_Mesh.Dereference(), *this);
    // An ID equal to the stored one means the filter already holds this mesh, so nothing is handed
    // over again. A new copy goes through SetSharedMesh, so the renderer switches to it too.
    if (mesh != nullptr && mesh->GetInstanceID() != m_Mesh.GetInstanceID())
        SetSharedMesh(PPtr<Mesh>(mesh->GetInstanceID()));
    return mesh;
}

void MeshFilter::SetInstantiatedMesh(Mesh* mesh)
{
    // A null mesh becomes instance ID 0, which clears the filter's reference and passes the empty
    // one on.
    SetSharedMesh(PPtr<Mesh>(mesh != nullptr ? mesh->GetInstanceID() : 0));
}
