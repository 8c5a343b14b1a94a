#pragma once
#include "Runtime/Textures/Texture.h"

// A texture without pixels of its own: at each copy of a lower-resolution
// target to the screen, its device texture id is bound to the colour surface
// being copied, and it takes that surface's size. Owned by the screen manager
// (made on first use, hidden from scripts and never unloaded).
class LowerResBlitTexture : public Texture
{
public:
    LowerResBlitTexture(MemLabelId label, ObjectCreationMode mode) : Texture(label, mode) {}
    // The device forgets the id before the texture goes.
    ~LowerResBlitTexture() override;

    TextureDimension GetDimension() const override { return kTexDim2D; }
    size_t GetPixelDataSize() const override { return 0; }
    int GetDataWidth() const override { return m_Width; }
    int GetDataHeight() const override { return m_Height; }
    bool HasMipMap() const override { return false; }
    int CountMipmaps() const override { return 1; }
    void ApplySettings() override {}
    void UnloadFromGfxDevice(bool forceUnloadAll) override {}
    void UploadToGfxDevice() override {}

    // The copied surface's size; the texel size follows (its height negated on
    // Metal, whose texture rows run the other way).
    void SetSize(int width, int height);

private:
    int m_Width = 0;
    int m_Height = 0;
};
