/*
 * Wraps texture caches, cache textures and pixel buffers in opaque handles, with one set of
 * functions for both OpenGL ES and Metal. Each handle is a heap-allocated shared pointer: the
 * create functions allocate it, the accessors copy the reference out, and the release functions
 * delete it. A handle carries no type, so the selected rendering interface decides how it is read
 * back. A texture is made from a cache and a pixel buffer, and a display surface keeps all three
 * together.
 */
#include "Classes/Orvex/CVTextureCache.h"

#include <GLES3/gl3.h>
// After gl3.h: it needs that header's platform macros.
#include <GLES2/gl2ext.h>

#include <memory>

#include "Classes/Orvex/DisplayManager.h"
#include "Classes/Orvex/RenderingShell.h"
#include "Platform/Graphics/CoreVideo.h"
#include "Platform/Graphics/EAGL.h"
#include "Platform/Graphics/Metal.h"
#include "Platform/Services/UIKit.h"
#include "Runtime/Logging/LogAssert.h"

using namespace orvex;

namespace
{
// An opaque handle holds one reference of the platform object.
template <typename T>
void* CV_Handle(const std::shared_ptr<T>& object)
{
    return object != nullptr ? new std::shared_ptr<T>(object) : nullptr;
}

// T must be the type the handle was made with, since the cast checks nothing. The copy adds a
// reference for as long as the caller keeps it, and a null handle gives a null pointer.
template <typename T>
std::shared_ptr<T> CV_Object(void* handle)
{
    return handle != nullptr ? *static_cast<std::shared_ptr<T>*>(handle) : nullptr;
}

// Drops one reference; the platform object lives on while others hold it. Null is accepted, as
// delete ignores it.
template <typename T>
void CV_Release(void* handle)
{
    delete static_cast<std::shared_ptr<T>*>(handle);
}

// Prefers the main display's own context and falls back to OrvexGetRenderingContext when there is
// no display, surface or context. The api check must precede the cast, which is valid only for an
// OpenGL ES surface.
std::shared_ptr<gfx::EAGLContext> CV_MainContext()
{
    DisplayConnection* main = DisplayManager::Exists() ? DisplayManager::Instance().GetMainDisplay() : nullptr;
    if (main != nullptr && main->GetSurface() != nullptr && main->GetSurface()->api != apiMetal)
        if (const auto& context = static_cast<OrvexDisplaySurfaceGLES*>(main->GetSurface())->context)
            return context;
    return OrvexGetRenderingContext();
}

// Handles hold the objects of the interface selected when they were made,
// which stays for the process.
bool CV_Metal()
{
    return OrvexSelectedRenderingAPI() == apiMetal;
}
}

void* CreateCVTextureCache()
{
    cv::TextureCacheRef cache;
    cv::MetalTextureCacheRef metalCache;
    const int32_t status = CV_Metal() ? cv::MetalTextureCacheCreate(metal::CreateSystemDefaultDevice(), &metalCache)
                                      : cv::TextureCacheCreate(CV_MainContext(), &cache);
    if (status != cv::kReturnSuccess)
    {
        PrintConsole("Error at CVOpenGLESTextureCacheCreate: %d", status);
        return nullptr;
    }
    return CV_Metal() ? CV_Handle(metalCache) : CV_Handle(cache);
}

void FlushCVTextureCache(void* cache)
{
    if (CV_Metal())
        cv::MetalTextureCacheFlush(CV_Object<cv::MetalTextureCache>(cache), 0);
    else
        cv::TextureCacheFlush(CV_Object<cv::TextureCache>(cache), 0);
}

void* CreateTextureFromCVTextureCache(void* cache, void* pixelBuffer, int width, int height)
{
    cv::CacheTextureRef texture;
    cv::MetalCacheTextureRef metalTexture;
    // The pixel bytes are taken in BGRA order, so Metal gets a BGRA8 format while GL gets
    // GL_BGRA_EXT as the source format and GL_RGBA as the internal one.
    const int32_t status =
        CV_Metal() ? cv::MetalTextureCacheCreateTextureFromImage(CV_Object<cv::MetalTextureCache>(cache),
                                                                  CV_Object<cv::PixelBuffer>(pixelBuffer),
                                                                  metal::kPixelFormatBGRA8Unorm, width, height, 0,
                                                                  &metalTexture)
                   : cv::TextureCacheCreateTextureFromImage(CV_Object<cv::TextureCache>(cache),
                                                            CV_Object<cv::PixelBuffer>(pixelBuffer), GL_TEXTURE_2D,
                                                            GL_RGBA, width, height, GL_BGRA_EXT, GL_UNSIGNED_BYTE, 0,
                                                            &texture);
    if (status != cv::kReturnSuccess)
    {
        PrintConsole("Error at CVOpenGLESTextureCacheCreateTextureFromImage: %d", status);
        return nullptr;
    }
    return CV_Metal() ? CV_Handle(metalTexture) : CV_Handle(texture);
}

uint32_t GetGLTextureFromCVTextureCache(void* texture)
{
    // Reading a Metal handle as a GL one would be a wrong cast, so the interface is checked before
    // the handle is touched.
    if (OrvexSelectedRenderingAPI() == apiMetal)
        ui::StopWithAssertion("GetGLTextureFromCVTextureCache", "OrvexSelectedRenderingAPI() != apiMetal");
    cv::CacheTextureRef object = CV_Object<cv::CacheTexture>(texture);
    return object != nullptr ? object->GetName() : 0;
}

void* GetMetalTextureFromCVTextureCache(void* texture)
{
    if (OrvexSelectedRenderingAPI() != apiMetal)
        ui::StopWithAssertion("GetMetalTextureFromCVTextureCache", "OrvexSelectedRenderingAPI() == apiMetal");
    cv::MetalCacheTextureRef object = CV_Object<cv::MetalCacheTexture>(texture);
    // This raw pointer carries no reference: it is good only while something, normally the texture
    // handle, keeps the texture alive.
    return object != nullptr ? object->GetTexture().get() : nullptr;
}

uintptr_t GetTextureFromCVTextureCache(void* texture)
{
    if (OrvexSelectedRenderingAPI() == apiMetal)
        return reinterpret_cast<uintptr_t>(GetMetalTextureFromCVTextureCache(texture));
    return GetGLTextureFromCVTextureCache(texture);
}

void* CreatePixelBufferForCVTextureCache(int width, int height)
{
    const bool metal = OrvexSelectedRenderingAPI() == apiMetal;
    cv::PixelBufferRef buffer;
    // The two flags are opposites: true, false for OpenGL ES and false, true for Metal.
    if (cv::PixelBufferCreate(width, height, cv::kPixelFormat32BGRA, !metal, metal, &buffer) != cv::kReturnSuccess)
        return nullptr;
    return CV_Handle(buffer);
}

void* CreateReadableRTFromCVTextureCache(void* cache, int width, int height, void** pixelBuffer)
{
    void* buffer = CreatePixelBufferForCVTextureCache(width, height);
    // The caller gets the buffer's handle even when the texture cannot be made, and has to release
    // it in both cases.
    if (pixelBuffer != nullptr)
        *pixelBuffer = buffer;
    return CreateTextureFromCVTextureCache(cache, buffer, width, height);
}

bool IsCVTextureFlipped(void* texture)
{
    if (CV_Metal())
    {
        cv::MetalCacheTextureRef object = CV_Object<cv::MetalCacheTexture>(texture);
        return object != nullptr && object->IsFlipped();
    }
    cv::CacheTextureRef object = CV_Object<cv::CacheTexture>(texture);
    return object != nullptr && object->IsFlipped();
}

void ReleaseCVTextureCache(void* cache)
{
    if (CV_Metal())
        CV_Release<cv::MetalTextureCache>(cache);
    else
        CV_Release<cv::TextureCache>(cache);
}

void ReleaseCVTextureCacheTexture(void* texture)
{
    if (CV_Metal())
        CV_Release<cv::MetalCacheTexture>(texture);
    else
        CV_Release<cv::CacheTexture>(texture);
}

void ReleaseCVPixelBuffer(void* pixelBuffer)
{
    CV_Release<cv::PixelBuffer>(pixelBuffer);
}

void* CreateDisplayTargetFromCVTextureCache(OrvexDisplaySurfaceBase* surface)
{
    // The fields are overwritten without a release, so ReleaseDisplayCVTextureCache must run
    // before a surface's target is made again, for example at a new size.
    if (surface->useCVTextureCache)
        surface->cvTextureCache = CreateCVTextureCache();
    if (surface->cvTextureCache != nullptr)
        surface->cvTextureCacheTexture =
            CreateReadableRTFromCVTextureCache(surface->cvTextureCache, static_cast<int>(surface->targetW),
                                               static_cast<int>(surface->targetH), &surface->cvPixelBuffer);
    return surface->cvTextureCacheTexture;
}

void ReleaseDisplayCVTextureCache(OrvexDisplaySurfaceBase* surface)
{
    ReleaseCVTextureCacheTexture(surface->cvTextureCacheTexture);
    ReleaseCVPixelBuffer(surface->cvPixelBuffer);
    ReleaseCVTextureCache(surface->cvTextureCache);
    // Cleared so that a repeated call deletes only nulls and a later
    // CreateDisplayTargetFromCVTextureCache cannot pick up a stale cache.
    surface->cvTextureCacheTexture = nullptr;
    surface->cvPixelBuffer = nullptr;
    surface->cvTextureCache = nullptr;
}
