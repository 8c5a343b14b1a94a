#include "Runtime/Textures/Texture2D.h"

#include <algorithm>
#include <cstring>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Image/ImageRef.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Misc/SharedTextureData.h"
#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/TransferFunctions.h"

IMPLEMENT_REGISTER_CLASS(Texture2D, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(Texture2D)

void RegisterTextureClasses()
{
    ReplacePlaceholderClass(Texture2D::kClassID, &RegisterClass_Texture2D);
}

namespace
{
bool IsPowerOfTwoSide(int v)
{
    return v > 0 && (v & (v - 1)) == 0;
}

int NextPowerOfTwo(int v)
{
    int p = 1;
    while (p < v && p < (1 << 30))
        p <<= 1;
    return p;
}

// The sampling settings as stored: "GLTextureSettings" of four fields.
struct StoredTextureSettings
{
    GLTextureSettings* settings;
    DECLARE_SERIALIZE(GLTextureSettings)
};

template<class TransferFunction>
void StoredTextureSettings::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(settings->m_FilterMode, "m_FilterMode");
    transfer.Transfer(settings->m_Aniso, "m_Aniso");
    transfer.Transfer(settings->m_MipBias, "m_MipBias");
    transfer.Transfer(settings->m_WrapMode, "m_WrapMode");
}

// Byte size of a texture's images: the chain with mip maps, else level 0;
// kImageSizeOverflow past 64 bits.
uint64_t ImageBytes(int width, int height, int format, bool mipMaps)
{
    return mipMaps ? CalculateImageMipMapSize(width, height, format) : CalculateImageSize(width, height, format);
}

// Swaps the pixel bytes of a texture read in the other byte order: the
// 16-bit formats in 16-bit units, ARGBFloat in 32-bit units.
void SwapPixelBytes(uint8_t* data, size_t size, int format)
{
    size_t unit = 0;
    if (format == kTexFormatARGB4444 || format == kTexFormatRGB565 || format == kTexFormatRGBA4444)
        unit = 2;
    else if (format == kTexFormatARGBFloat)
        unit = 4;
    if (unit == 0)
        return;
    for (size_t at = 0; at + unit <= size; at += unit)
        std::reverse(data + at, data + at + unit);
}
}

Texture2D::Texture2D(MemLabelId label, ObjectCreationMode mode)
    : Texture(label, mode),
      m_UnscaledTextureID(IsGfxDevice() ? GetGfxDevice().AllocateTextureID() : AllocateGlobalTextureID())
{
}

Texture2D::~Texture2D()
{
    ReleaseTextureData();
}

void Texture2D::CleanupBeforeDelete()
{
    DeleteDeviceTextures();
    if (m_UnscaledTextureID.m_ID != 0 && IsGfxDevice())
        GetGfxDevice().ReleaseTextureID(m_UnscaledTextureID);
    m_UnscaledTextureID = TextureID();
    Texture::CleanupBeforeDelete();
}

void Texture2D::Reset()
{
    Texture::Reset();
    m_TextureSettings.Reset();
}

void Texture2D::LogTextureError(const char* message) const
{
    LogMessage(message, 0, "", __LINE__, kLogModeError, static_cast<int>(GetInstanceID()));
}

MemLabelId Texture2D::PixelLabel() const
{
    return GetMemoryLabel() == kMemTextureCache ? kMemTextureCache : kMemTexture;
}

size_t Texture2D::GetPixelDataSize() const
{
    return m_TexData != nullptr ? m_TexData->GetDataSize() : 0;
}

int Texture2D::GetTextureFormat() const
{
    return m_TexData != nullptr ? m_TexData->GetFormat() : 0;
}

int Texture2D::GetImageCount() const
{
    return m_TexData != nullptr ? m_TexData->GetImageCount() : 0;
}

int Texture2D::CountMipmaps() const
{
    return m_HasMipMap ? CalculateMipCount(m_Width, m_Height, 1) : 1;
}

int Texture2D::GetMipmapCount() const
{
    return m_HasMipMap ? CalculateMipCount(m_GLWidth, m_GLHeight, 1) : 1;
}

void Texture2D::DeleteDeviceTextures()
{
    if (IsGfxDevice())
    {
        if (m_Uploaded)
            GetGfxDevice().DeleteTexture(m_TexID);
        if (m_UnscaledUploaded)
            GetGfxDevice().DeleteTexture(m_UnscaledTextureID);
    }
    m_Uploaded = false;
    m_UnscaledUploaded = false;
}

void Texture2D::ReleaseTextureData()
{
    if (m_TexData != nullptr)
        ThreadSharedObject::Release(m_TexData, PixelLabel());
    m_TexData = nullptr;
    DeleteDeviceTextures();
}

int Texture2D::GetGLSize(int size, bool hasMipMap, int format)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    const int block = GetTextureFormatBlockSize(format);
    int s = (size + block - 1) / block * block;
    if (IsCompressedTextureFormat(format) && caps.npotTextureLevel < 2 && caps.compressedTexturesNeedPowerOfTwo)
        s = NextPowerOfTwo(s);
    const bool keep = hasMipMap ? caps.npotTextureLevel >= 2 : caps.npotTextureLevel >= 1;
    return keep ? s : NextPowerOfTwo(s);
}

bool Texture2D::HasNPOTSupport(bool mipmapped)
{
    const int level = GetGraphicsCaps().npotTextureLevel;
    return mipmapped ? level >= 2 : level >= 1;
}

bool Texture2D::SupportsNPOTUpload() const
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (caps.npotTextureLevel <= 0)
        return false;
    if (caps.npotTextureLevel == 1 && caps.compressedTexturesNeedPowerOfTwo &&
        IsCompressedTextureFormat(GetTextureFormat()))
        return false;
    return HasNPOTSupport(m_HasMipMap);
}

void Texture2D::SetSizesFromData(int width, int height, bool hasMipMap)
{
    m_TextureDimension = kTexDim2D;
    m_Width = width;
    m_Height = height;
    m_HasMipMap = hasMipMap;
    const int format = GetTextureFormat();
    m_GLWidth = GetGLSize(width, hasMipMap, format);
    m_GLHeight = GetGLSize(height, hasMipMap, format);
    SetTexelSize(1.0f / static_cast<float>(std::max(m_GLWidth, 1)), 1.0f / static_cast<float>(std::max(m_GLHeight, 1)));
    m_IsPowerOfTwo = IsPowerOfTwoSide(width) && IsPowerOfTwoSide(height);
    // A restricted device samples non-power-of-two textures only clamped.
    if (!m_IsPowerOfTwo && GetGraphicsCaps().npotTextureLevel == 1 && !hasMipMap)
        m_TextureSettings.m_WrapMode = 1;
}

bool Texture2D::InitTexture(int width, int height, int format, int flags, int imageCount, uint64_t nativeTexture)
{
    if (width < 0 || width > kMaxSide || height < 0 || height > kMaxSide)
    {
        LogTextureError("Texture has out of range width / height");
        return false;
    }
    if (!IsValidTextureFormat(format))
    {
        LogTextureError("TextureFormat is invalid!");
        return false;
    }
    const bool mipMaps = (flags & kMipMapFlag) != 0;
    const uint64_t imageSize = ImageBytes(width, height, format, mipMaps);
    const uint64_t total = CheckedSizeAdd(CheckedSizeMultiply(imageSize, static_cast<uint64_t>(std::max(imageCount, 0))),
                                          static_cast<uint64_t>(GetTextureDataPadding(format)));
    if (total > UINT32_MAX || imageSize > INT32_MAX)
        return false;

    if (nativeTexture != 0)
    {
        if (IsGfxDevice())
            GetGfxDevice().RegisterNativeTexture(m_TexID, nativeTexture);
        flags |= kNoPixelDataFlag;
    }
    if ((flags & kKeepDeviceTextureFlag) != 0)
    {
        if (m_TexData != nullptr)
            ThreadSharedObject::Release(m_TexData, PixelLabel());
        m_TexData = nullptr;
    }
    else
        ReleaseTextureData();
    if ((flags & kNoPixelDataFlag) == 0)
        m_TexData = SharedTextureData::Create(PixelLabel(), width, height, format, static_cast<int>(imageSize),
                                              imageCount, mipMaps, (flags & kDontInitialiseFlag) == 0);
    m_InitFlags = flags;
    SetSizesFromData(width, height, mipMaps);
    if (m_TexData == nullptr)
    {
        // A native texture keeps its format only through the sizes it gives.
        m_GLWidth = GetGLSize(width, mipMaps, format);
        m_GLHeight = GetGLSize(height, mipMaps, format);
    }
    return true;
}

void Texture2D::UnshareTextureData()
{
    if (m_TexData == nullptr || m_TexData->GetRefCount() == 1)
        return;
    SharedTextureData* copy = SharedTextureData::Create(PixelLabel(), m_TexData->GetWidth(), m_TexData->GetHeight(),
                                                        m_TexData->GetFormat(), m_TexData->GetImageSize(),
                                                        m_TexData->GetImageCount(), m_TexData->HasMipMaps(), false);
    std::memcpy(copy->GetData(), m_TexData->GetData(), std::min(copy->GetDataSize(), m_TexData->GetDataSize()));
    ThreadSharedObject::Release(m_TexData, PixelLabel());
    m_TexData = copy;
}

bool Texture2D::GetWritableImage(ImageRef& destination, int imageIndex, int mipLevel)
{
    if (m_TexData == nullptr)
        return false;
    UnshareTextureData();
    return m_TexData->GetImageRef(destination, imageIndex, mipLevel);
}

bool Texture2D::ExtractImage(ImageRef& destination, int imageIndex) const
{
    if (m_TexData == nullptr)
    {
        LogTextureError("Texture is not accessible.");
        return false;
    }
    return m_TexData->ExtractImage(destination, true, imageIndex);
}

void Texture2D::RebuildMipMap()
{
    if (!m_HasMipMap || m_TexData == nullptr)
        return;
    if (IsCompressedTextureFormat(m_TexData->GetFormat()))
    {
        LogTextureError("Rebuilding mipmaps of compressed textures is not supported");
        return;
    }
    UnshareTextureData();
    for (int image = 0; image < m_TexData->GetImageCount(); ++image)
        CreateMipMap(m_TexData->GetData() + static_cast<size_t>(image) * static_cast<size_t>(m_TexData->GetImageSize()),
                     m_Width, m_Height, 1, m_TexData->GetFormat());
}

template<class TransferFunction>
void Texture2D::Transfer(TransferFunction& transfer)
{
    UnshareTextureData();
    Super::Transfer(transfer);
    int32_t width = 0, height = 0, completeImageSize = 0, format = 0, imageCount = 0;
    bool mipMap = false;
    if constexpr (TransferFunction::IsWriting())
        if (m_TexData != nullptr)
        {
            width = m_TexData->GetWidth();
            height = m_TexData->GetHeight();
            completeImageSize = m_TexData->GetImageSize();
            format = m_TexData->GetFormat();
            mipMap = m_TexData->HasMipMaps();
            imageCount = m_TexData->GetImageCount();
        }
    constexpr TransferMetaFlags kNotEditableMask = 0x10;
    transfer.Transfer(width, "m_Width", kNotEditableMask);
    transfer.Transfer(height, "m_Height", kNotEditableMask);
    transfer.Transfer(completeImageSize, "m_CompleteImageSize", kNotEditableMask);
    transfer.Transfer(format, "m_TextureFormat", kHideInEditorMask);
    transfer.Transfer(mipMap, "m_MipMap", kNotEditableMask);
    transfer.Transfer(m_IsReadable, "m_IsReadable");
    transfer.Transfer(m_ReadAllowed, "m_ReadAllowed", kNotEditableMask);
    transfer.Align();
    transfer.Transfer(imageCount, "m_ImageCount", kNotEditableMask);
    transfer.Transfer(m_TextureDimension, "m_TextureDimension", kHideInEditorMask);
    StoredTextureSettings settings{&m_TextureSettings};
    transfer.Transfer(settings, "m_TextureSettings");
    transfer.Transfer(m_UsageMode, "m_LightmapFormat");
    transfer.Transfer(m_ColorSpaceMode, "m_ColorSpace");

    uint32_t stored = 0;
    if constexpr (TransferFunction::IsWriting())
    {
        stored = m_TexData != nullptr ? static_cast<uint32_t>(static_cast<uint64_t>(imageCount) *
                                                              static_cast<uint64_t>(completeImageSize))
                                      : 0;
        transfer.TransferTypeless(&stored, "image data", kHideInEditorMask);
        transfer.TransferTypelessData(stored, m_TexData != nullptr ? m_TexData->GetData() : nullptr);
        return;
    }
    else if constexpr (TransferFunction::IsReading())
    {
        // The stored count is already bounded by the bytes present. The
        // header must describe a block the count holds before anything is
        // allocated: sides 0..16384, a valid format, at least one image, an
        // image size no smaller than size, format and mip flag imply. Images
        // of 0 bytes come one at a time: the count of images bounds the work
        // done per image, so it may not grow without stored bytes.
        transfer.TransferTypeless(&stored, "image data", kHideInEditorMask);
        ReleaseTextureData();
        const uint64_t needed = ImageBytes(width, height, format, mipMap);
        const uint64_t block = static_cast<uint64_t>(std::max(imageCount, 0)) *
                               static_cast<uint64_t>(std::max(completeImageSize, 0));
        const bool valid = width >= 0 && width <= kMaxSide && height >= 0 && height <= kMaxSide &&
                           IsValidTextureFormat(format) && imageCount >= 1 && completeImageSize >= 0 &&
                           (imageCount == 1 || completeImageSize > 0) &&
                           static_cast<uint64_t>(completeImageSize) >= needed && block <= stored &&
                           block + static_cast<uint64_t>(GetTextureDataPadding(format)) <= UINT32_MAX;
        if (!valid)
        {
            if (width != 0 || height != 0 || format != 0 || stored != 0)
                LogMessageFormat(kLogModeError, "", __LINE__, GetInstanceID(),
                                 "Texture2D data is invalid: %dx%d, format %d, %d images of %d bytes, %u bytes stored",
                                 width, height, format, imageCount, completeImageSize, stored);
            transfer.TransferTypelessData(stored, nullptr);
            m_Width = m_Height = m_GLWidth = m_GLHeight = 0;
            m_HasMipMap = false;
            return;
        }
        m_TexData = SharedTextureData::Create(PixelLabel(), width, height, format, completeImageSize, imageCount,
                                              mipMap, true);
        SetSizesFromData(width, height, mipMap);
        if (stored == block)
            transfer.TransferTypelessData(stored, m_TexData->GetData());
        else
        {
            // More bytes than the block: read through a copy, keeping the
            // stream in step, and keep what fits.
            dynamic_array<uint8_t> all(kMemTempAlloc);
            all.resize_uninitialized(stored);
            transfer.TransferTypelessData(stored, all.data());
            std::memcpy(m_TexData->GetData(), all.data(), static_cast<size_t>(block));
        }
        if (foundation_transfer_detail::SwapsStoredBytes(transfer))
            SwapPixelBytes(m_TexData->GetData(), static_cast<size_t>(block), format);
    }
    else
    {
        transfer.TransferTypeless(&stored, "image data", kHideInEditorMask);
        transfer.TransferTypelessData(stored, nullptr);
    }
}
