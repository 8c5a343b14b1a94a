#pragma once
#include <cstddef>
#include <cstdint>

#include "Runtime/Textures/Texture.h"
#include "Runtime/Utilities/dynamic_array.h"

class SharedTextureData;
struct ColorRGBAf;
struct ColorRGBA32;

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

    // Deletes the device textures, returns the unscaled id and takes the
    // texture off the list of pending uploads.
    void CleanupBeforeDelete() override;
    // Uploads unless mode has 0x20, there are no pixels, or mode has 0x02
    // and the texture is uploaded already.
    void OnAfterLoad(int mode) override;
    // Queues the texture for UploadPendingTextures (the loading thread).
    void OnAfterLoadThreaded() override;
    void Reset() override;
    size_t GetRuntimeMemorySize() const override { return 192; }

    TextureDimension GetDimension() const override { return static_cast<TextureDimension>(m_TextureDimension); }
    size_t GetPixelDataSize() const override;
    int GetDataWidth() const override { return m_Width; }
    int GetDataHeight() const override { return m_Height; }
    bool HasMipMap() const override { return m_HasMipMap; }
    int CountMipmaps() const override;
    int GetGLWidth() const override { return m_GLWidth; }
    int GetGLHeight() const override { return m_GLHeight; }
    // Levels of the main device texture.
    int GetMipmapCount() const override;
    TextureID GetUnscaledTextureID() const override { return m_UnscaledUploaded ? m_UnscaledTextureID : m_TexID; }
    // The settings for the main texture and, once it exists, the pixel-exact
    // one.
    void ApplySettings() override;
    bool IsPowerOfTwo() const { return m_IsPowerOfTwo; }
    bool IsReadable() const { return m_IsReadable; }
    void SetIsReadable(bool readable) { m_IsReadable = readable; }
    int GetInitFlags() const { return m_InitFlags; }
    int GetTextureFormat() const;
    int GetImageCount() const;
    bool IsUploaded() const { return m_Uploaded; }
    bool IsUnscaledUploaded() const { return m_UnscaledUploaded; }
    // A texture whose pixels were dropped on request: its device textures
    // are unloaded only when forced and never uploaded again.
    bool IsUnreloadable() const { return m_Unreloadable; }
    void SetUnreloadable(bool unreloadable) { m_Unreloadable = unreloadable; }

    // Gives the texture new pixel data of the size and format (imageCount
    // images). False, with the texture unchanged, for a side outside
    // 0..16384, an invalid format (both logged with the instance ID) or a
    // size that passes 32 bits (silently). A native texture is registered
    // with the device and the texture keeps no pixels.
    virtual bool InitTexture(int width, int height, int format, int flags = 0, int imageCount = 1,
                             uint64_t nativeTexture = 0);

    // Copy-on-write: makes the pixel data this texture's own when anything
    // else still holds it.
    void UnshareTextureData();
    // A writable view of one level of one image; false without pixel data or
    // for a compressed format.
    bool GetWritableImage(ImageRef& destination, int imageIndex, int mipLevel);
    // The closest level into the destination, scaled bilinearly (compressed
    // levels decoded first); "Texture is not accessible." without pixels.
    bool ExtractImage(ImageRef& destination, int imageIndex = 0) const override;
    // Lower levels again from level 0; compressed formats are refused with a
    // logged error.
    virtual void RebuildMipMap();
    // Drops the pixel data and deletes the device textures.
    void ReleaseTextureData();

    // Hands the pixels to the device: unchanged when it can use them at
    // their size, else a bilinear copy at the device size (RGBA32 for a
    // compressed format) and a pixel-exact copy padded to it (usage mode 6:
    // only the padded one, as the main texture). Mip levels are left out for
    // the master texture limit and the device's maximum size. A texture
    // that is not readable drops its pixels afterwards.
    virtual void UploadTexture(bool dontUseSubImage);
    // The main and unscaled upload data, one reference each for the caller.
    void PrepareUploadData(SharedTextureData*& main, SharedTextureData*& unscaled);
    // A block at the device size for the image count and mip setting.
    SharedTextureData* NewUploadData(int format) const;
    void DeleteDeviceTextures();
    void UnloadFromGfxDevice(bool forceUnloadAll) override;
    // Uploads again from the pixels, or, for a texture that dropped them,
    // reads it again from its file keeping the sampling settings.
    void UploadToGfxDevice() override;
    // RebuildMipMap, then the upload.
    void UpdateImageData();
    void UpdateImageDataDontTouchMipmap();

    bool SupportsNPOTUpload() const override;
    static bool HasNPOTSupport(bool mipmapped);
    // The device side for a data side by the device's non-power-of-two
    // support and the format's block size.
    static int GetGLSize(int size, bool hasMipMap, int format);

    SharedTextureData* GetTextureData() const { return m_TexData; }

    // ---- Pixel access (Texture2DPixels.cpp). Every failure is logged and
    // leaves the pixels as they were; the rectangle operations work on one
    // level of one image, colours in rows of w, row 0 at the bottom.

    // True with pixel data; otherwise logs "has no data" for a readable
    // texture, the not-readable text for another.
    bool CheckPixelAccess() const;
    void SetPixels(int x, int y, int w, int h, int64_t colorCount, const ColorRGBAf* colors, int mip = 0,
                   int image = 0);
    bool GetPixels(int x, int y, int w, int h, int mip, ColorRGBAf* colors, int image = 0) const;
    bool GetPixels32Rect(int x, int y, int w, int h, int mip, ColorRGBA32* colors, int image = 0) const;
    // A whole level of image 0; compressed levels are decoded at their
    // smallest data size (GetTextureFormatMinDimension). False when the
    // buffer is too small (logged) or the format has no decoder.
    bool GetPixels32(int mip, ColorRGBA32* buffer, int64_t count);
    // A whole level of image 0 from exactly its width x height colours;
    // false, silently, for another count or a compressed format.
    bool SetAllPixels32(int mip, const ColorRGBA32* colors, int64_t count);
    // The current render target's rectangle (moved by the camera's viewport
    // when drawing to the screen) into image at (destX, destY), clipped to
    // the texture; nothing is uploaded.
    void ReadPixels(int image, int x, int y, int w, int h, int destX, int destY, bool flipY,
                    bool recalculateMipMaps);
    // Uploads (rebuilding the mip chain when asked, for uncompressed
    // formats); with makeNoLongerReadable the pixels are dropped after it.
    void Apply(bool updateMipmaps, bool makeNoLongerReadable);
    // New, uninitialised pixels of the size and uncompressed format.
    bool Resize(int width, int height, int format, bool hasMipMap);
    // Level 0 of image 0 as PNG (encoder 0) or JPEG (1, at quality),
    // appended to out.
    bool EncodeTo(dynamic_array<uint8_t>& out, int encoder, int quality);
    bool EncodeToPNG(dynamic_array<uint8_t>& out) { return EncodeTo(out, 0, 0); }

protected:
    // For the cube map's own upload: the uploaded flag, and dropping the
    // pixel data without touching the device textures.
    void SetUploaded(bool uploaded) { m_Uploaded = uploaded; }
    void DropPixelData();
    void LogTextureError(const char* message) const;

private:
    void SetSizesFromData(int width, int height, bool hasMipMap);
    MemLabelId PixelLabel() const;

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
    bool m_Unreloadable = false;
    TextureID m_UnscaledTextureID;
};

// The front of GfxDevice::UploadTexture2D that leaves out mip levels: the
// master limit's (never below 8 pixels on a side), then more while a side is
// above the device's maximum; a chain that stays too large uploads a single
// ARGB32 pixel 255, 128, 128, 255.
void UploadTexture2DData(TextureID texture, const uint8_t* data, size_t dataSize, int width, int height, int mipCount,
                         int format, uint32_t uploadFlags, int usageMode, TextureColorSpace colorSpace,
                         int masterTextureLimit);
// The device and its maximum texture side, looked up once by a caller that
// uploads many textures in one go (Texture2DUpload.h); neither changes
// meanwhile.
struct Texture2DUploadTarget
{
    GfxDevice* device;
    int maxTextureSize;
    static Texture2DUploadTarget Current();
};

// A Texture2D made by engine code: produced under the label, given an
// instance ID, reset, and its OnAfterLoad run with the mode.
Texture2D* CreateTexture2DFromCode(int loadMode, MemLabelId label);

// Decodes a JPEG (first byte 0xFF, into RGB24) or PNG (0x89, into ARGB32)
// file into the texture, which takes the image's size and keeps its mip-map
// flag, then uploads it. Bytes that decode as neither make the texture an
// 8x8 RGB24 picture of a red question mark (uploaded too) and answer false.
bool LoadImage(Texture2D& texture, const uint8_t* bytes, size_t size);

// Puts the texture classes (Texture2D, Cubemap, Texture3D, SparseTexture) in
// place of their placeholders; call before the engine registers its classes.
void RegisterTextureClasses();
