#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Utilities/dynamic_array.h"

class Shader;
namespace Orvex
{
class Material;
}

// The three shaders a terrain's material type names: the first pass, the
// passes after it, and the far base map.
struct SplatShaderNames
{
    const char* main;
    const char* addPass;
    const char* base;
};
// By the terrain's material type (0 standard, 1 diffuse, 2 specular, 3 and
// any other value the diffuse triple).
const SplatShaderNames& GetSplatShaderNames(int materialType);

// Every terrain shader is looked up by name in the script mapper (null when
// it has none). The "OrDiffuse" form falls back to "Diffuse" after logging
// the terrain engine's missing-shaders error, once per run.
Shader* FindTerrainShader(const char* name);
Shader* FindTerrainShaderOrDiffuse(const char* name);
void ReportMissingTerrainShaders();

// The splat materials of one terrain: up to eight passes of four layers
// each and the base-map material, kept current with its terrain data and
// material template. Made objects carry hide flags 61. Main thread.
class SplatMaterialSet
{
public:
    static constexpr int kMaxPasses = 8;

    SplatMaterialSet(InstanceID terrainData, InstanceID materialTemplate, const SplatShaderNames& names,
                     ColorRGBA32 legacySpecular, float legacyShininess);
    ~SplatMaterialSet();
    SplatMaterialSet(const SplatMaterialSet&) = delete;
    SplatMaterialSet& operator=(const SplatMaterialSet&) = delete;

    void SetTerrainData(InstanceID terrainData);
    void SetTemplate(InstanceID materialTemplate, const SplatShaderNames& names);
    void UpdateMaterials();
    // The pass materials in order, up to the first empty slot.
    void GetPassMaterials(dynamic_array<Orvex::Material*>& out) const;
    Orvex::Material* GetBaseMapMaterial() const;
    Shader* GetFirstPassShader() const { return m_FirstPassShader; }
    Shader* GetAddPassShader() const { return m_AddPassShader; }
    Shader* GetBaseMapShader() const { return m_BaseMapShader; }

private:
    void FindShaders();
    void DestroyMaterials();

    InstanceID m_TerrainData;
    InstanceID m_Template;
    // The template's properties last copied (their checksum); none yet: no value.
    bool m_HasTemplateVersion = false;
    uint32_t m_TemplateVersion = 0;
    const SplatShaderNames* m_Names;
    ColorRGBA32 m_LegacySpecular;
    float m_LegacyShininess;
    Shader* m_BaseMapShader = nullptr;
    Shader* m_FirstPassShader = nullptr;
    Shader* m_AddPassShader = nullptr;
    PPtr<Orvex::Material> m_Passes[kMaxPasses];
    PPtr<Orvex::Material> m_BaseMapMaterial;
};
