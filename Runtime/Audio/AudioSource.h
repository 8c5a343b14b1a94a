#pragma once
#include <cstdint>
#include <vector>

#include "Platform/FMOD/fmod.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/sound/SoundChannel.h"
#include "Runtime/BaseClasses/Behaviour.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Math/Vector3.h"

class AudioClip;

class AudioMixerGroup;

// The common base of sources and listeners; adds nothing of its own.
class AudioBehaviour : public Behaviour
{
    REGISTER_DERIVED_ABSTRACT_CLASS(AudioBehaviour, Behaviour, 180)
public:
    AudioBehaviour(MemLabelId label, ObjectCreationMode mode);

protected:
    // Decides the velocity step once (1 fixed step, 2 per frame); whether
    // the running step is it.
    bool IsVelocityStep(int32_t& mode, int32_t step);
};

// The component that plays a clip on one kit channel, through a dry and a
// wet channel group of its own under one of the audio manager's groups.
// Main thread only.
class AudioSource : public AudioBehaviour, public AudioManagedSource
{
    REGISTER_DERIVED_CLASS(AudioSource, AudioBehaviour, 82)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioSource(MemLabelId label, ObjectCreationMode mode);
    ~AudioSource() override;

    void CheckConsistency() override;
    void Reset() override;
    void OnAfterLoad(int mode) override;
    void AddToManager() override;
    void RemoveFromManager() override;

    // 0: at once; < 0: -time seconds after the DSP clock of the next audio
    // update; > 0: an absolute DSP time in seconds.
    void Play(double time = 0.0);
    void Stop();
    bool IsPlaying() const;
    void SetAudioClip(AudioClip* clip);
    AudioClip* GetAudioClip() const;

    void SetVolume(float volume);
    void SetPitch(float pitch);
    void SetPriority(int priority);
    void SetMute(bool mute);
    void SetLoop(bool loop);
    void SetDopplerLevel(float level);
    void SetMinDistance(float distance);
    void SetMaxDistance(float distance);
    void SetPan2D(float pan);
    float GetVolume() const { return m_Volume; }
    float GetPitch() const { return m_Pitch; }
    bool GetLoop() const { return m_Loop; }
    bool GetMute() const { return m_Mute; }
    float GetMinDistance() const { return m_MinDistance; }
    float GetMaxDistance() const { return m_MaxDistance; }

    void ApplyParameters();
    void AssignChannelGroups();
    // The game object's filter units in component order (made when missing
    // with `create`); whether there is any.
    bool GetFilterDSPs(std::vector<FMOD::DSP*>& dsps, bool create);
    // The filters at the head of the wet group's chain, in component order;
    // also run when a component is added.
    void ApplyFilters();
    void Cleanup();
    const SoundChannel& GetChannel() const { return m_Channel; }
    FMOD::ChannelGroup* GetDryGroup() const { return m_dryGroup; }
    FMOD::DSP* GetPlayingDSP() const { return m_PlayingDSP; }
    FMOD::ChannelGroup* GetWetGroup() const { return m_wetGroup; }

    // The audio manager's calls.
    void ApplyScheduledStart(uint64_t dspClock) override;
    void UpdatePauseState() override;
    void ReleaseKitResources() override { Cleanup(); }
    void ReassignChannelGroups() override { AssignChannelGroups(); }
    void ReloadAfterRestart() override { OnAfterLoad(0); }
    void OnChannelEnded(SoundChannelInstance* instance) override;
    void ShiftScheduledDelays(uint64_t ticks);

    // 3D: per frame, or per fixed step under a rigid body (decided once).
    void Update() override;
    void FixedUpdate() override;
    void AudioUpdate() override { Update(); }
    void AudioFixedUpdate() override { FixedUpdate(); }
    void UpdateAllChannels3D();
    // Position, velocity and orientation to the kit; with a listener also
    // the pan level, reverb send and spread from the distance curves. False
    // when the channel is gone.
    bool UpdateChannel3D(const SoundChannel& channel);
    float GetRolloffVolume(float distance) const override;
    // The kit's distance attenuation of a channel (its 3D update runs on
    // the main thread): the owning source's rolloff, 1 for anything else.
    static float RolloffCallback(FMOD::FMOD_CHANNEL* channel, float distance);
    int GetVelocityUpdateMode() const { return m_VelocityUpdateMode; }

    // Rebuilds the rolloff curve of a version-1 source from its rolloff
    // factor and volume bounds.
    void ConvertLegacyRolloff(float rolloffFactor, float minVolume, float maxVolume);

    PPtr<AudioMixerGroup> m_OutputAudioMixerGroup;
    PPtr<AudioClip> m_audioClip;
    AnimationCurve m_RolloffCustomCurve{kMemAudio};
    AnimationCurve m_PanLevelCustomCurve{kMemAudio};
    AnimationCurve m_SpreadCustomCurve{kMemAudio};
    AnimationCurve m_ReverbZoneMixCustomCurve{kMemAudio};
    bool m_UpgradedFromOldVersion = false;
    bool m_PlayOnAwake = true;
    bool m_BypassEffects = false;
    bool m_BypassListenerEffects = false;
    bool m_BypassReverbZones = false;
    int32_t m_RolloffMode = 0;

private:
    void CreateChannelGroups();
    // Stops and lets go of the channel (the first two steps of Stop).
    void StopChannel();
    // Plays the game object's first filter as the sound when it is a script
    // filter; false (with its warning) when it cannot.
    bool PlayFilterAsSound();

    float m_Volume = 1.0f;
    float m_Pitch = 1.0f;
    bool m_Loop = false;
    bool m_Mute = false;
    int32_t m_Priority = 128;
    float m_DopplerLevel = 1.0f;
    float m_MinDistance = 1.0f;
    float m_MaxDistance = 500.0f;
    float m_Pan2D = 0.0f;
    float m_ConeInsideAngle = 360.0f;
    float m_ConeOutsideAngle = 360.0f;
    float m_ConeOutsideVolume = 1.0f;

    SoundChannel m_Channel;
    FMOD::ChannelGroup* m_dryGroup = nullptr;
    // A script filter's unit played as the sound (no clip), or null.
    FMOD::DSP* m_PlayingDSP = nullptr;
    FMOD::ChannelGroup* m_wetGroup = nullptr;
    bool m_Paused = true;
    bool m_HasScheduledStart = false;
    Vector3f m_LastPosition = Vector3f(0, 0, 0);
    int32_t m_VelocityUpdateMode = 0;
    uint64_t m_PauseStartClock = 0;
};
