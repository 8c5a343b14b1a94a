/*
 * Copies pixels of the current render target into another colour surface, into an image in memory,
 * or, for depth, into a depth surface. Both colour paths build a ReadSource, which points the read
 * binding at the draw framebuffer and puts the earlier one back when it goes out of scope. A
 * target that must be resolved first goes through a blit, into a temporary surface where needed.
 * Image readback then asks GL which format and type the read framebuffer prefers, and either reads
 * straight into the image or goes through a scratch buffer and converts.
 */
#include "Runtime/GfxDevice/opengles/ReadbackGLES.h"

#include <cmath>
#include <cstring>
#include <cstdint>
#include <vector>

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/GfxDevice/opengles/ComputeStateGLES.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/RenderTargetStateGLES.h"
#include "Runtime/GfxDevice/opengles/TextureFormatsGLES.h"
#include "Runtime/Image/HalfFloat.h"
#include "Runtime/Image/ImageRef.h"
#include "Runtime/Utilities/SharedValues.h"

namespace
{
// GL_R16F to GL_RG32F are four consecutive values: R16F, R32F, RG16F and RG32F. Any format not
// named here counts as not float.
bool IsFloatGLFormat(uint32_t format)
{
    return (format >= GL_R16F && format <= GL_RG32F) || format == GL_RGBA32F || format == GL_RGB32F ||
           format == GL_RGBA16F || format == GL_RGB16F;
}

// The colour surface the current target draws into (the bound set-up's).
RenderSurfaceBase* CurrentColor(RenderTargetStateGLES& targets)
{
    const RenderTargetSetup& bound = targets.GetBound();
    return bound.colorCount > 0 ? bound.color[0] : nullptr;
}

// A surface of the engine knows its sample count, where 1 means single-sampled. For the back
// buffer GL is asked about the bound framebuffer, and there 0 means single-sampled, hence the
// different comparisons.
bool IsMultisampled(GLApi& api, const RenderSurfaceBase* surface)
{
    if (surface == nullptr)
        return false;
    if (!surface->isBackBuffer)
        return surface->samples > 1;
    GLint samples = 0;
    api.glGetIntegerv(GL_SAMPLES, &samples);
    return samples > 0;
}

// Where neither way exists, callers skip the resolve and read the target as it is bound.
bool CanResolve()
{
    const GraphicsCapsGLES& caps = GetGraphicsCaps().gles;
    return caps.hasBlitFramebuffer || caps.hasAppleFramebufferMultisample;
}

// The read side of a copy: the draw framebuffer bound for reading, and, when
// the current target must be resolved first, a single-sampled temporary
// surface of its size and format holding the resolved pixels.
class ReadSource
{
public:
    // Slot 0 is the draw binding and slot 1 the read binding. Both are saved before the read one
    // is redirected, since the destructor needs them.
    ReadSource(GfxDeviceGLES& device, RenderTargetStateGLES& targets)
        : m_Device(device), m_Api(device.GetApi()), m_Targets(targets)
    {
        m_Draw = m_Api.GetFramebufferBinding(0);
        m_Read = m_Api.GetFramebufferBinding(1);
        m_Api.BindFramebuffer(1, m_Draw);
    }
    // The bindings are put back before the temporary is destroyed, so its framebuffer is no longer
    // bound at that point. A read binding that was not known returns to framebuffer 0.
    ~ReadSource()
    {
        m_Api.BindFramebuffer(1, m_Read == kGLNoObject ? 0 : m_Read);
        if (m_Temporary != nullptr)
        {
            m_Api.BindFramebuffer(0, m_Draw);
            m_Device.DestroyRenderSurface(m_Temporary);
        }
    }

    // The whole current target resolved into a temporary surface, which the
    // read binding then names.
    void ResolveIntoTemporary(const RenderSurfaceBase& current)
    {
        // A surface with no recorded format is taken as RGBA8.
        const uint32_t format = current.glFormat != 0 ? current.glFormat : GLuint(GL_RGBA8);
        m_Temporary = m_Device.CreateRenderColorSurface(TextureID(), current.width, current.height, 1, 1, kTexDim2D,
                                                        GetRenderTextureFormatFromGL(format), 0);
        const GLuint framebuffer = m_Targets.GetColorFramebuffer(m_Temporary);
        m_Api.Resolve(m_Draw, framebuffer, current.width, current.height, kGLBitsColor);
        // The temporary is as large as the target, so callers keep using the same x and y for
        // their reads.
        m_Api.BindFramebuffer(1, framebuffer);
    }

    GLuint GetDrawFramebuffer() const { return m_Draw; }

private:
    GfxDeviceGLES& m_Device;
    GLApi& m_Api;
    RenderTargetStateGLES& m_Targets;
    GLuint m_Draw = 0;
    GLuint m_Read = 0;
    // Owned here and null until ResolveIntoTemporary, which may run once per object: a second call
    // would lose the first surface.
    RenderSurfaceBase* m_Temporary = nullptr;
};

// Zero marks a format that cannot be read back; ReadbackPixelsGLES then returns false.
int ReadbackBytesPerPixel(int format)
{
    switch (format)
    {
    case 1: return 1;
    case 3: return 3;
    case 4:
    case 5: return 4;
    case 6:
    case 20: return 16;
    case 7: return 2;
    case 17: return 8;
    default: return 0;
    }
}

// The image blitter keeps to 8-bit channels: scratch pixels (RGBA8 or RGBA
// float) go into the float images here (ARGB float with alpha first), in
// floats throughout.
void StoreFloatPixels(const uint8_t* scratch, int scratchFormat, int width, int height, ImageRef& image, int destX,
                      int destY)
{
    const bool alphaFirst = image.GetFormat() == kTexFormatARGBFloat;
    const int pixel = image.GetFormat() == kTexFormatRGBAHalf ? 8 : 16;
    for (int row = 0; row < height; ++row)
    {
        // The destination goes through GetRowPtr because image rows may be padded. With destX 3, a
        // half image starts 24 bytes into the row and a float image 48.
        uint8_t* to = image.GetRowPtr(destY + row) + static_cast<ptrdiff_t>(destX) * pixel;
        for (int column = 0; column < width; ++column)
        {
            // Scratch rows are packed without padding. At width 4, row 2 and column 1 give pixel
            // 9, at byte 144 of float scratch or byte 36 of 8-bit scratch.
            const size_t at = static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(column);
            float channels[4];
            for (int c = 0; c < 4; ++c)
            {
                // Float scratch is copied as it is, unclamped; 8-bit scratch is scaled to 0..1, so
                // 255 becomes 1.0 and 51 becomes 0.2.
                if (scratchFormat == kTexFormatRGBAFloat)
                    std::memcpy(&channels[c], scratch + at * 16 + static_cast<size_t>(c) * 4, 4);
                else
                    channels[c] = scratch[at * 4 + static_cast<size_t>(c)] / 255.0f;
            }
            if (alphaFirst)
            {
                const float argb[4] = {channels[3], channels[0], channels[1], channels[2]};
                std::memcpy(to + column * 16, argb, sizeof(argb));
            }
            else if (pixel == 16)
                std::memcpy(to + column * 16, channels, sizeof(channels));
            else
                for (int c = 0; c < 4; ++c)
                {
                    const uint16_t half = ConvertFloatToHalf(channels[c]);
                    std::memcpy(to + column * 8 + c * 2, &half, 2);
                }
        }
    }
}
}

// Gives 0 for a texture with no recorded shader write. Callers hand the serial to EnsureBarrier
// before touching the texture.
uint64_t GetTextureWriteSerial(GfxDeviceGLES& device, TextureID texture)
{
    const auto& serials = device.GetComputeState().textureWriteSerials;
    const auto found = serials.find(texture.m_ID);
    return found != serials.end() ? found->second : 0;
}

void CopyTargetToSurfaceGLES(GfxDeviceGLES& device, RenderTargetStateGLES& targets, RenderSurfaceBase* destination,
                             int x, int y, int width, int height)
{
    if (destination == nullptr || width <= 0 || height <= 0)
        return;
    GLApi& api = device.GetApi();
    RenderSurfaceBase* current = CurrentColor(targets);
    ReadSource source(device, targets);
    const bool blits = GetGraphicsCaps().gles.hasBlitFramebuffer;
    const uint32_t currentFormat = current != nullptr ? current->glFormat : 0;
    // Besides multisampled targets, a change between float and non-float formats takes this path,
    // for example a GL_RGBA16F target into a GL_RGBA8 destination, but only where framebuffer
    // blits exist.
    const bool needsResolve =
        current != nullptr &&
        (IsMultisampled(api, current) ||
         (blits && IsFloatGLFormat(currentFormat) != IsFloatGLFormat(destination->glFormat)));
    if (needsResolve && CanResolve())
    {
        // What shaders wrote into the target reaches the blit.
        device.EnsureBarrier(GetTextureWriteSerial(device, current->textureID), ComputeStateGLES::kBarrierFramebuffer);
        // A copy of the whole target resolves directly into the destination and saves the
        // temporary. Any smaller rectangle, such as 640x360 of a 1280x720 target, needs the
        // temporary and the copy below.
        if (x == 0 && y == 0 && width == current->width && height == current->height)
        {
            api.Resolve(source.GetDrawFramebuffer(), targets.GetColorFramebuffer(destination), width, height,
                        kGLBitsColor);
            return;
        }
        source.ResolveIntoTemporary(*current);
    }
    // The destination may have been written by shaders too; those writes must be ordered before
    // the texture update that follows.
    device.EnsureBarrier(GetTextureWriteSerial(device, destination->textureID), ComputeStateGLES::kBarrierTextureUpdate);
    // The copy writes to the 2D texture bound at that moment, so the destination is bound first:
    // by its texture id if it has one, else by its GL name.
    if (destination->textureID.m_ID != 0)
        device.SetTexture(static_cast<ShaderType>(2), 0, 0, destination->textureID, kTexDim2D, INFINITY);
    else
        device.BindTextureOnUnit(destination->glTexture, kTexDim2D, 0, 4);
    // x and y choose the source corner only; the pixels land at the origin of mip 0, so a
    // rectangle at (100, 50) arrives at (0, 0).
    api.glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x, y, width, height);
}

namespace
{
// A half read type by either enum: the context names it, not the device's
// level (Mesa reports GL_HALF_FLOAT for an OES half-float buffer even on a
// true OpenGL ES 2 context, and refuses GL_HALF_FLOAT_OES as the read type).
bool IsHalfReadType(GLint readType)
{
    // Zero means the device has no such type. Without the test for it, a read type still at 0
    // would pass as half.
    const uint32_t halfType = GetGraphicsCaps().gles.halfFloatType;
    return GLuint(readType) == GL_HALF_FLOAT || (halfType != 0 && GLuint(readType) == halfType);
}

// Whether the bound read framebuffer holds floats (as GL reports its read type).
bool ReadsFloats(GLApi& api, GLint& readFormat, GLint& readType)
{
    // The answer describes the framebuffer bound for reading, so this must run after any resolve
    // has moved that binding. Format and type go back to the caller, who needs them to choose the
    // read.
    api.glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_FORMAT, &readFormat);
    api.glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_TYPE, &readType);
    return GLuint(readType) == GL_FLOAT || IsHalfReadType(readType);
}

// RGBA floats of a float read framebuffer: as halves of the type GL names
// where that is its read pair (OpenGL ES 2 reads a half-float buffer only
// so), else as GL_FLOAT.
void ReadFloatPixels(GLApi& api, GLint readFormat, GLint readType, int x, int y, int width, int height, float* out)
{
    // Counts channels, not pixels: a 2x2 rectangle gives 16, and out must have room for that many
    // floats.
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    // Halves are read only as RGBA; with another preferred format the read asks for GL_FLOAT
    // instead.
    if (!IsHalfReadType(readType) || GLenum(readFormat) != GL_RGBA)
    {
        api.glReadPixels(x, y, width, height, GL_RGBA, GL_FLOAT, out);
        return;
    }
    std::vector<uint16_t> halves(count);
    api.glReadPixels(x, y, width, height, GL_RGBA, GLenum(readType), halves.data());
    for (size_t i = 0; i < count; ++i)
    {
        // The conversion yields the bit pattern of a float, so it is copied as bytes; an
        // assignment would convert the integer's value.
        const uint32_t bits = HalfToFloatBits(halves[i]);
        std::memcpy(&out[i], &bits, 4);
    }
}
}

// A float framebuffer is read as floats and converted here, because OpenGL ES does not allow
// reading one as unsigned bytes. The output needs width * height * 4 bytes.
void ReadRGBA8PixelsGLES(GLApi& api, int x, int y, int width, int height, uint8_t* rgba)
{
    GLint readFormat = 0, readType = 0;
    if (!ReadsFloats(api, readFormat, readType))
    {
        api.glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return;
    }
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    std::vector<float> floats(count);
    ReadFloatPixels(api, readFormat, readType, x, y, width, height, floats.data());
    for (size_t i = 0; i < count; ++i)
    {
        // NaN falls to 0 with the comparisons this way round.
        const float v = floats[i] > 0.0f ? (floats[i] < 1.0f ? floats[i] : 1.0f) : 0.0f;
        // The value is already within 0..1, so the cast cannot leave the byte range. Adding 0.5
        // rounds to nearest: 0.5 becomes 128, and 1.0 gives 255.5, cut to 255.
        rgba[i] = static_cast<uint8_t>(v * 255.0f + 0.5f);
    }
}

// False comes only from the checks at the top, before any GL state is touched. Their sums are made
// in 64 bits, so a huge destX plus width cannot wrap around and pass. After them the pixels take
// one of three ways: a direct read, a read that GL converts to halves, or a scratch buffer.
bool ReadbackPixelsGLES(GfxDeviceGLES& device, RenderTargetStateGLES& targets, ImageRef& image, int x, int y,
                        int width, int height, int destX, int destY)
{
    const int format = image.GetFormat();
    const int pixelBytes = ReadbackBytesPerPixel(format);
    // The rectangle must fit the image at the destination offset: GL writes
    // whole rows of it.
    if (pixelBytes == 0 || image.GetImageData() == nullptr || width <= 0 || height <= 0 || destX < 0 || destY < 0 ||
        int64_t(destX) + width > image.GetWidth() || int64_t(destY) + height > image.GetHeight() ||
        int64_t(image.GetRowBytes()) < int64_t(image.GetWidth()) * pixelBytes)
        return false;
    GLApi& api = device.GetApi();
    RenderSurfaceBase* current = CurrentColor(targets);
    ReadSource source(device, targets);
    // The assumed format is stored on the surface itself and stays there after this call.
    if (current != nullptr && current->glFormat == 0 && !current->isBackBuffer)
        current->glFormat = GL_RGBA8;
    // Must come before the read format is queried below, since the resolve changes which
    // framebuffer is read.
    if (current != nullptr && IsMultisampled(api, current) && CanResolve())
        source.ResolveIntoTemporary(*current);

    // Rows must not be padded. Five pixels of 3 bytes take 15 bytes, which an alignment of 4 would
    // stretch to 16, shifting each following row and running past the end.
    api.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    GLint readFormat = 0, readType = 0;
    const bool floatRead = ReadsFloats(api, readFormat, readType);
    // Only the direct reads use this pointer. They need an image exactly as wide as the rectangle,
    // so the checks above leave destX at 0 there, while destY may still select a later row.
    uint8_t* destination = image.GetRowPtr(destY) + static_cast<ptrdiff_t>(destX) * pixelBytes;

    const uint32_t internal = GetGLInternalFormat(format, 0);
    // The pair GL would use for the image's own format. A direct read needs the framebuffer's
    // preferred pair to equal it.
    const GLenum imageFormat = GetGLFormat(internal), imageType = GetGLType(internal);
    // Rows land back to back: a direct read needs an image as wide as the
    // rectangle with no row padding.
    const bool tight = image.GetWidth() == width && image.GetRowBytes() == width * pixelBytes;
    // An ARGB float image has alpha first: never a direct read.
    const bool sameLayout = imageFormat != 0 && format != kTexFormatARGBFloat && GLenum(readFormat) == imageFormat &&
                            GLenum(readType) == imageType;
    // ReadFloatPixels can widen halves straight into a float RGBA image, so this case needs no
    // scratch either.
    const bool halfIntoFloat = IsHalfReadType(readType) && format == kTexFormatRGBAFloat;
    const int level = api.GetEffectiveLevel();
    if (tight && (sameLayout || halfIntoFloat))
    {
        if (halfIntoFloat)
            ReadFloatPixels(api, readFormat, readType, x, y, width, height, reinterpret_cast<float*>(destination));
        else
            api.glReadPixels(x, y, width, height, imageFormat, imageType, destination);
    }
    else if (tight && readType == GL_FLOAT && (level < kGLES20 || level > kGLESLast) && format == kTexFormatRGBAHalf)
    {
        // Outside the OpenGL ES levels, turning the framebuffer's floats into the image's halves
        // is left to GL.
        api.glReadPixels(x, y, width, height, imageFormat, imageType, destination);
    }
    else
    {
        const bool floatImage = format == 6 || format == kTexFormatRGBAHalf || format == kTexFormatRGBAFloat;
        // Float scratch is used only when framebuffer and image both hold floats. A float target
        // going into an 8-bit image is clamped to 0..1 by ReadRGBA8PixelsGLES, and an 8-bit target
        // going into a float image is scaled up by StoreFloatPixels.
        const int scratchFormat = floatRead && floatImage ? kTexFormatRGBAFloat : kTexFormatRGBA32;
        const int scratchPixel = scratchFormat == kTexFormatRGBAFloat ? 16 : 4;
        // A 100x50 rectangle takes 80000 bytes as floats and 20000 as RGBA8.
        std::vector<uint8_t> scratch(static_cast<size_t>(width) * static_cast<size_t>(height) * scratchPixel);
        if (scratchFormat == kTexFormatRGBAFloat)
            ReadFloatPixels(api, readFormat, readType, x, y, width, height, reinterpret_cast<float*>(scratch.data()));
        else
            ReadRGBA8PixelsGLES(api, x, y, width, height, scratch.data());
        if (floatImage)
        {
            StoreFloatPixels(scratch.data(), scratchFormat, width, height, image, destX, destY);
        }
        else
        {
            ImageRef from(width, height, width * scratchPixel, scratchFormat, scratch.data());
            // Clipping to the rectangle places the blit at destX, destY and leaves the rest of the
            // image alone; the blit also converts from RGBA8 to the image's format.
            ImageRef to = image.ClipImage(destX, destY, width, height);
            to.BlitImage(from, ImageBlitMode::Copy);
        }
    }
    return true;
}

// Without framebuffer blits nothing is copied and the destination keeps its contents; there is no
// other way for depth here.
void CopyDepthToTextureGLES(GfxDeviceGLES& device, RenderTargetStateGLES& targets, RenderSurfaceBase* destination)
{
    if (destination == nullptr || !GetGraphicsCaps().gles.hasBlitFramebuffer)
        return;
    GLApi& api = device.GetApi();
    device.EnsureBarrier(GetTextureWriteSerial(device, destination->textureID), ComputeStateGLES::kBarrierFramebuffer);
    const GLuint framebuffer = targets.GetDepthFramebuffer(destination);
    // The size is the destination's, not the current target's, so the destination determines how
    // much depth is copied.
    api.Resolve(targets.GetBoundFramebuffer(), framebuffer, destination->width, destination->height, kGLBitsDepth);
    // The current targets' draw binding again.
    api.BindFramebuffer(0, targets.GetBoundFramebuffer());
}
