#pragma once
#include "Runtime/BaseClasses/PPtr.h"

class Texture;

// What lights read of the scene's render settings: the halo and flare
// strengths and the default spot cookie, with their stored defaults. One
// scene at a time until scenes keep their own settings. Main thread.
class RenderSettings
{
public:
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
};

RenderSettings& GetRenderSettings();
