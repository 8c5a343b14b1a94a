/*
 * Allocates, fills and draws renderers that each show one submesh of a mesh. Create takes a block
 * from a fixed-block pool, Initialize links the object into the mesh's user list and stores the
 * draw state, and only then is it added to a camera's list. Render later draws the stored submesh,
 * or nothing once the mesh pointer is cleared. The pools are one shared set behind g_Pools, and
 * the renderers have to be deleted before that set is.
 */
#include "Runtime/Camera/MeshIntermediateRenderer.h"

#include <new>

#include "Runtime/Allocator/FixedBlockAllocator.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Camera/DrawBatcher.h"
#include "Runtime/Camera/IntermediateRenderers.h"
#include "Runtime/Camera/RendererScene.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Renderers/RenderMeshNodes.h"
#include "Runtime/Textures/DrawingHelpers.h"
#include "Runtime/Utilities/InitCleanup.h"

namespace
{
// One fixed-block pool per class, made at engine start and torn down at
// shutdown. Main thread.
struct IntermediateRendererPools
{
    FixedBlockAllocator mesh{false, "MeshIntermediateRenderer", sizeof(MeshIntermediateRenderer), 16 * 1024,
                             kMemRenderer, 16};
    FixedBlockAllocator sorted{false, "MeshIntermediateRendererWithDistanceSortingOrder",
                               sizeof(MeshIntermediateRendererWithDistanceSortingOrder), 16 * 1024, kMemRenderer, 16};
    // Sprite intermediate renderers: no creation path makes them yet.
    FixedBlockAllocator sprite{false, "SpriteIntermediateRenderer", sizeof(MeshIntermediateRenderer), 16 * 1024,
                               kMemRenderer, 16};
};

IntermediateRendererPools* g_Pools = nullptr;

// The null test lets the init pass and Pools() both call this: whichever comes first builds the
// set, and a later call leaves it alone, so live blocks keep their pool.
void CreatePools(void*)
{
    if (g_Pools == nullptr)
        g_Pools = ORVEX_NEW(IntermediateRendererPools, kMemRenderer)();
}

void DestroyPools(void*)
{
    // The scene's renderers go back to the pools before these go.
    GetRendererScene().GetIntermediateRenderers().ClearFrom(0);
    ORVEX_DELETE(g_Pools, kMemRenderer);
    // Operator delete tests this pointer, so a renderer deleted after this point gives back
    // nothing instead of touching a destroyed pool.
    g_Pools = nullptr;
}

InitCleanupRegistration g_PoolRegistration(&CreatePools, &DestroyPools, 0);

IntermediateRendererPools& Pools()
{
    // Made on first use too, for programs that never run the init pass.
    CreatePools(nullptr);
    return *g_Pools;
}
}

void* MeshIntermediateRenderer::operator new(size_t size)
{
    void* block = Pools().mesh.Allocate(size);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

// Reads g_Pools directly, not through Pools(), which could build a fresh set that did not hand out
// this block.
void MeshIntermediateRenderer::operator delete(void* block)
{
    if (block != nullptr && g_Pools != nullptr)
        g_Pools->mesh.Deallocate(block);
}

// The class needs its own pair: the inherited operators would take its blocks from the pool sized
// for the base class. The virtual destructor makes a delete through a base pointer pick the
// matching operator.
void* MeshIntermediateRendererWithDistanceSortingOrder::operator new(size_t size)
{
    void* block = Pools().sorted.Allocate(size);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

void MeshIntermediateRendererWithDistanceSortingOrder::operator delete(void* block)
{
    if (block != nullptr && g_Pools != nullptr)
        g_Pools->sorted.Deallocate(block);
}

MeshIntermediateRenderer::MeshIntermediateRenderer() : IntermediateRenderer(kRendererIntermediate)
{
}

MeshIntermediateRenderer::~MeshIntermediateRenderer()
{
    // Without this the mesh's user list would keep a node pointing at a freed renderer.
    meshNode.RemoveFromList();
}

void MeshIntermediateRenderer::Initialize(const Matrix4x4f& matrix, Mesh* mesh, const AABB& localAABB,
                                          PPtr<Orvex::Material> material, int layer, uint8_t castShadows,
                                          bool receiveShadows, int submeshIndex)
{
    m_Mesh = mesh;
    if (mesh != nullptr)
    {
        MeshIntermediateUserList& users = mesh->GetIntermediateUsers();
        bool linked = false;
        // A renderer initialised again with the same mesh is already in the list, so its one node
        // is not pushed again. The search is linear in the mesh's users.
        for (const auto& node : users)
            if (node.GetData() == this)
            {
                linked = true;
                break;
            }
        if (!linked)
            users.push_front(meshNode);
        // An index the mesh lacks falls back to the first submesh: with 3 submeshes, 3 and -1 both
        // become 0. Without a mesh the index is stored unchecked, as Render then returns early.
        if (submeshIndex < 0 || submeshIndex >= static_cast<int>(mesh->GetSubMeshes().size()))
            submeshIndex = 0;
    }
    m_SubMeshIndex = submeshIndex;
    IntermediateRenderer::Initialize(matrix, localAABB, material, layer, castShadows, receiveShadows);
}

MeshIntermediateRenderer* MeshIntermediateRenderer::Create(const Matrix4x4f& matrix, Mesh* mesh,
                                                           PPtr<Orvex::Material> material, int layer,
                                                           uint8_t castShadows, bool receiveShadows, int submeshIndex,
                                                           Camera* camera)
{
    MeshIntermediateRenderer* renderer = new MeshIntermediateRenderer();
    const AABB local = mesh != nullptr ? mesh->m_LocalAABB : AABB(Vector3f::zero, Vector3f::zero);
    renderer->Initialize(matrix, mesh, local, material, layer, castShadows, receiveShadows, submeshIndex);
    AddIntermediateRendererToList(renderer, camera);
    return renderer;
}

MeshIntermediateRendererWithDistanceSortingOrder* MeshIntermediateRendererWithDistanceSortingOrder::Create(
    const Matrix4x4f& matrix, Mesh* mesh, uint16_t sortingOrder, const AABB& localAABB, PPtr<Orvex::Material> material,
    int layer, uint8_t castShadows, bool receiveShadows, int submeshIndex, Camera* camera)
{
    MeshIntermediateRendererWithDistanceSortingOrder* renderer = new MeshIntermediateRendererWithDistanceSortingOrder();
    // Set before the renderer joins the list, so that no reader of the list sees the default order
    // 0.
    renderer->m_DistanceSortingOrder = sortingOrder;
    renderer->Initialize(matrix, mesh, localAABB, material, layer, castShadows, receiveShadows, submeshIndex);
    AddIntermediateRendererToList(renderer, camera);
    return renderer;
}

// The subset argument is ignored, since m_SubMeshIndex already fixes the submesh.
void MeshIntermediateRenderer::Render(int, const ChannelAssignments& channels)
{
    if (m_Mesh == nullptr)
        return;
    if (m_PropertyBlock != nullptr)
        if (GfxDevice* device = GetGfxDevicePtr())
            device->SetMaterialProperties(*m_PropertyBlock);
    DrawMeshWithChannels(channels, *m_Mesh, m_SubMeshIndex);
}

void MeshIntermediateRenderer::RenderMultiple(const BatchedDraw* draws, int count, const ChannelAssignments& channels,
                                              bool dynamicBatching)
{
    // A run of one pass: batched like mesh renderers' nodes.
    RenderMeshNodes(draws, count, channels, dynamicBatching);
}
