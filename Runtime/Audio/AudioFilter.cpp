#include "Runtime/Audio/AudioFilter.h"

#include <algorithm>

#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/TransferFunctions.h"

IMPLEMENT_REGISTER_CLASS(AudioFilter, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(AudioFilter)
IMPLEMENT_REGISTER_CLASS(AudioLowPassFilter, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(AudioLowPassFilter)
IMPLEMENT_REGISTER_CLASS(AudioHighPassFilter, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(AudioHighPassFilter)
IMPLEMENT_REGISTER_CLASS(AudioEchoFilter, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(AudioEchoFilter)
IMPLEMENT_REGISTER_CLASS(AudioDistortionFilter, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(AudioDistortionFilter)

namespace
{
bool AudioDisabled()
{
    AudioManager* manager = GetAudioManagerPtr();
    return manager == nullptr || manager->IsAudioDisabled() || manager->GetFMODSystem() == nullptr;
}
}

// ---- AudioFilter

AudioFilter::AudioFilter(MemLabelId label, ObjectCreationMode mode, int dspType)
    : Behaviour(label, mode), m_DSPType(dspType)
{
}

AudioFilter::~AudioFilter() { ReleaseDSP(); }

template<class TransferFunction>
void AudioFilter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

void AudioFilter::CreateDSP()
{
    if (AudioDisabled() || m_DSP != nullptr || m_DSPType == kNoDSP)
        return;
    // A refused unit stays null; every later call tries again.
    if (GetAudioManager().GetFMODSystem()->createDSPByType(static_cast<FMOD::FMOD_DSP_TYPE>(m_DSPType), &m_DSP) !=
        FMOD::FMOD_OK)
    {
        m_DSP = nullptr;
        return;
    }
    // A new unit (after a kit restart too) starts from the filter's settings,
    // not the kit's defaults.
    Update();
    m_DSP->setBypass(!GetEnabled());
}

FMOD::DSP* AudioFilter::GetDSP()
{
    if (m_DSP == nullptr)
        CreateDSP();
    return m_DSP;
}

void AudioFilter::ReleaseDSP()
{
    if (m_DSP != nullptr)
        m_DSP->release();
    m_DSP = nullptr;
}

void AudioFilter::CleanupBeforeDelete()
{
    ReleaseDSP();
    Super::CleanupBeforeDelete();
}

void AudioFilter::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    Update();
}

void AudioFilter::AddToManager()
{
    if (AudioDisabled())
        return;
    if (m_DSP == nullptr)
        CreateDSP();
    // Settings first, so that nothing is heard with stale ones.
    Update();
    if (m_DSP != nullptr)
        m_DSP->setBypass(false);
}

void AudioFilter::RemoveFromManager()
{
    if (m_DSP != nullptr)
        m_DSP->setBypass(true);
}

void AudioFilter::SendParameter(int index, float value)
{
    if (m_DSP != nullptr)
        m_DSP->setParameter(index, value);
}

// ---- Low-pass

AudioLowPassFilter::AudioLowPassFilter(MemLabelId label, ObjectCreationMode mode)
    : AudioFilter(label, mode, FMOD::FMOD_DSP_TYPE_LOWPASS)
{
}

template<class TransferFunction>
void AudioLowPassFilter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(3);
    if (!transfer.IsCurrentVersion())
        m_NeedsCurveUpgrade = true;
    transfer.Transfer(m_CutoffFrequency, "m_CutoffFrequency");
    transfer.Transfer(m_LowpassResonanceQ, "m_LowpassResonanceQ");
    transfer.Transfer(m_LowpassLevelCustomCurve, "lowpassLevelCustomCurve");
}

void AudioLowPassFilter::CheckConsistency()
{
    Super::CheckConsistency();
    m_CutoffFrequency = std::clamp(m_CutoffFrequency, 10.0f, 22000.0f);
    m_LowpassResonanceQ = std::clamp(m_LowpassResonanceQ, 1.0f, 10.0f);
    if (m_LowpassLevelCustomCurve.GetKeyCount() == 0)
        m_LowpassLevelCustomCurve.AddKey(Keyframe(0.0f, 1.0f - m_CutoffFrequency / 22000.0f));
}

void AudioLowPassFilter::Reset()
{
    Super::Reset();
    m_CutoffFrequency = 5000.0f;
    m_LowpassResonanceQ = 1.0f;
    m_LowpassLevelCustomCurve.RemoveKeys(0, m_LowpassLevelCustomCurve.GetKeyCount());
    m_NeedsCurveUpgrade = false;
    CheckConsistency();
}

void AudioLowPassFilter::Update()
{
    SendParameter(0, m_CutoffFrequency);
    SendParameter(1, m_LowpassResonanceQ);
}

void AudioLowPassFilter::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    // The curve once ran over world distance; now over the fraction of the
    // source's maximum distance, as the source's own curves do.
    if (!m_NeedsCurveUpgrade)
        return;
    const AudioSource* source = static_cast<const AudioSource*>(QueryComponentByClassID(AudioSource::kClassID));
    if (source == nullptr)
        return;
    const float maxDistance = source->GetMaxDistance();
    if (maxDistance > 0.0f && std::isfinite(maxDistance))
        m_LowpassLevelCustomCurve.StretchTime(1.0f / maxDistance);
}

// ---- High-pass

AudioHighPassFilter::AudioHighPassFilter(MemLabelId label, ObjectCreationMode mode)
    : AudioFilter(label, mode, FMOD::FMOD_DSP_TYPE_HIGHPASS)
{
}

template<class TransferFunction>
void AudioHighPassFilter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_CutoffFrequency, "m_CutoffFrequency");
    transfer.Transfer(m_HighpassResonanceQ, "m_HighpassResonanceQ");
}

void AudioHighPassFilter::CheckConsistency()
{
    Super::CheckConsistency();
    m_CutoffFrequency = std::clamp(m_CutoffFrequency, 10.0f, 22000.0f);
    m_HighpassResonanceQ = std::clamp(m_HighpassResonanceQ, 1.0f, 10.0f);
}

void AudioHighPassFilter::Reset()
{
    Super::Reset();
    m_CutoffFrequency = 5000.0f;
    m_HighpassResonanceQ = 1.0f;
}

void AudioHighPassFilter::Update()
{
    SendParameter(0, m_CutoffFrequency);
    SendParameter(1, m_HighpassResonanceQ);
}

// ---- Echo

AudioEchoFilter::AudioEchoFilter(MemLabelId label, ObjectCreationMode mode)
    : AudioFilter(label, mode, FMOD::FMOD_DSP_TYPE_ECHO)
{
}

template<class TransferFunction>
void AudioEchoFilter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Delay, "m_Delay");
    transfer.Transfer(m_DecayRatio, "m_DecayRatio");
    transfer.Transfer(m_WetMix, "m_WetMix");
    transfer.Transfer(m_DryMix, "m_DryMix");
}

void AudioEchoFilter::CheckConsistency()
{
    Super::CheckConsistency();
    // Compared as signed: a stored 0xFFFFFFFF is -1, the short end.
    m_Delay = static_cast<uint32_t>(std::clamp(static_cast<int32_t>(m_Delay), 10, 5000));
    m_DecayRatio = std::clamp(m_DecayRatio, 0.0f, 1.0f);
    m_WetMix = std::clamp(m_WetMix, 0.0f, 1.0f);
    m_DryMix = std::clamp(m_DryMix, 0.0f, 1.0f);
}

void AudioEchoFilter::Reset()
{
    Super::Reset();
    m_Delay = 500;
    m_DecayRatio = 0.5f;
    m_DryMix = 1.0f;
    m_WetMix = 1.0f;
}

void AudioEchoFilter::Update()
{
    SendParameter(0, static_cast<float>(m_Delay));
    SendParameter(1, m_DecayRatio);
    SendParameter(3, m_DryMix);
    SendParameter(4, m_WetMix);
}

// ---- Distortion

AudioDistortionFilter::AudioDistortionFilter(MemLabelId label, ObjectCreationMode mode)
    : AudioFilter(label, mode, FMOD::FMOD_DSP_TYPE_DISTORTION)
{
}

template<class TransferFunction>
void AudioDistortionFilter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_DistortionLevel, "m_DistortionLevel");
}

void AudioDistortionFilter::CheckConsistency()
{
    Super::CheckConsistency();
    m_DistortionLevel = std::clamp(m_DistortionLevel, 0.0f, 1.0f);
}

void AudioDistortionFilter::Reset()
{
    Super::Reset();
    m_DistortionLevel = 0.5f;
}

void AudioDistortionFilter::Update() { SendParameter(0, m_DistortionLevel); }
