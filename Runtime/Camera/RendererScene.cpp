/*
 * Keeps the renderer table in three parallel arrays in which a node's index doubles as its
 * renderer's handle, so code that moves a renderer's node also tells the renderer its new handle.
 * Adding appends a node, removing fills the hole with the last node, and a rebuild sorts the nodes
 * the occlusion data names to the front, where a removal only empties the slot until the data is
 * detached. After a culling, the registered callback turns the visible lists into bits and sends
 * the became-visible calls; NotifyInvisible sends the opposite calls and ages the bits. While the
 * lock count is above zero, removals are queued, AddRenderer refuses and a rebuild is only
 * requested.
 */
#include "Runtime/Camera/RendererScene.h"

#include <algorithm>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Camera/IntermediateRenderers.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Renderers/Renderer.h"

namespace
{
// Main thread.
SceneOcclusionSourceFunction g_OcclusionSource = nullptr;

// Registered as a plain function, so it looks up the one scene itself. The node list is not
// needed: the visible lists hold indices into the scene's own arrays.
void RendererSceneNotifyVisible(const VisibleIndexList* visibleLists, const RendererNodeList*)
{
    GetRendererScene().NotifyVisible(visibleLists);
}

Renderer* AsRenderer(BaseRenderer* renderer)
{
    // Scene nodes hold renderer components only.
    return static_cast<Renderer*>(renderer);
}
}

void SetSceneOcclusionSourceFunction(SceneOcclusionSourceFunction function)
{
    g_OcclusionSource = function;
}

const SceneOcclusionSource* GetSceneOcclusionSource()
{
    return g_OcclusionSource != nullptr ? g_OcclusionSource() : nullptr;
}

RendererScene::RendererScene()
    : m_PendingRemovals(kMemRenderer),
      m_Nodes(kMemRenderer),
      m_Bounds(kMemRenderer),
      m_VisibilityBits(kMemRenderer),
      m_DirtyList(kMemRenderer),
      m_IntermediateRenderers(ORVEX_NEW(IntermediateRenderers, kMemRenderer)())
{
    GetAfterCullingCallbacks().Register(&RendererSceneNotifyVisible);
}

RendererScene::~RendererScene()
{
    ORVEX_DELETE(m_IntermediateRenderers, kMemRenderer);
    DetachStaticNodes();
    GetAfterCullingCallbacks().Unregister(&RendererSceneNotifyVisible);
}

RendererScene& GetRendererScene()
{
    static RendererScene scene;
    return scene;
}

// The arrays grow together, so one index fits all three. A new node lands at the end and counts as
// dynamic until a rebuild. The lock is not tested here, and the renderer is not told its handle:
// both are left to the caller.
int RendererScene::AddNode(BaseRenderer* renderer, int layer, const AABB& bounds)
{
    RendererNode node;
    node.renderer = renderer;
    node.layer = layer;
    m_Nodes.push_back(node);
    m_Bounds.push_back(bounds);
    m_VisibilityBits.push_back(0);
    return static_cast<int>(m_Nodes.size()) - 1;
}

RendererSceneHandle RendererScene::AddRenderer(Renderer* renderer)
{
    // Appending may reallocate the arrays under code that iterates over them, hence the refusal
    // while locked.
    if (m_LockCount > 0 || renderer == nullptr)
        return -1;
    AABB bounds;
    renderer->GetWorldAABB(bounds);
    return AddNode(renderer, renderer->GetLayer(), bounds);
}

void RendererScene::TellHandle(int index)
{
    // Placeholders and emptied static slots have no renderer to tell.
    if (BaseRenderer* renderer = m_Nodes[static_cast<size_t>(index)].renderer)
        AsRenderer(renderer)->SetSceneHandle(index);
}

BaseRenderer* RendererScene::RemoveRenderer(RendererSceneHandle handle)
{
    if (handle < 0 || handle >= GetNodeCount())
    {
        ORVEX_LOG_ERROR("Invalid SceneHandle");
        return nullptr;
    }
    RendererNode& node = m_Nodes[static_cast<size_t>(handle)];
    // Read before the removal, because RemoveNodeNow overwrites the slot with another node.
    BaseRenderer* renderer = node.renderer;
    if (m_LockCount > 0)
    {
        // Nothing moves under code that iterates: the node is only marked,
        // and culling leaves it out until the removal is applied.
        if (!node.pendingRemoval)
            m_PendingRemovals.push_back(handle);
        node.pendingRemoval = true;
        return renderer;
    }
    RemoveNodeNow(handle);
    return renderer;
}

void RendererScene::RemoveNodeNow(RendererSceneHandle handle)
{
    const size_t index = static_cast<size_t>(handle);
    // A static slot's index is the object's number in the occlusion data. Filling the hole would
    // shift that numbering, so the slot stays and is only emptied.
    if (handle < m_StaticNodeCount)
    {
        RendererNode& node = m_Nodes[index];
        node.renderer = nullptr;
        node.inDirtyList = false;
        node.pendingRemoval = false;
        m_VisibilityBits[index] = 0;
        return;
    }
    // With 10 nodes, removing handle 4 copies node 9 into slot 4, tells its renderer the handle 4
    // and leaves 9 nodes.
    const size_t last = m_Nodes.size() - 1;
    if (index != last && m_Nodes[last].renderer != nullptr)
    {
        m_Nodes[index] = m_Nodes[last];
        m_Bounds[index] = m_Bounds[last];
        m_VisibilityBits[index] = m_VisibilityBits[last] != 0 ? 1 : 0;
        // The moved node's queued bounds update still names the old index, which is now past the
        // end and gets skipped, so the new index is queued as well.
        if (m_Nodes[index].inDirtyList)
            m_DirtyList.push_back(handle);
        TellHandle(handle);
    }
    else if (index != last)
    {
        // The last node is empty: the slot keeps nothing.
        m_Nodes[index] = m_Nodes[last];
        m_Bounds[index] = m_Bounds[last];
        m_VisibilityBits[index] = 0;
    }
    m_Nodes.resize_uninitialized(last);
    m_Bounds.resize_uninitialized(last);
    m_VisibilityBits.resize_uninitialized(last);
}

void RendererScene::MarkNodeBoundsDirty(RendererSceneHandle handle)
{
    if (handle < 0 || handle >= GetNodeCount())
        return;
    RendererNode& node = m_Nodes[static_cast<size_t>(handle)];
    if (node.inDirtyList)
        return;
    node.inDirtyList = true;
    m_DirtyList.push_back(handle);
}

void RendererScene::ApplyDirtyBounds()
{
    for (const int32_t handle : m_DirtyList)
    {
        if (handle < 0 || handle >= GetNodeCount())
            continue;
        RendererNode& node = m_Nodes[static_cast<size_t>(handle)];
        // An index can be queued twice, once by its own node and once by a node moved into its
        // slot. The first entry clears the flag and the second stops here.
        if (!node.inDirtyList)
            continue;
        // A node waiting for its removal may hold a renderer that went.
        if (node.renderer != nullptr && !node.pendingRemoval)
            node.renderer->GetWorldAABB(m_Bounds[static_cast<size_t>(handle)]);
        node.inDirtyList = false;
    }
    m_DirtyList.clear_keep_capacity();
}

// The lock is not tested here: nodes move at once, so the caller must make sure that nothing
// iterates.
void RendererScene::ApplyPendingRemovals()
{
    if (m_PendingRemovals.empty())
        return;
    // Highest first, so no removal moves a node another one still names.
    std::sort(m_PendingRemovals.begin(), m_PendingRemovals.end());
    // With 10 nodes and removals 3 and 9, node 9 goes first and node 8 then fills slot 3. In the
    // other order node 9 would move into slot 3 and the entry 9 would name nothing.
    for (size_t i = m_PendingRemovals.size(); i-- > 0;)
    {
        const int32_t handle = m_PendingRemovals[i];
        if (handle >= 0 && handle < GetNodeCount())
        {
            m_Nodes[static_cast<size_t>(handle)].pendingRemoval = false;
            RemoveNodeNow(handle);
        }
    }
    m_PendingRemovals.clear_keep_capacity();
}

void RendererScene::RebuildIfNeeded()
{
    if (!m_RebuildRequested)
        return;
    // Cleared before the call, since RebuildStaticNodes sets the request again when it finds the
    // scene locked.
    m_RebuildRequested = false;
    RebuildStaticNodes();
}

void RendererScene::InvalidateOcclusion()
{
    // The old data is let go at once, and every node is dynamic until RebuildIfNeeded runs.
    DetachStaticNodes();
    m_RebuildRequested = true;
}

void RendererScene::SwapNodes(int a, int b)
{
    // The dirty list is not adjusted here, so it has to be empty before nodes are swapped.
    std::swap(m_Nodes[static_cast<size_t>(a)], m_Nodes[static_cast<size_t>(b)]);
    std::swap(m_Bounds[static_cast<size_t>(a)], m_Bounds[static_cast<size_t>(b)]);
    std::swap(m_VisibilityBits[static_cast<size_t>(a)], m_VisibilityBits[static_cast<size_t>(b)]);
    TellHandle(a);
    TellHandle(b);
}

void RendererScene::ComputePortalVisibility(int portalIndex, bool open)
{
    if (IUmbra* umbra = GetIUmbra())
        umbra->SetPortalState(m_OcclusionData, m_PortalStates, portalIndex, open);
}

void RendererScene::DetachStaticNodes()
{
    m_OcclusionData = nullptr;
    // Only the module that made the states frees them (at exit it may be
    // gone first).
    if (IUmbra* umbra = GetIUmbra(); umbra != nullptr && m_PortalStates != nullptr)
    {
        umbra->DestroyPortalStates(m_PortalStates);
        m_PortalStates = nullptr;
    }
    // Must be zero before the compaction below: RemoveNodeNow only empties slots under this count,
    // so the loop would meet the same empty node for ever.
    m_StaticNodeCount = 0;
    for (RendererNode& node : m_Nodes)
        node.staticIndex = -1;
    // Under a lock the empty nodes stay in the table as dynamic ones; the passes over it skip null
    // renderers.
    if (m_LockCount > 0)
        return;
    // Compacting moves nodes: removals still pending name their nodes by
    // index, so they are applied first.
    ApplyPendingRemovals();
    // Empty nodes go; a node moved into the slot is examined again.
    for (size_t i = 0; i < m_Nodes.size();)
    {
        if (m_Nodes[i].renderer == nullptr)
            RemoveNodeNow(static_cast<RendererSceneHandle>(i));
        else
            ++i;
    }
}

void RendererScene::RebuildStaticNodes()
{
    if (m_LockCount > 0)
    {
        m_RebuildRequested = true;
        return;
    }
    // The dirty list names nodes by index, so it is worked off before the detaching and the swaps
    // move them.
    ApplyDirtyBounds();
    DetachStaticNodes();
    const SceneOcclusionSource* source = GetSceneOcclusionSource();
    IUmbra* umbra = GetIUmbra();
    if (source == nullptr || source->occlusionData == nullptr || umbra == nullptr)
        return;
    const int count = umbra->GetStaticObjectCount(source->occlusionData);
    if (count <= 0)
        return;

    // Every object of the data gets exactly one node, so the static block is
    // as long as the data says: an object whose entry is missing, or whose
    // renderer another object already claimed, gets a placeholder.
    dynamic_array<uint8_t> claimed(m_Nodes.size(), uint8_t(0), kMemTempAlloc);
    for (int i = 0; i < count; ++i)
    {
        const int pvsIndex = umbra->GetObjectUserID(source->occlusionData, i);
        Renderer* renderer = nullptr;
        if (pvsIndex >= 0 && static_cast<size_t>(pvsIndex) < source->pvsObjectCount)
        {
            Object* object = FindLoadedObject(source->pvsObjects[pvsIndex]);
            if (object != nullptr && object->IsDerivedFrom<Renderer>())
                renderer = static_cast<Renderer*>(object);
        }
        int node = -1;
        if (renderer != nullptr)
        {
            const int handle = renderer->GetSceneHandle();
            // The claimed array covers the nodes present before this loop. Placeholders are
            // appended beyond its end and belong to no renderer, so no handle leads to them.
            if (handle >= 0 && static_cast<size_t>(handle) < claimed.size() && claimed[static_cast<size_t>(handle)] == 0)
                node = handle;
        }
        if (node < 0)
            node = AddNode(nullptr, 0, AABB::zero);
        else
            claimed[static_cast<size_t>(node)] = 1;
        m_Nodes[static_cast<size_t>(node)].staticIndex = i;
    }

    // Each node to the slot of its static index; every swap puts one node in
    // its final place, so this ends after at most n swaps.
    for (size_t j = 0; j < m_Nodes.size(); ++j)
        while (m_Nodes[j].staticIndex != -1 && m_Nodes[j].staticIndex != static_cast<int32_t>(j))
            SwapNodes(static_cast<int>(j), m_Nodes[j].staticIndex);

    // Set only after the sorting: from here on, slots 0 to count - 1 match the data's objects one
    // to one.
    m_OcclusionData = source->occlusionData;
    m_StaticNodeCount = count;
    m_PortalStates = umbra->CreatePortalStates();
}

void RendererScene::NotifyVisible(const VisibleIndexList* lists)
{
    const size_t nodeCount = m_Nodes.size();
    for (int k = 0; k < 2; ++k)
    {
        // Dynamic indices count from the end of the static block: with 100 static nodes, dynamic
        // index 5 is slot 105.
        const int offset = k == 0 ? 0 : m_StaticNodeCount;
        for (int i = 0; i < lists[k].count; ++i)
        {
            const size_t index = static_cast<size_t>(lists[k].indices[i] + offset);
            if (index < nodeCount)
                m_VisibilityBits[index] |= kVisibleThisFrame;
        }
    }
    // The calls below may remove renderers. The lock turns that into a pending mark, so the arrays
    // keep their size and order during the loop.
    SetLocked(true);
    for (size_t i = 0; i < m_Nodes.size(); ++i)
    {
        // A node waiting for its removal gets no call: its renderer may be
        // going or gone.
        if (m_VisibilityBits[i] != kVisibleThisFrame || m_Nodes[i].pendingRemoval || m_Nodes[i].renderer == nullptr)
            continue;
        // The test above wants the this-frame bit alone. Setting the sent bit stops a second call
        // when another culling of the same frame sees the node too.
        m_VisibilityBits[i] |= kBecameVisibleSent;
        m_Nodes[i].renderer->RendererBecameVisible();
    }
    SetLocked(false);
}

// A node first seen goes from 1 to 5 once its call is sent, and is aged to 2 here. If the next
// frame sees it, 2 becomes 3 and neither call is sent; if not, it is still 2 here, gets its
// became-invisible call and drops to 0.
void RendererScene::NotifyInvisible()
{
    SetLocked(true);
    for (size_t i = 0; i < m_Nodes.size(); ++i)
        if (m_VisibilityBits[i] == kVisibleLastFrame && !m_Nodes[i].pendingRemoval && m_Nodes[i].renderer != nullptr)
            m_Nodes[i].renderer->RendererBecameInvisible();
    SetLocked(false);
    // Ageing comes after the calls, which still need the old bits. It also drops the sent bit, so
    // it must run once per frame and not once per camera.
    for (uint8_t& bits : m_VisibilityBits)
        bits = static_cast<uint8_t>((bits & kVisibleThisFrame) << 1);
}
