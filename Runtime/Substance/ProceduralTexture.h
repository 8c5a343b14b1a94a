#pragma once
#include <cstdint>
#include <vector>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Textures/Texture.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Utilities/dynamic_array.h"

class ProceduralMaterial;
struct SubstanceOutputImage;

// Width, height, mip levels and format of a procedural texture's stored pixels.
struct TextureParameters
{
    int32_t width = 0;
    int32_t height = 0;
    int32_t mipLevels = 0;
    int32_t textureFormat = 60;
    DECLARE_SERIALIZE(TextureParameters)
};

// One output texture of a procedural material: it shows the pixels stored
// with the asset, or once generated the material's output, or until then a
// 1x1 opaque blue placeholder. Main thread, save OnAfterLoadThreaded (the
// loader) and CleanupBeforeDelete (the destroying thread).
class ProceduralTexture : public Texture
{
    REGISTER_DERIVED_CLASS(ProceduralTexture, Texture, 186)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum DataState
    {
        kDataNone = 0,
        kDataPlaceholder = 1,
        kDataStored = 3,
        kDataGenerated = 4,
    };
    // Run-time flags.
    enum
    {
        kFlagUploaded = 0x2,
        kFlagRebindMaterial = 0x4,
    };

    ProceduralTexture(MemLabelId label, ObjectCreationMode mode);
    ~ProceduralTexture() override;

    void CleanupBeforeDelete() override;
    void OnAfterLoad(int mode) override;
    // Derives the texture format (the loader).
    void OnAfterLoadThreaded() override;

    TextureDimension GetDimension() const override { return kTexDim2D; }
    bool ExtractImage(ImageRef& destination, int imageIndex = 0) const override;
    int GetDataWidth() const override { return m_GeneratedWidth; }
    int GetDataHeight() const override { return m_GeneratedHeight; }
    bool HasMipMap() const override { return m_GeneratedMipCount != 1; }
    int GetMipmapCount() const override { return m_GeneratedMipCount; }
    void UnloadFromGfxDevice(bool forceUnloadAll) override;
    void UploadToGfxDevice() override;

    // A finished output (SubstanceSystem::Update); its mip count 0 is
    // replaced by the full chain's.
    void UploadGenerated(SubstanceOutputImage& output);
    // What every upload of one Update step reads, looked up once for them all:
    // none of it changes while the main thread integrates.
    struct UploadContext
    {
        int activeColorSpace;
        int masterTextureLimit;
        Texture2DUploadTarget target;  // the device (or none) and its maximum side
        static UploadContext Current();
    };
    void UploadGenerated(SubstanceOutputImage& output, const UploadContext& context);
    ProceduralTexture* CreateCopy(ProceduralMaterial* material);
    void SetMaterialIfUnset(ProceduralMaterial* material)
    {
        if (m_Material == nullptr)
            m_Material = material;
    }
    ProceduralMaterial* GetMaterial() const { return m_Material; }
    // The materials whose texture list holds this texture (its own, and its
    // clones until they generate textures of their own). Whichever of a
    // texture and such a material is deleted first lets go of the other, so
    // neither is left with a pointer to freed memory.
    void AddPinningMaterial(ProceduralMaterial* material);
    // Forgets the material, as this texture's material too.
    void RemovePinningMaterial(const ProceduralMaterial* material);
    PPtr<ProceduralMaterial> GetMaterialReference() const { return m_SubstanceMaterial; }
    void SetMaterialReference(PPtr<ProceduralMaterial> material) { m_SubstanceMaterial = material; }
    void SetLinkedUID(uint32_t uid) { m_SubstanceTextureUID = (m_SubstanceTextureUID & ~0xFFFFFFFFull) | uid; }
    uint32_t GetLinkedUID() const { return static_cast<uint32_t>(m_SubstanceTextureUID); }
    uint32_t GetPackageUID() const { return static_cast<uint32_t>(m_SubstanceTextureUID >> 32); }
    uint64_t GetSubstanceTextureUID() const { return m_SubstanceTextureUID; }
    void SetSubstanceTextureUID(uint64_t uid) { m_SubstanceTextureUID = uid; }
    uint64_t GetAlphaSourceUID() const { return m_AlphaSourceUID; }
    void SetAlphaSourceUID(uint64_t uid) { m_AlphaSourceUID = uid; }
    uint32_t GetShuffleSourceUID() const { return m_ShuffleSourceUID; }
    void SetShuffleSourceUID(uint32_t uid) { m_ShuffleSourceUID = uid; }
    int GetType() const { return m_Type; }
    void SetType(int type) { m_Type = type; }
    int GetAlphaSource() const { return m_AlphaSource; }
    void SetAlphaSource(int source) { m_AlphaSource = source; }
    bool GetAlphaSourceIsGrayscale() const { return m_AlphaSourceIsGrayscale; }
    void SetAlphaSourceIsGrayscale(bool v) { m_AlphaSourceIsGrayscale = v; }
    bool GetAlphaSourceIsInverted() const { return m_AlphaSourceIsInverted; }
    void SetAlphaSourceIsInverted(bool v) { m_AlphaSourceIsInverted = v; }
    int GetMipmaps() const { return m_Mipmaps; }
    void SetMipmaps(int mips) { m_Mipmaps = mips; }
    int GetFormat() const { return m_Format; }
    // The output format code 0-3 (another becomes 0) and the texture format.
    void SetFormat(int format);
    int GetTextureFormat() const { return m_TextureFormat; }
    int GetDataState() const { return m_DataState; }
    uint32_t GetRuntimeFlags() const { return m_RuntimeFlags; }
    int GetGeneratedFormat() const { return m_GeneratedFormat; }
    void ResetGeneratedState();
    TextureID GetSourceTextureID() const { return m_SourceTextureID; }

    dynamic_array<uint8_t>& GetBakedData() { return m_BakedData; }
    TextureParameters& GetBakedParameters() { return m_BakedParameters; }
    // The stored copy into width x height RGBA32 pixels (the stored size);
    // false with a warning for an output that is not RAW or a material that
    // is not readable, silently without a usable copy.
    bool CopyReadablePixels(uint8_t* destination, int width, int height) const;

private:
    void Unload();
    void UploadStoredData();
    void UploadPlaceholder();
    void DeriveTextureFormat();
    void RebindMaterialProperties();
    TextureColorSpace ColorSpaceArgument() const;
    TextureColorSpace ColorSpaceArgument(int activeColorSpace) const;

    PPtr<ProceduralMaterial> m_SubstanceMaterial;
    ProceduralMaterial* m_Material = nullptr;
    std::vector<ProceduralMaterial*> m_PinningMaterials;
    uint64_t m_SubstanceTextureUID = 0;
    uint32_t m_ShuffleSourceUID = 0;
    int32_t m_Type = 0;
    int32_t m_AlphaSource = 0;
    uint64_t m_AlphaSourceUID = 0;
    bool m_AlphaSourceIsGrayscale = true;
    bool m_AlphaSourceIsInverted = false;
    int32_t m_Mipmaps = 0;
    uint32_t m_RuntimeFlags = 0;
    int32_t m_DataState = kDataNone;
    int32_t m_Format = 0;
    int32_t m_TextureFormat = 0;
    int32_t m_GeneratedWidth = 0;
    int32_t m_GeneratedHeight = 0;
    int32_t m_GeneratedMipCount = 0;
    int32_t m_GeneratedFormat = 60;
    // The chain bytes of the last generated upload at those sides, levels and
    // format (0: none, or the stored data was uploaded since).
    uint64_t m_GeneratedSize = 0;
    dynamic_array<uint8_t> m_BakedData;
    TextureParameters m_BakedParameters;
    TextureID m_SourceTextureID;
};

// The texture format of an output format code: 0 PVRTC_RGBA4, 2 PVRTC_RGB4,
// any other RGBA32.
int GetProceduralOutputFormat(int formatCode);
