#include "Runtime/Lighting/ShadowMaps.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Camera/QualitySettings.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Textures/RenderTexture.h"

namespace
{
// Without quality settings every kind of shadow is allowed, stable fit.
const QualitySettings::QualityLevel& ShadowQuality()
{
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
    int64_t p = 1;
    while (p < x && p < (int64_t(1) << 40))
        p <<= 1;
    return p;
}
}

void SetShadowKeywords(GlobalShaderState& state, int lightType, int shadowType, bool screen, bool softAllowed)
{
    ShaderKeywordSet& k = state.globalKeywords;
    const GraphicsCaps& caps = GetGraphicsCaps();
    k.Disable(kKeywordShadowsOff);
    k.Disable(kKeywordShadowsSoft);
    k.Disable(kKeywordShadowsNative);
    if (shadowType == 2 && softAllowed)
        k.Enable(kKeywordShadowsSoft);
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
    for (int k = kKeywordShadowsOff; k <= kKeywordShadowsSingleCascade; ++k)
        state.globalKeywords.Disable(k);
    state.globalKeywords.Enable(kKeywordShadowsOff);
}

bool ShadowsPossible(bool requireDistance)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    const bool device = caps.renderTexturesSupported && caps.hasRenderToTexture &&
                        (caps.renderTextureFormatSupported[RenderTexture::kFormatDepth] ||
                         caps.renderTextureFormatSupported[RenderTexture::kFormatShadowMap]);
    const QualitySettings::QualityLevel& quality = ShadowQuality();
    return device && quality.shadows != 0 && (!requireDistance || quality.shadowDistance > 0.0f);
}

bool SoftShadowsPossible()
{
    const QualitySettings::QualityLevel& quality = ShadowQuality();
    return !GetGraphicsCaps().disableSoftShadows && quality.shadows >= 2 && quality.shadowDistance > 0.0f;
}

void ComputeCascadeSplits(int count, float splits[5], float fractions[5], float nearDistance, float farDistance)
{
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
    for (int i = 1; i < count; ++i)
        splits[i] = nearDistance + (farDistance - nearDistance) * fractions[i];
}

int ComputeShadowMapSize(int lightType, int viewportWidth, int viewportHeight, const Rectf& lightRect,
                         int resolutionShift)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    const bool plenty = caps.videoMemoryMB >= 480.0f;
    const int shift = std::clamp(resolutionShift, 0, 30);
    const float viewportMax = static_cast<float>(std::max(viewportWidth, viewportHeight));
    auto floorToInt = [](double v) -> int64_t {
        if (!(v > 0.0))
            return 0;
        return v >= 1e12 ? int64_t(1e12) : static_cast<int64_t>(v);
    };
    auto clampSize = [shift](int64_t raw, int minimum, int cap) {
        const int64_t size = PowerOfTwoAtLeast(raw) >> shift;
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
        const double extent = std::max(double(lightRect.width) * viewportWidth, double(lightRect.height) * viewportHeight);
        return clampSize(floorToInt(2.0 * extent), 16, cap);
    }
    case kLightPoint:
    {
        const int cap = std::min(caps.maxCubeMapSize, plenty ? 1024 : 512);
        const double extent = std::max(double(lightRect.width) * viewportWidth, double(lightRect.height) * viewportHeight);
        return clampSize(floorToInt(extent), 16, cap);
    }
    default:
        return 128;
    }
}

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
        for (int format : {int(RenderTexture::kFormatRFloat), int(RenderTexture::kFormatRGFloat),
                           int(RenderTexture::kFormatRHalf)})
            if (supported[format])
                return format;
        return -1;
    }
    return caps.hasNativeShadowMap ? RenderTexture::kFormatShadowMap : RenderTexture::kFormatDepth;
}

void FitShadowMapToMemory(int& width, int& height, int format, bool cube)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    uint64_t inUse = 0;
    if (GfxDevice* device = GetGfxDevicePtr())
    {
        const GfxDeviceStats& stats = device->GetFrameStats();
        inUse = stats.textureBytes + stats.renderTextureBytes;
    }
    const double freeKB = double(caps.videoMemoryMB) * 1024.0 - double(inUse) / 1024.0;
    const double scaled = 0.3 * freeKB;
    const int64_t budget = scaled >= 9e18 ? INT64_MAX : scaled <= -9e18 ? INT64_MIN : static_cast<int64_t>(scaled);
    for (;;)
    {
        const int64_t bytes = GetRenderTextureMemorySize(width, height, 1, format, RenderTexture::kDepth16,
                                                         cube ? kTexDimCUBE : kTexDim2D, false);
        if (bytes / 1024 < budget)
            return;
        const bool last = width < 10 || height <= 9;
        width /= 2;
        height /= 2;
        if (last)
            return;
    }
}
