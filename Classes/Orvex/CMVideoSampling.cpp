#include "Classes/Orvex/CMVideoSampling.h"

#include <GLES2/gl2.h>
#include "Classes/Orvex/CVTextureCache.h"
#include "Classes/Orvex/RenderingGLES.h"

void InitVideoSampling(CMVideoSampling* sampling)
{
    sampling->cvTextureCache = CreateCVTextureCache();
    sampling->cvTextureCacheTexture.reset();
    sampling->cvImageBuffer.reset();
}

void ReleaseVideoSampling(CMVideoSampling* sampling)
{
    sampling->cvImageBuffer.reset();
    sampling->cvTextureCacheTexture.reset();
    sampling->cvTextureCache.reset();
}

intptr_t SampleVideoBuffer(CMVideoSampling* sampling, const orvex::media::SampleBufferRef& sample, size_t* width,
                           size_t* height)
{
    sampling->cvImageBuffer.reset();
    if (!sample || !sample->imageBuffer)
        return 0;
    sampling->cvImageBuffer = sample->imageBuffer;
    *width = static_cast<size_t>(sampling->cvImageBuffer->GetWidth());
    *height = static_cast<size_t>(sampling->cvImageBuffer->GetHeight());
    if (sampling->cvTextureCacheTexture)
    {
        sampling->cvTextureCacheTexture.reset();
        FlushCVTextureCache(sampling->cvTextureCache);
    }
    sampling->cvTextureCacheTexture =
        CreateTextureFromCVTextureCache(sampling->cvTextureCache, sampling->cvImageBuffer, *width, *height);
    const intptr_t texture = GetTextureFromCVTextureCache(sampling->cvTextureCacheTexture);
    if (texture != 0)
    {
        const GLuint name = static_cast<GLuint>(texture);
        GLESCHK(glBindTexture(GL_TEXTURE_2D, name));
        GLESCHK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR));
        GLESCHK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR));
        GLESCHK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE));
        GLESCHK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE));
        GLESCHK(glBindTexture(GL_TEXTURE_2D, 0));
    }
    return texture;
}

intptr_t LastSampledVideoTexture(CMVideoSampling* sampling)
{
    return GetTextureFromCVTextureCache(sampling->cvTextureCacheTexture);
}
