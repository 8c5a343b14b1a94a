/*
 * Keeps a volume texture's levels in one CPU block and copies them to the device. The block is
 * replaced either by InitTexture, which validates its arguments, or by Transfer, which takes the
 * fields as stored; HoldsItsChain therefore stands before each use that walks the whole chain.
 * m_Uploaded records whether a device texture exists and decides between creating and updating.
 * SparseTexture, also here, serializes only its description and releases its device texture.
 */
#include "Runtime/Textures/Texture3D.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Image/ImageRef.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Textures/TextureSettingsTransfer.h"

IMPLEMENT_REGISTER_CLASS(Texture3D, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(Texture3D)
IMPLEMENT_REGISTER_CLASS(SparseTexture, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(SparseTexture)

namespace
{
constexpr int kMaxVolumeSide = 1024;
constexpr uint32_t kVolumeAlignment = 32;
constexpr uint32_t kVolumeUploadCreate = 0x02;

// In unsigned arithmetic: a stored side of INT_MIN has no predecessor as an
// int (it reads as a power of two here and fails the range checks after).
bool IsPowerOfTwoOrZero(int side)
{
    // Zero passes, since 0 & 0xFFFFFFFF is 0. 64 & 63 is 0 as well, while 6 & 5 leaves 4 and
    // fails.
    const uint32_t u = static_cast<uint32_t>(side);
    return (u & (u - 1)) == 0;
}

// Bytes of the chain of levels, in 64 bits (the sum cannot pass them for
// sides up to 2^31).
uint64_t ChainBytes(int width, int height, int depth, int format, int levels)
{
    // A negative pixel size counts as 0 rather than wrapping to a huge unsigned value. At 4 bytes
    // per pixel, 4x4x1 with 3 levels sums to 64 + 16 + 4 = 84.
    const uint64_t bpp = static_cast<uint64_t>(std::max(GetBytesPerPixel(format), 0));
    uint64_t size = 0;
    for (int i = 0; i < levels; ++i)
        size += bpp * static_cast<uint64_t>(std::max(1, width >> i)) *
                static_cast<uint64_t>(std::max(1, height >> i)) * static_cast<uint64_t>(std::max(1, depth >> i));
    return size;
}

// May return null, which both callers handle. The block is released by FreePixels under the same
// memory label.
uint8_t* AllocatePixels(uint64_t bytes)
{
    return static_cast<uint8_t*>(ORVEX_MALLOC_ALIGNED(kMemTexture, static_cast<size_t>(bytes), kVolumeAlignment));
}
}

Texture3D::Texture3D(MemLabelId label, ObjectCreationMode mode) : Texture(label, mode)
{
}

// CleanupBeforeDelete may have released the device texture already; m_Uploaded is then false and
// the second call does nothing.
Texture3D::~Texture3D()
{
    FreePixels();
    DeleteDeviceTexture();
}

// Pointer and count are cleared together, so no stale size outlives its block.
void Texture3D::FreePixels()
{
    ORVEX_FREE(kMemTexture, m_Data);
    m_Data = nullptr;
    m_DataSize = 0;
}

void Texture3D::CleanupBeforeDelete()
{
    DeleteDeviceTexture();
    Texture::CleanupBeforeDelete();
}

void Texture3D::OnAfterLoad(int mode)
{
    Texture::OnAfterLoad(mode);
    if ((mode & ~0x04) == 0 && m_Data == nullptr)
        return;
    UploadTexture(false);
}

void Texture3D::Reset()
{
    Texture::Reset();
    m_TextureSettings.Reset();
}

int Texture3D::GetMipmapCount() const
{
    return m_MipMap ? CalculateMipCount(m_Width, m_Height, m_Depth) : 1;
}

// Repeats InitTexture's limits on the members, because Transfer fills them without checks. 0 means
// the description is unusable. A side of 0 passes and is counted as 1 by ChainBytes.
uint64_t Texture3D::GetExpectedDataSize() const
{
    if (!IsPowerOfTwoOrZero(m_Width) || !IsPowerOfTwoOrZero(m_Height) || !IsPowerOfTwoOrZero(m_Depth) ||
        m_Width < 0 || m_Width > kMaxVolumeSide || m_Height < 0 || m_Height > kMaxVolumeSide || m_Depth < 0 ||
        m_Depth > kMaxVolumeSide || m_Format > kTexFormatR16 || !IsValidTextureFormat(m_Format))
        return 0;
    return ChainBytes(m_Width, m_Height, m_Depth, m_Format, GetMipmapCount());
}

// A block larger than the chain is accepted; a short one, or an unusable description, is logged
// and refused.
bool Texture3D::HoldsItsChain() const
{
    const uint64_t expected = GetExpectedDataSize();
    if (expected != 0 && expected <= m_DataSize)
        return true;
    LogMessageFormat(kLogModeError, "", __LINE__, GetInstanceID(),
                     "Texture3D data does not hold its volume: %dx%dx%d, format %d, %u bytes", m_Width, m_Height,
                     m_Depth, m_Format, m_DataSize);
    return false;
}

// Sets up a new volume without uploading it. Every check and the allocation come before the first
// member changes, so a failed call leaves the previous volume intact.
bool Texture3D::InitTexture(int width, int height, int depth, int format, bool mipMap)
{
    // Logs and yields false, letting each check below report and leave in one statement.
    auto refuse = [this](const char* message) {
        LogMessage(message, 0, "", __LINE__, kLogModeError, static_cast<int>(GetInstanceID()));
        return false;
    };
    if (!IsPowerOfTwoOrZero(width) || !IsPowerOfTwoOrZero(height) || !IsPowerOfTwoOrZero(depth))
        return refuse("Texture3D has non-power of two size");
    if (format > kTexFormatR16 || !IsValidTextureFormat(format))
        return refuse("Invalid texture format for Texture3D");
    // The cast turns a negative width into a large unsigned value, so one comparison covers both
    // ends.
    if (static_cast<unsigned>(width) > kMaxVolumeSide || height < 0 || height > kMaxVolumeSide || depth < 0 ||
        depth > kMaxVolumeSide)
        return refuse("Texture3D has out of range width / height / depth");

    // 1024^3 RGBA32 is 4 GiB: 0 in a 32-bit sum. The chain and its spare
    // pixel must fit the 32-bit byte count.
    const int levels = mipMap ? CalculateMipCount(width, height, depth) : 1;
    const uint64_t size = ChainBytes(width, height, depth, format, levels);
    const uint64_t spare = static_cast<uint64_t>(GetBytesPerPixel(format));
    if (size + spare > UINT32_MAX)
        return refuse("Texture3D is too large");
    uint8_t* data = AllocatePixels(size + spare);
    if (data == nullptr)
        return false;
    // Gives the new texels a fixed pattern instead of leftover memory; real pixels still have to
    // be written before UpdateImageData.
    std::memset(data, 0xCD, static_cast<size_t>(size + spare));

    m_Width = width;
    m_Height = height;
    m_Depth = depth;
    m_Format = format;
    m_MipMap = mipMap;
    FreePixels();
    // Also clears m_Uploaded, so the next upload creates a device texture with the new size and
    // format instead of updating the old one.
    DeleteDeviceTexture();
    m_Data = data;
    // The spare pixel is allocated but not counted, which keeps it out of uploads and serialized
    // data.
    m_DataSize = static_cast<uint32_t>(size);
    SetTexelSize(1.0f / static_cast<float>(width), 1.0f / static_cast<float>(height));
    return true;
}

void Texture3D::UpdateImageData(bool rebuildMipMaps)
{
    // Rebuilding comes first so that the upload carries the new levels.
    if (rebuildMipMaps)
        RebuildMipMap();
    UploadTexture(false);
}

void Texture3D::RebuildMipMap()
{
    if (!m_MipMap || m_Data == nullptr)
        return;
    if (IsCompressedTextureFormat(m_Format))
    {
        LogMessage("Rebuilding mipmaps of compressed textures is not supported", 0, "", __LINE__, kLogModeError,
                   static_cast<int>(GetInstanceID()));
        return;
    }
    // CreateMipMap receives no byte count, so a block too short for its levels has to be stopped
    // here.
    if (!HoldsItsChain())
        return;
    CreateMipMap(m_Data, m_Width, m_Height, m_Depth, m_Format);
}

// Sends the whole chain to the device. force asks for creation even when a device texture already
// exists; otherwise that happens on the first upload or after DeleteDeviceTexture.
void Texture3D::UploadTexture(bool force)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr || !GetGraphicsCaps().has3DTextures)
        return;
    // Nothing to hand over, or bytes that do not hold what the device would
    // read: no upload (the second is logged).
    if (m_Data == nullptr || !HoldsItsChain())
        return;
    const uint32_t flags = force || !m_Uploaded ? kVolumeUploadCreate : 0;
    device->UploadTexture3D(m_TexID, m_Data, m_DataSize, m_Width, m_Height, m_Depth, m_Format, GetMipmapCount(),
                            flags);
    TextureIdMapInsert(m_TexID, this);
    ApplySettings();
    device->SetTextureName(m_TexID, GetName());
    m_Uploaded = true;
}

// The flag is cleared even when the device is already gone, so later calls return at once.
void Texture3D::DeleteDeviceTexture()
{
    if (!m_Uploaded)
        return;
    if (GfxDevice* device = GetGfxDevicePtr())
        device->DeleteTexture(m_TexID);
    m_Uploaded = false;
}

// Draws the first depth slice, scaled to the destination's size; the second parameter is ignored.
// Only that slice has to be present, so a block with a truncated chain can still give an image. At
// 64x64 with 4 bytes per pixel it needs 16384 bytes.
bool Texture3D::ExtractImage(ImageRef& destination, int) const
{
    if (m_Data == nullptr)
        return false;
    const uint64_t slice = static_cast<uint64_t>(std::max(GetBytesPerPixel(m_Format), 0)) *
                           static_cast<uint64_t>(std::max(m_Width, 0)) * static_cast<uint64_t>(std::max(m_Height, 0));
    // The first slice must lie within the bytes (a damaged file may say
    // otherwise).
    if (GetExpectedDataSize() == 0 || slice > m_DataSize)
        return false;
    const ImageRef source(m_Width, m_Height, m_Width * GetBytesPerPixel(m_Format), m_Format, m_Data);
    destination.BlitImage(source, ImageBlitMode::BilinearScale);
    return true;
}

// One body serves writing, reading and the remaining transfer kinds, so the order of the calls is
// the stored layout. Reading does not upload; OnAfterLoad does that later.
template<class TransferFunction>
void Texture3D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    constexpr TransferMetaFlags kNotEditableMask = 0x10;
    transfer.Transfer(m_Width, "m_Width", kNotEditableMask);
    transfer.Transfer(m_Height, "m_Height", kNotEditableMask);
    transfer.Transfer(m_Depth, "m_Depth", kNotEditableMask);
    transfer.Transfer(m_Format, "m_Format");
    transfer.Transfer(m_MipMap, "m_MipMap", kNotEditableMask);
    transfer.Align();
    transfer.Transfer(m_DataSize, "m_DataSize", kNotEditableMask);
    StoredTextureSettings settings{&m_TextureSettings};
    transfer.Transfer(settings, "m_TextureSettings");

    // A volume without a block announces zero bytes, whatever m_DataSize says.
    uint32_t stored = m_Data != nullptr ? m_DataSize : 0;
    if constexpr (TransferFunction::IsWriting())
    {
        transfer.TransferTypeless(&stored, "image data", kHideInEditorMask);
        transfer.TransferTypelessData(stored, m_Data);
    }
    else if constexpr (TransferFunction::IsReading())
    {
        // The reader refuses a count beyond the bytes left (it reads 0), so
        // nothing is allocated for bytes that are not there.
        transfer.TransferTypeless(&stored, "image data", kHideInEditorMask);
        // FreePixels zeroes the m_DataSize just read; the count stored with the image data
        // replaces it below. The format has to be read by now, as the spare pixel's size depends
        // on it.
        FreePixels();
        DeleteDeviceTexture();
        const uint64_t spare = static_cast<uint64_t>(std::max(GetBytesPerPixel(m_Format), 0));
        m_Data = AllocatePixels(static_cast<uint64_t>(stored) + spare);
        // If the allocation fails the size stays 0, so pointer and count still agree.
        m_DataSize = m_Data != nullptr ? stored : 0;
        SetTexelSize(1.0f / static_cast<float>(m_Width), 1.0f / static_cast<float>(m_Height));
        transfer.TransferTypelessData(stored, m_Data);
    }
    else
    {
        transfer.TransferTypeless(&stored, "image data", kHideInEditorMask);
        transfer.TransferTypelessData(stored, nullptr);
    }
}

// ---- SparseTexture

SparseTexture::SparseTexture(MemLabelId label, ObjectCreationMode mode) : Texture(label, mode)
{
}

SparseTexture::~SparseTexture()
{
    DeleteDeviceTexture();
}

// Releases the device texture before the base class cleans up; the destructor's repeat then finds
// m_Uploaded false.
void SparseTexture::CleanupBeforeDelete()
{
    DeleteDeviceTexture();
    Texture::CleanupBeforeDelete();
}

void SparseTexture::DeleteDeviceTexture()
{
    if (!m_Uploaded)
        return;
    if (GfxDevice* device = GetGfxDevicePtr())
        device->DeleteTexture(m_TexID);
    m_Uploaded = false;
}

// Stores the description and sampling settings but no pixel bytes.
template<class TransferFunction>
void SparseTexture::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Width, "m_Width");
    transfer.Transfer(m_Height, "m_Height");
    transfer.Transfer(m_MipCount, "m_MipCount");
    transfer.Transfer(m_Format, "m_Format");
    // The stored name differs from the member's. Changing the string would change the serialized
    // field, while renaming the member would not.
    transfer.Transfer(m_ColorSpaceMode, "m_ColorSpace");
    StoredTextureSettings settings{&m_TextureSettings};
    transfer.Transfer(settings, "m_TextureSettings");
}
