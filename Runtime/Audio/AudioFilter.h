#pragma once
#include <cstdint>
#include <vector>

#include "Platform/FMOD/fmod.h"
#include "Runtime/BaseClasses/Behaviour.h"
#include "Runtime/Math/AnimationCurve.h"

// A component that puts one kit effect on the sound of its game object's
// source (on the source's wet group) or listener (on the manager's
// "FX_IgnoreVol" group); the chain follows the order of the components.
// The filter owns its unit and bypasses it while disabled, so that turning
// it off and on never reorders a chain. Main thread only.
class GameObject;

class AudioFilter : public Behaviour
{
    REGISTER_DERIVED_ABSTRACT_CLASS(AudioFilter, Behaviour, 181)
    DECLARE_OBJECT_SERIALIZE()
public:
    // No unit is ever made for this type.
    static constexpr int kNoDSP = 0x10000;

    AudioFilter(MemLabelId label, ObjectCreationMode mode, int dspType);
    ~AudioFilter() override;

    void CleanupBeforeDelete() override;
    void OnAfterLoad(int mode) override;
    void AddToManager() override;
    void RemoveFromManager() override;
    // Sends the settings to the unit (only while it exists).
    void Update() override {}

    // The unit, made when missing (null with audio disabled or when the kit
    // refuses it).
    FMOD::DSP* GetDSP();
    void ReleaseDSP();
    FMOD::DSP* GetExistingDSP() const { return m_DSP; }

protected:
    void CreateDSP();
    void SendParameter(int index, float value);

    int32_t m_DSPType;
    FMOD::DSP* m_DSP = nullptr;
};

// The game object's built-in filters in component order (none for null).
std::vector<AudioFilter*> GetAudioFilters(const GameObject* object);

class AudioLowPassFilter : public AudioFilter
{
    REGISTER_DERIVED_CLASS(AudioLowPassFilter, AudioFilter, 169)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioLowPassFilter(MemLabelId label, ObjectCreationMode mode);
    void CheckConsistency() override;
    void Reset() override;
    void Update() override;
    void OnAfterLoad(int mode) override;

    float m_CutoffFrequency = 5000.0f;
    float m_LowpassResonanceQ = 1.0f;
    AnimationCurve m_LowpassLevelCustomCurve{kMemAudio};
    // Read from before the curve's time axis was the fraction of the
    // source's maximum distance.
    bool m_NeedsCurveUpgrade = false;
};

class AudioHighPassFilter : public AudioFilter
{
    REGISTER_DERIVED_CLASS(AudioHighPassFilter, AudioFilter, 165)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioHighPassFilter(MemLabelId label, ObjectCreationMode mode);
    void CheckConsistency() override;
    void Reset() override;
    void Update() override;

    float m_CutoffFrequency = 5000.0f;
    float m_HighpassResonanceQ = 1.0f;
};

class AudioEchoFilter : public AudioFilter
{
    REGISTER_DERIVED_CLASS(AudioEchoFilter, AudioFilter, 168)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioEchoFilter(MemLabelId label, ObjectCreationMode mode);
    void CheckConsistency() override;
    void Reset() override;
    void Update() override;

    uint32_t m_Delay = 500;
    float m_DecayRatio = 0.5f;
    float m_DryMix = 1.0f;
    float m_WetMix = 1.0f;
};

class AudioDistortionFilter : public AudioFilter
{
    REGISTER_DERIVED_CLASS(AudioDistortionFilter, AudioFilter, 170)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioDistortionFilter(MemLabelId label, ObjectCreationMode mode);
    void CheckConsistency() override;
    void Reset() override;
    void Update() override;

    float m_DistortionLevel = 0.5f;
};

class AudioChorusFilter : public AudioFilter
{
    REGISTER_DERIVED_CLASS(AudioChorusFilter, AudioFilter, 166)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioChorusFilter(MemLabelId label, ObjectCreationMode mode);
    void CheckConsistency() override;
    void Reset() override;
    void Update() override;

    float m_DryMix = 0.5f;
    float m_WetMix1 = 0.5f;
    float m_WetMix2 = 0.5f;
    float m_WetMix3 = 0.5f;
    float m_Delay = 40.0f;
    float m_Rate = 0.8f;
    float m_Depth = 0.03f;
};

// Levels in millibels, times in seconds. A preset of 0 ... 26 overrides the
// environment's values on every update; 27 and above (or below 0) keep the
// user's own.
class AudioReverbFilter : public AudioFilter
{
    REGISTER_DERIVED_CLASS(AudioReverbFilter, AudioFilter, 164)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioReverbFilter(MemLabelId label, ObjectCreationMode mode);
    void CheckConsistency() override;
    void Reset() override;
    void Update() override;

    float m_DryLevel = 0.0f;
    float m_Room = 0.0f;
    float m_RoomHF = 0.0f;
    float m_RoomRolloff = 10.0f;  // stored and clamped; the reverb unit has no such parameter
    float m_DecayTime = 1.0f;
    float m_DecayHFRatio = 0.5f;
    float m_ReflectionsLevel = -10000.0f;
    float m_ReflectionsDelay = 0.0f;
    float m_ReverbLevel = 0.0f;
    float m_ReverbDelay = 0.04f;
    float m_Diffusion = 100.0f;
    float m_Density = 100.0f;
    float m_HFReference = 5000.0f;
    float m_RoomLF = 0.0f;
    float m_LFReference = 250.0f;
    int32_t m_ReverbPreset = 27;
};
