/*
 * Holds a material's values in two places: saved properties, which are serialized, and a runtime
 * property sheet made by the shader and filled from them. BuildProperties makes the sheet and
 * refreshes two values derived from it, the shadow caster hash and the state key. A setter marks
 * these stale when they depend on the changed property. The pass methods build a sheet if there is
 * none, refresh stale values, merge the material's keywords into the global set for the call and
 * hand sheet and key to the shader or pass. Two shared materials are cached in globals.
 */
#include "Runtime/Shaders/Material.h"

#include <algorithm>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Shaders/OrvexPropertySheet.h"
#include "Runtime/Textures/Texture.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"
#include "Runtime/Shaders/Prismel/ShaderTags.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Utilities/CRC32.h"

namespace Orvex
{
// Passed to the class registration below, so that no cached pointer outlives the materials at
// clean-up.
void ForgetCachedMaterialsAtCleanup()
{
    Material::ForgetCachedMaterials();
}

IMPLEMENT_REGISTER_CLASS(Material, nullptr, nullptr, &ForgetCachedMaterialsAtCleanup)
IMPLEMENT_OBJECT_SERIALIZE(Material)

namespace
{
// Main thread.
Material* g_DefaultMaterial = nullptr;
Material* g_ShaderlessMaterial = nullptr;

constexpr uint32_t kEngineHiddenObject = 61;
constexpr int kProceduralMaterialClassID = 185;

// The device's keyword state for one pass: the material's keywords ORed into
// the global set, the previous set restored on every exit.
class ScopedMaterialKeywords
{
public:
    // m_Saved is copied in the initialiser list, before the body changes the set. A global word of
    // binary 01 and a material word of binary 10 give 11 during the pass and 01 again afterwards.
    ScopedMaterialKeywords(GlobalShaderState& globals, const ShaderKeywordSet& keywords)
        : m_Globals(globals), m_Saved(globals.globalKeywords)
    {
        // The clamp limits the loop to words 0 and 1 whatever the count says. With the highest
        // registered keyword at index 70 the count is 70 / 64 + 1 = 2, so both words are merged.
        const int words = std::clamp(GetShaderKeywordWordCount(), 0, 2);
        for (int i = 0; i < words; ++i)
            globals.globalKeywords.words[i] |= keywords.words[i];
    }
    // Puts back the whole set, so any other change made to the global keywords while the scope is
    // open is undone too.
    ~ScopedMaterialKeywords() { m_Globals.globalKeywords = m_Saved; }
    ScopedMaterialKeywords(const ScopedMaterialKeywords&) = delete;
    ScopedMaterialKeywords& operator=(const ScopedMaterialKeywords&) = delete;

private:
    GlobalShaderState& m_Globals;
    ShaderKeywordSet m_Saved;
};

// Without a device nothing is counted, and the caller carries on.
void CountSetPass()
{
    if (GfxDevice* device = GetGfxDevicePtr())
        device->AddSetPassCall();
}

const Prismel::SubShader* ActiveSubShader(const Prismel::RuntimeShader* shader)
{
    // The empty case has to leave here: size() - 1 below would wrap around to a huge index.
    if (shader == nullptr || shader->subshaders.empty())
        return nullptr;
    // Clamps the index at both ends. With three subshaders, -1 selects entry 0 and 7 selects entry
    // 2.
    const size_t active = static_cast<size_t>(std::max(shader->activeSubShader, 0));
    return shader->subshaders[std::min(active, shader->subshaders.size() - 1)];
}
}

Material::Material(MemLabelId label, ObjectCreationMode mode) : NamedObject(label, mode)
{
}

Material::~Material()
{
    // Drops this material's reference to the sheet, then clears whichever cache points here, so
    // that the next request makes a new material instead of returning a dangling pointer.
    ReleaseRuntimeSheet();
    if (g_DefaultMaterial == this)
        g_DefaultMaterial = nullptr;
    if (g_ShaderlessMaterial == this)
        g_ShaderlessMaterial = nullptr;
}

template<class TransferFunction>
void Material::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(6);
    if constexpr (TransferFunction::IsWriting())
    {
        // A material without a sheet may not have received the shader's defaults yet, as
        // BuildProperties is what normally adds them. Adding them here writes those properties
        // too. This uses the assigned shader alone, never the error shader, whose properties do
        // not belong in the data.
        if (m_Sheet == nullptr)
            if (Shader* shader = m_Shader.Dereference())
                if (Prismel::RuntimeShader* runtime = shader->GetRuntimeShader())
                    if (runtime->defaultProperties != nullptr)
                        m_SavedProperties.AddMissingFromShader(*runtime->defaultProperties);
    }
    transfer.Transfer(m_Shader, "m_Shader");
    transfer.Transfer(m_ShaderKeywords, "m_ShaderKeywords");
    transfer.Align();
    transfer.Transfer(m_LightmapFlags, "m_LightmapFlags");
    transfer.Transfer(m_CustomRenderQueue, "m_CustomRenderQueue");

    // The tags travel as texts (ids are the running process's).
    std::map<std::string, std::string> tagTexts;
    if constexpr (TransferFunction::IsWriting())
        for (const auto& tag : m_Tags)
            tagTexts.emplace(Prismel::GetShaderTagName(tag.first), Prismel::GetShaderTagName(tag.second));
    transfer.Transfer(tagTexts, "stringTagMap");
    if constexpr (TransferFunction::IsReading())
    {
        // Tags held before the read are dropped, so the result is just what was read. Both key and
        // value texts are turned into ids of this process.
        m_Tags.clear();
        for (const auto& tag : tagTexts)
            m_Tags[Prismel::GetShaderTagID(tag.first)] = Prismel::GetShaderTagID(tag.second);
    }
    transfer.Transfer(m_SavedProperties, "m_SavedProperties");
}

// ---- creation

Material* Material::NewMaterial(uint32_t hideFlags)
{
    // Reset and OnAfterLoad are called by hand because a produced object has not been through
    // loading. Both may build a sheet from whatever GetShader returns, so a caller that changes
    // the shader afterwards has to call BuildProperties again.
    Material* material =
        static_cast<Material*>(Object::Produce(Material::kClassID, 0, kMemBaseObject, kCreateDefault));
    material->Reset();
    material->OnAfterLoad(4);
    material->SetHideFlags(hideFlags);
    return material;
}

Material* Material::CreateMaterial(Shader* shader, uint32_t hideFlags)
{
    Material* material = NewMaterial(hideFlags);
    // The name comes from the shader argument. With null the name is left alone and the stored
    // pointer becomes null, so BuildProperties works with the error shader that GetShader falls
    // back to.
    if (shader != nullptr)
        material->SetName(shader->GetName());
    material->m_Shader = PPtr<Shader>(shader);
    material->BuildProperties();
    return material;
}

Material* Material::CreateMaterialFromShaderText(const std::string& text, uint32_t hideFlags)
{
    Shader* shader = static_cast<Shader*>(Object::Produce(Shader::kClassID, 0, kMemBaseObject, kCreateDefault));
    shader->Reset();
    shader->SetHideFlags(hideFlags);
    // The text is set before OnAfterLoad so that the load step finds it. Shader and material get
    // the same hide flags.
    shader->SetScript(text);
    shader->OnAfterLoad(4);
    return CreateMaterial(shader, hideFlags);
}

Material* Material::CreateMaterialCopy(const Material& source, uint32_t hideFlags)
{
    Material* material = NewMaterial(hideFlags);
    material->SetName(source.GetName());
    // Name, shader and saved values are taken from the source. The sheet is not copied but built
    // anew from them, and keywords, tags and render queue stay as NewMaterial left them.
    material->m_Shader = source.m_Shader;
    material->m_SavedProperties.AddMissingFrom(source.m_SavedProperties);
    material->BuildProperties();
    return material;
}

Material* Material::GetDefaultMaterial()
{
    if (g_DefaultMaterial == nullptr)
    {
        ScriptMapper* mapper = GetScriptMapperPtr();
        // Without a mapper, or when the mapper has no such shader, the error shader is used. That
        // result is cached like any other, so a "Standard" shader that turns up later does not
        // replace it.
        Shader* shader = mapper != nullptr ? mapper->FindShader("Standard") : nullptr;
        if (shader == nullptr)
            shader = GetErrorShader();
        g_DefaultMaterial = CreateMaterial(shader, kEngineHiddenObject);
    }
    return g_DefaultMaterial;
}

Material* Material::GetShaderlessMaterial()
{
    // Made on first use and kept until the material is destroyed or the caches are forgotten.
    if (g_ShaderlessMaterial == nullptr)
        g_ShaderlessMaterial = NewMaterial(kEngineHiddenObject);
    return g_ShaderlessMaterial;
}

// Clears the pointers without destroying the materials; a later request creates new ones.
void Material::ForgetCachedMaterials()
{
    g_DefaultMaterial = nullptr;
    g_ShaderlessMaterial = nullptr;
}

void Material::MarkAllStateDirty()
{
    // Only flags are set here. Each material recomputes its hash and key when a pass is next set
    // with it, so the cost falls on the materials that are drawn.
    std::vector<Object*> materials;
    FindObjectsOfType(Material::kClassID, &materials);
    for (Object* object : materials)
        static_cast<Material*>(object)->m_StateDirty = true;
}

// ---- object operations

void Material::CleanupBeforeDelete()
{
    // The sheet is reference counted, so another holder may keep it after this material has gone.
    // Its textures are therefore detached here and not left to the destructor's release.
    if (m_Sheet != nullptr)
        m_Sheet->DetachTextures();
    Super::CleanupBeforeDelete();
}

void Material::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    // The keyword text is what gets stored; the set is derived from it. It must be parsed before
    // BuildProperties, which hashes the shadow caster's program with m_KeywordSet.
    ParseShaderKeywords(m_ShaderKeywords.c_str(), m_KeywordSet);
    ReleaseRuntimeSheet();
    BuildProperties();
}

void Material::Reset()
{
    Super::Reset();
    // A negative value means no custom queue, so GetActualRenderQueue asks the shader.
    m_CustomRenderQueue = -1;
    ReleaseRuntimeSheet();
    m_SavedProperties.m_TexEnvs.clear();
    m_SavedProperties.m_Floats.clear();
    m_SavedProperties.m_Colors.clear();
    Shader* shader = GetShader();
    // Stores the resolved shader. If the old pointer led to nothing, the material now refers to
    // the error shader itself, no longer falling back to it at each look-up.
    m_Shader = PPtr<Shader>(shader);
    if (shader == nullptr)
        return;
    // The keyword text survives a reset, and the set is parsed from it again before the hashes are
    // computed.
    ParseShaderKeywords(m_ShaderKeywords.c_str(), m_KeywordSet);
    BuildProperties();
}

size_t Material::GetRuntimeMemorySize() const
{
    return Super::GetRuntimeMemorySize() + (m_Sheet != nullptr ? m_Sheet->GetMemorySize() : 0);
}

// Gives up one reference; the sheet lives on if someone else holds another. Clearing the pointer
// makes a second call harmless, which matters because OnAfterLoad and Reset release before
// BuildProperties does so again.
void Material::ReleaseRuntimeSheet()
{
    if (m_Sheet != nullptr)
    {
        ThreadSharedObject::Release(m_Sheet, kMemShader);
        m_Sheet = nullptr;
    }
}

// ---- shader and queue

Shader* Material::GetShader() const
{
    // Falls back to the error shader when the pointer is unset or its object cannot be found.
    // Methods that use m_Shader directly skip this fallback on purpose of their result: they see
    // null in that case.
    if (Shader* shader = m_Shader.Dereference())
        return shader;
    return GetErrorShader();
}

void Material::SetShader(Shader* shader)
{
    // Saved values are kept, so properties the new shader shares with the old one retain their
    // values. With null the pointer changes but the sheet is not rebuilt.
    m_Shader = PPtr<Shader>(shader);
    if (shader != nullptr)
        BuildProperties();
}

int Material::GetActualRenderQueue() const
{
    // Zero counts as a custom queue. With -1 the shader's queue is used, or 2000 when there is no
    // runtime shader.
    if (m_CustomRenderQueue >= 0)
        return m_CustomRenderQueue;
    const Shader* shader = GetShader();
    const Prismel::RuntimeShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
    return runtime != nullptr ? runtime->queue : 2000;
}

int Material::GetPassCount() const
{
    // Counts the passes of the active subshader alone; 0 when there is none.
    const Shader* shader = GetShader();
    const Prismel::SubShader* active = ActiveSubShader(shader != nullptr ? shader->GetRuntimeShader() : nullptr);
    return active != nullptr ? active->passCount : 0;
}

// ---- sheet and hashes

void Material::BuildProperties()
{
    // The old sheet goes first, so every early return below leaves m_Sheet null, which other
    // methods read as "not built". Values set on the sheet alone, such as matrices, are lost here.
    ReleaseRuntimeSheet();
    Shader* shader = GetShader();
    Prismel::RuntimeShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
    if (runtime == nullptr)
        return;
    m_Sheet = shader->CreatePropertySheet();
    if (m_Sheet == nullptr)
        return;
    m_Sheet->SetOwnerMaterial(this);
    // Defaults have to be added before the saved values are applied, so that the sheet gets one
    // complete set. Entries already saved keep their values.
    if (runtime->defaultProperties != nullptr)
        m_SavedProperties.AddMissingFromShader(*runtime->defaultProperties);
    m_SavedProperties.ApplyToPropertySheet(*m_Sheet);
    // Comes last because both derived values are read from the filled sheet.
    UpdateStateHashes();
}

void Material::UpdateStateHashes()
{
    // All three are reset before any return, so a material without an assigned shader ends with
    // zero values and is not dirty. Otherwise each pass would try the refresh again.
    m_ShadowCasterHash = 0;
    m_StateKey = 0;
    m_StateDirty = false;
    // Reads the assigned shader, not GetShader: a material drawn with the error shader keeps the
    // key 0.
    Shader* shader = m_Shader.Dereference();
    if (shader == nullptr || m_Sheet == nullptr || shader->GetRuntimeShader() == nullptr)
        return;
    Prismel::RuntimeShader* runtime = shader->GetRuntimeShader();
    const GlobalShaderState& globals = GetGlobalShaderState();
    // The hash covers the keywords as well as the sheet, which is why KeywordsChanged marks the
    // state dirty.
    if (Prismel::Pass* caster = shader->GetShadowCasterPass())
        m_ShadowCasterHash = caster->ComputeProgramHash(m_KeywordSet, m_Sheet, globals, runtime);
    m_StateKey = Prismel::ComputeStateKey(runtime->stateProperties, m_Sheet, globals);
    // Needs the key computed just above, so the order of the two calls matters.
    runtime->PrepareStateObjects(m_StateKey, m_Sheet, globals);
}

Prismel::PropertySheet* Material::EnsureSheet()
{
    // Null while the shader has no runtime shader: only saved values change.
    if (m_Sheet == nullptr)
        BuildProperties();
    return m_Sheet;
}

// Marks the state dirty only if the property feeds the shadow caster's program or the render
// state. Changing, say, a tint that neither uses costs no refresh, since the pass reads its value
// from the sheet anyway.
void Material::PropertyChanged(int id)
{
    Shader* shader = m_Shader.Dereference();
    if (shader == nullptr || m_Sheet == nullptr || shader->GetRuntimeShader() == nullptr)
        return;
    if (const Prismel::Pass* caster = shader->GetShadowCasterPass())
        if (caster->usage.ids.count(id) != 0)
        {
            m_StateDirty = true;
            return;
        }
    const std::vector<int32_t>& state = shader->GetRuntimeShader()->stateProperties;
    if (std::find(state.begin(), state.end(), id) != state.end())
        m_StateDirty = true;
}

// ---- values

void Material::SetFloat(int id, float value)
{
    // Only an existing saved entry is updated; an id the material does not know adds none. The
    // saved number stays as the caller gave it, while the sheet gets the converted one.
    const auto saved = m_SavedProperties.m_Floats.find(FastPropertyName(id));
    if (saved != m_SavedProperties.m_Floats.end())
        saved->second = value;
    if (Prismel::PropertySheet* sheet = EnsureSheet())
        sheet->SetFloat(id, IsLinearColorSpace() && sheet->IsColorProperty(id) ? GammaToLinearSpace(value) : value);
    // Follows the sheet update, because EnsureSheet may have just rebuilt the sheet and cleared
    // the dirty flag from the older value.
    PropertyChanged(id);
}

void Material::SetColor(int id, const ColorRGBAf& color)
{
    const auto saved = m_SavedProperties.m_Colors.find(FastPropertyName(id));
    if (saved != m_SavedProperties.m_Colors.end())
        saved->second = color;
    if (Prismel::PropertySheet* sheet = EnsureSheet())
    {
        // Conversion applies only in linear colour space and only to properties the sheet lists as
        // colours; a plain vector goes in unchanged.
        const ColorRGBAf value = IsLinearColorSpace() && sheet->IsColorProperty(id) ? GammaToLinearSpace(color) : color;
        sheet->SetVector(id, Vector4f(value.r, value.g, value.b, value.a));
    }
    PropertyChanged(id);
}

void Material::SetColorComponent(int id, int index, float value)
{
    // Components are 0 to 3 for r, g, b and a. Any other index is ignored, as it would write
    // outside the colour.
    if (index < 0 || index > 3)
        return;
    const auto saved = m_SavedProperties.m_Colors.find(FastPropertyName(id));
    if (saved != m_SavedProperties.m_Colors.end())
        saved->second.GetPtr()[index] = value;
    if (Prismel::PropertySheet* sheet = EnsureSheet())
    {
        const bool linear = IsLinearColorSpace() && sheet->IsColorProperty(id);
        sheet->SetVectorComponent(id, index, linear ? GammaToLinearSpace(value) : value);
    }
    PropertyChanged(id);
}

void Material::SetMatrix(int id, const Matrix4x4f& matrix)
{
    // Matrices go to the sheet alone. No saved entry is written here, so a rebuilt sheet does not
    // get the value back.
    if (Prismel::PropertySheet* sheet = EnsureSheet())
        sheet->SetMatrix(id, matrix);
    PropertyChanged(id);
}

void Material::SetTexture(int id, Texture* texture)
{
    const auto saved = m_SavedProperties.m_TexEnvs.find(FastPropertyName(id));
    if (saved != m_SavedProperties.m_TexEnvs.end())
        saved->second.m_Texture = PPtr<Texture>(texture);
    // The sheet is touched only when the assigned shader has a runtime shader. A material showing
    // the error shader changes its saved entry alone, and the texture is applied when a sheet is
    // next built.
    Shader* shader = m_Shader.Dereference();
    if (shader != nullptr && shader->GetRuntimeShader() != nullptr)
        if (Prismel::PropertySheet* sheet = EnsureSheet())
            sheet->SetTexture(id, texture);
    PropertyChanged(id);
}

void Material::SetTextureOffset(int id, const Vector2f& offset)
{
    const auto saved = m_SavedProperties.m_TexEnvs.find(FastPropertyName(id));
    if (saved != m_SavedProperties.m_TexEnvs.end())
        saved->second.m_Offset = offset;
    if (Prismel::PropertySheet* sheet = EnsureSheet())
        sheet->SetTextureOffset(id, offset.x, offset.y);
    PropertyChanged(id);
}

void Material::SetTextureScale(int id, const Vector2f& scale)
{
    const auto saved = m_SavedProperties.m_TexEnvs.find(FastPropertyName(id));
    if (saved != m_SavedProperties.m_TexEnvs.end())
        saved->second.m_Scale = scale;
    if (Prismel::PropertySheet* sheet = EnsureSheet())
        sheet->SetTextureScale(id, scale.x, scale.y);
    PropertyChanged(id);
}

void Material::SetTextureScaleOffsetComponent(int id, int index, float value)
{
    if (index < 0 || index > 3)
        return;
    const auto saved = m_SavedProperties.m_TexEnvs.find(FastPropertyName(id));
    if (saved != m_SavedProperties.m_TexEnvs.end())
    {
        OrvexTexEnv& env = saved->second;
        // Index 0 and 1 are the scale's x and y, 2 and 3 the offset's. Index 2 with value 0.5 thus
        // sets m_Offset.x to 0.5.
        float* slots[4] = {&env.m_Scale.x, &env.m_Scale.y, &env.m_Offset.x, &env.m_Offset.y};
        *slots[index] = value;
    }
    if (Prismel::PropertySheet* sheet = EnsureSheet())
        sheet->SetTextureScaleOffsetComponent(id, index, value);
    PropertyChanged(id);
}

float Material::GetFloat(int id)
{
    const Prismel::PropertySheet* sheet = EnsureSheet();
    const float* value = sheet != nullptr ? sheet->FindFloat(id) : nullptr;
    if (value == nullptr)
        return 0.0f;
    // Undoes the conversion made by SetFloat, so callers get back the kind of value they passed
    // in. An unknown id, or no sheet, gives 0.
    return IsLinearColorSpace() && sheet->IsColorProperty(id) ? LinearToGammaSpace(*value) : *value;
}

ColorRGBAf Material::GetColor(int id)
{
    const Prismel::PropertySheet* sheet = EnsureSheet();
    const Vector4f* value = sheet != nullptr ? sheet->FindVector(id) : nullptr;
    // An unknown property reads as transparent black, which a caller cannot tell from a stored
    // one; HasProperty can.
    if (value == nullptr)
        return ColorRGBAf(0.0f, 0.0f, 0.0f, 0.0f);
    const ColorRGBAf color(value->x, value->y, value->z, value->w);
    return IsLinearColorSpace() && sheet->IsColorProperty(id) ? LinearToGammaSpace(color) : color;
}

Texture* Material::GetTexture(int id)
{
    // Called for its side effect: building the sheet adds the shader's defaults to the saved
    // entries searched below. The texture comes from there, not from the sheet.
    EnsureSheet();
    const auto saved = m_SavedProperties.m_TexEnvs.find(FastPropertyName(id));
    return saved != m_SavedProperties.m_TexEnvs.end() ? saved->second.m_Texture.Dereference() : nullptr;
}

bool Material::HasProperty(int id)
{
    const Prismel::PropertySheet* sheet = EnsureSheet();
    return sheet != nullptr && sheet->HasProperty(id);
}

void Material::CopyPropertiesFromMaterial(Material& other)
{
    // Copying onto itself would release the very sheet that is to be copied.
    if (&other == this)
        return;
    m_SavedProperties.m_TexEnvs = other.m_SavedProperties.m_TexEnvs;
    m_SavedProperties.m_Floats = other.m_SavedProperties.m_Floats;
    m_SavedProperties.m_Colors = other.m_SavedProperties.m_Colors;
    ReleaseRuntimeSheet();
    // Copies the other material's sheet instead of building one, so values that exist only in a
    // sheet, such as matrices, come along. The shader pointer, keywords and tags of this material
    // do not change.
    if (const Prismel::PropertySheet* source = other.EnsureSheet())
    {
        m_Sheet = ORVEX_NEW(Prismel::PropertySheet, kMemShader)(*source);
        m_Sheet->SetOwnerMaterial(this);
    }
    m_StateDirty = true;
}

// ---- keywords

void Material::KeywordsChanged()
{
    // The text is rebuilt from the set so that the two agree when the material is next written;
    // OnAfterLoad goes the other way.
    m_ShaderKeywords = ShaderKeywordsToString(m_KeywordSet);
    m_StateDirty = true;
}

void Material::EnableKeyword(const std::string& name)
{
    const int index = GetOrCreateShaderKeyword(name.c_str());
    // Returning early avoids rebuilding the text and refreshing the hashes when nothing changes.
    // The name is registered as a keyword either way.
    if (m_KeywordSet.IsEnabled(index))
        return;
    m_KeywordSet.Enable(index);
    KeywordsChanged();
}

void Material::DisableKeyword(const std::string& name)
{
    const int index = GetOrCreateShaderKeyword(name.c_str());
    if (!m_KeywordSet.IsEnabled(index))
        return;
    m_KeywordSet.Disable(index);
    KeywordsChanged();
}

void Material::SetKeywordSet(const ShaderKeywordSet& set)
{
    if (set == m_KeywordSet)
        return;
    // Replaces the set as a whole: keywords not in the new one are turned off.
    m_KeywordSet = set;
    KeywordsChanged();
}

void Material::SetShaderKeywords(const std::string& text)
{
    ShaderKeywordSet set;
    ParseShaderKeywords(text.c_str(), set);
    SetKeywordSet(set);
}

// ---- tags

int32_t Material::GetOwnTagID(int32_t tagId) const
{
    const auto found = m_Tags.find(tagId);
    return found != m_Tags.end() ? found->second : -1;
}

int32_t Material::GetTagID(int32_t tagId, bool activeSubShaderOnly)
{
    // The material's own tag overrides the shader's. An id of 0 or more counts as found, and -1
    // means neither has it.
    const int32_t own = GetOwnTagID(tagId);
    if (own >= 0)
        return own;
    Shader* shader = m_Shader.Dereference();
    if (shader == nullptr || shader->GetRuntimeShader() == nullptr)
        return -1;
    return shader->GetRuntimeShader()->GetTag(tagId, activeSubShaderOnly);
}

std::string Material::GetTag(const std::string& tagName, bool activeSubShaderOnly, const std::string& defaultValue)
{
    const int32_t value = GetTagID(Prismel::GetShaderTagID(tagName), activeSubShaderOnly);
    return value < 0 ? defaultValue : Prismel::GetShaderTagName(value);
}

// ---- drawing

const ChannelAssignments* Material::SetPass(int passIndex, GlobalShaderState& globals, int subShaderIndex)
{
    // Lives until the return expression has been evaluated, so the shader sees the merged keywords
    // and they are gone once the caller continues.
    ScopedMaterialKeywords keywords(globals, m_KeywordSet);
    Shader* shader = GetShader();
    if (shader == nullptr)
        return nullptr;
    // Building comes first because it also refreshes the hashes; the dirty check after it then
    // covers only a sheet that already existed.
    if (m_Sheet == nullptr)
        BuildProperties();
    if (m_StateDirty)
        UpdateStateHashes();
    CountSetPass();
    return shader->SetPass(subShaderIndex, passIndex, m_StateKey, m_Sheet, globals);
}

const ChannelAssignments* Material::SetPassWithShader(int passIndex, Shader* shader, GlobalShaderState& globals,
                                                      int subShaderIndex)
{
    // Tested before null: a material without a shader that is given null goes through SetPass and
    // so draws with the error shader. For any other material null sets no pass.
    if (shader == m_Shader.Dereference())
        return SetPass(passIndex, globals, subShaderIndex);
    if (shader == nullptr)
        return nullptr;
    ScopedMaterialKeywords keywords(globals, m_KeywordSet);
    if (m_StateDirty)
        UpdateStateHashes();
    if (m_Sheet == nullptr)
        BuildProperties();
    // The passes come from the given shader, but the sheet and the state key are still this
    // material's own.
    return shader->SetPass(subShaderIndex, passIndex, m_StateKey, m_Sheet, globals);
}

const ChannelAssignments* Material::SetShadowCasterPass(int subShaderIndex, GlobalShaderState& globals)
{
    ScopedMaterialKeywords keywords(globals, m_KeywordSet);
    Shader* shader = GetShader();
    if (shader == nullptr)
        return nullptr;
    uint32_t passIndex = 0;
    Prismel::Pass* pass = shader->GetShadowCasterPassToUse(subShaderIndex, &passIndex);
    if (m_Sheet == nullptr)
        BuildProperties();
    if (m_StateDirty)
        UpdateStateHashes();
    CountSetPass();
    // The call is counted even when the shader has no shadow caster pass to use.
    if (pass == nullptr)
        return nullptr;
    return pass->ApplyPass(m_StateKey, m_Sheet, globals, shader->GetRuntimeShader(), static_cast<int>(passIndex));
}

const ChannelAssignments* Material::SetShadowCasterPassWithShader(Shader* shader, GlobalShaderState& globals,
                                                                  int subShaderIndex)
{
    // Delegates before counting, so the call is counted once, by SetShadowCasterPass.
    if (shader == m_Shader.Dereference())
        return SetShadowCasterPass(subShaderIndex, globals);
    if (shader == nullptr)
        return nullptr;
    CountSetPass();
    ScopedMaterialKeywords keywords(globals, m_KeywordSet);
    uint32_t passIndex = 0;
    Prismel::Pass* pass = shader->GetShadowCasterPassToUse(subShaderIndex, &passIndex);
    if (m_Sheet == nullptr)
        BuildProperties();
    if (m_StateDirty)
        UpdateStateHashes();
    if (pass == nullptr)
        return nullptr;
    return pass->ApplyPass(m_StateKey, m_Sheet, globals, shader->GetRuntimeShader(), static_cast<int>(passIndex));
}

Material* Material::GetInstantiatedMaterial(Material* material, const Object* renderer, bool allowInEditMode)
{
    if (material == nullptr)
        material = GetDefaultMaterial();
    if (material == nullptr)
        return nullptr;
    const InstanceID rendererID = renderer != nullptr ? renderer->GetInstanceID() : 0;
    // An instance already made for this renderer is returned as it is, so repeated requests do not
    // pile up copies. Without a renderer the id is 0, which matches materials whose owner id is 0.
    if (material->m_OwnerRenderer == rendererID)
        return material;
    // Only logs; the instance is still made.
    if (!allowInEditMode && !IsWorldPlaying())
        LogMessage("Instantiating material due to calling renderer.material during edit mode. This will leak "
                   "materials into the scene. You most likely want to use renderer.sharedMaterial instead.",
                   0, "", __LINE__, kLogModeError, rendererID);
    // Builds the source's sheet now, so that there is one to copy along with hashes computed from
    // it.
    material->EnsureSheet();
    Material* instance = material->CreateInstanceCopy();
    if (instance == nullptr && material->GetClassID() == kProceduralMaterialClassID)
        instance = static_cast<Material*>(Object::Produce(material->GetClassID(), 0, kMemBaseObject, kCreateDefault));
    if (instance == nullptr)
        instance = NewMaterial(0);
    instance->SetName((std::string(material->GetName()) + " (Instance)").c_str());
    instance->m_Shader = material->m_Shader;
    instance->m_OwnerRenderer = rendererID;
    // Creating the instance may have built a sheet for another shader; it is released before the
    // pointer is overwritten.
    instance->ReleaseRuntimeSheet();
    if (material->m_Sheet != nullptr)
    {
        instance->m_Sheet = ORVEX_NEW(Prismel::PropertySheet, kMemShader)(*material->m_Sheet);
        instance->m_Sheet->SetOwnerMaterial(instance);
    }
    instance->m_CustomRenderQueue = material->m_CustomRenderQueue;
    instance->m_SavedProperties = material->m_SavedProperties;
    instance->m_ShaderKeywords = material->m_ShaderKeywords;
    instance->m_KeywordSet = material->m_KeywordSet;
    // Shader, keywords and sheet contents equal the source's, so the derived values hold for the
    // instance too. The dirty flag goes with them, leaving a pending refresh pending.
    instance->m_ShadowCasterHash = material->m_ShadowCasterHash;
    instance->m_StateKey = material->m_StateKey;
    instance->m_StateDirty = material->m_StateDirty;
    return instance;
}

uint32_t Material::ComputeCRC() const
{
    // Starts from all ones and inverts at the end, as CRC-32 usually does. Instance ids and
    // property ids belong to the running process, so results are comparable only within one run.
    uint32_t crc = 0xFFFFFFFFu;
    const InstanceID shader = m_Shader.GetInstanceID();
    crc = CRC32Update(crc, &shader, sizeof(shader));
    crc = CRC32Update(crc, m_KeywordSet.words, sizeof(m_KeywordSet.words));
    for (const auto& entry : m_SavedProperties.m_TexEnvs)
    {
        const InstanceID texture = entry.second.m_Texture.GetInstanceID();
        // Each texture entry feeds 4 + 8 + 8 + 4 = 24 bytes, each float entry 8 and each colour
        // entry 20.
        crc = CRC32Update(crc, &entry.first.index, 4);
        crc = CRC32Update(crc, &entry.second.m_Scale, 8);
        crc = CRC32Update(crc, &entry.second.m_Offset, 8);
        crc = CRC32Update(crc, &texture, 4);
    }
    for (const auto& entry : m_SavedProperties.m_Floats)
    {
        crc = CRC32Update(crc, &entry.first.index, 4);
        crc = CRC32Update(crc, &entry.second, 4);
    }
    for (const auto& entry : m_SavedProperties.m_Colors)
    {
        crc = CRC32Update(crc, &entry.first.index, 4);
        crc = CRC32Update(crc, &entry.second, 16);
    }
    return ~crc;
}

void Material::MarkDependencies(void (*markInstanceID)(void* state, InstanceID id), void* state) const
{
    // Reports ids without dereferencing the pointers, whether or not the objects exist.
    markInstanceID(state, m_Shader.GetInstanceID());
    for (const auto& entry : m_SavedProperties.m_TexEnvs)
        markInstanceID(state, entry.second.m_Texture.GetInstanceID());
}
}
