/*
 * Keeps the process-wide list of video textures and gives each its sizes, its optional pixel
 * buffer and its first black picture. A texture joins the list in its constructor and leaves it in
 * CleanupBeforeDelete, or in the destructor if that never ran. The functions at the end walk the
 * list by index and call the virtual methods, so subclasses supply the frames while the stepping
 * stays here.
 */
#include "Runtime/Video/BaseVideoTexture.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Image/ImageRef.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Textures/Texture2D.h"

IMPLEMENT_REGISTER_CLASS(BaseVideoTexture, nullptr, nullptr, nullptr)

namespace
{
// Every video texture, in construction order.
dynamic_array<BaseVideoTexture*>& VideoTextures()
{
    static dynamic_array<BaseVideoTexture*> list(kMemTexture);
    return list;
}

// Black with full alpha in the buffer's 32-bit formats (5: A, R, G, B bytes).
constexpr uint32_t kOpaqueBlack = 0x000000FFu;
// Upload flags: every upload, (re)create the storage.
constexpr uint32_t kUploadFlagsCreate = 0x01 | 0x02;

int NextPowerOfTwo(int value)
{
    if (value <= 1)
        return 1;
    // Counted in 64 bits because the doubling can pass the int range: 640 gives 1024, while
    // anything above 2^30 reaches 2^31 and is cut to INT_MAX.
    int64_t side = 1;
    while (side < value)
        side <<= 1;
    return side > INT_MAX ? INT_MAX : static_cast<int>(side);
}

TextureColorSpace VideoColorSpace()
{
    return GetActiveColorSpace() == 1 ? kTexColorSpaceSRGB : kTexColorSpaceLinear;
}
}

BaseVideoTexture::BaseVideoTexture(MemLabelId label, ObjectCreationMode mode) : Texture(label, mode)
{
    VideoTextures().push_back(this);
    m_Listed = true;
}

BaseVideoTexture::~BaseVideoTexture()
{
    // A virtual call in a destructor reaches this class's version, so a subclass must free its own
    // additions itself.
    ReleaseVideoMemory();
    // A texture destroyed without its clean-up still leaves the list.
    if (m_Listed)
    {
        dynamic_array<BaseVideoTexture*>& list = VideoTextures();
        auto at = std::find(list.begin(), list.end(), this);
        if (at != list.end())
            list.erase(at);
    }
}

void BaseVideoTexture::CleanupBeforeDelete()
{
    if (GfxDevice* device = GetGfxDevicePtr())
        device->DeleteTexture(m_TexID);
    dynamic_array<BaseVideoTexture*>& list = VideoTextures();
    auto at = std::find(list.begin(), list.end(), this);
    if (at != list.end())
        list.erase(at);
    // Keeps the destructor from searching the list again.
    m_Listed = false;
    Texture::CleanupBeforeDelete();
}

void BaseVideoTexture::InitVideoMemory(int width, int height)
{
    m_VideoWidth = width;
    m_VideoHeight = height;
    if (Texture2D::HasNPOTSupport(false))
    {
        m_TextureWidth = width;
        m_TextureHeight = height;
    }
    else
    {
        m_TextureWidth = NextPowerOfTwo(width);
        m_TextureHeight = NextPowerOfTwo(height);
    }
    // The buffer gets one column and one row more than the video where the texture has room:
    // 640x480 in a 1024x512 texture gets 641x481, but stays 640x480 in a texture of its own size.
    // The 64-bit sum keeps INT_MAX + 1 from wrapping.
    m_BufferWidth = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(width) + 1, m_TextureWidth));
    m_BufferHeight = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(height) + 1, m_TextureHeight));

    if (m_UsesImageBuffer)
    {
        ReleaseVideoMemory();
        const int64_t rows = static_cast<int64_t>(m_BufferHeight) + 1;
        if (rows > INT_MAX)
        {
            ORVEX_LOG_ERROR("integer overflow in addition");
            return;
        }
        // For a 641x481 buffer this is 641 * 482 = 308962 pixels, spare row included. Both error
        // returns come after the old buffer is freed and before the upload, so the new sizes stand
        // without a buffer.
        const int64_t pixels = static_cast<int64_t>(m_BufferWidth) * rows;
        if (pixels > INT_MAX || pixels < 0)
        {
            ORVEX_LOG_ERROR("integer overflow in multiplication");
            return;
        }
        if (pixels > 0)
        {
            m_ImageAllocation = static_cast<uint32_t*>(
                AllocateWithLabel(static_cast<size_t>(pixels) * 4, 16, GetMemoryLabel(), kAllocateOptionNone, "",
                                  __LINE__));
            // One spare row before the buffer: readers that run a row ahead
            // stay inside the allocation.
            m_ImageBuffer = m_ImageAllocation + m_BufferWidth;
            std::fill_n(m_ImageBuffer, static_cast<size_t>(m_BufferWidth) * static_cast<size_t>(m_BufferHeight),
                        kOpaqueBlack);
        }
    }

    GfxDevice* device = GetGfxDevicePtr();
    const TextureColorSpace colorSpace = VideoColorSpace();
    if (m_UsesImageBuffer && device != nullptr && m_TextureWidth > 0 && m_TextureHeight > 0)
    {
        const size_t bytes = static_cast<size_t>(m_TextureWidth) * static_cast<size_t>(m_TextureHeight) * 4;
        const uint8_t* data = nullptr;
        std::vector<uint32_t> black;
        // The upload is told the texture's size, so the buffer serves only when its own size is
        // the same. A 641x481 buffer cannot fill a 1024x512 texture, and a temporary black picture
        // of 524288 pixels goes up instead.
        if (m_ImageBuffer != nullptr && m_BufferWidth == m_TextureWidth && m_BufferHeight == m_TextureHeight)
            data = reinterpret_cast<const uint8_t*>(m_ImageBuffer);
        else
        {
            black.assign(bytes / 4, kOpaqueBlack);
            data = reinterpret_cast<const uint8_t*>(black.data());
        }
        device->UploadTexture2D(m_TexID, kTexDim2D, data, bytes, m_TextureWidth, m_TextureHeight,
                                GetBufferTextureFormat(), 1, kUploadFlagsCreate, 0, colorSpace);
        TextureIdMapInsert(m_TexID, this);
        m_DidUpdateThisFrame = true;
    }
    if (device != nullptr)
        device->SetTextureParams(m_TexID, kTexDim2D, kTexFilterBilinear, kTexWrapClamp, 1, false, colorSpace);
    // Lets coordinates from 0 to 1 cover just the video's part: 640 / 1024 = 0.625 and 480 / 512 =
    // 0.9375. The test keeps zero out of the divisions.
    if (m_TextureWidth > 0 && m_TextureHeight > 0)
        SetUVScale(static_cast<float>(m_VideoWidth) / static_cast<float>(m_TextureWidth),
                   static_cast<float>(m_VideoHeight) / static_cast<float>(m_TextureHeight));
}

void BaseVideoTexture::ReleaseVideoMemory()
{
    // m_ImageBuffer may point a row into the block, so the free needs m_ImageAllocation. Clearing
    // both makes a second call harmless; the sizes stay as they were.
    if (m_ImageAllocation != nullptr)
        FreeWithLabel(m_ImageAllocation, GetMemoryLabel());
    m_ImageAllocation = nullptr;
    m_ImageBuffer = nullptr;
}

bool BaseVideoTexture::ExtractImage(ImageRef& destination, int) const
{
    // Takes the buffer as it stands and does not call GetImageBuffer, so a camera texture yields
    // the pixels of its last read.
    if (m_ImageBuffer == nullptr)
        return false;
    // Rows lie m_BufferWidth * 4 bytes apart, 2564 for a width of 641. The smaller size is used
    // because a subclass can change the video's size before its buffer follows.
    const ImageRef source(std::min(m_VideoWidth, m_BufferWidth), std::min(m_VideoHeight, m_BufferHeight),
                          m_BufferWidth * 4, GetBufferTextureFormat(), m_ImageBuffer);
    destination.BlitImage(source, ImageBlitMode::Copy);
    return true;
}

void UpdateAllVideoTextures()
{
    // By index: an update may not add or remove textures, but a stale
    // iterator would be worse than a skipped entry.
    dynamic_array<BaseVideoTexture*>& list = VideoTextures();
    for (size_t i = 0; i < list.size(); ++i)
    {
        BaseVideoTexture* texture = list[i];
        // Cleared before Update, which may set it again for a new picture.
        texture->SetDidUpdateThisFrame(false);
        if (texture->IsPlaying())
            texture->Update();
    }
}

void PauseAllVideoTextures()
{
    dynamic_array<BaseVideoTexture*>& list = VideoTextures();
    for (size_t i = 0; i < list.size(); ++i)
        list[i]->Pause();
}

void StopAllVideoTextures()
{
    dynamic_array<BaseVideoTexture*>& list = VideoTextures();
    for (size_t i = 0; i < list.size(); ++i)
    {
        list[i]->Stop();
        list[i]->UnloadFromGfxDeviceHook();
        list[i]->UploadToGfxDeviceHook();
    }
}

void RunVideoTextureUnloadHooks()
{
    dynamic_array<BaseVideoTexture*>& list = VideoTextures();
    for (size_t i = 0; i < list.size(); ++i)
        list[i]->UnloadFromGfxDeviceHook();
}

void RunVideoTextureUploadHooks()
{
    dynamic_array<BaseVideoTexture*>& list = VideoTextures();
    for (size_t i = 0; i < list.size(); ++i)
        list[i]->UploadToGfxDeviceHook();
}

size_t GetVideoTextureCount()
{
    return VideoTextures().size();
}

BaseVideoTexture* GetVideoTexture(size_t index)
{
    dynamic_array<BaseVideoTexture*>& list = VideoTextures();
    // An index past the end gives null. Removing a texture moves the later ones down, so an index
    // does not identify a texture for long.
    return index < list.size() ? list[index] : nullptr;
}
