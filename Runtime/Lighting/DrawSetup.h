#pragma once
#include <cstdint>

class LightmapSettings;
class Shader;
struct Vector4f;
namespace Orvex
{
class Material;
}

// What the render loops, shadow-map rendering and tree rendering set up
// before each draw: passes the quality level allows, the replacement
// subshader, and the lightmap keywords, textures and decode values. Main
// thread.

// The current device's built-in vector of that name (nothing without a device
// or for a name outside the table).
void SetBuiltinVector(const char* name, const Vector4f& value);

// The current quality level's soft-vegetation flag (false without quality
// settings).
bool IsSoftVegetationEnabled();

// Whether the current quality level allows pass passIndex of the active
// subshader of the material's shader: every option the pass requires (bit 0
// soft vegetation) is enabled. A pass that is not there requires nothing.
bool CheckPassQualityRequirements(int passIndex, const Orvex::Material& material);

// The subshader that draws an object of shader under the replacement shader
// (replacementTag a tag-name index, negative for none; tagValue a tag-value
// index, negative to look it up in the active subshader of shader): the own
// active subshader without a replacement, 0 without a tag, -1 when the object
// is not drawn.
int GetReplacementSubShaderIndex(const Shader& shader, const Shader* replacementShader, int replacementTag,
                                 int tagValue);

// The lightmap keywords of the global keyword set and the lightmap textures
// for an object's pair of indices (baked in the low 16 bits, realtime in the
// high; baked 0xFFFE and 0xFFFF, realtime 0xFFFF: none). Null settings count
// as no lightmaps.
void SetupLightmaps(const LightmapSettings* lightmapSettings, uint32_t lightmapIndices);
// "orvex_Lightmap_HDR" and "orvex_DynamicLightmap_HDR" from the settings.
void SetupLightmapDecodeValues(const LightmapSettings* lightmapSettings);
