// OrvexEngine.Shader: shaders by name from the project's shader name map,
// and shader property names as their IDs.
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
// By name, else by the current name of an old built-in one; null without a
// name map or a match.
ScriptingObjectPtr Shader_Find(ScriptingStringPtr name)
{
    const ScriptingUTF8String text(name);
    const ScriptMapper* mapper = GetScriptMapperPtr();
    return GetScriptingWrapper(mapper != nullptr ? mapper->FindShader(text.c_str()) : nullptr);
}

// -1 for a null name; a new name gets the next ID.
int32_t Shader_PropertyToID(ScriptingStringPtr name)
{
    if (name == nullptr)
        return -1;
    const ScriptingUTF8String text(name);
    return FastPropertyName::FromText(text.c_str());
}
}

void CollectShaderBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.Shader::Find", &Shader_Find),
        InternalCall("OrvexEngine.Shader::PropertyToID", &Shader_PropertyToID),
    });
}
