/*
 * Uploads BGRA pixel buffers into OpenGL ES textures and recycles the texture names. Create
 * records what the context can do, and CreateTextureFromImage picks an upload path from that and
 * from the buffer's row padding. A texture object holds its cache weakly and hands its name back
 * when destroyed; the name then waits in the released list, moves to the aging list at a flush and
 * is deleted at the next one unless a new frame of equal size takes it first.
 */
#include "Platform/Media/VideoTextureCache.h"

#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <GLES3/gl3.h>
#include <cstring>

namespace orvex::media
{
namespace
{
bool g_IgnoreBGRAExtension = false;

// Matches whole words of the blank-separated list, since one extension's name can be the beginning
// of another's.
bool HasGLExtension(const char* name)
{
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if (extensions == nullptr)
        return false;
    const size_t length = std::strlen(name);
    for (const char* found = std::strstr(extensions, name); found != nullptr; found = std::strstr(found + 1, name))
        if ((found == extensions || found[-1] == ' ') && (found[length] == ' ' || found[length] == '\0'))
            return true;
    return false;
}
}

VideoTextureCacheTexture::~VideoTextureCacheTexture()
{
    // The weak reference lets a texture outlive its cache. The name is then deleted directly,
    // which needs a current context.
    if (std::shared_ptr<VideoTextureCache> cache = m_Cache.lock())
        cache->Recycle(m_Name, m_Width, m_Height);
    else if (eglGetCurrentContext() != EGL_NO_CONTEXT)
        glDeleteTextures(1, &m_Name);
}

MediaStatus VideoTextureCache::Create(const void* context, std::shared_ptr<VideoTextureCache>* cache)
{
    if (cache == nullptr || context == nullptr || eglGetCurrentContext() == EGL_NO_CONTEXT)
        return kMediaInvalidArgument;
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    const bool es3 = version != nullptr && std::strstr(version, "OpenGL ES 3") != nullptr;
    const bool bgra = !g_IgnoreBGRAExtension && HasGLExtension("GL_EXT_texture_format_BGRA8888");
    *cache = std::make_shared<VideoTextureCache>(context, bgra, es3);
    return kMediaSuccess;
}

void VideoTextureCache::SetBGRAExtensionIgnoredForTesting(bool ignored)
{
    g_IgnoreBGRAExtension = ignored;
}

VideoTextureCache::~VideoTextureCache()
{
    // GL calls need a current context, so without one the pooled names are left alone.
    if (eglGetCurrentContext() == EGL_NO_CONTEXT)
        return;
    for (const std::vector<Pooled>* pool : {&m_Released, &m_Aging})
        for (const Pooled& pooled : *pool)
            glDeleteTextures(1, &pooled.name);
}

// Takes a name out of the pool, so no two textures share it. GL does not hand out 0 as a texture
// name, which lets 0 mean that none fits.
uint32_t VideoTextureCache::TakePooled(int width, int height)
{
    for (std::vector<Pooled>* pool : {&m_Released, &m_Aging})
        for (size_t i = 0; i < pool->size(); ++i)
            if ((*pool)[i].width == width && (*pool)[i].height == height)
            {
                const uint32_t name = (*pool)[i].name;
                pool->erase(pool->begin() + static_cast<ptrdiff_t>(i));
                return name;
            }
    return 0;
}

void VideoTextureCache::Flush(uint64_t flags)
{
    // The oldest names go first, then the released ones take their place. A name released before
    // this call therefore survives it and is deleted by the next.
    for (const Pooled& pooled : m_Aging)
        glDeleteTextures(1, &pooled.name);
    m_Aging.swap(m_Released);
    m_Released.clear();
}

MediaStatus VideoTextureCache::CreateTextureFromImage(const PixelBufferRef& buffer, uint32_t target,
                                                      int32_t internalFormat, int width, int height, uint32_t format,
                                                      uint32_t type, size_t plane,
                                                      VideoTextureCacheTextureRef* texture)
{
    if (texture == nullptr || !buffer || target != GL_TEXTURE_2D || plane != 0)
        return kMediaInvalidArgument;
    texture->reset();
    if (buffer->GetPixelFormat() != kPixelFormat32BGRA || internalFormat != GL_RGBA || format != GL_BGRA_EXT ||
        type != GL_UNSIGNED_BYTE)
        return kMediaInvalidPixelFormat;
    if (width != buffer->GetWidth() || height != buffer->GetHeight())
        return kMediaInvalidSize;
    if (eglGetCurrentContext() == EGL_NO_CONTEXT)
        return kMediaInvalidArgument;

    // Locked before the base address is read and held until GL has copied the pixels.
    buffer->LockBaseAddress(kPixelBufferLockReadOnly);
    const uint8_t* pixels = buffer->GetBaseAddress();
    const size_t rowBytes = buffer->GetBytesPerRow();
    const size_t packedRow = static_cast<size_t>(width) * 4;
    GLenum uploadFormat = GL_BGRA_EXT;
    const bool packed = rowBytes == packedRow;
    // Rows are copied when the channels must be swapped, or when they carry padding that GL cannot
    // be told to skip. At width 100 a packed row has 400 bytes; a buffer with 448 per row has 48
    // to drop.
    if (!m_BGRAUpload || (!packed && !m_RowLength))
    {
        // Swizzled (and packed) into the cache's scratch rows.
        m_Swizzled.resize(packedRow * static_cast<size_t>(height));
        for (int y = 0; y < height; ++y)
        {
            const uint8_t* source = pixels + rowBytes * static_cast<size_t>(y);
            uint8_t* target8 = m_Swizzled.data() + packedRow * static_cast<size_t>(y);
            if (m_BGRAUpload)
                std::memcpy(target8, source, packedRow);
            else
                for (int x = 0; x < width; ++x)
                {
                    // BGRA to RGBA: bytes 0 and 2 change places, green and alpha stay.
                    target8[x * 4 + 0] = source[x * 4 + 2];
                    target8[x * 4 + 1] = source[x * 4 + 1];
                    target8[x * 4 + 2] = source[x * 4 + 0];
                    target8[x * 4 + 3] = source[x * 4 + 3];
                }
        }
        pixels = m_Swizzled.data();
        uploadFormat = m_BGRAUpload ? GL_BGRA_EXT : GL_RGBA;
    }
    else if (!packed)
        glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(rowBytes / 4));

    // Clears errors left by earlier GL calls, so the check after the upload sees only those raised
    // from here on.
    while (glGetError() != GL_NO_ERROR)
    {
    }
    // The caller's texture binding is remembered here and put back after the upload.
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    GLuint name = TakePooled(width, height);
    const bool reused = name != 0;
    if (!reused)
        glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // A pooled name already has storage of this size, so only its pixels are replaced.
    if (reused)
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, uploadFormat, GL_UNSIGNED_BYTE, pixels);
    else
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(uploadFormat), width, height, 0, uploadFormat,
                     GL_UNSIGNED_BYTE, pixels);
    // Undone only where it was set above; left in place, the row length would skew later uploads
    // in this context.
    if (!packed && pixels != m_Swizzled.data())
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    buffer->UnlockBaseAddress(kPixelBufferLockReadOnly);

    if (glGetError() != GL_NO_ERROR)
    {
        glDeleteTextures(1, &name);
        return kMediaAllocationFailed;
    }
    *texture = std::make_shared<VideoTextureCacheTexture>(shared_from_this(), GL_TEXTURE_2D, name, width, height);
    return kMediaSuccess;
}
}

namespace orvex::media
{
const void* CurrentGLESContext()
{
    EGLContext context = eglGetCurrentContext();
    return context != EGL_NO_CONTEXT ? context : nullptr;
}
}
