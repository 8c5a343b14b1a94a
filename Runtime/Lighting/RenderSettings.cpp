#include "Runtime/Lighting/RenderSettings.h"

#include <algorithm>

#include "Runtime/Textures/Texture.h"

void RenderSettings::SetHaloStrength(float strength)
{
    m_HaloStrength = std::clamp(strength, 0.0f, 1.0f);
}

Texture* RenderSettings::GetDefaultSpotCookie() const
{
    return m_SpotCookie.Dereference();
}

void RenderSettings::SetDefaultSpotCookie(Texture* cookie)
{
    m_SpotCookie = cookie;
}

void RenderSettings::Reset()
{
    *this = RenderSettings();
}

RenderSettings& GetRenderSettings()
{
    static RenderSettings settings;
    return settings;
}
