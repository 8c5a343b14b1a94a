#pragma once
#include <vector>

#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Serialize/SerializeTraits.h"

class Shader;
class ShaderVariantCollection;
namespace Orvex
{
class Material;
}

// A built-in shader choice: the run time reads only the shader; the mode is
// only stored.
struct BuiltinShaderSettings
{
    PPtr<Shader> m_Shader;
    int32_t m_Mode = 1;
    DECLARE_SERIALIZE(BuiltinShaderSettings)
};

// The project's graphics settings (class 30, manager-context entry 6): the
// shaders of the two deferred paths, the shaders every build keeps and the
// shader variant collections warmed up at graphics start-up. The class's
// start-up hook makes the camera registry and its shutdown hook frees it.
class GraphicsSettings : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(GraphicsSettings, GlobalGameManager, 30)
    DECLARE_OBJECT_SERIALIZE()
public:
    GraphicsSettings(MemLabelId label, ObjectCreationMode mode) : GlobalGameManager(label, mode) {}

    void ResetFromContext() override;

    // Graphics start-up: each listed collection that resolves is warmed up,
    // in order.
    void WarmUpPreloadedShaders();
    std::vector<PPtr<ShaderVariantCollection>>& GetPreloadedShaders() { return m_PreloadedShaders; }
    std::vector<PPtr<Shader>>& GetAlwaysIncludedShaders() { return m_AlwaysIncludedShaders; }
    BuiltinShaderSettings& GetDeferred() { return m_Deferred; }
    BuiltinShaderSettings& GetLegacyDeferred() { return m_LegacyDeferred; }

    // Keeps a render path's cached material on the shader when the shader
    // has at least minPasses passes in its active subshader; else logs
    // "This custom render path shader needs to have at least %i passes."
    // and leaves the material.
    static void ValidateRenderPathShader(PPtr<Shader> shader, Orvex::Material*& cachedMaterial, int minPasses);

private:
    BuiltinShaderSettings m_Deferred;
    BuiltinShaderSettings m_LegacyDeferred;
    std::vector<PPtr<Shader>> m_AlwaysIncludedShaders;
    std::vector<PPtr<ShaderVariantCollection>> m_PreloadedShaders;
};

// The manager-context entry 6, or null.
GraphicsSettings* GetGraphicsSettingsPtr();
inline GraphicsSettings* GetGraphicsSettings()
{
    return GetGraphicsSettingsPtr();
}
