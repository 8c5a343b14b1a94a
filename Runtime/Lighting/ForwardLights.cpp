#include "Runtime/Lighting/ForwardLights.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderServices.h"
#include "Runtime/Camera/QualitySettings.h"
#include "Runtime/Renderers/BaseRenderer.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightProbes.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Textures/Texture.h"

namespace
{
// Built-in keyword indices (fixed by the keyword registry's start-up order).
enum
{
    kKeywordSpot = 0,
    kKeywordVertexLightOn = 24,
};

// A built-in vector or matrix found by name once the tables exist.
struct BuiltinRef
{
    const char* name;
    bool matrix;
    int index;
    bool Resolve()
    {
        if (index >= 0)
            return true;
        int found = -1;
        if (matrix ? FindBuiltinMatrix(name, found) : FindBuiltinVector(name, found))
            index = found;
        return index >= 0;
    }
};

BuiltinRef g_LightPos0{"_WorldSpaceLightPos0", false, -1};
BuiltinRef g_LightColor0{"_LightColor0", false, -1};
BuiltinRef g_LightMatrix0{"_LightMatrix0", true, -1};
BuiltinRef g_4LightPosX{"orvex_4LightPosX0", false, -1};
BuiltinRef g_4LightPosY{"orvex_4LightPosY0", false, -1};
BuiltinRef g_4LightPosZ{"orvex_4LightPosZ0", false, -1};
BuiltinRef g_4LightAtten{"orvex_4LightAtten0", false, -1};

void WriteVector(GfxDevice& device, BuiltinRef& ref, const Vector4f& value)
{
    if (ref.Resolve())
        device.GetBuiltinParamValues().GetVector(ref.index) = value;
}

int LightTextureProperty()
{
    static FastPropertyName name;
    if (!name.IsValid())
        name.Init("_LightTexture0");
    return name.index;
}

Vector3f DirectionTowardsLight(const Light& light)
{
    return light.GetWorldMatrix().GetAxisZ() * -1.0f;
}

Vector4f ColorVector(const ColorRGBAf& color, float scale)
{
    return Vector4f(color.r * scale, color.g * scale, color.b * scale, color.a * scale);
}

// The light's colour, weighted, folded into the object's harmonics as a
// directional light from where the light is seen.
void AddLightToSH(SphericalHarmonicsL2& sh, const Light& light, const AABB& bounds, float weight)
{
    const ColorRGBAf& color = light.GetFinalColor();
    Vector3f direction;
    float scale = weight;
    if (light.GetType() == kLightDirectional)
        direction = DirectionTowardsLight(light);
    else
    {
        const Vector3f toLight = light.GetWorldPosition() - bounds.GetCenter();
        const float length = Magnitude(toLight);
        direction = length < 0.00001f ? Vector3f::zero : toLight / length;
        const float range2 = light.GetRange() * light.GetRange();
        const float extent2 = SqrMagnitude(bounds.GetExtent());
        const float x = std::max(SqrMagnitude(toLight), extent2);
        scale *= range2 > 0.0f ? 1.0f / (1.0f + 25.0f * x / range2) : 0.0f;
        if (extent2 > range2 && extent2 > 0.0f)
            scale *= range2 / extent2;
    }
    const float rgb[3] = {color.r * scale, color.g * scale, color.b * scale};
    sh.AddDirectionalLight(direction, rgb);
}
}

namespace
{
// A block from the object's light list or the main light; out of line, so
// that the common block below sets up no frame for it.
__attribute__((noinline)) int AssignListedForwardLights(LightBlockBuffer& bytes, const PerObjectLightPair* lights,
                                                         int count, const ActiveLights& activeLights,
                                                         const VisibleRendererEntry& entry,
                                                         const ForwardLightParams& params);
}

int BuildObjectLightList(LightBlockBuffer& bytes, const PerObjectLightPair* lights, int count,
                         const ActiveLights& activeLights, const VisibleRendererEntry& entry,
                         const ForwardLightParams& params)
{
    // Most objects of a scene see no light of their own: their block is the
    // ambient probe alone. (An object lit by probes gets the same while the
    // probes answer the ambient probe; with baked probes this path must ask
    // for the object's own.) It reads nothing of the visible entry, which a
    // long queue's walk would otherwise fetch from memory.
    if (count <= 0 && !activeLights.hasMainLight && (params.flags & kForwardLightVertexLit) == 0)
    {
        const size_t start = bytes.size();
        bytes.resize_uninitialized(start + sizeof(ObjectLightList));
        ObjectLightList& block = *reinterpret_cast<ObjectLightList*>(bytes.data() + start);
        if (params.ambientProbe != nullptr)
            std::memcpy(block.sh, params.ambientProbe->sh, sizeof(block.sh));
        else
            std::memset(block.sh, 0, sizeof(block.sh));
        block.mainLight = nullptr;
        block.additiveLightCount = block.vertexLightCount = 0;
        block.lastAdditiveLightFade = block.lastVertexLightFade = 1.0f;
        return 0;
    }
    return AssignListedForwardLights(bytes, lights, count, activeLights, entry, params);
}

namespace
{
// The block's fixed part, written in place; null harmonics are zero, stored
// from a register the compiler cannot see is zero, in 16-byte pieces (the
// last one overlapping): a known zero would become a slow string store.
void WriteBlockHeader(ObjectLightList& block, const float* sh, const ActiveLight* mainLight, int pixelCount,
                      int vertexCount, float pixelFade, float vertexFade)
{
    static_assert(sizeof(block.sh) > 16 && sizeof(block.sh) % 4 == 0, "whole pieces and one overlapping");
    if (sh != nullptr)
        std::memcpy(block.sh, sh, sizeof(block.sh));
    else
    {
        typedef float Float4 __attribute__((vector_size(16)));
        Float4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
#if defined(__x86_64__) || defined(__aarch64__)
        __asm__("" : "+x"(zero));  // a vector register on both
#endif
        unsigned char* bytes = reinterpret_cast<unsigned char*>(block.sh);
        for (size_t at = 0; at + 16 < sizeof(block.sh); at += 16)
            std::memcpy(bytes + at, &zero, 16);
        std::memcpy(bytes + sizeof(block.sh) - 16, &zero, 16);
    }
    block.mainLight = mainLight;
    block.additiveLightCount = pixelCount;
    block.vertexLightCount = vertexCount;
    block.lastAdditiveLightFade = pixelFade;
    block.lastVertexLightFade = vertexFade;
}

int AssignListedForwardLights(LightBlockBuffer& bytes, const PerObjectLightPair* lights, int count,
                               const ActiveLights& activeLights, const VisibleRendererEntry& entry,
                               const ForwardLightParams& params)
{
    const uint32_t flags = params.flags;
    const ActiveLight* const records = activeLights.lights.data();
    // Unsigned, so that one compare rejects negative indices too. Culling
    // makes every record with its light: the index alone is checked.
    const uint32_t lightTotal = static_cast<uint32_t>(activeLights.lights.size());
    const size_t start = bytes.size();

    if ((flags & kForwardLightVertexLit) != 0)
    {
        // The first listed lights the device can take, no harmonics.
        const int limit = std::min({GetGraphicsCaps().maxLights, 8, count});
        const ActiveLight* vertex[8];
        int n = 0;
        for (int i = 0; i < count && n < limit; ++i)
            if (static_cast<uint32_t>(lights[i].lightIndex) < lightTotal)
                vertex[n++] = &records[lights[i].lightIndex];
        bytes.resize_uninitialized(start + sizeof(ObjectLightList) + sizeof(const ActiveLight*) * size_t(n), true);
        ObjectLightList& block = *reinterpret_cast<ObjectLightList*>(bytes.data() + start);
        WriteBlockHeader(block, nullptr, nullptr, 0, n, 1.0f, 1.0f);
        if (n > 0)
            std::memcpy(&block + 1, vertex, sizeof(const ActiveLight*) * size_t(n));
        return 0;
    }

    const bool noVertexOrSH = (flags & kForwardLightLightmapped) != 0;
    const bool ignoreProbeRule = (flags & kForwardLightLightmapMode) != 0;
    const bool noPixel = (flags & kForwardLightNoAdditive) != 0;
    const BaseRenderer* renderer = entry.renderer;
    const AABB& bounds = entry.transformInfo.worldAABB;
    // Only probe usages 1 (blended) and 2 (a stored probe) take probe
    // lighting: a renderer of another usage (the default is off) is told
    // without the out-of-line query and its look-up of the scene's settings.
    const int probeUsage = renderer != nullptr ? renderer->GetLightProbeUsage() : 0;
    const bool probeLit = (probeUsage == 1 || probeUsage == 2) && EntryUsesLightProbes(entry);

    const ActiveLight* mainLight = nullptr;
    if (activeLights.hasMainLight && lightTotal > 0)
    {
        const int layer = renderer != nullptr ? renderer->GetLayer() : 0;
        const ActiveLight& main = records[0];
        if (main.light != nullptr && (main.cullingMask & (1u << (layer & 31))) != 0 && !main.hasCookie &&
            !(probeLit && !ignoreProbeRule && main.lightmapState == 1))
            mainLight = &main;
    }

    // The usable entries' records are gathered into the block, room made for
    // all of them and the four vertex lights; the pixel lights stay in place
    // and the vertex lights follow them.
    const size_t room = sizeof(ObjectLightList) + sizeof(const ActiveLight*) * (size_t(count) + 4);
    bytes.resize_uninitialized(start + room, true);
    const ActiveLight** out = reinterpret_cast<const ActiveLight**>(bytes.data() + start + sizeof(ObjectLightList));
    // Without branches on the entries; an entry that is the main light, a
    // directional light or not of automatic render mode sends the object
    // down the entry-by-entry road below. The records' modes and types are
    // or-ed together: any mode bit means a mode other than automatic, an odd
    // type a directional light (or an area light, which that road handles
    // as well). The main light is caught by its type; a main light of
    // another type sends every object down that road. A skipped entry reads
    // the first record: at worst it sends the object down that road too,
    // which gives the same block.
    static_assert(kLightRenderAuto == 0 && (kLightDirectional & 1) == 1 && (kLightSpot & 1) == 0 &&
                      (kLightPoint & 1) == 0,
                  "one or of the records tells the automatic point and spot lights");
    int entries = 0;
    uint32_t modes = 0;
    uint32_t types = 0;
    for (int i = 0; i < (lightTotal > 0 ? count : 0); ++i)
    {
        const uint32_t index = static_cast<uint32_t>(lights[i].lightIndex);
        const bool valid = index < lightTotal;
        const ActiveLight* record = records + (valid ? index : 0);
        out[entries] = record;
        entries += valid;
        modes |= static_cast<uint32_t>(record->renderMode);
        types |= static_cast<uint32_t>(record->type);
    }
    const bool special = modes != 0 || (types & 1) != 0 ||
                         (activeLights.hasMainLight && lightTotal > 0 && (records[0].type & 1) == 0);
    // The usable entries' importances, for the cross-fades: the list itself
    // unless an entry was skipped (then a copy without it, on the stack for
    // the usual few lights, the heap beyond).
    const PerObjectLightPair* usable = lights;
    enum { kInlineLights = 64 };
    PerObjectLightPair inlineUsable[kInlineLights];
    std::unique_ptr<PerObjectLightPair[]> heapUsable;
    if (entries != count)
    {
        PerObjectLightPair* copy = inlineUsable;
        if (count > kInlineLights)
        {
            heapUsable.reset(new PerObjectLightPair[static_cast<size_t>(count)]);
            copy = heapUsable.get();
        }
        int n = 0;
        for (int i = 0; i < count; ++i)
            if (static_cast<uint32_t>(lights[i].lightIndex) < lightTotal)
                copy[n++] = lights[i];
        usable = copy;
    }
    auto importance = [usable](int j) { return usable[j].importance; };

    // The harmonics start as the ambient probe (or zero) and are made only
    // when a light or probe goes into them: most objects never pay for
    // zeroing and copying 27 floats twice.
    const SphericalHarmonicsL2* shBase = !probeLit ? params.ambientProbe : nullptr;
    alignas(SphericalHarmonicsL2) unsigned char shStorage[sizeof(SphericalHarmonicsL2)];
    SphericalHarmonicsL2* sh = nullptr;
    auto madeSH = [&]() -> SphericalHarmonicsL2& {
        if (sh == nullptr)
        {
            sh = new (shStorage) SphericalHarmonicsL2();
            if (shBase != nullptr)
                *sh = *shBase;
        }
        return *sh;
    };

    const int maxPixel = std::clamp(params.pixelLightCount, 0, 64);
    int pixelCount = 0;
    int vertexCount = 0;
    int cut = -1;
    const ActiveLight* cutLight = nullptr;
    bool cutDirectional = false;  // known from the road, without reading the record back
    const ActiveLight* localVertex[4];
    const ActiveLight** vertex = localVertex;
    if (!special)
    {
        // Only automatic point and spot lights: the first ones up to the
        // budget are pixel lights, the next four vertex lights (already in
        // place after them), the rest go into the harmonics in list order.
        if (!noPixel && maxPixel > 0)
        {
            pixelCount = std::min(entries, maxPixel);
            if (entries >= maxPixel)
            {
                cut = maxPixel - 1;
                cutLight = out[cut];
            }
        }
        vertex = out + pixelCount;
        if (!noVertexOrSH)
        {
            vertexCount = std::min(entries - pixelCount, 4);
            for (int j = pixelCount + 4; j < entries; ++j)
                AddLightToSH(madeSH(), *out[j]->light, bounds, 1.0f);
        }
    }
    else
    {
        // Entry by entry; the pixel lights are written over the gathered
        // records, never ahead of the one being read.
        for (int j = 0; j < entries; ++j)
        {
            // The record's copies of the light's type and mode: the light
            // itself is read only when it goes into the harmonics.
            const ActiveLight& active = *out[j];
            const int mode = active.renderMode;
            const int type = active.type;
            const bool bakedOnly = noVertexOrSH && active.lightmapState == 0;
            // The main light is not listed (a listed directional light may
            // have taken its place when it does not light this object).
            if (&active == records && activeLights.hasMainLight && mainLight != nullptr && !bakedOnly)
                continue;
            if (mainLight == nullptr && type == kLightDirectional && mode != kLightRenderNotImportant &&
                !active.hasCookie && !bakedOnly)
            {
                mainLight = &active;
                continue;
            }
            const bool isPixel =
                !noPixel && (mode == kLightRenderImportant || (mode == kLightRenderAuto && pixelCount < maxPixel));
            if (isPixel && pixelCount < 64)
            {
                out[pixelCount++] = &active;
                if (pixelCount == maxPixel && mode != kLightRenderImportant)
                {
                    cut = j;
                    cutLight = &active;
                    cutDirectional = type == kLightDirectional;
                }
                continue;
            }
            if (noVertexOrSH)
                continue;
            if (type == kLightDirectional || vertexCount >= 4)
                AddLightToSH(madeSH(), *active.light, bounds, 1.0f);
            else
                localVertex[vertexCount++] = &active;
        }
    }

    // Where the pixel budget ran out, the last pixel light fades out and
    // comes back as a vertex or SH light; the last vertex light fades too:
    // clamp((cur - next) / (prev - next + 0.001), 0, 1) of the light's
    // neighbours in the list, when they are less than 1000 apart. Both in
    // one vector division (each lane rounds as the scalar one); a lane
    // without a fade divides 1 by 1. Each importance is read once.
    typedef float Float4 __attribute__((vector_size(16)));
    float pixelNumerator = 1.0f, pixelDenominator = 1.0f;
    float vertexNumerator = 1.0f, vertexDenominator = 1.0f;
    // Whether the light at a border has both neighbours, less than 1000
    // apart; if so its numerator and denominator.
    const auto fadesAt = [&](int at, float& numerator, float& denominator) {
        if (at < 1 || at >= entries - 1)
            return false;
        const float next = importance(at + 1);
        const float span = importance(at - 1) - next;
        if (!(span < 1000.0f))
            return false;
        numerator = importance(at) - next;
        denominator = span + 0.001f;
        return true;
    };
    int vertexBorder = pixelCount + vertexCount - 1;
    const bool fadePixel = fadesAt(cut, pixelNumerator, pixelDenominator);
    if (fadePixel && !noVertexOrSH && !cutDirectional)
    {
        const bool dropped = vertexCount == 4;
        const int keep = dropped ? 3 : vertexCount;
        // One pointer at a time: a block copy would read back the gathered
        // records as one wide load across their separate stores, which
        // cannot be forwarded and waits for them to reach the cache.
        if (keep > 2)
            vertex[3] = vertex[2];
        if (keep > 1)
            vertex[2] = vertex[1];
        if (keep > 0)
            vertex[1] = vertex[0];
        vertex[0] = cutLight;
        vertexCount = keep + 1;
        if (dropped)
            --vertexBorder;
    }
    const bool fadeVertex = vertexCount > 0 && fadesAt(vertexBorder, vertexNumerator, vertexDenominator);
    float pixelFade = 1.0f;
    float vertexFade = 1.0f;
    if (fadePixel || fadeVertex)
    {
        const Float4 numerator = {pixelNumerator, vertexNumerator, 0.0f, 0.0f};
        const Float4 denominator = {pixelDenominator, vertexDenominator, 1.0f, 1.0f};
        const Float4 quotient = numerator / denominator;
        // std::clamp to [0, 1] lane by lane, without branches (NaN kept).
        const Float4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
        const Float4 one = {1.0f, 1.0f, 1.0f, 1.0f};
        const Float4 low = quotient < zero ? zero : quotient;
        const Float4 clamped = one < low ? one : low;
        pixelFade = clamped[0];
        vertexFade = clamped[1];
    }
    if (fadePixel && !noVertexOrSH && cutDirectional)
        AddLightToSH(madeSH(), *cutLight->light, bounds, 1.0f - pixelFade);
    if (probeLit)
    {
        SphericalHarmonicsL2 probe;
        GetRendererSHOrAmbient(entry, params.ambientProbe != nullptr ? *params.ambientProbe : SphericalHarmonicsL2(),
                               true, probe);
        madeSH() += probe;
    }

    // The buffer has not moved since the room was made.
    ObjectLightList& block = *reinterpret_cast<ObjectLightList*>(bytes.data() + start);
    WriteBlockHeader(block, sh != nullptr ? sh->sh : shBase != nullptr ? shBase->sh : nullptr, mainLight, pixelCount,
                     vertexCount, pixelFade, vertexFade);
    if (vertex == localVertex)
        for (int i = 0; i < vertexCount; ++i)
            out[pixelCount + i] = localVertex[i];
    bytes.resize_uninitialized(start + sizeof(ObjectLightList) +
                               sizeof(const ActiveLight*) * size_t(pixelCount + vertexCount));
    return pixelCount;
}
}

void AppendVertexLitLights(LightBlockBuffer& bytes, const PerObjectLightPair* lights, int count,
                          const ActiveLights& activeLights)
{
    const int lightTotal = static_cast<int>(activeLights.lights.size());
    const int limit = std::min({count, GetGraphicsCaps().maxLights, 8});
    const ActiveLight* chosen[8];
    int n = 0;
    for (int i = 0; i < count && n < limit; ++i)
        if (lights[i].lightIndex >= 0 && lights[i].lightIndex < lightTotal)
            chosen[n++] = &activeLights.lights[static_cast<size_t>(lights[i].lightIndex)];
    const size_t start = bytes.size();
    const size_t header = sizeof(const ActiveLight*);  // the count, padded for the pointers
    bytes.resize_uninitialized(start + header + sizeof(const ActiveLight*) * size_t(n));
    const int32_t stored = n;
    std::memset(bytes.data() + start, 0, header);
    std::memcpy(bytes.data() + start, &stored, sizeof(stored));
    if (n > 0)
        std::memcpy(bytes.data() + start + header, chosen, sizeof(const ActiveLight*) * size_t(n));
}

// ---- light set-up

void ComputeLightMatrix(const Light& light, Matrix4x4f& out)
{
    const Matrix4x4f& worldToLight = light.GetWorldToLightMatrix();
    Matrix4x4f scale;
    switch (light.GetLightTextureMode())
    {
    case kLightTextureTiled:
    {
        const float inverse = light.GetCookieSize() != 0.0f ? 1.0f / light.GetCookieSize() : 0.0f;
        scale.SetScale(Vector3f(inverse, inverse, 0.0f));
        Matrix4x4f offset;
        offset.SetTranslate(Vector3f(0.5f, 0.5f, 0.0f));
        out = offset * scale * worldToLight;
        return;
    }
    case kLightTextureCube:
    {
        const float inverse = light.GetRange() != 0.0f ? 1.0f / light.GetRange() : 0.0f;
        scale.SetScale(Vector3f(inverse, inverse, inverse));
        out = scale * worldToLight;
        return;
    }
    case kLightTextureSpot:
    {
        const float inverse = light.GetRange() != 0.0f ? 1.0f / light.GetRange() : 0.0f;
        scale.SetScale(Vector3f(inverse, inverse, inverse));
        Matrix4x4f project;
        const float cotangent = light.GetSpotCotangent();
        project[11] = cotangent != 0.0f ? 2.0f / cotangent : 0.0f;
        project[15] = 0.0f;
        out = project * scale * worldToLight;
        return;
    }
    default:
        return;
    }
}

void SetLightKeyword(const Light& light)
{
    ShaderKeywordSet& keywords = GetGlobalShaderState().globalKeywords;
    for (int k = kKeywordSpot; k < kKeywordSpot + 5; ++k)
        keywords.Disable(k);
    keywords.Enable(kKeywordSpot + light.GetLightKeyword());
}

void SetLightColorAndTexture(const Light& light, float fade)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    WriteVector(*device, g_LightColor0, ColorVector(light.GetFinalColor(), fade));
    if (Texture* texture = light.GetLightTexture())
        GetGlobalShaderState().globalProperties.SetTexture(LightTextureProperty(), texture);
}

namespace
{
void SetupLightPositionAndMatrix(GfxDevice& device, const Light& light)
{
    if (light.GetType() == kLightDirectional)
        WriteVector(device, g_LightPos0, Vector4f(DirectionTowardsLight(light), 0.0f));
    else
        WriteVector(device, g_LightPos0, Vector4f(light.GetWorldPosition(), 1.0f));
    if (light.GetLightTextureMode() != kLightTextureNone && g_LightMatrix0.Resolve())
        ComputeLightMatrix(light, device.GetBuiltinParamValues().GetMatrix(g_LightMatrix0.index));
}
}

void SetupPixelLight(const Light& light, float fade)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    SetupLightPositionAndMatrix(*device, light);
    SetLightKeyword(light);
    SetLightColorAndTexture(light, fade);
}

void SetupMainLightAndVertexLights(const ObjectLightList& block)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    const ActiveLight* const* vertexLights = block.GetLights() + block.additiveLightCount;
    const int vertexCount = std::min(block.vertexLightCount, 4);
    BuiltinParamValues& values = device->GetBuiltinParamValues();
    if (vertexCount > 0)
    {
        Vector4f x(0, 0, 0, 0), y(0, 0, 0, 0), z(0, 0, 0, 0), atten(1, 1, 1, 1);
        for (int i = 0; i < 4; ++i)
        {
            Vector4f color(0, 0, 0, 0);
            if (i < vertexCount && vertexLights[i] != nullptr && vertexLights[i]->light != nullptr)
            {
                const Light& light = *vertexLights[i]->light;
                float weight = 1.0f;
                if (i == 0 && block.lastAdditiveLightFade != 1.0f)
                    weight = 1.0f - block.lastAdditiveLightFade;
                else if (i == block.vertexLightCount - 1)
                    weight = block.lastVertexLightFade;
                color = ColorVector(light.GetFinalColor(), weight);
                const Vector3f& p = light.GetWorldPosition();
                x[i] = p.x;
                y[i] = p.y;
                z[i] = p.z;
                const float range2 = light.GetRange() * light.GetRange();
                atten[i] = range2 > 0.0f ? 25.0f / range2 : 1.0f;
            }
            values.GetVector(kShaderVecLightColor0 + i) = color;
        }
        WriteVector(*device, g_4LightPosX, x);
        WriteVector(*device, g_4LightPosY, y);
        WriteVector(*device, g_4LightPosZ, z);
        WriteVector(*device, g_4LightAtten, atten);
        GetGlobalShaderState().globalKeywords.Enable(kKeywordVertexLightOn);
    }
    else
        GetGlobalShaderState().globalKeywords.Disable(kKeywordVertexLightOn);

    if (block.mainLight != nullptr && block.mainLight->light != nullptr)
    {
        const Light& light = *block.mainLight->light;
        SetupLightPositionAndMatrix(*device, light);
        SetLightKeyword(light);
        SetLightColorAndTexture(light, 1.0f);
    }
    else
        WriteVector(*device, g_LightColor0, Vector4f(0, 0, 0, 0));
}

void SetupDeviceLights(int count, const ActiveLight* const* lights)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    const int n = std::clamp(std::min(count, GetGraphicsCaps().maxLights), 0, 8);
    for (int i = 0; i < n; ++i)
    {
        const ActiveLight& active = *lights[i];
        GfxVertexLight record = active.light->GetVertexLightRecord();
        for (int c = 0; c < 3; ++c)
            record.color[c] *= active.fade;
        device->SetLight(i, record);
    }
    device->SetVertexLightCount(n);
}

SavedScissor SetLightScissor(const Rectf& screenRect, const Rectf& targetRect)
{
    SavedScissor saved;
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return saved;
    saved.enabled = device->IsScissorEnabled();
    saved.rect = device->GetScissorRect();
    const Rectf pixels(targetRect.x + screenRect.x * targetRect.width, targetRect.y + screenRect.y * targetRect.height,
                       screenRect.width * targetRect.width, screenRect.height * targetRect.height);
    device->SetScissorRect(RoundRectToInt(pixels));
    return saved;
}

void ClearLightScissor(const SavedScissor& saved)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    if (saved.enabled)
        device->SetScissorRect(saved.rect);
    else
        device->DisableScissor();
}

// ---- probes and lightmaps

const ReflectionProbeBlend& GetDefaultReflectionProbeRecord()
{
    static const ReflectionProbeBlend record = [] {
        ReflectionProbeBlend r;
        for (ReflectionProbeBlend::Probe& probe : r.probes)
        {
            probe.center = Vector3f::zero;
            probe.extents = Vector3f(1e9f, 1e9f, 1e9f);
            probe.texture = TextureID();
            probe.hdr = Vector4f(1.0f, 1.0f, 0.0f, 0.0f);
            probe.position = Vector4f(0.0f, 0.0f, 0.0f, 0.0f);
        }
        r.weight = 1.0f;
        return r;
    }();
    return record;
}


void SetShaderVector(const char* name, const Vector4f& value)
{
    const FastPropertyName id(FastPropertyName::FromText(name));
    GfxDevice* device = GetGfxDevicePtr();
    if (id.IsBuiltinVector())
    {
        if (device != nullptr)
            device->GetBuiltinParamValues().GetVector(id.BuiltinIndex()) = value;
        return;
    }
    GetGlobalShaderState().globalProperties.SetVector(id.index, value);
}

void SetShaderMatrix(const char* name, const Matrix4x4f& value)
{
    const FastPropertyName id(FastPropertyName::FromText(name));
    GfxDevice* device = GetGfxDevicePtr();
    if (id.IsBuiltinMatrix())
    {
        if (device != nullptr)
            device->GetBuiltinParamValues().GetMatrix(id.BuiltinIndex()) = value;
        return;
    }
    GetGlobalShaderState().globalProperties.SetMatrix(id.index, value);
}
