/*
 * Turns shader text into runtime shaders and looks after their lifetime. Parse builds one from the
 * text and takes ownership, while a shader whose text gives none stands on a single shared
 * default, which it must never delete. References to other shaders are resolved during the build
 * and may parse those shaders first, so parsing can nest. Failures met while drawing are only
 * queued by instance ID, and ProcessQueuedShaders applies them later. The shadow caster pass is a
 * pointer into the runtime shader, so it has to be reset or searched again whenever that changes.
 */
#include "Runtime/Shaders/Shader.h"

#include <algorithm>
#include <atomic>
#include <map>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Mono/RememberedScriptPass.h"
#include "Runtime/Resources/BuiltinResourceManager.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Prismel/ParserContext.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"
#include "Runtime/Shaders/Prismel/ShaderDiagnostics.h"
#include "Runtime/Shaders/Prismel/ShaderTags.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/ShaderLanguage.h"
#include "Runtime/Utilities/Word.h"

IMPLEMENT_REGISTER_CLASS(Shader, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(Shader)

namespace
{
// Main thread.
int32_t g_GlobalMaximumShaderLOD = 2147483647;
// Written on the main thread at start-up and clean-up; read also by the
// after-read hook on the loading thread, hence atomic.
std::atomic<Prismel::RuntimeShader*> g_DefaultRuntimeShader{nullptr};
// Cached by the getters on first success and cleared by the destructor of the shader concerned, so
// that neither pointer outlives its object.
Shader* g_ErrorShader = nullptr;
Shader* g_ClearShader = nullptr;
// Both queues hold IDs rather than pointers, because a shader may be deleted between being queued
// and being processed.
std::vector<InstanceID> g_QueuedForDefault;
std::vector<InstanceID> g_QueuedForSubShaderCheck;
// The shader that owns each runtime shader (the queues are filled from
// drawing code, which knows only the runtime shader).
std::map<const Prismel::RuntimeShader*, InstanceID> g_Owners;
// Parses nested through the references of the texts being parsed.
int g_ParseNesting = 0;

constexpr int kShaderLabelLightMode = 0;

// The parser's current shader name survives nested parses.
class ScopedCurrentShaderName
{
public:
    ScopedCurrentShaderName() : m_Saved(Prismel::GetParserContext().currentShaderName) {}
    ~ScopedCurrentShaderName() { Prismel::GetParserContext().currentShaderName = m_Saved; }
    ScopedCurrentShaderName(const ScopedCurrentShaderName&) = delete;
    ScopedCurrentShaderName& operator=(const ScopedCurrentShaderName&) = delete;

private:
    // A copy, not a reference, since a nested parse overwrites the parser's own string.
    std::string m_Saved;
};

Shader* FindBuiltinShader(const char* name)
{
    return static_cast<Shader*>(GetBuiltinResourceManager().GetResource(Shader::kClassID, name));
}

// Without a device, shaders are built for the null renderer instead of failing.
int32_t CurrentRenderer()
{
    const GfxDevice* device = GetGfxDevicePtr();
    return device != nullptr ? device->GetRenderer() : kGfxRendererNull;
}

// The resolver the shader builder calls for Fallback, UsePass and Dependency.
Prismel::ResolvedShader ResolveForBuilder(const char* name, std::vector<int32_t>& ids, bool isBaked)
{
    std::vector<PPtr<Shader>> dependencies;
    dependencies.reserve(ids.size());
    for (int32_t id : ids)
        dependencies.push_back(PPtr<Shader>(id));
    Prismel::ResolvedShader resolved;
    Shader* shader = ResolveShaderReference(name, dependencies, isBaked);
    ids.clear();
    for (const PPtr<Shader>& dependency : dependencies)
        ids.push_back(dependency.GetInstanceID());
    if (shader != nullptr)
    {
        resolved.found = true;
        resolved.runtimeShader = shader->GetRuntimeShader();
    }
    return resolved;
}

// The comma expression installs the resolver while statics are initialised, before a text is
// parsed; the bool exists only to give that call a place to run.
const bool g_ResolverInstalled = (Prismel::SetShaderReferenceResolver(&ResolveForBuilder), true);

// Adds 0 when no owner is recorded for the runtime shader, so the queue grows by one entry in
// every case.
void QueueID(std::vector<InstanceID>& queue, const Prismel::RuntimeShader* shader)
{
    const auto owner = g_Owners.find(shader);
    queue.push_back(shader != nullptr && owner != g_Owners.end() ? owner->second : 0);
}

Shader* LiveShader(InstanceID id)
{
    return PPtr<Shader>(id).Dereference();
}

// Hands out IDs so that callers can look each shader up again and skip those that have gone in the
// meantime.
void CollectShaders(std::vector<InstanceID>& ids)
{
    ids.clear();
    FindInstanceIDsOfType(Shader::kClassID, &ids);
}
}

// A new shader stands on the shared default until its text is parsed. The pass search is skipped
// on the loading thread, as it calls UpdateDerivedState on that shared runtime shader.
Shader::Shader(MemLabelId label, ObjectCreationMode mode) : TextAsset(label, mode)
{
    (void)g_ResolverInstalled;
    if (g_DefaultRuntimeShader == nullptr)
        InitDefaultTexEnvs();
    m_RuntimeShader = g_DefaultRuntimeShader;
    if (mode != kCreateFromLoadingThread)
        FindShadowCasterPass();
}

Shader::~Shader()
{
    if (g_ErrorShader == this)
        g_ErrorShader = nullptr;
    if (g_ClearShader == this)
        g_ClearShader = nullptr;
    // Deleted without the clean-up (a failed load): the own runtime shader
    // goes with the object.
    DropRuntimeShader();
}

template<class TransferFunction>
void Shader::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Dependencies, "m_Dependencies");
    transfer.Transfer(m_ShaderIsBaked, "m_ShaderIsBaked");
    // Pads after the bool so that whatever follows starts aligned.
    transfer.Align();
}

// Takes ownership without freeing what was held before, so callers drop that first. The default is
// not recorded, since many shaders may stand on it and it can't name one owner.
void Shader::SetRuntimeShader(Prismel::RuntimeShader* shader)
{
    m_RuntimeShader = shader;
    if (shader != nullptr && shader != g_DefaultRuntimeShader)
        g_Owners[shader] = GetInstanceID();
}

// Frees only a runtime shader of its own; on the shared default it does nothing and the pointer
// stays set. It doesn't touch m_ShadowCasterPass, so a caller that keeps the shader in use must
// reset that.
void Shader::DropRuntimeShader()
{
    if (m_RuntimeShader != nullptr && m_RuntimeShader != g_DefaultRuntimeShader)
    {
        // The remembered pass and the owner entry are cleared before the delete, so that neither
        // refers to freed memory.
        ClearRememberedScriptPassOf(GetInstanceID());
        g_Owners.erase(m_RuntimeShader);
        delete m_RuntimeShader;
        m_RuntimeShader = nullptr;
    }
}

void Shader::UseDefaultRuntimeShader()
{
    DropRuntimeShader();
    m_RuntimeShader = g_DefaultRuntimeShader;
    m_ShadowCasterPass = nullptr;
    m_ShadowCasterPassIndex = 0;
}

// Frees the runtime shader but keeps the text, so ParseIfNeeded can build it again. A shader on
// the default has nothing of its own to free and is left unmarked.
void Shader::Unload()
{
    if (m_RuntimeShader == g_DefaultRuntimeShader)
        return;
    DropRuntimeShader();
    m_ShadowCasterPass = nullptr;
    m_ShadowCasterPassIndex = 0;
    m_NeedsParse = true;
}

// The destructor drops again, which is then harmless because the pointer is already null.
void Shader::CleanupBeforeDelete()
{
    DropRuntimeShader();
    Super::CleanupBeforeDelete();
}

void Shader::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    Parse(m_Script.data(), m_Script.size());
    FindShadowCasterPass();
}

void Shader::OnAfterLoadThreaded()
{
    Super::OnAfterLoadThreaded();
    PrepareAfterRead();
}

// Swaps the default for null and marks the shader unparsed. If another shader refers to it before
// its own OnAfterLoad, ParseIfNeeded then builds it on the spot instead of the referrer getting
// the default.
void Shader::PrepareAfterRead()
{
    if (m_RuntimeShader != nullptr && m_RuntimeShader == g_DefaultRuntimeShader)
    {
        m_RuntimeShader = nullptr;
        m_ShadowCasterPass = nullptr;
        m_ShadowCasterPassIndex = 0;
        m_NeedsParse = true;
    }
}

// Returns false when the new text left the shader on the default runtime shader.
bool Shader::SetScriptText(const std::string& text)
{
    TextAsset::SetScriptText(text, false);
    m_ShadowCasterPass = nullptr;
    m_ShadowCasterPassIndex = 0;
    Parse(m_Script.data(), m_Script.size());
    FindShadowCasterPass();
    return IsSupported();
}

void Shader::Parse(const char* text, size_t length)
{
    // Cleared before the build so that a cycle ends. If A falls back to B and B to A, parsing A
    // parses B, which finds A already marked as parsed and sees it without a runtime shader.
    m_NeedsParse = false;
    DropRuntimeShader();
    // The drop leaves a pointer to the default in place; this removes it, so that nested parses
    // don't take the default for this shader's own result.
    m_RuntimeShader = nullptr;

    std::vector<int32_t> ids;
    for (const PPtr<Shader>& dependency : m_Dependencies)
        ids.push_back(dependency.GetInstanceID());
    Prismel::ParserShader* parsed = nullptr;
    ShaderDiagnostics diagnostics;
    Prismel::RuntimeShader* built =
        Prismel::ParseAndBuildShader(text, length, ids, m_ShaderIsBaked, &parsed, &diagnostics, CurrentRenderer());
    // The build may have added references to the list, so it replaces the old one.
    m_Dependencies.clear();
    for (int32_t id : ids)
        m_Dependencies.push_back(PPtr<Shader>(id));
    SetRuntimeShader(built);
    delete parsed;
    m_ShadowCasterPass = nullptr;
    m_ShadowCasterPassIndex = 0;
    // Read right after the build, before another parse can change it. Parses nested inside the
    // build have restored it through ScopedCurrentShaderName.
    m_DeclaredName = Prismel::GetParserContext().currentShaderName;

    const Prismel::RuntimeShader* defaultShader = g_DefaultRuntimeShader;
    // Both lists must hold at least one subshader, or the clamps below would have no valid range.
    // With two subshaders an active index of 5 becomes 1 and an index of -1 becomes 0.
    if (!GetGraphicsCaps().hasFixedFunction && m_RuntimeShader != nullptr && defaultShader != nullptr &&
        !m_RuntimeShader->subshaders.empty() && !defaultShader->subshaders.empty())
    {
        Prismel::SubShader& active = *m_RuntimeShader->subshaders[static_cast<size_t>(
            std::clamp<int32_t>(m_RuntimeShader->activeSubShader, 0, int32_t(m_RuntimeShader->subshaders.size()) - 1))];
        const Prismel::SubShader& fallback = *defaultShader->subshaders[static_cast<size_t>(std::clamp<int32_t>(
            defaultShader->activeSubShader, 0, int32_t(defaultShader->subshaders.size()) - 1))];
        if (active.insertDefaultPass && !fallback.passes.empty())
        {
            PrintConsole("WARNING: Shader ");
            PrintConsole("Unsupported: '%s' - Inserting default pass.\n", m_DeclaredName.c_str());
            active.InsertPassAtFront(fallback.passes[0]);
        }
    }
    // If there is no default yet either, as when the error shader itself is parsed first, the
    // pointer stays null.
    if (m_RuntimeShader == nullptr)
    {
        PrintConsole("WARNING: Shader ");
        PrintConsole("Unsupported: '%s' - Setting to default shader.\n", m_DeclaredName.c_str());
        m_RuntimeShader = g_DefaultRuntimeShader;
    }
}

// Takes the first match over all subshaders in order, not just the active one. The stored index
// counts within the subshader where the pass was found.
void Shader::FindShadowCasterPass()
{
    m_ShadowCasterPass = nullptr;
    m_ShadowCasterPassIndex = 0;
    if (m_RuntimeShader == nullptr)
        return;
    m_RuntimeShader->UpdateDerivedState();
    for (Prismel::SubShader* subShader : m_RuntimeShader->subshaders)
    {
        // The smaller of the two counts limits the walk, and a negative passCount counts as 0:
        // three passes with a passCount of 2 give 2, with -1 none.
        const size_t count = std::min(subShader->passes.size(), static_cast<size_t>(std::max(subShader->passCount, 0)));
        for (size_t i = 0; i < count; ++i)
        {
            Prismel::Pass* pass = subShader->passes[i];
            const auto tag = pass->tags.find(kShaderLabelLightMode);
            if (tag != pass->tags.end() && StrICmp(Prismel::GetShaderTagName(tag->second).c_str(), "SHADOWCASTER") == 0)
            {
                m_ShadowCasterPass = pass;
                m_ShadowCasterPassIndex = static_cast<uint32_t>(i);
                return;
            }
        }
    }
}

// Compares pointers only, so a shader waiting for its parse, with a null runtime shader, counts as
// supported while a default exists. Check for null before using the runtime shader.
bool Shader::IsSupported() const
{
    return m_RuntimeShader != g_DefaultRuntimeShader;
}

int Shader::GetActiveSubShaderIndex() const
{
    return m_RuntimeShader != nullptr ? m_RuntimeShader->activeSubShader : 0;
}

// An index out of range or a missing runtime shader gives null and applies nothing.
const ChannelAssignments* Shader::SetPass(int subShaderIndex, int passIndex, uint32_t stateKey,
                                          const Prismel::PropertySheet* sheet, const GlobalShaderState& globals)
{
    if (m_RuntimeShader == nullptr || subShaderIndex < 0 ||
        static_cast<size_t>(subShaderIndex) >= m_RuntimeShader->subshaders.size())
        return nullptr;
    Prismel::SubShader& subShader = *m_RuntimeShader->subshaders[static_cast<size_t>(subShaderIndex)];
    if (passIndex < 0 || static_cast<size_t>(passIndex) >= subShader.passes.size())
        return nullptr;
    return subShader.passes[static_cast<size_t>(passIndex)]->ApplyPass(stateKey, sheet, globals, m_RuntimeShader,
                                                                       passIndex);
}

// Prefers the subshader's own caster pass and otherwise uses the one FindShadowCasterPass found,
// which may lie in another subshader. The index is 0 whenever null is returned, so test the
// pointer and not the index.
Prismel::Pass* Shader::GetShadowCasterPassToUse(int subShaderIndex, uint32_t* outPassIndex) const
{
    if (outPassIndex != nullptr)
        *outPassIndex = 0;
    if (m_RuntimeShader == nullptr || subShaderIndex < 0 ||
        static_cast<size_t>(subShaderIndex) >= m_RuntimeShader->subshaders.size())
        return nullptr;
    const Prismel::SubShader& subShader = *m_RuntimeShader->subshaders[static_cast<size_t>(subShaderIndex)];
    if (!subShader.castsShadows)
        return nullptr;
    if (subShader.shadowCasterPass >= 0 && static_cast<size_t>(subShader.shadowCasterPass) < subShader.passes.size())
    {
        if (outPassIndex != nullptr)
            *outPassIndex = static_cast<uint32_t>(subShader.shadowCasterPass);
        return subShader.passes[static_cast<size_t>(subShader.shadowCasterPass)];
    }
    if (outPassIndex != nullptr && m_ShadowCasterPass != nullptr)
        *outPassIndex = m_ShadowCasterPassIndex;
    return m_ShadowCasterPass;
}

// Returns the first subshader holding exactly this tag and value, or -1, which is also the answer
// without a runtime shader.
int Shader::GetSubShaderWithTagValue(int32_t tagId, int32_t valueId) const
{
    if (m_RuntimeShader == nullptr)
        return -1;
    for (size_t i = 0; i < m_RuntimeShader->subshaders.size(); ++i)
    {
        const auto& tags = m_RuntimeShader->subshaders[i]->tags;
        const auto found = tags.find(tagId);
        if (found != tags.end() && found->second == valueId)
            return static_cast<int>(i);
    }
    return -1;
}

// Mode 1 disables batching at all times and mode 2 only during a fade: a lodFade of 0.5 gives
// true, 0 gives false. Other modes leave batching on.
bool Shader::GetDisableBatching(float lodFade) const
{
    if (m_RuntimeShader == nullptr)
        return false;
    if (m_RuntimeShader->batchingMode == 1)
        return true;
    if (m_RuntimeShader->batchingMode == 2)
        return lodFade != 0.0f;
    return false;
}

Prismel::PropertySheet* Shader::CreatePropertySheet() const
{
    return m_RuntimeShader != nullptr ? m_RuntimeShader->CreatePropertySheet() : nullptr;
}

// Two steps: the runtime shader turns the label into a shader name, then that name is resolved.
// The second step can parse the shader found and, when not baked, append it to m_Dependencies.
Shader* Shader::GetDependency(const char* name)
{
    if (m_RuntimeShader == nullptr || name == nullptr)
        return nullptr;
    const char* shaderName = m_RuntimeShader->FindDependency(name);
    if (shaderName == nullptr || shaderName[0] == '\0')
        return nullptr;
    return ResolveShaderReference(shaderName, m_Dependencies, m_ShaderIsBaked);
}

// ---- process-wide

int32_t GetGlobalMaximumShaderLOD()
{
    return g_GlobalMaximumShaderLOD;
}

void SetGlobalMaximumShaderLOD(int32_t lod)
{
    g_GlobalMaximumShaderLOD = lod;
}

Shader* GetErrorShader()
{
    // A failed lookup is not remembered, so the next call tries again. The first success also
    // makes this shader's runtime shader the shared default.
    if (g_ErrorShader == nullptr)
    {
        g_ErrorShader = FindBuiltinShader("Internal-ErrorShader.shader");
        if (g_ErrorShader != nullptr)
            g_DefaultRuntimeShader = g_ErrorShader->GetRuntimeShader();
    }
    return g_ErrorShader;
}

Shader* GetClearShader()
{
    if (g_ClearShader == nullptr)
        g_ClearShader = FindBuiltinShader("Internal-Clear.shader");
    return g_ClearShader;
}

Prismel::RuntimeShader* GetDefaultRuntimeShader()
{
    return g_DefaultRuntimeShader;
}

void SetDefaultRuntimeShader(Prismel::RuntimeShader* shader)
{
    g_DefaultRuntimeShader = shader;
}

// The order matters: first detach the shaders that use the default, then clear the global, then
// free the memory.
void DestroyDefaultRuntimeShader()
{
    Prismel::RuntimeShader* shader = g_DefaultRuntimeShader;
    // Shaders that stand on it forget it first; the error shader owned it.
    std::vector<InstanceID> ids;
    CollectShaders(ids);
    for (InstanceID id : ids)
    {
        Shader* live = dynamic_cast<Shader*>(FindLoadedObject(id));
        // PrepareAfterRead compares with the global default, so this loop must finish before the
        // global is set to null.
        if (live != nullptr && live->GetRuntimeShader() == shader && shader != nullptr)
            live->PrepareAfterRead();
    }
    g_DefaultRuntimeShader = nullptr;
    if (shader != nullptr)
    {
        ClearRememberedScriptPass();
        g_Owners.erase(shader);
        delete shader;
    }
}

void CleanupShaders()
{
    DestroyDefaultRuntimeShader();
    CleanupDefaultTexEnvs();
}

// A baked shader searches only its own dependency list; otherwise the name map is asked and the
// result is added to the list once. Either way the shader returned has been offered for parsing,
// though the nesting limit can leave it unparsed.
Shader* ResolveShaderReference(const char* name, std::vector<PPtr<Shader>>& dependencies, bool isBaked)
{
    if (name == nullptr)
        return nullptr;
    Shader* result = nullptr;
    {
        // Parsing a dependency changes the parser's current name; the referrer's name is put back
        // when this block ends.
        ScopedCurrentShaderName saved;
        if (isBaked)
        {
            const char* current = GetCurrentBuiltinShaderName(name);
            // The list may grow while a dependency is parsed: walk by index.
            for (size_t i = 0; i < dependencies.size() && result == nullptr; ++i)
            {
                Shader* shader = dependencies[i].Dereference();
                if (shader == nullptr)
                    continue;
                // The declared name is set only by a parse, so it can't be compared before this. A
                // reference to "Diffuse" also accepts a dependency that declares "Legacy
                // Shaders/Diffuse".
                ParseIfNeeded(shader);
                if (shader->GetDeclaredName() == name || (current != nullptr && shader->GetDeclaredName() == current))
                    result = shader;
            }
        }
        else if (ScriptMapper* mapper = GetScriptMapperPtr())
        {
            result = mapper->FindShader(name);
        }
    }
    if (result != nullptr)
    {
        ParseIfNeeded(result);
        if (!isBaked && std::find(dependencies.begin(), dependencies.end(), PPtr<Shader>(result)) == dependencies.end())
            dependencies.push_back(PPtr<Shader>(result));
    }
    return result;
}

void ParseIfNeeded(Shader* shader)
{
    if (shader == nullptr || !shader->NeedsParse())
        return;
    // A chain of unparsed fallbacks nests one parse per link: deeper than the
    // limit the shader stays unparsed, which its referrer sees as a shader
    // without a runtime shader. A cycle ends at the cleared flag.
    if (g_ParseNesting >= kMaxShaderParseNesting)
        return;
    ScopedCurrentShaderName saved;
    // Only parses started here are counted; a direct call to Parse, as in OnAfterLoad, adds
    // nothing to the depth.
    ++g_ParseNesting;
    const std::string& text = shader->GetScriptText();
    shader->Parse(text.data(), text.size());
    shader->FindShadowCasterPass();
    --g_ParseNesting;
}

// All shaders are unloaded before the first is parsed, so a reference met during parsing is built
// anew rather than taken from an old runtime shader.
void ReloadAllShaders()
{
    std::vector<InstanceID> ids;
    CollectShaders(ids);
    for (InstanceID id : ids)
        if (Shader* shader = dynamic_cast<Shader*>(FindLoadedObject(id)))
            shader->Unload();
    for (InstanceID id : ids)
    {
        Shader* shader = dynamic_cast<Shader*>(FindLoadedObject(id));
        // The error shader is not parsed again, because the other shaders stand on its runtime
        // shader as the default.
        if (shader == nullptr || shader == g_ErrorShader)
            continue;
        const std::string& text = shader->GetScriptText();
        shader->Parse(text.data(), text.size());
        shader->FindShadowCasterPass();
    }
    Orvex::Material::MarkAllStateDirty();
}

// Only records the request. The runtime shader may be in use by the drawing code that calls this,
// and switching to the default would delete it.
void QueueShaderForDefault(const Prismel::RuntimeShader* shader)
{
    QueueID(g_QueuedForDefault, shader);
}

void QueueShaderForSubShaderCheck(const Prismel::RuntimeShader* shader)
{
    QueueID(g_QueuedForSubShaderCheck, shader);
}

std::vector<InstanceID>& GetShadersQueuedForDefault()
{
    return g_QueuedForDefault;
}

std::vector<InstanceID>& GetShadersQueuedForSubShaderCheck()
{
    return g_QueuedForSubShaderCheck;
}

void ProcessQueuedShaders()
{
    if (g_QueuedForDefault.empty() && g_QueuedForSubShaderCheck.empty())
        return;
    // This queue goes first because it can feed the other: a shader left with no subshaders is
    // moved to the default within the same call.
    for (InstanceID id : g_QueuedForSubShaderCheck)
    {
        Shader* shader = LiveShader(id);
        // A shader that lost its runtime shader since it was queued waits for
        // its parse.
        if (shader == nullptr || shader->GetRuntimeShader() == nullptr || !shader->IsSupported())
            continue;
        shader->GetRuntimeShader()->RemoveUnsupportedSubShaders();
        if (shader->GetRuntimeShader()->subshaders.empty())
            g_QueuedForDefault.push_back(id);
    }
    // Swapping with an empty vector also releases the storage, which clear would keep.
    std::vector<InstanceID>().swap(g_QueuedForSubShaderCheck);
    for (size_t i = 0; i < g_QueuedForDefault.size(); ++i)
    {
        Shader* shader = LiveShader(g_QueuedForDefault[i]);
        // An ID queued twice is handled once, since after the first switch the shader no longer
        // counts as supported.
        if (shader == nullptr || !shader->IsSupported())
            continue;
        shader->UseDefaultRuntimeShader();
    }
    std::vector<InstanceID>().swap(g_QueuedForDefault);
}
