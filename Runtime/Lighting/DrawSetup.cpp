/*
 * Prepares the state a draw depends on besides its material: the lightmap keywords and textures,
 * the decode vectors, and the choice of pass and subshader. Keywords go into the global keyword
 * set, while textures and vectors are looked up by name and written into the device's built-in
 * parameter values. All of this is shared state that stays until the next call changes it, so
 * SetupLightmaps has to run again whenever an object's lightmap indices differ. The pass and
 * subshader queries only read and change nothing.
 */
#include "Runtime/Lighting/DrawSetup.h"

#include "Runtime/Camera/QualitySettings.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"

namespace
{
// Indices into the global keyword set. The members of a group must stay consecutive, because
// EnableOneOf clears the whole range from first to last, for example 15 to 17 for the directional
// modes.
enum
{
    kKeywordLightmapOff = 13,
    kKeywordLightmapOn = 14,
    kKeywordDirLightmapOff = 15,
    kKeywordDirLightmapCombined = 16,
    kKeywordDirLightmapSeparate = 17,
    kKeywordDynamicLightmapOff = 18,
    kKeywordDynamicLightmapOn = 19,
};

void EnableOneOf(ShaderKeywordSet& keywords, int first, int last, int chosen)
{
    // Clearing the whole group first leaves exactly one of its keywords on, whatever the previous
    // draw had chosen.
    for (int k = first; k <= last; ++k)
        keywords.Disable(k);
    keywords.Enable(chosen);
}

void BindBuiltin2D(const char* name, TextureID texture)
{
    GfxDevice* device = GetGfxDevicePtr();
    int index = 0;
    if (device != nullptr && FindBuiltinTexture(name, index))
        device->GetBuiltinParamValues().textures[index].SetTexture(texture, kTexDim2D, nullptr, nullptr);
}
}

void SetBuiltinVector(const char* name, const Vector4f& value)
{
    GfxDevice* device = GetGfxDevicePtr();
    int index = 0;
    if (device != nullptr && FindBuiltinVector(name, index))
        device->GetBuiltinParamValues().GetVector(index) = value;
}

bool IsSoftVegetationEnabled()
{
    const QualitySettings* quality = GetQualitySettingsPtr();
    return quality != nullptr && quality->GetCurrent().softVegetation;
}

bool CheckPassQualityRequirements(int passIndex, const Orvex::Material& material)
{
    const Shader* shader = material.GetShader();
    // A material without a shader is judged by the error shader. If that has no usable subshader
    // either, the pass counts as allowed.
    if (shader == nullptr)
        shader = GetErrorShader();
    const Prismel::RuntimeShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
    const int subShader = shader != nullptr ? shader->GetActiveSubShaderIndex() : 0;
    if (runtime == nullptr || subShader < 0 || static_cast<size_t>(subShader) >= runtime->subshaders.size())
        return true;
    const Prismel::SubShader& active = *runtime->subshaders[static_cast<size_t>(subShader)];
    if (passIndex < 0 || static_cast<size_t>(passIndex) >= active.passes.size())
        return true;
    const uint32_t required = active.passes[static_cast<size_t>(passIndex)]->requiresSoftVegetation ? 1u : 0u;
    const uint32_t softVegetation = IsSoftVegetationEnabled() ? 1u : 0u;
    // True when every required bit is also enabled. A pass that needs soft vegetation while it is
    // off gives 1 & 0 = 0, which is not 1, so it is refused; a pass that needs nothing compares 0
    // with 0 and is allowed.
    return (required & softVegetation) == required;
}

int GetReplacementSubShaderIndex(const Shader& shader, const Shader* replacementShader, int replacementTag,
                                 int tagValue)
{
    if (replacementShader == nullptr)
        return shader.GetActiveSubShaderIndex();
    if (replacementTag < 0)
        return 0;
    // A caller that already knows the tag value saves the look-up. If the shader has no runtime
    // data or lacks the tag, the result is -1 and the object is not drawn.
    if (tagValue < 0)
    {
        const Prismel::RuntimeShader* runtime = shader.GetRuntimeShader();
        tagValue = runtime != nullptr ? runtime->GetTag(replacementTag, true) : -1;
        if (tagValue < 0)
            return -1;
    }
    return replacementShader->GetSubShaderWithTagValue(replacementTag, tagValue);
}

void SetupLightmaps(const LightmapSettings* settings, uint32_t lightmapIndices)
{
    // For 0x0002FFFF the baked half is 0xFFFF, so none, and the realtime index is 2. The baked
    // test rejects both 0xFFFE and 0xFFFF, the realtime test only 0xFFFF. Both flags also require
    // settings, so the code they guard may use the pointer without another check.
    const uint32_t baked = lightmapIndices & 0xFFFFu;
    const uint32_t realtime = lightmapIndices >> 16;
    const bool hasBaked = settings != nullptr && baked < 0xFFFEu;
    const bool hasRealtime = settings != nullptr && realtime != 0xFFFFu;
    const int mode = settings != nullptr ? settings->GetLightmapsMode() : 0;
    ShaderKeywordSet& keywords = GetGlobalShaderState().globalKeywords;

    int directional = kKeywordDirLightmapOff;
    if (hasBaked || hasRealtime)
    {
        // A render flag of 2 overrides the lightmaps' own mode: only render mode 2 then gives the
        // combined keyword, and any other gives off. Otherwise mode 1 means combined, 2 separate,
        // and the rest off.
        if (settings->GetRenderLightmapFlag() == 2)
            directional = settings->GetRenderLightmapMode() == 2 ? kKeywordDirLightmapCombined : kKeywordDirLightmapOff;
        else if (mode == 2)
            directional = kKeywordDirLightmapSeparate;
        else if (mode == 1)
            directional = kKeywordDirLightmapCombined;
    }
    EnableOneOf(keywords, kKeywordDirLightmapOff, kKeywordDirLightmapSeparate, directional);

    EnableOneOf(keywords, kKeywordLightmapOff, kKeywordLightmapOn, hasBaked ? kKeywordLightmapOn : kKeywordLightmapOff);
    if (hasBaked)
    {
        // An index at or past the count, or a missing array, selects the fallback entry instead of
        // reading outside the array. For an object without a baked lightmap only the keyword
        // changes, and the textures bound earlier stay.
        const int count = settings->GetLightmapTextureCount();
        const LightmapSettings::BakedTextures& entry = int(baked) < count && settings->GetLightmapTextures() != nullptr
                                                           ? settings->GetLightmapTextures()[baked]
                                                           : settings->GetLightmapTexturesFallback();
        BindBuiltin2D("orvex_Lightmap", entry.lightmap);
        BindBuiltin2D("orvex_LightmapInd", entry.indirectLightmap);
    }

    EnableOneOf(keywords, kKeywordDynamicLightmapOff, kKeywordDynamicLightmapOn,
                hasRealtime ? kKeywordDynamicLightmapOn : kKeywordDynamicLightmapOff);
    if (hasRealtime)
    {
        const int count = settings->GetRealtimeLightmapTextureCount();
        const LightmapSettings::RealtimeTextures& entry =
            int(realtime) < count && settings->GetRealtimeLightmapTextures() != nullptr
                ? settings->GetRealtimeLightmapTextures()[realtime]
                : settings->GetRealtimeLightmapTexturesFallback();
        BindBuiltin2D("orvex_DynamicLightmap", entry.textures[0]);
        // The mode decides how many realtime textures are bound: 0 binds the lightmap alone, 1
        // adds directionality, and 2 adds the normals as well.
        if (mode != 0)
            BindBuiltin2D("orvex_DynamicDirectionality", entry.textures[1]);
        if (mode == 2)
            BindBuiltin2D("orvex_DynamicNormal", entry.textures[2]);
    }
}

void SetupLightmapDecodeValues(const LightmapSettings* settings)
{
    // Without settings both vectors keep their previous values.
    if (settings == nullptr)
        return;
    SetBuiltinVector("orvex_Lightmap_HDR", settings->GetLightmapDecodeValues());
    SetBuiltinVector("orvex_DynamicLightmap_HDR", settings->GetRealtimeLightmapDecodeValues());
}
