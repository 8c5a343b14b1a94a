#pragma once
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Graphics/TextureSettings.h"

// The base of every texture: its device texture id (given out at
// construction) and the texel size that shaders read. The texture classes
// themselves come with the texture subsystem; the base answers as a texture
// without pixels.
class Texture : public NamedObject
{
    REGISTER_DERIVED_ABSTRACT_CLASS(Texture, NamedObject, 27)
public:
    Texture(MemLabelId label, ObjectCreationMode mode);

    TextureID GetTextureID() const { return m_TexID; }
    float GetTexelSizeX() const { return m_TexelSizeX; }
    float GetTexelSizeY() const { return m_TexelSizeY; }
    void SetTexelSize(float x, float y)
    {
        m_TexelSizeX = x;
        m_TexelSizeY = y;
    }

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

    // A fresh device texture id; never 0.
    static TextureID AllocateTextureID();

protected:
    TextureID m_TexID;
    float m_TexelSizeX;
    float m_TexelSizeY;
    GLTextureSettings m_TextureSettings;
};
