#pragma once
#include "Runtime/GfxDevice/GfxDevice.h"

// The device that draws nothing: the player runs with it headless and in
// tests. It keeps the frame state, counts what it is asked to do, and can be
// made to lose itself: a lost device recovers after a given number of failed
// attempts, or never, or claims to have recovered while staying lost (as a
// faulty driver might).
class GfxDeviceNull : public GfxDevice
{
public:
    struct Counters
    {
        int beginFrames = 0;
        int endFrames = 0;
        int presents = 0;
        int finishRenderings = 0;
        int recoveryAttempts = 0;
        int finishes = 0;
        int stereoTargets = 0;
        int firstScenesLoaded = 0;
        int unregisteredTextures = 0;
    };

    GfxDeviceRenderer GetRenderer() const override { return kGfxRendererNull; }

    void SetTextureParams(TextureID texture, TextureDimension dimension, TextureFilterMode filter,
                          TextureWrapMode wrap, int anisoLevel, bool hasMipMap,
                          TextureColorSpace colorSpace) override
    {
    }

    bool IsValidState() override { return !m_Lost; }
    bool HandleInvalidState() override;

    void BeginFrame() override;
    void EndFrame() override;
    void PresentFrame() override;
    void FinishRendering() override { ++m_Counters.finishRenderings; }
    void AcquireThreadOwnershipAndFinish() override { ++m_Counters.finishes; }
    void AfterFirstSceneLoaded() override { ++m_Counters.firstScenesLoaded; }

    void UnregisterTextureID(TextureID texture) override { ++m_Counters.unregisteredTextures; }

    RenderTargetSelection GetActiveRenderTargets() const override { return m_ActiveTargets; }
    void SetActiveRenderTargets(const RenderTargetSelection& targets) override { m_ActiveTargets = targets; }
    void SetStereoTarget(int eye) override
    {
        m_StereoEye = eye;
        ++m_Counters.stereoTargets;
    }
    int GetStereoTarget() const { return m_StereoEye; }

    // The device is lost; failedAttempts recovery attempts fail before one
    // succeeds (-1: none ever succeeds). With claimsRecovery every attempt
    // answers success, whether or not the device came back.
    void SimulateLostDevice(int failedAttempts, bool claimsRecovery = false);
    const Counters& GetCounters() const { return m_Counters; }
    void ResetCounters() { m_Counters = Counters(); }

private:
    Counters m_Counters;
    RenderTargetSelection m_ActiveTargets;
    int m_StereoEye = 0;
    bool m_Lost = false;
    int m_FailedAttemptsLeft = 0;
    bool m_ClaimsRecovery = false;
};
