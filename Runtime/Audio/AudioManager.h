#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/FMOD/fmod.h"
#include "Runtime/BaseClasses/GameManager.h"

class SoundManager;
class SoundChannelInstance;
class GameObject;
class AudioEffectHolder;
class AudioClip;
class AudioReverbZone;
class AudioMixer;
class ScriptBufferPool;
class WWW;

// What the manager drives of an audio source: its scheduled start, its
// pause state and its per-frame and fixed-step updates, and the release of
// its kit objects when the kit closes.
class AudioManagedSource
{
public:
    virtual ~AudioManagedSource() {}
    // The start time ScheduleSource stored (seconds; 0: at once; > 0 an
    // absolute DSP time; < 0 a delay from now).
    double scheduledStartTime = 0.0;
    // The channel starts at this DSP clock (type 1 delay).
    virtual void ApplyScheduledStart(uint64_t dspClock) = 0;
    virtual void UpdatePauseState() = 0;
    virtual void AudioUpdate() {}
    virtual void AudioFixedUpdate() {}
    virtual void IgnoresListenerPause(bool&) const {}
    virtual void ReleaseKitResources() {}
    virtual void ReassignChannelGroups() {}
    virtual void ReloadAfterRestart() {}
    // The channel the source played on ended (it is being destroyed).
    virtual void OnChannelEnded(SoundChannelInstance*) {}
    // The distance attenuation (0 ... 1) the kit asks for at a distance.
    virtual float GetRolloffVolume(float) const { return 1.0f; }
};

// What the manager drives of a listener.
class AudioManagedListener
{
public:
    virtual ~AudioManagedListener() {}
    virtual void AudioUpdate() {}
    virtual void AudioFixedUpdate() {}
    virtual void ReleaseKitResources() {}
    virtual void ReapplyFilters() {}
    // The world position handed to the kit at the last update.
    virtual FMOD::FMOD_VECTOR GetListenerPosition() const { return FMOD::FMOD_VECTOR{0, 0, 0}; }
};

// The project's audio settings and the owner of the sound kit's system: it
// starts and stops the kit, builds the channel-group tree, keeps the active
// sources and listeners, runs the audio updates of every frame and fixed
// step, keeps the pause state and its DSP-clock bookkeeping, follows device
// changes and restarts the kit when its settings change. Main thread only.
//
// Lock order: the kit's mixer lock comes before any engine audio lock (the
// kit's threads call into the engine holding it); then the script buffer
// pool's filter mutex (a script filter's read) or its clip mutex (a
// script-fed clip's read), then the movie queue mutex; a web request's data
// lock also comes only after the kit's (the web-stream file callbacks run
// under it). No kit call is made while holding one of them, except by a
// script inside the kit's own read, on the thread that already holds the
// kit's lock; the pool asks the kit for its sizes before it locks anything.
class AudioManager : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(AudioManager, GlobalGameManager, 11)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioManager(MemLabelId label, ObjectCreationMode mode);

    void OnAfterLoad(int mode) override;
    void CheckConsistency() override;
    void CleanupBeforeDelete() override;

    bool IsAudioDisabled() const { return m_DisableAudio; }
    FMOD::System* GetFMODSystem() const { return m_FMODSystem; }
    FMOD::ChannelGroup* GetChannelGroup_FMODMaster() const { return m_ChannelGroup_FMODMaster; }
    FMOD::ChannelGroup* GetChannelGroup_FX_IgnoreVolume() const { return m_ChannelGroup_FX_IgnoreVolume; }
    FMOD::ChannelGroup* GetChannelGroup_FX_UseVolume() const { return m_ChannelGroup_FX_UseVolume; }
    FMOD::ChannelGroup* GetChannelGroup_NoFX_IgnoreVolume() const { return m_ChannelGroup_NoFX_IgnoreVolume; }
    FMOD::ChannelGroup* GetChannelGroup_NoFX_UseVolume() const { return m_ChannelGroup_NoFX_UseVolume; }
    SoundManager* GetSoundManager() const { return m_SoundManager; }
    // The kit's DSP clock; 0 without a system.
    uint64_t GetDSPClock() const;

    // Starts the kit (false at the first failing step; earlier steps stay).
    bool InitFMOD();
    void CloseFMOD();
    // Restarts the kit with the current settings.
    void ReloadFMODSounds();

    void Update();
    void FixedUpdate();
    void SetListenerPause(bool paused);
    void SetPause(bool paused);
    bool GetPause() const { return m_IsPaused; }
    bool GetListenerPause() const { return m_ListenerPaused; }
    // Player pause, or listener pause unless the source ignores it.
    bool IsPaused(bool ignoresListenerPause) const;
    uint64_t GetPausedTicks() const { return m_PausedTicks; }
    uint64_t GetPauseStartTicks() const { return m_PauseStartTicks; }

    void AddAudioListener(AudioManagedListener* listener);
    void RemoveAudioListener(AudioManagedListener* listener);
    AudioManagedListener* GetAudioListener() const;
    void ScheduleSource(AudioManagedSource* source, double time);
    void RemoveSource(AudioManagedSource* source);
    void UnscheduleSource(AudioManagedSource* source);
    const std::vector<AudioManagedSource*>& GetActiveSources() const { return m_Sources; }
    const std::vector<AudioManagedSource*>& GetPendingSources() const { return m_PendingSources; }
    // Every active source reassigns its groups and every mixer re-routes its output.
    void ReassignAllOutputs();
    // Mixers updated every frame first (adding a listed one moves it last).
    void AddMixer(AudioMixer* mixer);
    void RemoveMixer(AudioMixer* mixer);
    // Releases the runtime and constant of every listed mixer whose output
    // group is one of that mixer's.
    void ReleaseMixersRoutedTo(AudioMixer* mixer);
    const std::vector<AudioMixer*>& GetMixers() const { return m_Mixers; }
    // Zones updated every frame after the sources (adding a listed one moves it last).
    void AddReverbZone(AudioReverbZone* zone);
    void RemoveReverbZone(AudioReverbZone* zone);
    const std::vector<AudioReverbZone*>& GetReverbZones() const { return m_ReverbZones; }
    // Moves the kit's global reverb units under the master group, so that
    // they pass through its effect (after the groups are built and when a
    // zone has made its reverb).
    void RouteSFXReverbUnits();
    static constexpr int kRigidbodyClassID = 54;
    // 1 (fixed step) when the object or an ancestor has a rigid body, else 2.
    static int GetAutomaticVelocityUpdateMode(GameObject& gameObject);
    // listener 0's position, velocity, up and forward.
    void SetListenerAttributes(const FMOD::FMOD_VECTOR& position, const FMOD::FMOD_VECTOR& velocity,
                               const FMOD::FMOD_VECTOR& up, const FMOD::FMOD_VECTOR& forward);

    // Logs message + the kit's text as an error and keeps it as the last
    // error; true for success.
    bool ValidateFMODResult(FMOD::FMOD_RESULT result, const char* message);
    const std::string& GetLastErrorString() const { return m_LastErrorString; }
    FMOD::FMOD_RESULT GetLastFMODErrorResult() const { return m_LastFMODErrorResult; }
    // A kit sound that reads the web request's data as it downloads (a
    // stream) or whole; null (the kit's reason the last error) when the kit
    // refuses it or is not running.
    FMOD::Sound* CreateFMODSoundFromWWW(WWW* webStream, int type, int format, int frequency, int channels,
                                        bool stream, bool compressed);
    // A kit stream of 22.05 kHz mono PCM16 read from the clip's movie queue.
    FMOD::Sound* CreateFMODSoundFromMovie(AudioClip* clip);
    // Made on first use, on the main thread.
    ScriptBufferPool& GetScriptBufferPool();
    // The pool if made (the kit's threads look it up, never make it).
    ScriptBufferPool* FindScriptBufferPool() const { return m_ScriptBufferPool.load(std::memory_order_acquire); }

    // A fast approximation of 1 - (1 - a)^(1 / b); b <= 0 gives 1.
    static float SmoothingCoefficient(float a, float b);

    // Settings.
    float GetVolume() const { return m_Volume; }
    void SetVolume(float volume);
    float GetRolloffScale() const { return m_RolloffScale; }
    int GetSpeakerMode() const { return m_DefaultSpeakerMode; }
    // The speaker mode the kit runs with (the driver's when it has fewer).
    int GetOutputSpeakerMode() const;
    int GetSampleRateSetting() const { return m_SampleRate; }
    void SetSettings(int speakerMode, int sampleRate, int dspBufferSize, int virtualVoices, int realVoices);
    void SetDisableAudio(bool disable) { m_DisableAudio = disable; }
    FMOD::FMOD_CAPS GetDriverCaps() const { return m_DriverCaps; }

    // The kit's device-change callback (public for the kit's C callback).
    static FMOD::FMOD_RESULT DeviceChangedCallback(FMOD::FMOD_SYSTEM* system, FMOD::FMOD_SYSTEM_CALLBACKTYPE type,
                                                   void*, void*);
    // Raises the scripts' configuration-changed event when the flag is set.
    void NotifyConfigurationChanged();

private:
    // The kit's sound for a web or movie clip, played once; null with the
    // kit's reason kept as the last error.
    FMOD::Sound* CreateFeedSound(const char* name, FMOD::FMOD_MODE mode, FMOD::FMOD_CREATESOUNDEXINFO& info);
    bool InitOutput();
    void ProcessScheduledSources();
    void ApplyPauseState();

    // Serialized.
    float m_Volume = 1.0f;
    float m_RolloffScale = 1.0f;
    float m_DopplerFactor = 1.0f;
    int32_t m_DefaultSpeakerMode = 2;
    int32_t m_SampleRate = 0;
    int32_t m_DSPBufferSize = 0;
    int32_t m_VirtualVoiceCount = 512;
    int32_t m_RealVoiceCount = 32;
    bool m_DisableAudio = false;

    float m_AppliedVolume = 1.0f;
    bool m_ListenerPaused = false;
    bool m_IsPaused = false;
    std::vector<AudioManagedSource*> m_Sources;
    std::vector<AudioManagedListener*> m_Listeners;
    std::vector<AudioManagedSource*> m_PendingSources;
    std::vector<AudioReverbZone*> m_ReverbZones;
    std::vector<AudioMixer*> m_Mixers;

    FMOD::System* m_FMODSystem = nullptr;
    FMOD::ChannelGroup* m_ChannelGroup_FMODMaster = nullptr;
    FMOD::ChannelGroup* m_ChannelGroup_FX_IgnoreVolume = nullptr;
    FMOD::ChannelGroup* m_ChannelGroup_FX_UseVolume = nullptr;
    FMOD::ChannelGroup* m_ChannelGroup_NoFX_IgnoreVolume = nullptr;
    FMOD::ChannelGroup* m_ChannelGroup_NoFX_UseVolume = nullptr;
    FMOD::DSP* m_MasterDSP = nullptr;
    FMOD::FMOD_CAPS m_DriverCaps = 0;
    FMOD::FMOD_SPEAKERMODE m_DriverSpeakerMode = 2;

    int32_t m_ActiveSpeakerMode = 2;
    int32_t m_ActiveSampleRate = 0;
    int32_t m_ActiveDSPBufferSize = 0;
    int32_t m_ActiveVirtualVoiceCount = 512;
    int32_t m_ActiveRealVoiceCount = 32;

    std::string m_LastErrorString;
    FMOD::FMOD_RESULT m_LastFMODErrorResult = 0;

    uint64_t m_PausedTicks = 0;
    uint64_t m_PauseStartTicks = 0;

    SoundManager* m_SoundManager = nullptr;

    bool m_ConfigurationChanged = false;
    bool m_DeviceWasChanged = false;
    bool m_RestartRequested = false;
    int32_t m_NotificationDepth = 0;
    std::atomic<ScriptBufferPool*> m_ScriptBufferPool{nullptr};
};

AudioManager& GetAudioManager();
// Null before the project settings made it.
AudioManager* GetAudioManagerPtr();
