#include "Runtime/Camera/ForwardRenderLoop.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Camera/DrawBatcher.h"
#include "Runtime/Camera/QualitySettings.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Lighting/ForwardLights.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Renderers/BaseRenderer.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"

namespace
{
// Sign and high exponent bits: a coarse near-to-far order.
uint32_t TopDistanceBits(float distance)
{
    uint32_t bits;
    std::memcpy(&bits, &distance, sizeof(bits));
    return bits >> 24;
}

InstanceID ShaderID(const RenderNode& node)
{
    return node.shader != nullptr ? node.shader->GetInstanceID() : 0;
}

InstanceID MaterialID(const RenderNode& node)
{
    return node.material != nullptr ? node.material->GetInstanceID() : 0;
}

void GrowBounds(ForwardShadowedLight& light, const AABB& bounds)
{
    const Vector3f low = bounds.GetCenter() - bounds.GetExtent();
    const Vector3f high = bounds.GetCenter() + bounds.GetExtent();
    light.receiverMin = Vector3f(std::min(light.receiverMin.x, low.x), std::min(light.receiverMin.y, low.y),
                                 std::min(light.receiverMin.z, low.z));
    light.receiverMax = Vector3f(std::max(light.receiverMax.x, high.x), std::max(light.receiverMax.y, high.y),
                                 std::max(light.receiverMax.z, high.z));
}

bool CastsShadows(const ActiveLight* light)
{
    return light != nullptr && light->light != nullptr && light->light->GetShadows().m_Type != 0;
}

void AddShadowReceiverBounds(const AABB& bounds, const ActiveLight& light, const Matrix4x4f& worldToCamera,
                             dynamic_array<ForwardShadowedLight>& others, float shadowDistance)
{
    for (ForwardShadowedLight& other : others)
        if (other.activeLight == &light)
        {
            GrowBounds(other, bounds);
            return;
        }
    if (light.light->GetType() != kLightDirectional)
    {
        const Vector3f& p = light.light->GetWorldPosition();
        const float z = worldToCamera[2] * p.x + worldToCamera[6] * p.y + worldToCamera[10] * p.z + worldToCamera[14];
        if (shadowDistance < -z - light.light->GetRange())
            return;
    }
    ForwardShadowedLight added;
    added.activeLight = &light;
    GrowBounds(added, bounds);
    others.push_back(added);
}

const ForwardLightBlock& BlockOf(const ForwardPassList& list, uint32_t node)
{
    return *reinterpret_cast<const ForwardLightBlock*>(list.lightBlocks.data() + list.lightOffsets[node]);
}

bool SameLights(const ForwardLightBlock& a, const ForwardLightBlock& b)
{
    if (a.mainLight != b.mainLight || a.additiveLightCount != b.additiveLightCount ||
        a.vertexLightCount != b.vertexLightCount)
        return false;
    if (std::fabs(a.lastAdditiveLightFade - b.lastAdditiveLightFade) > 1e-6f ||
        std::fabs(a.lastVertexLightFade - b.lastVertexLightFade) > 1e-6f)
        return false;
    const int count = a.additiveLightCount + a.vertexLightCount;
    return std::memcmp(a.GetLights(), b.GetLights(), sizeof(const ActiveLight*) * size_t(count)) == 0;
}
}

bool IsForwardPassUsable(uint32_t optionsMask, const Prismel::Pass& pass, bool lightmapped, bool rgbmLightmaps,
                         bool vertexLit, bool hasAdditiveLights)
{
    const uint32_t required = pass.requiresSoftVegetation ? 1u : 0u;
    if ((required & ~optionsMask) != 0)
        return false;
    const int mode = pass.lightMode;
    if (!vertexLit)
        return mode == kPassAlways || mode == kPassForwardBase || (mode == kPassForwardAdd && hasAdditiveLights);
    switch (mode)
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

bool CompareForwardOpaque(const ForwardPassEntry& ea, const ForwardPassEntry& eb, const RenderNode* nodes)
{
    const RenderNode& a = nodes[ea.nodeIndex];
    const RenderNode& b = nodes[eb.nodeIndex];
    if (a.sortingKey != b.sortingKey)
        return a.sortingKey < b.sortingKey;
    if (a.renderQueue != b.renderQueue)
        return a.renderQueue < b.renderQueue;
    if (ea.IsFirstPass() != eb.IsFirstPass())
        return ea.IsFirstPass();
    const uint32_t ta = TopDistanceBits(a.sortDistance);
    const uint32_t tb = TopDistanceBits(b.sortDistance);
    if (ta != tb)
        return ta < tb;
    if (a.lightmapIndices != b.lightmapIndices)
        return a.lightmapIndices < b.lightmapIndices;
    if (a.staticBatchIndex != b.staticBatchIndex)
        return a.staticBatchIndex > b.staticBatchIndex;
    if (a.shader != b.shader)
        return ShaderID(a) < ShaderID(b);
    if (a.material != b.material)
        return MaterialID(a) < MaterialID(b);
    if (ea.GetPassIndex() != eb.GetPassIndex())
        return ea.GetPassIndex() < eb.GetPassIndex();
    if (a.sortDistance != b.sortDistance)
        return a.sortDistance > b.sortDistance;
    if (a.sortingOrder != b.sortingOrder)
        return a.sortingOrder > b.sortingOrder;
    return ea.nodeIndex < eb.nodeIndex;
}

bool CompareForwardTransparent(const ForwardPassEntry& ea, const ForwardPassEntry& eb, const RenderNode* nodes)
{
    const RenderNode& a = nodes[ea.nodeIndex];
    const RenderNode& b = nodes[eb.nodeIndex];
    if (a.sortingKey != b.sortingKey)
        return a.sortingKey < b.sortingKey;
    if (a.renderQueue != b.renderQueue)
        return a.renderQueue < b.renderQueue;
    if (a.sortDistance != b.sortDistance)
        return a.sortDistance < b.sortDistance;
    if (a.sortingOrder != b.sortingOrder)
        return a.sortingOrder < b.sortingOrder;
    if (a.materialIndex != b.materialIndex)
        return a.materialIndex < b.materialIndex;
    if (ea.IsFirstPass() != eb.IsFirstPass())
        return ea.IsFirstPass();
    if (a.lightmapIndices != b.lightmapIndices)
        return a.lightmapIndices < b.lightmapIndices;
    if (a.staticBatchIndex != b.staticBatchIndex)
        return a.staticBatchIndex > b.staticBatchIndex;
    if (a.shader != b.shader)
        return ShaderID(a) < ShaderID(b);
    if (a.material != b.material)
        return MaterialID(a) < MaterialID(b);
    if (ea.GetPassIndex() != eb.GetPassIndex())
        return ea.GetPassIndex() < eb.GetPassIndex();
    return ea.nodeIndex < eb.nodeIndex;
}

namespace
{
// An unsigned value that orders like the float (negative values reversed).
uint32_t OrderedFloatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

uint32_t BiasedID(InstanceID id)
{
    return static_cast<uint32_t>(id) ^ 0x80000000u;
}

// The opaque order with its keys computed once: each record carries the
// first four keys (sorting key, queue, first pass, coarse distance) in one
// word, and in a second the rank of its node's lightmap, static batch,
// shader and material among the queue's nodes, its pass index and its
// distance; exact distance ties fall through to the sorting order and the
// node index. The result is the order of CompareForwardOpaque.
struct OpaqueSortRecord
{
    uint64_t key;
    uint64_t tie;
    ForwardPassEntry entry;
};
struct OpaqueGroupKey
{
    uint64_t lightmapAndBatch;  // lightmap indices ascending, static batch index descending
    uint64_t shaderAndMaterial;
    uint32_t node;
};
}

void SortForwardOpaque(dynamic_array<ForwardPassEntry>& passes, const RenderNode* nodes, size_t nodeCount)
{
    if (nodeCount >= 0xFFFFFFu)
    {
        std::sort(passes.begin(), passes.end(), [nodes](const ForwardPassEntry& a, const ForwardPassEntry& b) {
            return CompareForwardOpaque(a, b, nodes);
        });
        return;
    }
    // Ranks of the nodes' groups: one group (the usual single-material
    // queue) needs no sort.
    dynamic_array<uint32_t> groupRank(kMemTempAlloc);
    groupRank.resize_initialized(nodeCount, 0u);
    dynamic_array<OpaqueGroupKey> groups(kMemTempAlloc);
    groups.resize_uninitialized(nodeCount);
    bool oneGroup = true;
    for (size_t n = 0; n < nodeCount; ++n)
    {
        const RenderNode& node = nodes[n];
        OpaqueGroupKey& group = groups[n];
        group.lightmapAndBatch = (uint64_t(node.lightmapIndices) << 32) | ~BiasedID(node.staticBatchIndex);
        group.shaderAndMaterial = (uint64_t(BiasedID(ShaderID(node))) << 32) | BiasedID(MaterialID(node));
        group.node = static_cast<uint32_t>(n);
        oneGroup = oneGroup && group.lightmapAndBatch == groups[0].lightmapAndBatch &&
                   group.shaderAndMaterial == groups[0].shaderAndMaterial;
    }
    if (!oneGroup)
    {
        std::sort(groups.begin(), groups.end(), [](const OpaqueGroupKey& a, const OpaqueGroupKey& b) {
            if (a.lightmapAndBatch != b.lightmapAndBatch)
                return a.lightmapAndBatch < b.lightmapAndBatch;
            return a.shaderAndMaterial < b.shaderAndMaterial;
        });
        uint32_t rank = 0;
        for (size_t i = 0; i < nodeCount; ++i)
        {
            if (i > 0 && (groups[i].lightmapAndBatch != groups[i - 1].lightmapAndBatch ||
                          groups[i].shaderAndMaterial != groups[i - 1].shaderAndMaterial))
                ++rank;
            groupRank[groups[i].node] = rank;
        }
    }

    dynamic_array<OpaqueSortRecord> records(kMemTempAlloc);
    records.resize_uninitialized(passes.size());
    for (size_t i = 0; i < passes.size(); ++i)
    {
        const ForwardPassEntry& entry = passes[i];
        const RenderNode& node = nodes[entry.nodeIndex];
        const uint64_t queue = uint64_t(static_cast<uint16_t>(node.renderQueue ^ int16_t(-32768)));
        records[i].key = (uint64_t(node.sortingKey) << 32) | (queue << 16) | (entry.IsFirstPass() ? 0u : 0x100u) |
                         TopDistanceBits(node.sortDistance);
        // Ranks stay below 2^24 (fewer nodes than that, see above).
        records[i].tie = (uint64_t(groupRank[entry.nodeIndex]) << 40) |
                         (uint64_t(entry.GetPassIndex()) << 32) | ~OrderedFloatBits(node.sortDistance);
        records[i].entry = entry;
    }
    std::sort(records.begin(), records.end(), [nodes](const OpaqueSortRecord& a, const OpaqueSortRecord& b) {
        if (a.key != b.key)
            return a.key < b.key;
        if (a.tie != b.tie)
            return a.tie < b.tie;
        const RenderNode& na = nodes[a.entry.nodeIndex];
        const RenderNode& nb = nodes[b.entry.nodeIndex];
        if (na.sortingOrder != nb.sortingOrder)
            return na.sortingOrder > nb.sortingOrder;
        return a.entry.nodeIndex < b.entry.nodeIndex;
    });
    for (size_t i = 0; i < records.size(); ++i)
        passes[i] = records[i].entry;
}

void BuildForwardPassList(const RenderLoop& loop, RenderNodeQueue& queue, bool opaque, const ActiveLights& activeLights,
                          ForwardPassList& out)
{
    const Camera& camera = loop.GetCamera();
    CameraCullOutput* output = loop.GetCullOutput();
    const QualitySettings* quality = GetQualitySettingsPtr();
    const int pixelLightCount = quality != nullptr ? quality->GetCurrent().pixelLightCount : 4;
    const float shadowDistance = camera.GetShadowDistance();
    const uint32_t optionsMask = quality != nullptr && quality->GetCurrent().softVegetation ? 1u : 0u;
    const ShadowCullData* shadowData = loop.GetShadowCullData();
    out.computeShadows = opaque && camera.IsDepthTextureSupported() && shadowData != nullptr;
    const GraphicsCaps& caps = GetGraphicsCaps();
    const bool rgbmLightmaps = caps.shaderLevel >= 30 && caps.hasRGBMLightmaps;

    const size_t nodeCount = queue.size();
    out.lightOffsets.clear_keep_capacity();
    out.lightOffsets.reserve(nodeCount);
    out.lightBlocks.clear_keep_capacity();
    out.lightBlocks.reserve(nodeCount * 160);
    out.passes.clear_keep_capacity();
    out.passes.reserve(nodeCount);
    ForwardLightParams params;
    params.pixelLightCount = pixelLightCount;
    params.ambientProbe = &GetRenderSettings().GetAmbientProbe();

    if (output != nullptr)
        SyncFence(output->perObjectLightFence);
    const VisibleRendererEntry* entries = output != nullptr ? output->visibleEntries.data() : nullptr;
    const size_t entryCount = output != nullptr ? output->visibleEntries.size() : 0;
    const bool hasLightLists =
        output != nullptr && output->perObjectLightOffsets.size() == entryCount + 1 && entryCount > 0;

    for (size_t n = 0; n < nodeCount; ++n)
    {
        RenderNode& node = queue[n];
        out.lightOffsets.push_back(UINT32_MAX);
        const bool lightmapped = (node.lightmapIndices & 0xFFFF) < kLightmapIndexNotLightmapped;
        const Prismel::RuntimeShader* runtime = node.shader != nullptr ? node.shader->GetRuntimeShader() : nullptr;
        if (runtime == nullptr)
            continue;
        int subShader = node.GetSubShaderIndex();
        bool vertexLit = false;
        if (subShader == RenderNode::kSubShaderNotChosen)
        {
            subShader = runtime->subshaders.empty() ? -1 : runtime->activeSubShader;
            if (subShader < 0)
            {
                const int path = lightmapped ? int(Prismel::kRenderPathVertexLitLightmaps) : int(Prismel::kRenderPathVertexLit);
                subShader = runtime->pathSubShader[path];
                vertexLit = true;
            }
        }
        if (subShader < 0 || static_cast<size_t>(subShader) >= runtime->subshaders.size())
            continue;
        node.SetSubShaderIndex(subShader);
        const Prismel::SubShader& sub = *runtime->subshaders[static_cast<size_t>(subShader)];

        params.flags = (lightmapped ? uint32_t(kForwardLightLightmapped) : 0u) |
                       (vertexLit ? uint32_t(kForwardLightVertexLit) : 0u) |
                       (!vertexLit && !sub.hasForwardAddPass ? uint32_t(kForwardLightNoAdditive) : 0u);
        out.lightOffsets[n] = static_cast<uint32_t>(out.lightBlocks.size());
        const PerObjectLightPair* lights = nullptr;
        int lightCount = 0;
        const size_t entryIndex = static_cast<size_t>(node.visibleEntry - entries);
        if (hasLightLists && entryIndex < entryCount)
        {
            const int32_t begin = output->perObjectLightOffsets[entryIndex];
            const int32_t end = output->perObjectLightOffsets[entryIndex + 1];
            if (begin >= 0 && end >= begin && static_cast<size_t>(end) <= output->perObjectLightPairs.size())
            {
                lights = output->perObjectLightPairs.data() + begin;
                lightCount = end - begin;
            }
        }
        AssignForwardLights(out.lightBlocks, lights, lightCount, activeLights, *node.visibleEntry, params);
        const ForwardLightBlock& block = BlockOf(out, static_cast<uint32_t>(n));

        const BaseRenderer* renderer = node.visibleEntry->renderer;
        const AABB& bounds = node.visibleEntry->transformInfo.worldAABB;
        if (out.computeShadows && renderer->GetReceiveShadows() && IsWithinShadowDistance(*shadowData, bounds))
        {
            if (CastsShadows(block.mainLight))
            {
                if (out.mainShadowLight.activeLight == nullptr)
                    out.mainShadowLight.activeLight = block.mainLight;
                if (out.mainShadowLight.activeLight == block.mainLight)
                    GrowBounds(out.mainShadowLight, bounds);
                else
                    AddShadowReceiverBounds(bounds, *block.mainLight, loop.GetWorldToCamera(), out.otherShadowLights,
                                            shadowDistance);
            }
            if (sub.forwardAddShadows)
                for (int i = 0; i < block.additiveLightCount; ++i)
                {
                    const ActiveLight* light = block.GetLights()[i];
                    if (CastsShadows(light) && light->shadowsInView && light != out.mainShadowLight.activeLight)
                        AddShadowReceiverBounds(bounds, *light, loop.GetWorldToCamera(), out.otherShadowLights,
                                                shadowDistance);
                }
        }

        const bool hasAdditive = block.additiveLightCount > 0;
        int usable = 0;
        for (const Prismel::Pass* pass : sub.passes)
            if (IsForwardPassUsable(optionsMask, *pass, lightmapped, rgbmLightmaps, vertexLit, hasAdditive) &&
                ++usable == 2)
                break;
        bool first = true;
        for (size_t p = 0; p < sub.passes.size() && p < 256; ++p)
        {
            const Prismel::Pass& pass = *sub.passes[p];
            if (!IsForwardPassUsable(optionsMask, pass, lightmapped, rgbmLightmaps, vertexLit, hasAdditive))
                continue;
            uint32_t data = static_cast<uint32_t>(p) | (static_cast<uint32_t>(pass.lightMode & 0xFF) << 8);
            if (first)
                data |= ForwardPassEntry::kFirstPassBit;
            if (usable >= 2)
                data |= ForwardPassEntry::kSeveralPassesBit;
            first = false;
            out.passes.push_back(ForwardPassEntry{static_cast<uint32_t>(n), data});
        }
    }

    const RenderNode* nodes = queue.data();
    if (opaque)
        SortForwardOpaque(out.passes, nodes, nodeCount);
    else
        std::sort(out.passes.begin(), out.passes.end(), [nodes](const ForwardPassEntry& a, const ForwardPassEntry& b) {
            return CompareForwardTransparent(a, b, nodes);
        });
}

namespace
{
// Shadow maps are not rendered yet: each shadowed light keeps no texture and
// its receivers draw with shadows off.
void PrepareShadow(ForwardShadowedLight& record, GlobalShaderState& state)
{
    SetShadowKeywords(state, record.activeLight->light->GetType(), record.activeLight->light->GetShadows().m_Type,
                      false);
    record.shadowTexture = nullptr;
    record.releaseAfterLoop = false;
    SetShadowKeywordsOff(state);
}
}

void RenderForward(RenderLoop& loop, RenderNodeQueue& queue, bool opaque, bool noBatchingAcrossNodes,
                   const ActiveLights& activeLights, bool clearFirst)
{
    GfxDevice* devicePtr = GetGfxDevicePtr();
    CameraCullOutput* output = loop.GetCullOutput();
    if (devicePtr == nullptr || output == nullptr)
        return;
    GfxDevice& device = *devicePtr;
    Camera& camera = loop.GetCamera();
    GlobalShaderState& state = GetGlobalShaderState();

    ForwardPassList list;
    BuildForwardPassList(loop, queue, opaque, activeLights, list);

    SetShadowKeywordsOff(state);
    SavedScissor scissor;
    scissor.enabled = device.IsScissorEnabled();
    scissor.rect = device.GetScissorRect();
    if (list.mainShadowLight.activeLight != nullptr)
        PrepareShadow(list.mainShadowLight, state);
    for (ForwardShadowedLight& other : list.otherShadowLights)
        PrepareShadow(other, state);

    device.SetViewMatrix(loop.GetWorldToCamera());
    SetLightmapDecodeParams();
    if (clearFirst)
        camera.ClearTarget(false);
    GetRenderSettings().ApplyToShaderState();
    ExecuteCameraCommandBuffers(camera, opaque ? 10 : 16);

    DrawBatcher batcher(device, state);
    ObjectProbeState probes(batcher);
    ObjectReflectionState reflections(batcher);
    ObjectLightmapState lightmaps(batcher);
    const ReflectionProbeBlend& defaultReflection = GetDefaultReflectionProbeRecord();
    QueueCallbackWalk walk(loop, *output);
    const Rectf targetRect = loop.GetTargetRect();
    const float zeroSH[ObjectProbeState::kCoefficientCount] = {};

    PassStateKey lastKey;
    const ForwardLightBlock* lastBlock = nullptr;
    int lastLightMode = -1;
    int lastPassIndex = -1;
    bool lastReceives = false;
    bool haveLast = false;
    const ChannelAssignments* lastApplied = nullptr;
    const Matrix4x4f identity;

    for (const ForwardPassEntry& entry : list.passes)
    {
        const RenderNode& node = queue[entry.nodeIndex];
        const VisibleRendererEntry& visible = *node.visibleEntry;
        BaseRenderer* renderer = visible.renderer;
        const ForwardLightBlock& block = BlockOf(list, entry.nodeIndex);
        const int lightMode = entry.GetLightMode();
        const int passIndex = entry.GetPassIndex();
        if (walk.Step(node.renderQueue, [&batcher] { batcher.Flush(); }))
            haveLast = false;

        // No shadow map exists, so no receiver samples one.
        const bool receivesShadows = false;
        const bool forceFlush = node.staticBatchIndex == 0 && (entry.HasSeveralPasses() || noBatchingAcrossNodes);

        const PassStateKey key = PassStateKey::FromNode(node);
        bool lightsChanged = true;
        if (lightMode != kPassForwardAdd && haveLast && !PassStateKey::Differs(key, lastKey) &&
            SameLights(block, *lastBlock) && lightMode == lastLightMode && passIndex == lastPassIndex &&
            receivesShadows == lastReceives)
        {
            if (forceFlush || node.shader->GetDisableBatching(visible.lodFade))
                batcher.Flush();
            lightsChanged = false;
        }
        else
        {
            batcher.Flush();
            lastKey = key;
            lastBlock = &block;
            lastLightMode = lightMode;
            lastPassIndex = passIndex;
            lastReceives = receivesShadows;
            haveLast = true;
            SetObjectLODFade(device, state, visible.lodFade);
        }

        lightmaps.Apply(*renderer, node.lightmapIndices, node.staticBatchIndex);
        if (lightMode == kPassForwardBase)
        {
            if (!probes.Equals(block.sh))
                probes.Apply(block.sh);
        }
        else if (!probes.IsZero())
            probes.Apply(zeroSH);
        reflections.ApplyIfChanged(
            GetObjectReflectionProbeRecord(*renderer, visible.transformInfo.worldAABB, defaultReflection));

        const int subShader = node.GetSubShaderIndex();
        if (lightMode == kPassForwardAdd)
        {
            for (int i = 0; i < block.additiveLightCount; ++i)
            {
                const ActiveLight* light = block.GetLights()[i];
                if (light == nullptr || light->light == nullptr)
                    continue;
                const float fade = i == block.additiveLightCount - 1 ? block.lastAdditiveLightFade : 1.0f;
                SetupForwardAddLight(*light->light, fade);
                const bool local = light->light->GetType() != kLightDirectional;
                SavedScissor saved;
                if (local)
                    saved = SetLightScissor(light->screenRect, targetRect);
                const ChannelAssignments* pass = node.material->SetPassWithShader(passIndex, node.shader, state, subShader);
                if (pass != nullptr)
                    batcher.DrawUnbatched(renderer, visible, node.subMesh, pass);
                if (local)
                    RestoreScissor(saved);
            }
            lastApplied = nullptr;
            continue;
        }

        if (lightsChanged)
        {
            const ActiveLight* const* vertexLights = block.GetLights() + block.additiveLightCount;
            switch (lightMode)
            {
            case kPassVertex:
            case kPassVertexLM:
            case kPassVertexLMRGBM:
                device.SetWorldMatrix(identity);
                BindLightmaps(node.lightmapIndices);
                SetVertexLights(block.vertexLightCount, vertexLights);
                break;
            case kPassForwardBase:
                device.SetWorldMatrix(identity);
                SetupForwardBaseLights(block);
                BindLightmaps(node.lightmapIndices);
                break;
            default:
                SetVertexLights(0, vertexLights);
                BindLightmaps(node.lightmapIndices);
                break;
            }
        }
        // The same pass with the same lights as the entry before: the
        // device already has it.
        const ChannelAssignments* pass =
            lightsChanged || lastApplied == nullptr
                ? node.material->SetPassWithShader(passIndex, node.shader, state, subShader)
                : lastApplied;
        lastApplied = pass;
        if (pass != nullptr)
            batcher.Add(renderer, visible, node.subMesh, pass);
        if (lightMode == kPassForwardBase)
            SetShadowKeywordsOff(state);
    }

    batcher.Flush();
    SetShadowKeywordsOff(state);
    RestoreScissor(scissor);
    walk.Finish();
    device.SetViewMatrix(loop.GetWorldToCamera());
    ExecuteCameraCommandBuffers(camera, opaque ? 11 : 17);
}
