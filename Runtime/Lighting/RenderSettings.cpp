#include "Runtime/Lighting/RenderSettings.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Camera/CameraRenderSwitches.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Textures/Texture.h"

SphericalHarmonicsL2 RenderSettings::MakeAmbientProbe(const ColorRGBAf& ambient)
{
    SphericalHarmonicsL2 probe;
    const float color[3] = {ambient.r, ambient.g, ambient.b};
    probe.AddAmbient(color);
    return probe;
}

ColorRGBAf RenderSettings::GetAmbientColor() const
{
    return ColorRGBAf(m_AmbientColor.r * m_AmbientIntensity, m_AmbientColor.g * m_AmbientIntensity,
                      m_AmbientColor.b * m_AmbientIntensity, m_AmbientColor.a);
}

void RenderSettings::SetAmbientColor(const ColorRGBAf& color, float intensity)
{
    m_AmbientColor = color;
    m_AmbientIntensity = intensity;
    m_AmbientProbe = MakeAmbientProbe(GetAmbientColor());
}

void RenderSettings::SetFogEnabled(bool enabled)
{
    m_Fog = enabled;
    ApplyToShaderState();
}

float RenderSettings::GetFogAmount(float distance) const
{
    if (!m_Fog)
        return 0.0f;
    const float d = m_FogDensity * distance;
    return 1.0f - std::exp(-(d * d));
}

void RenderSettings::ApplyToShaderState() const
{
    SetSceneFogMode(m_Fog ? 3 : 0);
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    const ColorRGBAf ambient = GetAmbientColor();
    device->SetAmbient(ambient);
    const Vector4f value(ambient.r, ambient.g, ambient.b, ambient.a);
    device->GetBuiltinParamValues().GetVector(kShaderVecLightModelAmbient) = value;
    int index = 0;
    if (FindBuiltinVector("orvex_Ambient", index))
        device->GetBuiltinParamValues().GetVector(index) = value;
    if (m_Fog)
    {
        GfxFogParams fog = device->GetFogParams();
        fog.fogMode = 3;
        fog.color[0] = m_FogColor.r;
        fog.color[1] = m_FogColor.g;
        fog.color[2] = m_FogColor.b;
        fog.color[3] = m_FogColor.a;
        fog.density = m_FogDensity;
        device->EnableFog(fog);
    }
    else
        device->DisableFog();
}

Orvex::Material* RenderSettings::GetSkyboxMaterial() const
{
    return m_SkyboxMaterial.Dereference();
}

void RenderSettings::SetSkyboxMaterial(Orvex::Material* material)
{
    m_SkyboxMaterial = material;
}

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
