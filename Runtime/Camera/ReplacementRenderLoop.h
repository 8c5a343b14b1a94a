#pragma once
#include <cstdint>

#include "Runtime/Camera/CullResults.h"
#include "Runtime/Camera/RenderLoop.h"
#include "Runtime/Utilities/dynamic_array.h"

struct GlobalShaderState;
struct ReplacementShaderSpec;

// The two loops that draw visible objects with a shader other than their
// own: every pass of a replacement shader's matching subshader (the
// depth-normals texture, scripted renders), and the shadow-caster passes of
// the opaque objects into a depth target. Each over a camera's visible list
// or over a render loop's queue; both draw with the registry's current
// camera's view. Main thread.

// One drawn (object, material) pair; the packed key orders subshader, static
// batch, coarse distance and material.
struct ReplacementRecord
{
    uint32_t packedKey;
    int32_t subShaderIndex;
    Orvex::Material* material;
    const VisibleRendererEntry* visibleEntry;
    Shader* shader;
    int32_t materialIndex;
    uint32_t sortingKey;
    uint16_t sortingOrder;
};

// Bits 27-31 the subshader, 19-26 the static batch index's low byte, 9-18
// bits 22-31 of the distance's pattern, 4-8 bits 1-5 of the material's ID.
uint32_t MakeReplacementKey(int subShader, int32_t staticBatchIndex, float distance, int32_t materialID);

void RenderWithReplacementShader(const dynamic_array<VisibleRendererEntry>& visibleList, Shader* shader,
                                 const char* tagName, GlobalShaderState& state);
void RenderWithReplacementShader(const RenderNodeQueue& queue, Shader* shader, const char* tagName,
                                 GlobalShaderState& state);

void RenderDepthWithShadowCasters(const dynamic_array<VisibleRendererEntry>& visibleList,
                                  const ReplacementShaderSpec& spec, bool noBatching, GlobalShaderState& state);
void RenderDepthWithShadowCasters(const RenderNodeQueue& queue, const ReplacementShaderSpec& spec, bool noBatching,
                                  GlobalShaderState& state);

// "Hidden/Camera-DepthNormalTexture" through the script mapper when the
// device supports it, else null.
Shader* GetDepthNormalsShader();
