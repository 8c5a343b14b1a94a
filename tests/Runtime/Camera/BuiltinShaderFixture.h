/*
 * Puts a freshly produced script mapper into the manager context while a scope object lives and
 * adds the blit copy shader to it under its declared name. The destructor empties that context
 * slot again, so code that looks the shader up by name has to run inside the scope.
 */
#pragma once
// The built-in shaders the name map finds by their declared names, made from
// the engine's texts for a test and forgotten after it.
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"

namespace orvex::test
{
class BuiltinShaderScope
{
public:
    BuiltinShaderScope()
    {
        m_Mapper = static_cast<ScriptMapper*>(Object::Produce(ScriptMapper::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kScriptMapper, m_Mapper);
        struct Builtin
        {
            const char* name;
            const char* text;
        };
        for (const Builtin& builtin : {Builtin{"Hidden/BlitCopy", GetBlitCopyShaderText()}})
        {
            // The shader is made by way of a material, which serves here to hand over its shader.
            Orvex::Material* holder = Orvex::Material::CreateMaterialFromShaderText(builtin.text, 0);
            m_Mapper->GetShaders().Add(holder->GetShader(), builtin.name);
        }
        // Forgotten at both ends of the scope, so a blit material from before is not carried
        // across the change of mapper.
        ForgetBlitCopyMaterial();
    }
    ~BuiltinShaderScope()
    {
        ForgetBlitCopyMaterial();
        SetManagerInContext(kScriptMapper, nullptr);
    }
    BuiltinShaderScope(const BuiltinShaderScope&) = delete;
    BuiltinShaderScope& operator=(const BuiltinShaderScope&) = delete;

private:
    ScriptMapper* m_Mapper;
};
}
