/*
 * Holds the code that changes the process-wide anisotropy limits and hands a texture's sampling
 * settings to the device; both Apply forms end in ApplyInline, which reads those limits on every
 * call.
 */
#include "Runtime/Textures/TextureSettings.h"

#include <algorithm>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Logging/LogAssert.h"

using texture_settings_detail::g_MaxAniso;
using texture_settings_detail::g_MinAniso;

void GetAnisoLimits(int& minimum, int& maximum)
{
    minimum = g_MinAniso;
    maximum = g_MaxAniso;
}

void SetAnisoLimits(int minimum, int maximum)
{
    if (minimum < 1)
        LogMessage("gUserMinAniso < 1", 0, "", __LINE__, kLogModeError);
    if (maximum > 16)
        LogMessage("gUserMaxAniso > 16", 0, "", __LINE__, kLogModeError);
    // Textures already applied keep their old value until their settings are applied again.
    // GetEffectiveAniso tests the minimum first, so with limits 8 and 4 a request of 2 gives 8 and
    // one of 16 gives 4.
    g_MinAniso = minimum;
    g_MaxAniso = maximum;
}

void GLTextureSettings::Reset()
{
    m_FilterMode = kTexFilterBilinear;
    m_Aniso = 1;
    m_MipBias = 0.0f;
    m_WrapMode = kTexWrapRepeat;
}

// Leaves m_Aniso alone, even when negative, because GetEffectiveAniso limits it at apply time.
void GLTextureSettings::CheckConsistency()
{
    m_FilterMode = std::clamp(m_FilterMode, static_cast<int>(kTexFilterNearest), static_cast<int>(kTexFilterTrilinear));
    m_WrapMode = std::clamp(m_WrapMode, static_cast<int>(kTexWrapRepeat), static_cast<int>(kTexWrapClamp));
}

void GLTextureSettings::Apply(TextureID texture, TextureDimension dimension, bool hasMipMap,
                              TextureColorSpace colorSpace, GfxDevice& device) const
{
    // The template needs the complete GfxDevice included here; callers of Apply need only the
    // forward declaration.
    ApplyInline(texture, dimension, hasMipMap, colorSpace, device);
}

void GLTextureSettings::Apply(TextureID texture, TextureDimension dimension, bool hasMipMap,
                              TextureColorSpace colorSpace) const
{
    if (GfxDevice* device = GetGfxDevicePtr())
        Apply(texture, dimension, hasMipMap, colorSpace, *device);
}
