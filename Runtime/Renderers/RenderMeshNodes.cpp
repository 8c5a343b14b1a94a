#include "Runtime/Renderers/RenderMeshNodes.h"

#include "Runtime/Camera/DrawBatcher.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Renderers/BaseRenderer.h"

void RenderMeshNodes(const BatchedDraw* draws, int count, const ChannelAssignments& channels)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    for (int i = 0; i < count; ++i)
    {
        const BatchedDraw& draw = draws[i];
        if (draw.renderer == nullptr)
            continue;
        device->SetWorldMatrixAndType(draw.worldMatrix, static_cast<int>(draw.transformType));
        draw.renderer->Render(static_cast<int>(draw.subMesh), channels);
    }
}
