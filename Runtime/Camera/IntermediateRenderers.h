#pragma once
#include <cstddef>

#include "Runtime/Camera/RendererScene.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Utilities/dynamic_array.h"

class Camera;
class IntermediateRenderer;

// A list of intermediate renderers as culling reads the renderer scene:
// nodes and their world bounds in two arrays of one length. The list owns
// its renderers: clearing entries destroys them. Main thread; culling jobs
// only read it while the main thread waits.
class IntermediateRenderers
{
public:
    IntermediateRenderers();
    ~IntermediateRenderers();
    IntermediateRenderers(const IntermediateRenderers&) = delete;
    IntermediateRenderers& operator=(const IntermediateRenderers&) = delete;

    void Add(IntermediateRenderer* renderer);
    // Destroys the renderers from index n on and keeps the first n; n at or
    // beyond the length destroys nothing.
    void ClearFrom(size_t n);
    const RendererNode* GetNodes() const { return m_Nodes.data(); }
    const AABB* GetBounds() const { return m_Bounds.data(); }
    size_t size() const { return m_Nodes.size(); }

private:
    dynamic_array<RendererNode> m_Nodes;
    dynamic_array<AABB> m_Bounds;
};

// Onto the camera's list when camera is not null, else the scene's.
void AddIntermediateRendererToList(IntermediateRenderer* renderer, Camera* camera);
