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

// The command buffers attached to a camera, one list per camera event.
class CameraCommandBuffers
{
public:
    enum { kEventCount = 23 };

    CameraCommandBuffers();
    CameraCommandBuffers(const CameraCommandBuffers&) = delete;
    CameraCommandBuffers& operator=(const CameraCommandBuffers&) = delete;

    // Out-of-range events have no list (null).
    dynamic_array<RenderingCommandBuffer*>* GetList(int event);
    size_t GetTotalCount() const;
    // Every list emptied and its storage freed.
    void ClearAll();

private:
    dynamic_array<RenderingCommandBuffer*> m_Lists[kEventCount];
};
