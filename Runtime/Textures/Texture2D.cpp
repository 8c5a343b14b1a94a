/*
 * Keeps a 2D texture's pixels in a shared, reference-counted block and mirrors them into one or
 * two device textures. New pixels arrive through InitTexture or a reading Transfer; both check the
 * sizes first, install the block in m_TexData and then derive the device sizes from its format.
 * UploadTexture gets its data from PrepareUploadData, sends it through UploadTexture2DData and
 * drops the block of a texture that is not readable. m_Uploaded and m_UnscaledUploaded record
 * which device textures exist and so whether an upload must create storage. GetWritableImage and
 * RebuildMipMap unshare the block before writing, since an upload may still hold it.
 */
#include "Runtime/Textures/Texture2D.h"

#include <algorithm>
#include <cstring>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Image/ImageRef.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/IMGUI/GUIClip.h"
#include "Runtime/Lighting/RenderSettingsTextureHooks.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/SharedTextureData.h"
#include "Runtime/Textures/Texture2DUpload.h"
#include "Runtime/Textures/TextureSettingsTransfer.h"
#include "Runtime/Textures/TextureUploads.h"
#include "Runtime/Threads/Thread.h"

IMPLEMENT_REGISTER_CLASS(Texture2D, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(Texture2D)

void RegisterClass_Cubemap();
void RegisterClass_Texture3D();
void RegisterClass_SparseTexture();

namespace
{
// A function pointer does not convert by its return type, so this wrapper gives the hook a
// function that returns exactly Texture*.
Texture* LightAttenuationTexture()
{
    return GetAttenuationTexture();
}
}

void RegisterTextureClasses()
{
    ReplacePlaceholderClass(Texture2D::kClassID, &RegisterClass_Texture2D);
    ReplacePlaceholderClass(89, &RegisterClass_Cubemap);
    ReplacePlaceholderClass(117, &RegisterClass_Texture3D);
    ReplacePlaceholderClass(171, &RegisterClass_SparseTexture);
    SetBuiltinTextureOperations(&CreateBuiltinTextures, &DestroyBuiltinTextures);
    SetGUIClipTextureMaker([]() -> Texture* { return CreateGUIClipTexture(); });
    SetLightmapBlackTextureFunction(&GetBlackTextureID);
    SetLightAttenuationTextureFunction(&LightAttenuationTexture);
}

namespace
{
// Upload flags handed to the device: every upload, (re)create the storage,
// InitTexture's 0x08 passed on, the pixels stay readable.
constexpr uint32_t kUploadFlagAlways = 0x01;
constexpr uint32_t kUploadFlagCreate = 0x02;
constexpr uint32_t kUploadFlagPassed = 0x04;
constexpr uint32_t kUploadFlagReadable = 0x10;
// Usage mode of a texture padded to the device size rather than scaled.
constexpr int kUsagePadded = 6;

// A power of two has one bit set, so clearing the lowest set bit leaves 0: 64 & 63 is 0, while 6 &
// 5 is 4. Zero and negative sides answer false.
bool IsPowerOfTwoSide(int v)
{
    return v > 0 && (v & (v - 1)) == 0;
}

// Smallest power of two not below v: 5 gives 8, 8 stays 8, and 0 or less gives 1. The stop at 1 <<
// 30 keeps the shift inside int, so a larger v also gets 1 << 30.
int NextPowerOfTwo(int v)
{
    int p = 1;
    while (p < v && p < (1 << 30))
        p <<= 1;
    return p;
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
    // Formats not named above have no unit here and keep their bytes as read.
    if (unit == 0)
        return;
    // Works in place, so the bytes 12 34 become 34 12 in a 16-bit format. A tail shorter than one
    // unit is left as it is.
    for (size_t at = 0; at + unit <= size; at += unit)
        std::reverse(data + at, data + at + unit);
}
}

Texture2D::Texture2D(MemLabelId label, ObjectCreationMode mode)
    : Texture(label, mode), m_UnscaledTextureID(CreateTextureID())
{
}

Texture2D::~Texture2D()
{
    // After CleanupBeforeDelete the uploaded flags are already clear, so this then drops only the
    // pixels.
    ReleaseTextureData();
    // Freed without its clean-up (a failed read): nothing may keep pointing
    // here.
    if (m_UnscaledTextureID.m_ID != 0)
    {
        // The map entry goes only while it still leads to this object; an entry held by another
        // texture stays.
        if (TextureIdMapFind(m_UnscaledTextureID) == this)
            TextureIdMapErase(m_UnscaledTextureID);
        RemovePendingTextureUpload(this);
    }
}

void Texture2D::CleanupBeforeDelete()
{
    // The device textures go first because their deletion names them by ID, and the unscaled ID is
    // handed back just below.
    DeleteDeviceTextures();
    TextureIdMapErase(m_UnscaledTextureID);
    FreeTextureID(m_UnscaledTextureID);
    // The cleared ID tells the destructor that this clean-up has run, so it does not erase or
    // unqueue a second time.
    m_UnscaledTextureID = TextureID();
    RemovePendingTextureUpload(this);
    Texture::CleanupBeforeDelete();
}

void Texture2D::OnAfterLoad(int mode)
{
    Texture::OnAfterLoad(mode);
    // Bit 0x02 alone does not stop the upload: with that mode a texture not yet on the device
    // still goes up, and only one already there is left alone.
    if ((mode & 0x20) != 0 || m_TexData == nullptr || ((mode & 0x02) != 0 && m_Uploaded))
        return;
    UploadTexture(false);
}

void Texture2D::OnAfterLoadThreaded()
{
    Texture::OnAfterLoadThreaded();
    AddPendingTextureUpload(this);
    // Outside the list's lock: gives the main thread a turn at the list
    // between reads.
    Thread::Sleep(0.001);
}

void Texture2D::ApplySettings()
{
    Texture::ApplySettings();
    // Before the pixel-exact texture exists there is nothing to apply to. Settings changed earlier
    // are not lost, as UploadTexture applies m_TextureSettings right after it fills each texture.
    if (m_UnscaledUploaded)
        m_TextureSettings.Apply(m_UnscaledTextureID, GetDimension(), HasMipMap(), GetSamplingColorSpace());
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

// The block in m_TexData is created under this label and dropped from the member under the same
// one, so a new path that replaces m_TexData must use it too. Temporary blocks from NewUploadData
// use kMemTexture instead.
MemLabelId Texture2D::PixelLabel() const
{
    return GetMemoryLabel() == kMemTextureCache ? kMemTextureCache : kMemTexture;
}

size_t Texture2D::GetPixelDataSize() const
{
    return m_TexData != nullptr ? m_TexData->GetDataSize() : 0;
}

// Without pixel data the answer is 0, which is also what SetSizesFromData and SupportsNPOTUpload
// then work with.
int Texture2D::GetTextureFormat() const
{
    return m_TexData != nullptr ? m_TexData->GetFormat() : 0;
}

int Texture2D::GetImageCount() const
{
    return m_TexData != nullptr ? m_TexData->GetImageCount() : 0;
}

// Counts levels from the data size, whereas GetMipmapCount counts from the device size. The two
// can differ when the device size is rounded up, as for 6x6 data in an 8x8 device texture.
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
    // Cleared even without a device, so the next upload passes the create flag instead of writing
    // into storage that is gone.
    m_Uploaded = false;
    m_UnscaledUploaded = false;
}

void Texture2D::UnloadFromGfxDevice(bool forceUnloadAll)
{
    if (m_Unreloadable && !forceUnloadAll)
        return;
    DeleteDeviceTextures();
}

void Texture2D::UploadToGfxDevice()
{
    if (m_Unreloadable)
        return;
    // A readable texture keeps its pixels after an upload, so it is not reread from the file; if
    // it has none, UploadTexture logs that. The argument true forces new storage.
    if (m_TexData != nullptr || m_IsReadable)
    {
        UploadTexture(true);
        return;
    }
    // The CPU copy went at the first upload: the file has it. Settings set
    // at run time outlive the reread.
    const GLTextureSettings kept = m_TextureSettings;
    if (PersistentManager* manager = GetPersistentManagerPtr())
        manager->ReloadFromFile(*this);
    m_TextureSettings = kept;
    ApplySettings();
}

void Texture2D::UpdateImageData()
{
    // The levels must be rebuilt before the upload, because UploadTexture drops the pixels of a
    // texture that is not readable.
    RebuildMipMap();
    UploadTexture(false);
}

void Texture2D::UpdateImageDataDontTouchMipmap()
{
    UploadTexture(false);
}

// Returns a new block whose one reference belongs to the caller, or null when an image would pass
// INT32_MAX bytes. With mip maps, an 8x8 RGBA32 image takes (64 + 16 + 4 + 1) * 4 = 340 bytes.
SharedTextureData* Texture2D::NewUploadData(int format) const
{
    // At the device size of the stored format, also for the RGBA32 copy of a
    // compressed texture: a 6x6 ETC2 texture is an 8x8 device texture, and
    // its main copy must have that texture's size and level count.
    const bool mipMaps = HasMipMap();
    const int storedFormat = m_TexData != nullptr ? m_TexData->GetFormat() : format;
    const int width = GetGLSize(m_Width, mipMaps, storedFormat);
    const int height = GetGLSize(m_Height, mipMaps, storedFormat);
    const uint64_t imageSize = ImageBytes(width, height, format, mipMaps);
    // A side of 16384 rounds to at most 16384, yet a wider format than the
    // stored one may pass 32 bits: refused.
    if (imageSize > INT32_MAX)
        return nullptr;
    return SharedTextureData::Create(kMemTexture, width, height, format, static_cast<int>(imageSize),
                                     m_TexData != nullptr ? m_TexData->GetImageCount() : 0, mipMaps, true);
}

// On return either both pointers are set, each with a reference the caller must give up, or both
// are null. UploadTexture relies on this and tests only main.
void Texture2D::PrepareUploadData(SharedTextureData*& main, SharedTextureData*& unscaled)
{
    main = unscaled = nullptr;
    if (m_TexData == nullptr)
        return;
    if (m_TextureDimension == kTexDim1D)
        m_TextureDimension = kTexDim2D;
    const int format = m_TexData->GetFormat();
    const int block = GetTextureFormatBlockSize(format);
    // The stored block can go up as it is when both sides are whole blocks and the device takes
    // the size. A 6x6 texture with 4x4 blocks fails, since 6 % 4 is 2; a 100x60 uncompressed one
    // without mip maps passes from npotTextureLevel 1 on.
    if (m_Width % block == 0 && m_Height % block == 0 && (m_IsPowerOfTwo || SupportsNPOTUpload()))
    {
        // One reference for main and one for unscaled: the caller releases them separately, even
        // though both name the same block.
        m_TexData->AddRef();
        m_TexData->AddRef();
        main = unscaled = m_TexData;
        SetTexelSize(1.0f / static_cast<float>(m_Width), 1.0f / static_cast<float>(m_Height));
        return;
    }
    const bool padded = m_UsageMode == kUsagePadded;
    // Scaling needs separate pixels, so a compressed source goes to an RGBA32 copy; the
    // pixel-exact copy keeps the stored format.
    if (!padded)
        main = NewUploadData(IsCompressedTextureFormat(format) ? kTexFormatRGBA32 : format);
    unscaled = NewUploadData(format);
    // One failed copy cancels both, so that the caller does not upload a main texture without its
    // pixel-exact partner.
    if (unscaled == nullptr || (!padded && main == nullptr))
    {
        ThreadSharedObject::Release(main, kMemTexture);
        ThreadSharedObject::Release(unscaled, kMemTexture);
        main = unscaled = nullptr;
        return;
    }
    // Levels are counted from the device size, which is the size both copies were made at.
    const int levels = GetMipmapCount();
    for (int image = 0; image < m_TexData->GetImageCount(); ++image)
        for (int level = 0; level < levels; ++level)
        {
            if (!padded)
                SharedTextureData::CopyImage(*m_TexData, *main, image, level, false, true);
            SharedTextureData::CopyImage(*m_TexData, *unscaled, image, level, true, false);
        }
    // The padded copy becomes the main data, and the stored block fills the other place with a
    // reference of its own, so the caller's release works the same in both cases.
    if (padded)
    {
        main = unscaled;
        m_TexData->AddRef();
        unscaled = m_TexData;
    }
}

// Passing true makes the device create storage again even where it exists; false lets an uploaded
// texture be refilled. The steps run in order: prepare, main texture, pixel-exact texture, then
// the pixels are dropped if the texture is not readable.
void Texture2D::UploadTexture(bool dontUseSubImage)
{
    if (m_TexData == nullptr)
    {
        LogTextureError("No texture data available to upload");
        return;
    }
    // Pixel data of no images (InitTexture with an image count of 0) holds
    // no level for the device to read.
    if (m_Width == 0 || m_Height == 0 || m_TexData->GetImageCount() < 1 || !IsGfxDevice())
        return;
    SharedTextureData* main = nullptr;
    SharedTextureData* unscaled = nullptr;
    PrepareUploadData(main, unscaled);
    if (main == nullptr)
        return;
    GfxDevice& device = GetGfxDevice();
    // Padding shifts what a texel step means: coordinates run over the padded block, so the device
    // size and texel size follow it and not the data size.
    if (m_UsageMode == kUsagePadded)
    {
        m_GLWidth = main->GetWidth();
        m_GLHeight = main->GetHeight();
        SetTexelSize(1.0f / static_cast<float>(m_GLWidth), 1.0f / static_cast<float>(m_GLHeight));
    }
    const TextureColorSpace colorSpace = GetSamplingColorSpace();
    const uint32_t extra = (m_InitFlags & kUploadFlag) != 0 ? kUploadFlagPassed : 0;

    uint32_t flags = kUploadFlagAlways | extra | (m_IsReadable ? kUploadFlagReadable : 0);
    // The first upload has no storage to write into, so it must create it whatever the caller
    // asked.
    if (dontUseSubImage || !m_Uploaded)
        flags |= kUploadFlagCreate;
    UploadTexture2DData(m_TexID, main->GetData(), static_cast<size_t>(main->GetImageSize()),
                        main->GetWidth(), main->GetHeight(), GetMipmapCount(), main->GetFormat(), flags, m_UsageMode,
                        colorSpace, GetMasterTextureLimit());
    // Lets a lookup by texture ID find this object; the destructor and CleanupBeforeDelete take
    // out the entry of the unscaled ID again.
    TextureIdMapInsert(m_TexID, this);
    m_TextureSettings.Apply(m_TexID, GetDimension(), main->HasMipMaps(), colorSpace);
    m_Uploaded = true;
    // Gives up main's reference through the device, so main must not be used below. If unscaled
    // names the same block, its own reference still holds it.
    device.ReleaseSharedTextureData(main);

    // One texture is enough when the data already has the device size, or when the padded copy
    // went up as the main texture. A 6x6 texture in an 8x8 device texture takes the other branch
    // and gets a second one.
    if ((m_Width == m_GLWidth && m_Height == m_GLHeight) || m_UsageMode == kUsagePadded)
        ThreadSharedObject::Release(unscaled, kMemTexture);
    else
    {
        uint32_t unscaledFlags = kUploadFlagAlways | extra;
        if (dontUseSubImage || !m_UnscaledUploaded)
            unscaledFlags |= kUploadFlagCreate;
        // Must be set before the calls below: GetUnscaledTextureID answers m_TexID until this flag
        // is true, and the pixel-exact data would then overwrite the main texture. The create flag
        // above needs the old value, so it is worked out first.
        m_UnscaledUploaded = true;
        UploadTexture2DData(GetUnscaledTextureID(), unscaled->GetData(),
                            static_cast<size_t>(unscaled->GetImageSize()),
                            unscaled->GetWidth(), unscaled->GetHeight(), GetMipmapCount(), unscaled->GetFormat(),
                            unscaledFlags, m_UsageMode, colorSpace, GetMasterTextureLimit());
        TextureIdMapInsert(GetUnscaledTextureID(), this);
        m_TextureSettings.Apply(GetUnscaledTextureID(), GetDimension(), unscaled->HasMipMaps(), colorSpace);
        device.ReleaseSharedTextureData(unscaled);
    }
    device.SetTextureName(m_TexID, GetName());
    // Comes last because both uploads may read from this block. From here on UploadToGfxDevice has
    // to go back to the file for the pixels.
    if (!m_IsReadable && m_TexData != nullptr)
    {
        ThreadSharedObject::Release(m_TexData, PixelLabel());
        m_TexData = nullptr;
    }
}

void UploadTexture2DData(TextureID texture, const uint8_t* data, size_t dataSize, int width, int height, int mipCount,
                         int format, uint32_t uploadFlags, int usageMode, TextureColorSpace colorSpace,
                         int masterTextureLimit)
{
    // Without a device or any level there is nothing to do, and the call returns silently.
    // Otherwise the device's maximum side goes along, so that UploadTexture2DChain can choose the
    // levels.
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr || mipCount < 1)
        return;
    UploadTexture2DChain(*device, GetGraphicsCaps().maxTextureSize, texture, data, dataSize, width, height, mipCount,
                         format, uploadFlags, usageMode, colorSpace, masterTextureLimit);
}

Texture2DUploadTarget Texture2DUploadTarget::Current()
{
    return Texture2DUploadTarget{GetGfxDevicePtr(), GetGraphicsCaps().maxTextureSize};
}

Texture2D* CreateTexture2DFromCode(int loadMode, MemLabelId label)
{
    Object* object = Object::Produce(Texture2D::kClassID, 0, label, kCreateDefault);
    // The cast below holds only once RegisterTextureClasses has put the real class in place of the
    // placeholder; until then the caller gets null.
    if (object == nullptr || IsPlaceholderClass(Texture2D::kClassID))
        return nullptr;
    Texture2D* texture = static_cast<Texture2D*>(object);
    texture->Reset();
    // A texture fresh from Reset has no pixels, so its OnAfterLoad uploads nothing; the caller
    // fills it with InitTexture and uploads afterwards.
    texture->OnAfterLoad(loadMode);
    return texture;
}

void Texture2D::DropPixelData()
{
    if (m_TexData != nullptr)
        ThreadSharedObject::Release(m_TexData, PixelLabel());
    m_TexData = nullptr;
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
    // Rounds up to whole blocks: with a block of 4, a side of 6 becomes (6 + 3) / 4 * 4 = 8, and 8
    // stays 8.
    int s = (size + block - 1) / block * block;
    if (IsCompressedTextureFormat(format) && caps.npotTextureLevel < 2 && caps.compressedTexturesNeedPowerOfTwo)
        s = NextPowerOfTwo(s);
    // Mip-mapped textures need level 2 to keep such a side, others level 1. At level 1 an
    // uncompressed side of 100 stays 100 without mip maps and becomes 128 with them.
    const bool keep = hasMipMap ? caps.npotTextureLevel >= 2 : caps.npotTextureLevel >= 1;
    return keep ? s : NextPowerOfTwo(s);
}

bool Texture2D::HasNPOTSupport(bool mipmapped)
{
    const int level = GetGraphicsCaps().npotTextureLevel;
    return mipmapped ? level >= 2 : level >= 1;
}

// Level 0 refuses every such size and level 1 takes only textures without mip maps. At level 1
// compressed formats are refused as well when the device wants them at powers of two.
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

// Reads the format from m_TexData, so the new block must be in place before the call. Without one
// it uses format 0, which is why InitTexture works out the device sizes again for a texture
// without pixels.
void Texture2D::SetSizesFromData(int width, int height, bool hasMipMap)
{
    m_TextureDimension = kTexDim2D;
    m_Width = width;
    m_Height = height;
    m_HasMipMap = hasMipMap;
    const int format = GetTextureFormat();
    m_GLWidth = GetGLSize(width, hasMipMap, format);
    m_GLHeight = GetGLSize(height, hasMipMap, format);
    // A side of 0 can stay 0 in GetGLSize, so the lower bound of 1 keeps the division defined.
    SetTexelSize(1.0f / static_cast<float>(std::max(m_GLWidth, 1)), 1.0f / static_cast<float>(std::max(m_GLHeight, 1)));
    m_IsPowerOfTwo = IsPowerOfTwoSide(width) && IsPowerOfTwoSide(height);
    // A restricted device samples non-power-of-two textures only clamped.
    if (!m_IsPowerOfTwo && GetGraphicsCaps().npotTextureLevel == 1 && !hasMipMap)
        m_TextureSettings.m_WrapMode = 1;
}

bool Texture2D::InitTexture(int width, int height, int format, int flags, int imageCount, uint64_t nativeTexture)
{
    // Every check that can refuse comes before the first change, which is what leaves the texture
    // as it was on a false return.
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
    // The total covers all images plus the format's padding, in checked 64-bit arithmetic; a
    // negative image count counts as 0. One 16384x16384 ARGBFloat level is 2^28 pixels of 16
    // bytes, exactly 2^32, and is refused.
    const uint64_t total = CheckedSizeAdd(CheckedSizeMultiply(imageSize, static_cast<uint64_t>(std::max(imageCount, 0))),
                                          static_cast<uint64_t>(GetTextureDataPadding(format)));
    if (total > UINT32_MAX || imageSize > INT32_MAX)
        return false;

    if (nativeTexture != 0)
    {
        if (IsGfxDevice())
            GetGfxDevice().RegisterNativeTexture(m_TexID, nativeTexture);
        // The pixels of a native texture live on the device only, so no block is created for it
        // below.
        flags |= kNoPixelDataFlag;
    }
    // Drops only the pixels. m_Uploaded stays set, so a later upload with dontUseSubImage false
    // refills the existing device texture.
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
    // Kept because UploadTexture looks at kUploadFlag in it at each upload, not just at the first.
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
    // A count of 1 means that only this texture holds the block, so it can be written in place.
    if (m_TexData == nullptr || m_TexData->GetRefCount() == 1)
        return;
    // The last argument leaves the new block unset, as the copy below fills it. The old block is
    // released only after that copy and lives on for its other holders.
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
    // Unsharing must come before the view is taken: it may replace the block, and a view of the
    // old one would write into pixels that an upload still reads. For the same reason a view does
    // not outlast a later change of m_TexData.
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
    // Images lie back to back, each with its whole chain, so image i starts at i times the image
    // size: with 340 bytes per image, image 2 starts at 680. Level 0 is the source and keeps its
    // pixels.
    for (int image = 0; image < m_TexData->GetImageCount(); ++image)
        CreateMipMap(m_TexData->GetData() + static_cast<size_t>(image) * static_cast<size_t>(m_TexData->GetImageSize()),
                     m_Width, m_Height, 1, m_TexData->GetFormat());
}

// One body serves writing, reading and the remaining kinds of transfer, chosen at compile time.
// The names and the order of the fields are the stored layout, so writer and reader have to change
// together.
template<class TransferFunction>
void Texture2D::Transfer(TransferFunction& transfer)
{
    UnshareTextureData();
    Super::Transfer(transfer);
    int32_t width = 0, height = 0, completeImageSize = 0, format = 0, imageCount = 0;
    bool mipMap = false;
    // The header is taken from the block and not from the members, so it matches the bytes written
    // after it. Without pixels it stays all zero, which the reader accepts as an empty texture.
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
    // The bools above take single bytes; aligning here puts the following integers back on their
    // boundary in the stream.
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
        // Multiplied in 64 bits before narrowing; the limits in InitTexture and in the reading
        // branch keep the product within 32 bits. Six images of 340 bytes store 2040.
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
        // The old pixels and device textures go before the header is judged, so a bad header
        // leaves an empty texture and not the previous picture.
        ReleaseTextureData();
        const uint64_t needed = ImageBytes(width, height, format, mipMap);
        // Negative counts and sizes become 0 before the cast, as they would otherwise turn into
        // huge unsigned values.
        const uint64_t block = static_cast<uint64_t>(std::max(imageCount, 0)) *
                               static_cast<uint64_t>(std::max(completeImageSize, 0));
        // For example, one 8x8 RGBA32 image with mip maps needs 340 bytes: a header that claims
        // 339 fails, as does one that claims 340 with only 300 stored.
        const bool valid = width >= 0 && width <= kMaxSide && height >= 0 && height <= kMaxSide &&
                           IsValidTextureFormat(format) && imageCount >= 1 && completeImageSize >= 0 &&
                           (imageCount == 1 || completeImageSize > 0) &&
                           static_cast<uint64_t>(completeImageSize) >= needed && block <= stored &&
                           block + static_cast<uint64_t>(GetTextureDataPadding(format)) <= UINT32_MAX;
        if (!valid)
        {
            // A texture saved without pixels also lands here, because its image count is 0. Its
            // header is all zero, so it passes without a logged error.
            if (width != 0 || height != 0 || format != 0 || stored != 0)
                LogMessageFormat(kLogModeError, "", __LINE__, GetInstanceID(),
                                 "Texture2D data is invalid: %dx%d, format %d, %d images of %d bytes, %u bytes stored",
                                 width, height, format, imageCount, completeImageSize, stored);
            // The stored bytes are still consumed, so that whatever follows in the stream is read
            // from the right place.
            transfer.TransferTypelessData(stored, nullptr);
            m_Width = m_Height = m_GLWidth = m_GLHeight = 0;
            m_HasMipMap = false;
            return;
        }
        m_TexData = SharedTextureData::Create(PixelLabel(), width, height, format, completeImageSize, imageCount,
                                              mipMap, true);
        // Follows the creation of the block, since the device sizes depend on the format read from
        // it.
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
            // An empty block (0 x 0) may have no memory at all to copy into.
            if (block != 0)
                std::memcpy(m_TexData->GetData(), all.data(), static_cast<size_t>(block));
        }
        // Swaps only the bytes kept in the block, and only once they are in place; the surplus was
        // dropped with the temporary copy.
        if (foundation_transfer_detail::SwapsStoredBytes(transfer))
            SwapPixelBytes(m_TexData->GetData(), static_cast<size_t>(block), format);
    }
    else
    {
        // Transfers that neither read nor write still visit the same entries, with a count of 0
        // and no data.
        transfer.TransferTypeless(&stored, "image data", kHideInEditorMask);
        transfer.TransferTypelessData(stored, nullptr);
    }
}
