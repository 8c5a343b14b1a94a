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
