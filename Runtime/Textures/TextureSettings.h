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
};

void GetAnisoLimits(int& minimum, int& maximum);
// Stored as given; a minimum below 1 logs "gUserMinAniso < 1" and a maximum
// above 16 "gUserMaxAniso > 16" (errors, nothing clamped).
void SetAnisoLimits(int minimum, int maximum);
