#pragma once
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/SphericalHarmonics.h"

class Texture;
class Light;
namespace Orvex
{
class Material;
}

enum AmbientMode
{
    kAmbientSkybox = 0,
    kAmbientTrilight = 1,
    kAmbientFlat = 3,
    kAmbientCustom = 4
};

enum FogMode
{
    kFogOff = 0,
    kFogLinear = 1,
    kFogExp = 2,
    kFogExp2 = 3
};

// The scene's render settings (class 104, manager-context entry 20): fog,
// ambient light and its probe, the skybox, halo and flare strengths, the
// default spot cookie, the default reflection and the sun. Loading applies
// them: fog and the ambient probe go to the device's built-in values and the
// global keywords, defaults to lights and the reflection-probe manager.
// Main thread.
class RenderSettings : public LevelGameManager
{
    REGISTER_DERIVED_CLASS(RenderSettings, LevelGameManager, 104)
    DECLARE_OBJECT_SERIALIZE()
public:
    RenderSettings(MemLabelId label, ObjectCreationMode mode);

    void Reset() override;
    void CheckConsistency() override;
    // The apply-all sequence; bit 0 clear also refreshes every light.
    void OnAfterLoad(int mode) override;

    // m_Sun when it resolves, else the main directional light, else null.
    Light* GetSunLight() const;
    Texture* GetSpotCookieTexture() const;
    // Sky colour times intensity in all four channels, no colour conversion.
    ColorRGBAf GetScaledAmbientSkyColor() const;
    // 0 with fog off, else 1 - exp(-(density distance)^2) whatever the mode.
    float GetFogFactorAt(float distance) const;
    // Sets m_Fog and uploads the fog values again.
    void SetFogEnabled(bool enabled);
    bool GetFogEnabled() const { return m_Fog; }
    // Fixed-function ambient and the three ambient built-ins.
    void UploadAmbientColors() const;
    // The result of the ambient computation (load and Reset).
    const SphericalHarmonicsL2& GetAmbientProbe() const { return m_CurrentAmbientProbe; }

    Orvex::Material* GetSkyboxMaterial() const;
    void SetSkyboxMaterial(Orvex::Material* material);
    float GetHaloStrength() const { return m_HaloStrength; }
    float GetFlareStrength() const { return m_FlareStrength; }
    float GetFlareFadeSpeed() const { return m_FlareFadeSpeed; }
    int GetFogMode() const { return m_FogMode; }
    float GetFogDensity() const { return m_FogDensity; }
    float GetLinearFogStart() const { return m_LinearFogStart; }
    float GetLinearFogEnd() const { return m_LinearFogEnd; }
    int GetAmbientMode() const { return m_AmbientMode; }
    float GetAmbientIntensity() const { return m_AmbientIntensity; }
    const ColorRGBAf& GetAmbientSkyColor() const { return m_AmbientSkyColor; }
    const ColorRGBAf& GetAmbientEquatorColor() const { return m_AmbientEquatorColor; }
    const ColorRGBAf& GetAmbientGroundColor() const { return m_AmbientGroundColor; }
    float GetReflectionIntensity() const { return m_ReflectionIntensity; }
    int GetDefaultReflectionResolution() const { return m_DefaultReflectionResolution; }
    int GetReflectionBounces() const { return m_ReflectionBounces; }

    // The stored values as a scene would hold them; OnAfterLoad applies them.
    void SetHaloStrength(float strength) { m_HaloStrength = strength; }
    void SetFlareStrength(float strength) { m_FlareStrength = strength; }
    void SetFlareFadeSpeed(float speed) { m_FlareFadeSpeed = speed; }
    void SetSpotCookie(Texture* cookie);
    void SetHaloTexture(Texture* texture);
    void SetFog(bool fog, int mode, const ColorRGBAf& color, float density, float start, float end);
    void SetAmbient(int mode, const ColorRGBAf& sky, const ColorRGBAf& equator, const ColorRGBAf& ground,
                    float intensity);
    void SetAmbientProbes(const SphericalHarmonicsL2& linear, const SphericalHarmonicsL2& gamma);
    void SetDefaultReflection(int mode, Object* custom, Object* generated, float intensity, int resolution, int bounces);
    void SetSun(Light* sun);

    // Flat ambient of the colour, applied: what scenes lit by one colour use.
    void SetFlatAmbient(const ColorRGBAf& color);

private:
    void ComputeAmbientProbe();
    void UploadFog() const;
    ColorRGBAf ScaledColor(const ColorRGBAf& color) const;

    ColorRGBAf m_AmbientSkyColor;
    ColorRGBAf m_AmbientEquatorColor;
    ColorRGBAf m_AmbientGroundColor;
    SphericalHarmonicsL2 m_AmbientProbe;
    SphericalHarmonicsL2 m_AmbientProbeInGamma;
    SphericalHarmonicsL2 m_CurrentAmbientProbe;
    float m_AmbientIntensity = 1.0f;
    int m_AmbientMode = kAmbientSkybox;
    float m_HaloStrength = 0.5f;
    float m_FlareStrength = 1.0f;
    float m_FlareFadeSpeed = 3.0f;
    bool m_Fog = false;
    int m_FogMode = kFogExp2;
    ColorRGBAf m_FogColor;
    float m_LinearFogStart = 0.0f;
    float m_LinearFogEnd = 300.0f;
    float m_FogDensity = 0.01f;
    // Held as textures: the object model sits below the 2D texture and cube
    // map classes; stored under their types.
    PPtr<Texture> m_SpotCookie;
    PPtr<Texture> m_HaloTexture;
    PPtr<Orvex::Material> m_SkyboxMaterial;
    float m_ReflectionIntensity = 1.0f;
    int m_DefaultReflectionMode = 0;
    int m_DefaultReflectionResolution = 128;
    int m_ReflectionBounces = 1;
    PPtr<Texture> m_CustomReflection;
    PPtr<Texture> m_GeneratedSkyboxReflection;
    PPtr<Light> m_Sun;
};

// The loaded scene's settings, or null.
RenderSettings* GetRenderSettingsPtr();
// The loaded scene's settings, else a process-wide defaults object that is not
// a registered manager (what code running without a scene reads).
RenderSettings& GetRenderSettings();

// The class's registration: its class callbacks make and destroy the global
// light list and the reflection-probe manager, and the built-in textures.
void RegisterClass_RenderSettings();
