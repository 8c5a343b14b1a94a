/*
 * Merges consecutive draws that share an applied pass and a renderer type into one multi-node
 * draw, and feeds the per-object shader values that change between draws. Probe, reflection and
 * lightmap states write through the batcher, which stores built-in values on the device at once
 * and also gathers them in a pending block. Those states flush waiting draws before they write,
 * because queued draws still need the old values. The pending block reaches the device at the next
 * added or unbatched draw. A loop has to finish with a flush, since queued draws are issued only
 * there.
 */
#include "Runtime/Camera/DrawBatcher.h"

#include <cmath>
#include <cstring>

#include "Runtime/Camera/CameraRenderServices.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Camera/RenderLoop.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Renderers/BaseRenderer.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GlobalShaderState.h"

namespace
{
// Main thread.
bool g_DynamicBatchingBuildSetting = true;

enum
{
    // Indices into the global keyword set; SetObjectLODFade leaves at most one of the two enabled.
    kKeywordLODFadePercentage = 29,
    kKeywordLODFadeCrossfade = 30,
};

// Tagged ids of the per-object built-ins, interned on first use.
struct PerObjectNames
{
    // Slots 0 to 2 hold the linear and constant terms of red, green and blue, 3 to 5 their
    // quadratic terms, and 6 the last coefficient of all three channels.
    FastPropertyName sh[7];
    // In the paired arrays the element index is the index into ReflectionProbeBlend::probes.
    FastPropertyName specCube[2];
    FastPropertyName specCubeHDR[2];
    FastPropertyName boxMin[2];
    FastPropertyName boxMax[2];
    FastPropertyName probePosition[2];
    FastPropertyName lightmapST;
    FastPropertyName dynamicLightmapST;
    PerObjectNames()
    {
        const char* const shNames[7] = {"orvex_SHAr", "orvex_SHAg", "orvex_SHAb", "orvex_SHBr",
                                        "orvex_SHBg", "orvex_SHBb", "orvex_SHC"};
        for (int i = 0; i < 7; ++i)
            sh[i].Init(shNames[i]);
        specCube[0].Init("orvex_SpecCube0");
        specCube[1].Init("orvex_SpecCube1");
        specCubeHDR[0].Init("orvex_SpecCube0_HDR");
        specCubeHDR[1].Init("orvex_SpecCube1_HDR");
        boxMin[0].Init("orvex_SpecCube0_BoxMin");
        boxMin[1].Init("orvex_SpecCube1_BoxMin");
        boxMax[0].Init("orvex_SpecCube0_BoxMax");
        boxMax[1].Init("orvex_SpecCube1_BoxMax");
        probePosition[0].Init("orvex_SpecCube0_ProbePosition");
        probePosition[1].Init("orvex_SpecCube1_ProbePosition");
        lightmapST.Init("orvex_LightmapST");
        dynamicLightmapST.Init("orvex_DynamicLightmapST");
    }
};

const PerObjectNames& PerObjectPropertyNames()
{
    // Made again while the names are not interned yet (a registry made later
    // gives the built-in tags).
    static PerObjectNames names;
    // lightmapST is checked on behalf of the whole set: while it has no built-in tag, each call
    // interns all the names again.
    if (!names.lightmapST.IsBuiltin())
        names = PerObjectNames();
    return names;
}

bool IsNoLightmap(uint16_t index)
{
    return index == kLightmapIndexNone || index == kLightmapIndexNotLightmapped;
}

// Zero is a class of its own, so an object without a fade never shares pass state with a fading
// one.
int FadeSign(float fade)
{
    return fade > 0.0f ? 1 : (fade < 0.0f ? -1 : 0);
}
}

bool GetDynamicBatchingBuildSetting()
{
    return g_DynamicBatchingBuildSetting;
}

void SetDynamicBatchingBuildSetting(bool enabled)
{
    g_DynamicBatchingBuildSetting = enabled;
}

// ---- DrawBatcher

DrawBatcher::DrawBatcher(GfxDevice& device, GlobalShaderState& state)
    : m_Device(device), m_Entries(kMemTempAlloc), m_State(state)
{
    // Only a starting capacity; a longer run of draws grows the array.
    m_Entries.reserve(128);
}

// Draws nothing: entries still waiting here are dropped, so the owner flushes beforehand.
DrawBatcher::~DrawBatcher() = default;

void DrawBatcher::EndDeviceBatch()
{
    m_Device.SetMaterialProperties(m_Pending);
    // An entry count of 0 is how Add and DrawUnbatched know that no value changed since the last
    // draw.
    m_Pending.Clear();
}

void DrawBatcher::DrawOne(BaseRenderer* renderer, const Matrix4x4f& matrix, uint32_t transformType, int subMesh,
                          const ChannelAssignments& passState)
{
    m_Device.SetWorldMatrixAndType(matrix, static_cast<int>(transformType));
    renderer->Render(subMesh, passState);
}

void DrawBatcher::Add(BaseRenderer* renderer, const VisibleRendererEntry& entry, int subMesh,
                      const ChannelAssignments* passState)
{
    if (renderer == nullptr || passState == nullptr)
        return;
    // The block is sent before any flush below, so it must not fill up while draws wait: code that
    // calls the SetBuiltin functions directly has to call FlushIfWaiting first, as the state
    // classes do.
    if (m_Pending.GetEntryCount() != 0)
        EndDeviceBatch();
    // Every applied pass may batch: passes carry no flag against it.
    const bool batches = renderer->CanRenderMultiple();
    // Passes are compared by address, and the pointer is kept until the flush, so the channel
    // assignments must outlive the queued draws. The first call always enters here because
    // m_PassState starts as null.
    if (passState != m_PassState || renderer->GetRendererType() != m_RendererType || !batches)
    {
        // Must come before the two assignments: Flush draws the old entries with the old
        // m_PassState.
        Flush();
        m_PassState = passState;
        m_RendererType = renderer->GetRendererType();
    }
    // The queue is already empty here, since a renderer that can't batch forced the flush above;
    // drawing at once therefore keeps the order.
    if (!batches)
    {
        DrawOne(renderer, entry.transformInfo.worldMatrix, entry.transformInfo.transformType, subMesh, *passState);
        return;
    }
    m_Entries.push_back(BatchedDraw{entry.transformInfo.worldMatrix, renderer, static_cast<uint32_t>(subMesh),
                                    entry.transformInfo.transformType});
}

void DrawBatcher::Flush()
{
    if (m_Entries.empty())
        return;
    // A lone draw takes the plain Render path with its matrix set on the device. Two or more go to
    // the first entry's renderer, which can stand for all because Add keeps one renderer type per
    // queue.
    if (m_Entries.size() == 1)
    {
        const BatchedDraw& draw = m_Entries[0];
        DrawOne(draw.renderer, draw.worldMatrix, draw.transformType, static_cast<int>(draw.subMesh), *m_PassState);
    }
    else
        m_Entries[0].renderer->RenderMultiple(m_Entries.data(), static_cast<int>(m_Entries.size()), *m_PassState,
                                              m_DynamicBatchingAllowed && g_DynamicBatchingBuildSetting);
    m_Entries.clear_keep_capacity();
}

// Leaves the queue alone: draws already waiting stay there and come out after this one unless the
// caller flushes first.
void DrawBatcher::DrawUnbatched(BaseRenderer* renderer, const VisibleRendererEntry& entry, int subMesh,
                                const ChannelAssignments* passState)
{
    if (renderer == nullptr || passState == nullptr)
        return;
    if (m_Pending.GetEntryCount() != 0)
        EndDeviceBatch();
    DrawOne(renderer, entry.transformInfo.worldMatrix, entry.transformInfo.transformType, subMesh, *passState);
}

void DrawBatcher::SetBuiltinVector(int propertyId, const Vector4f& value)
{
    const FastPropertyName name(propertyId);
    // An id without the built-in vector tag goes into the pending block only.
    if (name.IsBuiltinVector())
        m_Device.GetBuiltinParamValues().GetVector(name.BuiltinIndex()) = value;
    m_Pending.AddVector(propertyId, value);
}

void DrawBatcher::SetBuiltinTexture(int propertyId, int dimension, uint64_t texture)
{
    // Into the device's store too: a pass applied later (the next material
    // of a batch that kept its per-object values) binds the built-in from it.
    const FastPropertyName name(propertyId);
    if (name.IsBuiltinTexture() && name.BuiltinIndex() < kBuiltinTextureCount)
    {
        TextureID id;
        id.m_ID = texture;
        Prismel::TexEnv& env = m_Device.GetBuiltinParamValues().GetTexEnv(name.BuiltinIndex());
        env.DetachFromTexture();
        env.SetTexture(id, dimension, nullptr, nullptr);
    }
    m_Pending.AddTexture(propertyId, dimension, texture);
}

// ---- PassStateKey

PassStateKey PassStateKey::FromNode(const RenderNode& node)
{
    PassStateKey key;
    key.material = node.material;
    key.shader = node.shader;
    const BaseRenderer* renderer = node.visibleEntry != nullptr ? node.visibleEntry->renderer : nullptr;
    const ShaderPropertyBlock* block = renderer != nullptr ? renderer->GetPropertyBlock() : nullptr;
    // A node without a renderer or a property block gets stamp 0, so such nodes can share state
    // with each other.
    key.propertyBlockStamp = block != nullptr ? static_cast<int32_t>(block->GetHash()) : 0;
    key.subShaderIndex = node.GetSubShaderIndex();
    key.subShaderFlag = node.HasNegativeScale();
    key.lodFade = node.visibleEntry != nullptr ? node.visibleEntry->lodFade : 0.0f;
    key.lightmapIndices = node.lightmapIndices;
    return key;
}

bool PassStateKey::Differs(const PassStateKey& a, const PassStateKey& b)
{
    if (a.material != b.material || a.shader != b.shader || a.propertyBlockStamp != b.propertyBlockStamp ||
        a.subShaderIndex != b.subShaderIndex || a.subShaderFlag != b.subShaderFlag)
        return true;
    const int signA = FadeSign(a.lodFade);
    if (signA != FadeSign(b.lodFade))
        return true;
    // Negative fades must match almost exactly, while positive ones share a step of 1/16. For
    // example 0.50 and 0.55 both give floor 8 and match, 0.57 gives 9 and differs; -0.50 and -0.51
    // differ.
    if (signA < 0)
    {
        if (std::fabs(a.lodFade - b.lodFade) > 1e-6f)
            return true;
    }
    else if (std::floor(16.0f * a.lodFade) != std::floor(16.0f * b.lodFade))
        return true;
    return a.lightmapIndices != b.lightmapIndices;
}

void SetObjectLODFade(GfxDevice& device, GlobalShaderState& state, float fade)
{
    // The device receives only the magnitude; the sign survives solely in the keyword chosen
    // below. No batcher is involved, so waiting draws are not flushed here.
    device.SetLODFade(std::fabs(fade));
    ShaderKeywordSet& keywords = state.globalKeywords;
    // Both are cleared first so that a change of sign, or a return to 0, leaves no keyword of the
    // previous object on.
    keywords.Disable(kKeywordLODFadeCrossfade);
    keywords.Disable(kKeywordLODFadePercentage);
    if (fade > 0.0f)
        keywords.Enable(kKeywordLODFadeCrossfade);
    else if (fade < 0.0f)
        keywords.Enable(kKeywordLODFadePercentage);
}

// ---- per-object states

ObjectProbeState::ObjectProbeState(DrawBatcher& batcher) : m_Batcher(batcher)
{
    // Sending zeros at once gives m_Last a defined content that agrees with what the batcher was
    // given.
    const float zero[kCoefficientCount] = {};
    Apply(zero);
}

bool ObjectProbeState::Equals(const float coefficients[kCoefficientCount]) const
{
    // A bytewise compare: 0.0 and -0.0 count as different here, though IsZero accepts both. The
    // cost is one redundant Apply.
    return std::memcmp(m_Last, coefficients, sizeof(m_Last)) == 0;
}

bool ObjectProbeState::IsZero() const
{
    for (float value : m_Last)
        if (value != 0.0f)
            return false;
    return true;
}

void ObjectProbeState::Apply(const float c[kCoefficientCount])
{
    m_Batcher.FlushIfWaiting();
    std::memcpy(m_Last, c, sizeof(m_Last));
    const PerObjectNames& names = PerObjectPropertyNames();
    for (int ch = 0; ch < 3; ++ch)
    {
        // Coefficients come as nine per channel: red from 0, green from 9, blue from 18.
        const float* k = c + ch * 9;
        // The quadratic z term has the form k6 * (3z² - 1). Its constant part -k6 is folded into w
        // here, and the factor 3 goes into the second vector: k0 = 0.5 and k6 = 0.1 give w = 0.4
        // here and z = 0.3 there.
        m_Batcher.SetBuiltinVector(names.sh[ch].index, Vector4f(k[3], k[1], k[2], k[0] - k[6]));
    }
    for (int ch = 0; ch < 3; ++ch)
    {
        const float* k = c + ch * 9;
        m_Batcher.SetBuiltinVector(names.sh[3 + ch].index, Vector4f(k[4], k[5], 3.0f * k[6], k[7]));
    }
    m_Batcher.SetBuiltinVector(names.sh[6].index, Vector4f(c[8], c[17], c[26], 1.0f));
}

// Unlike the probe and lightmap states, this sends nothing yet; m_HasLast stays false, so the
// first ApplyIfChanged applies even the default record.
ObjectReflectionState::ObjectReflectionState(DrawBatcher& batcher) : m_Last(GetDefaultReflectionProbeRecord()), m_Batcher(batcher)
{
}

void ObjectReflectionState::ApplyIfChanged(const ReflectionProbeBlend& record)
{
    // The default record never changes: applied last, it needs no compare.
    const ReflectionProbeBlend* fixed = &GetDefaultReflectionProbeRecord();
    if (m_HasLast && &record == fixed && m_LastSource == fixed)
        return;
    if (!m_HasLast || std::memcmp(&m_Last, &record, sizeof(record)) != 0)
        Apply(record);
    m_LastSource = &record;
}

void ObjectReflectionState::Apply(const ReflectionProbeBlend& record)
{
    m_Batcher.FlushIfWaiting();
    m_Last = record;
    m_HasLast = true;
    const PerObjectNames& names = PerObjectPropertyNames();
    for (int i = 0; i < 2; ++i)
    {
        const ReflectionProbeBlend::Probe& probe = record.probes[i];
        m_Batcher.SetBuiltinTexture(names.specCube[i].index, kTexDimCUBE, probe.texture.m_ID);
        m_Batcher.SetBuiltinVector(names.specCubeHDR[i].index, probe.hdr);
        // The w of the first probe's minimum corner carries the blend weight; the second probe has
        // a constant 1 there. A centre of 2 with extents of 3 gives corners -1 and 5.
        m_Batcher.SetBuiltinVector(names.boxMin[i].index,
                                   Vector4f(probe.center - probe.extents, i == 0 ? record.weight : 1.0f));
        m_Batcher.SetBuiltinVector(names.boxMax[i].index, Vector4f(probe.center + probe.extents, 1.0f));
        m_Batcher.SetBuiltinVector(names.probePosition[i].index, probe.position);
    }
}

ObjectLightmapState::ObjectLightmapState(DrawBatcher& batcher) : m_Batcher(batcher)
{
    // Called without a test so that m_Identity is true only once the identity has really been
    // sent.
    SetIdentity();
}

void ObjectLightmapState::SetIdentity()
{
    m_Batcher.FlushIfWaiting();
    const PerObjectNames& names = PerObjectPropertyNames();
    const Vector4f identity(1.0f, 1.0f, 0.0f, 0.0f);
    m_Batcher.SetBuiltinVector(names.lightmapST.index, identity);
    m_Batcher.SetBuiltinVector(names.dynamicLightmapST.index, identity);
    m_Identity = true;
}

void ObjectLightmapState::Apply(const BaseRenderer& renderer, int staticBatchIndex)
{
    // Packs the indices as nodes do: baked 3 and real-time 5 become 0x00050003.
    Apply(renderer,
          uint32_t(renderer.GetLightmapIndexRaw(kLightmapBaked)) |
              (uint32_t(renderer.GetLightmapIndexRaw(kLightmapRealtime)) << 16),
          staticBatchIndex);
}

void ObjectLightmapState::Apply(const BaseRenderer& renderer, uint32_t lightmapIndices, int staticBatchIndex)
{
    // Both halves must be without a lightmap; a single valid index is enough to send both
    // scale-offsets.
    const bool none = IsNoLightmap(static_cast<uint16_t>(lightmapIndices & 0xFFFF)) &&
                      IsNoLightmap(static_cast<uint16_t>(lightmapIndices >> 16));
    if (none || staticBatchIndex != 0)
    {
        // Skipping a repeated identity also skips its flush, so runs of objects without lightmaps
        // can stay in one batch.
        if (!m_Identity)
            SetIdentity();
        return;
    }
    // There is no compare with the last values: each call that gets here ends the waiting batch,
    // even for an unchanged renderer.
    m_Batcher.FlushIfWaiting();
    const PerObjectNames& names = PerObjectPropertyNames();
    m_Batcher.SetBuiltinVector(names.lightmapST.index, renderer.GetLightmapST(kLightmapBaked));
    m_Batcher.SetBuiltinVector(names.dynamicLightmapST.index, renderer.GetLightmapST(kLightmapRealtime));
    m_Identity = false;
}

void SetVertexLitLightmapMatrix(const BaseRenderer& renderer, GfxDevice& device, int staticBatchIndex)
{
    const bool none = IsNoLightmap(renderer.GetLightmapIndexRaw(kLightmapBaked)) &&
                      IsNoLightmap(renderer.GetLightmapIndexRaw(kLightmapRealtime));
    // Only the baked scale-offset is used; the real-time index merely takes part in the test
    // above. The value goes straight to the device, with no flush and no memory of the last one.
    device.SetLightmapScaleOffset(none || staticBatchIndex != 0 ? Vector4f(1.0f, 1.0f, 0.0f, 0.0f)
                                                                : renderer.GetLightmapST(kLightmapBaked));
}
