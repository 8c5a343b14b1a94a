/*
 * Supplies pooled memory for patch draws and performs the draw. Initialize stores the renderer's
 * serial, the patch and the properties; Render finds the renderer again, refreshes whichever of
 * the patch's buffers is stale or absent, and sends one indexed range to the device. Since the
 * buffers and their counts are kept in the patch, later draws of it reuse them until a stale flag
 * is set.
 */
#include "Runtime/Terrain/QuadTreeNodeRenderer.h"

#include <new>

#include "Runtime/Allocator/FixedBlockAllocator.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Meshes/VertexLayout.h"
#include "Runtime/Terrain/TerrainRenderer.h"
#include "Runtime/Utilities/InitCleanup.h"

namespace
{
// Made at engine start (or first use), torn down at shutdown. Main thread.
FixedBlockAllocator* g_Pool = nullptr;

// Does nothing when the pool exists, so the registration and operator new may both call it, in
// either order.
void CreatePool(void*)
{
    if (g_Pool == nullptr)
        g_Pool = ORVEX_NEW(FixedBlockAllocator, kMemTerrain)(false, "QuadTreeNodeRenderer",
                                                             sizeof(QuadTreeNodeRenderer), 7200, kMemTerrain, 16);
}

void DestroyPool(void*)
{
    ORVEX_DELETE(g_Pool, kMemTerrain);
    // Null tells operator delete that there is no pool to return a block to, and lets a later
    // operator new make another.
    g_Pool = nullptr;
}

InitCleanupRegistration g_PoolRegistration(&CreatePool, &DestroyPool, 0);
}  // namespace

void* QuadTreeNodeRenderer::operator new(size_t size)
{
    CreatePool(nullptr);
    void* block = g_Pool->Allocate(size);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

void QuadTreeNodeRenderer::operator delete(void* block)
{
    if (block != nullptr && g_Pool != nullptr)
        g_Pool->Deallocate(block);
}

QuadTreeNodeRenderer::QuadTreeNodeRenderer() : IntermediateRenderer(kRendererIntermediate)
{
}

QuadTreeNodeRenderer::~QuadTreeNodeRenderer() = default;

void QuadTreeNodeRenderer::Initialize(TerrainRenderer* renderer, TerrainPatch* patch, ShaderPropertyBlock* properties)
{
    // Serial 0 stands for no renderer; Render then draws nothing.
    m_RendererSerial = renderer != nullptr ? renderer->GetSerial() : 0;
    m_Patch = patch;
    UsePropertyBlock(properties);
}

void QuadTreeNodeRenderer::Render(int, const ChannelAssignments& channels)
{
    TerrainRenderer* renderer = m_RendererSerial != 0 ? TerrainRenderer::FindLive(m_RendererSerial) : nullptr;
    GfxDevice* device = GetGfxDevicePtr();
    // m_Patch is a bare pointer, so it is followed only after the renderer has been found alive.
    if (renderer == nullptr || m_Patch == nullptr || device == nullptr)
        return;
    TerrainPatch& patch = *m_Patch;
    if (m_PropertyBlock != nullptr)
        device->SetMaterialProperties(*m_PropertyBlock);

    if ((patch.flags & TerrainPatch::kVerticesStale) != 0 || patch.vertexBuffer == nullptr)
    {
        renderer->ReleaseVertexBuffer(patch.vertexBuffer);
        patch.vertexBuffer = nullptr;
        int vertexCount = 0;
        uint32_t stride = 0;
        patch.vertexBuffer = renderer->CreatePatchVertexBuffer(patch.x, patch.y, patch.level, vertexCount, stride);
        patch.vertexStride = stride;
        patch.firstVertex = 0;
        patch.vertexCount = vertexCount;
        // Cleared even if no buffer came back: the null pointer alone makes the next draw try
        // again.
        patch.flags &= uint8_t(~TerrainPatch::kVerticesStale);
    }
    if ((patch.flags & TerrainPatch::kIndicesStale) != 0 || patch.indexBuffer == nullptr)
    {
        int indexCount = 0;
        // The two flags are separate, so a new edge mask can refresh the indices without remaking
        // the vertices.
        patch.indexBuffer = renderer->GetIndexBuffer(patch.edgeMask, indexCount);
        patch.firstIndex = 0;
        patch.baseVertex = 0;
        patch.indexCount = indexCount;
        patch.flags &= uint8_t(~TerrainPatch::kIndicesStale);
    }
    VertexLayout* layout = renderer->GetVertexLayout();
    if (patch.vertexBuffer == nullptr || patch.indexBuffer == nullptr || layout == nullptr || patch.indexCount <= 0)
        return;

    MeshDrawRange range;
    range.topology = kPrimitiveTriangles;
    // Indices are 16-bit, so index 6 starts at byte 12.
    range.firstIndexByte = uint32_t(patch.firstIndex) * sizeof(uint16_t);
    range.indexCount = uint32_t(patch.indexCount);
    range.baseVertex = uint32_t(patch.baseVertex);
    range.firstVertex = uint32_t(patch.firstVertex);
    range.vertexCount = uint32_t(patch.vertexCount);
    MeshBuffers buffers;
    buffers.indexBuffer = patch.indexBuffer;
    buffers.streams[0] = VertexStreamSource{patch.vertexBuffer, patch.vertexStride};
    buffers.streamCount = 1;
    // Takes the buffers before DrawBuffers reads their streams and count, so this order must stay.
    AddDefaultVertexStreamsForDraw(buffers, range, channels.sourceMask, layout->GetChannelMask());
    buffers.vertexDeclaration = layout->GetVertexDeclaration(channels.sourceMask);
    device->DrawBuffers(buffers.indexBuffer, buffers.streams, buffers.streamCount, &range, 1,
                        buffers.vertexDeclaration, channels);
}
