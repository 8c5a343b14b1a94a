#pragma once
#include <cstdint>

#include "Platform/FMOD/fmod.h"
#include "Runtime/Animation/GalvrinMemory.h"
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Utilities/GUID.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace audio::mixer
{
struct AudioMixerConstant;
struct AudioMixerRuntime;
}
class AudioMixer;

// One group of a mixer: what sources and other mixers name as their output.
// Its identifier finds it in the mixer's constant; a copy made at run time
// gets a fresh one.
class AudioMixerGroup : public NamedObject
{
    REGISTER_DERIVED_CLASS(AudioMixerGroup, NamedObject, 273)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioMixerGroup(MemLabelId label, ObjectCreationMode mode);
    void OnAfterLoad(int mode) override;

    dynamic_array<PPtr<AudioMixerGroup>> m_Children;
    PPtr<AudioMixer> m_AudioMixer;
    GUID m_GroupID;
};

// One snapshot of a mixer, found in its constant by the hash of its name.
class AudioMixerSnapshot : public NamedObject
{
    REGISTER_DERIVED_CLASS(AudioMixerSnapshot, NamedObject, 272)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioMixerSnapshot(MemLabelId label, ObjectCreationMode mode);
    void OnAfterLoad(int mode) override;

    PPtr<AudioMixer> m_AudioMixer;
    GUID m_SnapshotID;
};

// A mixer asset: its compiled constant (from its own allocator) and, once
// something needs it, its runtime on the kit. The audio manager lists every
// loaded mixer and updates each once per frame. Main thread only.
class AudioMixer : public NamedObject
{
    REGISTER_DERIVED_CLASS(AudioMixer, NamedObject, 240)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioMixer(MemLabelId label, ObjectCreationMode mode);
    ~AudioMixer() override;
    void OnAfterLoad(int mode) override;
    void CheckConsistency() override;
    void CleanupBeforeDelete() override;

    virtual void OnTransitionedToSnapshot(PPtr<AudioMixerSnapshot>) {}
    virtual bool SetFloat(const char* name, float value);
    virtual bool ClearFloat(const char* name);
    virtual bool CanSetFloats() const { return true; }
    virtual void Unused() {}
    virtual int GetStartSnapshotIndex();
    virtual void OnRuntimeCreated(int) {}
    virtual void ResetToStartSnapshot();
    virtual void ClearAllFloats();
    // A mixer cannot compile its constant at run time: always null.
    virtual audio::mixer::AudioMixerConstant* BuildMixerConstant() { return nullptr; }

    // True once the runtime exists (made here when it can be); "Mixer is not
    // initialized" when it cannot.
    bool EnsureRuntime();
    bool TransitionToSnapshot(PPtr<AudioMixerSnapshot> snapshot);
    // 0 (with an error) for a snapshot the constant does not name.
    int GetSnapshotIndex(PPtr<AudioMixerSnapshot> snapshot);
    // The group's channel group, the mute group while it is muted, or null.
    FMOD::ChannelGroup* GetGroupChannelGroup(const GUID& group);
    // Puts the master group under the output group's channel group, or the
    // manager's "FX_UseVol".
    void RouteOutput();
    // Resumes this mixer and every mixer down its output chain.
    void WakeOutputChain();
    void Update(float deltaTime);
    // The runtime and the constant go (a mixer this one was routed to is gone).
    void ReleaseRuntimeAndConstant();
    // The runtime goes (the kit closes); the constant stays.
    void ReleaseRuntime();
    // Group mute and solo evaluated again, sources re-routed.
    void EvaluateMuteSolo();

    const audio::mixer::AudioMixerConstant* GetConstant() const { return m_MixerConstant; }
    audio::mixer::AudioMixerRuntime* GetRuntime() const { return m_Runtime; }

    PPtr<AudioMixerGroup> m_OutputGroup;
    PPtr<AudioMixerGroup> m_MasterGroup;
    dynamic_array<PPtr<AudioMixerSnapshot>> m_Snapshots{kMemDynamicArray};
    PPtr<AudioMixerSnapshot> m_StartSnapshot;
    float m_SuspendThreshold = -80.0f;
    bool m_EnableSuspend = true;

private:
    // The exposed parameter of the name for SetFloat and ClearFloat; -1 (with
    // the warning for an unknown name) when there is none or no runtime.
    int FindExposedForFloats(const char* name);

    galvrin::memory::GalvrinAllocator m_Allocator;
    audio::mixer::AudioMixerConstant* m_MixerConstant = nullptr;
    audio::mixer::AudioMixerRuntime* m_Runtime = nullptr;
};
