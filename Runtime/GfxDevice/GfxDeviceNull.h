#pragma once
#include "Runtime/GfxDevice/StateKeepingGfxDevice.h"

// The device that draws nothing: the player runs with it headless, and tests
// and benchmarks set it with SetGfxDevice. It keeps the state it is given
// (state objects, matrices, viewport, targets, surface records), counts what
// it is asked to do, and can be made to lose itself: a lost device recovers
// after a given number of failed attempts, or never, or claims to have
// recovered while staying lost (as a faulty driver might).
class GfxDeviceNull : public StateKeepingGfxDevice<GfxDevice>
{
public:
    struct Counters
    {
        int beginFrames = 0;
        int endFrames = 0;
        int presents = 0;
        int finishRenderings = 0;
        int recoveryAttempts = 0;
        int stereoTargets = 0;
        int unregisteredTextures = 0;
    };

    GfxDeviceNull();

    void SetShadersMainThread(Prismel::SubProgram* const[kShaderTypeCount], const Prismel::PropertySheet*) override
    {
    }
    void UnregisterNativeTexture(TextureID texture) override
    {
        ++m_Counters.unregisteredTextures;
        GfxDevice::UnregisterNativeTexture(texture);
    }

    void BeginFrame() override;
    void EndFrame() override;
    void PresentFrame() override;
    bool IsValidState() override { return !m_Lost; }
    bool HandleInvalidState() override;
    void FinishRendering() override { ++m_Counters.finishRenderings; }
    void SetStereoTarget(int eye) override
    {
        m_StereoEye = eye;
        ++m_Counters.stereoTargets;
    }
    int GetStereoTarget() const { return m_StereoEye; }
    // No dynamic buffer without the mesh module's factory.
    DynamicVBO* CreateDynamicVBO() override { return MakeDynamicVBO(1, 0, 0); }

    // The device is lost; failedAttempts recovery attempts fail before one
    // succeeds (-1: none ever succeeds). With claimsRecovery every attempt
    // answers success, whether or not the device came back.
    void SimulateLostDevice(int failedAttempts, bool claimsRecovery = false);
    const Counters& GetCounters() const { return m_Counters; }
    void ResetCounters() { m_Counters = Counters(); }

private:
    Counters m_Counters;
    int m_StereoEye = 0;
    bool m_Lost = false;
    int m_FailedAttemptsLeft = 0;
    bool m_ClaimsRecovery = false;
};
