#pragma once
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Graphics/TextureSettings.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace Prismel
{
class TexEnv;
}

// The base of every texture: its device texture id (given out at
// construction), the texel size and UV scale that shaders read, its usage and
// colour-space modes, and the property bindings that show it (its users),
// which it calls back when its mip bias or UV scale change. The texture
// classes themselves come with the texture subsystem; the base answers as a
// texture without pixels. Main thread, but construction may run on the
// loader thread (the id counter is atomic).
class Texture : public NamedObject
{
    REGISTER_DERIVED_ABSTRACT_CLASS(Texture, NamedObject, 27)
public:
    Texture(MemLabelId label, ObjectCreationMode mode);
    // Users still registered lose their texture: nothing keeps a dangling one.
    ~Texture() override;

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
    // Stores the bias (the device never gets it) and tells every user when it changed.
    void SetMipBias(float bias);
    // Stores the mode and applies the settings again when it changed.
    void SetFilterMode(int mode);

    // m_LightmapFormat: 0 plain, 1 and 7 double range, 2 and 5 RGBM, 3 none,
    // 4 normal map, 6 padded.
    int GetUsageMode() const { return m_UsageMode; }
    void SetUsageMode(int mode) { m_UsageMode = mode; }
    // m_ColorSpace: 1 sampled as sRGB in linear rendering.
    int GetColorSpaceMode() const { return m_ColorSpaceMode; }
    void SetColorSpaceMode(int mode) { m_ColorSpaceMode = mode; }

    virtual TextureDimension GetDimension() const { return kTexDimNone; }
    // Bytes of pixel data the texture keeps on the CPU side.
    virtual size_t GetPixelDataSize() const { return 0; }
    virtual int GetDataWidth() const { return 0; }
    virtual int GetDataHeight() const { return 0; }
    virtual bool HasMipMap() const { return false; }
    virtual int CountMipmaps() const { return 1; }
    // Hands the sampling settings to the device.
    virtual void ApplySettings();

    const GLTextureSettings& GetSettings() const { return m_TextureSettings; }
    GLTextureSettings& GetSettings() { return m_TextureSettings; }
    virtual void UnloadFromGfxDevice(bool forceUnloadAll) {}
    virtual void UploadToGfxDevice() {}

    // The property bindings that show this texture. Adding stores this
    // texture and the binding's index in it; removing moves the last user
    // into the freed index and clears the removed binding's texture and index.
    void AddTexEnvUser(Prismel::TexEnv& binding);
    void RemoveTexEnvUser(Prismel::TexEnv& binding, size_t index);
    size_t GetTexEnvUserCount() const { return m_TexEnvUsers.size(); }

protected:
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
