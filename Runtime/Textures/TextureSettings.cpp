#include "Runtime/Textures/TextureSettings.h"

#include <algorithm>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Logging/LogAssert.h"

namespace
{
int g_MinAniso = 1;
int g_MaxAniso = 16;
}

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

void GLTextureSettings::CheckConsistency()
{
    m_FilterMode = std::clamp(m_FilterMode, static_cast<int>(kTexFilterNearest), static_cast<int>(kTexFilterTrilinear));
    m_WrapMode = std::clamp(m_WrapMode, static_cast<int>(kTexWrapRepeat), static_cast<int>(kTexWrapClamp));
}

int GLTextureSettings::GetEffectiveAniso() const
{
    if (m_Aniso == 0 || m_FilterMode == kTexFilterNearest)
        return 1;
    if (m_Aniso < g_MinAniso)
        return g_MinAniso;
    return std::min(m_Aniso, g_MaxAniso);
}

void GLTextureSettings::Apply(TextureID texture, TextureDimension dimension, bool hasMipMap,
                              TextureColorSpace colorSpace, GfxDevice& device) const
{
    device.SetTextureParams(texture, dimension, static_cast<TextureFilterMode>(m_FilterMode),
                            static_cast<TextureWrapMode>(m_WrapMode), GetEffectiveAniso(), hasMipMap, colorSpace);
}

void GLTextureSettings::Apply(TextureID texture, TextureDimension dimension, bool hasMipMap,
                              TextureColorSpace colorSpace) const
{
    if (GfxDevice* device = GetGfxDevicePtr())
        Apply(texture, dimension, hasMipMap, colorSpace, *device);
}
