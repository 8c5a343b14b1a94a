/*
 * Writes one material's colours into a system's RGBA8 albedo and emissive textures, using the
 * texel runs stored in the workspace's first block. A first pass notes in the caller's scratch the
 * index of each run whose GUID matches under the masks, and a second pass cuts those runs to the
 * texture and fills them. The scratch must hold the byte count the sizing function returns, which
 * allows for every run matching.
 */
#include "Platform/Enlighten/EnlightenMaterialAlbedo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Enlighten
{
namespace
{
// A trailing partial record is dropped by the division: 50 bytes give 2 runs of 24. Both the
// sizing and the update count through here, so they agree on the scratch needed.
size_t RunCount(const TextureAlbedoWorkspaceMaterialData* workspace)
{
    if (workspace == nullptr || workspace->blockCount < 1 || workspace->blocks[0].data == nullptr ||
        workspace->blocks[0].length < 1)
        return 0;
    return size_t(workspace->blocks[0].length) / sizeof(MaterialRun);
}

// A scale of 0 or below leaves the value undivided. NaN becomes 0 first, because clamp would pass
// it on to lround. For example, 2 over a scale of 4 is 0.5, then 127.5, stored as 128.
uint8_t ToByte(float value, float scale)
{
    const float v = scale > 0.0f ? value / scale : value;
    return uint8_t(std::lround(std::clamp(std::isnan(v) ? 0.0f : v, 0.0f, 1.0f) * 255.0f));
}

void WriteRun(uint8_t* texels, int64_t first, int64_t last, const MaterialColour& colour, const MaterialColour& scale,
              float alphaScale)
{
    const uint8_t rgba[4] = {ToByte(colour.r, scale.r), ToByte(colour.g, scale.g), ToByte(colour.b, scale.b),
                             ToByte(colour.a, alphaScale)};
    for (int64_t t = first; t < last; ++t)
        std::memcpy(texels + t * 4, rgba, 4);
}
}

size_t CalcMaterialGuidsLookupWorkspaceSize(const TextureAlbedoWorkspaceMaterialData* workspace)
{
    // The matched runs' indices.
    return RunCount(workspace) * sizeof(uint32_t);
}

bool UpdateMaterialInAlbedoTextures(const TextureAlbedoWorkspaceMaterialData* workspace, uint8_t* albedoOutput,
                                    uint8_t* emissiveOutput, int32_t width, int32_t height,
                                    const Geo::GeoGuid& materialGuid, uint64_t matchMaskFirst,
                                    uint64_t matchMaskSecond, const MaterialColour& albedoColour,
                                    const MaterialColour& albedoTransparency, const MaterialColour& emissiveColour,
                                    const MaterialColour& emissiveColourScale,
                                    const MaterialColour& emissiveAlphaScale, void* scratch)
{
    const size_t runs = RunCount(workspace);
    // A workspace with no runs needs no scratch and still returns true, with nothing written.
    if (workspace == nullptr || (albedoOutput == nullptr && emissiveOutput == nullptr) || width < 1 || height < 1 ||
        (runs > 0 && scratch == nullptr))
        return false;
    const MaterialRun* records = static_cast<const MaterialRun*>(workspace->blocks[0].data);
    uint32_t* matched = static_cast<uint32_t*>(scratch);
    size_t matchedCount = 0;
    for (size_t i = 0; i < runs; ++i)
    {
        MaterialRun run;
        std::memcpy(&run, records + i, sizeof(run));
        if ((run.guidFirst & matchMaskFirst) == (materialGuid.first & matchMaskFirst) &&
            (run.guidSecond & matchMaskSecond) == (materialGuid.second & matchMaskSecond))
            matched[matchedCount++] = uint32_t(i);
    }
    const int64_t texels = int64_t(width) * int64_t(height);
    for (size_t m = 0; m < matchedCount; ++m)
    {
        MaterialRun run;
        std::memcpy(&run, records + matched[m], sizeof(run));
        const int64_t first = std::clamp<int64_t>(run.firstTexel, 0, texels);
        // The sum is taken in 64 bits so that it can't overflow, and first as the lower bound
        // keeps the run from ending before it starts. With 16 texels, a run at -2 of 5 texels
        // covers 0 to 2, and one at 20 comes out empty.
        const int64_t last = std::clamp<int64_t>(int64_t(run.firstTexel) + std::max(run.texelCount, 0), first, texels);
        if (albedoOutput != nullptr)
        {
            // The alpha lane carries the transparency.
            const MaterialColour albedo{albedoColour.r, albedoColour.g, albedoColour.b, albedoTransparency.a};
            WriteRun(albedoOutput, first, last, albedo, MaterialColour{1, 1, 1, 1}, 1.0f);
        }
        if (emissiveOutput != nullptr)
            WriteRun(emissiveOutput, first, last, emissiveColour, emissiveColourScale, emissiveAlphaScale.a);
    }
    return true;
}
}
