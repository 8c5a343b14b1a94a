#pragma once
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Utilities/dynamic_array.h"

// A Texture2D whose pixel data holds six square power-of-two faces, one
// image each, uploaded as one cube texture and mip-mapped face by face. The
// textures the faces came from are kept and stored only. Main thread.
class Cubemap : public Texture2D
{
    REGISTER_DERIVED_CLASS(Cubemap, Texture2D, 89)
    DECLARE_OBJECT_SERIALIZE()
public:
    Cubemap(MemLabelId label, ObjectCreationMode mode);

    TextureDimension GetDimension() const override { return kTexDimCUBE; }
    // Square power-of-two faces (logged otherwise); six images whatever
    // count is given.
    bool InitTexture(int width, int height, int format, int flags = 0, int imageCount = 1,
                     uint64_t nativeTexture = 0) override;
    // Six faces to the device, clamped; data that is not six equal square
    // faces is logged, and data of fewer than six faces is not uploaded.
    void UploadTexture(bool forceFullUpload) override;
    void RebuildMipMap() override;

    const dynamic_array<PPtr<Texture2D>>& GetSourceTextures() const { return m_SourceTextures; }

private:
    dynamic_array<PPtr<Texture2D>> m_SourceTextures;
};
