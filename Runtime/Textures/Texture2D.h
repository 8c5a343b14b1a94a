#pragma once
#include <cstdint>

#include "Runtime/Graphics/Texture.h"

class ImageRef;
class SharedTextureData;

// The two-dimensional texture asset: pixels on the CPU side in a shared,
// reference-counted block (copied before any write while an upload or a
// prepared copy still holds it), on the device in up to two textures (the
// main one at the device size and a 1:1 copy padded to it). Main thread,
// save the transfers of a background load.
class Texture2D : public Texture
{
    REGISTER_DERIVED_CLASS(Texture2D, Texture, 28)
    DECLARE_OBJECT_SERIALIZE()
public:
    // InitTexture flags.
    enum
    {
        kMipMapFlag = 0x01,
        kUploadFlag = 0x08,          // handed to the device as upload flag 0x04
        kDontInitialiseFlag = 0x10,  // new pixels left unset, not 0xCD
        kKeepDeviceTextureFlag = 0x20,
        kNoPixelDataFlag = 0x40,     // a native device texture
    };
    // Largest side a texture may have.
    static constexpr int kMaxSide = 16384;

    Texture2D(MemLabelId label, ObjectCreationMode mode);
    ~Texture2D() override;

    void CleanupBeforeDelete() override;
    void Reset() override;
    size_t GetRuntimeMemorySize() const override { return 192; }

    TextureDimension GetDimension() const override { return static_cast<TextureDimension>(m_TextureDimension); }
    size_t GetPixelDataSize() const override;
    int GetDataWidth() const override { return m_Width; }
    int GetDataHeight() const override { return m_Height; }
    bool HasMipMap() const override { return m_HasMipMap; }
    int CountMipmaps() const override;
    int GetGLWidth() const { return m_GLWidth; }
    int GetGLHeight() const { return m_GLHeight; }
    // Levels of the main device texture.
    int GetMipmapCount() const;
    TextureID GetUnscaledTextureID() const { return m_UnscaledUploaded ? m_UnscaledTextureID : m_TexID; }
    bool IsPowerOfTwo() const { return m_IsPowerOfTwo; }
    bool IsReadable() const { return m_IsReadable; }
    void SetIsReadable(bool readable) { m_IsReadable = readable; }
    int GetInitFlags() const { return m_InitFlags; }
    int GetTextureFormat() const;
    int GetImageCount() const;
    bool IsUploaded() const { return m_Uploaded; }

    // Gives the texture new pixel data of the size and format (imageCount
    // images). False, with the texture unchanged, for a side outside
    // 0..16384, an invalid format (both logged with the instance ID) or a
    // size that passes 32 bits (silently). A native texture is registered
    // with the device and the texture keeps no pixels.
    bool InitTexture(int width, int height, int format, int flags = 0, int imageCount = 1,
                     uint64_t nativeTexture = 0);

    // Copy-on-write: makes the pixel data this texture's own when anything
    // else still holds it.
    void UnshareTextureData();
    // A writable view of one level of one image; false without pixel data or
    // for a compressed format.
    bool GetWritableImage(ImageRef& destination, int imageIndex, int mipLevel);
    // The closest level into the destination, scaled bilinearly (compressed
    // levels decoded first); "Texture is not accessible." without pixels.
    bool ExtractImage(ImageRef& destination, int imageIndex = 0) const;
    // Lower levels again from level 0; compressed formats are refused with a
    // logged error.
    void RebuildMipMap();
    // Drops the pixel data and deletes the device textures.
    void ReleaseTextureData();

    bool SupportsNPOTUpload() const;
    static bool HasNPOTSupport(bool mipmapped);
    // The device side for a data side by the device's non-power-of-two
    // support and the format's block size.
    static int GetGLSize(int size, bool hasMipMap, int format);

    SharedTextureData* GetTextureData() const { return m_TexData; }

private:
    void DeleteDeviceTextures();
    void SetSizesFromData(int width, int height, bool hasMipMap);
    MemLabelId PixelLabel() const;
    void LogTextureError(const char* message) const;

    SharedTextureData* m_TexData = nullptr;
    int m_TextureDimension = 0;
    int m_Width = 0;
    int m_Height = 0;
    int m_GLWidth = 0;
    int m_GLHeight = 0;
    int m_InitFlags = 0;
    bool m_HasMipMap = false;
    bool m_IsPowerOfTwo = true;
    bool m_Uploaded = false;
    bool m_UnscaledUploaded = false;
    bool m_IsReadable = true;
    bool m_ReadAllowed = true;
    TextureID m_UnscaledTextureID;
};

// Puts the texture classes in place of their placeholders; call before the
// engine registers its classes.
void RegisterTextureClasses();
