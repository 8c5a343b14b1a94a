/*
 * Stores a cube texture as a 2D texture with six images, one square face after another, and leaves
 * allocation to the base class. Creation fixes the image count at six; uploading and mipmap
 * rebuilding both step through the data one image size per face, so they depend on that count and
 * check it first. Both also unshare the pixel data before they take a pointer into it.
 */
#include "Runtime/Textures/Cubemap.h"

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Image/ImageRef.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Textures/SharedTextureData.h"

IMPLEMENT_REGISTER_CLASS(Cubemap, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(Cubemap)

namespace
{
constexpr int kCubeFaceCount = 6;

bool IsPowerOfTwoFace(int side)
{
    // A power of two has one bit set, so clearing the lowest set bit leaves nothing: 8 & 7 is 0,
    // while 6 & 5 is 4. Zero would pass the mask alone, hence the sign test.
    return side > 0 && (side & (side - 1)) == 0;
}
}

Cubemap::Cubemap(MemLabelId label, ObjectCreationMode mode) : Texture2D(label, mode), m_SourceTextures(label)
{
    m_SourceTextures.resize_initialized(kCubeFaceCount);
}

bool Cubemap::InitTexture(int width, int height, int format, int flags, int, uint64_t nativeTexture)
{
    // Sizes are tested before squareness: 6 x 6 fails here, 8 x 4 passes and fails the next test.
    if (!IsPowerOfTwoFace(width) || !IsPowerOfTwoFace(height))
    {
        LogTextureError("Texture has non-power of two size");
        return false;
    }
    if (width != height)
    {
        LogTextureError("Cubemap faces must be square");
        return false;
    }
    return Texture2D::InitTexture(width, width, format, flags, kCubeFaceCount, nativeTexture);
}

void Cubemap::UploadTexture(bool forceFullUpload)
{
    if (GetGLWidth() != GetGLHeight() || GetTextureData() == nullptr || GetImageCount() != kCubeFaceCount)
        ORVEX_LOG_ERROR("GetGLWidth() != GetGLHeight() || GetImageCount() != 6");
    // Fewer faces than six: the device would read faces past the data.
    if (GetTextureData() != nullptr && GetImageCount() < kCubeFaceCount)
        return;
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    UnshareTextureData();
    // Fetched after unsharing, since that can put another data object in place.
    SharedTextureData* data = GetTextureData();
    const uint8_t* bytes = data != nullptr ? data->GetData() : nullptr;
    const size_t faceSize = data != nullptr ? static_cast<size_t>(data->GetImageSize()) : 0;
    const int format = data != nullptr ? data->GetFormat() : kTexFormatARGB32;
    // The device gives the reference back after the upload.
    if (data != nullptr)
        data->AddRef();
    const uint32_t flags = forceFullUpload || !IsUploaded() ? 3u : 1u;
    const TextureColorSpace colorSpace = GetSamplingColorSpace();
    device->UploadTextureCube(m_TexID, bytes, faceSize * kCubeFaceCount, faceSize, GetGLWidth(), format,
                              GetMipmapCount(), flags, colorSpace);
    if (data != nullptr)
        device->ReleaseSharedTextureData(data);
    TextureIdMapInsert(m_TexID, this);
    // Set before the settings are applied so that clamping reaches the device, whatever wrap mode
    // the texture had.
    m_TextureSettings.m_WrapMode = kTexWrapClamp;
    ApplySettings();
    SetUploaded(true);
    device->SetTextureName(m_TexID, GetName());
    if (!IsReadable())
        DropPixelData();
}

void Cubemap::RebuildMipMap()
{
    if (!HasMipMap())
        return;
    SharedTextureData* data = GetTextureData();
    if (data != nullptr && IsCompressedTextureFormat(data->GetFormat()))
    {
        LogTextureError("Rebuilding mipmaps of compressed textures is not supported");
        return;
    }
    if (data == nullptr || data->GetImageCount() != kCubeFaceCount)
    {
        LogTextureError("Cubemap must have 6 faces");
        return;
    }
    // Mipmaps are written in place, so the data must belong to this texture alone; the pointer
    // fetched earlier may be stale afterwards.
    UnshareTextureData();
    data = GetTextureData();
    // With an image size of 1000 bytes, face 2 starts at byte 2000. Multiplying as size_t keeps
    // large faces from overflowing an int.
    for (int face = 0; face < kCubeFaceCount; ++face)
        CreateMipMap(data->GetData() + static_cast<size_t>(face) * static_cast<size_t>(data->GetImageSize()),
                     GetDataWidth(), GetDataWidth(), 1, data->GetFormat());
}

template<class TransferFunction>
void Cubemap::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_SourceTextures, "m_SourceTextures");
    transfer.Align();
}
