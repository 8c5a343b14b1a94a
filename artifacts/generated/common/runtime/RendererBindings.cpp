// OrvexEngine.Renderer: the enabled flag and the material slots. The
// material getters hand out the renderer's own copies (made on first use,
// the default material's for an empty slot); the setters store references.
#include <vector>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingObjectHelpers.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Shaders/Material.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
void Renderer_set_enabled(ScriptingObjectPtr self, ScriptingBool enabled)
{
    ScriptingThis<Renderer>(self).SetEnabled(enabled != 0);
}

ScriptingObjectPtr Renderer_get_material(ScriptingObjectPtr self)
{
    return GetScriptingWrapper(ScriptingThis<Renderer>(self).GetMaterialInstance(0));
}

// Slot 0 only: a renderer with more slots keeps the others.
void Renderer_set_material(ScriptingObjectPtr self, ScriptingObjectPtr material)
{
    Renderer& renderer = ScriptingThis<Renderer>(self);
    const InstanceID id = ScriptingReferenceArgument(material);
    if (renderer.GetMaterialCount() < 1)
        renderer.SetMaterialCount(1);
    renderer.SetMaterial(PPtr<Orvex::Material>(id), 0);
}

ScriptingArrayPtr Renderer_get_materials(ScriptingObjectPtr self)
{
    Renderer& renderer = ScriptingThis<Renderer>(self);
    const int count = renderer.GetMaterialCount();
    std::vector<ScriptingObjectPtr> wrappers;
    wrappers.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        wrappers.push_back(GetScriptingWrapper(renderer.GetMaterialInstance(i)));
    return MakeWrapperArray(wrappers.data(), wrappers.size(), GetScriptingClassForClassID(Orvex::Material::kClassID));
}

// The array is tested before the renderer; an element that names no object
// (null, destroyed, nothing to load) leaves its slot empty.
void Renderer_set_sharedMaterials(ScriptingObjectPtr self, ScriptingArrayPtr materials)
{
    if (materials == nullptr)
        ThrowNullReference("material array is null");
    Renderer& renderer = ScriptingThis<Renderer>(self);
    const uint32_t count = ScriptingArrayLengthNonNull(materials);
    renderer.SetMaterialCount(static_cast<int>(count));
    for (uint32_t i = 0; i < count; ++i)
    {
        const InstanceID id = ScriptingReferenceArgument(ScriptingArrayGetRef(materials, i));
        renderer.SetMaterial(PPtr<Orvex::Material>(DereferenceInstanceID(id) != nullptr ? id : 0),
                             static_cast<int>(i));
    }
}
}

void CollectRendererBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.Renderer::set_enabled", &Renderer_set_enabled),
        InternalCall("OrvexEngine.Renderer::get_material", &Renderer_get_material),
        InternalCall("OrvexEngine.Renderer::set_material", &Renderer_set_material),
        InternalCall("OrvexEngine.Renderer::set_sharedMaterial", &Renderer_set_material),
        InternalCall("OrvexEngine.Renderer::get_materials", &Renderer_get_materials),
        InternalCall("OrvexEngine.Renderer::set_sharedMaterials", &Renderer_set_sharedMaterials),
    });
}
