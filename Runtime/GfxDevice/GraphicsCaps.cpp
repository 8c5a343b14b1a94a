/*
 * Keeps the process's one capability record and answers questions from it. The constructor sets
 * the per-format tables; the other defaults stand in the class. ComputeRenderingPathSupport reads
 * values the device has filled in, so running it earlier would judge the defaults.
 * GetGraphicsApiRequirementError compares the stored OpenGL version with the minimum of the stored
 * level and returns a text for the user, or an empty string when nothing speaks against the
 * device.
 */
#include "Runtime/GfxDevice/GraphicsCaps.h"

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Player/PlayerServiceHooks.h"
#include "Runtime/Utilities/Word.h"

namespace
{
GraphicsCaps g_GraphicsCaps;
}

GraphicsCaps::GraphicsCaps()
{
    // Formats 0 to 21 start supported, 22 to 59 unsupported.
    for (int i = 0; i < kTextureFormatCount; ++i)
        textureFormatSupported[i] = i <= 21;
    for (int i = 0; i < kRenderTextureFormatCount; ++i)
    {
        renderTextureFormatSupported[i] = i == 7 || i == 9;
        // The value is 2, bit 1 alone: one sample per pixel until the device adds more bits.
        renderTextureSampleMask[i] = renderTextureSampleMaskSRGB[i] = 1u << 1;
    }
    for (uint32_t& mask : depthFormatSampleMask)
        mask = 1u << 1;
}

void GraphicsCaps::ComputeRenderingPathSupport()
{
    const int physicalMemoryMB = GetDevicePhysicalMemoryMB();
    // Unknown memory (0) passes the memory test; a known size must reach 450, so 449 fails.
    prePassRenderingSupported = shaderLevel >= 30 && renderTexturesSupported &&
                                renderTextureFormatSupported[kRenderTextureFormatDepth] && hasDepthStencilTextures &&
                                hasPackedDepthStencil && (physicalMemoryMB == 0 || physicalMemoryMB >= 450);
    deferredRenderingSupported = false;
}

GraphicsCaps& GetGraphicsCaps()
{
    return g_GraphicsCaps;
}

void ResetGraphicsCaps()
{
    // Assigns into the same object, so references from GetGraphicsCaps stay valid and see the
    // defaults.
    g_GraphicsCaps = GraphicsCaps();
}

std::string GetGraphicsApiRequirementError()
{
    const GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return std::string();
    const GraphicsCaps& caps = GetGraphicsCaps();
    const int renderer = device->GetRenderer();
    const int major = caps.glMajorVersion;
    const int minor = caps.glMinorVersion;
    // Major and minor become one comparable number: 3.1 gives 31, so the test for 30 or less
    // refuses 3.0 and accepts 3.1.
    const int version = major * 10 + minor;
    const char* name = caps.rendererString.c_str();
    if (renderer == kGfxRendererOpenGLES20 || renderer == kGfxRendererOpenGLES3x)
    {
        switch (caps.glLevel)
        {
        case 3:
        case 4:
        case 5:
            if (version <= 30)
                return Format("OpenGL ES 3.1 is required. Your GPU (%s) or OpenGL ES drivers only supports OpenGL %i.%i",
                              name, major, minor);
            return std::string();
        case 1:
            if (version <= 19)
                return Format("OpenGL ES 2.0 is required. Your GPU (%s) or OpenGL ES drivers only supports OpenGL %i.%i",
                              name, major, minor);
            return std::string();
        case 2:
            // Zero is tested before the general limit, because the text below would report version
            // 0.0.
            if (version == 0)
                return Format("Your GPU (%s) or driver doesn't support OpenGL ES 3", name);
            if (version <= 29)
                return Format("OpenGL ES 3.0 is required. Your GPU (%s) or OpenGL ES drivers only supports OpenGL %i.%i",
                              name, major, minor);
            return std::string();
        default: return std::string();
        }
    }
    if (renderer == kGfxRendererOpenGLCore && version <= 31)
        return Format("OpenGL 3.2 is required. Your GPU (%s) or OpenGL drivers only supports OpenGL %i.%i", name,
                      major, minor);
    return std::string();
}
