/*
 * Chooses, sizes and renders the shadow map of one light at a time, and sets the shader keywords
 * that tell receivers how to read it. RenderShadowMap drives the work: it settles cascades, size,
 * format and memory budget, waits for the light's culling fence, gathers the casters, takes a
 * pooled texture and draws them through DrawCasters, per cascade, once for a spot light or per
 * cube face. ShadowMapState carries splits, spheres and per-cascade matrices between these steps,
 * so it is reset first and filled before drawing. Limits come from the graphics caps and the
 * current quality level, which are read afresh on each call. DeviceShadowScope brackets the
 * drawing and puts the device state back.
 */
#include "Runtime/Lighting/ShadowMaps.h"

#include <algorithm>
#include <cmath>

#include "Runtime/BaseClasses/GlobalCallbacks.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CommandBufferLists.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Camera/DrawBatcher.h"
#include "Runtime/Camera/LODGroupManager.h"
#include "Runtime/Camera/QualitySettings.h"
#include "Runtime/Camera/RendererScene.h"
#include "Runtime/Geometry/FrustumGeometry.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Lighting/DrawSetup.h"
#include "Runtime/Lighting/ForwardLights.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/ShadowCulling.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/RenderBufferManager.h"
#include "Runtime/Textures/RenderTexture.h"

namespace
{
// Without quality settings every kind of shadow is allowed, stable fit.
const QualitySettings::QualityLevel& ShadowQuality()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays good without a settings object.
    static const QualitySettings::QualityLevel fallback = [] {
        QualitySettings::QualityLevel level;
        level.shadows = 2;
        return level;
    }();
    const QualitySettings* quality = GetQualitySettingsPtr();
    return quality != nullptr ? quality->GetCurrent() : fallback;
}

// The smallest power of two >= x (1 for x <= 1), in 64 bits.
int64_t PowerOfTwoAtLeast(int64_t x)
{
    // Doubling gives 5 -> 8 and leaves 8 as it is. The bound in the loop ends it at 2^40, so a
    // huge x yields 2^40 instead of overflowing the shift.
    int64_t p = 1;
    while (p < x && p < (int64_t(1) << 40))
        p <<= 1;
    return p;
}
}

// Clears each keyword it owns before setting the ones that apply, so the result does not depend on
// the light handled before. Its counterpart for lights without shadows is SetShadowsOff.
void SetShadowKeywords(GlobalShaderState& state, int lightType, int shadowType, bool screen, bool softAllowed)
{
    ShaderKeywordSet& k = state.globalKeywords;
    const GraphicsCaps& caps = GetGraphicsCaps();
    k.Disable(kKeywordShadowsOff);
    k.Disable(kKeywordShadowsSoft);
    k.Disable(kKeywordShadowsNative);
    // Type 2 is the soft kind; with softAllowed false it falls back to hard filtering, with the
    // other keywords unchanged.
    if (shadowType == 2 && softAllowed)
        k.Enable(kKeywordShadowsSoft);
    // Must test the same setting as SetupDirectionalCascades, which fills cascadeSpheres with
    // projection 1 only; with any other projection a shader choosing cascades by sphere would find
    // none that contains a point.
    if (lightType == kLightDirectional && shadowType != 0 && ShadowQuality().shadowProjection == 1)
        k.Enable(kKeywordShadowsSplitSpheres);
    else
        k.Disable(kKeywordShadowsSplitSpheres);
    k.Disable(kKeywordShadowsDepth);
    k.Disable(kKeywordShadowsScreen);
    k.Disable(kKeywordShadowsCube);
    if (screen)
    {
        k.Enable(kKeywordShadowsScreen);
        // Native comparison is combined with the screen keyword only on devices without
        // screen-space shadows. The depth branch below has no such condition.
        if (caps.hasNativeShadowMap && !caps.hasScreenSpaceShadows)
            k.Enable(kKeywordShadowsNative);
    }
    else if (lightType == kLightPoint)
        k.Enable(kKeywordShadowsCube);
    else
    {
        k.Enable(kKeywordShadowsDepth);
        if (caps.hasNativeShadowMap)
            k.Enable(kKeywordShadowsNative);
    }
}

void SetShadowsOff(GlobalShaderState& state)
{
    // Relies on the shadow keywords being numbered without gaps from Off to SingleCascade. A new
    // shadow keyword has to fall inside that range to be cleared here.
    for (int k = kKeywordShadowsOff; k <= kKeywordShadowsSingleCascade; ++k)
        state.globalKeywords.Disable(k);
    // Comes after the loop, which also clears Off; the other way round no shadow keyword would be
    // left on.
    state.globalKeywords.Enable(kKeywordShadowsOff);
}

bool ShadowsPossible(bool requireDistance)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    // One of the two depth formats is enough, since ChooseShadowMapFormat uses the native one or
    // plain depth according to the caps.
    const bool device = caps.renderTexturesSupported && caps.hasRenderToTexture &&
                        (caps.renderTextureFormatSupported[RenderTexture::kFormatDepth] ||
                         caps.renderTextureFormatSupported[RenderTexture::kFormatShadowMap]);
    const QualitySettings::QualityLevel& quality = ShadowQuality();
    // With requireDistance false a shadow distance of zero still passes, so such a caller learns
    // about device and quality level alone.
    return device && quality.shadows != 0 && (!requireDistance || quality.shadowDistance > 0.0f);
}

bool SoftShadowsPossible()
{
    const QualitySettings::QualityLevel& quality = ShadowQuality();
    // Level 1 allows shadows but not soft ones; 2 and above allow both.
    return !GetGraphicsCaps().disableSoftShadows && quality.shadows >= 2 && quality.shadowDistance > 0.0f;
}

// Fills entries 0 to count of both arrays and leaves later ones untouched; RenderShadowMap extends
// them itself. With two cascades, near 1, far 101 and a split setting of 0.25, fractions become 0,
// 0.25, 1 and splits 1, 26, 101.
void ComputeCascadeSplits(int count, float splits[5], float fractions[5], float nearDistance, float farDistance)
{
    // Keeps splits[count] inside the five entries whatever the caller passes.
    count = std::clamp(count, 1, 4);
    const QualitySettings::QualityLevel& quality = ShadowQuality();
    splits[0] = nearDistance;
    splits[count] = farDistance;
    fractions[0] = 0.0f;
    fractions[count] = 1.0f;
    if (count == 4)
        for (int i = 0; i < 3; ++i)
            fractions[i + 1] = quality.shadowCascade4Split[i];
    else if (count == 2)
        fractions[1] = quality.shadowCascade2Split;
    else if (count == 3)
        // Not a setting of its own: the four-cascade split points.
        for (int i = 0; i < 2; ++i)
            fractions[i + 1] = quality.shadowCascade4Split[i];
    // The inner splits lie linearly between near and far; the ends were stored exactly above, so
    // rounding cannot move them.
    for (int i = 1; i < count; ++i)
        splits[i] = nearDistance + (farDistance - nearDistance) * fractions[i];
}

int GetDirectionalCascadeCount(const Camera& camera)
{
    // Several cascades need a perspective camera and screen-space shadows. RenderShadowMap relies
    // on the result being 1 to 4, the size of its matrix array.
    if (camera.GetOrthographic() || !GetGraphicsCaps().hasScreenSpaceShadows)
        return 1;
    return std::clamp(ShadowQuality().shadowCascades, 1, 4);
}

// Scales the wanted size by what the light covers on screen, rounds up to a power of two, then
// applies the resolution shift and limits. A directional light at 1920x1080 wants 3.8 * 1920 =
// 7296, rounded to 8192; shift 1 gives 4096, shift 2 gives 2048. The viewport sizes are pixels and
// lightRect is a share of the viewport.
int ComputeShadowMapSize(int lightType, int viewportWidth, int viewportHeight, const Rectf& lightRect,
                         int resolutionShift)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    const bool plenty = caps.videoMemoryMB >= 480.0f;
    // A negative shift counts as full resolution, and 30 keeps the shift within the width of the
    // 64-bit size.
    const int shift = std::clamp(resolutionShift, 0, 30);
    const float viewportMax = static_cast<float>(std::max(viewportWidth, viewportHeight));
    auto floorToInt = [](double v) -> int64_t {
        // Written as a negated test so that NaN also ends up as 0; the ceiling below keeps the
        // conversion to an integer defined.
        if (!(v > 0.0))
            return 0;
        return v >= 1e12 ? int64_t(1e12) : static_cast<int64_t>(v);
    };
    auto clampSize = [shift](int64_t raw, int minimum, int cap) {
        // Shifting after the rounding keeps the size a power of two until the cap is applied.
        const int64_t size = PowerOfTwoAtLeast(raw) >> shift;
        // The minimum is tested first, so a small or far shifted light still gets a usable map.
        if (size < minimum)
            return minimum;
        return static_cast<int>(std::min<int64_t>(size, std::max(cap, 0)));
    };
    switch (lightType)
    {
    case kLightDirectional:
    {
        const int cap = std::min(caps.maxTextureSize, plenty ? 4096 : 2048);
        const float side = static_cast<float>(static_cast<int>(viewportMax));
        return clampSize(floorToInt(3.8 * static_cast<double>(side)), 32, cap);
    }
    case kLightSpot:
    {
        const int cap = std::min(caps.maxTextureSize, plenty ? 2048 : 1024);
        // The larger side decides. A light covering 0.25 by 0.5 of 1920x1080 gives 480 and 540, so
        // 1080 after doubling and 2048 after rounding, before shift and cap.
        const double extent = std::max(double(lightRect.width) * viewportWidth, double(lightRect.height) * viewportHeight);
        return clampSize(floorToInt(2.0 * extent), 16, cap);
    }
    case kLightPoint:
    {
        // Cube maps have a size limit of their own in the caps, and the cap is half that of a spot
        // light because there are six faces to store.
        const int cap = std::min(caps.maxCubeMapSize, plenty ? 1024 : 512);
        const double extent = std::max(double(lightRect.width) * viewportWidth, double(lightRect.height) * viewportHeight);
        return clampSize(floorToInt(extent), 16, cap);
    }
    default:
        return 128;
    }
}

// Returns -1 when a point light has no usable format, which RenderShadowMap takes as no shadow for
// this light.
int ChooseShadowMapFormat(int lightType)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    const bool* supported = caps.renderTextureFormatSupported;
    if (lightType == kLightPoint)
    {
        if (!caps.hasRenderToCubemap)
            return -1;
        if (caps.use8BitCubeShadows)
            return supported[RenderTexture::kFormatARGB32] ? RenderTexture::kFormatARGB32 : -1;
        // The order is the preference: the first supported format wins, with the single-channel
        // float ahead of the wider and the half-precision ones.
        for (int format : {int(RenderTexture::kFormatRFloat), int(RenderTexture::kFormatRGFloat),
                           int(RenderTexture::kFormatRHalf)})
            if (supported[format])
                return format;
        return -1;
    }
    return caps.hasNativeShadowMap ? RenderTexture::kFormatShadowMap : RenderTexture::kFormatDepth;
}

// Halves both sides until the map takes less than 30% of the video memory not yet in use. With
// 1024 MB and 24 MB in use, 1000 MB are free, so the budget is 307200 KB. The results go back
// through width and height.
void FitShadowMapToMemory(int& width, int& height, int format, bool cube)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    uint64_t inUse = 0;
    if (GfxDevice* device = GetGfxDevicePtr())
    {
        const GfxDeviceStats& stats = device->GetFrameStats();
        inUse = stats.textureBytes + stats.renderTextureBytes;
    }
    // Goes negative when more is in use than the card reports; no size fits then, and the loop
    // runs down to its end.
    const double freeKB = double(caps.videoMemoryMB) * 1024.0 - double(inUse) / 1024.0;
    const double scaled = 0.3 * freeKB;
    // Converting a double outside the 64-bit range is undefined, so the extremes are caught before
    // the cast.
    const int64_t budget = scaled >= 9e18 ? INT64_MAX : scaled <= -9e18 ? INT64_MIN : static_cast<int64_t>(scaled);
    for (;;)
    {
        const int64_t bytes = GetRenderTextureMemorySize(width, height, 1, format, RenderTexture::kDepth16,
                                                         cube ? kTexDimCUBE : kTexDim2D, false);
        if (bytes / 1024 < budget)
            return;
        // Judged before the halving, so the last step leaves one side at 4 or less: 16 -> 8 -> 4.
        // RenderShadowMap rejects sides below 5, which is how it learns that nothing fitted.
        const bool last = width < 10 || height <= 9;
        width /= 2;
        height /= 2;
        if (last)
            return;
    }
}

// ---- rendering a map

namespace
{
const Matrix4x4f& BiasMatrix()
{
    static const Matrix4x4f bias = [] {
        Matrix4x4f m;
        m.SetScale(Vector3f(0.5f, 0.5f, 0.5f));
        m.SetPosition(Vector3f(0.5f, 0.5f, 0.5f));
        return m;
    }();
    return bias;
}

// A box that nothing was added to has its minimum at plus infinity or its maximum at minus
// infinity. For receivers this means no surface in view can show the shadow.
bool IsEmptyBounds(const MinMaxAABB& b)
{
    const Vector3f& lo = b.GetMin();
    const Vector3f& hi = b.GetMax();
    return (lo.x == INFINITY && lo.y == INFINITY && lo.z == INFINITY) ||
           (hi.x == -INFINITY && hi.y == -INFINITY && hi.z == -INFINITY) || !b.IsValid();
}

void Merge(MinMaxAABB& into, const AABB& box)
{
    into.Encapsulate(box.GetMin());
    into.Encapsulate(box.GetMax());
}

// The casters of a light: per visible renderer the shadow-caster passes of
// its materials.
struct CasterSet
{
    dynamic_array<ShadowCaster> casters{kMemTempAlloc};
    // One flat list for all casters; a caster owns the run from its firstItem up to, but not
    // including, its endItem.
    dynamic_array<ShadowCasterDrawItem> items{kMemTempAlloc};
    // Gathered for directional lights only. It stays invalid when no caster touches the shadow
    // volume, and RenderShadowMap then puts the receivers' box in its place.
    MinMaxAABB casterBox;  // casters that are also receivers in view
};

// Gives 0 for a renderer outside any LOD group, and also when the group's tables are missing or
// its indices lie past them, so stale indices do not read out of bounds.
float NodeLODFade(const RendererNode& node, const SceneCullSettings& settings)
{
    if (node.lodMask == 0 || settings.lodData == nullptr || node.lodArrayIndex >= settings.lodDataCount)
        return 0.0f;
    const LODDataEntry& data = settings.lodData[node.lodArrayIndex];
    if (node.lodGroupIndex >= data.count || data.fades == nullptr || data.activeMasks == nullptr)
        return 0.0f;
    return CalculateLODFade(node.lodGroupIndex, node.lodMask, data.activeMasks, data.fades);
}

// Turns the index lists written by the culling jobs into casters and draw items. The light's fence
// must have completed first. Casters keep pointers to bounds in the scene lists, so the scene data
// has to outlive the set.
void GatherCasters(const ShadowedLight& shadowed, const ShadowCullData& cull, bool directional, CasterSet& out)
{
    out.casters.reserve(64);
    out.items.reserve(64);
    const SceneCullSettings* scene = cull.sceneData;
    if (scene == nullptr)
        return;
    const ReplacementShaderSpec& spec = cull.replacement;
    for (int k = 0; k < kCullListCount; ++k)
    {
        const RendererNodeList& list = scene->lists[k];
        // The list can be longer than its filled part, so the recorded count limits the loop, and
        // the list's size limits the count.
        const int count = std::min(shadowed.casterCounts[k], static_cast<int>(shadowed.casters[k].size()));
        for (int c = 0; c < count; ++c)
        {
            const int index = shadowed.casters[k][static_cast<size_t>(c)];
            if (index < 0 || index >= list.count)
                continue;
            const RendererNode& node = list.nodes[index];
            BaseRenderer* renderer = node.renderer;
            if (renderer == nullptr)
                continue;
            const int first = static_cast<int>(out.items.size());
            const int materials = renderer->GetMaterialCount();
            for (int m = 0; m < materials; ++m)
            {
                Orvex::Material* material = renderer->GetMaterialID(m).Dereference();
                if (material == nullptr)
                    continue;
                Shader* own = material->GetShader();
                // The replacement shader does the drawing, but the material's own shader is still
                // needed below to match the subshader by tag.
                Shader* shader = spec.shader != nullptr ? spec.shader : own;
                if (shader == nullptr || own == nullptr)
                    continue;
                const int subShader =
                    spec.shader != nullptr
                        ? GetReplacementSubShaderIndex(*own, spec.shader, spec.tagID,
                                                       spec.tagID >= 0 ? material->GetTagID(spec.tagID, true) : -1)
                        : GetReplacementSubShaderIndex(*shader, nullptr, -1, -1);
                // A material without a shadow-caster pass adds no item, so a renderer can cast
                // with only some of its materials.
                if (subShader < 0 || shader->GetShadowCasterPassToUse(subShader, nullptr) == nullptr)
                    continue;
                ShadowCasterDrawItem& item = out.items.push_back();
                item.subMesh = renderer->GetSubsetIndex(m);
                item.subShader = subShader;
                item.shader = shader;
                item.material = material;
            }
            const int end = static_cast<int>(out.items.size());
            // Renderers without items are not recorded, so an empty caster list surely means there
            // is nothing to draw.
            if (end == first)
                continue;
            ShadowCaster& caster = out.casters.push_back();
            caster.renderer = renderer;
            caster.bounds = &list.bounds[index];
            caster.firstItem = first;
            caster.endItem = end;
            // Bit 0 is what spot lights and cube faces draw with. For directional lights
            // ComputeCascadeMasks may replace the mask later.
            caster.cascadeMask = 1;
            caster.lodFade = NodeLODFade(node, *scene);
            // Only casters reaching into the shadow volume widen the box; those outside it still
            // cast, but do not stretch the depth range fitted from it.
            if (directional && IntersectAABBPlaneBounds(list.bounds[index], cull.shadowCullPlanes, 6))
                Merge(out.casterBox, list.bounds[index]);
        }
    }
}

struct CasterKey
{
    // From the top: one bit for two-sided, 31 bits of material hash, 16 bits of renderer sorting
    // key, then the depth. The value is signed, so the two-sided bit makes it negative and sorts
    // those casters first.
    int64_t key;
    int caster;
    int item;
};

// One cascade's or face's casters: sorted by state and depth, two-sided
// ones first, batched while the pass state holds.
void DrawCasters(GfxDevice& device, GlobalShaderState& state, const CasterSet& set, uint32_t bit,
                 const Matrix4x4f& view, const Matrix4x4f& projection, const Vector4f& bias,
                 const Plane* facePlanes)
{
    // Saved and restored here as well as in DeviceShadowScope, so each cascade or face hands back
    // the matrices it found.
    const Matrix4x4f savedView = device.GetViewMatrix();
    const Matrix4x4f savedProjection = device.GetProjectionMatrix();
    device.SetViewMatrix(view);
    device.SetProjectionMatrix(projection);
    const Matrix4x4f viewProjection = projection * view;

    dynamic_array<CasterKey> keys(kMemTempAlloc);
    keys.reserve(std::min<size_t>(set.items.size(), 64));
    for (size_t c = 0; c < set.casters.size(); ++c)
    {
        const ShadowCaster& caster = set.casters[c];
        if ((caster.cascadeMask & bit) == 0)
            continue;
        // Given for cube faces only. Cascades have been narrowed by the mask already, and a spot
        // light has a single view.
        if (facePlanes != nullptr && !IntersectAABBPlaneBounds(*caster.bounds, facePlanes, 6))
            continue;
        Vector3f clip;
        // Stays 0 when the centre cannot be projected; such a caster sorts with the nearest and is
        // still drawn.
        float depth = 0.0f;
        if (viewProjection.PerspectiveMultiplyPoint3(caster.bounds->GetCenter(), clip))
            depth = std::clamp(clip.z * 0.5f + 0.5f, 0.0f, 1.0f);
        // Depth becomes an integer from 0 to 16383, so it never spills into the sorting key above
        // it: depth 0.5 gives 8191.
        const uint32_t low = ((caster.renderer->GetSortingKey() & 0xFFFFu) << 16) |
                             static_cast<uint32_t>(std::min(16383.0f, 16383.0f * depth));
        const bool twoSided = caster.renderer->GetCastShadows() == 2;
        for (int i = caster.firstItem; i < caster.endItem; ++i)
        {
            const uint32_t high = (set.items[static_cast<size_t>(i)].material->GetShadowCasterHash() & 0x7FFFFFFFu) |
                                  (twoSided ? 0x80000000u : 0u);
            const int64_t key = static_cast<int64_t>((uint64_t(high) << 32) | low);
            keys.push_back(CasterKey{key, static_cast<int>(c), i});
        }
    }
    // Casters with equal keys come out in no fixed order, which depth testing makes harmless for
    // the finished map.
    std::sort(keys.begin(), keys.end(), [](const CasterKey& a, const CasterKey& b) { return a.key < b.key; });
    // Counts items, not renderers, and does so per cascade or face: a renderer with three casting
    // materials drawn into two cascades adds six.
    device.GetFrameStats().shadowCasters += static_cast<int32_t>(keys.size());

    DrawBatcher batcher(device, state);
    const ChannelAssignments* pass = nullptr;
    const ShadowCasterDrawItem* lastItem = nullptr;
    const ShaderPropertyBlock* lastBlock = nullptr;
    float lastFade = 0.0f;
    bool lastTwoSided = false;
    bool biasCleared = false;
    for (const CasterKey& key : keys)
    {
        const ShadowCaster& caster = set.casters[static_cast<size_t>(key.caster)];
        const ShadowCasterDrawItem& item = set.items[static_cast<size_t>(key.item)];
        BaseRenderer* renderer = caster.renderer;
        const ShaderPropertyBlock* block = renderer->GetPropertyBlock();
        PassStateKey a, b;
        a.lodFade = caster.lodFade;
        b.lodFade = lastFade;
        // Compares with the item drawn before, so one pass setup serves a whole run of equal
        // state; the sort above exists to make such runs long. The property block is compared by
        // pointer.
        const bool changed = lastItem == nullptr || item.material != lastItem->material ||
                             item.shader != lastItem->shader || item.subShader != lastItem->subShader ||
                             block != lastBlock || PassStateKey::Differs(a, b);
        const bool twoSided = renderer->GetCastShadows() == 2;
        const int type = renderer->GetRendererType();
        const bool noNormalBias = type >= 5 && type <= 8;
        if (changed || twoSided != lastTwoSided || noNormalBias != biasCleared)
        {
            // The batcher still holds draws collected under the old state. They must go out before
            // cull mode, bias, fade or pass change, or they would be drawn with the new values.
            batcher.Flush();
            if (twoSided != lastTwoSided)
                device.SetForceCullMode(twoSided ? kCullOff : kCullUnknown);
            // Particles, trails and lines have no usable normals.
            if (noNormalBias != biasCleared)
                SetShaderVector("orvex_LightShadowBias", noNormalBias ? Vector4f(bias.x, bias.y, 0.0f, bias.w) : bias);
            SetObjectLODFade(device, state, caster.lodFade);
            // May yield no pass. The null then lasts until the next state change, and the items in
            // between are skipped below.
            pass = item.material->SetShadowCasterPassWithShader(item.shader, state, item.subShader);
            lastItem = &item;
            lastBlock = block;
            lastFade = caster.lodFade;
            lastTwoSided = twoSided;
            biasCleared = noNormalBias;
        }
        if (pass == nullptr)
            continue;
        VisibleRendererEntry entry;
        entry.renderer = renderer;
        entry.transformInfo = renderer->GetTransformInfo();
        entry.lodFade = caster.lodFade;
        batcher.Add(renderer, entry, item.subMesh, pass);
    }
    batcher.Flush();
    // The cull mode and the bias vector outlive this call, so the next cascade or face would
    // inherit the override of the last caster drawn.
    if (lastTwoSided)
        device.SetForceCullMode(kCullUnknown);
    if (biasCleared)
        SetShaderVector("orvex_LightShadowBias", bias);
    device.SetViewMatrix(savedView);
    device.SetProjectionMatrix(savedProjection);
}

// Everything the map's passes change on the device, put back on every way out.
struct DeviceShadowScope
{
    GfxDevice& device;
    int casterFlag;
    bool backface;
    RenderTexture* target;
    RectInt viewport;
    bool scissor;
    RectInt scissorRect;
    Matrix4x4f view, projection;
    // The initialisers read the old state before the body changes the flag and the scissor, so
    // nothing read here is already altered.
    explicit DeviceShadowScope(GfxDevice& d)
        : device(d), casterFlag(d.GetRenderLoopFlag()), backface(d.GetUserBackfaceMode()),
          target(RenderTexture::GetActive()), viewport(d.GetViewport()), scissor(d.IsScissorEnabled()),
          scissorRect(d.GetScissorRect()), view(d.GetViewMatrix()), projection(d.GetProjectionMatrix())
    {
        d.SetRenderLoopFlag(0);
        d.DisableScissor();
    }
    ~DeviceShadowScope()
    {
        // Viewport, scissor and matrices are set after the target, so whatever binding the target
        // does to them is overwritten.
        device.SetUserBackfaceMode(backface);
        device.SetRenderLoopFlag(casterFlag);
        RenderTexture::SetActive(target);
        device.SetViewport(viewport);
        if (scissor)
            device.SetScissorRect(scissorRect);
        else
            device.DisableScissor();
        device.SetViewMatrix(view);
        device.SetProjectionMatrix(projection);
    }
};

// Event 0 runs once the map is bound and before its first clear, event 1 after the last caster;
// both happen once per map, also for the six faces of a cube.
void RunLightEvent(const Light& light, int event, GlobalShaderState& state)
{
    light.GetCommandBuffers().Execute(event, state);
}

// How much of the shadow distance the cascades must span. The fade sphere has its centre at depth
// b and radius 1 - b, in units of the shadow distance, and the result is the depth at which the
// frustum's corner ray leaves it. With b = 0 and g = 2 that is sqrt(2) / 2 = 0.707, so slices may
// end there without losing shadowed corners.
float ShadowFraction(const ShadowCullData& cull, int projection)
{
    if (projection == 0)
        return 1.0f;
    const Camera& camera = *cull.camera;
    // The far corner's ray at unit depth.
    Matrix4x4f inverse;
    InvertMatrix4x4(camera.GetProjectionMatrix(), inverse);
    Vector3f corner;
    if (!inverse.PerspectiveMultiplyPoint3(Vector3f(1.0f, 1.0f, 1.0f), corner) || std::fabs(corner.z) < 1e-12f)
        return 1.0f;
    // Scaled to depth 1, so the ray parameter solved for below is itself a depth.
    const Vector3f ray = corner / std::fabs(corner.z);
    const float g = SqrMagnitude(ray);
    const float b = GetSphereFactor(camera);
    const float root = b * b + (1.0f - b) * (1.0f - b) * g - b * b * g;
    // The larger root is the exit point. A negative value under the root means the ray misses the
    // sphere, and is treated as touching it.
    return (b + std::sqrt(std::max(root, 0.0f))) / g;
}

struct CascadeLayout
{
    int columns, rows;
};
// Two cascades lie side by side, which fits the halved height RenderShadowMap picks for them and
// keeps the tiles square; four form a 2x2 grid. Both the fitting and the viewports use this, so
// they agree on tile size.
CascadeLayout LayoutFor(int count)
{
    switch (count)
    {
    case 2: return {2, 1};
    case 4: return {2, 2};
    default: return {1, 1};
    }
}

// Fills the cascades of a directional light (Part's steps 1-3 of the
// directional case) in shadowState.
void SetupDirectionalCascades(const Light& light, const ShadowCullData& cull, const MinMaxAABB& receivers,
                              const MinMaxAABB& casterBox, int width, int height, ShadowMapState& shadowState)
{
    const int count = shadowState.cascadeCount;
    const CascadeLayout layout = LayoutFor(count);
    const float tileWidth = float(width / layout.columns);
    const float tileHeight = float(height / layout.rows);
    const int projection = GetShadowProjection();
    const float nearClip = cull.nearClip, farClip = cull.farClip;
    const float span = farClip - nearClip;
    const float f = ShadowFraction(cull, projection);
    // The part of the camera's near-to-far range that has shadows. With near 1, far 101, distance
    // 41 and f = 1 it is 40 / 100 = 0.4; a first split of 0.25 then ends at 1 + 100 * 0.4 * 0.25 =
    // 11.
    const float d = span > 0.0f ? (cull.shadowDistance * f - nearClip) / span : 0.0f;
    Vector3f cameraCorners[8];
    ExtractFrustumCorners(cull.clipToWorld, cameraCorners);

    const Matrix4x4f& world = light.GetWorldMatrix();
    // Normalised, because a scaled light transform would otherwise distort each length measured
    // along these axes.
    const Vector3f right = NormalizeSafe(world.GetAxisX());
    const Vector3f up = NormalizeSafe(world.GetAxisY());
    const Vector3f forward = NormalizeSafe(world.GetAxisZ());
    MinMaxAABB both = casterBox;
    both.Encapsulate(receivers.GetMin());
    both.Encapsulate(receivers.GetMax());
    const AABB bothBox(both);
    Vector3f bothCorners[8];
    bothBox.GetVertices(bothCorners);
    const AABB casters(casterBox);
    // A reference point behind the casters. Extents along the three light axes are measured from
    // it, and it is added back when the map's origin is built.
    const Vector3f provisional = casters.GetCenter() - forward * (1.2f * Magnitude(casters.GetExtent()));
    float lowF = INFINITY, highF = -INFINITY;
    // The depth range covers casters and receivers together and is shared by all cascades, so a
    // caster between the light and a slice is not cut off by the near plane.
    for (const Vector3f& p : bothCorners)
    {
        lowF = std::min(lowF, Dot(p - provisional, forward));
        highF = std::max(highF, Dot(p - provisional, forward));
    }
    // Half the depth range; the floor keeps near and far apart when everything lies in one plane
    // across the light.
    const float h = std::max((highF - lowF) * 0.5f, 1e-4f);

    // Cascades past the layout's tiles (three) draw nothing.
    const int tiles = layout.columns * layout.rows;
    for (int k = 0; k < count; ++k)
    {
        ShadowCascadeInfo& info = shadowState.cascades[k];
        // Clears what an earlier light left. A cascade abandoned by a continue below stays
        // disabled but still has a well-formed projection.
        info = ShadowCascadeInfo();
        info.lightProjection.SetOrtho(-1, 1, -1, 1, 0.1f, 10.0f);
        info.lightNear = 0.1f;
        info.lightFar = 10.0f;
        if (k >= tiles || d <= 0.00001f)
            continue;
        info.splitNear = nearClip + span * d * shadowState.splitFractions[k];
        info.splitFar = nearClip + span * d * shadowState.splitFractions[k + 1];
        Vector3f slice[8];
        // The camera corners run from near to far plane, so the split distances are turned into
        // shares of that span.
        LerpFrustumCorners(cameraCorners, slice, (info.splitNear - nearClip) / span, (info.splitFar - nearClip) / span);

        float lowR = INFINITY, highR = -INFINITY, lowU = INFINITY, highU = -INFINITY;
        auto extend = [&](const Vector3f& p) {
            lowR = std::min(lowR, Dot(p - provisional, right));
            highR = std::max(highR, Dot(p - provisional, right));
            lowU = std::min(lowU, Dot(p - provisional, up));
            highU = std::max(highU, Dot(p - provisional, up));
        };
        Vector3f centre;
        float radius = -1e9f;
        if (projection == 0)
        {
            Vector3f points[64];
            // Close fit covers just the part of the slice inside the receivers' box. No points
            // means nothing there can receive a shadow, and the cascade stays disabled.
            const int n = ClipSliceByBounds(slice, right, up, receivers, points);
            if (n == 0)
                continue;
            for (int i = 0; i < n; ++i)
                extend(points[i]);
        }
        else if (projection == 1)
        {
            // A sphere around the slice keeps its size while the camera turns, so the texel size
            // stays constant too; together with the snapping below this holds the map steady.
            BoundingSphereOfPoints(slice, 8, centre, radius);
            const float depth = std::fabs(Dot(centre - cull.cameraPosition, cull.viewDirection));
            // The sphere reaches past its slice, so the cascade serves up to the sphere's far
            // side, though never past the shadow distance.
            info.splitFar = std::min(cull.shadowDistance, depth + radius);
            // Two opposite corners are enough, since extend only measures along right and up, and
            // these hold the extremes of both.
            extend(centre - right * radius - up * radius);
            extend(centre + right * radius + up * radius);
        }
        else
            for (const Vector3f& p : slice)
                extend(p);

        float w = highR - lowR, hgt = highU - lowU;
        // Leaves about five texels on each side so that filtering near an edge does not reach the
        // neighbouring tile. A width of 100 on a tile of 1000 texels grows by 10 * 100 / 1000 = 1
        // to 101.
        if (count > 1)
        {
            w += 10.0f * w / tileWidth;
            hgt += 10.0f * hgt / tileHeight;
        }
        w = std::max(w, 1e-4f);
        hgt = std::max(hgt, 1e-4f);
        // Taken after the widening, because both the snapping and the normal bias need the true
        // world size of a texel.
        info.texelSizeX = w / tileWidth;
        info.texelSizeY = hgt / tileHeight;
        Vector3f origin = provisional + right * (0.5f * (lowR + highR)) + up * (0.5f * (lowU + highU)) +
                          forward * (0.5f * (lowF + highF));
        // Whole texels across the light, so that a moving camera does not
        // make the map shimmer.
        const double alongRight = Dot(origin, right), alongUp = Dot(origin, up);
        // Drops the remainder of a texel: 10.37 with texels of 0.25 moves to 10.25. It is computed
        // in double, since far from the world origin a float remainder would be too coarse.
        origin = origin - right * float(std::fmod(alongRight, double(info.texelSizeX))) -
                 up * float(std::fmod(alongUp, double(info.texelSizeY)));
        // The origin sat in the middle of the depth range. Moved back by 1.1 h, it sees the
        // contents from 0.1 h to 2.1 h, which the near plane at 0.1 h and the far plane at 2.2 h
        // enclose.
        origin = origin - forward * (1.1f * h);

        info.lightNear = 0.1f * h;
        info.lightFar = 2.2f * h;
        info.lightProjection.SetOrtho(-w * 0.5f, w * 0.5f, -hgt * 0.5f, hgt * 0.5f, info.lightNear, info.lightFar);
        Matrix4x4f lightToWorld;
        // View space looks down its negative z axis, so the light's forward direction is negated.
        lightToWorld.SetPositionAndBasis(origin, right, up, forward * -1.0f);
        lightToWorld.InvertAffine(info.lightView);
        // Applied right to left: world to light, light to clip, clip to 0..1. The tile within the
        // map is not included; RenderShadowMap adds it.
        info.worldToShadow = BiasMatrix() * info.lightProjection * info.lightView;
        info.enabled = true;
        if (projection == 1)
        {
            info.sphereCentre = centre;
            info.sphereRadius = radius;
            // The squared radius lets a shader compare it with a squared distance without taking a
            // root.
            shadowState.cascadeSpheres[k] = Vector4f(centre.x, centre.y, centre.z, radius * radius);
        }
    }
}
}

// Returns null when the light gets no shadow. Otherwise the map is still taken from the pool, so
// the caller holds it and must see to its release. After a null return neither shadowState nor
// outMatrices may be relied on, as some steps may have run already.
RenderTexture* RenderShadowMap(const ActiveLight& active, const ShadowCullData& cull, const MinMaxAABB& receivers,
                               GlobalShaderState& state, ShadowMapState& shadowState, Matrix4x4f outMatrices[4])
{
    GfxDevice* devicePtr = GetGfxDevicePtr();
    TempBufferManager* pool = GetTempBufferManager();
    if (IsEmptyBounds(receivers) || devicePtr == nullptr || pool == nullptr || active.light == nullptr ||
        active.shadowedLight == nullptr || cull.camera == nullptr)
        return nullptr;
    GfxDevice& device = *devicePtr;
    const Light& light = *active.light;
    const int type = light.GetType();
    const GraphicsCaps& caps = GetGraphicsCaps();

    // 2. cascades
    shadowState = ShadowMapState();
    // Resolution setting 3 gives shift 0, the full size; setting 0 gives shift 3, an eighth of it.
    shadowState.resolutionShift = 3 - light.GetShadowResolution();
    if (type == kLightDirectional && !cull.camera->GetOrthographic())
    {
        shadowState.cascadeCount = GetDirectionalCascadeCount(*cull.camera);
        ComputeCascadeSplits(shadowState.cascadeCount, shadowState.splitDistances, shadowState.splitFractions,
                             cull.nearClip, cull.shadowDistance);
    }
    else
    {
        shadowState.cascadeCount = 1;
        shadowState.splitDistances[0] = cull.nearClip;
        shadowState.splitDistances[1] = cull.shadowDistance;
        shadowState.splitFractions[0] = 0.0f;
        shadowState.splitFractions[1] = 1.0f;
    }
    // Entries past the last cascade are set one percent beyond the one before, so the fractions
    // keep rising: 1, 1.01, 1.0201.
    for (int i = shadowState.cascadeCount + 1; i < 5; ++i)
    {
        shadowState.splitDistances[i] = shadowState.splitDistances[i - 1] * 1.01f;
        shadowState.splitFractions[i] = shadowState.splitFractions[i - 1] * 1.01f;
    }
    // No squared distance is below minus infinity, so a sphere that is not filled in later
    // contains no point.
    for (Vector4f& sphere : shadowState.cascadeSpheres)
        sphere = Vector4f(0.0f, 0.0f, 0.0f, -INFINITY);
    for (int k = 0; k < 4; ++k)
        if (k >= shadowState.cascadeCount)
            outMatrices[k].SetZero();

    // 3-6. size, format, memory, texture
    const int size = ComputeShadowMapSize(type, cull.viewportWidth, cull.viewportHeight, active.screenRect,
                                          shadowState.resolutionShift);
    int width = size;
    // Two cascades share the width, so 2048 becomes 2048x1024 with two square tiles of 1024.
    int height = type == kLightDirectional && shadowState.cascadeCount == 2 ? size / 2 : size;
    const int format = ChooseShadowMapFormat(type);
    if (format < 0)
        return nullptr;
    const bool cube = type == kLightPoint;
    // Follows the choice of format, because the memory needed depends on the format and on whether
    // six faces are stored.
    FitShadowMapToMemory(width, height, format, cube);
    if (width < 5 || height < 5)
        return nullptr;

    // 7. casters, after the light's culling jobs
    SyncFence(active.shadowedLight->fence);
    CameraStepData step{const_cast<Camera*>(cull.camera), Vector3f::zero};
    GetGlobalCallbacks().cameraCullStep.Invoke(step);
    CasterSet set;
    GatherCasters(*active.shadowedLight, cull, type == kLightDirectional, set);
    // Checked before the pool is asked, so a light without casters costs no texture.
    if (set.casters.empty())
        return nullptr;
    // An invalid box has infinite corners, which would spoil the depth range in
    // SetupDirectionalCascades; the receivers' box is known to be usable.
    if (!set.casterBox.IsValid())
        set.casterBox = receivers;

    RenderTexture* map = pool->GetTempBuffer(width, height, RenderTexture::kDepth16, format,
                                             cube ? TempBufferManager::kTempBufferCube : 0,
                                             TempBufferManager::kReadWriteLinear, 1);
    if (map == nullptr)
        return nullptr;
    map->SetName("Shadowmap");
    // Bilinear filtering only makes sense for the native format, where the hardware blends
    // comparison results rather than depths. The forcing cap outranks the one that disallows
    // filtering.
    const bool filtered = format == RenderTexture::kFormatShadowMap &&
                          (caps.forceShadowmapFiltering ||
                           ((caps.hasScreenSpaceShadows || light.GetShadows().m_Type == 2) &&
                            !caps.disallowShadowmapFiltering));
    map->SetFilterMode(filtered ? kTexFilterBilinear : kTexFilterNearest);
    // A buffer that cannot be created goes back to the pool here, as the caller will only see
    // null.
    if (!map->IsCreated() && !map->Create())
    {
        pool->ReleaseTempBuffer(map);
        return nullptr;
    }

    // 8-9. the passes
    {
        // Lives until the end of this block, so the device state is back before the map is
        // returned.
        DeviceShadowScope scope(device);
        const ShadowSettings& settings = light.GetShadows();
        const Matrix4x4f& world = light.GetWorldMatrix();
        const Vector3f position = world.GetPosition();
        const float range = light.GetRange();
        if (type == kLightDirectional)
        {
            const Vector3f forward = NormalizeSafe(world.GetAxisZ());
            // A w of 0 marks a direction; the spot and point branches store a position with w 1.
            SetShaderVector("_WorldSpaceLightPos0", Vector4f(forward.x, forward.y, forward.z, 0.0f));
            RenderTexture::SetActive(map, 0, -1);
            RunLightEvent(light, 0, state);
            // Clears to depth 1, the farthest, so texels no caster covers cast no shadow. It
            // happens once for all tiles and therefore before the loop.
            device.Clear(7, ColorRGBAf(1, 1, 1, 1), 1.0f, 0);
            SetupDirectionalCascades(light, cull, receivers, set.casterBox, width, height, shadowState);
            // Needs the spheres and splits just computed, and must come before DrawCasters, which
            // tests the masks.
            ComputeCascadeMasks(set.casters.data(), static_cast<int>(set.casters.size()), shadowState.cascades,
                                shadowState.cascadeCount, world, forward, cull);
            const CascadeLayout layout = LayoutFor(shadowState.cascadeCount);
            const int tileW = width / layout.columns, tileH = height / layout.rows;
            const bool softScale = settings.m_Type == 2 && caps.shaderLevel >= 30 && caps.hasScreenSpaceShadows &&
                                   SoftShadowsPossible();
            int firstEnabled = -1;
            for (int k = 0; k < shadowState.cascadeCount; ++k)
            {
                const ShadowCascadeInfo& info = shadowState.cascades[k];
                if (!info.enabled)
                    continue;
                if (firstEnabled < 0)
                    firstEnabled = k;
                const int column = k % layout.columns, row = k / layout.columns;
                // Pushes along the normal by world-space texels, so a coarser cascade gets a
                // larger offset. A setting of 0.4 with texels of 0.05 gives 0.02, or 0.05 with the
                // soft factor of 2.5.
                const float normal = settings.m_NormalBias * std::max(info.texelSizeX, info.texelSizeY) *
                                     (softScale ? 2.5f : 1.0f);
                // The projection's depth scale is negative, -2 / (far - near), so the minus sign
                // makes the result positive. With near 1, far 22 and a setting of 0.05 it is 0.05
                // * 2 / 21, about 0.0048 in clip depth.
                const Vector4f bias(-settings.m_Bias * info.lightProjection.Get(2, 2), 1.0f, normal, 0.0f);
                SetShaderVector("orvex_LightShadowBias", bias);
                SetShaderVector("_ShadowProjectionParams", Vector4f(0.0f, info.lightNear, info.lightFar, 0.0f));
                Matrix4x4f tile;
                tile.SetTranslate(Vector3f(float(column) / layout.columns, float(row) / layout.rows, 0.0f));
                Matrix4x4f scale;
                scale.SetScale(Vector3f(1.0f / layout.columns, 1.0f / layout.rows, 1.0f));
                // Shrinks the 0..1 lookup into the cascade's tile. Cascade 3 of four has column 1
                // and row 1, so both coordinates run from 0.5 to 1.
                outMatrices[k] = tile * scale * info.worldToShadow;
                // A single map leaves a border of one texel at the cleared depth, so a lookup
                // clamped to the edge finds no caster.
                if (shadowState.cascadeCount == 1)
                    device.SetViewport(RectInt{1, 1, width - 2, height - 2});
                else
                    device.SetViewport(RectInt{column * tileW, row * tileH, tileW, tileH});
                DrawCasters(device, state, set, 1u << k, info.lightView, info.lightProjection, bias, nullptr);
            }
            // Disabled cascades borrow the first enabled one's matrix, so a receiver that picks
            // one still reads a drawn tile.
            for (int k = 0; k < shadowState.cascadeCount; ++k)
                if (!shadowState.cascades[k].enabled && firstEnabled >= 0)
                    outMatrices[k] = outMatrices[firstEnabled];
            RunLightEvent(light, 1, state);
        }
        else if (type == kLightSpot)
        {
            SetShaderVector("_WorldSpaceLightPos0", Vector4f(position.x, position.y, position.z, 1.0f));
            RenderTexture::SetActive(map, 0, -1);
            RunLightEvent(light, 0, state);
            device.Clear(7, ColorRGBAf(1, 1, 1, 1), 1.0f, 0);
            Matrix4x4f flip;
            // The light shines along its positive z axis while view space looks down negative z,
            // hence the mirrored z.
            flip.SetScale(Vector3f(1.0f, 1.0f, -1.0f));
            const Matrix4x4f view = flip * light.GetWorldToLightMatrix();
            Matrix4x4f projection;
            // The near plane follows the range, which fixes far / near at 25 for each spot light:
            // range 50 gives near 2.
            projection.SetPerspectiveCotan(light.GetSpotCotangent(), 0.04f * range, range);
            const float b = settings.m_Bias * (caps.doubleSpotShadowBias ? 2.0f : 1.0f);
            const Vector4f bias(b, 0.0f, 0.0f, 0.0f);
            SetShaderVector("orvex_LightShadowBias", bias);
            SetShaderVector("_ShadowProjectionParams", Vector4f(0.0f, 0.04f * range, range, 0.0f));
            outMatrices[0] = BiasMatrix() * projection * view;
            // Mirrors the single view into cascade 0, so readers of shadowState find a spot light
            // in the same place as a one-cascade directional light.
            ShadowCascadeInfo& info = shadowState.cascades[0];
            info.enabled = true;
            info.lightView = view;
            info.lightProjection = projection;
            info.worldToShadow = outMatrices[0];
            info.lightNear = 0.04f * range;
            info.lightFar = range;
            DrawCasters(device, state, set, 1u, view, projection, bias, nullptr);
            RunLightEvent(light, 1, state);
        }
        else
        {
            // Shaders multiply by the inverse range to bring distances to 0..1; a range of zero
            // stores 0 instead of dividing.
            SetShaderVector("_LightPositionRange",
                             Vector4f(position.x, position.y, position.z, range != 0.0f ? 1.0f / range : 0.0f));
            SetShaderVector("_WorldSpaceLightPos0", Vector4f(position.x, position.y, position.z, 1.0f));
            // The face matrices below are pure rotations, while the spot and directional views
            // mirror one axis. That reverses the triangle winding, so the backface mode is
            // toggled; the scope restores it.
            device.SetUserBackfaceMode(!scope.backface);
            // Three rows per face: the right, up and backward axes of its view. A face looks
            // against its third row, so the order is +x, -x, +y, -y, +z, -z.
            static const float kFaces[6][9] = {
                {0, 0, -1, 0, -1, 0, -1, 0, 0}, {0, 0, 1, 0, -1, 0, 1, 0, 0},  {1, 0, 0, 0, 0, 1, 0, -1, 0},
                {1, 0, 0, 0, 0, -1, 0, 1, 0},   {1, 0, 0, 0, -1, 0, 0, 0, -1}, {-1, 0, 0, 0, -1, 0, 0, 0, 1},
            };
            // Small lights get a nearer plane: range 0.5 gives 0.005, range 10 gives 0.01. The far
            // plane lies one percent past the range, so casters right at the limit are not
            // clipped.
            const float nearPlane = std::min(0.01f, 0.01f * range);
            const float farPlane = 1.01f * range;
            Matrix4x4f projection;
            projection.SetPerspective(90.0f, 1.0f, nearPlane, farPlane);
            const Vector4f bias(settings.m_Bias, 0.0f, 0.0f, 0.0f);
            SetShaderVector("orvex_LightShadowBias", bias);
            SetShaderVector("_ShadowProjectionParams", Vector4f(0.0f, nearPlane, farPlane, 0.0f));
            for (int face = 0; face < 6; ++face)
            {
                // Each face is a target of its own and needs its own clear, unlike the tiles of a
                // directional map.
                RenderTexture::SetActive(map, 0, face);
                if (face == 0)
                    RunLightEvent(light, 0, state);
                device.Clear(7, ColorRGBAf(1, 1, 1, 1), 1.0f, 0);
                Matrix4x4f rotation;
                for (int r = 0; r < 3; ++r)
                    rotation.SetRow(r, Vector4f(kFaces[face][r * 3], kFaces[face][r * 3 + 1], kFaces[face][r * 3 + 2], 0.0f));
                Matrix4x4f translate;
                translate.SetTranslate(position * -1.0f);
                const Matrix4x4f view = rotation * translate;
                Plane planes[6];
                // The light's casters surround it, so each is tested against the face's planes to
                // keep it out of faces it cannot touch. One crossing an edge is drawn into
                // several.
                ExtractClipPlanes(projection * view, planes);
                DrawCasters(device, state, set, 1u, view, projection, bias, planes);
            }
            RunLightEvent(light, 1, state);
        }
    }
    return map;
}
