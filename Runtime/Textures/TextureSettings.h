#pragma once
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class GfxDevice;

// The sampling settings every texture carries. Anisotropy is clamped to the
// process-wide limits (1 and 16 until the quality settings set them).
struct GLTextureSettings
{
    int m_FilterMode;  // TextureFilterMode
    int m_Aniso;
    float m_MipBias;
    int m_WrapMode;  // TextureWrapMode

    GLTextureSettings() { Reset(); }
    // Bilinear, anisotropy 1, no bias, repeat.
    void Reset();
    // Filter mode into 0..2, wrap mode into 0..1.
    void CheckConsistency();
    // The anisotropy handed to the device: 1 without a request or with point
    // filtering, else the request within the limits.
    int GetEffectiveAniso() const;
    // Hands the settings to the device (the current one in the short form,
    // which does nothing while there is none).
    void Apply(TextureID texture, TextureDimension dimension, bool hasMipMap, TextureColorSpace colorSpace,
               GfxDevice& device) const;
    void Apply(TextureID texture, TextureDimension dimension, bool hasMipMap, TextureColorSpace colorSpace) const;
    // Apply's device call, inlined where the device class is complete (a
    // caller applying many textures' settings in one go).
    template<class Device>
    void ApplyInline(TextureID texture, TextureDimension dimension, bool hasMipMap, TextureColorSpace colorSpace,
                     Device& device) const
    {
        device.SetTextureParams(texture, dimension, static_cast<TextureFilterMode>(m_FilterMode),
                                static_cast<TextureWrapMode>(m_WrapMode), GetEffectiveAniso(), hasMipMap, colorSpace);
    }
};

namespace texture_settings_detail
{
// The anisotropy limits (SetAnisoLimits), read by every settings apply.
inline int g_MinAniso = 1;
inline int g_MaxAniso = 16;
}

inline int GLTextureSettings::GetEffectiveAniso() const
{
    if (m_Aniso == 0 || m_FilterMode == kTexFilterNearest)
        return 1;
    if (m_Aniso < texture_settings_detail::g_MinAniso)
        return texture_settings_detail::g_MinAniso;
    return m_Aniso < texture_settings_detail::g_MaxAniso ? m_Aniso : texture_settings_detail::g_MaxAniso;
}

void GetAnisoLimits(int& minimum, int& maximum);
// Stored as given; a minimum below 1 logs "gUserMinAniso < 1" and a maximum
// above 16 "gUserMaxAniso > 16" (errors, nothing clamped).
void SetAnisoLimits(int minimum, int maximum);
