/*
 * Keeps one device texture filled from one of three sources and records in m_DataState which one
 * it shows. After loading, OnAfterLoad uploads the serialized pixels if there are some, otherwise
 * a placeholder; UploadGenerated later replaces either with a material's output. Each upload sets
 * kFlagUploaded, which tells Unload that there is a device texture to delete. UploadGenerated
 * compares the generated sides, levels and format with the next output to choose between refilling
 * and recreating the texture. CopyReadablePixels and ExtractImage read the CPU copy in
 * m_BakedData, not the device.
 */
#include "Runtime/Substance/ProceduralTexture.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Image/ImageRef.h"
#include "Runtime/Image/PixelImage.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/TexEnv.h"
#include "Runtime/Substance/ProceduralMaterial.h"
#include "Runtime/Substance/SubstanceSystem.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/Texture2DUpload.h"
#include "Runtime/Textures/TextureSettingsTransfer.h"

IMPLEMENT_REGISTER_CLASS(ProceduralTexture, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(ProceduralTexture)

namespace
{
// Create goes with an upload that follows Unload, Reuse with one that refills a texture of
// unchanged sides, levels and format.
constexpr uint32_t kUploadFlagsPlaceholder = 1;
constexpr uint32_t kUploadFlagsCreate = 2;
constexpr uint32_t kUploadFlagsReuse = 0;
// Matches the initial value of m_GeneratedFormat and of TextureParameters::textureFormat.
constexpr int kNoFormat = 60;
}

// Codes 1 and 3 both end at RGBA32, so the texture format alone does not tell which code was set;
// CopyReadablePixels therefore tests the code itself.
int GetProceduralOutputFormat(int formatCode)
{
    if (formatCode == 0)
        return kTexFormatPVRTC_RGBA4;
    if (formatCode == 2)
        return kTexFormatPVRTC_RGB4;
    return kTexFormatRGBA32;
}

template<class TransferFunction>
void TextureParameters::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(width, "width");
    transfer.Transfer(height, "height");
    transfer.Transfer(mipLevels, "mipLevels");
    transfer.Transfer(textureFormat, "textureFormat");
}

ProceduralTexture::ProceduralTexture(MemLabelId label, ObjectCreationMode mode)
    : Texture(label, mode), m_BakedData(kMemTexture)
{
}

ProceduralTexture::~ProceduralTexture() = default;

// The strings are the stored field names and several differ from their members: m_UsageMode is
// stored as "m_LightmapFormat", m_ColorSpaceMode as "m_ColorSpace". Renaming a string or
// reordering the calls changes the stored form. The generated values, run-time flags and data
// state are not stored.
template<class TransferFunction>
void ProceduralTexture::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_SubstanceMaterial, "m_SubstanceMaterial");
    transfer.Transfer(m_SubstanceTextureUID, "m_SubstanceTextureUID");
    transfer.Transfer(m_Type, "Type");
    transfer.Transfer(m_AlphaSource, "AlphaSource");
    transfer.Transfer(m_AlphaSourceUID, "m_AlphaSourceUID");
    transfer.Transfer(m_AlphaSourceIsGrayscale, "AlphaSourceIsGrayscale");
    // A bool takes a single byte, so the stream is padded before the next field.
    transfer.Align();
    transfer.Transfer(m_AlphaSourceIsInverted, "m_AlphaSourceIsInverted");
    transfer.Align();
    transfer.Transfer(m_Mipmaps, "m_Mipmaps");
    transfer.Transfer(m_Format, "Format");
    // The unsigned cast catches negative codes too: -1 becomes 4294967295, which is above 3, and
    // falls back to 0.
    if (static_cast<uint32_t>(m_Format) > 3)
        m_Format = 0;
    // The wrapper holds a pointer to m_TextureSettings, so reading through this local fills the
    // member itself.
    StoredTextureSettings settings{&m_TextureSettings};
    transfer.Transfer(settings, "m_TextureSettings");
    transfer.Transfer(m_BakedData, "m_BakedData");
    transfer.Align();
    transfer.Transfer(m_BakedParameters, "m_BakedParameters");
    transfer.Transfer(m_UsageMode, "m_LightmapFormat");
    transfer.Transfer(m_ColorSpaceMode, "m_ColorSpace");
}

// Sets the code and its derived format together, so that the two agree. The device texture stays
// as it is until the next UploadGenerated sees that the format differs.
void ProceduralTexture::SetFormat(int format)
{
    m_Format = static_cast<uint32_t>(format) > 3 ? 0 : format;
    m_TextureFormat = GetProceduralOutputFormat(m_Format);
}

TextureColorSpace ProceduralTexture::ColorSpaceArgument() const
{
    return ColorSpaceArgument(GetActiveColorSpace());
}

// The texture's own mode counts only while the active colour space is 1; with any other value the
// device is told linear.
TextureColorSpace ProceduralTexture::ColorSpaceArgument(int activeColorSpace) const
{
    return activeColorSpace == 1 ? static_cast<TextureColorSpace>(m_ColorSpaceMode) : kTexColorSpaceLinear;
}

// Running this twice gives the same result, which matters because both OnAfterLoadThreaded and
// OnAfterLoad call it: the format depends on m_Format alone, and a usage mode already turned from
// 3 to 4 stays 4.
void ProceduralTexture::DeriveTextureFormat()
{
    m_TextureFormat = GetProceduralOutputFormat(m_Format);
    if (m_UsageMode == 3)
        m_UsageMode = 4;
}

void ProceduralTexture::OnAfterLoadThreaded()
{
    DeriveTextureFormat();
}

// Harmless to repeat, since the flag guards the deletion. The flag is cleared even when there is
// no device. The generated values, the stored pixels and the ID map entry are left alone, so
// callers that need them changed do it themselves.
void ProceduralTexture::Unload()
{
    if ((m_RuntimeFlags & kFlagUploaded) != 0)
    {
        if (GfxDevice* device = GetGfxDevicePtr())
            device->DeleteTexture(m_TexID);
        m_RuntimeFlags &= ~kFlagUploaded;
    }
    m_DataState = kDataNone;
}

void ProceduralTexture::UploadStoredData()
{
    Unload();
    // Stored data shorter than its parameters imply is not handed to the
    // device: the placeholder shows instead.
    const TextureParameters& p = m_BakedParameters;
    // These values come from a file and may be anything. The checks run before
    // CalculateMipMapOffset, which the short-circuit below skips for bad sides, formats or level
    // counts.
    const bool sane = p.width > 0 && p.height > 0 && p.width <= Texture2D::kMaxSide &&
                      p.height <= Texture2D::kMaxSide && IsValidTextureFormat(p.textureFormat) &&
                      p.mipLevels >= 1 && p.mipLevels <= CalculateMipCount(p.width, p.height);
    // The offset just past the last level is the size of the whole chain. A 4x4 RGBA32 texture
    // with 3 levels needs 64 + 16 + 4 = 84 bytes, so 83 stored bytes are refused and 84 accepted.
    if (!sane || CalculateMipMapOffset(p.width, p.height, p.textureFormat, p.mipLevels) > m_BakedData.size())
    {
        LogMessage("Procedural texture data is shorter than its parameters", 0, "", __LINE__, kLogModeError,
                   GetInstanceID());
        UploadPlaceholder();
        return;
    }
    UploadTexture2DData(m_TexID, m_BakedData.data(), m_BakedData.size(), p.width, p.height, p.mipLevels,
                        p.textureFormat, kUploadFlagsCreate, m_UsageMode, ColorSpaceArgument(),
                        GetMasterTextureLimit());
    TextureIdMapInsert(m_TexID, this);
    m_RuntimeFlags |= kFlagUploaded;
    m_DataState = kDataStored;
    m_TextureSettings.Apply(m_TexID, GetDimension(), p.mipLevels != 1, ColorSpaceArgument());
    // Recorded as if generated, so the size getters answer for stored pixels, and a later output
    // of the same sides, levels and format refills this texture instead of recreating it.
    m_GeneratedWidth = p.width;
    m_GeneratedHeight = p.height;
    m_GeneratedMipCount = p.mipLevels;
    m_GeneratedFormat = p.textureFormat;
    // Zero makes the next UploadGenerated work out the chain size, even when it finds everything
    // else unchanged.
    m_GeneratedSize = 0;
    // The CPU copy is dropped once the device has the pixels, while m_BakedParameters keeps its
    // values. UploadToGfxDevice relies on this pair, a width without data, to know that it must
    // read the file again.
    m_BakedData.resize_uninitialized(0);
}

void ProceduralTexture::UploadPlaceholder()
{
    Unload();
    // Bytes run in A, R, G, B order for ARGB32: alpha 255, red 0, green 0, blue 255.
    static const uint8_t kBlue[4] = {255, 0, 0, 255};
    if (GfxDevice* device = GetGfxDevicePtr())
        device->UploadTexture2D(m_TexID, kTexDim2D, kBlue, 4, 1, 1, kTexFormatARGB32, 1, kUploadFlagsPlaceholder,
                                m_UsageMode, kTexColorSpaceLinear);
    TextureIdMapInsert(m_TexID, this);
    m_RuntimeFlags |= kFlagUploaded;
    m_DataState = kDataPlaceholder;
    m_TextureSettings.Apply(m_TexID, kTexDim2D, false, kTexColorSpaceLinear);
}

void ProceduralTexture::OnAfterLoad(int mode)
{
    // Without bit 0x2 the material reference is resolved here. CreateCopy passes 4, which has that
    // bit clear.
    if ((mode & 0x2) == 0)
        m_SubstanceMaterial.Dereference();
    if (m_BakedParameters.width != 0 && !m_BakedData.empty())
    {
        // States below 2 are none and placeholder. Stored or generated pixels already on the
        // device are not replaced.
        if (m_DataState < 2)
            UploadStoredData();
    }
    else if (m_DataState == kDataNone)
        UploadPlaceholder();
    DeriveTextureFormat();
}

void ProceduralTexture::UnloadFromGfxDevice(bool)
{
    Unload();
}

void ProceduralTexture::UploadToGfxDevice()
{
    // A zero width means no pixels were stored, so there is nothing to restore here.
    if (m_BakedParameters.width == 0)
        return;
    if (!m_BakedData.empty())
    {
        UploadStoredData();
        return;
    }
    GetPersistentManager().ReloadFromFile(*this);
}

// Zero sides and kNoFormat match no real output, so the next UploadGenerated takes the create path
// and computes the chain size afresh.
void ProceduralTexture::ResetGeneratedState()
{
    m_GeneratedWidth = 0;
    m_GeneratedHeight = 0;
    m_GeneratedMipCount = 0;
    m_GeneratedFormat = kNoFormat;
    m_GeneratedSize = 0;
}

ProceduralTexture::UploadContext ProceduralTexture::UploadContext::Current()
{
    return UploadContext{GetActiveColorSpace(), GetMasterTextureLimit(), Texture2DUploadTarget::Current()};
}

// For a single upload. A caller with several outputs fetches one context and passes it to the
// other overload, saving the look-ups.
void ProceduralTexture::UploadGenerated(SubstanceOutputImage& o)
{
    UploadGenerated(o, UploadContext::Current());
}

void ProceduralTexture::UploadGenerated(SubstanceOutputImage& o, const UploadContext& context)
{
    // The full chain's count is written back into the caller's output, so the comparison below
    // sees real levels. A 256x256 output gets 9, from 256 down to 1.
    if (o.mipCount == 0)
        o.mipCount = static_cast<uint8_t>(CalculateMipCount(o.width, o.height, 1));
    const int width = o.width;
    const int height = o.height;
    const int mipCount = o.mipCount;
    const uint8_t* const pixels = static_cast<const uint8_t*>(o.buffer);
    const int format = m_TextureFormat;
    // The ID stays mapped from the upload that first set the flag until the
    // texture's clean-up (an unload keeps the entry): later uploads need no
    // map look-up.
    const bool mapped = (m_RuntimeFlags & kFlagUploaded) != 0;
    uint32_t flags = kUploadFlagsReuse;
    // The generated values are what the device will hold; they are written
    // before the device call (which reads none of them), and only when they
    // change. Outputs of unchanged sides and format come again and again:
    // their chain size is kept.
    if (!(width == m_GeneratedWidth && height == m_GeneratedHeight && mipCount == m_GeneratedMipCount &&
          format == m_GeneratedFormat))
    {
        // Deletes the old texture, be it placeholder, stored or generated, and clears
        // kFlagUploaded. The local "mapped" was read before this, so the existing map entry is
        // still known.
        Unload();
        flags = kUploadFlagsCreate;
        m_GeneratedWidth = o.width;
        m_GeneratedHeight = o.height;
        m_GeneratedMipCount = o.mipCount;
        m_GeneratedFormat = m_TextureFormat;
        m_GeneratedSize = 0;
    }
    // Zero stands for not yet computed. A full 256x256 RGBA32 chain gives 349524 bytes, and later
    // outputs alike reuse that number.
    if (m_GeneratedSize == 0)
        m_GeneratedSize = CalculateMipMapOffset(width, height, format, mipCount);
    m_RuntimeFlags |= kFlagUploaded;
    const TextureColorSpace colorSpace = ColorSpaceArgument(context.activeColorSpace);
    UploadTexture2DData(context.target, m_TexID, pixels, static_cast<size_t>(m_GeneratedSize), width, height,
                        mipCount, format, flags, m_UsageMode, colorSpace, context.masterTextureLimit);
    if (!mapped)
        TextureIdMapInsert(m_TexID, this);
    // Readable materials keep a CPU copy for CopyReadablePixels. It is limited to the four-byte
    // formats, because the size below counts 4 bytes a pixel.
    if (m_Material != nullptr && m_Material->HasFlag(ProceduralMaterial::kFlagReadable) &&
        (m_TextureFormat == kTexFormatRGBA32 || m_TextureFormat == kTexFormatARGB32))
    {
        // Only the top level is copied: 262144 bytes for 256x256, whatever the number of levels.
        // The cast comes first so that the product is computed as size_t, not int.
        const size_t bytes = static_cast<size_t>(m_GeneratedWidth) * m_GeneratedHeight * 4;
        m_BakedData.resize_uninitialized(bytes);
        std::memcpy(m_BakedData.data(), pixels, bytes);
        m_BakedParameters.width = m_GeneratedWidth;
        m_BakedParameters.height = m_GeneratedHeight;
        m_BakedParameters.mipLevels = m_GeneratedMipCount;
        m_BakedParameters.textureFormat = m_TextureFormat;
    }
    // Set by CreateCopy and cleared by the call, so the rebinding happens at the copy's first
    // generated output, once it has real pixels to show.
    if ((m_RuntimeFlags & kFlagRebindMaterial) != 0)
        RebindMaterialProperties();
    // This class's own dimension (no subclass has another), and the device
    // call inlined: the settings are applied for every output of a step.
    if (context.target.device != nullptr)
        m_TextureSettings.ApplyInline(m_TexID, ProceduralTexture::GetDimension(), m_GeneratedMipCount != 1,
                                      colorSpace, *context.target.device);
    // A later OnAfterLoad sees this state and leaves the generated pixels in place.
    m_DataState = kDataGenerated;
}

// Puts a copy where its original was: each texture property whose handle equals m_SourceTextureID
// is set to this texture. The flag is cleared even without a material or a sheet, so it is not
// tried again.
void ProceduralTexture::RebindMaterialProperties()
{
    if (m_Material != nullptr)
    {
        if (m_Material->GetRuntimeSheet() == nullptr)
            m_Material->BuildProperties();
        if (Prismel::PropertySheet* sheet = m_Material->GetRuntimeSheet())
        {
            // The property names are gathered first and set afterwards, so SetTexture is not
            // called while the sheet's textures are being walked.
            std::vector<int> ids;
            for (const auto& entry : sheet->GetTextures())
                if (entry.second.texEnv != nullptr &&
                    entry.second.texEnv->GetGivenHandle().m_ID == m_SourceTextureID.m_ID)
                    ids.push_back(entry.first);
            for (int id : ids)
                m_Material->SetTexture(id, this);
        }
    }
    m_RuntimeFlags &= ~kFlagRebindMaterial;
}

// A material is listed once however often it is added, so one RemovePinningMaterial undoes any
// number of additions.
void ProceduralTexture::AddPinningMaterial(ProceduralMaterial* material)
{
    if (std::find(m_PinningMaterials.begin(), m_PinningMaterials.end(), material) == m_PinningMaterials.end())
        m_PinningMaterials.push_back(material);
}

void ProceduralTexture::RemovePinningMaterial(const ProceduralMaterial* material)
{
    m_PinningMaterials.erase(std::remove(m_PinningMaterials.begin(), m_PinningMaterials.end(), material),
                             m_PinningMaterials.end());
    // m_SubstanceMaterial keeps its ID, which CleanupBeforeDelete can still look up.
    if (m_Material == material)
        m_Material = nullptr;
}

void ProceduralTexture::CleanupBeforeDelete()
{
    if (m_Material == nullptr)
    {
        // Looks among loaded objects only, so deleting a texture does not load its material. The
        // type is checked before the cast, as the ID may belong to another kind of object.
        Object* object = FindLoadedObject(m_SubstanceMaterial.GetInstanceID());
        m_Material = object != nullptr && object->IsDerivedFrom<ProceduralMaterial>()
                         ? static_cast<ProceduralMaterial*>(object)
                         : nullptr;
    }
    if (SubstanceSystem* system = GetSubstanceSystem())
    {
        // The registry holds are given up around the calls into the system, and the same number is
        // taken back afterwards, so the caller finds its holds unchanged.
        const int holds = ReleaseObjectRegistry();
        system->ReleaseTextureMaterial(this);
        // The other materials holding it stop generating before it goes.
        for (ProceduralMaterial* material : m_PinningMaterials)
            if (material != m_Material)
                system->ReleaseMaterial(material);
        RetakeObjectRegistry(holds);
    }
    // Done with or without a system, and after generation is released, so that no listed material
    // keeps a pointer to this texture. The device texture goes after that.
    for (ProceduralMaterial* material : m_PinningMaterials)
        material->ForgetTexture(this);
    m_PinningMaterials.clear();
    Unload();
    Texture::CleanupBeforeDelete();
}

// The copy takes over the description of the output but no pixels; it shows the placeholder until
// its own output arrives. Returns null if the object cannot be produced.
ProceduralTexture* ProceduralTexture::CreateCopy(ProceduralMaterial* m)
{
    ProceduralTexture* copy = static_cast<ProceduralTexture*>(
        Object::Produce(kClassID, 0, kMemBaseObject, kCreateDefault));
    if (copy == nullptr)
        return nullptr;
    copy->Reset();
    // Must precede the assignments below: it derives the format from the still default code, and
    // it uploads the placeholder because there are no stored pixels.
    copy->OnAfterLoad(4);
    copy->m_SubstanceMaterial = PPtr<ProceduralMaterial>(m != nullptr ? m->GetInstanceID() : 0);
    copy->m_Material = m;
    copy->m_SubstanceTextureUID = m_SubstanceTextureUID;
    copy->m_Type = m_Type;
    copy->m_AlphaSource = m_AlphaSource;
    copy->m_AlphaSourceUID = m_AlphaSourceUID;
    copy->m_AlphaSourceIsGrayscale = m_AlphaSourceIsGrayscale;
    copy->m_AlphaSourceIsInverted = m_AlphaSourceIsInverted;
    copy->m_Mipmaps = m_Mipmaps;
    copy->m_Format = m_Format;
    copy->m_TextureFormat = m_TextureFormat;
    // The original's ID is what RebindMaterialProperties searches for in the material's sheet.
    copy->m_SourceTextureID = m_TexID;
    copy->SetName(GetName());
    copy->m_RuntimeFlags |= kFlagRebindMaterial;
    copy->SetLightmapFormat(m_UsageMode);
    copy->SetColorSpace(m_ColorSpaceMode);
    return copy;
}

bool ProceduralTexture::CopyReadablePixels(uint8_t* destination, int width, int height) const
{
    const char* materialName = m_Material != nullptr ? m_Material->GetName() : "";
    // Code 3 also yields RGBA32 but is refused here; only code 1 counts as RAW.
    if (m_Format != 1)
    {
        LogMessageFormat(kLogModeWarning, "", __LINE__, 0,
                         "Substance %s should be set to RAW in order to use GetPixels32 on its texture outputs.",
                         materialName);
        return false;
    }
    // A texture without a material passes this test and is judged by its stored data alone.
    if (m_Material != nullptr && !m_Material->HasFlag(ProceduralMaterial::kFlagReadable))
    {
        LogMessageFormat(kLogModeWarning, "", __LINE__, 0,
                         "The isReadable property of Substance %s should be set to true in order to use "
                         "GetPixels32 on its texture outputs.",
                         materialName);
        return false;
    }
    const TextureParameters& p = m_BakedParameters;
    // Also the case of pixels dropped after UploadStoredData: the parameters still describe them,
    // but the data is empty.
    if (m_BakedData.empty() || (p.textureFormat != kTexFormatRGBA32 && p.textureFormat != kTexFormatARGB32))
        return false;
    // The copy and the destination must both hold the stored size.
    if (destination == nullptr || width != p.width || height != p.height || p.width <= 0 || p.height <= 0 ||
        static_cast<uint64_t>(p.width) * p.height * 4 > m_BakedData.size())
        return false;
    // The const_cast only satisfies ImageRef's constructor; this image is the source of the blit.
    // An ARGB32 copy is reordered into RGBA32 by the blit, since the two images name their
    // formats.
    ImageRef source(p.width, p.height, GetRowBytes(p.width, p.textureFormat), p.textureFormat,
                    const_cast<uint8_t*>(m_BakedData.data()));
    ImageRef target(width, height, GetRowBytes(width, kTexFormatRGBA32), kTexFormatRGBA32, destination);
    BlitImage(source, target, ImageBlitMode::Copy);
    return true;
}

// Fails, with an error logged, when CopyReadablePixels refuses; the earlier returns are silent.
// The image index is ignored. As an example, a 256x256 copy asked for as 128x128 is first copied
// into a 256x256 temporary and then scaled down.
bool ProceduralTexture::ExtractImage(ImageRef& v, int) const
{
    const TextureParameters& p = m_BakedParameters;
    // Straight into an RGBA32 view of the stored size; any other view through
    // a temporary image of the stored size, scaled into it.
    const bool direct = v.GetFormat() == kTexFormatRGBA32 && v.GetWidth() == p.width && v.GetHeight() == p.height &&
                        v.GetRowBytes() == GetRowBytes(p.width, kTexFormatRGBA32);
    PixelImage temporary;
    uint8_t* pixels = v.GetImageData();
    if (!direct)
    {
        if (p.width <= 0 || p.height <= 0 || p.width > Texture2D::kMaxSide || p.height > Texture2D::kMaxSide)
            return false;
        // The temporary only once the stored pixels fill it: stored sizes
        // alone (a damaged file's) would allocate up to 1 GiB for nothing.
        // Short data leaves it out, and the copy below refuses.
        if (static_cast<uint64_t>(p.width) * static_cast<uint64_t>(p.height) * 4 <= m_BakedData.size())
        {
            temporary.SetImage(p.width, p.height, kTexFormatRGBA32, true);
            if (!temporary.HasPixels())
                return false;
            pixels = temporary.GetImageData();
        }
        else
            pixels = nullptr;
    }
    else if (pixels == nullptr)
        return false;
    if (CopyReadablePixels(pixels, p.width, p.height))
    {
        if (!direct)
            BlitImage(temporary, v, ImageBlitMode::BilinearScale);
        return true;
    }
    LogMessage("Texture data not accessible.", 0, "", __LINE__, kLogModeError, GetInstanceID());
    return false;
}
