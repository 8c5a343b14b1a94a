/*
 * Ties a group's levels to the LOD manager and to the scene nodes of its renderers. Registration
 * takes an entry index from the manager, claims each free renderer and writes that index and a
 * level bit mask into its node; unregistering undoes all of it. The index is also the state: -1 is
 * unregistered, 0 is registered without a manager entry because the group is disabled, and 1 or
 * more is a live entry. Loading registers again from the current levels, while transform changes
 * just update the live entry.
 */
#include "Runtime/Camera/LODGroup.h"

#include <cmath>
#include <limits>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Camera/RendererScene.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Transform/Transform.h"

namespace
{
void LODGroupTransformChanged(void* receiver, int, MessageData& data)
{
    // The receiver is read as an Object pointer first and then downcast, because a void pointer
    // must go back through the type it was made from.
    static_cast<LODGroup*>(static_cast<Object*>(receiver))->OnTransformChanged(data.GetData<int>());
}

void LODGroupPostInitialize()
{
    RegisterMessageHandler(LODGroup::kClassID, kMessageOnTransformChanged, &LODGroupTransformChanged,
                           MessageIdentifier::kParameterInt);
}

// The renderer's scene node, or null when it has none.
RendererNode* FindNode(const Renderer& renderer)
{
    // A negative handle means no node, and one past the node count is refused too. The result
    // points into the scene's node array, so callers look it up each time instead of keeping it.
    const RendererSceneHandle handle = renderer.GetSceneHandle();
    if (handle < 0)
        return nullptr;
    RendererScene& scene = GetRendererScene();
    if (handle >= scene.GetNodeCount())
        return nullptr;
    return &scene.GetNodes()[static_cast<size_t>(handle)];
}
}

IMPLEMENT_REGISTER_CLASS(LODGroup, &LODGroupPostInitialize, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(LODGroup)

template<class TransferFunction>
void LODRenderer::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(renderer, "renderer");
}

template<class TransferFunction>
void LOD::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(screenRelativeHeight, "screenRelativeHeight");
    transfer.Transfer(fadeTransitionWidth, "fadeTransitionWidth");
    transfer.Transfer(renderers, "renderers");
}

template<class TransferFunction>
void LODStruct50::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(screenRelativeHeight, "screenRelativeHeight");
    transfer.Transfer(fadeMode, "fadeMode");
    transfer.Transfer(fadeTransitionWidth, "fadeTransitionWidth");
    transfer.Transfer(renderers, "renderers");
}

LODGroup::LODGroup(MemLabelId label, ObjectCreationMode mode)
    : Component(label, mode), m_LocalReferencePoint(0.0f, 0.0f, 0.0f), m_LODs(label), m_CachedRenderers(label)
{
}

LODGroup::~LODGroup()
{
}

template<class TransferFunction>
void LODGroup::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    Super::Transfer(transfer);
    transfer.Transfer(m_LocalReferencePoint, "m_LocalReferencePoint");
    transfer.Transfer(m_Size, "m_Size");
    transfer.Transfer(m_FadeMode, "m_FadeMode");
    transfer.Transfer(m_AnimateCrossFading, "m_AnimateCrossFading");
    // The bool before this takes a single byte, so the stream is padded before the level array;
    // the same is done after m_Enabled.
    transfer.Align();
    if (transfer.IsVersionSmallerOrEqual(1))
    {
        // Version 1 kept a fade mode per level; the first level's decides the
        // group's (its 1 and 2 were the other way round).
        dynamic_array<LODStruct50> old(kMemTempAlloc);
        transfer.Transfer(old, "m_LODs");
        // The converted levels are appended one by one, so levels from an earlier load must go
        // first.
        m_LODs.clear();
        for (LODStruct50& level : old)
        {
            LOD& lod = m_LODs.push_back();
            lod.screenRelativeHeight = level.screenRelativeHeight;
            lod.fadeTransitionWidth = level.fadeTransitionWidth;
            lod.renderers = level.renderers;
        }
        if (!old.empty())
        {
            // A stored 1 becomes kLODFadePercentageMode (2) and a stored 2 becomes
            // kLODFadeCrossFade (1). Another value, or a group without levels, leaves m_FadeMode
            // as it was.
            if (old[0].fadeMode == 1)
                m_FadeMode = kLODFadePercentageMode;
            else if (old[0].fadeMode == 2)
                m_FadeMode = kLODFadeCrossFade;
        }
    }
    else
        transfer.Transfer(m_LODs, "m_LODs");
    transfer.Transfer(m_Enabled, "m_Enabled", kHideInEditorMask);
    transfer.Align();
}

void LODGroup::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    const GameObject* gameObject = GetGameObjectPtr();
    // Claims from an earlier load may no longer match the levels just read, so they are dropped
    // before registering again. On a group that is not registered this does nothing.
    UnregisterFromManager();
    if (gameObject != nullptr && gameObject->IsActive())
        RegisterToManager();
}

void LODGroup::Deactivate(int kind)
{
    UnregisterFromManager();
}

void LODGroup::CleanupBeforeDelete()
{
    // The manager entry and the claimed renderers point here.
    UnregisterFromManager();
    Super::CleanupBeforeDelete();
}

void LODGroup::Reset()
{
    Super::Reset();
    m_LocalReferencePoint = Vector3f(0.0f, 0.0f, 0.0f);
    m_Size = 1.0f;
    m_LODs.clear();
}

// The three default levels are appended, not assigned, so the result is exactly three only when
// the list is empty, as Reset leaves it.
void LODGroup::ResetFromContext()
{
    Super::ResetFromContext();
    for (float height : {0.6f, 0.3f, 0.1f})
    {
        LOD& lod = m_LODs.push_back();
        lod.screenRelativeHeight = height;
        lod.fadeTransitionWidth = 0.0f;
    }
}

void LODGroup::CheckConsistency()
{
    Super::CheckConsistency();
    // Levels beyond the limit are cut from the end, which keeps the most detailed ones.
    if (m_LODs.size() > kMaximumLODLevels)
        m_LODs.resize_initialized(kMaximumLODLevels);
}

// Returns the largest absolute axis of the world scale, so mirroring does not matter: a scale of
// (2, -3, 1) gives 3, and an m_Size of 0.5 is then registered as 1.5. Without a transform the
// factor is 1.
float LODGroup::GetWorldSpaceScale() const
{
    const Transform* transform = GetTransformPtr();
    if (transform == nullptr)
        return 1.0f;
    const Vector3f scale = transform->GetLossyScale();
    float largest = std::fabs(scale.x);
    if (std::fabs(scale.y) > largest)
        largest = std::fabs(scale.y);
    if (std::fabs(scale.z) > largest)
        largest = std::fabs(scale.z);
    return largest;
}

Vector3f LODGroup::GetWorldReferencePoint() const
{
    const Transform* transform = GetTransformPtr();
    return transform != nullptr ? transform->TransformPointFrom(m_LocalReferencePoint) : m_LocalReferencePoint;
}

void LODGroup::OnTransformChanged(int changes)
{
    // Indices -1 and 0 have no manager entry to update.
    if (m_LODGroupIndex < 1)
        return;
    LODGroupManager* manager = GetLODGroupManager();
    if (manager == nullptr)
        return;
    const Vector3f point = GetWorldReferencePoint();
    // World size depends on scale alone, so a plain move or rotation sends just the new reference
    // point.
    if ((changes & Transform::kScaleChanged) != 0)
        manager->UpdateLODGroupParameters(m_LODGroupIndex, *this, point, m_Size * GetWorldSpaceScale());
    else
        manager->UpdateWorldReferencePoint(m_LODGroupIndex, point);
}

// Expects an unregistered group: renderers it has already claimed would get their mask bits again
// but not the new index. Without a manager nothing is claimed and the index is left alone.
void LODGroup::RegisterToManager()
{
    LODGroupManager* manager = GetLODGroupManager();
    if (manager == nullptr)
        return;
    if (m_Enabled)
        m_LODGroupIndex = manager->AddLODGroup(*this, GetWorldReferencePoint(), m_Size * GetWorldSpaceScale());
    else
        m_LODGroupIndex = 0;
    // Must come after the index is set, since the claim writes it into the nodes.
    RegisterCachedRenderers();
}

void LODGroup::RegisterCachedRenderers()
{
    // The level number becomes a bit position in the mask, so the count is capped here even if
    // CheckConsistency has not run.
    const int count = GetLODCount() < kMaximumLODLevels ? GetLODCount() : kMaximumLODLevels;
    for (int i = 0; i < count; ++i)
    {
        const uint32_t bit = 1u << i;
        for (const LODRenderer& entry : m_LODs[static_cast<size_t>(i)].renderers)
        {
            Renderer* renderer = entry.renderer.Dereference();
            if (renderer == nullptr)
                continue;
            LODGroup* owner = renderer->GetLODGroup();
            if (owner == nullptr)
            {
                // The first sighting claims the renderer and overwrites the node's mask; later
                // sightings in this group add their bits. A renderer listed in levels 0 and 1 gets
                // mask 1, then 1 | 2 = 3.
                renderer->SetLODGroup(this);
                if (RendererNode* node = FindNode(*renderer))
                {
                    node->lodArrayIndex = 0;
                    node->lodGroupIndex = static_cast<uint16_t>(m_LODGroupIndex);
                    node->lodMask = bit;
                }
                // Cached even when it has no node, because its group pointer has to be cleared on
                // unregistering. It is pushed once, at the claim, however many levels list it.
                m_CachedRenderers.push_back(renderer);
            }
            else if (owner == this)
            {
                if (RendererNode* node = FindNode(*renderer))
                    node->lodMask |= bit;
            }
            else
                LogMessageFormat(kLogModeWarning, "", __LINE__, renderer->GetInstanceID(),
                                 "Renderer '%s' is registered with more than one LODGroup ('%s' and '%s').",
                                 renderer->GetName(), GetName(), owner->GetName());
        }
    }
}

// Can be called repeatedly, since the index is -1 after the first call. It walks the cached
// pointers rather than the levels, so it releases exactly what was claimed even if the levels have
// been edited since.
void LODGroup::UnregisterFromManager()
{
    if (m_LODGroupIndex == -1)
        return;
    for (Renderer* renderer : m_CachedRenderers)
    {
        renderer->SetLODGroup(nullptr);
        if (RendererNode* node = FindNode(*renderer))
        {
            node->lodArrayIndex = 0;
            node->lodGroupIndex = 0;
            node->lodMask = 0;
        }
    }
    m_CachedRenderers.clear();
    // Index 0 never had a manager entry, so there is nothing to remove. The index is reset last
    // because the removal needs it.
    if (m_LODGroupIndex != 0)
        if (LODGroupManager* manager = GetLODGroupManager())
            manager->RemoveLODGroup(m_LODGroupIndex);
    m_LODGroupIndex = -1;
}

// Moves the group to another entry index and passes it on to the claimed nodes. Their masks stay,
// as they depend on the levels and not on the index.
void LODGroup::SetLODGroupIndex(int index)
{
    m_LODGroupIndex = index;
    for (Renderer* renderer : m_CachedRenderers)
        if (RendererNode* node = FindNode(*renderer))
        {
            node->lodArrayIndex = 0;
            node->lodGroupIndex = static_cast<uint16_t>(index);
        }
}

// Works from the level lists by instance ID, without loading renderers or reading nodes, so it
// also answers for a renderer this group has not claimed. An unregistered group reports index 0,
// and a renderer in no level gets mask 0.
void LODGroup::GetLODGroupIndexAndMask(const Renderer& renderer, uint32_t& index, uint32_t& mask) const
{
    index = m_LODGroupIndex < 0 ? 0u : static_cast<uint32_t>(m_LODGroupIndex);
    mask = 0;
    const InstanceID id = renderer.GetInstanceID();
    const int count = GetLODCount() < kMaximumLODLevels ? GetLODCount() : kMaximumLODLevels;
    for (int i = 0; i < count; ++i)
        for (const LODRenderer& entry : m_LODs[static_cast<size_t>(i)].renderers)
            if (entry.renderer.GetInstanceID() == id)
            {
                mask |= 1u << i;
                // Leaves this level's list only; the search goes on with the next level. A
                // renderer in levels 0 and 2 ends with 1 | 4 = 5.
                break;
            }
}

// The cache holds raw pointers that UnregisterFromManager dereferences, so a renderer must be
// taken out before it is destroyed. Its node and its group pointer are not touched here.
void LODGroup::RemoveFromCachedRenderers(Renderer* renderer)
{
    for (size_t i = 0; i < m_CachedRenderers.size(); ++i)
        if (m_CachedRenderers[i] == renderer)
        {
            // The last entry fills the gap, which changes the order, but nothing here relies on
            // it. A renderer is cached once, so the first match is enough.
            m_CachedRenderers[i] = m_CachedRenderers.back();
            m_CachedRenderers.pop_back();
            return;
        }
}

void LODGroup::CalculateLocalBounds(Vector3f& min, Vector3f& max) const
{
    const float inf = std::numeric_limits<float>::infinity();
    // Inverted infinities let the first box replace both corners without a special case.
    min = Vector3f(inf, inf, inf);
    max = Vector3f(-inf, -inf, -inf);
    const Transform* group = GetTransformPtr();
    if (group == nullptr)
        return;
    const Matrix4x4f worldToLocal = group->GetWorldToLocalMatrix();
    for (const LOD& lod : m_LODs)
        for (const LODRenderer& entry : lod.renderers)
        {
            Renderer* renderer = entry.renderer.Dereference();
            if (renderer == nullptr)
                continue;
            GameObject* gameObject = renderer->GetGameObjectPtr();
            Transform* transform = renderer->GetTransformPtr();
            AABB local;
            // Renderers that cannot supply a local box are skipped and do not affect the result.
            if (gameObject == nullptr || transform == nullptr || !CalculateRendererLocalAABB(*gameObject, local))
                continue;
            AABB transformed;
            // The product applies right to left: renderer space to world, then world to the
            // group's space. The result encloses the transformed box, so with rotation it can be
            // larger than the renderer's own box.
            TransformAABB(local, worldToLocal * transform->GetLocalToWorldMatrix(), transformed);
            const Vector3f low = transformed.m_Center - transformed.m_Extent;
            const Vector3f high = transformed.m_Center + transformed.m_Extent;
            // Corners are merged per axis: boxes spanning 1 to 3 and -2 to 2 on x give -2 to 3. If
            // one operand is NaN, fmin and fmax return the other.
            min = Vector3f(std::fmin(min.x, low.x), std::fmin(min.y, low.y), std::fmin(min.z, low.z));
            max = Vector3f(std::fmax(max.x, high.x), std::fmax(max.y, high.y), std::fmax(max.z, high.z));
        }
}
