/*
 * Counts frame calls and plays out a simulated loss of the device: SimulateLostDevice arms it, and
 * repeated HandleInvalidState calls work it off.
 */
#include "Runtime/GfxDevice/GfxDeviceNull.h"

GfxDeviceNull::GfxDeviceNull() : StateKeepingGfxDevice<GfxDevice>(kRenderSurfaceNull)
{
    m_Renderer = kGfxRendererNull;
}

bool GfxDeviceNull::HandleInvalidState()
{
    ++m_Counters.recoveryAttempts;
    if (!m_Lost)
        return true;
    // With failedAttempts 2, two calls answer m_ClaimsRecovery and the third restores the device;
    // -1 never reaches 0, so the device stays lost.
    if (m_FailedAttemptsLeft == 0)
    {
        m_Lost = false;
        return true;
    }
    if (m_FailedAttemptsLeft > 0)
        --m_FailedAttemptsLeft;
    return m_ClaimsRecovery;
}

void GfxDeviceNull::BeginFrame()
{
    ++m_Counters.beginFrames;
    m_InsideFrame = true;
}

void GfxDeviceNull::EndFrame()
{
    ++m_Counters.endFrames;
    m_InsideFrame = false;
}

void GfxDeviceNull::PresentFrame()
{
    ++m_Counters.presents;
    if (GfxPresentHook hook = GetGfxPresentHook())
        hook(m_Stats);
}

void GfxDeviceNull::SimulateLostDevice(int failedAttempts, bool claimsRecovery)
{
    m_Lost = true;
    m_FailedAttemptsLeft = failedAttempts;
    m_ClaimsRecovery = claimsRecovery;
}
