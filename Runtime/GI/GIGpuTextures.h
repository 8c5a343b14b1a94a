#pragma once
#include <cstdint>

#include "Platform/Enlighten/EnlightenKit.h"
#include "Runtime/BaseClasses/PPtr.h"

class Cubemap;

// The engine's answers to the kit's texture requests: only cube maps get a
// texture (a hidden engine Cubemap whose pixel memory the kit's workers write
// solved faces into, uploaded on the main thread); the other kinds none.
// Creation, uploads and releases on the main thread.

// A hidden cube map of resolution-sided faces (hide flags 61, "Orvex GI
// cubemap", trilinear, lightmap format lightmapFormat), its pixel memory its
// own and zeroed, uploaded once so that it is valid black. Null, with the
// engine's error, for a resolution the cube-map initialisation refuses.
Cubemap* CreateGICubemap(int32_t resolution, int textureFormat, int lightmapFormat, bool mipmaps);

class OrvexGPUCubeMapTextureUpdater : public Enlighten::IGpuTextureUpdater
{
public:
    OrvexGPUCubeMapTextureUpdater(Cubemap* cubemap, int32_t formatCode);
    void Release() override { delete this; }
    void* GetFaceData(int face) override { return face >= 0 && face < 6 ? m_Faces[face] : nullptr; }
    int32_t GetRowPitch() const override { return m_RowPitch; }
    int32_t GetSlicePitch() const override { return -1; }
    int32_t GetMipCount() const override { return m_MipCount; }
    // The whole pixel memory to the device, mip maps as they are.
    void Upload() override;
    bool IsFormat(int32_t formatCode) const override { return formatCode == m_FormatCode; }
    const PPtr<Cubemap>& GetCubemap() const { return m_Cubemap; }

protected:
    // The cube map goes with it (when it still exists).
    ~OrvexGPUCubeMapTextureUpdater() override;

private:
    PPtr<Cubemap> m_Cubemap;
    void* m_Faces[6] = {};
    int32_t m_RowPitch = 0;
    int32_t m_MipCount = 0;
    int32_t m_FormatCode = 0;
};

class OrvexGPUTexture : public Enlighten::IGpuTexture
{
public:
    explicit OrvexGPUTexture(Enlighten::IGpuTextureUpdater* updater) : m_Updater(updater) {}
    void Release() override { delete this; }
    Enlighten::IGpuTextureUpdater* GetUpdater() override { return m_Updater; }

protected:
    ~OrvexGPUTexture() override
    {
        if (m_Updater != nullptr)
            m_Updater->Release();
    }

private:
    Enlighten::IGpuTextureUpdater* m_Updater;
};

class OrvexGPUTextureAllocator : public Enlighten::IGpuTextureAllocator
{
public:
    Enlighten::IGpuTexture* CreateVolumeTexture(int32_t, int32_t, int32_t, int32_t) override { return nullptr; }
    Enlighten::IGpuTexture* CreateSystemTexture(int32_t, int32_t, int32_t) override { return nullptr; }
    // A GI cube map of the resolution (format 4, lightmap format 2, mip
    // maps), or null after "Error allocating texture for dynamic cubemap.".
    Enlighten::IGpuTexture* CreateCubeMapTexture(int32_t resolution, int32_t formatCode) override;
    Enlighten::IGpuTexture* CreateProbeVolumeTexture(int32_t, int32_t, int32_t, int32_t) override { return nullptr; }
};
