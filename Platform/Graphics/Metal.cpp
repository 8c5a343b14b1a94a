#include "Platform/Graphics/Metal.h"

#include <cstring>

namespace orvex::metal
{
namespace
{
bool g_BundleLoaded = false;
bool g_SoftwareDevice = false;

bool Metal_KnownFormat(PixelFormat format)
{
    return format == kPixelFormatBGRA8Unorm || format == kPixelFormatBGRA8Unorm_sRGB ||
           format == kPixelFormatDepth32Float || format == kPixelFormatStencil8;
}
}

void CommandBuffer::PresentDrawable(const DrawableRef& drawable)
{
    if (drawable != nullptr && !m_Committed)
        m_Drawables.push_back(drawable);
}

void CommandBuffer::Commit()
{
    if (m_Committed)
        return;
    m_Committed = true;
    for (const DrawableRef& drawable : m_Drawables)
        ++drawable->m_Presents;
    m_Presented = m_Drawables.size();
    m_Drawables.clear();
    for (auto& handler : m_Handlers)
        handler();
    m_Handlers.clear();
}

CommandBufferRef CommandQueue::MakeCommandBuffer()
{
    ++m_Made;
    return std::make_shared<CommandBuffer>();
}

TextureRef Device::NewTexture(const TextureDescriptor& descriptor)
{
    if (descriptor.width <= 0 || descriptor.height <= 0 || !Metal_KnownFormat(descriptor.pixelFormat))
        return nullptr;
    if (descriptor.textureType == kTextureType2DMultisample &&
        (descriptor.sampleCount < 2 || descriptor.mipmapLevelCount != 1))
        return nullptr;
    if (descriptor.textureType == kTextureType2D && descriptor.sampleCount != 1)
        return nullptr;
    return std::make_shared<Texture>(descriptor);
}

CommandQueueRef Device::NewCommandQueue()
{
    return std::make_shared<CommandQueue>();
}

DrawableRef MetalLayer::NextDrawable()
{
    if (m_Withhold || device == nullptr)
        return nullptr;
    ++m_Drawables;
    if (m_WithoutTexture)
        return std::make_shared<Drawable>(nullptr);
    TextureDescriptor descriptor;
    descriptor.pixelFormat = pixelFormat;
    descriptor.width = drawableWidth > 0 ? drawableWidth : 1;
    descriptor.height = drawableHeight > 0 ? drawableHeight : 1;
    return std::make_shared<Drawable>(device->NewTexture(descriptor));
}

bool LoadFrameworkBundle(const char* path)
{
    g_BundleLoaded = path != nullptr && std::strcmp(path, "/System/Library/Frameworks/Metal.framework") == 0;
    return g_BundleLoaded;
}

void UnloadFrameworkBundle()
{
    g_BundleLoaded = false;
}

CreateSystemDefaultDeviceFunction LookupCreateSystemDefaultDevice()
{
    return g_BundleLoaded ? &CreateSystemDefaultDevice : nullptr;
}

Device* CreateSystemDefaultDevice()
{
    if (!g_SoftwareDevice)
        return nullptr;
    static Device device;
    return &device;
}

void SetSoftwareDeviceEnabled(bool enabled)
{
    g_SoftwareDevice = enabled;
}
}
