/*
 * Decides whether a material's pass may run by comparing the features it requires with those the
 * current quality level offers.
 */
#include "Runtime/Lighting/PassQuality.h"

#include "Runtime/Camera/QualitySettings.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"

uint32_t GetQualityPassOptionsMask()
{
    const QualitySettings* quality = GetQualitySettingsPtr();
    return quality != nullptr && quality->GetCurrent().softVegetation ? 1u : 0u;
}

bool IsPassEnabledByQuality(int passIndex, const Orvex::Material& material)
{
    const Shader* shader = material.GetShader();
    const Prismel::RuntimeShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
    const int subShader = shader != nullptr ? shader->GetActiveSubShaderIndex() : 0;
    // Anything that cannot be looked up counts as enabled, so a missing shader or index does not
    // hide a pass.
    if (runtime == nullptr || subShader < 0 || static_cast<size_t>(subShader) >= runtime->subshaders.size())
        return true;
    const Prismel::SubShader& active = *runtime->subshaders[static_cast<size_t>(subShader)];
    if (passIndex < 0 || static_cast<size_t>(passIndex) >= active.passes.size())
        return true;
    const uint32_t required = active.passes[static_cast<size_t>(passIndex)]->requiresSoftVegetation ? 1u : 0u;
    // Leaves the required bits the level lacks: required 1 with mask 0 gives 1, disabled; with
    // mask 1 it gives 0, enabled.
    return (required & ~GetQualityPassOptionsMask()) == 0;
}
