#pragma once
#include <cstdint>

#include "Platform/FMOD/fmod.h"
#include "Runtime/Audio/sound/SoundChannel.h"
#include "Runtime/Audio/sound/SoundHandle.h"
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/Files/StreamedResource.h"

// The sound a clip plays from: a byte range of a resource file holding a
// sound bank, the sub-sound to play and how to load it. Its kit sound is
// opened through the sound manager when it loads (preloaded clips) or when
// it is first played, and kept as a sound handle.
class SampleClip : public NamedObject, public SoundClipInfo
{
    REGISTER_DERIVED_CLASS(SampleClip, NamedObject, 271)
    DECLARE_OBJECT_SERIALIZE()
public:
    SampleClip(MemLabelId label, ObjectCreationMode mode);

    // The sound's load state; 0 while audio is disabled or without a sound.
    virtual int GetLoadState() const;
    const SoundHandle& GetSoundHandle() const { return m_Sound; }

    int32_t GetSoundClipInstanceID() const override { return GetInstanceID(); }
    int32_t GetSoundCompressionFormat() const override { return m_CompressionFormat; }
    float GetSoundLength() const override { return m_Length; }
    int32_t GetSoundFrequency() const override { return m_Frequency; }

    int32_t m_Frequency = 0;
    int32_t m_Channels = 0;
    int32_t m_BitsPerSample = 0;
    bool m_IsTrackerFormat = false;
    float m_Length = 0.0f;
    // 0 decompress on load, 1 compressed in memory, 2 streaming.
    int32_t m_LoadType = 0;
    int32_t m_SubsoundIndex = 0;
    bool m_PreloadAudioData = true;
    bool m_LoadInBackground = false;
    bool m_Legacy3D = false;
    StreamedResource m_Resource;
    int32_t m_CompressionFormat = 0;
    bool m_LoadedAtRunTime = false;

protected:
    SoundHandle m_Sound;
};

class AudioClip : public SampleClip
{
    REGISTER_DERIVED_CLASS(AudioClip, SampleClip, 83)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioClip(MemLabelId label, ObjectCreationMode mode);

    void OnAfterLoad(int mode) override;
    void CleanupBeforeDelete() override;

    // Opens the kit sound from the resource (nothing when audio is disabled,
    // the clip is neither preloaded nor loaded at run time, or it names no
    // resource).
    void LoadSound();
    SoundHandle CreateSound();
    // Opens the sound again; true when the handle has an instance.
    bool ReloadSound();
    // The kit's handle released (the kit is closing).
    void ReleaseSound() { m_Sound.Release(); }
    bool LoadAudioData();
    bool UnloadAudioData();
    // A channel of the clip's sound (opened first when needed); start: a
    // DSP clock to start at, 0 at once.
    SoundChannel CreateChannel(bool paused, uint64_t start);

    // The mode LoadSound opens the sound with and the handle flags, from the
    // clip's settings.
    FMOD::FMOD_MODE GetLoadMode(uint32_t& flags, int& loadType) const;
};

// Whether audio is disabled in the project's settings (or has no manager).
bool IsAudioDisabledForClips();
