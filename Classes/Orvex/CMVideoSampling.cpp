/*
 * Turns incoming video frames into textures while holding on to the last frame's pixel buffer.
 * InitVideoSampling must come first and ReleaseVideoSampling last; between them SampleVideoBuffer
 * replaces the previous frame's handles in the shared CMVideoSampling. The two Last functions read
 * those handles without sampling again, so their answers change with the next frame.
 */
#include "Classes/Orvex/CMVideoSampling.h"

#include <GLES2/gl2.h>

#include "Classes/Orvex/CVTextureCache.h"
#include "Classes/Orvex/RenderingGLES.h"
#include "Classes/Orvex/RenderingShell.h"

// Overwrites the handles without releasing them, so a struct already in use must go through
// ReleaseVideoSampling first.
void InitVideoSampling(CMVideoSampling* sampling)
{
    sampling->cvTextureCache = CreateCVTextureCache();
    sampling->cvTextureCacheTexture = nullptr;
    sampling->cvImageBuffer = nullptr;
}

void ReleaseVideoSampling(CMVideoSampling* sampling)
{
    ReleaseCVPixelBuffer(sampling->cvImageBuffer);
    sampling->cvImageBuffer = nullptr;
    ReleaseCVTextureCacheTexture(sampling->cvTextureCacheTexture);
    sampling->cvTextureCacheTexture = nullptr;
    ReleaseCVTextureCache(sampling->cvTextureCache);
    sampling->cvTextureCache = nullptr;
}

intptr_t SampleVideoBuffer(CMVideoSampling* sampling, const orvex::media::SampleBufferRef& sample, size_t* width,
                           size_t* height)
{
    ReleaseCVPixelBuffer(sampling->cvImageBuffer);
    sampling->cvImageBuffer = nullptr;
    // An empty sample leaves width and height unwritten, so the caller must set them beforehand.
    if (!sample || !sample->imageBuffer)
        return 0;
    // A handle holds one reference, as CVTextureCache.h's own do.
    sampling->cvImageBuffer = new orvex::cv::PixelBufferRef(sample->imageBuffer);
    *width = static_cast<size_t>(sample->imageBuffer->GetWidth());
    *height = static_cast<size_t>(sample->imageBuffer->GetHeight());
    if (sampling->cvTextureCacheTexture != nullptr)
    {
        ReleaseCVTextureCacheTexture(sampling->cvTextureCacheTexture);
        sampling->cvTextureCacheTexture = nullptr;
        // The old texture is given up before the flush, so the cache can recycle it before the
        // next one is made.
        FlushCVTextureCache(sampling->cvTextureCache);
    }
    sampling->cvTextureCacheTexture = CreateTextureFromCVTextureCache(
        sampling->cvTextureCache, sampling->cvImageBuffer, static_cast<int>(*width), static_cast<int>(*height));
    const intptr_t texture = static_cast<intptr_t>(GetTextureFromCVTextureCache(sampling->cvTextureCacheTexture));
    // Texture 0 is left out because these calls would then alter GL's default texture. Filtering
    // without mipmaps and clamping to the edge are what OpenGL ES 2.0 needs to sample sizes that
    // are not powers of two, such as 1280x720.
    if (texture != 0 && OrvexSelectedRenderingAPI() != apiMetal)
    {
        // The binding found is put back: the device's record of what its
        // units hold stays true (the frame's texture is often the last
        // frame's name, which the device may hold bound and not bind again).
        GLint previous = 0;
        GLESCHK(glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous));
        const GLuint name = static_cast<GLuint>(texture);
        GLESCHK(glBindTexture(GL_TEXTURE_2D, name));
        GLESCHK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR));
        GLESCHK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR));
        GLESCHK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE));
        GLESCHK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE));
        GLESCHK(glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous)));
    }
    return texture;
}

intptr_t LastSampledVideoTexture(CMVideoSampling* sampling)
{
    return sampling->cvTextureCacheTexture != nullptr
               ? static_cast<intptr_t>(GetTextureFromCVTextureCache(sampling->cvTextureCacheTexture))
               : 0;
}

orvex::media::PixelBufferRef LastSampledPixelBuffer(const CMVideoSampling* sampling)
{
    // The returned copy holds its own reference, so the buffer outlives the next SampleVideoBuffer
    // call.
    return sampling->cvImageBuffer != nullptr ? *static_cast<orvex::cv::PixelBufferRef*>(sampling->cvImageBuffer)
                                              : nullptr;
}
