#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "Platform/FMOD/fmod.h"
#include "Runtime/Mono/ScriptingThreads.h"
#include "Runtime/Mono/ScriptingTypes.h"

class MonoBehaviour;
class AudioSource;
class AudioListener;
class GameObject;

// What a source or listener logs when the script filter it would take is
// the other's.
extern const char* const kScriptFilterConflictWarning;

// The units of a game object's filters in component order: each built-in
// filter's, and each script component's script filter's (with create, made
// when its script has "OnAudioFilterRead" and the object is active).
std::vector<FMOD::DSP*> GetGameObjectFilterDSPs(const GameObject* object, bool create);
// Releases those units (a source's clean-up).
void ReleaseGameObjectFilterDSPs(const GameObject* object);

// A script component's "OnAudioFilterRead" as an audio filter: a user unit
// of the kit whose read, on the kit's mixer thread, lends the block to the
// script in place (interleaved, the input's channel count) and passes its
// result on. The unit sits in a source's or the listener's chain like a
// built-in filter's, or plays as a source's sound without a clip. Main
// thread only, but for the read.
//
// The read reaches the behaviour only through copies kept here on the main
// thread: whether it is enabled (set with the bypass, atomic), its managed
// object and method (refreshed whenever the unit is asked for or bypassed,
// atomic) and its instance ID.
class AudioCustomFilter
{
public:
    explicit AudioCustomFilter(MonoBehaviour* behaviour);
    virtual ~AudioCustomFilter();
    AudioCustomFilter(const AudioCustomFilter&) = delete;
    AudioCustomFilter& operator=(const AudioCustomFilter&) = delete;

    // The unit, made bypassed when missing (nothing with audio disabled).
    void CreateDSP();
    FMOD::DSP* GetOrCreateDSP();
    FMOD::DSP* GetDSP() const { return m_DSP; }
    // Stops the source playing it, then releases the unit.
    void ReleaseDSP();
    // The unit's bypass and the enabled state the read follows.
    void SetBypass(bool bypass);

    // The filter whose unit this is; null for a unit of anything else.
    static AudioCustomFilter* FromDSP(FMOD::DSP* dsp);
    // Every filter alive (the manager saves and restores their bypass
    // around a restart of the kit).
    static std::vector<AudioCustomFilter*> GetLiveFilters();
    static FMOD::FMOD_RESULT ReadCallback(FMOD::FMOD_DSP_STATE* state, float* inbuffer, float* outbuffer,
                                          unsigned int length, int inchannels, int outchannels);

    MonoBehaviour* GetBehaviour() const { return m_Behaviour; }
    // The bypass the unit had when the kit was last shut down, and whether
    // it had a unit then (to be made again after a restart).
    bool m_SavedBypassState = false;
    bool m_HadDSPAtShutdown = false;
    // The source that plays the unit as its sound, the listener that carries it.
    AudioSource* m_AudioSource = nullptr;
    AudioListener* m_AudioListener = nullptr;

private:
    void RefreshScript();

    std::atomic<ScriptingDomainPtr> m_Domain{nullptr};
    FMOD::DSP* m_DSP = nullptr;
    MonoBehaviour* m_Behaviour;
    int32_t m_InstanceID;
    std::atomic<bool> m_Enabled{false};
    std::atomic<ScriptingObjectPtr> m_Instance{nullptr};
    std::atomic<ScriptingMethodPtr> m_Method{nullptr};
};
