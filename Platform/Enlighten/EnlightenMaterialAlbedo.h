#pragma once
#include <cstddef>
#include <cstdint>

#include "Platform/Enlighten/EnlightenUpdateManager.h"

// The kit's material input: a system's albedo workspace lists, per material
// GUID, the runs of albedo texels (row-major) that material covers, so that
// one material's colours can be written into a system's albedo and emissive
// textures without rasterising again. Each record of the workspace's first
// block is 24 bytes: the GUID's two words, the first texel, the texel count.
namespace Enlighten
{
struct MaterialRun
{
    uint64_t guidFirst;
    uint64_t guidSecond;
    int32_t firstTexel;
    int32_t texelCount;
};
static_assert(sizeof(MaterialRun) == 24, "the workspace's material record");

// RGBA floats.
struct MaterialColour
{
    float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
};

// Bytes of scratch UpdateMaterialInAlbedoTextures needs for the workspace
// (0 without one).
size_t CalcMaterialGuidsLookupWorkspaceSize(const TextureAlbedoWorkspaceMaterialData* workspace);

// Writes the colours of every material whose GUID matches materialGuid under
// the two masks (one a word) into the texels it covers: the albedo colour
// into albedoOutput and the emissive colour into emissiveOutput (RGBA8,
// width x height; either may be null). A stored channel is the colour over
// its scale (the first emissive scale's lanes for colour, the second's
// last lane for alpha),
// clamped to 0..1; the albedo's are stored as they are. Runs outside the
// texture are cut at its edge (the workspace comes from a file). False
// without a workspace, outputs, a valid size or the scratch it needs.
bool UpdateMaterialInAlbedoTextures(const TextureAlbedoWorkspaceMaterialData* workspace, uint8_t* albedoOutput,
                                    uint8_t* emissiveOutput, int32_t width, int32_t height,
                                    const Geo::GeoGuid& materialGuid, uint64_t matchMaskFirst,
                                    uint64_t matchMaskSecond, const MaterialColour& albedoColour,
                                    const MaterialColour& albedoTransparency, const MaterialColour& emissiveColour,
                                    const MaterialColour& emissiveColourScale,
                                    const MaterialColour& emissiveAlphaScale, void* scratch);
}
