#pragma once
#include "Runtime/Utilities/dynamic_array.h"

class RenderingCommandBuffer;

// A camera's render loop: the queues its renders sort and draw. Empty until
// the render loops are built; each camera owns one from construction.
class RenderLoop
{
public:
    RenderLoop() = default;
    RenderLoop(const RenderLoop&) = delete;
    RenderLoop& operator=(const RenderLoop&) = delete;
};

RenderLoop* CreateRenderLoop();
void DeleteRenderLoop(RenderLoop* loop);
