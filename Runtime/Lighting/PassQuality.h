#pragma once
#include <cstdint>

namespace Orvex
{
class Material;
}

// What the current quality level lets passes use, as the render loops test
// it: bit 0 soft vegetation; 0 without quality settings.
uint32_t GetQualityPassOptionsMask();

// Whether the current quality level allows pass passIndex of the active
// subshader of the material's shader: every bit the pass requires is in the
// level's mask. A pass that is not there requires nothing.
bool IsPassEnabledByQuality(int passIndex, const Orvex::Material& material);
