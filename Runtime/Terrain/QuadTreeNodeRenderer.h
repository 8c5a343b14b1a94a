#pragma once
#include <cstddef>
#include <cstdint>

#include "Runtime/Camera/IntermediateRenderer.h"

class TerrainRenderer;
struct TerrainPatch;

// Draws one terrain patch with one material for one camera in one frame; its
// blocks come from the "QuadTreeNodeRenderer" pool. It keeps its patch
// renderer by serial number, so one released before the draw is not found
// and nothing is drawn. The buffers it fills belong to the patch.
class QuadTreeNodeRenderer : public IntermediateRenderer
{
public:
    QuadTreeNodeRenderer();
    ~QuadTreeNodeRenderer() override;
    static void* operator new(size_t size);
    static void operator delete(void* block);

    void Initialize(TerrainRenderer* renderer, TerrainPatch* patch, ShaderPropertyBlock* properties);
    void Render(int subsetIndex, const ChannelAssignments& channels) override;
    void OnMeshDeleted() override {}

private:
    uint64_t m_RendererSerial = 0;
    TerrainPatch* m_Patch = nullptr;
};
