/*
 * Maps the engine's numeric texture, render-texture and depth formats to GL enums and back, using
 * two constant tables and several switches. A caller turns an engine format into an internal
 * format first, then uses that value as the key for the pixel type, pixel format, compression and
 * mip-size queries. The running device's capabilities decide between alternatives such as sRGB or
 * linear forms, so they must be filled in before the first call. Mapping back loses information,
 * because several engine formats share one GL format.
 */
#include "Runtime/GfxDevice/opengles/TextureFormatsGLES.h"

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/GLIncludes.h"

namespace
{
const GraphicsCapsGLES& CapsGLES()
{
    return GetGraphicsCaps().gles;
}

struct GLFormatRow
{
    // The lookup key. Each value occurs in one row only, so the order of the rows does not matter.
    uint32_t internalFormat;
    uint32_t type;
    uint32_t format;
};
// The type of the half-float rows comes from the capabilities (0 here).
const GLFormatRow kGLFormats[] = {
    {GL_ALPHA, GL_UNSIGNED_BYTE, GL_ALPHA},
    {GL_ALPHA8, GL_UNSIGNED_BYTE, GL_ALPHA},
    {GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, GL_LUMINANCE_ALPHA},
    {GL_LUMINANCE8_ALPHA8, GL_UNSIGNED_BYTE, GL_LUMINANCE_ALPHA},
    {GL_RGB8, GL_UNSIGNED_BYTE, GL_RGB},
    {GL_RGBA8, GL_UNSIGNED_BYTE, GL_RGBA},
    {0x8C42, GL_UNSIGNED_BYTE, GL_RGBA},
    {0x8C43, GL_UNSIGNED_BYTE, GL_RGBA},
    {GL_RGBA4, GL_UNSIGNED_SHORT_4_4_4_4, GL_RGBA},
    {GL_RGB5_A1, GL_UNSIGNED_SHORT_5_5_5_1, GL_RGBA},
    {GL_RGB10_A2, GL_UNSIGNED_INT_2_10_10_10_REV, GL_RGBA},
    {GL_RGB565, GL_UNSIGNED_SHORT_5_6_5, GL_RGB},
    {GL_R8, GL_UNSIGNED_BYTE, GL_RED},
    {GL_R16F, 0, GL_RED},
    {GL_R32F, GL_FLOAT, GL_RED},
    {GL_RG16F, 0, GL_RG},
    {GL_RG32F, GL_FLOAT, GL_RG},
    {GL_R32I, GL_INT, GL_RED_INTEGER},
    {GL_RG32I, GL_INT, GL_RG_INTEGER},
    {GL_RGBA32I, GL_INT, GL_RGBA_INTEGER},
    {GL_RGBA16F, 0, GL_RGBA},
    {GL_RGBA32F, GL_FLOAT, GL_RGBA},
    {GL_R11F_G11F_B10F, GL_UNSIGNED_INT_10F_11F_11F_REV, GL_RGB},
    {GL_BGRA8_EXT, GL_UNSIGNED_BYTE, GL_BGRA_EXT},
    {GL_DEPTH_COMPONENT16, GL_UNSIGNED_SHORT, GL_DEPTH_COMPONENT},
    {GL_DEPTH_COMPONENT24, GL_UNSIGNED_INT, GL_DEPTH_COMPONENT},  // GL takes no byte type for depth
    {GL_DEPTH_COMPONENT16_NONLINEAR_NV, GL_UNSIGNED_SHORT, GL_DEPTH_COMPONENT},
    {GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, GL_DEPTH_STENCIL},
    {GL_DEPTH24_STENCIL8, GL_UNSIGNED_INT_24_8, GL_DEPTH_STENCIL},
};

const GLFormatRow* FindRow(uint32_t internalFormat)
{
    for (const GLFormatRow& row : kGLFormats)
        if (row.internalFormat == internalFormat)
            return &row;
    return nullptr;
}

bool IsHalfFloatFormat(uint32_t internalFormat)
{
    return internalFormat == GL_R16F || internalFormat == GL_RG16F || internalFormat == GL_RGBA16F;
}

// Compressed formats, their engine formats (ASTC: the RGB ones).
struct CompressedRow
{
    uint32_t internalFormat;
    int format;
};
// Several GL formats may share one engine format, as 0x83F0 and 0x8C4C both give 10. Any
// compressed value GetGLInternalFormat can return needs a row here: without one, the upload code
// would take the glTexImage2D path with type and format 0.
const CompressedRow kCompressed[] = {
    {0x83F0, 10}, {0x83F2, 11}, {0x83F3, 12}, {0x8C4C, 10}, {0x8C4E, 11}, {0x8C4F, 12}, {0x8C01, 30},
    {0x8C03, 31}, {0x8C00, 32}, {0x8C02, 33}, {0x8A54, 30}, {0x8A56, 31}, {0x8A55, 32}, {0x8A57, 33},
    {0x8D64, 34}, {0x8C92, 35}, {0x87EE, 36}, {0x9270, 41}, {0x9271, 42}, {0x9272, 43}, {0x9273, 44},
    {0x9274, 45}, {0x9276, 46}, {0x9278, 47}, {0x93B0, 48}, {0x93B2, 49}, {0x93B4, 50}, {0x93B7, 51},
    {0x93BB, 52}, {0x93BD, 53},
};

const CompressedRow* FindCompressed(uint32_t internalFormat)
{
    for (const CompressedRow& row : kCompressed)
        if (row.internalFormat == internalFormat)
            return &row;
    return nullptr;
}
}

uint32_t GetGLInternalFormat(int format, int colorSpace)
{
    const GraphicsCapsGLES& caps = CapsGLES();
    const bool srgb = colorSpace == 1 || colorSpace == 2;
    static const uint32_t kASTC[] = {0x93B0, 0x93B2, 0x93B4, 0x93B7, 0x93BB, 0x93BD};
    switch (format)
    {
    // The sized name is chosen only when the device takes these formats as texture storage, since
    // glTexStorage2D accepts no unsized format. Case 9 follows the same rule.
    case 1: return caps.useTexStorageFormats ? GL_ALPHA8 : GL_ALPHA;
    case 2:
    case 13: return GL_RGBA4;
    case 3: return srgb && caps.hasSRGB ? caps.srgbInternalFormat : GL_RGB8;
    case 4: return srgb && caps.hasSRGB ? caps.srgbAlphaInternalFormat : GL_RGBA8;
    case 6:
    case 20: return GL_RGBA32F;
    case 7: return GL_RGB565;
    case 9: return caps.useTexStorageFormats ? GL_LUMINANCE8_ALPHA8 : GL_LUMINANCE_ALPHA;
    case 10: return srgb && caps.hasNVsRGBFormats ? 0x8C4C : 0x83F0;
    case 11: return srgb && caps.hasNVsRGBFormats ? 0x8C4E : 0x83F2;
    case 12: return srgb && caps.hasNVsRGBFormats ? 0x8C4F : 0x83F3;
    case 14: return GL_BGRA8_EXT;
    case 15: return GL_R16F;
    case 16: return GL_RG16F;
    case 17: return GL_RGBA16F;
    case 18: return GL_R32F;
    case 19: return GL_RG32F;
    case 30: return srgb && caps.hasPVRTCsRGB ? 0x8A54 : 0x8C01;
    case 31: return srgb && caps.hasPVRTCsRGB ? 0x8A56 : 0x8C03;
    case 32: return srgb && caps.hasPVRTCsRGB ? 0x8A55 : 0x8C00;
    case 33: return srgb && caps.hasPVRTCsRGB ? 0x8A57 : 0x8C02;
    case 34: return caps.etc1InternalFormat;
    case 35: return 0x8C92;
    case 36: return 0x87EE;
    case 41: return 0x9270;
    case 42: return 0x9271;
    case 43: return 0x9272;
    case 44: return 0x9273;
    case 45: return 0x9274;
    case 46: return 0x9276;
    case 47: return 0x9278;
    default: break;
    }
    // Two runs of six engine formats share the six GL formats, because ASTC has no separate GL
    // enum for blocks without alpha. Format 49 gives index 1 and 55 gives 7 % 6 = 1, so both
    // become 0x93B2.
    if (format >= 48 && format <= 59)
        return kASTC[(format - 48) % 6];
    return 0;
}

uint32_t GetGLType(uint32_t internalFormat)
{
    // Must come before the table lookup, whose half-float rows hold type 0. The enum for half
    // floats differs between OpenGL ES 2 extensions and OpenGL ES 3.
    if (IsHalfFloatFormat(internalFormat))
        return CapsGLES().halfFloatType;
    const GLFormatRow* row = FindRow(internalFormat);
    return row != nullptr ? row->type : 0;
}

uint32_t GetGLFormat(uint32_t internalFormat)
{
    const GLFormatRow* row = FindRow(internalFormat);
    return row != nullptr ? row->format : 0;
}

uint32_t GetGLTexImageInternalFormat(uint32_t internalFormat)
{
    const GraphicsCapsGLES& caps = CapsGLES();
    if (caps.notES2)
        return internalFormat;
    if (internalFormat == GL_BGRA8_EXT && !caps.hasTextureStorage)
        return GL_RGBA;
    // OpenGL ES 2 wants the internal format equal to the pixel format, so GL_RGB565 becomes GL_RGB
    // here and the type argument alone carries the bit layout.
    return GetGLFormat(internalFormat);
}

bool IsCompressedGLFormat(uint32_t internalFormat)
{
    return FindCompressed(internalFormat) != nullptr;
}

// Not an exact inverse of GetGLInternalFormat: engine formats 6 and 20 both map to GL_RGBA32F,
// which comes back as 20, and GL_RGBA4 comes back as 2 even when it was made from 13.
int GetTextureFormatFromGL(uint32_t internalFormat)
{
    if (const CompressedRow* row = FindCompressed(internalFormat))
        return row->format;
    switch (internalFormat)
    {
    case GL_ALPHA:
    case GL_ALPHA8: return 1;
    case GL_LUMINANCE_ALPHA:
    case GL_LUMINANCE8_ALPHA8: return 9;
    case GL_RGB8: return 3;
    case GL_RGBA4: return 2;
    case GL_RGB565: return 7;
    case GL_BGRA8_EXT: return 14;
    case GL_R16F: return 15;
    case GL_RG16F: return 16;
    case GL_RGBA16F: return 17;
    case GL_R32F: return 18;
    case GL_RG32F: return 19;
    case GL_RGBA32F: return 20;
    default: return 4;
    }
}

// AllocateImmutableStorage uses this size to decide where a mip chain stops. The PVRTC cases must
// precede the general answer, which would give them 4 like the other compressed formats.
int GetGLFormatMinMipSize(int dimension, uint32_t internalFormat)
{
    switch (internalFormat)
    {
    case 0x8C01:
    case 0x8C03:
    case 0x8A54:
    case 0x8A56: return 16;  // PVRTC 2 bpp
    case 0x8C00:
    case 0x8C02:
    case 0x8A55:
    case 0x8A57: return dimension == 2 ? 8 : 16;  // PVRTC 4 bpp
    default: break;
    }
    return IsCompressedGLFormat(internalFormat) ? 4 : 2;
}

uint32_t GetGLRenderTextureFormat(int renderTextureFormat)
{
    switch (renderTextureFormat)
    {
    case 0: return GL_RGBA8;
    case 2: return GL_RGBA16F;
    case 4: return GL_RGB565;
    case 5: return GL_RGBA4;
    case 6: return GL_RGB5_A1;
    case 8: return GL_RGB10_A2;
    case 9: return GL_R11F_G11F_B10F;
    case 11: return GL_RGBA32F;
    case 12: return GL_RG32F;
    case 13: return GL_RG16F;
    case 14: return GL_R32F;
    case 15: return GL_R16F;
    case 16: return GL_R8;
    case 17: return GL_RGBA32I;
    case 18: return GL_RG32I;
    case 19: return GL_R32I;
    case 20: return GL_BGRA8_EXT;
    default: return 0;
    }
}

int GetRenderTextureFormatFromGL(uint32_t internalFormat)
{
    // Tries each engine format through the forward switch, so the bound 20 has to grow with that
    // switch. Zero is excluded because gaps such as format 1 return 0 and would match it. Format 9
    // is skipped, so GL_R11F_G11F_B10F gives 0, the same answer as GL_RGBA8 or an unknown format.
    for (int format = 0; format <= 20; ++format)
        if (format != 9 && internalFormat != 0 && GetGLRenderTextureFormat(format) == internalFormat)
            return format;
    return 0;
}

uint32_t GetGLDepthFormat(int depthFormat)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (depthFormat == 0)
        return 0;
    // Format 2 prefers packed depth and stencil, then plain 24-bit depth. With neither capability
    // it falls through to the 16-bit formats below, which hold no stencil, so a caller cannot
    // assume stencil bits from the request alone.
    if (depthFormat == 2)
    {
        if (caps.hasPackedDepthStencil)
            return GL_DEPTH24_STENCIL8;
        if (caps.gles.hasDepth24)
            return GL_DEPTH_COMPONENT24;
    }
    return caps.gles.hasNVDepthNonlinear ? GL_DEPTH_COMPONENT16_NONLINEAR_NV : GL_DEPTH_COMPONENT16;
}
