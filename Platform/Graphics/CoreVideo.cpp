#include "Platform/Graphics/CoreVideo.h"

#include <GLES3/gl3.h>
// After gl3.h: it needs that header's platform macros.
#include <GLES2/gl2ext.h>

#include <cstring>
#include <string>

#include "Platform/Graphics/EAGL.h"

namespace orvex::cv
{
PixelBuffer::PixelBuffer(int width, int height)
    : m_Width(width), m_Height(height), m_Bytes(static_cast<size_t>(width) * height * 4, 0)
{
}

int32_t PixelBufferCreate(int width, int height, uint32_t format, bool openGLESCompatible, bool metalCompatible,
                          PixelBufferRef* out)
{
    if (out == nullptr || width <= 0 || height <= 0 || width > 16384 || height > 16384)
        return kReturnInvalidArgument;
    if (format != kPixelFormat32BGRA)
        return kReturnInvalidPixelFormat;
    auto buffer = std::make_shared<PixelBuffer>(width, height);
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
    const std::string list = extensions != nullptr ? std::string(" ") + extensions + " " : std::string();
    cache->m_NativeBGRA = list.find(" GL_EXT_texture_format_BGRA8888 ") != std::string::npos;
    gfx::EAGLContext::SetCurrentContext(previous);
    *out = cache;
    return kReturnSuccess;
}

void TextureCacheFlush(const TextureCacheRef& cache, uint64_t)
{
    if (cache != nullptr)
        ++cache->m_Flushes;
}

int32_t TextureCacheCreateTextureFromImage(const TextureCacheRef& cache, const PixelBufferRef& buffer, uint32_t target,
                                           int32_t internalFormat, int width, int height, uint32_t format,
                                           uint32_t type, size_t plane, CacheTextureRef* out)
{
    if (cache == nullptr || buffer == nullptr || out == nullptr || plane != 0 || target != GL_TEXTURE_2D ||
        width != buffer->GetWidth() || height != buffer->GetHeight())
        return kReturnInvalidArgument;
    if (internalFormat != GL_RGBA || format != GL_BGRA_EXT || type != GL_UNSIGNED_BYTE)
        return kReturnInvalidPixelFormat;
    CacheTextureRef texture(new CacheTexture());
    texture->m_Cache = cache;
    texture->m_Buffer = buffer;
    texture->m_Target = target;
    texture->m_NativeBGRA = cache->m_NativeBGRA;
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glGenTextures(1, &texture->m_Name);
    glBindTexture(GL_TEXTURE_2D, texture->m_Name);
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
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    const int width = m_Buffer->GetWidth(), height = m_Buffer->GetHeight();
    if (m_NativeBGRA)
    {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_BGRA_EXT, width, height, 0, GL_BGRA_EXT, GL_UNSIGNED_BYTE,
                     m_Buffer->GetBaseAddress());
    }
    else
    {
        // Without the extension the driver takes RGBA only: swap blue and red.
        std::vector<uint8_t> rgba(m_Buffer->GetBaseAddress(),
                                  m_Buffer->GetBaseAddress() + static_cast<size_t>(width) * height * 4);
        for (size_t i = 0; i < rgba.size(); i += 4)
            std::swap(rgba[i], rgba[i + 2]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    }
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
}

CacheTexture::~CacheTexture()
{
    if (m_Name == 0 || m_Cache == nullptr)
        return;
    gfx::EAGLContext* previous = gfx::EAGLContext::GetCurrentContext();
    if (previous == nullptr || previous->GetSharegroup() != m_Cache->GetContext()->GetSharegroup())
        gfx::EAGLContext::SetCurrentContext(m_Cache->GetContext().get());
    glDeleteTextures(1, &m_Name);
    gfx::EAGLContext::SetCurrentContext(previous);
}
}
