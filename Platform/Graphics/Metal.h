#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Graphics/EAGL.h"

// The Metal stand-in: the framework lookup, and a software device that is
// off unless a test turns it on (the system then gives it as the default
// device): command queues and buffers that record what they present, 2D and
// multisampled textures that keep their description, and layers whose
// drawables tests can withhold.
namespace orvex::metal
{
enum PixelFormat : uint32_t
{
    kPixelFormatInvalid = 0,
    kPixelFormatBGRA8Unorm = 80,
    kPixelFormatBGRA8Unorm_sRGB = 81,
    kPixelFormatDepth32Float = 252,
    kPixelFormatStencil8 = 253,
};

enum TextureType : uint32_t
{
    kTextureType2D = 2,
    kTextureType2DMultisample = 4,
};

struct TextureDescriptor
{
    TextureType textureType = kTextureType2D;
    PixelFormat pixelFormat = kPixelFormatBGRA8Unorm;
    int width = 1;
    int height = 1;
    int depth = 1;
    int mipmapLevelCount = 1;
    int sampleCount = 1;
    int arrayLength = 1;
};

class Texture : public std::enable_shared_from_this<Texture>
{
public:
    explicit Texture(const TextureDescriptor& descriptor) : m_Descriptor(descriptor) {}
    TextureType GetTextureType() const { return m_Descriptor.textureType; }
    PixelFormat GetPixelFormat() const { return m_Descriptor.pixelFormat; }
    int GetWidth() const { return m_Descriptor.width; }
    int GetHeight() const { return m_Descriptor.height; }
    int GetSampleCount() const { return m_Descriptor.sampleCount; }
    const std::string& GetLabel() const { return m_Label; }
    void SetLabel(const std::string& label) { m_Label = label; }
    // A texture of the video texture cache shares its pixel buffer's memory
    // (kept alive by owner); others have no CPU-visible contents (null).
    void SetContents(std::shared_ptr<const void> owner, const uint8_t* bytes, size_t bytesPerRow)
    {
        m_ContentsOwner = std::move(owner);
        m_Contents = bytes;
        m_BytesPerRow = bytesPerRow;
    }
    const uint8_t* GetContents() const { return m_Contents; }
    size_t GetBytesPerRow() const { return m_BytesPerRow; }

private:
    TextureDescriptor m_Descriptor;
    std::string m_Label;
    std::shared_ptr<const void> m_ContentsOwner;
    const uint8_t* m_Contents = nullptr;
    size_t m_BytesPerRow = 0;
};
typedef std::shared_ptr<Texture> TextureRef;

class Drawable
{
public:
    explicit Drawable(TextureRef texture) : m_Texture(std::move(texture)) {}
    const TextureRef& GetTexture() const { return m_Texture; }
    int GetPresentCount() const { return m_Presents; }

private:
    friend class CommandBuffer;
    TextureRef m_Texture;
    int m_Presents = 0;
};
typedef std::shared_ptr<Drawable> DrawableRef;

class CommandBuffer
{
public:
    void PresentDrawable(const DrawableRef& drawable);
    void AddCompletedHandler(std::function<void()> handler) { m_Handlers.push_back(std::move(handler)); }
    // Runs the work: presents the drawables, then the completion handlers.
    void Commit();

private:
    std::vector<DrawableRef> m_Drawables;
    std::vector<std::function<void()>> m_Handlers;
    bool m_Committed = false;
    size_t m_Presented = 0;
};
typedef std::shared_ptr<CommandBuffer> CommandBufferRef;

class CommandQueue
{
public:
    CommandBufferRef MakeCommandBuffer();

private:
    int m_Made = 0;
};
typedef std::shared_ptr<CommandQueue> CommandQueueRef;

// The software device lives for the process; callers hold it by pointer.
class Device
{
public:
    // Null for a description Metal refuses (size 0, a multisampled texture
    // with one sample or mipmaps, an unknown format).
    TextureRef NewTexture(const TextureDescriptor& descriptor);
    CommandQueueRef NewCommandQueue();
    const char* GetName() const { return "Orvex Software Metal Device"; }
};

// The layer of a Metal view: it hands out one drawable of its drawable size
// and pixel format per call, unless a test withholds them (or gives
// drawables without a texture).
class MetalLayer : public gfx::Layer
{
public:
    MetalLayer() : gfx::Layer(kKindMetal) {}
    Device* device = nullptr;
    PixelFormat pixelFormat = kPixelFormatBGRA8Unorm;
    bool framebufferOnly = true;
    bool presentsWithTransaction = true;
    bool drawsAsynchronously = false;
    float backgroundColor[4] = {0, 0, 0, 0};
    int drawableWidth = 0;
    int drawableHeight = 0;

    // Null while withheld or without a device.
    DrawableRef NextDrawable();
    void SetWithholdDrawables(bool withhold) { m_Withhold = withhold; }
    void SetDrawablesWithoutTexture(bool without) { m_WithoutTexture = without; }
    int GetDrawableCount() const { return m_Drawables; }

private:
    bool m_Withhold = false;
    bool m_WithoutTexture = false;
    int m_Drawables = 0;
};

// Whether the framework bundle at path is present ("/System/Library/Frameworks/Metal.framework").
bool LoadFrameworkBundle(const char* path);
void UnloadFrameworkBundle();
// MTLCreateSystemDefaultDevice as the process finds it: a function answering
// the system's default device; null while no framework bundle is loaded.
typedef Device* (*CreateSystemDefaultDeviceFunction)();
CreateSystemDefaultDeviceFunction LookupCreateSystemDefaultDevice();
// The system's default device: the software device when on, else none.
Device* CreateSystemDefaultDevice();
void SetSoftwareDeviceEnabled(bool enabled);
}
