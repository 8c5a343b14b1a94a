/*
 * Creates GL textures and fills them from engine pixel data, converting or decompressing whatever
 * the device cannot take directly. UploadTexture checks sizes and byte counts, binds the texture,
 * picks an upload format, reserves storage and then sends every face level by level;
 * UploadTextureSubData2D does the same for one rectangle of an existing level. The level functions
 * act on whichever texture is bound in the current GL context, so binding and unpack alignment
 * must be set before them. CanHaveImmutableStorage steers allocation and upload alike, and both
 * must get the same answer for a texture.
 */
#include "Runtime/GfxDevice/opengles/TextureUploadGLES.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/TextureFormatsGLES.h"
#include "Runtime/Graphics/ImageRef.h"
#include "Runtime/Logging/LogAssert.h"

namespace
{
// Larger sides than any GL takes; keeps every size product far inside 64 bits.
const int kMaxTextureSide = 1 << 16;

// The bound texture's calls go through the device's GL layer, the one
// made current with it.
GLApi* CurrentApi()
{
    return GetCurrentGLApi();
}

GLenum FaceTarget(int dimension, int face)
{
    // GL numbers the six cube faces consecutively from positive X, so face 3 is negative Y.
    // Volumes and 2D textures ignore the face.
    if (dimension == kTexDimCUBE)
        return static_cast<GLenum>(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face);
    return dimension == kTexDim3D ? GLenum(GL_TEXTURE_3D) : GLenum(GL_TEXTURE_2D);
}

int FaceCount(int dimension)
{
    return dimension == kTexDimCUBE ? 6 : 1;
}

int LevelSide(int size, int level)
{
    // Halving rounds down but stops at 1: a side of 5 gives 5, 2, 1, 1. Non-square textures need
    // this, as their short side runs out first.
    return std::max(size >> level, 1);
}

int RoundUp(int size, int step)
{
    // Rounds up to a multiple of step, so 6 with step 4 gives 8. A step of 1 or less returns the
    // size unchanged, which also avoids dividing by zero.
    return step > 1 ? (size + step - 1) / step * step : size;
}

// Source bytes of levels [0, levels) of one face (the sides are bounded, so
// nothing here wraps).
size_t FaceBytes(int format, int width, int height, int depth, int levels)
{
    // Depth shrinks with the level too, so a volume of depth 8 counts 8 slices at level 0 and 4 at
    // level 1.
    size_t total = 0;
    for (int level = 0; level < levels; ++level)
        total += CalculateImageSize(LevelSide(width, level), LevelSide(height, level), format) *
                 static_cast<size_t>(LevelSide(depth, level));
    return total;
}

bool SizesUsable(int width, int height, int depth)
{
    return width > 0 && height > 0 && depth > 0 && width <= kMaxTextureSide && height <= kMaxTextureSide &&
           depth <= kMaxTextureSide;
}

void RefuseUpload(int width, int height, int depth, int format, int mipCount, size_t needed, size_t given)
{
    ORVEX_LOG_ERROR_FORMAT("OpenGL ES: texture upload of %dx%dx%d, format %d, %d levels refused: it needs %llu "
                           "bytes, %llu given",
                           width, height, depth, format, mipCount, static_cast<unsigned long long>(needed),
                           static_cast<unsigned long long>(given));
}

// Decompresses w x h (d slices) of a compressed format into RGBA32 rows of
// exactly w pixels; formats 11 and 12 come back byte-reversed as GL takes
// them from this path.
void DecompressSlices(int format, int w, int h, int d, const uint8_t* source, uint8_t* scratch,
                      std::vector<uint8_t>& padded)
{
    const int minimum = GetTextureFormatMinDimension(format);
    // Block formats decode whole blocks, so the target is widened to full blocks. With a minimum
    // of 4, a 6x1 level decodes into 8x4 pixels.
    const int paddedWidth = RoundUp(std::max(w, minimum), minimum);
    const int paddedHeight = RoundUp(std::max(h, minimum), minimum);
    const size_t paddedBytes = static_cast<size_t>(paddedWidth) * static_cast<size_t>(paddedHeight) * 4;
    const size_t sliceSource = CalculateImageSize(w, h, format);
    padded.resize(paddedBytes);
    for (int slice = 0; slice < d; ++slice)
    {
        // A missing decoder leaves the pixels black rather than undefined.
        std::memset(padded.data(), 0, paddedBytes);
        DecompressTextureLevel(format, w, h, source + sliceSource * static_cast<size_t>(slice), paddedWidth,
                               paddedHeight, padded.data());
        // Swapping the outer and inner pairs reverses each pixel: bytes 1, 2, 3, 4 become 4, 3, 2,
        // 1.
        if (format == kTexFormatDXT3 || format == kTexFormatDXT5)
            for (size_t i = 0; i + 3 < paddedBytes; i += 4)
            {
                std::swap(padded[i], padded[i + 3]);
                std::swap(padded[i + 1], padded[i + 2]);
            }
        // Slices are packed at w x h x 4 bytes without the block padding. Copying row by row drops
        // the extra pixels: for w = 6 and a padded width of 8, each row advances 32 bytes in the
        // source and 24 in the target.
        uint8_t* to = scratch + static_cast<size_t>(slice) * static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
        for (int row = 0; row < h; ++row)
            std::memcpy(to + static_cast<size_t>(row) * static_cast<size_t>(w) * 4,
                        padded.data() + static_cast<size_t>(row) * static_cast<size_t>(paddedWidth) * 4,
                        static_cast<size_t>(w) * 4);
    }
}

// Source and target slices have their own strides, since the two formats may differ in bytes per
// pixel. The const_cast only satisfies ImageRef's constructor; the source image is just the
// argument of the copy.
void ConvertSlices(int format, int uploadFormat, int w, int h, int d, const uint8_t* source, uint8_t* scratch)
{
    const size_t sourceSlice = CalculateImageSize(w, h, format);
    const size_t targetSlice = CalculateImageSize(w, h, uploadFormat);
    for (int slice = 0; slice < d; ++slice)
    {
        ImageRef from(w, h, GetRowBytes(w, format), format,
                      const_cast<uint8_t*>(source + sourceSlice * static_cast<size_t>(slice)));
        ImageRef to(w, h, GetRowBytes(w, uploadFormat), uploadFormat, scratch + targetSlice * static_cast<size_t>(slice));
        to.BlitImage(from, ImageRef::kBlitCopy);
    }
}
}

bool NeedsDecompression(int format)
{
    // The compression test comes first, so an uncompressed format returns false even when the
    // device lacks support for it; UploadFormatOf deals with those. Formats outside the ranges
    // below are decompressed without a message.
    if (!IsCompressedTextureFormat(format) || GetGraphicsCaps().textureFormatSupported[format])
        return false;
    if (format >= 30 && format <= 33)
        PrintConsole("WARNING: PVRTC texture format is not supported, decompressing texture\n");
    else if (format >= 10 && format <= 12)
        PrintConsole("WARNING: DXT texture format is not supported, decompressing texture\n");
    else if (format == 34)
        PrintConsole("WARNING: ETC texture format is not supported, decompressing texture\n");
    else if (format == 35 || format == 36)
        PrintConsole("WARNING: ATC texture format is not supported, decompressing texture\n");
    return true;
}

namespace
{
// GetUploadFormat without the warning (the caller asks NeedsDecompression once).
int UploadFormatOf(int format, bool decompress)
{
    // Decompression overrides the table below, because DecompressSlices produces four bytes per
    // pixel whatever the source format was.
    if (decompress)
        return kTexFormatRGBA32;
    const GraphicsCaps& caps = GetGraphicsCaps();
    switch (format)
    {
    case kTexFormatARGB4444: return kTexFormatRGBA4444;
    case kTexFormatARGB32: return kTexFormatRGBA32;
    // GetGLInternalFormat has no case for format 8 and would return 0, so this conversion has to
    // happen before the GL format is looked up.
    case 8: return kTexFormatRGB24;
    case 6:
    case kTexFormatBGRA32: return caps.textureFormatSupported[format] ? format : kTexFormatRGBA32;
    default: return format;
    }
}
}

// May print the decompression warning on each call. Code that also needs the decompress flag
// should call NeedsDecompression once and pass the result to UploadFormatOf.
int GetUploadFormat(int format)
{
    return UploadFormatOf(format, NeedsDecompression(format));
}

bool CanHaveImmutableStorage(uint32_t internalFormat)
{
    const GraphicsCapsGLES& caps = GetGraphicsCaps().gles;
    if (!caps.hasTextureStorage)
        return false;
    // BGRA has storage only through the texture-storage extension, which
    // OpenGL ES 3 drivers need not offer beside the core call.
    if (internalFormat == GL_BGRA8_EXT)
        return false;
    const bool unsized = internalFormat == GL_ALPHA || internalFormat == GL_LUMINANCE_ALPHA ||
                         internalFormat == GL_ALPHA8 || internalFormat == GL_LUMINANCE8_ALPHA8;
    // The alpha and luminance formats, their sized names included, depend on a separate
    // capability. GetGLInternalFormat reads the same flag when it chooses between the two names.
    return !unsized || caps.useTexStorageFormats;
}

namespace
{
// The internal-format argument of glTexImage2D/3D: BGRA is taken only
// unsized, as its extension defines it.
GLint TexImageFormat(uint32_t internalFormat)
{
    if (internalFormat == GL_BGRA8_EXT)
        return GL_BGRA_EXT;
    return static_cast<GLint>(GetGLTexImageInternalFormat(internalFormat));
}
}

// Works on the texture bound to the dimension's target and returns how many levels the caller
// should upload. Where storage cannot be used it changes nothing and returns mipCount, leaving the
// images to be defined level by level. Storage that is already immutable cannot be specified again
// in GL, so it is kept and mipCount is returned as well.
int AllocateImmutableStorage(int dimension, uint32_t internalFormat, int width, int height, int depth, int mipCount)
{
    GLApi* api = CurrentApi();
    if (api == nullptr || !CanHaveImmutableStorage(internalFormat))
        return mipCount;
    const GLenum target = api->GetTextureTarget(dimension);
    GLint immutable = 0;
    api->glGetTexParameteriv(target, GL_TEXTURE_IMMUTABLE_FORMAT, &immutable);
    if (immutable == 1)
        return mipCount;
    int levels = mipCount;
    if (mipCount >= 2)
    {
        // Drops the tail of the chain below the format's smallest side. For a 256x256 texture with
        // 9 levels and a smallest side of 4, a 4x4 chain has 3 levels, so 9 - 3 + 1 = 7 remain and
        // the last is 4x4. A chain shorter than the cut keeps only level 0.
        const int smallest = GetGLFormatMinMipSize(dimension, internalFormat);
        const int cut = CalculateMipCount(smallest, smallest);
        levels = mipCount < cut ? 1 : mipCount - cut + 1;
    }
    if (dimension == kTexDim3D)
    {
        if (api->glTexStorage3D != nullptr)
            api->glTexStorage3D(target, mipCount, internalFormat, width, height, depth);
    }
    else if (api->glTexStorage2D != nullptr)
    {
        api->glTexStorage2D(target, mipCount, internalFormat, width, height);
    }
    // Storage is reserved for all mipCount levels, but those past the cut get no data from
    // UploadTexture. Limiting the maximum level keeps them out of sampling.
    if (GetGraphicsCaps().hasTextureMaxLevel)
        api->glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, levels - 1);
    return levels;
}

void CreateTextureImages(int dimension, uint32_t internalFormat, int width, int height, int depth, bool withMips,
                         int samples)
{
    GLApi* api = CurrentApi();
    if (api == nullptr)
        return;
    const int mipCount = withMips ? CalculateMipCount(width, height, std::max(depth, 1)) : 1;
    AllocateImmutableStorage(dimension, internalFormat, width, height, depth, mipCount);
    // With this answer the storage call above has already reserved every level, and glTexImage2D
    // on an immutable texture is a GL error.
    if (CanHaveImmutableStorage(internalFormat))
        return;
    const GLenum type = GetGLType(internalFormat), format = GetGLFormat(internalFormat);
    const GLint texImageFormat = TexImageFormat(internalFormat);
    if (dimension == kTexDimCUBE)
    {
        for (int face = 0; face < 6; ++face)
            api->glTexImage2D(FaceTarget(dimension, face), 0, texImageFormat, width, height, 0, format, type, nullptr);
    }
    else if (dimension == kTexDim3D)
    {
        if (api->glTexImage3D != nullptr)
            api->glTexImage3D(GL_TEXTURE_3D, 0, texImageFormat, width, height, depth, 0, format, type, nullptr);
    }
    else if (samples > 1 && GetGraphicsCaps().gles.hasTextureMultisample && api->glTexStorage2DMultisample != nullptr)
    {
        api->glTexStorage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, samples, internalFormat, width, height, GL_FALSE);
    }
    else
    {
        api->glTexImage2D(GL_TEXTURE_2D, 0, texImageFormat, width, height, 0, format, type, nullptr);
    }
    // Only level 0 has been specified at this point; generating mipmaps is what defines the
    // remaining levels on this path.
    if (withMips)
        api->glGenerateMipmap(api->GetTextureTarget(dimension));
}

void UploadTextureLevel(GLenum target, int dimension, int level, uint32_t internalFormat, int width, int height,
                        int depth, const void* data)
{
    GLApi* api = CurrentApi();
    if (api == nullptr)
        return;
    // An immutable texture accepts new contents only through the sub-image calls. Its storage must
    // therefore exist before this is called, as UploadTexture ensures by allocating first.
    if (CanHaveImmutableStorage(internalFormat))
    {
        UploadTextureSubLevel(target, dimension, level, internalFormat, 0, 0, width, height, depth, data);
        return;
    }
    if (IsCompressedGLFormat(internalFormat))
    {
        // GL rejects a compressed upload whose byte count does not match the format and size, so
        // the count is computed from the engine format behind the GL one.
        const size_t size = CalculateImageSize(width, height, GetTextureFormatFromGL(internalFormat));
        api->glCompressedTexImage2D(target, level, internalFormat, width, height, 0, static_cast<GLsizei>(size), data);
        return;
    }
    const GLenum type = GetGLType(internalFormat), format = GetGLFormat(internalFormat);
    const GLint texImageFormat = TexImageFormat(internalFormat);
    if (dimension == kTexDim3D)
    {
        if (GetGraphicsCaps().has3DTextures && api->glTexImage3D != nullptr)
            api->glTexImage3D(target, level, texImageFormat, width, height, depth, 0, format, type, data);
        return;
    }
    api->glTexImage2D(target, level, texImageFormat, width, height, 0, format, type, data);
}

void UploadTextureSubLevel(GLenum target, int dimension, int level, uint32_t internalFormat, int x, int y, int width,
                           int height, int depth, const void* data)
{
    GLApi* api = CurrentApi();
    if (api == nullptr)
        return;
    if (IsCompressedGLFormat(internalFormat))
    {
        // Compressed volumes are not uploaded by this device.
        if (dimension == kTexDim3D)
            return;
        const size_t size = CalculateImageSize(width, height, GetTextureFormatFromGL(internalFormat));
        api->glCompressedTexSubImage2D(target, level, x, y, width, height, internalFormat, static_cast<GLsizei>(size),
                                       data);
        return;
    }
    const GLenum type = GetGLType(internalFormat), format = GetGLFormat(internalFormat);
    if (dimension == kTexDim3D)
    {
        // The z offset is fixed at 0, so a volume update starts at the first slice and covers
        // depth slices.
        if (api->glTexSubImage3D != nullptr)
            api->glTexSubImage3D(target, level, x, y, 0, width, height, depth, format, type, data);
        return;
    }
    api->glTexSubImage2D(target, level, x, y, width, height, format, type, data);
}

size_t UploadTexture(GfxDeviceGLES& device, GLuint texture, int dimension, int format, const uint8_t* data,
                     size_t dataSize, size_t bytesPerFace, int width, int height, int depth, int mipCount,
                     int colorSpace)
{
    if (dimension != kTexDim3D)
        depth = 1;
    const int faces = FaceCount(dimension);
    // With a single face the caller's stride has no meaning; using the whole buffer makes the
    // check below compare against dataSize alone.
    if (faces == 1)
        bytesPerFace = dataSize;
    // Checked before anything is bound or read: the sizes, the level count
    // and the bytes every face needs against what is there.
    if (data == nullptr || !SizesUsable(width, height, depth) || mipCount < 1 ||
        mipCount > CalculateMipCount(width, height, depth))
    {
        RefuseUpload(width, height, depth, format, mipCount, 0, dataSize);
        return 0;
    }
    const size_t perFace = FaceBytes(format, width, height, depth, mipCount);
    // The last face starts at (faces - 1) x bytesPerFace and needs perFace.
    const size_t later = static_cast<size_t>(faces - 1);
    // Dividing avoids the overflow that multiplying bytesPerFace by the face count could cause,
    // and the earlier perFace > dataSize test keeps the subtraction from wrapping. For a cube with
    // perFace 100 and bytesPerFace 120, the need is 5 x 120 + 100 = 700: given 700 bytes, 600 / 5
    // = 120 passes, while 699 gives 119 and is refused.
    if (perFace == 0 || perFace > bytesPerFace || perFace > dataSize ||
        (later != 0 && bytesPerFace > (dataSize - perFace) / later))
    {
        RefuseUpload(width, height, depth, format, mipCount, bytesPerFace * later + perFace, dataSize);
        return 0;
    }

    GLApi& api = device.GetApi();
    device.BindTextureOnUnit(texture, dimension, 0, 4);
    // Source rows are tightly packed. Under GL's default alignment of 4, a 3-pixel RGB24 row of 9
    // bytes would be read as 12 and skew the image.
    api.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const bool decompress = NeedsDecompression(format);
    const int uploadFormat = UploadFormatOf(format, decompress);
    const uint32_t internal = GetGLInternalFormat(uploadFormat, colorSpace);
    // May be fewer than mipCount. The size check above still demanded bytes for every level,
    // including those that are then skipped.
    const int levels = std::min(AllocateImmutableStorage(dimension, internal, width, height, depth, mipCount), mipCount);

    size_t consumed = 0;
    std::vector<uint8_t> scratch, padded;
    for (int face = 0; face < faces; ++face)
    {
        // Each face starts at its own stride, so levels left out at the end of one face do not
        // shift the next.
        const uint8_t* source = data + bytesPerFace * static_cast<size_t>(face);
        if (decompress || uploadFormat != format)
        {
            // One buffer for the face, sized for its largest level.
            const int minimum = decompress ? GetTextureFormatMinDimension(format) : 1;
            // Level 0 is the largest, so smaller levels reuse the buffer from its start. GL copies
            // client pixels before the upload call returns, which makes overwriting them for the
            // next level possible.
            scratch.resize(CalculateImageSize(std::max(width, minimum), std::max(height, minimum), uploadFormat) *
                           static_cast<size_t>(depth));
        }
        size_t offset = 0;
        for (int level = 0; level < levels; ++level)
        {
            const int w = LevelSide(width, level), h = LevelSide(height, level), d = LevelSide(depth, level);
            const uint8_t* levelData = source + offset;
            const void* upload = levelData;
            if (decompress)
            {
                DecompressSlices(format, w, h, d, levelData, scratch.data(), padded);
                upload = scratch.data();
            }
            else if (uploadFormat != format)
            {
                ConvertSlices(format, uploadFormat, w, h, d, levelData, scratch.data());
                upload = scratch.data();
            }
            UploadTextureLevel(FaceTarget(dimension, face), dimension, level, internal, w, h, d, upload);
            // Advances by the size in the source format, not the upload format, as this offset
            // walks the caller's data. The returned total therefore counts source bytes of the
            // levels actually sent.
            offset += CalculateImageSize(w, h, format) * static_cast<size_t>(d);
        }
        consumed += offset;
        std::vector<uint8_t>().swap(scratch);
    }
    return consumed;
}

void UploadTextureSubData2D(GfxDeviceGLES& device, GLuint texture, int level, int x, int y, int width, int height,
                            const uint8_t* data, size_t dataSize, int format, int colorSpace)
{
    // Unusable sides give 0, which the next test refuses, so CalculateImageSize never sees a zero,
    // negative or oversized side.
    const size_t needed = SizesUsable(width, height, 1) ? CalculateImageSize(width, height, format) : 0;
    if (data == nullptr || needed == 0 || needed > dataSize || level < 0 || level > 30 || x < 0 || y < 0 ||
        x > kMaxTextureSide || y > kMaxTextureSide)
    {
        RefuseUpload(width, height, 1, format, 1, needed, dataSize);
        return;
    }
    GLApi& api = device.GetApi();
    device.BindTextureOnUnit(texture, kTexDim2D, 0, 4);
    api.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const bool decompress = NeedsDecompression(format);
    const int uploadFormat = UploadFormatOf(format, decompress);
    // Data the device takes as it is goes straight from the caller's buffer. The byte count is
    // passed for compressed formats only and is 0 for the others.
    if (uploadFormat == format)
    {
        api.UploadTextureSubImage(level, format, x, y, width, height,
                                  IsCompressedTextureFormat(format) ? static_cast<int>(needed) : 0, data);
        return;
    }
    std::vector<uint8_t> scratch(CalculateImageSize(width, height, uploadFormat));
    if (decompress)
    {
        std::vector<uint8_t> padded;
        DecompressSlices(format, width, height, 1, data, scratch.data(), padded);
    }
    else
    {
        ConvertSlices(format, uploadFormat, width, height, 1, data, scratch.data());
    }
    // The internal format must come from uploadFormat, since scratch holds converted pixels. For a
    // decompressed texture this selects the RGBA type and format instead of a compressed sub-image
    // call, matching the storage UploadTexture made for it.
    UploadTextureSubLevel(GL_TEXTURE_2D, kTexDim2D, level, GetGLInternalFormat(uploadFormat, colorSpace), x, y, width,
                          height, 1, scratch.data());
}
