#pragma once
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Textures/TextureSettings.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Utilities/dynamic_array.h"

class ImageRef;
namespace Prismel
{
class TexEnv;
}

// The base of every texture: its sampling settings, its device texture id
// (given out at construction), the texel size and UV scale that shaders read,
// its usage and colour-space modes, and the property bindings that show it
// (its users), which it calls back when its mip bias or UV scale change.
// Main thread, but construction may run on the loader thread (the id counter
// is atomic).
class Texture : public NamedObject
{
    REGISTER_DERIVED_ABSTRACT_CLASS(Texture, NamedObject, 27)
public:
    Texture(MemLabelId label, ObjectCreationMode mode);
    // Users still registered lose their texture: nothing keeps a dangling one.
    ~Texture() override;

    // The id leaves the id map and goes back to the device; every user is
    // detached.
    void CleanupBeforeDelete() override;
    // Filter mode into 0..2, wrap mode into 0..1.
    void CheckConsistency() override;
    // Usage and colour-space modes to 0; the classes reset the sampling
    // settings themselves.
    void Reset() override;

    TextureID GetTextureID() const { return m_TexID; }
    float GetTexelSizeX() const { return m_TexelSizeX; }
    float GetTexelSizeY() const { return m_TexelSizeY; }
    void SetTexelSize(float x, float y)
    {
        m_TexelSizeX = x;
        m_TexelSizeY = y;
    }
    float GetUVScaleX() const { return m_UVScaleX; }
    float GetUVScaleY() const { return m_UVScaleY; }
    // Stores the scale and tells every user.
    void SetUVScale(float x, float y);
    float GetMipBias() const { return m_TextureSettings.m_MipBias; }

    // Each setter stores its value and applies the settings again only when it
    // changed; the device never receives the mip bias, the users do.
    void SetFilterMode(int mode);
    void SetWrapMode(int mode);
    void SetMipBias(float bias);
    // m_LightmapFormat: 0 plain, 1 and 7 double range, 2 and 5 RGBM, 3 none,
    // 4 normal map, 6 padded.
    int GetLightmapFormat() const { return m_UsageMode; }
    void SetLightmapFormat(int mode);
    // m_ColorSpace: 1 sampled as sRGB in linear rendering.
    int GetColorSpace() const { return m_ColorSpaceMode; }
    void SetColorSpace(int mode);
    void SetColorSpaceNoApply(int mode) { m_ColorSpaceMode = mode; }
    // The device's native handle of the texture's id, made on the device when
    // the texture has none yet (never uploaded); 0 without a device.
    uint32_t GetNativeTextureID() const;

    virtual TextureDimension GetDimension() const { return kTexDimNone; }
    // Bytes of pixel data the texture keeps on the CPU side.
    virtual size_t GetPixelDataSize() const { return 0; }
    // One image scaled into the destination; false for a texture that keeps
    // no pixels.
    virtual bool ExtractImage(ImageRef& destination, int imageIndex = 0) const { return false; }
    virtual TextureID GetUnscaledTextureID() const { return m_TexID; }
    virtual int GetDataWidth() const { return 0; }
    virtual int GetDataHeight() const { return 0; }
    // Whether the device can use the texture at its data size.
    virtual bool SupportsNPOTUpload() const { return false; }
    // The size of the device texture.
    virtual int GetGLWidth() const { return GetDataWidth(); }
    virtual int GetGLHeight() const { return GetDataHeight(); }
    virtual bool HasMipMap() const { return false; }
    // Levels of the pixel data.
    virtual int CountMipmaps() const { return 1; }
    // Levels of the device texture.
    virtual int GetMipmapCount() const { return 1; }
    // Hands the sampling settings to the device (within the anisotropy
    // limits) and the mip bias to the users.
    virtual void ApplySettings();

    const GLTextureSettings& GetSettings() const { return m_TextureSettings; }
    GLTextureSettings& GetSettings() { return m_TextureSettings; }
    // Deletes the device textures and keeps the pixel data.
    virtual void UnloadFromGfxDevice(bool forceUnloadAll) {}
    // Makes the device textures again after an unload.
    virtual void UploadToGfxDevice() {}

    // The property bindings that show this texture. Adding stores this
    // texture and the binding's index in it; removing moves the last user
    // into the freed index and clears the removed binding's texture and index.
    void AddTextureUser(Prismel::TexEnv& binding);
    void RemoveTextureUser(Prismel::TexEnv& binding, size_t index);
    // Every user loses its texture and index; the list is emptied.
    void DetachAllUsers();
    size_t GetTextureUserCount() const { return m_TexEnvUsers.size(); }
    // Each user takes the mip bias (and marks its material changed).
    void NotifyMipBiasChanged();
    // Each user takes the UV scale and rewrites its tiling.
    void NotifyUVScaleChanged();

protected:
    // sRGB sampling for a texture marked sRGB while rendering is linear.
    TextureColorSpace GetSamplingColorSpace() const;

    TextureID m_TexID;
    float m_TexelSizeX;
    float m_TexelSizeY;
    float m_UVScaleX = 1.0f;
    float m_UVScaleY = 1.0f;
    int m_UsageMode = 0;
    int m_ColorSpaceMode = 0;
    GLTextureSettings m_TextureSettings;
    dynamic_array<Prismel::TexEnv*> m_TexEnvUsers;
};

// A new device texture id: from the device that really renders (the
// worker's when rendering is threaded), or from the same process-wide
// counter while no device exists. Any thread.
TextureID CreateTextureID();
// Gives an id back to the device (nothing while there is none).
void FreeTextureID(TextureID texture);

// The map from device texture id to texture, which the device uses to reach
// a texture from its id. Main thread, unlocked. Inserting an id already
// present changes nothing.
void TextureIdMapInsert(TextureID texture, Texture* owner);
void TextureIdMapErase(TextureID texture);
// Null for an id not in the map.
Texture* TextureIdMapFind(TextureID texture);

// Top mip levels every upload leaves out (0 by default). Setting it with
// reloadTextures unloads and uploads every texture again (procedural
// textures aside: their materials reload them); the same value changes
// nothing, even with reloadTextures. A reload ends with the procedural
// materials' reload and the sprites' texture coordinates marked dirty.
int GetMasterTextureLimit();
void SetMasterTextureLimit(int limit, bool reloadTextures);
// Every texture but the procedural ones (in instance-ID order): unloaded
// (with forceUnloadAll, and losing its users unless keepUsers) and/or
// uploaded again; then the procedural materials and the sprites catch up.
// The device calls it with (true, true, false, true) when it recreates its
// resources.
void ReloadAllTextures(bool unload, bool upload, bool forceUnloadAll, bool keepUsers);

// What texture reloading leaves to the libraries above the texture base:
// the procedural materials' own reload and the sprites' texture-coordinate
// refresh. Each is installed by its library; an empty slot does nothing.
typedef void (*ProceduralMaterialsReloader)(bool unload, bool upload);
void SetProceduralMaterialsReloader(ProceduralMaterialsReloader reloader);
typedef void (*SpriteUVsDirtyMarker)();
void SetSpriteUVsDirtyMarker(SpriteUVsDirtyMarker marker);

// 0 disabled, 1 enabled, 2 forced (1 by default). A new mode (or force) sets
// the anisotropy limits, (1, 1), (9, 16) forced, else (1, 16), and applies the
// settings of every texture.
enum
{
    kAnisoDisabled = 0,
    kAnisoEnabled = 1,
    kAnisoForced = 2,
};
int GetAnisotropicFilteringMode();
void SetAnisotropicFilteringMode(int mode, bool force = false);

// The four decode values of a texture's encoding ("_HDR" companions), the
// fourth always 0: usage 0 the intensity (converted to linear space when
// linear), 1 and 7 double range, 2 and 5 RGBM range 5 (5^2.2 in linear
// space), 4 normal-map unpacking, any other no decoding.
Vector4f GetTextureDecodeValues(int usageMode, bool linear, float intensity = 1.0f);

// The device handle of the built-in default texture of a dimension (0 to 5;
// none outside). The built-in textures put theirs in place when they exist.
TextureID GetDefaultTextureForDimension(int dimension);
void SetDefaultTextureForDimension(int dimension, TextureID texture);

// Binds texture to a property of the global property sheet, with scale (1, 1)
// and offset (0, 0).
void SetGlobalShaderTexture(Texture* texture, int nameID);
