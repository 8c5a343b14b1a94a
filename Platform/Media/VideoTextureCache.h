#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/Media/PixelBuffer.h"

// The OpenGL ES video texture cache: 2D textures made from 32-bit BGRA pixel
// buffers that read as RGBA in shaders. Uploads use BGRA sources when the
// context offers GL_EXT_texture_format_BGRA8888, else the pixels are swizzled
// on the way. GL names of released textures return to the cache, which reuses
// them for frames of the same size until a second flush frees them. Needs
// the cache's context to be current on the calling thread.
namespace orvex::media
{
class VideoTextureCache;

class VideoTextureCacheTexture
{
public:
    ~VideoTextureCacheTexture();
    uint32_t GetTarget() const { return m_Target; }
    uint32_t GetName() const { return m_Name; }
    // Rows run top to bottom, as the buffer's do.
    bool IsFlipped() const { return true; }

    VideoTextureCacheTexture(const std::shared_ptr<VideoTextureCache>& cache, uint32_t target, uint32_t name, int width,
                             int height)
        : m_Cache(cache), m_Target(target), m_Name(name), m_Width(width), m_Height(height)
    {
    }

private:
    std::weak_ptr<VideoTextureCache> m_Cache;
    uint32_t m_Target;
    uint32_t m_Name;
    int m_Width;
    int m_Height;
};
typedef std::shared_ptr<VideoTextureCacheTexture> VideoTextureCacheTextureRef;

class VideoTextureCache : public std::enable_shared_from_this<VideoTextureCache>
{
public:
    // kMediaInvalidArgument without a context or when the context is not
    // current.
    static MediaStatus Create(const void* context, std::shared_ptr<VideoTextureCache>* cache);
    ~VideoTextureCache();

    // Internal format RGBA, source format BGRA, unsigned bytes, plane 0 only.
    MediaStatus CreateTextureFromImage(const PixelBufferRef& buffer, uint32_t target, int32_t internalFormat,
                                       int width, int height, uint32_t format, uint32_t type, size_t plane,
                                       VideoTextureCacheTextureRef* texture);
    void Flush(uint64_t flags);

    bool UsesBGRAUpload() const { return m_BGRAUpload; }
    // Caches made afterwards act as on a context without the BGRA extension
    // (tests of the swizzling upload).
    static void SetBGRAExtensionIgnoredForTesting(bool ignored);
    size_t GetPooledTextureCount() const { return m_Released.size() + m_Aging.size(); }

    VideoTextureCache(const void* context, bool bgraUpload, bool rowLength)
        : m_Context(context), m_BGRAUpload(bgraUpload), m_RowLength(rowLength)
    {
    }

private:
    friend class VideoTextureCacheTexture;
    struct Pooled
    {
        uint32_t name;
        int width;
        int height;
    };
    void Recycle(uint32_t name, int width, int height) { m_Released.push_back({name, width, height}); }
    uint32_t TakePooled(int width, int height);

    const void* m_Context;
    bool m_BGRAUpload;
    bool m_RowLength;
    std::vector<Pooled> m_Released;  // since the last flush
    std::vector<Pooled> m_Aging;     // released before it; freed at the next flush
    std::vector<uint8_t> m_Swizzled;
};
typedef std::shared_ptr<VideoTextureCache> VideoTextureCacheRef;
}

namespace orvex::media
{
// The OpenGL ES context current on the calling thread; null without one.
const void* CurrentGLESContext();
}
