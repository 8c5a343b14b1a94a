/*
 * Lets animation curves drive a renderer's material slots and material properties. A curve's path
 * is parsed once into a packed 32-bit attribute, resolved into an index, and that index is
 * unpacked again at each read or write. Slot curves change the renderer's material array; property
 * curves write its property block and fall back to the materials only for reading. The bindings
 * keep no state of their own, so one object of each kind serves all renderers from registration
 * until clean-up.
 */
#include "Runtime/Renderers/RendererAnimationBinding.h"

#include <cstdlib>
#include <cstring>

#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderPropertyBlock.h"

namespace
{
const char kMaterialSlotPrefix[] = "m_Materials.Array.data[";
const char kMaterialPropertyPrefix[] = "material.";
const uint32_t kHashMask = 0x0FFFFFFFu;

// Main thread: made and freed with the renderer class.
RendererAnimationBinding* g_MaterialSlots = nullptr;
RendererMaterialAnimationBinding* g_MaterialProperties = nullptr;

// Gives null when the curve's owner is not a renderer, so callers test the result before using it.
Renderer* RendererOf(const CurveTarget& bound)
{
    return dynamic_cast<Renderer*>(bound.owner);
}

// The name is looked up on the first call and the ID kept, which spares the per-frame write path a
// text look-up.
int EmissionProperty()
{
    static const int id = FastPropertyName::FromText("_EmissionColor");
    return id;
}

// Undoes the packing done by ParseAttributeName. For 0x50000025 the top two bits give kind 1
// (colour), the next two component 1 (green), and the low 28 bits property ID 37.
int AttributeKind(uint32_t attribute)
{
    return int(attribute >> 30);
}
int AttributeComponent(uint32_t attribute)
{
    return int((attribute >> 28) & 3);
}
int32_t AttributePropertyId(uint32_t attribute)
{
    return int32_t(attribute & kHashMask);
}
}

// ---- material slots

bool RendererAnimationBinding::ParseAttributeName(const std::string& name, bool isObjectReferenceCurve,
                                                  GenericBinding& outBinding) const
{
    // Both brackets must be present and the path must start with the exact prefix;
    // "m_Materials.Array.data[2]" then yields index 2.
    if (name.find('[') == std::string::npos || name.find(']') == std::string::npos ||
        name.compare(0, sizeof(kMaterialSlotPrefix) - 1, kMaterialSlotPrefix) != 0)
        return false;
    // Decimal as the C library reads it (strtol clamps what atol leaves undefined).
    const long index = std::strtol(name.c_str() + sizeof(kMaterialSlotPrefix) - 1, nullptr, 10);
    // Slots hold materials, so a float curve on the same path is refused.
    if (index == -1 || !isObjectReferenceCurve)
        return false;
    outBinding.attribute = uint32_t(index);
    return true;
}

int RendererAnimationBinding::ResolveTarget(Object&, const GenericBinding& binding, uint32_t& outIndex) const
{
    // The slot passes through unchanged. It is not checked against the material count here,
    // because the count can change after binding; each access checks it.
    outIndex = binding.attribute;
    return 21;
}

InstanceID RendererAnimationBinding::GetObjectReferenceValue(const CurveTarget& bound) const
{
    Renderer* renderer = RendererOf(bound);
    const int index = int(bound.GetIndex());
    // GetMaterialID does no bounds check, so the range is tested here; a slot outside it reads as
    // 0, no object.
    if (renderer == nullptr || index < 0 || index >= renderer->GetMaterialCount())
        return 0;
    return renderer->GetMaterialID(index).GetInstanceID();
}

void RendererAnimationBinding::SetObjectReferenceValue(const CurveTarget& bound, InstanceID value) const
{
    Renderer* renderer = RendererOf(bound);
    const int index = int(bound.GetIndex());
    // SetMaterial neither checks nor grows the array, so a curve for a slot the renderer lacks is
    // ignored.
    if (renderer != nullptr && index >= 0 && index < renderer->GetMaterialCount())
        renderer->SetMaterial(PPtr<Orvex::Material>(value), index);
}

// ---- material properties

bool RendererMaterialAnimationBinding::ParseAttributeName(const std::string& name, bool isObjectReferenceCurve,
                                                          GenericBinding& outBinding) const
{
    const size_t prefix = sizeof(kMaterialPropertyPrefix) - 1;
    if (isObjectReferenceCurve || name.compare(0, prefix, kMaterialPropertyPrefix) != 0)
        return false;
    const std::string rest = name.substr(prefix);
    const size_t dot = rest.find('.');
    if (dot == std::string::npos)
    {
        // Without a component suffix the curve drives a plain float: bit 31 marks kind 2 and the
        // component bits stay 0.
        outBinding.attribute = (GetPropertyNameHash(rest.c_str()) & kHashMask) | 0x80000000u;
        return true;
    }
    // Exactly one character may follow the first dot. In "_Color.g" the dot is at 6 and the size
    // is 8, which passes; a longer suffix or a second dot fails.
    if (rest.size() != dot + 2)
        return false;
    const uint32_t hash = GetPropertyNameHash(rest.substr(0, dot).c_str()) & kHashMask;
    static const char kColour[] = "rgba";
    static const char kVector[] = "xyzw";
    const char c = rest[dot + 1];
    // The letter's position is the component, so "_Color.g" sets the top bits to 0x50000000, while
    // ".y" gives 0x10000000 for a vector. strchr also matches the terminator, hence the test for a
    // null character.
    if (const char* at = std::strchr(kColour, c); at != nullptr && c != '\0')
        outBinding.attribute = hash | 0x40000000u | uint32_t(at - kColour) << 28;
    else if (const char* at2 = std::strchr(kVector, c); at2 != nullptr && c != '\0')
        outBinding.attribute = hash | uint32_t(at2 - kVector) << 28;
    else
        return false;
    return true;
}

int RendererMaterialAnimationBinding::ResolveTarget(Object&, const GenericBinding& binding, uint32_t& outIndex) const
{
    // The name's hash is exchanged for the property ID, so later reads and writes need no search.
    // The top four bits, kind and component, are carried over as parsed.
    const int32_t id = FindPropertyNameByHash(binding.attribute & kHashMask);
    outIndex = (uint32_t(id) & kHashMask) | (binding.attribute & 0xF0000000u);
    return kBindTypeFloat;
}

float RendererMaterialAnimationBinding::GetFloatValue(const CurveTarget& bound) const
{
    Renderer* renderer = RendererOf(bound);
    if (renderer == nullptr)
        return 0.0f;
    const uint32_t attribute = bound.GetIndex();
    const int kind = AttributeKind(attribute), component = AttributeComponent(attribute);
    const int32_t id = AttributePropertyId(attribute);
    // The block is asked first because it holds what earlier writes left there; a property it
    // lacks falls through to the materials.
    if (const ShaderPropertyBlock* block = renderer->GetPropertyBlock())
    {
        if (kind == 0)
        {
            if (const float* v = block->GetVector(id))
                return v[component];
        }
        else if (kind == 1)
        {
            ColorRGBAf color;
            if (block->GetColor(id, color))
                return color.GetPtr()[component];
        }
        else if (const float* f = block->GetFloat(id))
            return *f;
    }
    // The first material that resolves and has the property decides the value; empty slots are
    // passed over.
    for (int i = 0; i < renderer->GetMaterialCount(); ++i)
    {
        Orvex::Material* material = renderer->GetMaterialID(i).Dereference();
        if (material == nullptr || !material->HasProperty(id))
            continue;
        if (kind == 2)
            return material->GetFloat(id);
        return material->GetColor(id).GetPtr()[component];
    }
    return 0.0f;
}

void RendererMaterialAnimationBinding::SetFloatValue(const CurveTarget& bound, float value) const
{
    Renderer* renderer = RendererOf(bound);
    if (renderer == nullptr)
        return;
    const uint32_t attribute = bound.GetIndex();
    const int kind = AttributeKind(attribute), component = AttributeComponent(attribute);
    const int32_t id = AttributePropertyId(attribute);
    // The block is made on the first write, so animating a renderer leaves materials shared with
    // others untouched.
    ShaderPropertyBlock& block = renderer->GetOrCreatePropertyBlock();
    if (kind == 0)
        block.SetFloatComponent(id, 4, component, value);
    else if (kind == 1)
        block.SetColorComponent(id, 4, component, value);
    else
        block.SetFloat(id, value);
    block.UpdateHash();
    // Once per frame, after the blue channel: the emission reaches real-time GI.
    if (component == 2 && id == EmissionProperty() &&
        renderer->GetLightmapIndexRaw(kLightmapRealtime) <= 0xFFFD && GetIEnlighten() != nullptr)
    {
        // The curve carries a single channel, so the whole colour is read back from the block,
        // including the channels written before this one.
        ColorRGBAf emission;
        if (block.GetColor(id, emission))
            GetIEnlighten()->UpdateRendererEmission(*renderer, emission);
    }
}

void RegisterRendererAnimationBindings()
{
    // Does nothing without the animation module or on a repeated call. The two bindings are made
    // together, so testing one pointer covers both.
    IAnimation* animation = GetIAnimation();
    if (animation == nullptr || g_MaterialSlots != nullptr)
        return;
    g_MaterialSlots = new RendererAnimationBinding();
    g_MaterialProperties = new RendererMaterialAnimationBinding();
    animation->RegisterAnimationBinding(25, kBindRendererMaterial, g_MaterialSlots);
    animation->RegisterAnimationBinding(25, kBindMaterialProperty, g_MaterialProperties);
}

void CleanupRendererAnimationBindings()
{
    delete g_MaterialSlots;
    delete g_MaterialProperties;
    // Cleared pointers make a second clean-up harmless and let a later registration create the
    // bindings again.
    g_MaterialSlots = nullptr;
    g_MaterialProperties = nullptr;
}
