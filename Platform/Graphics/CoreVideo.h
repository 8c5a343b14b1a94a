#pragma once
#include <cstdint>
#include <memory>
#include <vector>

// The video stand-in's pixel buffers and texture caches: a pixel buffer is
// 32-bit BGRA memory; an OpenGL ES cache texture is a GL texture made from a
// buffer that samples as RGBA (GL_EXT_texture_format_BGRA8888 when the
// driver has it, else the bytes are swizzled on upload); a Metal cache
// texture is a BGRA texture of the software Metal device sharing the
// buffer's memory. Statuses are 0 on success, negative on failure, as the
// platform's are.
namespace orvex::gfx
{
class EAGLContext;
}
namespace orvex::metal
{
class Device;
class Texture;
}

namespace orvex::cv
{
enum : int32_t
{
    kReturnSuccess = 0,
    kReturnInvalidArgument = -6661,
    kReturnAllocationFailed = -6662,
    kReturnInvalidPixelFormat = -6680,
};
// 'BGRA'
const uint32_t kPixelFormat32BGRA = 0x42475241u;
// 32: alpha, red, green, blue bytes (the movie writer's frames)
const uint32_t kPixelFormat32ARGB = 0x00000020u;
// '420v': bi-planar 4:2:0, video range (a luma plane, then interleaved Cb Cr)
const uint32_t kPixelFormat420YpCbCr8BiPlanarVideoRange = 0x34323076u;

class PixelBuffer
{
public:
    // A 32-bit BGRA buffer (one plane, rows without padding).
    PixelBuffer(int width, int height);
    // A 32-bit buffer of the format (BGRA or ARGB), likewise.
    PixelBuffer(int width, int height, uint32_t format) : PixelBuffer(width, height) { m_Format = format; }
    // A bi-planar 4:2:0 buffer: a luma plane of width x height bytes and an
    // interleaved chroma plane of width/2 x height/2 pairs, each row padded to
    // its bytes per row (at least the plane's row, else the row itself).
    PixelBuffer(int width, int height, size_t lumaBytesPerRow, size_t chromaBytesPerRow);
    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    uint32_t GetPixelFormat() const { return m_Format; }
    size_t GetBytesPerRow() const { return m_Planes[0].bytesPerRow; }
    uint8_t* GetBaseAddress() { return m_Bytes.data(); }
    const uint8_t* GetBaseAddress() const { return m_Bytes.data(); }
    // The whole block: every plane with its padding.
    size_t GetDataSize() const { return m_Bytes.size(); }

    // Planes: none for a BGRA buffer (it is not planar), two for 4:2:0. A plane
    // index out of range answers 0 or null. Width and height count pixels of
    // the plane (chroma: pairs).
    bool IsPlanar() const { return m_PlaneCount != 0; }
    size_t GetPlaneCount() const { return m_PlaneCount; }
    size_t GetWidthOfPlane(size_t plane) const { return plane < m_PlaneCount ? m_Planes[plane].width : 0; }
    size_t GetHeightOfPlane(size_t plane) const { return plane < m_PlaneCount ? m_Planes[plane].height : 0; }
    size_t GetBytesPerRowOfPlane(size_t plane) const
    {
        return plane < m_PlaneCount ? m_Planes[plane].bytesPerRow : 0;
    }
    uint8_t* GetBaseAddressOfPlane(size_t plane)
    {
        return plane < m_PlaneCount ? m_Bytes.data() + m_Planes[plane].offset : nullptr;
    }
    // Base-address locks as the platform asks for them around CPU access
    // (flag 1: read-only); they nest. The memory never moves here.
    int32_t LockBaseAddress(uint32_t flags)
    {
        ++m_Locks;
        return kReturnSuccess;
    }
    int32_t UnlockBaseAddress(uint32_t flags)
    {
        if (m_Locks <= 0)
            return kReturnInvalidArgument;
        --m_Locks;
        return kReturnSuccess;
    }
    bool IsLocked() const { return m_Locks > 0; }
    // Compatibility flags of the attributes it was made with.
    bool openGLESCompatible = false;
    bool metalCompatible = false;

private:
    struct Plane
    {
        size_t width = 0;
        size_t height = 0;
        size_t bytesPerRow = 0;
        size_t offset = 0;
    };
    int m_Width;
    int m_Height;
    uint32_t m_Format = kPixelFormat32BGRA;
    int m_Locks = 0;
    size_t m_PlaneCount = 0;
    Plane m_Planes[2];
    std::vector<uint8_t> m_Bytes;
};
typedef std::shared_ptr<PixelBuffer> PixelBufferRef;

// width and height above 0, format kPixelFormat32BGRA or kPixelFormat32ARGB.
int32_t PixelBufferCreate(int width, int height, uint32_t format, bool openGLESCompatible, bool metalCompatible,
                          PixelBufferRef* out);

class TextureCache;
typedef std::shared_ptr<TextureCache> TextureCacheRef;

class CacheTexture
{
public:
    ~CacheTexture();
    uint32_t GetName() const { return m_Name; }
    uint32_t GetTarget() const { return m_Target; }
    // Rows from the top, as the buffer has them: flipped for GL.
    bool IsFlipped() const { return true; }
    const PixelBufferRef& GetPixelBuffer() const { return m_Buffer; }
    // The buffer's bytes again into the texture.
    void Upload();

private:
    friend int32_t TextureCacheCreateTextureFromImage(const TextureCacheRef&, const PixelBufferRef&, uint32_t, int32_t,
                                                      int, int, uint32_t, uint32_t, size_t,
                                                      std::shared_ptr<CacheTexture>*);
    CacheTexture() = default;
    TextureCacheRef m_Cache;
    PixelBufferRef m_Buffer;
    uint32_t m_Name = 0;
    uint32_t m_Target = 0;
    bool m_NativeBGRA = false;
    // Size of the storage the name has (0 before the first upload).
    int m_StorageWidth = 0;
    int m_StorageHeight = 0;
};
typedef std::shared_ptr<CacheTexture> CacheTextureRef;

// Names of released textures stay with their cache, which gives them to new
// textures of the same size (their storage is then only refilled) until a
// second flush frees them.
class TextureCache
{
public:
    ~TextureCache();
    std::shared_ptr<gfx::EAGLContext> GetContext() const { return m_Context; }
    // Whether textures take BGRA as it is (else they are swizzled).
    bool UsesNativeBGRA() const { return m_NativeBGRA; }
    // Tests take the swizzling path on a driver that has the extension.
    void SetUsesNativeBGRA(bool native) { m_NativeBGRA = native; }
    int GetFlushCount() const { return m_Flushes; }
    size_t GetPooledTextureCount() const { return m_Released.size() + m_Aging.size(); }

private:
    friend int32_t TextureCacheCreate(const std::shared_ptr<gfx::EAGLContext>&, TextureCacheRef*);
    friend void TextureCacheFlush(const TextureCacheRef&, uint64_t);
    friend class CacheTexture;
    friend int32_t TextureCacheCreateTextureFromImage(const TextureCacheRef&, const PixelBufferRef&, uint32_t, int32_t,
                                                      int, int, uint32_t, uint32_t, size_t, CacheTextureRef*);
    struct Pooled
    {
        uint32_t name;
        int width;
        int height;
    };
    std::shared_ptr<gfx::EAGLContext> m_Context;
    bool m_NativeBGRA = false;
    int m_Flushes = 0;
    std::vector<Pooled> m_Released;  // since the last flush
    std::vector<Pooled> m_Aging;     // released before it: freed at the next flush
};

// A cache on the context (which must be current while textures are made).
int32_t TextureCacheCreate(const std::shared_ptr<gfx::EAGLContext>& context, TextureCacheRef* out);
void TextureCacheFlush(const TextureCacheRef& cache, uint64_t flags);
// A 2D texture (target GL_TEXTURE_2D) of the buffer's plane 0: internal
// format GL_RGBA, source format GL_BGRA_EXT, GL_UNSIGNED_BYTE.
int32_t TextureCacheCreateTextureFromImage(const TextureCacheRef& cache, const PixelBufferRef& buffer, uint32_t target,
                                           int32_t internalFormat, int width, int height, uint32_t format,
                                           uint32_t type, size_t plane, CacheTextureRef* out);

// ---- Metal
class MetalTextureCache
{
public:
    explicit MetalTextureCache(metal::Device* device) : m_Device(device) {}
    metal::Device* GetDevice() const { return m_Device; }
    int GetFlushCount() const { return m_Flushes; }

private:
    friend void MetalTextureCacheFlush(const std::shared_ptr<MetalTextureCache>&, uint64_t);
    metal::Device* m_Device;
    int m_Flushes = 0;
};
typedef std::shared_ptr<MetalTextureCache> MetalTextureCacheRef;

class MetalCacheTexture
{
public:
    MetalCacheTexture(std::shared_ptr<metal::Texture> texture, PixelBufferRef buffer)
        : m_Texture(std::move(texture)), m_Buffer(std::move(buffer))
    {
    }
    const std::shared_ptr<metal::Texture>& GetTexture() const { return m_Texture; }
    // Metal's texture origin is the top-left corner, as the buffer's rows are.
    bool IsFlipped() const { return false; }
    const PixelBufferRef& GetPixelBuffer() const { return m_Buffer; }

private:
    std::shared_ptr<metal::Texture> m_Texture;
    PixelBufferRef m_Buffer;
};
typedef std::shared_ptr<MetalCacheTexture> MetalCacheTextureRef;

// A cache on the device (not null).
int32_t MetalTextureCacheCreate(metal::Device* device, MetalTextureCacheRef* out);
void MetalTextureCacheFlush(const MetalTextureCacheRef& cache, uint64_t flags);
// A 2D texture of the buffer's plane 0 in pixelFormat (BGRA 8-bit, 80, only:
// the buffers are 32-bit BGRA), the buffer's size.
int32_t MetalTextureCacheCreateTextureFromImage(const MetalTextureCacheRef& cache, const PixelBufferRef& buffer,
                                                uint32_t pixelFormat, int width, int height, size_t plane,
                                                MetalCacheTextureRef* out);
}
