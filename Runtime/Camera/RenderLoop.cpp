#include "Runtime/Camera/RenderLoop.h"

#include "Runtime/Allocator/MemoryMacros.h"

RenderLoop* CreateRenderLoop()
{
    return ORVEX_NEW(RenderLoop, kMemRenderer)();
}

void DeleteRenderLoop(RenderLoop* loop)
{
    ORVEX_DELETE(loop, kMemRenderer);
}

CameraCommandBuffers::CameraCommandBuffers()
{
    for (dynamic_array<RenderingCommandBuffer*>& list : m_Lists)
        list.set_memory_label(kMemRenderer);
}

dynamic_array<RenderingCommandBuffer*>* CameraCommandBuffers::GetList(int event)
{
    return event >= 0 && event < kEventCount ? &m_Lists[event] : nullptr;
}

size_t CameraCommandBuffers::GetTotalCount() const
{
    size_t total = 0;
    for (const dynamic_array<RenderingCommandBuffer*>& list : m_Lists)
        total += list.size();
    return total;
}

void CameraCommandBuffers::ClearAll()
{
    for (dynamic_array<RenderingCommandBuffer*>& list : m_Lists)
        list.clear();
}
