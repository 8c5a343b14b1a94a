#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/opengles/GraphicsCapsGLES.h"

enum
{
    kTextureFormatCount = 60,        // texture formats 0 to 59
    kRenderTextureFormatCount = 22,  // render-texture formats 0 to 21
    kRenderTextureFormatDepth = 1,
};

// What the running graphics device can do: its description texts, limits,
// feature flags and per-format support. One record per process, at its
// defaults from program start, filled by the device when it is created, the
// two rendering-path flags derived right after, read-only afterwards.
struct GraphicsCaps
{
    std::string rendererString;    // the hardware report's "&gfxname="
    std::string vendorString;      // "&gfxvendor="
    std::string apiVersionString;  // the API's own version text
    std::string versionString;     // "&gfxversion="
    std::string driverString;      // "&gfxdriver="
    int32_t shaderLevel = 20;
    uint32_t defaultVertexChannelsMask = 4;
    float videoMemoryMB = 16.0f;
    int32_t maxLights = 8;
    int32_t maxAnisoLevel = 1;
    int32_t maxTextureImageUnits = 8;
    int32_t maxTextureUnitsSecondary = 1;
    int32_t maxTextureUnits = 1;
    int32_t maxTextureSize = 256;
    int32_t maxCubeMapSize = 64;
    int32_t maxRenderTextureSize = 128;
    int32_t maxRenderTargets = 1;
    int32_t maxAASamples = 1;
    bool hasFixedFunction = true;
    bool hasBlendColorFactors = false;
    bool hasSeparateAlphaBlend = false;
    bool hasBlendSub = false;
    bool hasBlendMinMax = false;
    bool hasBlendLogicOps = false;
    bool hasBlendAdvanced = false;
    bool textureFormatSupported[kTextureFormatCount];
    bool renderTextureFormatSupported[kRenderTextureFormatCount];
    bool hasNativeQuads = false;
    bool has3DTextures = false;
    int32_t npotTextureLevel = 0;  // 0 none, 1 restricted (no mip maps, clamped), 2 full
    // Compressed textures need power-of-two sides below full support.
    bool compressedTexturesNeedPowerOfTwo = false;
    int32_t renderTextureLevel = 0;
    bool renderTexturesSupported = false;
    bool hasDepthStencilTextures = false;
    bool hasNativeShadowMap = false;
    // Shadow-map rules: point-light cube maps in 8-bit colour, the shadow
    // map's filtering forced or refused, soft shadows switched off, and the
    // spot shadow bias doubled.
    bool use8BitCubeShadows = false;
    bool forceShadowmapFiltering = false;
    bool disallowShadowmapFiltering = false;
    bool disableSoftShadows = false;
    bool doubleSpotShadowBias = false;
    bool hasPackedDepthStencil = false;
    bool hasRenderToTexture = true;
    bool hasSRGBReadWrite = false;  // linear rendering: sRGB sampling and writing
    bool hasMultiSample = false;
    bool immediateUsesDynamicVBO = false;
    bool prePassRenderingSupported = false;   // derived: the camera's path 2
    bool deferredRenderingSupported = false;  // derived: never in this system
    // 1 to 5 OpenGL ES levels (1 ES 2.0, 2 ES 3.0, 3-5 ES 3.1 and above), 7
    // to 15 desktop OpenGL levels, 0 on other renderers.
    int32_t glLevel = 0;
    std::vector<std::string> shaderRendererNames;
    int32_t shaderRendererNameCount = 0;
    bool acceptsGLESProgramsOnLevel3 = false;
    bool acceptsGLES3ProgramsOnDesktop = false;
    bool acceptsGLES31Programs = false;
    int32_t glMajorVersion = 0;
    int32_t glMinorVersion = 0;

    // What the OpenGL ES device detects besides (false elsewhere).
    bool hasAnisotropicFiltering = false;
    bool hasTextureLodBias = false;
    bool hasTextureMaxLevel = false;
    bool hasAutoResolvingMultisample = false;
    bool hasBlendAdvancedCoherent = false;
    bool hasTimerQuery = false;
    bool hasS3TCCompression = false;
    bool hasRenderTextureMipmaps = false;
    bool hasMixedDepthColorTargets = false;
    bool hasComputeShaders = false;
    bool hasInstancing = false;
    bool hasDepthRenderTextures = false;
    bool hasRandomWrite3DTextures = false;
    bool hasTwoSidedStencil = false;  // set with hasPackedDepthStencil
    bool canAttachPackedDepthStencilTexture = false;
    bool isTileBasedGPU = false;
    bool isCoreProfile = false;
    bool hasTransformFeedback = false;
    bool hasHalfFloatVertex = false;
    bool hasByteVertex = false;  // signed normalised byte vertex input
    // The device reads vertex colours with red and blue exchanged.
    bool hasSwappedVertexColors = false;
    bool isES2 = false;
    bool isES = false;
    bool hasSRGBWriteControl = false;
    bool hasSRGBBlit = false;
    // Render-texture creation: cube and volume targets, the mip-chain
    // exclusions for them, linear filtering of half-float textures, and a
    // workaround flag against sampling render textures' depth buffers.
    bool hasRenderToCubemap = false;
    bool hasRenderTo3D = false;
    bool noCubeRenderTextureMipmaps = false;
    bool noVolumeRenderTextureMipmaps = false;
    bool hasHalfFloatTextureFiltering = false;
    bool buggySampleableDepth = false;
    // What camera rendering asks besides: RGBM-encoded lightmaps, render
    // targets of mixed bit depth, multisampled cameras keeping their image
    // effects, screen-space shadow collection, skybox clears that must be
    // full clears, and a depth texture the device makes for the deferred
    // paths itself.
    bool hasRGBMLightmaps = false;
    bool hasMixedBitDepthRenderTargets = false;
    // Partial texture updates go through the texture's CPU copy (written, then
    // uploaded whole) instead of sub-rectangle uploads (dynamic font textures).
    bool updatesTexturesThroughCPUCopy = false;
    bool hasMultiSampleImageEffects = false;
    bool hasScreenSpaceShadows = false;
    bool needsFullClearForSkybox = false;
    bool hasDeferredDepthTexture = false;
    bool hasLinearGBuffer = false;  // deferred shading's targets 0 and 1 read and written linear
    // Sample counts a render texture may have, as bit n for n samples: per
    // colour format (linear and sRGB) and per depth format (0 none, 1 16-bit,
    // 2 24-bit). Bit 1 (one sample) by default.
    uint32_t renderTextureSampleMask[kRenderTextureFormatCount];
    uint32_t renderTextureSampleMaskSRGB[kRenderTextureFormatCount];
    uint32_t depthFormatSampleMask[3];
    // Render-texture formats usable as image-unit formats.
    bool supportsRandomWriteFormat[kRenderTextureFormatCount] = {};
    GraphicsCapsGLES gles;

    GraphicsCaps();

    // Derives the two rendering-path flags; the device start-up calls it once
    // the device has filled the record. The physical memory comes from the
    // shell's device facts (0: not known).
    void ComputeRenderingPathSupport();
};

// The process's record. Main thread: written only while the device starts.
GraphicsCaps& GetGraphicsCaps();
// Back to the defaults (when the device that filled the record is destroyed).
void ResetGraphicsCaps();

// Why the running device may not be used, or empty: OpenGL renderers whose
// driver reports a version below what their level needs.
std::string GetGraphicsApiRequirementError();
