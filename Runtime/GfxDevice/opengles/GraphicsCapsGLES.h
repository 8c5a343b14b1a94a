#pragma once
#include <cstdint>

// The OpenGL ES section of the capability record: what the GL context of
// the OpenGL ES device offers, filled once when the device initialises its
// GL layer (DetectGraphicsCapsGLES) and constant afterwards. All zero at
// start, maxAASamples 1. GL enums are held as plain 32-bit values.
struct GraphicsCapsGLES
{
    enum { kMaxShaderKeywords = 4 };

    int32_t level = 0;  // the effective GL level
    int32_t majorVersion = 0;
    int32_t minorVersion = 0;
    int32_t maxVertexAttribs = 0;  // at most 11
    int32_t maxVaryings = 0;
    int32_t maxAASamples = 1;
    int32_t maxVertexTextureUnits = 0;
    int32_t maxUniformBufferBindings = 0;  // at most 64
    int32_t maxUniformBlockSize = 0;
    int32_t maxTransformFeedbackBuffers = 0;  // at most 4
    int32_t maxShaderStorageBufferBindings = 0;  // at most 24
    int32_t maxAtomicCounterBufferBindings = 0;  // at most 24
    int32_t maxVertexUniforms = 0;
    int32_t shaderLanguageVersion = 0;  // 100, 300, 310; -1 otherwise
    int32_t glesMajorVersion = 0;       // from the version text; 0 when it is not "OpenGL ES ..."
    const char* shaderKeywords[kMaxShaderKeywords] = {};
    int32_t shaderKeywordCount = 0;
    uint32_t maxSamplesQuery = 0;
    uint32_t halfFloatType = 0;
    uint32_t srgbAlphaInternalFormat = 0;
    uint32_t srgbInternalFormat = 0;
    uint32_t etc1InternalFormat = 0;

    // Vendors (substrings of the renderer text). Tile-based behaviour is
    // assumed on every device: isPowerVR is always set.
    bool isPowerVR = false;
    bool isMali = false;
    bool isAdreno = false;
    bool isTegra = false;
    bool isIntel = false;
    bool isAMD = false;
    bool isVivante = false;
    bool isPowerVROrAdreno = false;
    bool adrenoWorkarounds = false;
    bool isPowerVROrMali = false;
    bool isES2OnMaliOrPowerVR = false;

    bool hasSRGB = false;
    bool hasSRGBDecode = false;
    bool hasNVsRGBFormats = false;
    bool hasPVRTCsRGB = false;
    bool useProgramBinaryCache = false;
    bool hasGeometryShader = false;
    bool hasTessellationShader = false;
    bool hasUniformBuffers = false;
    bool useUniformBuffers = false;
    // GL debug output stays off on this device.
    bool hasDebugOutput = false;
    bool useDebugOutput = false;
    bool hasDebugMarkers = false;
    bool hasDebugLabel = false;
    bool hasBlitFramebuffer = false;
    bool hasBlitScaled = false;
    bool hasInvalidateFramebuffer = false;
    bool hasDrawBuffers = false;
    bool needsDrawBufferNoneForDepthOnly = false;
    bool hasReadBuffer = false;
    bool hasDepth24 = false;
    bool hasTextureStorage = false;
    bool notES2 = false;
    bool useTexStorageFormats = false;
    bool hasTextureMultisample = false;
    bool hasSamplerObjects = false;
    bool hasMapBuffer = false;
    bool hasMapBufferRange = false;
    bool hasQueryBufferObject = false;
    bool hasCopyBuffer = false;
    bool hasIndirectParameters = false;
    bool hasProgramInterfaceQuery = false;
    bool hasDrawIndirect = false;
    bool hasMultiDrawIndirect = false;
    bool hasDrawBaseVertex = false;
    bool hasStencilTexturing = false;
    bool useHighpDefaultPrecision = false;
    bool hasHalfFloatLinearFilter = false;
    bool hasES2Compatibility = false;
    bool hasES3Compatibility = false;
    bool hasES31Compatibility = false;
    bool hasDisjointTimerQuery = false;
    bool hasInternalFormatQuery = false;
    bool hasQCOMAlphaTest = false;
    bool hasNVDepthNonlinear = false;
    bool hasNVCoverageSample = false;
    bool hasAppleFramebufferMultisample = false;
    bool hasNVFramebufferMultisample = false;
    bool hasMultisampledRenderToTexture = false;
    bool hasBlitOrAppleMultisample = false;  // separate read and draw framebuffers
    bool canRenderToMipLevels = false;
};
