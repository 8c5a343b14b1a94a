#pragma once
#include <cstdint>

#include "Runtime/Camera/RenderLoop.h"

struct ActiveLights;
namespace Prismel
{
class Pass;
}

// One usable pass of a vertex-lit node: bits 0-7 the pass index, bit 16 the
// node's first usable pass, bit 17 the node has more than one.
struct VertexPassEntry
{
    enum : uint32_t
    {
        kFirstPassBit = 1u << 16,
        kSeveralPassesBit = 1u << 17
    };
    uint32_t nodeIndex;
    uint32_t data;

    int GetPassIndex() const { return static_cast<int>(data & 0xFF); }
    bool IsFirstPass() const { return (data & kFirstPassBit) != 0; }
    bool HasSeveralPasses() const { return (data & kSeveralPassesBit) != 0; }
};

// VERTEX unlightmapped, VERTEXLM or VERTEXLMRGBM lightmapped, ALWAYS always;
// nothing else, and nothing whose required options the mask lacks.
bool IsVertexPassUsable(uint32_t optionsMask, const Prismel::Pass& pass, bool lightmapped, bool rgbmLightmaps);
bool CompareVertexLitOpaque(const VertexPassEntry& a, const VertexPassEntry& b, const RenderNode* nodes);
bool CompareVertexLitTransparent(const VertexPassEntry& a, const VertexPassEntry& b, const RenderNode* nodes);

// The legacy vertex-lit path over one queue: each node's vertex-lit
// subshader with up to eight vertex lights, no shadows, probes or
// reflections; the render-queue callbacks of the loop's range run in
// between.
void RenderVertexLit(RenderLoop& loop, RenderNodeQueue& queue, bool opaque, const ActiveLights& activeLights,
                     bool clearFirst);
