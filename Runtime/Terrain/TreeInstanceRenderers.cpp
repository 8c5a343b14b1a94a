/*
 * Draws placed trees as mesh, LOD or billboard renderers, and supplies a memory pool for them.
 * Mesh and LOD trees set their property block and draw the sub-mesh asked for. Billboards draw
 * alone through DrawOne or in runs through RenderMultiple, which splits a run by the same rule as
 * SplitTreeBillboardBatches and feeds the batches to the shared billboard batch manager. Place
 * must come before SetBatchData, which hands the stored placement on. The pool manages memory
 * only: objects built in it must be destroyed before it is reset or freed.
 */
#include "Runtime/Terrain/TreeInstanceRenderers.h"

#include <algorithm>
#include <new>
#include <typeinfo>

#include "Platform/Prefetch.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Camera/DrawBatcher.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Renderers/BillboardBatchManager.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Terrain/TreeRenderer.h"
#include "Runtime/Textures/DrawingHelpers.h"

int TreeIntermediateRenderer::GetLayer() const
{
    // An owned renderer follows its owner's layer, so a change there needs no update here; m_Layer
    // counts only without an owner.
    return m_Owner != nullptr ? m_Owner->GetLayer() : m_Layer;
}

PPtr<Orvex::Material> LegacyTreeInstanceRenderer::GetMaterialID(int index) const
{
    if (m_Materials == nullptr || index < 0 || size_t(index) >= m_Materials->size())
        return PPtr<Orvex::Material>();
    return (*m_Materials)[size_t(index)];
}

namespace
{
// A tree instance's draw: its block, then the sub-mesh of the material.
void DrawTreeSubMesh(Mesh* mesh, const ShaderPropertyBlock* block, int subsetIndex, const ChannelAssignments& channels)
{
    if (mesh == nullptr)
        return;
    if (block != nullptr)
        if (GfxDevice* device = GetGfxDevicePtr())
            device->SetMaterialProperties(*block);
    DrawMeshWithChannels(channels, *mesh, subsetIndex);
}
}  // namespace

void LegacyTreeInstanceRenderer::Render(int subsetIndex, const ChannelAssignments& channels)
{
    DrawTreeSubMesh(m_Mesh, m_PropertyBlock, subsetIndex, channels);
}

int LODTreeInstanceRenderer::GetMaterialCount() const
{
    const Renderer* source = m_Source;
    // The source is looked up through its PPtr on each call; when that gives null the tree reports
    // no materials.
    return source != nullptr ? source->GetMaterialCount() : 0;
}

PPtr<Orvex::Material> LODTreeInstanceRenderer::GetMaterialID(int index) const
{
    const Renderer* source = m_Source;
    return source != nullptr ? source->GetMaterialID(index) : PPtr<Orvex::Material>();
}

void LODTreeInstanceRenderer::Render(int subsetIndex, const ChannelAssignments& channels)
{
    DrawTreeSubMesh(m_Mesh, m_PropertyBlock, subsetIndex, channels);
}

namespace
{
// The batch rule, a node at a time: Starts answers whether the node begins
// a new batch (its run so far would reach 32,001 vertices or 65,536
// indices with it, or batching is off) and counts it in.
struct BillboardBatchSplit
{
    bool batching;
    uint64_t vertices = 0, indices = 0;
    uint32_t run = 0;
    bool Starts(uint32_t v, uint32_t k)
    {
        // The test of run lets a node over the limits form a batch of its own instead of closing
        // an empty one. With 4 vertices and 6 indices a node, 8,000 nodes make 32,000 vertices and
        // the next one starts a new batch.
        const bool starts = run != 0 && (!batching || vertices + v >= 32001 || indices + k >= 65536);
        if (starts)
            vertices = indices = run = 0;
        vertices += v;
        indices += k;
        ++run;
        return starts;
    }
};
}  // namespace

void SplitTreeBillboardBatches(const uint32_t* vertices, const uint32_t* indices, size_t count, bool batching,
                               dynamic_array<uint32_t>& sizes)
{
    sizes.clear();
    BillboardBatchSplit split{batching};
    uint32_t run = 0;
    for (size_t i = 0; i < count; ++i)
    {
        if (split.Starts(vertices[i], indices[i]))
        {
            // The current node belongs to the next batch, so the size recorded here leaves it out.
            sizes.push_back(run);
            run = 0;
        }
        ++run;
    }
    // The last batch has no later node to close it; an empty input leaves sizes empty.
    if (run != 0)
        sizes.push_back(run);
}

void BillboardTreeInstanceRenderer::DrawOne(const ChannelAssignments& channels)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr || m_Mesh == nullptr)
        return;
    // The manager's camera vectors, then this instance's values.
    static const int kInstanceData = FastPropertyName::FromText("_InstanceData");
    // Works on a copy, so one instance's values stay out of the manager's shared block. The hash
    // is updated after the last change and before the device gets the block.
    ShaderPropertyBlock block(GetBillboardBatchManager().GetCameraBlock());
    block.AddVector(kInstanceData, Vector4f(m_WidthScale, m_HeightScale, m_Rotation, m_WindValue));
    block.UpdateHash();
    device->SetMaterialProperties(block);
    DrawMeshWithChannels(channels, *m_Mesh, 0);
}

void BillboardTreeInstanceRenderer::Place(const Matrix4x4f& matrix, const AABB& localBounds, int layer)
{
    m_Placement = matrix;
    m_LocalBounds = localBounds;
    m_PlacedLayer = layer;
}

Orvex::Material* BillboardTreeInstanceRenderer::GetBatchMaterial() const
{
    return m_Material;
}

// Can be called again when the material or mesh changes: matrix, bounds and layer come from the
// last Place.
void BillboardTreeInstanceRenderer::SetBatchData(Orvex::Material* material, Mesh* mesh)
{
    // Off the old mesh's users before the new one takes it.
    meshNode.RemoveFromList();
    Initialize(m_Placement, mesh, m_LocalBounds, PPtr<Orvex::Material>(material), m_PlacedLayer, 1, true, 0);
}

void BillboardTreeInstanceRenderer::Render(int, const ChannelAssignments& channels)
{
    DrawOne(channels);
}

void BillboardTreeInstanceRenderer::RenderMultiple(const BatchedDraw* draws, int count,
                                                   const ChannelAssignments& channels, bool dynamicBatching)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr || draws == nullptr || count <= 0)
        return;
    // One pass over the run, each renderer read once: a batch is begun with
    // the manager when its second node joins it (a batch of one draws
    // alone), and ended when the next node starts another (the counts
    // looked up again only when the mesh changes along the run).
    BillboardBatchManager& manager = GetBillboardBatchManager();
    BillboardBatchSplit split{dynamicBatching};
    const Mesh* lastMesh = nullptr;
    uint32_t lastVertices = 0, lastIndices = 0;
    const char* self = reinterpret_cast<const char*>(static_cast<const BaseRenderer*>(this));
    // Measured from the BaseRenderer part because the draws hold BaseRenderer pointers; the
    // prefetch below can then reach into a node without casting it.
    const ptrdiff_t meshAt = reinterpret_cast<const char*>(&m_Mesh) - self;
    const ptrdiff_t valuesAt = reinterpret_cast<const char*>(&m_Asset) - self;
    int first = 0;
    BillboardTreeInstanceRenderer* head = nullptr;
    bool begun = false, open = false;
    auto add = [&](const BillboardTreeInstanceRenderer& b, int i) {
        manager.AddInstance(b.m_Asset, draws[i].worldMatrix.GetPosition(), b.m_WidthScale, b.m_HeightScale,
                            b.m_Rotation, b.m_WindValue);
    };
    // Closes the batch of nodes first to end - 1. A lone node was never begun with the manager, so
    // it draws by itself and needs its world matrix set here; in a longer batch add passes the
    // positions.
    auto finish = [&](int end) {
        if (end - first == 1 && head != nullptr)
        {
            device->SetWorldMatrix(draws[first].worldMatrix);
            head->DrawOne(channels);
        }
        else if (open)
            manager.EndBatch();
    };
    for (int i = 0; i < count; ++i)
    {
        // Pooled renderers are far apart: ask for the lines read here of
        // one a few nodes ahead (a hint; it never faults).
        if (i + kPrefetchAhead < count && draws[i + kPrefetchAhead].renderer != nullptr)
        {
            const char* ahead = reinterpret_cast<const char*>(draws[i + kPrefetchAhead].renderer);
            orvex::platform::PrefetchRead(ahead);
            orvex::platform::PrefetchRead(ahead + meshAt);
            orvex::platform::PrefetchRead(ahead + valuesAt);
        }
        BillboardTreeInstanceRenderer* b = BillboardOf(draws[i]);
        const Mesh* mesh = b != nullptr ? b->m_Mesh : nullptr;
        if (mesh != lastMesh)
        {
            lastMesh = mesh;
            lastVertices = mesh != nullptr ? mesh->GetVertexCount() : 0;
            lastIndices = mesh != nullptr ? mesh->GetTotalIndexCount() : 0;
        }
        // A node that is no billboard or has no mesh adds nothing to the sums but still takes a
        // place in the run.
        if (split.Starts(mesh != nullptr ? lastVertices : 0, mesh != nullptr ? lastIndices : 0))
        {
            finish(i);
            first = i;
            begun = open = false;
        }
        if (i == first)
        {
            // The first node is only remembered: whether it is batched or drawn alone depends on
            // the next one.
            head = b;
            continue;
        }
        if (!begun)
        {
            // A batch whose first node is no billboard is left out whole.
            begun = true;
            if (head != nullptr)
            {
                device->SetMaterialProperties(manager.GetCameraBlock());
                // The head's material and the channels serve the whole batch. The head is added
                // only now, ahead of the node that made this a batch; if BeginBatch returns false,
                // no node of the batch is added.
                open = manager.BeginBatch(static_cast<Orvex::Material*>(head->m_Material), channels);
                if (open)
                    add(*head, first);
            }
        }
        if (open && b != nullptr)
            add(*b, i);
    }
    finish(count);
}

BillboardTreeInstanceRenderer* BillboardTreeInstanceRenderer::BillboardOf(const BatchedDraw& draw)
{
    // The class is final: a type compare, no cast search.
    BaseRenderer* node = draw.renderer;
    return node != nullptr && typeid(*node) == typeid(BillboardTreeInstanceRenderer)
               ? static_cast<BillboardTreeInstanceRenderer*>(node)
               : nullptr;
}

TreeRendererPool::~TreeRendererPool()
{
    FreeAll();
}

void* TreeRendererPool::Allocate(size_t size, size_t alignment)
{
    alignment = std::max<size_t>(alignment, 16);
    if (!m_Blocks.empty())
    {
        Block& block = m_Blocks.back();
        // Rounds up to a multiple of the alignment, which must be a power of two: 100 with 16
        // becomes 112.
        const size_t at = (m_Used + alignment - 1) & ~(alignment - 1);
        if (at + size <= block.size)
        {
            m_Used = at + size;
            return block.memory + at;
        }
    }
    // An object too large for 8,192 bytes gets a block sized to it. Only the last block is tried
    // above, so the free tail of the one before is left behind.
    const size_t blockSize = std::max<size_t>(8192, size + alignment);
    uint8_t* memory = static_cast<uint8_t*>(ORVEX_MALLOC_ALIGNED(kMemTerrain, blockSize, alignment));
    if (memory == nullptr)
        throw std::bad_alloc();
    m_Blocks.push_back(Block{memory, blockSize});
    m_Used = size;
    return memory;
}

// Keeping one block lets the next fill start without an allocation. No destructor runs, and
// pointers handed out earlier must not be used any more.
void TreeRendererPool::Reset()
{
    while (m_Blocks.size() > 1)
    {
        ORVEX_FREE(kMemTerrain, m_Blocks.back().memory);
        m_Blocks.pop_back();
    }
    m_Used = 0;
}

// Gives up the first block too. The pool can still be used afterwards, since Allocate makes a new
// block when the list is empty.
void TreeRendererPool::FreeAll()
{
    for (Block& block : m_Blocks)
        ORVEX_FREE(kMemTerrain, block.memory);
    m_Blocks.clear();
    m_Used = 0;
}
