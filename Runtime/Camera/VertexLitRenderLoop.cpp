/*
 * Draws a queue of objects lit per vertex, or from a baked lightmap, in three steps. The first
 * walks the nodes, picks each one's subshader, stores its list of lights and adds an entry for
 * every usable pass. The entries are then sorted, by one order for opaque queues and another for
 * transparent ones. The last step draws them through a batcher, setting lightmaps, lights and
 * shader pass again only when the state differs from the previous entry. Entries refer to nodes by
 * index, so the queue must keep its order until the end.
 */
#include "Runtime/Camera/VertexLitRenderLoop.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Camera/DrawBatcher.h"
#include "Runtime/Camera/ForwardRenderLoop.h"
#include "Runtime/Camera/QualitySettings.h"
#include "Runtime/Camera/RenderNodeOrder.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Lighting/DrawSetup.h"
#include "Runtime/Lighting/ForwardLights.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Renderers/BaseRenderer.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"
#include "Runtime/Shaders/Prismel/ShaderTags.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/Texture.h"

// A pass marked Always fits every object; the other three split them by lightmap and encoding. A
// lightmapped object with RGBM lightmaps takes VertexLMRGBM and not VertexLM, and other light
// modes are refused.
bool IsVertexPassUsable(uint32_t optionsMask, const Prismel::Pass& pass, bool lightmapped, bool rgbmLightmaps)
{
    const uint32_t required = pass.requiresSoftVegetation ? 1u : 0u;
    // Fails when the pass needs an option that is off: required 1 with mask 0 leaves 1.
    if ((required & ~optionsMask) != 0)
        return false;
    switch (pass.lightMode)
    {
    case kPassAlways:
        return true;
    case kPassVertex:
        return !lightmapped;
    case kPassVertexLM:
        return lightmapped && !rgbmLightmaps;
    case kPassVertexLMRGBM:
        return lightmapped && rgbmLightmaps;
    default:
        return false;
    }
}

namespace
{
// Between the shared keys: the baked lightmap index, static batches in
// ascending order, then the material.
inline int VertexLitMiddleKeys(const RenderNode& a, const RenderNode& b)
{
    // Only the low half holds the baked index, so 0x00050003 compares as 3 and a difference in the
    // high half does not split a group.
    if (const int order = KeyOrder(a.lightmapIndices & 0xFFFF, b.lightmapIndices & 0xFFFF))
        return order;
    if (const int order = KeyOrder(a.staticBatchIndex, b.staticBatchIndex))
        return order;
    return KeyOrder(NodeMaterialID(a), NodeMaterialID(b));
}
}

bool CompareVertexLitOpaque(const VertexPassEntry& ea, const VertexPassEntry& eb, const RenderNode* nodes)
{
    return ComparePassesOpaque(ea, eb, nodes, VertexLitMiddleKeys);
}

bool CompareVertexLitTransparent(const VertexPassEntry& ea, const VertexPassEntry& eb, const RenderNode* nodes)
{
    return ComparePassesTransparent(ea, eb, nodes, VertexLitMiddleKeys);
}

namespace
{
// Whether the lightmap settings hold a lightmap texture for the index.
bool HasLightmapTexture(uint16_t index)
{
    // Indices from this constant up are markers rather than positions, so they are refused before
    // the array is consulted.
    if (index >= kLightmapIndexNotLightmapped)
        return false;
    const LightmapSettings* settings = GetLightmapSettingsPtr();
    if (settings == nullptr || index >= settings->GetLightmaps().size())
        return false;
    // A slot whose texture cannot be resolved counts as not lightmapped, so the object falls back
    // to the vertex-lit path.
    return settings->GetLightmaps()[index].m_Lightmap.Dereference() != nullptr;
}

const int32_t* ListAt(const LightBlockBuffer& bytes, uint64_t offset)
{
    return reinterpret_cast<const int32_t*>(bytes.data() + offset);
}

// Compares the count and then the light pointers themselves, so equal lights in a different order
// count as different. That costs a state change but never draws with the wrong lights.
bool SameVertexLights(const int32_t* a, const int32_t* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    // With equal counts the comparison starts two ints in, past count and padding.
    if (a[0] != b[0])
        return false;
    return std::memcmp(a + 2, b + 2, sizeof(const ActiveLight*) * size_t(a[0])) == 0;
}

const ActiveLight* const* LightsOf(const int32_t* list)
{
    return reinterpret_cast<const ActiveLight* const*>(list + 2);
}
}

// Returns without drawing when there is no device or cull output. The subshader chosen for a node
// is written back into the queue.
void RenderVertexLit(RenderLoop& loop, RenderNodeQueue& queue, bool opaque, const ActiveLights& activeLights,
                     bool clearFirst)
{
    GfxDevice* devicePtr = GetGfxDevicePtr();
    CameraCullOutput* output = loop.GetCullOutput();
    if (devicePtr == nullptr || output == nullptr)
        return;
    GfxDevice& device = *devicePtr;
    GlobalShaderState& state = GetGlobalShaderState();

    const size_t nodeCount = queue.size();
    dynamic_array<uint64_t> offsets(kMemTempAlloc);
    offsets.reserve(nodeCount);
    LightBlockBuffer bytes(kMemTempAlloc);
    bytes.reserve(nodeCount * 28);
    dynamic_array<VertexPassEntry> passes(kMemTempAlloc);
    passes.reserve(nodeCount);
    const uint32_t optionsMask = IsSoftVegetationEnabled() ? 1u : 0u;
    const GraphicsCaps& caps = GetGraphicsCaps();
    const bool rgbmLightmaps = caps.shaderLevel >= 30 && caps.hasRGBMLightmaps;

    // The per-object light lists read below are filled by a job, which has to finish first.
    SyncFence(output->perObjectLightFence);
    const uint64_t kNoList = UINT64_MAX;

    for (size_t n = 0; n < nodeCount; ++n)
    {
        RenderNode& node = queue[n];
        // Pushed even for nodes skipped below, so that offsets stays indexed by node. Skipped
        // nodes get no pass entry, so this marker is never used as an offset.
        offsets.push_back(kNoList);
        const bool lightmapped = HasLightmapTexture(static_cast<uint16_t>(node.lightmapIndices & 0xFFFF));
        const Prismel::RuntimeShader* runtime = node.shader != nullptr ? node.shader->GetRuntimeShader() : nullptr;
        if (runtime == nullptr)
            continue;
        int subShader = node.GetSubShaderIndex();
        // A subshader chosen earlier is kept; otherwise the lightmapped and plain paths each name
        // their own. A negative result means the shader has none for this path.
        if (subShader == RenderNode::kSubShaderNotChosen)
            subShader = runtime->pathSubShader[lightmapped ? int(Prismel::kRenderPathVertexLitLightmaps)
                                                           : int(Prismel::kRenderPathVertexLit)];
        if (subShader < 0 || static_cast<size_t>(subShader) >= runtime->subshaders.size())
            continue;
        node.SetSubShaderIndex(subShader);

        // The list is aligned for its pointers: a 4-byte count, 4 bytes of
        // padding, then the pointers.
        offsets[n] = bytes.size();
        const PerObjectLightPair* lights = nullptr;
        int lightCount = 0;
        output->GetObjectLights(node.visibleEntry, lights, lightCount);
        AppendVertexLitLights(bytes, lights, lightCount, activeLights);

        const Prismel::SubShader& sub = *runtime->subshaders[static_cast<size_t>(subShader)];
        // Counting stops at two, since only one or several matters.
        int usable = 0;
        for (const Prismel::Pass* pass : sub.passes)
            if (IsVertexPassUsable(optionsMask, *pass, lightmapped, rgbmLightmaps) && ++usable == 2)
                break;
        bool first = true;
        // The pass index shares its word with the flag bits, so passes beyond index 255 are not
        // entered.
        for (size_t p = 0; p < sub.passes.size() && p < 256; ++p)
        {
            if (!IsVertexPassUsable(optionsMask, *sub.passes[p], lightmapped, rgbmLightmaps))
                continue;
            uint32_t data = static_cast<uint32_t>(p);
            // Marks the first usable pass, which need not be pass 0: if pass 0 is refused, pass 1
            // carries the bit.
            if (first)
                data |= VertexPassEntry::kFirstPassBit;
            if (usable >= 2)
                data |= VertexPassEntry::kSeveralPassesBit;
            first = false;
            passes.push_back(VertexPassEntry{static_cast<uint32_t>(n), data});
        }
    }
    const RenderNode* nodes = queue.data();
    if (opaque)
        std::sort(passes.begin(), passes.end(),
                  [nodes](const VertexPassEntry& a, const VertexPassEntry& b) { return CompareVertexLitOpaque(a, b, nodes); });
    else
        std::sort(passes.begin(), passes.end(), [nodes](const VertexPassEntry& a, const VertexPassEntry& b) {
            return CompareVertexLitTransparent(a, b, nodes);
        });

    BeginQueueDrawing(loop, opaque, clearFirst);
    DrawBatcher batcher(device, state);
    ObjectLightmapState lightmapState(batcher);
    QueueCallbackWalk walk(loop, *output);
    const Matrix4x4f identity;

    PassStateKey lastKey;
    const int32_t* lastLights = nullptr;
    bool haveLast = false;
    const ChannelAssignments* applied = nullptr;
    for (const VertexPassEntry& entry : passes)
    {
        const RenderNode& node = queue[entry.nodeIndex];
        const VisibleRendererEntry& visible = *node.visibleEntry;
        BaseRenderer* renderer = visible.renderer;
        // Pending draws are flushed before the walk runs callbacks between queues. A callback can
        // change device state, so the next entry sets everything up again.
        if (walk.Step(node.renderQueue, [&batcher] { batcher.Flush(); }))
            haveLast = false;
        const int32_t* lights = ListAt(bytes, offsets[entry.nodeIndex]);
        const PassStateKey key = PassStateKey::FromNode(node);
        bool changed;
        // Both the node's state and its lights must match, because lights are set for a whole
        // batch.
        if (haveLast && !PassStateKey::Differs(key, lastKey) && SameVertexLights(lights, lastLights))
        {
            // The state still fits, but an object with several passes outside a static batch, or
            // one whose shader forbids batching, must not join the draws before it.
            if ((node.staticBatchIndex == 0 && entry.HasSeveralPasses()) || node.shader->GetDisableBatching(visible.lodFade))
                batcher.Flush();
            changed = false;
        }
        else
        {
            // Queued draws use the state in force when they are flushed, so they go out before any
            // of it changes.
            batcher.Flush();
            lastKey = key;
            lastLights = lights;
            haveLast = true;
            SetObjectLODFade(device, state, visible.lodFade);
            changed = true;
        }
        device.SetWorldMatrix(identity);
        lightmapState.Apply(*renderer, node.staticBatchIndex);
        SetVertexLitLightmapMatrix(*renderer, device, node.staticBatchIndex);
        // A pass that failed to apply leaves applied null, so the next entry tries again even when
        // its state is the same.
        if (changed || applied == nullptr)
        {
            SetupLightmaps(GetLightmapSettingsPtr(), node.lightmapIndices);
            SetupDeviceLights(lights[0], LightsOf(lights));
            applied = node.material->SetPassWithShader(entry.GetPassIndex(), node.shader, state, node.GetSubShaderIndex());
        }
        // An entry whose pass could not be set is left out rather than drawn with the previous
        // one.
        if (applied != nullptr)
            batcher.Add(renderer, visible, node.subMesh, applied);
    }
    // The last batch is still pending after the loop and has to go out before the queue is closed.
    batcher.Flush();
    EndQueueDrawing(loop, walk, opaque);
}
