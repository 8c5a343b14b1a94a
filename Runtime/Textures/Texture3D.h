#pragma once
#include <cstdint>

#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Textures/Texture.h"

// A volume texture: one CPU-side block holds the whole mip chain (level 0
// first, each level its depth slices of rows, no gaps), uploaded as one
// device volume texture when the device has them. Made from files and by
// engine code, which fills the block in place between InitTexture and
// UpdateImageData. Main thread, save the transfers of a background load.
class Texture3D : public Texture
{
    REGISTER_DERIVED_CLASS(Texture3D, Texture, 117)
    DECLARE_OBJECT_SERIALIZE()
public:
    Texture3D(MemLabelId label, ObjectCreationMode mode);
    ~Texture3D() override;

    void CleanupBeforeDelete() override;
    // Uploads unless the mode (bit 0x04 aside) is 0 and there are no pixels.
    void OnAfterLoad(int mode) override;
    void Reset() override;
    size_t GetRuntimeMemorySize() const override { return m_DataSize; }

    TextureDimension GetDimension() const override { return kTexDim3D; }
    size_t GetPixelDataSize() const override { return m_DataSize; }
    // The first slice of level 0, scaled bilinearly; the index is not used.
    bool ExtractImage(ImageRef& destination, int imageIndex = 0) const override;
    int GetDataWidth() const override { return m_Width; }
    int GetDataHeight() const override { return m_Height; }
    bool HasMipMap() const override { return m_MipMap; }
    int CountMipmaps() const override { return GetMipmapCount(); }
    int GetMipmapCount() const override;
    void UnloadFromGfxDevice(bool forceUnloadAll) override { DeleteDeviceTexture(); }
    void UploadToGfxDevice() override { UploadTexture(true); }

    // Sides powers of two (0 passes) up to 1024, formats 1 to 9. Each
    // refusal is logged with the instance ID and leaves the texture as it
    // was; so is a chain whose size passes 32 bits. The new bytes are 0xCD.
    bool InitTexture(int width, int height, int depth, int format, bool mipMap);
    // RebuildMipMap when asked (whether or not it worked), then the upload.
    void UpdateImageData(bool rebuildMipMaps);
    // Lower levels again from level 0 (slices averaged in pairs); refused for
    // compressed formats.
    void RebuildMipMap();
    // The whole chain to the device (creating it with force or the first
    // time); nothing on a device without volume textures.
    void UploadTexture(bool force);
    void DeleteDeviceTexture();

    uint8_t* GetImageDataPointer() { return m_Data; }
    const uint8_t* GetImageDataPointer() const { return m_Data; }
    uint32_t GetDataSize() const { return m_DataSize; }
    int GetDepth() const { return m_Depth; }
    int GetTextureFormat() const { return m_Format; }
    bool IsUploaded() const { return m_Uploaded; }
    // Bytes that the sizes, format and mip flag describe; 0 when they do not
    // describe a volume InitTexture would make.
    uint64_t GetExpectedDataSize() const;

private:
    // Whether the bytes hold the chain the fields describe; logs an error
    // with the instance ID when they do not (a damaged file).
    bool HoldsItsChain() const;
    void FreePixels();

    int32_t m_Width = 0;
    int32_t m_Height = 0;
    int32_t m_Depth = 0;
    int32_t m_Format = kTexFormatARGB32;
    uint8_t* m_Data = nullptr;
    uint32_t m_DataSize = 0;
    bool m_MipMap = false;
    bool m_Uploaded = false;
};

// A stored description of a large texture (size, levels, format, colour
// space, sampling): no pixels and no device storage in this system.
class SparseTexture : public Texture
{
    REGISTER_DERIVED_CLASS(SparseTexture, Texture, 171)
    DECLARE_OBJECT_SERIALIZE()
public:
    SparseTexture(MemLabelId label, ObjectCreationMode mode);
    ~SparseTexture() override;

    void CleanupBeforeDelete() override;
    TextureDimension GetDimension() const override { return kTexDim2D; }
    int GetDataWidth() const override { return m_Width; }
    int GetDataHeight() const override { return m_Height; }
    bool HasMipMap() const override { return m_MipCount > 1; }
    int GetMipmapCount() const override { return m_MipCount; }
    int CountMipmaps() const override { return m_MipCount; }
    void UnloadFromGfxDevice(bool forceUnloadAll) override { DeleteDeviceTexture(); }
    void UploadToGfxDevice() override {}
    void DeleteDeviceTexture();
    int GetTextureFormat() const { return m_Format; }

private:
    int32_t m_Width = 0;
    int32_t m_Height = 0;
    int32_t m_MipCount = 1;
    int32_t m_Format = kTexFormatARGB32;
    bool m_Uploaded = false;
};
