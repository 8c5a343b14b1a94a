/*
 * Builds black GI cube maps and hands them to the kit as a chain of owners. The allocator makes
 * the cube map, the updater takes it over and keeps raw pointers to its faces, and the texture
 * takes over the updater. Releasing the texture therefore releases the updater, whose destructor
 * destroys the cube map.
 */
#include "Runtime/GI/GIGpuTextures.h"

#include <cstring>
#include <memory>

#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/SharedTextureData.h"

Cubemap* CreateGICubemap(int32_t resolution, int textureFormat, int lightmapFormat, bool mipmaps)
{
    Object* object = Object::Produce(Cubemap::kClassID, 0, kMemTexture, kCreateDefault);
    if (object == nullptr || !object->IsDerivedFrom<Cubemap>())
        return nullptr;
    Cubemap* cubemap = static_cast<Cubemap*>(object);
    cubemap->Reset();
    cubemap->OnAfterLoad(4);
    cubemap->SetHideFlags(61);
    // A refused size leaves no pixel memory: no texture rather than one
    // whose faces would be null.
    if (!cubemap->InitTexture(resolution, resolution, textureFormat, mipmaps ? Texture2D::kMipMapFlag : 0, 6) ||
        cubemap->GetTextureData() == nullptr)
    {
        DestroySingleObject(cubemap);
        return nullptr;
    }
    cubemap->SetFilterMode(kTexFilterTrilinear);
    cubemap->SetLightmapFormat(lightmapFormat);
    cubemap->SetName("Orvex GI cubemap");
    // Unshared before the pointer is taken, so that the clearing touches only this cube map's own
    // pixels.
    cubemap->UnshareTextureData();
    SharedTextureData* data = cubemap->GetTextureData();
    std::memset(data->GetData(), 0, data->GetDataSize());
    cubemap->UpdateImageData();
    return cubemap;
}

OrvexGPUCubeMapTextureUpdater::OrvexGPUCubeMapTextureUpdater(Cubemap* cubemap, int32_t formatCode)
    : m_Cubemap(cubemap), m_FormatCode(formatCode)
{
    // Faces lie one image size apart: with 1000-byte images face 2 starts at byte 2000. The
    // pointers are taken once, so the pixel memory must not be reallocated while they are in use.
    // A cube map that is gone leaves them null.
    for (int face = 0; face < 6; ++face)
    {
        Cubemap* resolved = m_Cubemap.Dereference();
        if (resolved == nullptr)
            break;
        resolved->UnshareTextureData();
        SharedTextureData* data = resolved->GetTextureData();
        m_Faces[face] = data != nullptr && face < data->GetImageCount()
                            ? data->GetData() + size_t(face) * size_t(data->GetImageSize())
                            : nullptr;
    }
    if (Cubemap* resolved = m_Cubemap.Dereference())
    {
        const int format = resolved->GetTextureData() != nullptr ? resolved->GetTextureFormat() : 5;
        m_RowPitch = GetRowBytes(resolved->GetDataWidth(), format);
        m_MipCount = resolved->CountMipmaps();
    }
}

OrvexGPUCubeMapTextureUpdater::~OrvexGPUCubeMapTextureUpdater()
{
    if (Cubemap* cubemap = m_Cubemap.Dereference())
        DestroySingleObject(cubemap);
}

void OrvexGPUCubeMapTextureUpdater::Upload()
{
    if (Cubemap* cubemap = m_Cubemap.Dereference())
        cubemap->Apply(false, false);
}

Enlighten::IGpuTexture* OrvexGPUTextureAllocator::CreateCubeMapTexture(int32_t resolution, int32_t formatCode)
{
    Cubemap* cubemap = CreateGICubemap(resolution, 4, 2, true);
    if (cubemap == nullptr)
    {
        ORVEX_LOG_ERROR("Error allocating texture for dynamic cubemap.");
        return nullptr;
    }
    // The deleter calls Release because the destructor is protected. Until the texture exists this
    // guard owns the updater, so a throwing new still frees it and its cube map.
    std::unique_ptr<OrvexGPUCubeMapTextureUpdater, void (*)(OrvexGPUCubeMapTextureUpdater*)> updater(
        new OrvexGPUCubeMapTextureUpdater(cubemap, formatCode), [](OrvexGPUCubeMapTextureUpdater* u) { u->Release(); });
    Enlighten::IGpuTexture* texture = new OrvexGPUTexture(updater.get());
    updater.release();
    return texture;
}
