#pragma once
#include <cstdint>

#include "Runtime/Geometry/AABB.h"
#include "Runtime/Utilities/dynamic_array.h"

class BaseRenderer;
class IntermediateRenderers;
class Renderer;
struct VisibleIndexList;
struct RendererNodeList;

typedef int32_t RendererSceneHandle;

// One entry of the renderer scene.
struct RendererNode
{
    BaseRenderer* renderer = nullptr;  // null: an empty node
    int32_t layer = 0;
    int32_t staticIndex = -1;  // index in the occlusion data; -1 dynamic
    uint16_t lodArrayIndex = 0;
    uint16_t lodGroupIndex = 0;
    uint32_t lodMask = 0;  // 0: in no LOD group (always passes)
    bool needsWillRenderMessage = false;
    bool inDirtyList = false;
    bool pendingRemoval = false;
};

enum RendererVisibilityBits : uint8_t
{
    kVisibleThisFrame = 1,
    kVisibleLastFrame = 2,
    kBecameVisibleSent = 4
};

struct OcclusionData;

// What the scene settings hold for occlusion culling: the loaded occlusion
// data and the instance IDs of the objects and portals it refers to
// ("m_PVSObjectsArray", "m_PVSPortalsArray"). The occlusion module reads the
// data; null while the scene has none.
struct SceneOcclusionSource
{
    const OcclusionData* occlusionData = nullptr;
    const int32_t* pvsObjects = nullptr;
    size_t pvsObjectCount = 0;
    const int32_t* pvsPortals = nullptr;
    size_t pvsPortalCount = 0;
};
// The source the scene settings provide (null without occlusion data).
typedef const SceneOcclusionSource* (*SceneOcclusionSourceFunction)();
void SetSceneOcclusionSourceFunction(SceneOcclusionSourceFunction function);
const SceneOcclusionSource* GetSceneOcclusionSource();

// The one table of everything cameras can see: a node per renderer in the
// scene, in parallel arrays of nodes, world bounds and visibility bits. The
// renderers the scene's occlusion data knows sit at the front in that data's
// order. Removals requested while code iterates over the table (it is
// locked) are deferred; additions are refused. Main thread; culling jobs
// only read the arrays while the main thread waits for them.
class RendererScene
{
public:
    RendererScene();
    ~RendererScene();
    RendererScene(const RendererScene&) = delete;
    RendererScene& operator=(const RendererScene&) = delete;

    // -1 while locked.
    RendererSceneHandle AddRenderer(Renderer* renderer);
    int AddNode(BaseRenderer* renderer, int layer, const AABB& bounds);
    // The renderer of the node, or null for a handle outside the table.
    BaseRenderer* RemoveRenderer(RendererSceneHandle handle);
    void ApplyDirtyBounds();
    void ApplyPendingRemovals();
    void RebuildIfNeeded();
    void InvalidateOcclusion();
    void SetLocked(bool locked) { m_LockCount += locked ? 1 : -1; }
    bool IsLocked() const { return m_LockCount > 0; }
    void NotifyInvisible();
    // The visibility pass after a culling: the visible lists of the static
    // and dynamic nodes.
    void NotifyVisible(const VisibleIndexList* lists);

    // A bounds change of the node's renderer: queued once.
    void MarkNodeBoundsDirty(RendererSceneHandle handle);
    void PushDirty(RendererSceneHandle handle) { m_DirtyList.push_back(handle); }

    int GetStaticNodeCount() const { return m_StaticNodeCount; }
    int GetNodeCount() const { return static_cast<int>(m_Nodes.size()); }
    dynamic_array<RendererNode>& GetNodes() { return m_Nodes; }
    const dynamic_array<RendererNode>& GetNodes() const { return m_Nodes; }
    dynamic_array<AABB>& GetBounds() { return m_Bounds; }
    const dynamic_array<AABB>& GetBounds() const { return m_Bounds; }
    const dynamic_array<uint8_t>& GetVisibilityBits() const { return m_VisibilityBits; }
    const RendererNode* GetDynamicNodes() const { return m_Nodes.data() + m_StaticNodeCount; }
    const AABB* GetDynamicBounds() const { return m_Bounds.data() + m_StaticNodeCount; }
    int GetDynamicNodeCount() const { return GetNodeCount() - m_StaticNodeCount; }
    const dynamic_array<int32_t>& GetPendingRemovals() const { return m_PendingRemovals; }
    const OcclusionData* GetOcclusionData() const { return m_OcclusionData; }
    // One bit per portal of the occlusion data (set: open); null without.
    const uint32_t* GetPortalStates() const { return m_PortalStates; }
    // A portal opened or closed: occlusion culling sees it from the next cull.
    void ComputePortalVisibility(int portalIndex, bool open);
    bool IsRebuildRequested() const { return m_RebuildRequested; }
    // The renderers made for this frame without a camera; the player loop
    // clears them after the cameras have rendered.
    IntermediateRenderers& GetIntermediateRenderers() { return *m_IntermediateRenderers; }

private:
    void RemoveNodeNow(RendererSceneHandle handle);
    void RebuildStaticNodes();
    void DetachStaticNodes();
    void SwapNodes(int a, int b);
    void TellHandle(int index);

    dynamic_array<int32_t> m_PendingRemovals;
    dynamic_array<RendererNode> m_Nodes;
    dynamic_array<AABB> m_Bounds;
    dynamic_array<uint8_t> m_VisibilityBits;
    dynamic_array<int32_t> m_DirtyList;
    IntermediateRenderers* m_IntermediateRenderers;
    const OcclusionData* m_OcclusionData = nullptr;
    uint32_t* m_PortalStates = nullptr;
    int m_StaticNodeCount = 0;
    bool m_RebuildRequested = false;
    int32_t m_LockCount = 0;
};

// The global scene, made on first use and destroyed at exit.
RendererScene& GetRendererScene();
