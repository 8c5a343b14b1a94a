/*
 * Questions the current GL context and fills the global capability record from its version,
 * renderer text, extensions, limits and a few trial framebuffers. DetectGraphicsCapsGLES resets
 * the record and fills the general part. DetectTextureFormatsGLES then adds the format tables and
 * must run second, since it reads the level, vendor, sRGB and sample-count results of the first.
 * Within the first function later steps also build on earlier ones, so the numbered order matters.
 * The program-binary cache folder is kept beside the record and is set up during the same pass.
 */
#include "Runtime/GfxDevice/opengles/GraphicsCapsGLESDetect.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "Runtime/Files/PathNameUtility.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/GLApi.h"
#include "Runtime/GfxDevice/opengles/TextureFormatsGLES.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Player/PlayerServiceHooks.h"

namespace
{
// Empty while no cache folder could be set up; otherwise it ends in a slash, so a file name can be
// appended directly.
std::string g_ProgramBinaryCachePath;

GLint GetInteger(GLApi& api, GLenum name)
{
    // GL writes nothing when it rejects the name, so an unknown limit reads as 0.
    GLint value = 0;
    api.glGetIntegerv(name, &value);
    return value;
}

int Clamp(int value, int low, int high)
{
    return std::min(std::max(value, low), high);
}

uint32_t NextPowerOfTwo(uint32_t value)
{
    uint32_t result = 1;
    // The stop at the top bit keeps the shift from reaching 0 and looping forever. 3000 gives
    // 4096, and 0 gives 1.
    while (result < value && result != 0x80000000u)
        result <<= 1;
    return result;
}

// Up to four blank-separated tokens, empty ones skipped, the last holding
// the rest of the text.
std::vector<std::string> SplitVersion(const std::string& text)
{
    std::vector<std::string> tokens;
    size_t at = 0;
    while (at < text.size() && tokens.size() < 4)
    {
        while (at < text.size() && text[at] == ' ')
            ++at;
        if (at >= text.size())
            break;
        // The fourth token keeps its inner blanks: "OpenGL ES 3.0 build 12 r4" ends in "build 12
        // r4".
        if (tokens.size() == 3)
        {
            tokens.push_back(text.substr(at));
            break;
        }
        const size_t end = text.find(' ', at);
        tokens.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? text.size() : end;
    }
    return tokens;
}

// The render-texture format renders into a 16 x 16 texture.
bool ProbeRenderTextureFormat(GLApi& api, int renderTextureFormat)
{
    const uint32_t internal = GetGLRenderTextureFormat(renderTextureFormat);
    // A format without a GL counterpart is refused before any GL object is made.
    if (internal == 0)
        return false;
    GLuint framebuffer = 0;
    api.glGenFramebuffers(1, &framebuffer);
    api.BindFramebuffer(0, framebuffer);
    GLuint texture = api.CreateTexture(2);
    api.BindTexture(texture, 2);
    api.SetTextureSamplerState(2, 0, 1, 0, false);
    // Null data allocates the level without uploading anything; one small level is enough for a
    // completeness check.
    api.glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(GetGLTexImageInternalFormat(internal)), 16, 16, 0,
                     GetGLFormat(internal), GetGLType(internal), nullptr);
    api.glFramebufferTexture2D(api.GetFramebufferTarget(0), GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    const bool complete = api.CheckFramebuffer(framebuffer);
    // The framebuffer is unbound before it and its texture are deleted. Binding 0 is what remains
    // afterwards; an earlier binding is not restored.
    api.BindFramebuffer(0, 0);
    api.DeleteTextureObject(texture);
    api.DeleteFramebuffer(framebuffer);
    return complete;
}
}

GLVersionText ParseGLVersionText(const std::string& version)
{
    GLVersionText result;
    const std::vector<std::string> tokens = SplitVersion(version);
    if (tokens.size() >= 3 && tokens[0] == "OpenGL" && tokens[1] == "ES")
    {
        // atoi stops at the dot, so "3.2" gives 3. Texts that don't start with "OpenGL ES" and a
        // version keep major version 0 and an empty driver.
        result.glesMajorVersion = std::atoi(tokens[2].c_str());
        if (tokens.size() == 4)
            result.driver = tokens[3];
    }
    // Adds the prefix only where it is missing: "4.5.0 build" becomes "OpenGL 4.5.0 build".
    result.full = !tokens.empty() && tokens[0] == "OpenGL" ? version : "OpenGL " + version;
    return result;
}

bool EnableProgramBinaryCache()
{
    // Cleared first, so a failure below leaves no folder from an earlier call behind.
    g_ProgramBinaryCachePath.clear();
    const std::string caches = GetCachesFolder();
    if (caches.empty())
        return false;
    const std::string folder = AppendPathName(caches, "OrvexShaderCache");
    if (!CreateDirectory(folder))
        return false;
    g_ProgramBinaryCachePath = folder + "/";
    return true;
}

const std::string& GetProgramBinaryCachePath()
{
    return g_ProgramBinaryCachePath;
}

void DetectGraphicsCapsGLES(GLApi& api)
{
    // Several steps below only ever switch a flag on, or set a value under a condition, and count
    // on the reset for the other case.
    ResetGraphicsCaps();
    GraphicsCaps& caps = GetGraphicsCaps();
    GraphicsCapsGLES& gles = caps.gles;
    const int level = api.GetEffectiveLevel();
    const bool es2 = level == kGLES20;
    // The ES tests are ranges up to kGLESLast, so a newer ES level inherits what the older one
    // has.
    const bool es3 = level >= kGLES30 && level <= kGLESLast;
    const bool es31 = level >= kGLES31 && level <= kGLESLast;
    const bool core = IsGLCoreLevel(level);
    const bool es = IsGLESLevel(level);
    auto has = [&api](const char* name) { return api.HasExtension(name); };

    // 1. Version and level.
    const int version = api.GetVersion();
    // The version is held as two digits: 31 becomes major 3 and minor 1.
    gles.majorVersion = caps.glMajorVersion = version / 10;
    gles.minorVersion = caps.glMinorVersion = version % 10;
    caps.defaultVertexChannelsMask = 4;
    gles.level = caps.glLevel = level;
    // Levels in neither group, such as 6, get 30.
    caps.shaderLevel = (level >= 3 && level <= 5) || (level >= 12 && level <= 15) ? 50
                       : level == 2 || (level >= 7 && level <= 11)                 ? 40
                                                                                    : 30;

    // 2-3. Identification.
    caps.vendorString = api.GetDriverString(0);
    caps.rendererString = api.GetDriverString(1);
    caps.apiVersionString = api.GetDriverString(2);
    // Parses the string fetched just above, so the driver strings have to be read first.
    const GLVersionText versionText = ParseGLVersionText(caps.apiVersionString);
    gles.glesMajorVersion = versionText.glesMajorVersion;
    caps.driverString = versionText.driver;
    caps.versionString = versionText.full;

    // 4. Vendors; tile-based behaviour everywhere.
    const std::string& renderer = caps.rendererString;
    // Case-sensitive search in the renderer text; the vendor string plays no part.
    auto named = [&renderer](const char* name) { return renderer.find(name) != std::string::npos; };
    gles.isMali = named("Mali");
    gles.isAdreno = named("Adreno");
    gles.isTegra = named("Tegra");
    gles.isIntel = named("Intel");
    gles.isAMD = named("AMD") || named("ATI");
    gles.isVivante = named("Vivante");
    // Goes by the major version in the driver's own text, not by the effective level: a context
    // that reports ES 3 but runs at the ES 2 level does not count.
    gles.isES2OnMaliOrPowerVR = gles.glesMajorVersion == 2 && (named("Mali") || named("PowerVR"));
    // Because this is set for every device, isPowerVROrMali and isPowerVROrAdreno come out true
    // everywhere too. None of the three can tell one GPU from another.
    gles.isPowerVR = true;
    caps.isTileBasedGPU = true;
    gles.adrenoWorkarounds = gles.isAdreno;
    gles.isPowerVROrMali = gles.isPowerVR || gles.isMali;

    // 5.
    gles.canRenderToMipLevels = true;
    gles.isPowerVROrAdreno = gles.isPowerVR || gles.isAdreno;
    const int memory = GetDevicePhysicalMemoryMB();
    // Estimates video memory as a quarter of the physical memory rounded up to a power of two:
    // 3000 MB becomes 4096, then 1024. An unknown size (0 or less) leaves the reset value.
    if (memory > 0)
        caps.videoMemoryMB = static_cast<float>(NextPowerOfTwo(static_cast<uint32_t>(memory)) >> 2);
    gles.hasDebugOutput = gles.useDebugOutput = gles.hasDebugMarkers = false;
    gles.hasDebugLabel = has("GL_EXT_debug_label");
    gles.hasQCOMAlphaTest = has("GL_QCOM_alpha_test");
    gles.hasNVDepthNonlinear = has("GL_NV_depth_nonlinear");
    gles.hasNVCoverageSample = has("GL_NV_coverage_sample");

    // 6. Compute and draws.
    caps.hasComputeShaders = es31 || (core && has("GL_ARB_compute_shader") && has("GL_ARB_shader_image_load_store") &&
                                      has("GL_ARB_shader_storage_buffer_object"));
    // Contexts without compute may not know these names, so they are not asked and both limits
    // stay 0.
    if (caps.hasComputeShaders)
    {
        gles.maxShaderStorageBufferBindings = std::min(GetInteger(api, GL_MAX_SHADER_STORAGE_BUFFER_BINDINGS), 24);
        gles.maxAtomicCounterBufferBindings = std::min(GetInteger(api, GL_MAX_ATOMIC_COUNTER_BUFFER_BINDINGS), 24);
    }
    gles.hasDrawIndirect = es31 || (core && has("GL_ARB_draw_indirect"));
    gles.hasDrawBaseVertex =
        core || (es && (has("GL_EXT_draw_elements_base_vertex") || has("GL_OES_draw_elements_base_vertex")));
    gles.hasMultiDrawIndirect =
        (core && has("GL_ARB_multi_draw_indirect")) || (es && has("GL_EXT_multi_draw_indirect"));
    // ES 2 has no instancing of its own, so either extension has to supply it.
    caps.hasInstancing = core || es3 || (es2 && (has("GL_NV_draw_instanced") || has("GL_EXT_draw_instanced")));

    // 7. What the driver is.
    PrintConsole("Renderer: %s\n", caps.rendererString.c_str());
    PrintConsole("Vendor:   %s\n", caps.vendorString.c_str());
    PrintConsole("Version:  %s\n", caps.apiVersionString.c_str());
    PrintConsole("GLES:     %d\n", gles.glesMajorVersion);
    const std::string extensions = api.GetExtensionList();
    if (extensions.empty())
        PrintConsole("glGetString(GL_EXTENSIONS) - failure");
    else
        PrintConsoleLines(extensions.c_str());

    // 8. Multisampling.
    const bool apple = has("GL_APPLE_framebuffer_multisample");
    const bool nvMultisample = has("GL_NV_framebuffer_multisample");
    const bool nvBlit = nvMultisample && has("GL_NV_framebuffer_blit");
    const bool img = has("GL_IMG_multisampled_render_to_texture");
    const bool renderToTexture = img || has("GL_EXT_multisampled_render_to_texture");
    // Holds the enum that is queried for the sample limit further down. Each block below may
    // replace it, so the last extension that qualifies decides.
    gles.maxSamplesQuery = GL_MAX_SAMPLES;
    if (has("GL_ARB_texture_multisample"))
    {
        gles.hasTextureMultisample = true;
        gles.maxSamplesQuery = GL_MAX_COLOR_TEXTURE_SAMPLES;
    }
    if (apple)
    {
        // The extension name alone is not enough: both entry points must have been loaded as well.
        if (api.glRenderbufferStorageMultisample != nullptr && api.glResolveMultisampleFramebufferAPPLE != nullptr)
        {
            gles.hasAppleFramebufferMultisample = true;
            gles.maxSamplesQuery = GL_MAX_SAMPLES;
        }
        else
        {
            // Clears the pair so that a null test on either one agrees with the flag.
            // glRenderbufferStorageMultisample is also tested by the two blocks below, so clearing
            // it turns those paths off too.
            api.glRenderbufferStorageMultisample = nullptr;
            api.glResolveMultisampleFramebufferAPPLE = nullptr;
        }
    }
    if (nvMultisample && nvBlit && api.glRenderbufferStorageMultisample != nullptr)
    {
        gles.hasNVFramebufferMultisample = true;
        gles.maxSamplesQuery = GL_MAX_SAMPLES;
    }
    if (renderToTexture)
    {
        if (api.glRenderbufferStorageMultisample != nullptr && api.glFramebufferTexture2DMultisample != nullptr)
        {
            gles.hasMultisampledRenderToTexture = true;
            // The IMG extension has its own enum for the limit, and it wins when both variants are
            // offered.
            gles.maxSamplesQuery = img ? GL_MAX_SAMPLES_IMG : GL_MAX_SAMPLES;
        }
        else
        {
            api.glRenderbufferStorageMultisample = nullptr;
            api.glFramebufferTexture2DMultisample = nullptr;
        }
    }
    // Depends on the pointer checks above, not just on the extension name.
    caps.hasAutoResolvingMultisample = es2 && gles.hasMultisampledRenderToTexture;
    if (core || es3)
        caps.hasMultiSample = true;
    else if (es2)
        caps.hasMultiSample = gles.hasAppleFramebufferMultisample || gles.hasMultisampledRenderToTexture ||
                              gles.hasNVFramebufferMultisample;
    // Has to follow every choice of maxSamplesQuery. A query that fails or returns 0 still yields
    // 1, the value for no multisampling.
    gles.maxAASamples = caps.hasMultiSample ? std::max(GetInteger(api, gles.maxSamplesQuery), 1) : 1;
    caps.maxAASamples = gles.maxAASamples;

    // 9. Formats and enums.
    gles.halfFloatType = es2 ? GL_HALF_FLOAT_OES : GL_HALF_FLOAT;
    // ETC1 data is also valid ETC2 RGB8 data, which lets newer contexts load it under the ETC2
    // format.
    gles.etc1InternalFormat = es2 ? GL_ETC1_RGB8_OES : GL_COMPRESSED_RGB8_ETC2;
    gles.srgbAlphaInternalFormat = es2 ? GL_SRGB_ALPHA_EXT : GL_SRGB8_ALPHA8;
    gles.srgbInternalFormat = es2 ? GL_SRGB_EXT : GL_SRGB8;
    gles.hasSRGB = core || es3 || (es2 && has("GL_EXT_sRGB"));
    caps.hasSRGBReadWrite = gles.hasSRGB;
    caps.hasSRGBWriteControl = false;
    gles.hasSRGBDecode = has("GL_EXT_texture_sRGB_decode");
    caps.hasSRGBBlit = false;
    caps.hasTextureLodBias = !es2 || has("GL_EXT_texture_lod_bias");
    caps.hasTextureMaxLevel = !es2 || has("GL_APPLE_texture_max_level");
    gles.notES2 = !es2;
    // 1 marks the restricted support of plain ES 2, where such textures allow neither mipmaps nor
    // repeat wrapping; 2 is full support.
    caps.npotTextureLevel = es2 && !has("GL_OES_texture_npot") && !has("GL_ARB_texture_non_power_of_two") ? 1 : 2;
    gles.hasTextureStorage = es3 || (es2 && has("GL_EXT_texture_storage")) || (core && has("GL_ARB_texture_storage"));
    // Not the same as hasTextureStorage: an ES 3 context has texture storage but leaves this flag
    // off.
    gles.useTexStorageFormats = core || (es2 && gles.hasTextureStorage);
    caps.has3DTextures = !es2 || has("GL_OES_texture_3D");
    gles.hasHalfFloatLinearFilter = !es2 || has("GL_OES_texture_half_float_linear");
    caps.isCoreProfile = core;
    gles.hasStencilTexturing = es31 || (core && has("GL_ARB_stencil_texturing"));
    gles.hasSamplerObjects = es3 || (core && has("GL_ARB_sampler_objects"));

    // 10. Limits.
    const int units = Clamp(GetInteger(api, GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS), 1, 32);
    caps.maxTextureImageUnits = caps.maxTextureUnitsSecondary = caps.maxTextureUnits = units;
    caps.maxTextureSize = GetInteger(api, GL_MAX_TEXTURE_SIZE);
    caps.maxCubeMapSize = GetInteger(api, GL_MAX_CUBE_MAP_TEXTURE_SIZE);
    caps.hasAnisotropicFiltering =
        has("GL_EXT_texture_filter_anisotropic") || has("WEBKIT_EXT_texture_filter_anisotropic");
    // The limit exists only with the extension; without it the level is 1, meaning no anisotropy.
    caps.maxAnisoLevel = caps.hasAnisotropicFiltering ? GetInteger(api, GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT) : 1;
    gles.maxVertexTextureUnits = GetInteger(api, GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS);

    // 11. Render targets.
    caps.renderTexturesSupported = caps.hasDepthRenderTextures = caps.hasRenderTextureMipmaps = true;
    caps.hasRenderToCubemap = true;
    // Slices of a 3D texture are attached as layers, from OpenGL ES 3.
    caps.hasRenderTo3D = caps.has3DTextures && !es2;
    caps.hasHalfFloatTextureFiltering = gles.hasHalfFloatLinearFilter;
    caps.hasRandomWrite3DTextures = caps.has3DTextures && caps.hasComputeShaders;
    // Stricter than hasPackedDepthStencil below: on ES 2 an Adreno needs the depth cube map
    // extension as well before the format counts as usable in textures.
    const bool packedDepthStencilTextures =
        !es2 || (has("GL_OES_packed_depth_stencil") && (!gles.isAdreno || has("GL_OES_depth_texture_cube_map")));
    caps.canAttachPackedDepthStencilTexture = packedDepthStencilTextures;
    caps.hasDepthStencilTextures = packedDepthStencilTextures;
    caps.hasPackedDepthStencil = caps.hasTwoSidedStencil = !es2 || has("GL_OES_packed_depth_stencil");
    gles.hasInvalidateFramebuffer =
        es3 || (es2 && has("GL_EXT_discard_framebuffer")) || (core && has("GL_ARB_invalidate_subdata"));
    gles.hasBlitFramebuffer = !es2 || has("GL_NV_framebuffer_blit");
    gles.hasBlitScaled = has("GL_EXT_framebuffer_multisample_blit_scaled");
    // Desktop GL treats a framebuffer as incomplete when its draw buffer names a missing
    // attachment, which a depth-only target would do. ARB_ES2_compatibility lifts that rule, yet
    // Intel and AMD are still counted as needing the draw buffer set to none.
    if (core)
        gles.needsDrawBufferNoneForDepthOnly = !has("GL_ARB_ES2_compatibility") || gles.isIntel || gles.isAMD;
    gles.hasDrawBuffers =
        !es2 || has("WEBGL_draw_buffers") || (has("GL_NV_draw_buffers") && has("GL_NV_fbo_color_attachments"));
    gles.hasReadBuffer = !es2 || has("GL_NV_read_buffer");
    gles.hasDepth24 = !es2 || has("GL_OES_depth24");
    caps.hasMixedDepthColorTargets = !es2;
    // Without draw buffers a shader can write a single target, whatever the attachment limit says.
    // With them, a driver reporting 16 is cut to 8.
    caps.maxRenderTargets = gles.hasDrawBuffers ? Clamp(GetInteger(api, GL_MAX_COLOR_ATTACHMENTS), 1, 8) : 1;
    caps.renderTextureLevel = caps.npotTextureLevel;
    caps.isES2 = es2;
    gles.hasBlitOrAppleMultisample = !es2 || has("GL_NV_framebuffer_blit") || apple;
    caps.maxRenderTextureSize = GetInteger(api, GL_MAX_RENDERBUFFER_SIZE);

    // 12. Buffers and draws.
    gles.hasMapBuffer = core || es3 || (es2 && has("GL_OES_mapbuffer"));
    gles.hasMapBufferRange = core || es3 || (es2 && has("GL_EXT_map_buffer_range"));
    gles.hasCopyBuffer = core || es3;
    caps.hasHalfFloatVertex = !es2 || has("GL_OES_vertex_half_float");
    gles.hasProgramInterfaceQuery = es31 || core;
    gles.hasIndirectParameters = level == kGLCoreLast && has("GL_ARB_indirect_parameters");
    // At the last core level the extensions decide; lower core levels above kGLCore43 are taken to
    // have the feature, and ES levels never do.
    gles.hasQueryBufferObject = level == kGLCoreLast ? has("GL_ARB_query_buffer_object") || has("GL_AMD_query_buffer_object")
                                                     : core && level > kGLCore43;
    gles.hasES2Compatibility = core && has("GL_ARB_ES2_compatibility");
    gles.hasES3Compatibility = core && has("GL_ARB_ES3_compatibility");
    gles.hasES31Compatibility = core && has("GL_ARB_ES3_1_compatibility");
    // On ES 2 this holds just for Tegra and Adreno, where highp is otherwise optional in fragment
    // shaders; every other level gets it. The vendor flags must be set by now.
    gles.useHighpDefaultPrecision = !(es2 && !gles.isTegra && !gles.isAdreno);
    // The order of the tests matters: core contexts and ES 3.0 are settled as 300 before the ES
    // 3.1 range is tried.
    gles.shaderLanguageVersion = core || level == kGLES30 ? 300 : es31 ? 310 : es2 ? 100 : -1;
    caps.maxLights = 8;
    caps.isES = es;

    // 13. Shader keywords.
    gles.shaderKeywordCount = 0;
    auto keyword = [&gles](const char* text) {
        // Stores the pointer, not a copy, so the text must outlive the record, as a string literal
        // does. A keyword beyond the fourth is dropped silently.
        if (gles.shaderKeywordCount < GraphicsCapsGLES::kMaxShaderKeywords)
            gles.shaderKeywords[gles.shaderKeywordCount++] = text;
    };
    if (core)
    {
        keyword("glcore ");
        if (has("GL_ARB_ES2_compatibility"))
            keyword("gles ");
        if (has("GL_ARB_ES3_compatibility"))
            keyword("gles3 ");
    }
    else if (es2)
        keyword("gles ");
    else if (es3)
        keyword("gles3 ");
    // The same names pick a shader's sub-programs for this device: the
    // trailing blank keeps "gles " from matching a "gles3 " sub-program.
    caps.shaderRendererNames.assign(gles.shaderKeywords, gles.shaderKeywords + gles.shaderKeywordCount);
    caps.shaderRendererNameCount = gles.shaderKeywordCount;

    // 14. Program-binary cache.
    auto enableCache = [&api, &caps]() {
        // The pointers are tested before the format count is asked. A driver may offer the
        // functions and still list no format, in which case there is nothing to store.
        if (caps.rendererString.find("Immersion") != std::string::npos || caps.gles.isVivante ||
            api.glGetProgramBinary == nullptr || api.glProgramBinary == nullptr ||
            GetInteger(api, GL_NUM_PROGRAM_BINARY_FORMATS) == 0)
            return false;
        // Comes last because it creates a folder, which should happen only when the cache can be
        // used.
        return EnableProgramBinaryCache();
    };
    // The short circuit keeps enableCache from running at all on desktop or on an ES 2 context
    // without the extension.
    gles.useProgramBinaryCache = !core && (es3 || (es2 && has("GL_OES_get_program_binary"))) && enableCache();

    // 15. Shader stages, uniform buffers, transform feedback, limits.
    gles.hasGeometryShader = has("GL_ARB_geometry_shader4") || has("GL_EXT_geometry_shader");
    gles.hasTessellationShader = has("GL_ARB_tessellation_shader") || has("GL_EXT_tessellation_shader");
    gles.hasUniformBuffers = !es2;
    caps.hasTransformFeedback = !es2;
    if (caps.hasTransformFeedback)
        gles.maxTransformFeedbackBuffers = core ? std::min(GetInteger(api, GL_MAX_TRANSFORM_FEEDBACK_BUFFERS), 4) : 1;
    // Having uniform buffers and using them are separate: Adreno keeps the first flag and the
    // limits below, but not this one.
    gles.useUniformBuffers = gles.hasUniformBuffers && !gles.isAdreno;
    gles.maxVertexUniforms =
        es2 ? GetInteger(api, GL_MAX_VERTEX_UNIFORM_VECTORS) * 4 : GetInteger(api, GL_MAX_VERTEX_UNIFORM_COMPONENTS);
    if (gles.hasUniformBuffers)
    {
        gles.maxUniformBufferBindings = std::min(GetInteger(api, GL_MAX_UNIFORM_BUFFER_BINDINGS), 64);
        gles.maxUniformBlockSize = GetInteger(api, GL_MAX_UNIFORM_BLOCK_SIZE);
    }
    gles.maxVaryings = GetInteger(api, GL_MAX_VARYING_VECTORS);
    // 11 matches the fixed vertex input locations, which run from 0 to 10, so a driver offering 16
    // gains nothing here. BindGlslAttributeLocations refuses an input whose location is not below
    // the limit it is given.
    gles.maxVertexAttribs = std::min(GetInteger(api, GL_MAX_VERTEX_ATTRIBS), 11);

    // 16. Blending and queries.
    caps.hasBlendColorFactors = caps.hasSeparateAlphaBlend = caps.hasBlendSub = true;
    caps.hasBlendMinMax = !es2 || has("GL_EXT_blend_minmax");
    caps.hasBlendAdvanced = has("GL_KHR_blend_equation_advanced") || has("GL_NV_blend_equation_advanced");
    caps.hasBlendAdvancedCoherent =
        has("GL_KHR_blend_equation_advanced_coherent") || has("GL_NV_blend_equation_advanced_coherent");
    caps.hasTimerQuery = (core && has("GL_ARB_timer_query")) ||
                         (es && (has("GL_NV_timer_query") || has("GL_EXT_disjoint_timer_query") ||
                                 has("GL_INTEL_timer_query")));
    gles.hasDisjointTimerQuery = es && has("GL_EXT_disjoint_timer_query");
    gles.hasInternalFormatQuery =
        level == kGLCoreLast ? has("GL_ARB_internalformat_query2") : core && level > 11;
}

void DetectTextureFormatsGLES(GLApi& api)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    const GraphicsCapsGLES& gles = caps.gles;
    const int level = gles.level;
    const bool es2 = level == kGLES20;
    const bool core = IsGLCoreLevel(level);
    const bool es31 = level >= kGLES31 && level <= kGLESLast;
    auto has = [&api](const char* name) { return api.HasExtension(name); };
    // The indices are engine format numbers, and the two arrays count separately: 10 is an S3TC
    // format in texture but something else in render. Entries not assigned below keep their reset
    // value.
    bool* texture = caps.textureFormatSupported;
    bool* render = caps.renderTextureFormatSupported;

    // These three gate the texture formats and the probes below; levels above ES 2 have them built
    // in.
    const bool rg = !es2 || has("GL_EXT_texture_rg");
    const bool fl = !es2 || has("GL_OES_texture_float");
    const bool hf = !es2 || has("GL_OES_texture_half_float");

    // 1-2. Compression families.
    const bool s3tc = has("GL_EXT_texture_compression_s3tc") || has("WEBGL_compressed_texture_s3tc") ||
                      has("WEBKIT_WEBGL_compressed_texture_s3tc");
    const bool pvrtc = has("GL_IMG_texture_compression_pvrtc") || has("WEBGL_compressed_texture_pvrtc");
    const bool atc = has("GL_AMD_compressed_ATC_texture") || has("GL_ATI_texture_compression_atitc") ||
                     has("WEBGL_compressed_texture_atc");
    const bool astc = has("GL_KHR_texture_compression_astc_ldr");
    bool eac, etc2, etc1;
    // ES 3 makes ETC2 and EAC mandatory, and an ETC2 decoder reads ETC1. Other levels have to
    // announce them.
    if (level == kGLES30 || level == kGLES31)
        eac = etc2 = etc1 = true;
    else
    {
        eac = has("GL_ARB_ES3_compatibility");
        etc2 = eac;
        etc1 = eac || has("GL_OES_compressed_ETC1_RGB8_texture") || has("WEBGL_compressed_texture_etc1");
    }

    // 3-5.
    if (s3tc)
        texture[10] = texture[11] = texture[12] = true;
    else
    {
        texture[10] = has("GL_EXT_texture_compression_dxt1") || has("GL_ANGLE_texture_compression_dxt1");
        texture[11] = has("GL_CHROMIUM_texture_compression_dxt3") || has("GL_ANGLE_texture_compression_dxt3");
        texture[12] = has("GL_CHROMIUM_texture_compression_dxt5") || has("GL_ANGLE_texture_compression_dxt5");
    }
    caps.hasS3TCCompression = s3tc;
    for (int format = 30; format <= 33; ++format)
        texture[format] = pvrtc;
    texture[35] = texture[36] = atc;
    for (int format = 48; format <= 59; ++format)
        texture[format] = astc;
    texture[45] = texture[46] = texture[47] = etc2;
    for (int format = 41; format <= 44; ++format)
        texture[format] = eac;
    texture[34] = etc1;
    texture[14] = has("GL_APPLE_texture_format_BGRA8888") || has("GL_EXT_texture_format_BGRA8888") ||
                  has("GL_IMG_texture_format_BGRA8888");

    // 6. Half and float formats.
    const bool halfOk = hf && !(es2 && gles.isIntel);
    // One- and two-channel formats need the red/green extension besides the component type; the
    // four-channel ones at 17 and 20 do not.
    texture[15] = texture[16] = rg && halfOk;
    texture[17] = halfOk;
    texture[18] = texture[19] = rg && fl;
    texture[20] = fl;
    texture[2] = texture[5] = texture[9] = texture[6] = texture[8] = false;

    // 7. Depth textures and shadow samplers.
    const bool depthTextures = !es2 || has("GL_OES_depth_texture") || has("GL_GOOGLE_depth_texture") ||
                               has("WEBGL_depth_texture") || has("GL_WEBGL_depth_texture") ||
                               has("GL_ARB_depth_texture");
    const bool shadowSamplers = !es2 || has("GL_EXT_shadow_samplers");
    caps.hasNativeShadowMap = shadowSamplers;

    // 8. Render-texture formats.
    render[0] = true;
    render[1] = depthTextures;
    render[3] = shadowSamplers;
    // These are tried on a real framebuffer, because a format that can be sampled is not
    // necessarily one that can be rendered to.
    render[4] = ProbeRenderTextureFormat(api, 4);
    render[5] = ProbeRenderTextureFormat(api, 5);
    render[6] = ProbeRenderTextureFormat(api, 6);
    // The float and the half family: one and two channels need rg, all of
    // them a colour-buffer extension.
    auto probeFamily = [&](bool offered, const char* colorBufferExtension, int one, int two, int four) {
        // All three start as false, so every early exit or skipped probe leaves a definite answer.
        render[one] = render[two] = render[four] = false;
        if (!offered)
            return;
        const bool colorBuffer = has(colorBufferExtension) || has("GL_ARB_texture_float");
        if (rg && colorBuffer)
        {
            render[one] = ProbeRenderTextureFormat(api, one);
            render[two] = ProbeRenderTextureFormat(api, two);
        }
        render[four] = colorBuffer && ProbeRenderTextureFormat(api, four);
    };
    // On ES 2 with float textures and the colour-buffer extension but without rg, format 11 is
    // still probed while 14 and 12 stay off.
    probeFamily(fl, "GL_EXT_color_buffer_float", 14, 12, 11);
    probeFamily(hf, "GL_EXT_color_buffer_half_float", 15, 13, 2);
    if (es2)
    {
        // The extension test comes first, so the probe never makes a texture of a type the context
        // doesn't know.
        render[8] = has("GL_EXT_texture_type_2_10_10_10_REV") && ProbeRenderTextureFormat(api, 8);
        render[17] = render[18] = render[19] = false;
    }
    else
    {
        render[8] = ProbeRenderTextureFormat(api, 8);
        render[17] = ProbeRenderTextureFormat(api, 17);
        render[18] = ProbeRenderTextureFormat(api, 18);
        render[19] = ProbeRenderTextureFormat(api, 19);
    }
    // Goes by rg alone, without a probe.
    render[16] = rg;
    render[10] = false;

    // Sample counts: one, and the powers of two the context can multisample;
    // integer formats take one sample.
    uint32_t multisampled = 1u << 1;
    if (caps.hasMultiSample)
        for (int samples = 2; samples <= std::min(caps.maxAASamples, 8); samples *= 2)
            multisampled |= 1u << samples;
    for (int format = 0; format < kRenderTextureFormatCount; ++format)
    {
        const bool integer = format == 17 || format == 18 || format == 19;
        caps.renderTextureSampleMask[format] = integer ? 1u << 1 : multisampled;
        // Without sRGB support the mask falls back to the single-sample bit, not to 0.
        caps.renderTextureSampleMaskSRGB[format] = gles.hasSRGB ? caps.renderTextureSampleMask[format] : 1u << 1;
    }
    // Every depth format gets the colour mask; none is queried separately.
    for (uint32_t& mask : caps.depthFormatSampleMask)
        mask = multisampled;

    // 9. Random-write formats.
    bool* randomWrite = caps.supportsRandomWriteFormat;
    // Cleared for all levels first, so a context that is neither core nor ES 3.1 or later ends up
    // with no random-write format.
    for (int format = 0; format < kRenderTextureFormatCount; ++format)
        randomWrite[format] = false;
    if (core)
    {
        for (int format : {0, 2, 8, 11, 12, 13, 14, 15, 16, 17, 18, 19})
            randomWrite[format] = true;
    }
    else if (es31)
    {
        // A subset of the desktop list, since ES 3.1 allows far fewer image formats in shaders.
        for (int format : {0, 2, 11, 14, 17, 19})
            randomWrite[format] = true;
    }
}
