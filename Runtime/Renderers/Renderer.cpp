/*
 * Keeps a renderer's cached transform, bounds, materials and overrides, and moves it in and out of
 * the renderer scene. Changes set dirty flags or queue the renderer on an update list;
 * UpdateRendererList later drains that list, and FrameUpdate joins the scene and copies bounds,
 * layer and LOD data into the node. Leaving the scene happens at once, while joining waits for
 * that update. m_SceneHandle links the two sides: -1 means no node, another value indexes the
 * scene's node and bounds arrays. World bounds are worked out on demand, when GetWorldAABB finds a
 * dirty flag set.
 */
#include "Runtime/Renderers/Renderer.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/Camera/LODGroup.h"
#include "Runtime/Camera/RendererScene.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Renderers/RendererAnimationBinding.h"
#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderPropertyBlock.h"
#include "Runtime/Transform/Transform.h"

namespace
{
// Main thread: the renderers queued for the per-frame update, most recent
// first.
List<RendererUpdateNode>& GetRendererUpdateList()
{
    static List<RendererUpdateNode> list;
    return list;
}

// The transform statically batched geometry falls back to.
PPtr<Transform> g_IdentityTransform;

enum
{
    kVisibleEvent = 0,
    kInvisibleEvent = 1
};

void RendererTransformChanged(void* receiver, int, MessageData&)
{
    // The receiver arrives as a void pointer to the Object. Renderer has two bases, so the pointer
    // goes back to Object first and the second cast can then adjust it if needed.
    static_cast<Renderer*>(static_cast<Object*>(receiver))->MarkTransformDirty();
}

void RendererLayersChanged(void* receiver, int, MessageData&)
{
    static_cast<Renderer*>(static_cast<Object*>(receiver))->UpdateNodeLayer();
}

void RendererPostInitialize()
{
    RegisterMessageHandler(Renderer::kClassID, kMessageOnTransformChanged, &RendererTransformChanged,
                           MessageIdentifier::kParameterInt);
    RegisterMessageHandler(Renderer::kClassID, kMessageOnLayersChanged, &RendererLayersChanged,
                           MessageIdentifier::kNoParameter);
    // Without an animation module nothing is registered.
    RegisterRendererAnimationBindings();
}

// Undoes the initialization: the bindings are removed and the global reference is emptied.
void RendererCleanup()
{
    CleanupRendererAnimationBindings();
    g_IdentityTransform = PPtr<Transform>();
}
}

IMPLEMENT_REGISTER_CLASS(Renderer, &RendererPostInitialize, nullptr, &RendererCleanup)
IMPLEMENT_OBJECT_SERIALIZE(Renderer)

// ---- BaseRenderer

BaseRenderer::BaseRenderer(RendererType type)
    : m_LightmapST(1.0f, 1.0f, 0.0f, 0.0f), m_RealtimeLightmapST(1.0f, 1.0f, 0.0f, 0.0f), m_RendererType(type)
{
    m_TransformInfo.localAABB = AABB::zero;
    m_TransformInfo.worldAABB = AABB::zero;
}

BaseRenderer::~BaseRenderer()
{
}

// Recomputes at most once after a change. The cached world matrix and local bounds are brought up
// to date by the same step, so code that reads them directly should call this first.
void BaseRenderer::GetWorldAABB(AABB& out)
{
    if (m_TransformDirty || m_BoundsDirty)
    {
        UpdateTransformAndBounds();
        ClearTransformDirty();
    }
    out = m_TransformInfo.worldAABB;
}

// Turns the stored 16-bit marker for "no lightmap" into -1, the value that SetLightmapIndex takes
// for the same meaning.
int BaseRenderer::GetLightmapIndex(int kind) const
{
    const uint16_t value = GetLightmapIndexRaw(kind);
    return value == kLightmapIndexNone ? -1 : value;
}

void BaseRenderer::SetLightmapIndex(int value, int kind)
{
    // Starts as "none", so a refused value clears the index instead of keeping the old one: 70000
    // is logged and stored as none. The unsigned comparison refuses negative values as well, since
    // -2 becomes 4294967294.
    uint16_t stored = kLightmapIndexNone;
    if (value != -1)
    {
        if (static_cast<uint32_t>(value) < 65536u)
            stored = static_cast<uint16_t>(value);
        else
            LogMessageFormat(kLogModeError, "", __LINE__, 0, "Lightmap index must be less than %d", 65535);
    }
    (kind == kLightmapRealtime ? m_RealtimeLightmapIndex : m_LightmapIndex) = stored;
}

void BaseRenderer::SetLightmapST(const Vector4f& st, int kind)
{
    (kind == kLightmapRealtime ? m_RealtimeLightmapST : m_LightmapST) = st;
}

// ---- Renderer

Renderer::Renderer(MemLabelId label, ObjectCreationMode mode, RendererType type)
    : Component(label, mode), BaseRenderer(type), m_Materials(label), m_SubsetIndices(label), m_UpdateNode(this)
{
    m_LightProbeUsage = 1;
    m_ReflectionProbeUsage = 1;
}

// The property block is owned by the renderer and freed here; the scene and the update list were
// already left in CleanupBeforeDelete.
Renderer::~Renderer()
{
    ClearPropertyBlock();
}

template<class TransferFunction>
void Renderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Enabled, "m_Enabled", kHideInEditorMask);
    transfer.Align();
    transfer.Transfer(m_CastShadows, "m_CastShadows");
    transfer.Transfer(m_ReceiveShadows, "m_ReceiveShadows");
    transfer.Align();
    transfer.Transfer(m_LightmapIndex, "m_LightmapIndex", 0x800001);
    transfer.Transfer(m_RealtimeLightmapIndex, "m_LightmapIndexDynamic", 0x800001);
    transfer.Transfer(m_LightmapST, "m_LightmapTilingOffset", 0x800001);
    transfer.Transfer(m_RealtimeLightmapST, "m_LightmapTilingOffsetDynamic", 0x800001);
    transfer.Transfer(m_Materials, "m_Materials");
    transfer.Transfer(m_SubsetIndices, "m_SubsetIndices", kHideInEditorMask);
    transfer.Transfer(m_StaticBatchRoot, "m_StaticBatchRoot", kHideInEditorMask);
    // The usage is stored as a bool: 1 is true and other values are false, so the field holds 0 or
    // 1 after a transfer.
    bool useProbes = m_LightProbeUsage == 1;
    transfer.Transfer(useProbes, "m_UseLightProbes");
    m_LightProbeUsage = useProbes ? 1 : 0;
    transfer.Align();
    transfer.Transfer(m_ReflectionProbeUsage, "m_ReflectionProbeUsage");
    transfer.Transfer(m_ProbeAnchor, "m_ProbeAnchor");
    transfer.Align();
    transfer.Transfer(m_SortingLayerID, "m_SortingLayerID", kHideInEditorMask);
    transfer.Transfer(m_SortingOrder, "m_SortingOrder", kHideInEditorMask);
    transfer.Align();
}

void Renderer::CleanupBeforeDelete()
{
    // Leaving the scene can send the invisible message, which needs the game object, so it comes
    // before the base class cleans up.
    RemoveFromScene();
    m_UpdateNode.RemoveFromList();
    // The group caches a pointer to this renderer, which would dangle after the deletion.
    if (m_LODGroup != nullptr)
        m_LODGroup->RemoveFromCachedRenderers(this);
    m_LODGroup = nullptr;
    Super::CleanupBeforeDelete();
}

void Renderer::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    if ((mode & 1) == 0)
        SetVisible(m_Visible);
    if ((mode & 0xD) != 0)
        RefreshSortingLayerValue();
    const GameObject* gameObject = GetGameObjectPtr();
    // Queues a renderer on an active object even if it is already in the scene, so that its node
    // is refreshed with the loaded values. FrameUpdate decides whether it really belongs there.
    SetFrameUpdate(gameObject != nullptr && gameObject->IsActive());
    RecomputeSortingKey();
}

void Renderer::CheckConsistency()
{
    Super::CheckConsistency();
    FitSubsetIndices();
}

void Renderer::ResetFromContext()
{
    Super::ResetFromContext();
    // A freshly reset component starts with one material slot.
    SetMaterialCount(1);
}

// Keeps the node's flag current between refreshes. Without a node there is nothing to update, as
// RefreshSceneNode reads the messages again when the renderer joins.
void Renderer::SupportedMessagesDidChange(int mask)
{
    if (m_SceneHandle == -1)
        return;
    RendererScene& scene = GetRendererScene();
    if (m_SceneHandle < scene.GetNodeCount())
        scene.GetNodes()[static_cast<size_t>(m_SceneHandle)].needsWillRenderMessage =
            (static_cast<uint32_t>(mask) & kHasOnWillRenderObject) != 0;
}

void Renderer::Deactivate(int kind)
{
    // Done while the renderer is still attached, since RemoveFromScene may notify it that it
    // became invisible.
    RemoveFromScene();
    m_UpdateNode.RemoveFromList();
    Super::Deactivate(kind);
}

// The event fires before the message here, and RendererBecameInvisible uses the reverse order. The
// flag is set first, so handlers already see the new state, and it later tells RemoveFromScene
// whether an invisible notice is due.
void Renderer::RendererBecameVisible()
{
    m_BecameVisible = true;
    InvokeEvent(kVisibleEvent);
    if (GetGameObjectPtr() != nullptr)
    {
        MessageData data;
        SendMessage(kMessageOnBecameVisible, data);
    }
}

void Renderer::RendererBecameInvisible()
{
    m_BecameVisible = false;
    if (GetGameObjectPtr() != nullptr)
    {
        MessageData data;
        SendMessage(kMessageOnBecameInvisible, data);
    }
    InvokeEvent(kInvisibleEvent);
}

int Renderer::GetLayer() const
{
    const GameObject* gameObject = GetGameObjectPtr();
    return gameObject != nullptr ? static_cast<int>(gameObject->GetLayer()) : 0;
}

// Without a table, or outside it, the index stands for itself. With the table {3, 4}, index 1
// gives 4 and index 2 gives 2.
int Renderer::GetSubsetIndex(int index) const
{
    if (!m_SubsetIndices.empty() && index >= 0 && static_cast<size_t>(index) < m_SubsetIndices.size())
        return static_cast<int>(m_SubsetIndices[static_cast<size_t>(index)]);
    return index;
}

// A non-empty subset table marks statically batched geometry, whose vertices are relative to the
// batch root and not to this object. The result can be null, and UpdateTransformAndBounds then
// uses an identity matrix.
Transform* Renderer::GetTransform() const
{
    if (m_SubsetIndices.empty())
        return GetTransformPtr();
    if (Transform* root = m_StaticBatchRoot.Dereference())
        return root;
    return GetRendererIdentityTransform();
}

// The order matters: the world box is made from the local box and the matrix, so both are
// refreshed first. The matrix is kept when just the bounds are dirty, which spares the walk to the
// transform.
void Renderer::UpdateTransformAndBounds()
{
    if (m_TransformDirty)
    {
        if (Transform* transform = GetTransform())
            m_TransformInfo.transformType =
                static_cast<uint32_t>(transform->UpdateCachedLocalToWorld(m_TransformInfo.worldMatrix));
        else
        {
            m_TransformInfo.worldMatrix.SetIdentity();
            m_TransformInfo.transformType = 0;
        }
    }
    if (m_BoundsDirty)
        UpdateLocalAABB();
    TransformAABB(m_TransformInfo.localAABB, m_TransformInfo.worldMatrix, m_TransformInfo.worldAABB);
}

void Renderer::SetLocalAABB(const AABB& bounds)
{
    m_TransformInfo.localAABB = bounds;
    MarkBoundsDirty();
}

// ---- membership

bool Renderer::ShouldBeInScene() const
{
    const GameObject* gameObject = GetGameObjectPtr();
    return m_Enabled && m_Visible && gameObject != nullptr && gameObject->IsActive();
}

void Renderer::SetEnabled(bool enabled)
{
    m_Enabled = enabled;
    // Passes the unchanged visible flag so that membership is judged again with the new enabled
    // state.
    SetVisible(m_Visible);
}

void Renderer::SetVisible(bool visible)
{
    m_Visible = visible;
    const bool should = ShouldBeInScene();
    // Nothing happens when membership already matches. A renderer hidden while it still waits in
    // the queue stays queued, and FrameUpdate finds that it should not join.
    if ((m_SceneHandle != -1) == should)
        return;
    if (!should)
    {
        RemoveFromScene();
        m_UpdateNode.RemoveFromList();
        InvokeEvent(kInvisibleEvent);
    }
    else if (!m_UpdateNode.IsInList())
        GetRendererUpdateList().push_front(m_UpdateNode);
}

void Renderer::SetFrameUpdate(bool queued)
{
    if (queued == m_UpdateNode.IsInList())
        return;
    if (queued)
        GetRendererUpdateList().push_front(m_UpdateNode);
    else
        m_UpdateNode.RemoveFromList();
}

void Renderer::FrameUpdate()
{
    // The state may have changed since the renderer was queued, so it is judged again here.
    if (!ShouldBeInScene())
        RemoveFromScene();
    else
    {
        AddToScene();
        // A locked scene refuses new nodes: the renderer waits for the next update.
        if (m_SceneHandle == -1)
            SetFrameUpdate(true);
        RefreshSceneNode();
    }
}

void Renderer::AddToScene()
{
    if (m_SceneHandle != -1)
        return;
    m_SceneHandle = GetRendererScene().AddRenderer(this);
    // A group that claimed the renderer before it joined gives its node the
    // group's index and the renderer's LOD bits now.
    WriteLODToSceneNode();
}

void Renderer::RemoveFromScene()
{
    if (m_SceneHandle == -1)
        return;
    // The visible state is read before the removal, and the handle is cleared before the callback:
    // a handler that hides or removes the renderer again finds -1 and returns early. A renderer
    // that was not visible leaves without a notice.
    const bool wasVisible = m_BecameVisible;
    GetRendererScene().RemoveRenderer(m_SceneHandle);
    m_SceneHandle = -1;
    if (wasVisible)
        RendererBecameInvisible();
}

void Renderer::UpdateRendererList()
{
    // The queued renderers are taken first, so one that queues itself again
    // waits for the next update.
    List<RendererUpdateNode> list;
    // Moves the nodes over without copying them, which leaves the global list empty for new
    // entries.
    list.splice(list.end(), GetRendererUpdateList());
    while (!list.empty())
    {
        RendererUpdateNode& node = list.front();
        // Must come before FrameUpdate. SetFrameUpdate(true) does nothing for a node that is still
        // in a list, so a renderer refused by the scene could not queue itself again, and this
        // loop would keep meeting the same front node.
        node.RemoveFromList();
        node.GetData()->FrameUpdate();
    }
}

size_t Renderer::GetUpdateListCount()
{
    return GetRendererUpdateList().size_slow();
}

void Renderer::RefreshSceneNode()
{
    if (m_SceneHandle == -1)
        return;
    RendererScene& scene = GetRendererScene();
    if (m_SceneHandle >= scene.GetNodeCount())
        return;
    const size_t index = static_cast<size_t>(m_SceneHandle);
    // Writes straight into the scene's bounds array, which uses the same index as the node array.
    GetWorldAABB(scene.GetBounds()[index]);
    RendererNode& node = scene.GetNodes()[index];
    // Cleared once the bounds are current, so that a later change can put the node on the dirty
    // list again.
    node.inDirtyList = false;
    const GameObject* gameObject = GetGameObjectPtr();
    node.needsWillRenderMessage =
        gameObject != nullptr && (gameObject->GetSupportedMessages() & kHasOnWillRenderObject) != 0;
    node.layer = GetLayer();
    WriteLODToSceneNode();
}

void Renderer::WriteLODToSceneNode()
{
    if (m_SceneHandle == -1)
        return;
    RendererScene& scene = GetRendererScene();
    if (m_SceneHandle >= scene.GetNodeCount())
        return;
    RendererNode& node = scene.GetNodes()[static_cast<size_t>(m_SceneHandle)];
    // These zeros remain when the renderer belongs to no LOD group, which also wipes what an
    // earlier group left in the node.
    uint32_t index = 0;
    uint32_t mask = 0;
    if (m_LODGroup != nullptr)
        m_LODGroup->GetLODGroupIndexAndMask(*this, index, mask);
    node.lodArrayIndex = 0;
    node.lodGroupIndex = static_cast<uint16_t>(index);
    node.lodMask = mask;
}

// Writes just the layer, so a layer change reaches the node without waiting for the next refresh.
void Renderer::UpdateNodeLayer()
{
    if (m_SceneHandle == -1)
        return;
    RendererScene& scene = GetRendererScene();
    if (m_SceneHandle < scene.GetNodeCount())
        scene.GetNodes()[static_cast<size_t>(m_SceneHandle)].layer = GetLayer();
}

// Sets the flag even outside the scene, so the bounds are recomputed when they are next asked for.
// A renderer with a node also tells the scene, which has its own copy of the world box.
void Renderer::MarkBoundsDirty()
{
    m_BoundsDirty = true;
    if (m_SceneHandle != -1)
        GetRendererScene().MarkNodeBoundsDirty(m_SceneHandle);
}

void Renderer::MarkTransformDirty()
{
    m_TransformDirty = true;
    // The world box depends on the matrix, so a moved renderer has dirty bounds as well.
    MarkBoundsDirty();
}

// ---- materials and subsets

void Renderer::SetMaterialCount(int count)
{
    // Negative counts are treated as 0. An unchanged count returns early and leaves the bounds and
    // the subset table alone.
    const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    if (n == m_Materials.size())
        return;
    m_Materials.resize_initialized(n);
    FitSubsetIndices();
    MarkBoundsDirty();
}

void Renderer::FitSubsetIndices()
{
    // An empty table means that there is none, so it is not filled here.
    if (m_SubsetIndices.empty() || m_SubsetIndices.size() == m_Materials.size())
        return;
    const size_t old = m_SubsetIndices.size();
    m_SubsetIndices.resize_uninitialized(m_Materials.size());
    // New entries map to themselves and old ones are kept: the table {2, 3} with four materials
    // becomes {2, 3, 2, 3}. A smaller material count cuts the end off.
    for (size_t i = old; i < m_SubsetIndices.size(); ++i)
        m_SubsetIndices[i] = static_cast<uint32_t>(i);
    MarkBoundsDirty();
}

void Renderer::SetSubsetIndex(int index, int value)
{
    // The first write creates a table in which each slot maps to itself, so the other slots keep
    // their meaning: with 3 materials, setting index 1 to 5 gives {0, 5, 2}. An index outside the
    // table stores nothing.
    if (m_SubsetIndices.empty())
    {
        m_SubsetIndices.resize_uninitialized(m_Materials.size());
        for (size_t i = 0; i < m_SubsetIndices.size(); ++i)
            m_SubsetIndices[i] = static_cast<uint32_t>(i);
    }
    if (index >= 0 && static_cast<size_t>(index) < m_SubsetIndices.size())
        m_SubsetIndices[static_cast<size_t>(index)] = static_cast<uint32_t>(value);
    MarkBoundsDirty();
}

void Renderer::ClearSubsetIndices()
{
    m_SubsetIndices.clear();
    MarkBoundsDirty();
}

Orvex::Material* Renderer::GetMaterialInstance(int index, bool allowInEditMode)
{
    // An index outside the list counts as a slot without a material, so null is passed on instead.
    Orvex::Material* current =
        index >= 0 && index < GetMaterialCount() ? m_Materials[static_cast<size_t>(index)].Dereference() : nullptr;
    Orvex::Material* instance = Orvex::Material::GetInstantiatedMaterial(current, this, allowInEditMode);
    // A different result is stored in the slot, so the next call starts from it. The list grows if
    // needed: index 3 with one material makes four slots. For a negative index the result is
    // returned without being stored.
    if (instance != current && index >= 0)
    {
        SetMaterialCount(std::max(GetMaterialCount(), index + 1));
        m_Materials[static_cast<size_t>(index)] = instance;
    }
    return instance;
}

void Renderer::RefreshSortingLayerValue()
{
    const TagManager* tags = GetTagManager();
    // The ID is what gets stored with the renderer; the value is looked up from the tag manager's
    // layers and has to be refreshed when they may differ. Without a tag manager it is 0.
    m_SortingLayerValue =
        static_cast<int16_t>(tags != nullptr ? tags->GetSortingLayerValueFromUniqueID(static_cast<uint32_t>(m_SortingLayerID)) : 0);
}

// ---- property overrides

ShaderPropertyBlock& Renderer::GetOrCreatePropertyBlock()
{
    if (m_PropertyBlock == nullptr)
        m_PropertyBlock = ORVEX_NEW(ShaderPropertyBlock, GetMemoryLabel())();
    return *m_PropertyBlock;
}

void Renderer::SetPropertyBlock(const ShaderPropertyBlock& block)
{
    ShaderPropertyBlock& own = GetOrCreatePropertyBlock();
    // The caller may pass the renderer's own block after editing it in place. The copy is then
    // skipped, but the hash is still updated to match the new contents.
    if (&own != &block)
        own = block;
    own.UpdateHash();
}

void Renderer::ClearPropertyBlock()
{
    if (m_PropertyBlock == nullptr)
        return;
    // The label must be the one the block was allocated with. Clearing the pointer afterwards
    // makes a second call harmless and lets GetOrCreatePropertyBlock start anew.
    ORVEX_DELETE(m_PropertyBlock, GetMemoryLabel());
    m_PropertyBlock = nullptr;
}

Transform* GetRendererIdentityTransform()
{
    return g_IdentityTransform.Dereference();
}

bool CalculateRendererLocalAABB(GameObject& gameObject, AABB& out)
{
    Renderer* renderer = gameObject.QueryComponent<Renderer>();
    if (renderer == nullptr)
    {
        out = AABB::zero;
        return false;
    }
    AABB world;
    // Called for its side effect: it refreshes the local bounds and the cached matrix used below,
    // and the world box itself is not needed.
    renderer->GetWorldAABB(world);
    const AABB& bounds = renderer->GetLocalAABB();
    // A box without extent counts as no bounds: the caller gets false and a zero box.
    if (bounds.GetExtent() == Vector3f::zero)
    {
        out = AABB::zero;
        return false;
    }
    Transform* transform = gameObject.GetTransformComponent();
    // Goes from the renderer's space through the world into the object's space. The two spaces
    // differ for statically batched geometry: with an identity batch root and an unrotated,
    // unscaled object at x = 5, a box centred at x = 5 ends up centred at 0.
    const Matrix4x4f toObject =
        transform != nullptr ? transform->GetWorldToLocalMatrix() * renderer->GetCachedLocalToWorld()
                             : renderer->GetCachedLocalToWorld();
    TransformAABB(bounds, toObject, out);
    return true;
}
