#include "Runtime/Terrain/TreeInstanceRenderers.h"

#include <algorithm>
#include <new>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Terrain/TreeRenderer.h"
#include "Runtime/Textures/DrawingHelpers.h"

int TreeIntermediateRenderer::GetLayer() const
{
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
        const size_t at = (m_Used + alignment - 1) & ~(alignment - 1);
        if (at + size <= block.size)
        {
            m_Used = at + size;
            return block.memory + at;
        }
    }
    const size_t blockSize = std::max<size_t>(8192, size + alignment);
    uint8_t* memory = static_cast<uint8_t*>(ORVEX_MALLOC_ALIGNED(kMemTerrain, blockSize, alignment));
    if (memory == nullptr)
        throw std::bad_alloc();
    m_Blocks.push_back(Block{memory, blockSize});
    m_Used = size;
    return memory;
}

void TreeRendererPool::Reset()
{
    while (m_Blocks.size() > 1)
    {
        ORVEX_FREE(kMemTerrain, m_Blocks.back().memory);
        m_Blocks.pop_back();
    }
    m_Used = 0;
}

void TreeRendererPool::FreeAll()
{
    for (Block& block : m_Blocks)
        ORVEX_FREE(kMemTerrain, block.memory);
    m_Blocks.clear();
    m_Used = 0;
}
