/*
 * Makes pixel buffers in CPU memory and turns them into textures, by upload for OpenGL ES or by
 * handing over the buffer's address for Metal. A GL texture takes a pooled name of its size or a
 * new one, uploads the buffer, and gives the name back to its cache when destroyed; flushes later
 * delete names left unused. Each GL texture holds its cache, which holds the context, so both
 * outlive the texture. After the buffer's bytes change, a GL texture shows them only once Upload
 * is called again.
 */
#include "Platform/Graphics/CoreVideo.h"

#include <GLES3/gl3.h>
// After gl3.h: it needs that header's platform macros.
#include <GLES2/gl2ext.h>

#include <cstring>
#include <string>

#include "Platform/Graphics/EAGL.h"
#include "Platform/Graphics/Metal.h"

namespace orvex::cv
{
PixelBuffer::PixelBuffer(int width, int height)
    : m_Width(width), m_Height(height), m_Bytes(static_cast<size_t>(width) * height * 4, 0)
{
    // The plane count stays 0, as the buffer is not planar, but GetBytesPerRow reads this entry.
    m_Planes[0].width = static_cast<size_t>(width);
    m_Planes[0].height = static_cast<size_t>(height);
    m_Planes[0].bytesPerRow = static_cast<size_t>(width) * 4;
}

// Lays both planes out in one zeroed block, chroma right after the padded luma rows. For 6 x 4
// with row sizes 8 and 0: luma takes 8 * 4 = 32 bytes, chroma starts at 32 with 2 rows of 3 pairs
// (6 bytes), 44 bytes in all.
PixelBuffer::PixelBuffer(int width, int height, size_t lumaBytesPerRow, size_t chromaBytesPerRow)
    : m_Width(width), m_Height(height), m_Format(kPixelFormat420YpCbCr8BiPlanarVideoRange), m_PlaneCount(2)
{
    const size_t w = static_cast<size_t>(width > 0 ? width : 0);
    const size_t h = static_cast<size_t>(height > 0 ? height : 0);
    m_Planes[0] = Plane{w, h, lumaBytesPerRow > w ? lumaBytesPerRow : w, 0};
    // Odd sizes round down: a width of 5 has 2 chroma pairs.
    const size_t pairs = w / 2;
    m_Planes[1] = Plane{pairs, h / 2, chromaBytesPerRow > pairs * 2 ? chromaBytesPerRow : pairs * 2, 0};
    m_Planes[1].offset = m_Planes[0].bytesPerRow * h;
    m_Bytes.assign(m_Planes[1].offset + m_Planes[1].bytesPerRow * m_Planes[1].height, 0);
}

int32_t PixelBufferCreate(int width, int height, uint32_t format, bool openGLESCompatible, bool metalCompatible,
                          PixelBufferRef* out)
{
    // The side limit keeps a buffer within 16384 * 16384 * 4 bytes, 1 GiB. On failure *out is left
    // as it was.
    if (out == nullptr || width <= 0 || height <= 0 || width > 16384 || height > 16384)
        return kReturnInvalidArgument;
    if (format != kPixelFormat32BGRA && format != kPixelFormat32ARGB)
        return kReturnInvalidPixelFormat;
    auto buffer = std::make_shared<PixelBuffer>(width, height, format);
    buffer->openGLESCompatible = openGLESCompatible;
    buffer->metalCompatible = metalCompatible;
    *out = buffer;
    return kReturnSuccess;
}

int32_t TextureCacheCreate(const std::shared_ptr<gfx::EAGLContext>& context, TextureCacheRef* out)
{
    if (out == nullptr || context == nullptr)
        return kReturnInvalidArgument;
    auto cache = std::make_shared<TextureCache>();
    cache->m_Context = context;
    // Asked of the driver in the cache's context.
    gfx::EAGLContext* previous = gfx::EAGLContext::GetCurrentContext();
    gfx::EAGLContext::SetCurrentContext(context.get());
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    // The spaces at both ends let the search below match a whole name, also the first and last,
    // and not part of a longer one. Without a list the cache falls back to swizzling.
    const std::string list = extensions != nullptr ? std::string(" ") + extensions + " " : std::string();
    cache->m_NativeBGRA = list.find(" GL_EXT_texture_format_BGRA8888 ") != std::string::npos;
    gfx::EAGLContext::SetCurrentContext(previous);
    *out = cache;
    return kReturnSuccess;
}

namespace
{
// Runs work with a context of the cache's share group current.
template <typename Work>
void WithCacheContext(const std::shared_ptr<gfx::EAGLContext>& context, Work work)
{
    gfx::EAGLContext* previous = gfx::EAGLContext::GetCurrentContext();
    // Texture names are common to a share group, so a current context of the same group is left in
    // place. With none current, the cache's is used and none is current again afterwards.
    const bool switched = previous == nullptr || previous->GetSharegroup() != context->GetSharegroup();
    if (switched)
        gfx::EAGLContext::SetCurrentContext(context.get());
    work();
    if (switched)
        gfx::EAGLContext::SetCurrentContext(previous);
}
}

// Live textures hold a reference to the cache, so this runs after the last of them has given its
// name back; only pooled names are left to delete.
TextureCache::~TextureCache()
{
    if (m_Context == nullptr || (m_Released.empty() && m_Aging.empty()))
        return;
    WithCacheContext(m_Context, [this] {
        for (const std::vector<Pooled>* pool : {&m_Released, &m_Aging})
            for (const Pooled& pooled : *pool)
                glDeleteTextures(1, &pooled.name);
    });
}

// A name released before flush 1 moves to m_Aging there and is deleted at flush 2, unless a new
// texture of its size takes it in between.
void TextureCacheFlush(const TextureCacheRef& cache, uint64_t)
{
    if (cache == nullptr)
        return;
    ++cache->m_Flushes;
    if (!cache->m_Aging.empty())
        WithCacheContext(cache->m_Context, [&cache] {
            for (const TextureCache::Pooled& pooled : cache->m_Aging)
                glDeleteTextures(1, &pooled.name);
        });
    // Must follow the deletion: the swap puts the names just deleted into m_Released, where clear
    // drops them, while the newer releases start to age.
    cache->m_Aging.swap(cache->m_Released);
    cache->m_Released.clear();
}

int32_t TextureCacheCreateTextureFromImage(const TextureCacheRef& cache, const PixelBufferRef& buffer, uint32_t target,
                                           int32_t internalFormat, int width, int height, uint32_t format,
                                           uint32_t type, size_t plane, CacheTextureRef* out)
{
    if (cache == nullptr || buffer == nullptr || out == nullptr || plane != 0 || target != GL_TEXTURE_2D ||
        width != buffer->GetWidth() || height != buffer->GetHeight())
        return kReturnInvalidArgument;
    if (internalFormat != GL_RGBA || format != GL_BGRA_EXT || type != GL_UNSIGNED_BYTE ||
        buffer->GetPixelFormat() != kPixelFormat32BGRA)
        return kReturnInvalidPixelFormat;
    // The constructor is private, so make_shared can't be used.
    CacheTextureRef texture(new CacheTexture());
    texture->m_Cache = cache;
    texture->m_Buffer = buffer;
    texture->m_Target = target;
    texture->m_NativeBGRA = cache->m_NativeBGRA;
    // A released name of this size keeps its storage.
    for (std::vector<TextureCache::Pooled>* pool : {&cache->m_Released, &cache->m_Aging})
        for (size_t i = 0; i < pool->size() && texture->m_Name == 0; ++i)
            if ((*pool)[i].width == width && (*pool)[i].height == height)
            {
                // A non-zero name ends the search in both pools, and the erase below leaves the
                // name with this texture alone. The storage size copied with it makes Upload
                // refill instead of allocating.
                texture->m_Name = (*pool)[i].name;
                texture->m_StorageWidth = width;
                texture->m_StorageHeight = height;
                pool->erase(pool->begin() + static_cast<ptrdiff_t>(i));
            }
    // The caller's binding is put back below, so making a texture doesn't disturb its GL state
    // there.
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    if (texture->m_Name == 0)
        glGenTextures(1, &texture->m_Name);
    glBindTexture(GL_TEXTURE_2D, texture->m_Name);
    // Only level 0 is uploaded. GL's default minifying filter needs mipmaps, and without them the
    // texture would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    texture->Upload();
    *out = texture;
    return kReturnSuccess;
}

void CacheTexture::Upload()
{
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, m_Name);
    // Rows are width * 4 bytes without padding, which fits an alignment of 4. A leftover 8 would
    // make GL step 16 bytes for the 12-byte rows of a width of 3.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    const int width = m_Buffer->GetWidth(), height = m_Buffer->GetHeight();
    // Storage of this size is refilled rather than made again.
    const bool refill = m_StorageWidth == width && m_StorageHeight == height;
    // Serves as internal and source format alike, since OpenGL ES wants the two to match for
    // unsized formats.
    const GLenum format = m_NativeBGRA ? GL_BGRA_EXT : GL_RGBA;
    std::vector<uint8_t> rgba;
    const uint8_t* pixels = m_Buffer->GetBaseAddress();
    if (!m_NativeBGRA)
    {
        // Without the extension the driver takes RGBA only: swap blue and red.
        rgba.assign(pixels, pixels + static_cast<size_t>(width) * height * 4);
        // Works on the copy, so the buffer stays BGRA: bytes 10, 20, 30, 255 become 30, 20, 10,
        // 255.
        for (size_t i = 0; i < rgba.size(); i += 4)
            std::swap(rgba[i], rgba[i + 2]);
        pixels = rgba.data();
    }
    if (refill)
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_BYTE, pixels);
    else
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), width, height, 0, format, GL_UNSIGNED_BYTE, pixels);
    // Compared at the next Upload, and stored with the name when it goes to the pool.
    m_StorageWidth = width;
    m_StorageHeight = height;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
}

// Makes no GL call, so no context need be current here; deleting is left to a flush or to the
// cache's destructor.
CacheTexture::~CacheTexture()
{
    if (m_Name == 0 || m_Cache == nullptr)
        return;
    m_Cache->m_Released.push_back({m_Name, m_StorageWidth, m_StorageHeight});
}

// The cache keeps a plain pointer, so the device must outlive its use through the cache.
int32_t MetalTextureCacheCreate(metal::Device* device, MetalTextureCacheRef* out)
{
    if (out == nullptr || device == nullptr)
        return kReturnInvalidArgument;
    *out = std::make_shared<MetalTextureCache>(device);
    return kReturnSuccess;
}

void MetalTextureCacheFlush(const MetalTextureCacheRef& cache, uint64_t)
{
    // Textures share their buffers' memory: nothing is pooled to free.
    if (cache != nullptr)
        ++cache->m_Flushes;
}

int32_t MetalTextureCacheCreateTextureFromImage(const MetalTextureCacheRef& cache, const PixelBufferRef& buffer,
                                                uint32_t pixelFormat, int width, int height, size_t plane,
                                                MetalCacheTextureRef* out)
{
    if (cache == nullptr || buffer == nullptr || out == nullptr || plane != 0 || width != buffer->GetWidth() ||
        height != buffer->GetHeight())
        return kReturnInvalidArgument;
    if (pixelFormat != metal::kPixelFormatBGRA8Unorm || buffer->GetPixelFormat() != kPixelFormat32BGRA)
        return kReturnInvalidPixelFormat;
    metal::TextureDescriptor descriptor;
    descriptor.pixelFormat = metal::kPixelFormatBGRA8Unorm;
    descriptor.width = width;
    descriptor.height = height;
    metal::TextureRef texture = cache->GetDevice()->NewTexture(descriptor);
    if (texture == nullptr)
        return kReturnAllocationFailed;
    // The buffer's own address and row length are passed, so no pixels are copied here; the
    // MetalCacheTexture made next also holds the buffer, keeping that memory alive.
    texture->SetContents(buffer, buffer->GetBaseAddress(), buffer->GetBytesPerRow());
    *out = std::make_shared<MetalCacheTexture>(texture, buffer);
    return kReturnSuccess;
}
}
