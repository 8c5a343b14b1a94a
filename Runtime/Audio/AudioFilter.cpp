/*
 * Implements the filter components, each of which drives one built-in FMOD DSP unit. The
 * AudioFilter base owns the unit: it makes it on demand, bypasses it while the component is
 * disabled and releases it at the end. The derived classes supply the unit's type, the stored
 * fields, their limits and defaults, and an Update that pushes the fields through SendParameter.
 * Since CreateDSP calls that Update, settings changed while there is no unit still reach the next
 * one.
 */
#include "Runtime/Audio/AudioFilter.h"

#include <algorithm>

#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Math/FloatMath.h"
#include "Runtime/Audio/ReverbPresets.h"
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
IMPLEMENT_REGISTER_CLASS(AudioChorusFilter, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(AudioChorusFilter)
IMPLEMENT_REGISTER_CLASS(AudioReverbFilter, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(AudioReverbFilter)

namespace
{
// Also true when there is no manager or no FMOD system, so code past this test may use both
// without a check of its own.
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

// Repeats what CleanupBeforeDelete does, without harm: ReleaseDSP clears the pointer, so a unit is
// released once.
AudioFilter::~AudioFilter() { ReleaseDSP(); }

template<class TransferFunction>
void AudioFilter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

// Does nothing when a unit exists, so callers may call it freely. A type of kNoDSP never gets a
// unit.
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
    // GetDSP can make the unit while the component is disabled; it must then start bypassed, or
    // the effect would be heard. AddToManager lifts the bypass later.
    m_DSP->setBypass(!GetEnabled());
}

FMOD::DSP* AudioFilter::GetDSP()
{
    if (m_DSP == nullptr)
        CreateDSP();
    return m_DSP;
}

// Afterwards the filter is as if it never had a unit, and the next GetDSP makes a new one.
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

// Passes the loaded values to a unit that already exists. Without one the sends are dropped, but a
// reverb still copies its preset into its fields.
void AudioFilter::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    Update();
}

void AudioFilter::AddToManager()
{
    if (AudioDisabled())
        return;
    // A unit made here has just had its settings from CreateDSP; the Update below matters for one
    // that was kept, bypassed, while the component was off.
    if (m_DSP == nullptr)
        CreateDSP();
    // Settings first, so that nothing is heard with stale ones.
    Update();
    if (m_DSP != nullptr)
        m_DSP->setBypass(false);
}

// The unit is kept, so it holds its place in the chain and is ready when the component comes back.
void AudioFilter::RemoveFromManager()
{
    if (m_DSP != nullptr)
        m_DSP->setBypass(true);
}

// Without a unit the value is dropped, which loses nothing, because the fields keep it and
// CreateDSP sends them all. The index is the parameter's number within the unit's type.
void AudioFilter::SendParameter(int index, float value)
{
    if (m_DSP != nullptr)
        m_DSP->setParameter(index, value);
}

// The result points at components the game object holds; the caller must not delete them or keep
// the list beyond changes to the object.
std::vector<AudioFilter*> GetAudioFilters(const GameObject* object)
{
    std::vector<AudioFilter*> filters;
    // The null test sits in the loop condition, so a null object gives an empty list. The class ID
    // is checked before the cast, and classes derived from AudioFilter pass too.
    for (int i = 0; object != nullptr && i < object->GetComponentCount(); ++i)
        if (::IsDerivedFrom(object->GetComponentClassIDAtIndex(i), AudioFilter::kClassID))
            filters.push_back(static_cast<AudioFilter*>(object->GetComponentPtrAtIndex(i)));
    return filters;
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
    // Data of an older version still has its curve over world distance. Only the flag is set here,
    // since the scaling needs the source's maximum distance; OnAfterLoad does it.
    transfer.SetVersion(3);
    if (!transfer.IsCurrentVersion())
        m_NeedsCurveUpgrade = true;
    transfer.Transfer(m_CutoffFrequency, "m_CutoffFrequency");
    transfer.Transfer(m_LowpassResonanceQ, "m_LowpassResonanceQ");
    // This name lacks the m_ prefix of the other two; aligning it with them would change the name
    // the curve is stored under.
    transfer.Transfer(m_LowpassLevelCustomCurve, "lowpassLevelCustomCurve");
}

void AudioLowPassFilter::CheckConsistency()
{
    Super::CheckConsistency();
    // The cutoff is clamped before the curve is looked at, because the default key is worked out
    // from it.
    m_CutoffFrequency = ClampedOrLow(m_CutoffFrequency, 10.0f, 22000.0f);
    m_LowpassResonanceQ = ClampedOrLow(m_LowpassResonanceQ, 1.0f, 10.0f);
    // An empty curve gets one key, so it always has a value to give. The key falls as the cutoff
    // rises: 5000 gives 1 - 5000 / 22000, about 0.773, and 22000 gives 0.
    if (m_LowpassLevelCustomCurve.GetKeyCount() == 0)
        m_LowpassLevelCustomCurve.AddKey(Keyframe(0.0f, 1.0f - m_CutoffFrequency / 22000.0f));
}

void AudioLowPassFilter::Reset()
{
    Super::Reset();
    m_CutoffFrequency = 5000.0f;
    m_LowpassResonanceQ = 1.0f;
    // The keys are removed so that CheckConsistency below rebuilds the single default key from the
    // new cutoff. The upgrade flag goes as well, as that key is not over world distance.
    m_LowpassLevelCustomCurve.RemoveKeys(0, m_LowpassLevelCustomCurve.GetKeyCount());
    m_NeedsCurveUpgrade = false;
    CheckConsistency();
}

// The curve is not sent; the unit gets just the plain cutoff and resonance.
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
    // The distance comes from the source on the same game object. Without one there is nothing to
    // scale by, and the curve stays as loaded.
    const AudioSource* source = static_cast<const AudioSource*>(QueryComponentByClassID(AudioSource::kClassID));
    if (source == nullptr)
        return;
    const float maxDistance = source->GetMaxDistance();
    // A maximum distance of 500 scales times by 0.002, so a key at 250 moves to 0.5, halfway. Zero
    // would give an infinite factor and infinity a factor of 0, which puts every key at time 0;
    // NaN fails the first comparison.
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
    // The same limits as the low-pass filter's cutoff and resonance; they are written out
    // separately, so a change to one does not reach the other.
    m_CutoffFrequency = ClampedOrLow(m_CutoffFrequency, 10.0f, 22000.0f);
    m_HighpassResonanceQ = ClampedOrLow(m_HighpassResonanceQ, 1.0f, 10.0f);
}

// These values repeat the member initialisers in the header, as in the other filters' Reset
// methods; change both together, or a new component and a reset one will differ.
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
    // The ratio and both mixes are fractions, with 1 as full strength.
    m_DecayRatio = ClampedOrLow(m_DecayRatio, 0.0f, 1.0f);
    m_WetMix = ClampedOrLow(m_WetMix, 0.0f, 1.0f);
    m_DryMix = ClampedOrLow(m_DryMix, 0.0f, 1.0f);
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
    // The unit takes every parameter as a float, so the whole-number delay is converted; values up
    // to 5000 convert exactly.
    SendParameter(0, static_cast<float>(m_Delay));
    SendParameter(1, m_DecayRatio);
    // Index 2 is skipped on purpose of the numbering: the unit's maximum channel count sits there
    // and keeps the kit's value. The dry mix is 3 and the wet mix 4, the reverse of the order in
    // Transfer.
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
    m_DistortionLevel = ClampedOrLow(m_DistortionLevel, 0.0f, 1.0f);
}

void AudioDistortionFilter::Reset()
{
    Super::Reset();
    m_DistortionLevel = 0.5f;
}

// The level is the unit's only parameter, at index 0.
void AudioDistortionFilter::Update() { SendParameter(0, m_DistortionLevel); }

// ---- Chorus

AudioChorusFilter::AudioChorusFilter(MemLabelId label, ObjectCreationMode mode)
    : AudioFilter(label, mode, FMOD::FMOD_DSP_TYPE_CHORUS)
{
}

template<class TransferFunction>
void AudioChorusFilter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_DryMix, "m_DryMix");
    transfer.Transfer(m_WetMix1, "m_WetMix1");
    transfer.Transfer(m_WetMix2, "m_WetMix2");
    transfer.Transfer(m_WetMix3, "m_WetMix3");
    transfer.Transfer(m_Delay, "m_Delay");
    transfer.Transfer(m_Rate, "m_Rate");
    transfer.Transfer(m_Depth, "m_Depth");
}

void AudioChorusFilter::CheckConsistency()
{
    Super::CheckConsistency();
    // The pointers let one loop clamp the fields in place. Depth is no mix level but shares their
    // range of 0 to 1.
    for (float* mix : {&m_DryMix, &m_WetMix1, &m_WetMix2, &m_WetMix3, &m_Depth})
        *mix = ClampedOrLow(*mix, 0.0f, 1.0f);
    m_Delay = ClampedOrLow(m_Delay, 0.1f, 100.0f);
    m_Rate = ClampedOrLow(m_Rate, 0.0f, 20.0f);
}

void AudioChorusFilter::Reset()
{
    Super::Reset();
    m_DryMix = m_WetMix1 = m_WetMix2 = m_WetMix3 = 0.5f;
    m_Delay = 40.0f;
    m_Rate = 0.8f;
    m_Depth = 0.03f;
}

void AudioChorusFilter::Update()
{
    // The position in the array is the parameter's index, so the order is fixed by the unit: delay
    // is 4, rate 5 and depth 6. The loop's 7 must match the number of entries.
    const float values[] = {m_DryMix, m_WetMix1, m_WetMix2, m_WetMix3, m_Delay, m_Rate, m_Depth};
    for (int i = 0; i < 7; ++i)
        SendParameter(i, values[i]);
}

// ---- Reverb

AudioReverbFilter::AudioReverbFilter(MemLabelId label, ObjectCreationMode mode)
    : AudioFilter(label, mode, FMOD::FMOD_DSP_TYPE_SFXREVERB)
{
}

// Fields are stored in an order of their own, which differs from the parameter order in Update;
// neither can be derived from the other.
template<class TransferFunction>
void AudioReverbFilter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_DryLevel, "m_DryLevel");
    transfer.Transfer(m_Room, "m_Room");
    transfer.Transfer(m_RoomHF, "m_RoomHF");
    transfer.Transfer(m_RoomRolloff, "m_RoomRolloff");
    transfer.Transfer(m_DecayTime, "m_DecayTime");
    transfer.Transfer(m_DecayHFRatio, "m_DecayHFRatio");
    transfer.Transfer(m_ReflectionsLevel, "m_ReflectionsLevel");
    transfer.Transfer(m_ReverbLevel, "m_ReverbLevel");
    transfer.Transfer(m_ReverbDelay, "m_ReverbDelay");
    transfer.Transfer(m_Diffusion, "m_Diffusion");
    transfer.Transfer(m_Density, "m_Density");
    transfer.Transfer(m_HFReference, "m_HFReference");
    transfer.Transfer(m_RoomLF, "m_RoomLF");
    transfer.Transfer(m_LFReference, "m_LFReference");
    transfer.Transfer(m_ReflectionsDelay, "m_ReflectionsDelay");
    transfer.Transfer(m_ReverbPreset, "m_ReverbPreset");
}

// The preset number is not clamped, because values outside the table are legitimate and mean the
// user's own settings.
void AudioReverbFilter::CheckConsistency()
{
    Super::CheckConsistency();
    // The range is in millibels, so -10000 is -100 dB, practically silence, and 0 is full level.
    for (float* level : {&m_DryLevel, &m_Room, &m_RoomHF, &m_RoomLF})
        *level = ClampedOrLow(*level, -10000.0f, 0.0f);
    m_RoomRolloff = ClampedOrLow(m_RoomRolloff, 0.0f, 10.0f);
    m_DecayTime = ClampedOrLow(m_DecayTime, 0.1f, 20.0f);
    m_DecayHFRatio = ClampedOrLow(m_DecayHFRatio, 0.1f, 2.0f);
    m_ReflectionsLevel = ClampedOrLow(m_ReflectionsLevel, -10000.0f, 1000.0f);
    m_ReverbLevel = ClampedOrLow(m_ReverbLevel, -10000.0f, 2000.0f);
    m_ReverbDelay = ClampedOrLow(m_ReverbDelay, 0.0f, 0.1f);
    m_Diffusion = ClampedOrLow(m_Diffusion, 0.0f, 100.0f);
    m_Density = ClampedOrLow(m_Density, 0.0f, 100.0f);
    m_HFReference = ClampedOrLow(m_HFReference, 20.0f, 20000.0f);
    m_LFReference = ClampedOrLow(m_LFReference, 20.0f, 10000.0f);
}

void AudioReverbFilter::Reset()
{
    Super::Reset();
    m_DryLevel = m_Room = m_RoomHF = m_RoomLF = 0.0f;
    m_RoomRolloff = 10.0f;
    m_DecayTime = 1.0f;
    m_DecayHFRatio = 0.5f;
    m_ReflectionsLevel = -10000.0f;
    m_ReflectionsDelay = 0.0f;
    m_ReverbLevel = 0.0f;
    m_ReverbDelay = 0.04f;
    m_Diffusion = m_Density = 100.0f;
    m_HFReference = 5000.0f;
    m_LFReference = 250.0f;
    // The first number past the presets, so Update leaves the values set above alone.
    m_ReverbPreset = 27;
}

// Copies the preset, if one is chosen, into the fields and then sends the fields. The user's
// earlier values are overwritten, so switching back to 27 keeps the preset's numbers rather than
// restoring them.
void AudioReverbFilter::Update()
{
    // A preset is applied even without a unit, so the fields show it.
    if (const FMOD::FMOD_REVERB_PROPERTIES* preset = GetReverbPreset(m_ReverbPreset))
    {
        // The levels are whole numbers in the preset and floats here. The dry level is not part of
        // a preset and stays the user's.
        m_Room = static_cast<float>(preset->Room);
        m_RoomHF = static_cast<float>(preset->RoomHF);
        m_RoomLF = static_cast<float>(preset->RoomLF);
        m_ReflectionsLevel = static_cast<float>(preset->Reflections);
        m_ReverbLevel = static_cast<float>(preset->Reverb);
        m_DecayTime = preset->DecayTime;
        m_DecayHFRatio = preset->DecayHFRatio;
        m_ReverbDelay = preset->ReverbDelay;
        m_HFReference = preset->HFReference;
        m_LFReference = preset->LFReference;
        m_Diffusion = preset->Diffusion;
        m_Density = preset->Density;
    }
    // Again the position is the parameter's index: dry level is 0, room 1, and the two
    // low-frequency values come last, at 12 and 13. Moving an entry would send its value to
    // another parameter.
    const float values[] = {m_DryLevel,    m_Room,        m_RoomHF,           m_DecayTime, m_DecayHFRatio,
                            m_ReflectionsLevel, m_ReflectionsDelay, m_ReverbLevel, m_ReverbDelay,
                            m_Diffusion,   m_Density,     m_HFReference,      m_RoomLF,    m_LFReference};
    // The 14 is the number of entries above and must change with them.
    for (int i = 0; i < 14; ++i)
        SendParameter(i, values[i]);
}
