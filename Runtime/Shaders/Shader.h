#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Mono/TextAsset.h"

namespace Prismel
{
class RuntimeShader;
class Pass;
class PropertySheet;
}
struct ChannelAssignments;
struct GlobalShaderState;

// A shader text asset and the runtime shader built from its text. Once the
// error shader is loaded a shader never stays without a runtime shader: a
// text that does not parse, or has no subshader the device runs, takes the
// shared default runtime shader (the error shader's), which it does not own.
// Main thread, like every shader housekeeping function below.
class Shader : public TextAsset
{
    REGISTER_DERIVED_CLASS(Shader, TextAsset, 48)
    DECLARE_OBJECT_SERIALIZE()
public:
    Shader(MemLabelId label, ObjectCreationMode mode);
    ~Shader() override;

    void CleanupBeforeDelete() override;
    void OnAfterLoad(int mode) override;
    // Named by the name its text declares, not by m_Name.
    const char* GetName() const override { return m_DeclaredName.c_str(); }
    // Replacing the text parses it; true when the shader has its own runtime
    // shader afterwards. (The two-argument form only stores the text.)
    using TextAsset::SetScriptText;
    bool SetScriptText(const std::string& text) override;
    bool SetScript(const std::string& text) { return SetScriptText(text); }
    const std::string& GetDeclaredName() const { return m_DeclaredName; }

    // Before the data is read again over a live object: a shader on the
    // default runtime shader drops it and needs a parse.
    void PrepareAfterRead();

    bool IsSupported() const;
    int GetActiveSubShaderIndex() const;
    Prismel::RuntimeShader* GetRuntimeShader() const { return m_RuntimeShader; }
    const ChannelAssignments* SetPass(int subShaderIndex, int passIndex, uint32_t stateKey,
                                               const Prismel::PropertySheet* sheet,
                                               const GlobalShaderState& globals);
    // The first pass, over all subshaders, whose light mode tag is
    // "SHADOWCASTER" in any letter case.
    Prismel::Pass* GetShadowCasterPass() const { return m_ShadowCasterPass; }
    uint32_t GetShadowCasterPassIndex() const { return m_ShadowCasterPassIndex; }
    // Null (index 0) when that subshader casts no shadows; else its own
    // shadow-caster pass, or the shader-wide one.
    Prismel::Pass* GetShadowCasterPassToUse(int subShaderIndex, uint32_t* outPassIndex) const;
    int GetSubShaderWithTagValue(int32_t tagId, int32_t valueId) const;
    bool GetDisableBatching(float lodFade) const;
    // A copy of the runtime shader's default sheet, owned by the caller; null
    // without a runtime shader.
    Prismel::PropertySheet* CreatePropertySheet() const;
    Shader* GetDependency(const char* name);

    std::vector<PPtr<Shader>>& GetDependencies() { return m_Dependencies; }
    bool IsBaked() const { return m_ShaderIsBaked; }
    void SetBaked(bool baked) { m_ShaderIsBaked = baked; }
    bool NeedsParse() const { return m_NeedsParse; }

    void Parse(const char* text, size_t length);
    void FindShadowCasterPass();
    // Drops an own runtime shader (unload, reparse, the queues).
    void DropRuntimeShader();
    // Moves to the default runtime shader, dropping an own one.
    void UseDefaultRuntimeShader();
    // Drops an own runtime shader and marks the shader for a parse.
    void Unload();

private:
    void SetRuntimeShader(Prismel::RuntimeShader* shader);

    Prismel::RuntimeShader* m_RuntimeShader = nullptr;
    Prismel::Pass* m_ShadowCasterPass = nullptr;
    uint32_t m_ShadowCasterPassIndex = 0;
    std::string m_DeclaredName;
    std::vector<PPtr<Shader>> m_Dependencies;
    bool m_ShaderIsBaked = false;
    bool m_NeedsParse = false;
};

// Registers the shader and material asset classes in place of their
// placeholders; before the classes register (after the scripting classes,
// whose text asset is the shaders' base).
void RegisterShaderClasses();

// Subshaders whose LOD is above the global maximum shader LOD are not used
// (2147483647, no limit, from the start and once InitDefaultTexEnvs has run).
int32_t GetGlobalMaximumShaderLOD();
void SetGlobalMaximumShaderLOD(int32_t lod);

// The built-in error shader ("Internal-ErrorShader.shader" of the built-in
// resources), cached once found; finding it makes its runtime shader the
// default runtime shader. Null (and asked again next time) when absent.
Shader* GetErrorShader();
// The built-in clear shader ("Internal-Clear.shader"), cached once found.
Shader* GetClearShader();
// What shaders that cannot run use, and what a pass whose programs cannot
// run draws with: the error shader's runtime shader (null until found).
Prismel::RuntimeShader* GetDefaultRuntimeShader();
void SetDefaultRuntimeShader(Prismel::RuntimeShader* shader);
// Destroys the default runtime shader (engine graphics shutdown).
void DestroyDefaultRuntimeShader();
// The above, then the default texture bindings.
void CleanupShaders();

// A shader asked for by name from a text: among the dependencies when baked,
// else through the shader name map (the found one recorded in dependencies).
// The found shader is parsed first when it needs it.
Shader* ResolveShaderReference(const char* name, std::vector<PPtr<Shader>>& dependencies, bool isBaked);
// Parses a shader whose runtime shader was dropped. Parses nest through
// fallback and UsePass chains: at most kMaxShaderParseNesting deep, a deeper
// shader is left unparsed (without a runtime shader).
void ParseIfNeeded(Shader* shader);
constexpr int kMaxShaderParseNesting = 32;

// Drops every shader's own runtime shader and parses every text again
// (not the error shader's); every material recomputes its state hashes.
void ReloadAllShaders();

// Shaders whose passes fell back to the error shader while drawing, by the
// runtime shader they own: to take the default runtime shader, or to have
// their subshaders checked again. Instance IDs (0 for a runtime shader no
// shader owns).
void QueueShaderForDefault(const Prismel::RuntimeShader* shader);
void QueueShaderForSubShaderCheck(const Prismel::RuntimeShader* shader);
std::vector<InstanceID>& GetShadersQueuedForDefault();
std::vector<InstanceID>& GetShadersQueuedForSubShaderCheck();
// Once per frame (player loop, camera rendering).
void ProcessQueuedShaders();
