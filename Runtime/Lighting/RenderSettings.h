#pragma once
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/SphericalHarmonics.h"

class Texture;
namespace Orvex
{
class Material;
}

// What lights and the render loops read of the scene's render settings: the
// halo and flare strengths, the default spot cookie, the ambient colour and
// probe, fog and the skybox material, with their stored defaults. One scene
// at a time until scenes keep their own settings. Main thread.
class RenderSettings
{
public:
    // Colour times intensity.
    ColorRGBAf GetAmbientColor() const;
    void SetAmbientColor(const ColorRGBAf& color, float intensity = 1.0f);
    // The 27 coefficients the render loops start objects from: the ambient
    // colour as the constant term until probes are baked.
    const SphericalHarmonicsL2& GetAmbientProbe() const { return m_AmbientProbe; }
    bool GetFogEnabled() const { return m_Fog; }
    // Applies the fog parameters again.
    void SetFogEnabled(bool enabled);
    // 0 with fog off, else 1 - exp(-(density distance)^2).
    float GetFogAmount(float distance) const;
    void SetFogDensity(float density) { m_FogDensity = density; }
    // The ambient built-ins and fog onto the current device.
    void ApplyToShaderState() const;
    // None until scenes store one.
    Orvex::Material* GetSkyboxMaterial() const;
    void SetSkyboxMaterial(Orvex::Material* material);

    // Clamped to [0, 1].
    float GetHaloStrength() const { return m_HaloStrength; }
    void SetHaloStrength(float strength);
    float GetFlareStrength() const { return m_FlareStrength; }
    void SetFlareStrength(float strength) { m_FlareStrength = strength; }
    float GetFlareFadeSpeed() const { return m_FlareFadeSpeed; }
    void SetFlareFadeSpeed(float speed) { m_FlareFadeSpeed = speed; }
    Texture* GetDefaultSpotCookie() const;
    void SetDefaultSpotCookie(Texture* cookie);
    // Back to the defaults.
    void Reset();

private:
    float m_HaloStrength = 0.5f;
    float m_FlareStrength = 1.0f;
    float m_FlareFadeSpeed = 3.0f;
    PPtr<Texture> m_SpotCookie;
    ColorRGBAf m_AmbientColor = ColorRGBAf(0.2f, 0.2f, 0.2f, 1.0f);
    float m_AmbientIntensity = 1.0f;
    SphericalHarmonicsL2 m_AmbientProbe = MakeAmbientProbe(ColorRGBAf(0.2f, 0.2f, 0.2f, 1.0f));
    bool m_Fog = false;
    float m_FogDensity = 0.01f;
    ColorRGBAf m_FogColor = ColorRGBAf(0.5f, 0.5f, 0.5f, 1.0f);
    PPtr<Orvex::Material> m_SkyboxMaterial;

    static SphericalHarmonicsL2 MakeAmbientProbe(const ColorRGBAf& ambient);
};

RenderSettings& GetRenderSettings();
