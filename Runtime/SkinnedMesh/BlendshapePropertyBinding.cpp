/*
 * Lets animation curves read and write blend-shape weights by hashed channel name. When a curve is
 * bound, ParseAttributeName turns the name into a hash and ResolveTarget searches the target's
 * mesh for it, handing back the channel's index. Playback then uses only that index, through
 * GetFloatValue and SetFloatValue. Two more methods translate between stored property paths and
 * curve names. One shared instance is registered with the animation module at start-up and deleted
 * at cleanup.
 */
#include "Runtime/SkinnedMesh/BlendshapePropertyBinding.h"

#include <cstring>

#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/SkinnedMesh/SkinnedMeshRenderer.h"
#include "Runtime/Utilities/CRC32.h"

namespace
{
const char kAttributePrefix[] = "blendShape.";
const char kPathPrefix[] = "m_BlendShapeWeights.Array.data[";
// Main thread only: made and freed with the class.
BlendshapePropertyBinding* s_Binding = nullptr;

// Null when the owner is of another type; reads then give 0 and writes do nothing.
SkinnedMeshRenderer* RendererOf(const CurveTarget& bound)
{
    return dynamic_cast<SkinnedMeshRenderer*>(bound.owner);
}
}

float BlendshapePropertyBinding::GetFloatValue(const CurveTarget& bound) const
{
    SkinnedMeshRenderer* renderer = RendererOf(bound);
    return renderer != nullptr ? renderer->GetBlendShapeWeight(bound.GetIndex()) : 0.0f;
}

void BlendshapePropertyBinding::SetFloatValue(const CurveTarget& bound, float value) const
{
    if (SkinnedMeshRenderer* renderer = RendererOf(bound))
        renderer->SetBlendShapeWeight(bound.GetIndex(), value);
}

bool BlendshapePropertyBinding::ParseAttributeName(const std::string& name, bool isObjectReferenceCurve,
                                                   GenericBinding& outBinding) const
{
    // sizeof counts the terminating zero, so one is taken off: 11 characters for "blendShape.".
    const size_t prefix = sizeof(kAttributePrefix) - 1;
    if (isObjectReferenceCurve || name.compare(0, prefix, kAttributePrefix) != 0)
        return false;
    // Up to the terminating zero, as the stored channel names are hashed.
    const char* channel = name.c_str() + prefix;
    outBinding.attribute = CRC32End(CRC32Update(CRC32Begin(), channel, std::strlen(channel)));
    return true;
}

int BlendshapePropertyBinding::ResolveTarget(Object& target, const GenericBinding& binding, uint32_t& outIndex) const
{
    SkinnedMeshRenderer* renderer = dynamic_cast<SkinnedMeshRenderer*>(&target);
    Mesh* mesh = renderer != nullptr ? renderer->GetMesh() : nullptr;
    if (mesh == nullptr)
        return kBindTypeUnbound;
    // The first channel with the hash wins. The index is a position in the mesh assigned now, so
    // it has to be resolved again if another mesh is assigned.
    const dynamic_array<MeshBlendShapeChannel>& channels = mesh->GetBlendShapes().channels;
    for (size_t i = 0; i < channels.size(); ++i)
        if (channels[i].nameHash == binding.attribute)
        {
            outIndex = uint32_t(i);
            return kBindTypeFloat;
        }
    return kBindTypeUnbound;
}

std::string BlendshapePropertyBinding::PropertyPathToAttributeName(Object* target, const std::string& path) const
{
    const size_t prefix = sizeof(kPathPrefix) - 1;
    if (path.compare(0, prefix, kPathPrefix) != 0)
        return std::string();
    // Leading digits only; a run too long for an int can name no channel.
    int64_t index = 0;
    // "data[12]" gives 12. The test against INT32_MAX ends the loop long before the 64-bit index
    // could overflow, and a path without digits reads as index 0.
    for (size_t i = prefix; i < path.size() && path[i] >= '0' && path[i] <= '9' && index <= INT32_MAX; ++i)
        index = index * 10 + (path[i] - '0');
    SkinnedMeshRenderer* renderer = dynamic_cast<SkinnedMeshRenderer*>(target);
    Mesh* mesh = renderer != nullptr ? renderer->GetMesh() : nullptr;
    if (mesh == nullptr || index >= int64_t(mesh->GetBlendShapes().channels.size()))
        return std::string();
    const char* name = mesh->GetBlendShapes().GetChannelName(int(index));
    return std::string(kAttributePrefix) + (name != nullptr ? name : "");
}

std::string BlendshapePropertyBinding::AttributeToPropertyPath(const CurveTarget& bound) const
{
    return std::string(kPathPrefix) + std::to_string(bound.GetIndex()) + "]";
}

void InitializeBlendshapePropertyBinding()
{
    IAnimation* animation = GetIAnimation();
    // Without an animation module nothing is made, and a second call keeps the first instance.
    if (animation == nullptr || s_Binding != nullptr)
        return;
    s_Binding = new BlendshapePropertyBinding();
    animation->RegisterAnimationBinding(137, kBindBlendShapeWeight, s_Binding);
}

void CleanupBlendshapePropertyBinding()
{
    delete s_Binding;
    // Cleared so that a later initialization can make a new instance.
    s_Binding = nullptr;
}
