#include "Classes/Orvex/CVTextureCache.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <cstdio>

#include "Classes/Orvex/DisplayManager.h"
#include "Platform/Graphics/EAGL.h"

using namespace orvex::media;

VideoTextureCacheRef CreateCVTextureCache()
{
    // The main display's context; the current one while there is no display.
    const void* context = CurrentGLESContext();
    if (DisplayConnection* main = DisplayManager::Instance().GetMainDisplay())
        if (main->GetSurface() != nullptr && main->GetSurface()->api != apiMetal &&
            static_cast<OrvexDisplaySurfaceGLES*>(main->GetSurface())->context)
            context = static_cast<OrvexDisplaySurfaceGLES*>(main->GetSurface())->context.get();
    VideoTextureCacheRef cache;
    const MediaStatus status = VideoTextureCache::Create(context, &cache);
    if (status != kMediaSuccess)
    {
        std::printf("Error at CVOpenGLESTextureCacheCreate: %d", static_cast<int>(status));
        return nullptr;
    }
    return cache;
}

void FlushCVTextureCache(const VideoTextureCacheRef& cache)
{
    if (cache)
        cache->Flush(0);
}

VideoTextureCacheTextureRef CreateTextureFromCVTextureCache(const VideoTextureCacheRef& cache,
                                                            const PixelBufferRef& buffer, size_t width, size_t height)
{
    VideoTextureCacheTextureRef texture;
    const MediaStatus status = cache ? cache->CreateTextureFromImage(buffer, GL_TEXTURE_2D, GL_RGBA,
                                                                     static_cast<int>(width), static_cast<int>(height),
                                                                     GL_BGRA_EXT, GL_UNSIGNED_BYTE, 0, &texture)
                                     : kMediaInvalidArgument;
    if (status != kMediaSuccess)
    {
        std::printf("Error at CVOpenGLESTextureCacheCreateTextureFromImage: %d", static_cast<int>(status));
        return nullptr;
    }
    return texture;
}

unsigned GetGLTextureFromCVTextureCache(const VideoTextureCacheTextureRef& texture)
{
    return texture ? texture->GetName() : 0;
}

intptr_t GetTextureFromCVTextureCache(const VideoTextureCacheTextureRef& texture)
{
    return static_cast<intptr_t>(GetGLTextureFromCVTextureCache(texture));
}

PixelBufferRef CreatePixelBufferForCVTextureCache(size_t width, size_t height)
{
    PixelBuffer::Attributes attributes;
    attributes.openGLESCompatible = true;
    return PixelBuffer::Create(static_cast<int>(width), static_cast<int>(height), kPixelFormat32BGRA, attributes);
}

VideoTextureCacheTextureRef CreateReadableRTFromCVTextureCache(const VideoTextureCacheRef& cache, size_t width,
                                                               size_t height, PixelBufferRef* pixelBuffer)
{
    PixelBufferRef buffer = CreatePixelBufferForCVTextureCache(width, height);
    if (pixelBuffer != nullptr)
        *pixelBuffer = buffer;
    return CreateTextureFromCVTextureCache(cache, buffer, width, height);
}

bool IsCVTextureFlipped(const VideoTextureCacheTextureRef& texture)
{
    return texture && texture->IsFlipped();
}
