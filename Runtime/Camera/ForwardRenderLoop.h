#pragma once
#include <cstdint>

#include "Runtime/Camera/RenderLoop.h"
#include "Runtime/Lighting/ForwardLights.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector3.h"

struct ActiveLight;
struct ActiveLights;
namespace Prismel
{
class Pass;
}

// Shader pass light modes.
enum PassLightMode
{
    kPassAlways = 0,
    kPassVertex = 1,
    kPassVertexLM = 2,
    kPassVertexLMRGBM = 3,
    kPassForwardBase = 4,
    kPassForwardAdd = 5,
    kPassPrePassBase = 6,
    kPassPrePassFinal = 7,
    kPassShadowCaster = 8,
    kPassShadowCollector = 9,
    kPassDeferred = 10,
    kPassMeta = 11
};

// One usable pass of one node: the node's index in its queue, then bits 0-7
// the pass index, 8-15 the light mode, bit 24 the node's first usable pass,
// bit 25 the node has more than one.
struct ForwardPassEntry
{
    enum : uint32_t
    {
        kFirstPassBit = 1u << 24,
        kSeveralPassesBit = 1u << 25
    };
    uint32_t nodeIndex;
    uint32_t data;

    int GetPassIndex() const { return static_cast<int>(data & 0xFF); }
    int GetLightMode() const { return static_cast<int>((data >> 8) & 0xFF); }
    bool IsFirstPass() const { return (data & kFirstPassBit) != 0; }
    bool HasSeveralPasses() const { return (data & kSeveralPassesBit) != 0; }
};
static_assert(sizeof(ForwardPassEntry) == 8, "the pass list sorts 8-byte entries");

// A light whose shadows fall on the queue's objects, with their bounds.
struct ForwardShadowedLight
{
    const ActiveLight* activeLight = nullptr;
    RenderTexture* shadowTexture = nullptr;
    Matrix4x4f shadowMatrix;
    // The map's cascades and matrices; collected: the texture is the
    // screen-space one.
    ShadowMapState shadowState;
    Matrix4x4f cascadeMatrices[4];
    bool collected = false;
    Vector3f receiverMin = Vector3f(1e30f, 1e30f, 1e30f);
    Vector3f receiverMax = Vector3f(-1e30f, -1e30f, -1e30f);
    bool releaseAfterLoop = false;
};

// Whether a pass of a node draws in the forward loop.
bool IsForwardPassUsable(uint32_t optionsMask, const Prismel::Pass& pass, bool lightmapped, bool rgbmLightmaps,
                         bool vertexLit, bool hasAdditiveLights);

// The two orders of the pass list; nodes are the queue the entries index.
bool CompareForwardOpaque(const ForwardPassEntry& a, const ForwardPassEntry& b, const RenderNode* nodes);
bool CompareForwardTransparent(const ForwardPassEntry& a, const ForwardPassEntry& b, const RenderNode* nodes);
// The opaque order over a pass list with its keys computed once per entry
// and node (the same order as CompareForwardOpaque).
void SortForwardOpaque(dynamic_array<ForwardPassEntry>& passes, const RenderNode* nodes, size_t nodeCount);
// Builds the pass list of the queue's nodes (subshaders chosen and stored in
// the nodes, light blocks appended) and sorts it; what RenderForward draws.
struct ForwardPassList
{
    dynamic_array<uint32_t> lightOffsets = dynamic_array<uint32_t>(kMemTempAlloc);
    LightBlockBuffer lightBlocks = LightBlockBuffer(kMemTempAlloc);
    dynamic_array<ForwardPassEntry> passes{kMemTempAlloc};
    ForwardShadowedLight mainShadowLight;
    dynamic_array<ForwardShadowedLight> otherShadowLights{kMemTempAlloc};
    bool computeShadows = false;
};
void BuildForwardPassList(const RenderLoop& loop, RenderNodeQueue& queue, bool opaque, const ActiveLights& activeLights,
                          ForwardPassList& out);

// Draws one queue with the forward path: subshaders and passes chosen, each
// node lit by its forward light block, the pass list sorted and drawn
// through the draw batcher, the render-queue callbacks of the loop's range
// run in between.
void RenderForward(RenderLoop& loop, RenderNodeQueue& queue, bool opaque, bool noBatchingAcrossNodes,
                   const ActiveLights& activeLights, bool clearFirst);
