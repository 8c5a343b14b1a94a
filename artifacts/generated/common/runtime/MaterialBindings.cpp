// OrvexEngine.Material: materials made by the managed constructors (on a
// shader, or on a shader made from its text), the shader, textures by
// property ID, and a pass applied for immediate-mode drawing, whose vertex
// channels stay remembered for GL.Begin until the shader lets go of them.
#include "Runtime/Lighting/DrawSetup.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Mono/RememberedScriptPass.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/Texture.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
void Material_Internal_CreateWithString(ScriptingObjectPtr self, ScriptingStringPtr contents)
{
    RequireNonNull(self);
    const ScriptingUTF8String text(contents);
    BindWrapperToObject(self, Orvex::Material::CreateMaterialFromShaderText(text.Get(), 0));
}

void Material_Internal_CreateWithShader(ScriptingObjectPtr self, ScriptingObjectPtr shader)
{
    RequireNonNull(self);
    Shader& on = ScriptingThis<Shader>(shader);
    BindWrapperToObject(self, Orvex::Material::CreateMaterial(&on, 0));
}

ScriptingObjectPtr Material_get_shader(ScriptingObjectPtr self)
{
    return GetScriptingWrapper(ScriptingThis<Orvex::Material>(self).GetShader());
}

void Material_SetTexture(ScriptingObjectPtr self, int32_t propertyID, ScriptingObjectPtr texture)
{
    ScriptingThis<Orvex::Material>(self).SetTexture(propertyID, ScriptingObjectArgument<Texture>(texture));
}

// A pass out of range is logged and changes nothing; one the quality level
// leaves out is refused silently. Otherwise the pass is applied and its
// channels (null for a pass that draws nothing) are remembered.
ScriptingBool Material_SetPass(ScriptingObjectPtr self, int32_t pass)
{
    Orvex::Material& material = ScriptingThis<Orvex::Material>(self);
    const int count = material.GetPassCount();
    if (pass < 0 || pass >= count)
    {
        ORVEX_LOG_ERROR_FORMAT("Trying to access pass %d, but material '%s' subshader (0) has only %d valid passes.",
                               pass, material.GetName(), count);
        return 0;
    }
    if (!CheckPassQualityRequirements(pass, material))
        return 0;
    Shader* shader = material.GetShader();
    RememberedScriptPass& remembered = GetRememberedScriptPass();
    remembered.shader = shader != nullptr ? shader->GetInstanceID() : 0;
    remembered.channels =
        material.SetPass(pass, GetGlobalShaderState(), shader != nullptr ? shader->GetActiveSubShaderIndex() : 0);
    return ToScriptingBool(remembered.channels != nullptr);
}
}

void CollectMaterialBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.Material::Internal_CreateWithString", &Material_Internal_CreateWithString),
        InternalCall("OrvexEngine.Material::Internal_CreateWithShader", &Material_Internal_CreateWithShader),
        InternalCall("OrvexEngine.Material::get_shader", &Material_get_shader),
        InternalCall("OrvexEngine.Material::SetTexture", &Material_SetTexture),
        InternalCall("OrvexEngine.Material::SetPass", &Material_SetPass),
    });
}
