/*
 * Turns a terrain's splat layers into the materials that draw it near and far. Shaders are settled
 * first, from the template's shader and its dependencies or from a table of names; UpdateMaterials
 * then makes, refreshes or drops the pass materials and the base-map material to match the terrain
 * data at that moment. Nothing here watches for changes: the owner calls UpdateMaterials after
 * edits to the data or the template, while a new data reference or a new template goes through its
 * setter. What the pass shaders need is reported back to the splat database at the end of an
 * update.
 */
#include "Runtime/Terrain/SplatMaterialSet.h"

#include <algorithm>
#include <string>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Textures/Texture2D.h"

using Orvex::Material;

Shader* FindTerrainShader(const char* name)
{
    const ScriptMapper* mapper = GetScriptMapperPtr();
    // Null for a missing mapper or a null name too, so callers need to check neither first.
    return mapper != nullptr && name != nullptr ? mapper->FindShader(name) : nullptr;
}

Shader* FindTerrainShaderOrDiffuse(const char* name)
{
    if (Shader* shader = FindTerrainShader(name))
        return shader;
    // The result can still be null, when Diffuse itself is not found; the error is logged in both
    // cases.
    Shader* diffuse = FindTerrainShader("Diffuse");
    ReportMissingTerrainShaders();
    return diffuse;
}

void ReportMissingTerrainShaders()
{
    static bool reported = false;
    if (reported)
        return;
    reported = true;
    LogMessage("Unable to find shaders used for the terrain engine. Please include Nature/Terrain/Diffuse shader in "
               "Graphics settings.",
               0, "", __LINE__, kLogModeError);
}

namespace
{
// Rows are indexed by material type for 0, 1 and 2. SplatMaterialSet keeps a pointer to its row
// and compares addresses, so the rows must stay in place.
const SplatShaderNames kSplatShaderNames[3] = {
    {"Nature/Terrain/Standard", "Hidden/TerrainEngine/Splatmap/Standard-AddPass", "Diffuse"},
    {"Nature/Terrain/Diffuse", "Hidden/TerrainEngine/Splatmap/Diffuse-AddPass", "Diffuse"},
    {"Nature/Terrain/Specular", "Hidden/TerrainEngine/Splatmap/Specular-AddPass",
     "Hidden/TerrainEngine/Splatmap/Specular-Base"},
};

// The property IDs, looked up once.
struct SplatProperties
{
    int control = FastPropertyName::FromText("_Control");
    int specColor = FastPropertyName::FromText("_SpecColor");
    int shininess = FastPropertyName::FromText("_Shininess");
    int specularTex = FastPropertyName::FromText("_SpecularTex");
    int metallicTex = FastPropertyName::FromText("_MetallicTex");
    int mainTex = FastPropertyName::FromText("_MainTex");
    int splat[4], normal[4], specular[4], metallic[4], smoothness[4];
    SplatProperties()
    {
        for (int j = 0; j < 4; ++j)
        {
            // The digit is the layer's place within its pass, 0 to 3, not its number in the
            // terrain.
            const std::string digit = std::to_string(j);
            splat[j] = FastPropertyName::FromText(("_Splat" + digit).c_str());
            normal[j] = FastPropertyName::FromText(("_Normal" + digit).c_str());
            specular[j] = FastPropertyName::FromText(("_Specular" + digit).c_str());
            metallic[j] = FastPropertyName::FromText(("_Metallic" + digit).c_str());
            smoothness[j] = FastPropertyName::FromText(("_Smoothness" + digit).c_str());
        }
    }
};

const SplatProperties& Properties()
{
    // Built on the first call, so the names are not looked up during static initialisation.
    static const SplatProperties properties;
    return properties;
}

Shader* FindShaderNamed(const char* name)
{
    return FindTerrainShader(name);
}

// A template can bring any shader, so a texture is set only where the material has the property.
void SetTextureIfPresent(Material& material, int id, Texture* texture)
{
    if (material.HasProperty(id))
        material.SetTexture(id, texture);
}

void SetLegacySpecular(Material& material, ColorRGBA32 specular, float shininess)
{
    const SplatProperties& p = Properties();
    if (material.HasProperty(p.specColor))
        material.SetColor(p.specColor, specular.ToColorRGBAf());
    if (material.HasProperty(p.shininess))
        material.SetFloat(p.shininess, shininess);
}

}  // namespace

const SplatShaderNames& GetSplatShaderNames(int materialType)
{
    // Only 0 and 2 are used as an index directly, so a negative or large type cannot read outside
    // the table; 3 and 7 both give row 1.
    return materialType == 0 || materialType == 2 ? kSplatShaderNames[materialType] : kSplatShaderNames[1];
}

// Only the address of the names is kept, so they must outlive the set, as the table rows do.
SplatMaterialSet::SplatMaterialSet(InstanceID terrainData, InstanceID materialTemplate, const SplatShaderNames& names,
                                   ColorRGBA32 legacySpecular, float legacyShininess)
    : m_TerrainData(terrainData),
      m_Template(materialTemplate),
      m_Names(&names),
      m_LegacySpecular(legacySpecular),
      m_LegacyShininess(legacyShininess)
{
    // Shaders come first because UpdateMaterials creates the materials from them.
    FindShaders();
    UpdateMaterials();
}

SplatMaterialSet::~SplatMaterialSet()
{
    DestroyMaterials();
}

void SplatMaterialSet::DestroyMaterials()
{
    for (PPtr<Material>& pass : m_Passes)
        DestroyTerrainObject(pass);
    DestroyTerrainObject(m_BaseMapMaterial);
    // Materials made after this start without the template's properties. Forgetting the version
    // makes the next update copy them even if the checksum is the same as before.
    m_HasTemplateVersion = false;
}

void SplatMaterialSet::SetTerrainData(InstanceID terrainData)
{
    // Only the reference is compared; edits inside the same terrain data need a call to
    // UpdateMaterials.
    if (terrainData == m_TerrainData)
        return;
    m_TerrainData = terrainData;
    UpdateMaterials();
}

void SplatMaterialSet::SetTemplate(InstanceID materialTemplate, const SplatShaderNames& names)
{
    // Names are compared by address, which works because a type maps to a fixed table row. Types 1
    // and 3 share a row, so between those two only the template ID can differ.
    if (materialTemplate == m_Template && &names == m_Names)
        return;
    m_Template = materialTemplate;
    m_Names = &names;
    // UpdateMaterials reuses a filled slot without changing its shader, so materials left here
    // would go on drawing with the old shaders.
    DestroyMaterials();
    FindShaders();
    UpdateMaterials();
}

void SplatMaterialSet::FindShaders()
{
    Material* templateMaterial = PPtr<Material>(m_Template);
    // A template's shader wins over the named first pass. The other two roles come from that
    // shader's dependencies, and the names fill only the gaps: a custom shader without an
    // AddPassShader dependency gets the addPass name of the row.
    m_FirstPassShader = templateMaterial != nullptr ? templateMaterial->GetShader() : FindShaderNamed(m_Names->main);
    m_AddPassShader = m_FirstPassShader != nullptr ? m_FirstPassShader->GetDependency("AddPassShader") : nullptr;
    m_BaseMapShader = m_FirstPassShader != nullptr ? m_FirstPassShader->GetDependency("BaseMapShader") : nullptr;
    if (m_AddPassShader == nullptr)
        m_AddPassShader = FindShaderNamed(m_Names->addPass);
    if (m_BaseMapShader == nullptr)
        m_BaseMapShader = FindShaderNamed(m_Names->base);
    if (m_FirstPassShader != nullptr && m_AddPassShader != nullptr && m_BaseMapShader != nullptr)
        return;
    Shader* diffuse = FindShaderNamed("Diffuse");
    // Only empty roles take Diffuse; shaders already found stay. If Diffuse is missing too, the
    // role remains null.
    for (Shader** shader : {&m_FirstPassShader, &m_AddPassShader, &m_BaseMapShader})
        if (*shader == nullptr)
            *shader = diffuse;
    ReportMissingTerrainShaders();
}

void SplatMaterialSet::UpdateMaterials()
{
    const SplatProperties& p = Properties();
    TerrainData* data = PPtr<TerrainData>(m_TerrainData);
    Material* templateMaterial = PPtr<Material>(m_Template);
    bool templateChanged = false;
    if (templateMaterial != nullptr)
    {
        // Comparing checksums picks up edits made to the template since the last copy and spares
        // the copy when there were none.
        const uint32_t version = templateMaterial->ComputeCRC();
        templateChanged = !m_HasTemplateVersion || version != m_TemplateVersion;
        m_TemplateVersion = version;
        m_HasTemplateVersion = true;
    }
    // One pass per alphamap: 5 layers in two alphamaps give 2 passes. One pass remains even
    // without alphamaps or data, and the upper limit keeps the count within m_Passes.
    const int passCount = data != nullptr ? std::clamp(data->m_SplatDatabase.GetAlphamapCount(), 1, kMaxPasses) : 1;
    Texture2D* baseMap = data != nullptr ? data->m_SplatDatabase.GetBaseMap() : nullptr;
    const Vector3f size = data != nullptr ? data->m_Heightmap.TerrainSize() : Vector3f(1, 1, 1);
    for (int i = 0; i < kMaxPasses; ++i)
    {
        PPtr<Material>& slot = m_Passes[i];
        if (i >= passCount)
        {
            // Dropping the slots past the count keeps the filled ones in one run from 0, which
            // GetPassMaterials relies on.
            DestroyTerrainObject(slot);
            continue;
        }
        Material* material = slot;
        if (material == nullptr)
        {
            material = Material::CreateMaterial(i == 0 ? m_FirstPassShader : m_AddPassShader, kTerrainObjectHideFlags);
            // Passes that share the add-pass shader get rising queues and so draw in order: with a
            // shader queue of 2000, pass 1 gets 2001 and pass 2 gets 2002.
            material->SetCustomRenderQueue(material->GetActualRenderQueue() + i);
            slot = material;
        }
        // Must come before the textures and the keyword below, which the copy would overwrite. The
        // flag is true only if the template resolved, so the pointer is not null here.
        if (templateChanged)
        {
            material->CopyPropertiesFromMaterial(*templateMaterial);
            material->SetShaderKeywords(templateMaterial->GetShaderKeywords());
        }
        if (data != nullptr)
        {
            SetTextureIfPresent(*material, p.mainTex, baseMap);
            // Layer properties are filled only for a shader whose tag says it takes four layers
            // per pass.
            if (material->GetTag("SplatCount", false, "") == "4")
            {
                const SplatDatabase& splats = data->m_SplatDatabase;
                SetTextureIfPresent(*material, p.control, splats.GetAlphamap(i));
                bool normalMaps = false;
                for (int j = 0; j < 4; ++j)
                {
                    // Layer number in the whole terrain: place 2 of pass 1 is layer 6.
                    const size_t s = size_t(4 * i + j);
                    if (s < splats.m_Splats.size())
                    {
                        const SplatPrototype& splat = splats.m_Splats[s];
                        Texture2D* texture = splat.texture;
                        Texture2D* normal = splat.normalMap;
                        if (material->HasProperty(p.splat[j]))
                        {
                            // Number of repeats across the terrain, with the tile's y running
                            // along z. A width of 600 and a tile size of 15 give 40; a tile offset
                            // of 7.5 then becomes 40 * 7.5 / 600 = 0.5, half a tile.
                            const Vector2f scale(size.x / splat.tileSize.x, size.z / splat.tileSize.y);
                            material->SetTexture(p.splat[j], texture);
                            material->SetTextureScale(p.splat[j], scale);
                            material->SetTextureOffset(p.splat[j], Vector2f(scale.x * splat.tileOffset.x / size.x,
                                                                            scale.y * splat.tileOffset.y / size.z));
                        }
                        SetTextureIfPresent(*material, p.normal[j], normal);
                        normalMaps = normalMaps || normal != nullptr;
                        const Vector4f& sm = splat.specularMetallic;
                        if (material->HasProperty(p.specular[j]))
                            material->SetColor(p.specular[j], ColorRGBAf(sm.x, sm.y, sm.z, 0.0f));
                        if (material->HasProperty(p.metallic[j]))
                            material->SetFloat(p.metallic[j], sm.w);
                        // The layer's own smoothness counts only if its texture is missing or has
                        // no alpha; otherwise the value is 1.
                        if (material->HasProperty(p.smoothness[j]))
                            material->SetFloat(p.smoothness[j],
                                               texture != nullptr && HasAlphaTextureFormat(texture->GetTextureFormat())
                                                   ? 1.0f
                                                   : splat.smoothness);
                    }
                    else
                    {
                        // Materials are reused between updates, so a place whose layer was removed
                        // has to drop its old textures. With 5 layers, pass 1 fills place 0 and
                        // clears places 1 to 3.
                        SetTextureIfPresent(*material, p.splat[j], nullptr);
                        SetTextureIfPresent(*material, p.normal[j], nullptr);
                        if (material->HasProperty(p.specular[j]))
                            material->SetColor(p.specular[j], ColorRGBAf(0, 0, 0, 0));
                        if (material->HasProperty(p.metallic[j]))
                            material->SetFloat(p.metallic[j], 0.0f);
                    }
                }
                // One layer with a normal map turns the keyword on for the whole pass. It is also
                // turned off explicitly, since an earlier update or the template's keywords may
                // have left it on.
                if (normalMaps)
                    material->EnableKeyword("_TERRAIN_NORMAL_MAP");
                else
                    material->DisableKeyword("_TERRAIN_NORMAL_MAP");
            }
        }
        else
            for (int id : {p.mainTex, p.control, p.splat[0], p.splat[1], p.splat[2], p.splat[3], p.normal[0],
                           p.normal[1], p.normal[2], p.normal[3]})
                SetTextureIfPresent(*material, id, nullptr);
        // With a template, the specular values copied from it stand.
        if (templateMaterial == nullptr)
            SetLegacySpecular(*material, m_LegacySpecular, m_LegacyShininess);
    }

    bool anyMetallic = false, anySmoothness = false;
    for (Material* pass : m_Passes)
        if (pass != nullptr)
        {
            // Place 0 answers for all four places, and one pass with the property is enough.
            anyMetallic = anyMetallic || pass->HasProperty(p.metallic[0]);
            anySmoothness = anySmoothness || pass->HasProperty(p.smoothness[0]);
        }
    if (m_BaseMapShader == nullptr || data == nullptr)
        DestroyTerrainObject(m_BaseMapMaterial);
    else
    {
        Material* made = m_BaseMapMaterial;
        if (made == nullptr)
            m_BaseMapMaterial = made = Material::CreateMaterial(m_BaseMapShader, kTerrainObjectHideFlags);
        Material& base = *made;
        // The same generated map goes in under one of two names, depending on whether a pass
        // shader takes metallic values.
        const int second = anyMetallic ? p.metallicTex : p.specularTex;
        if (templateChanged)
        {
            // The template's own maps are not this terrain's: they are set again below.
            base.CopyPropertiesFromMaterial(*templateMaterial);
            base.SetShaderKeywords(templateMaterial->GetShaderKeywords());
        }
        SetTextureIfPresent(base, p.mainTex, baseMap);
        SetTextureIfPresent(base, second, data->m_SplatDatabase.GetSpecularMetallicMap());
        if (templateMaterial == nullptr)
            SetLegacySpecular(base, m_LegacySpecular, m_LegacyShininess);
    }
    if (data != nullptr)
    {
        data->m_SplatDatabase.SetMaterialRequiresSmoothness(anySmoothness);
        data->m_SplatDatabase.SetMaterialRequiresMetallic(anyMetallic);
    }
}

Material* SplatMaterialSet::GetBaseMapMaterial() const
{
    return m_BaseMapMaterial;
}

void SplatMaterialSet::GetPassMaterials(dynamic_array<Material*>& out) const
{
    // Appends to the array without clearing it, so earlier entries stay in front.
    for (Material* pass : m_Passes)
    {
        if (pass == nullptr)
            break;
        out.push_back(pass);
    }
}
