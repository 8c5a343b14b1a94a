#pragma once
#include <cstdint>
#include <vector>

#include "Platform/FMOD/fmod.h"
#include "Runtime/Audio/sound/SoundHandle.h"

class SoundChannelInstance;
class AudioClip;

// The owner of every sound instance of the running kit: it opens them, follows
// their loading once per frame, starts the channels asked for while a sound
// loaded, and releases instances nobody references once their load ended.
// One per running kit (the audio manager's); main thread only.
class SoundManager
{
public:
    SoundManager();
    ~SoundManager();
    SoundManager(const SoundManager&) = delete;
    SoundManager& operator=(const SoundManager&) = delete;

    SoundHandle GetHandle(const StreamedResource& resource, int subSoundIndex, FMOD::FMOD_MODE mode, uint32_t flags,
                          const SoundClipInfo* clip, bool forceNew);
    FMOD::FMOD_RESULT createSound(const char* name, FMOD::FMOD_MODE mode, FMOD::FMOD_CREATESOUNDEXINFO* info,
                                  SoundHandle& handle, uint32_t flags, const SoundClipInfo* clip);
    SoundHandle GetHandleFromFMODSound(FMOD::Sound* sound, uint32_t flags, const SoundClipInfo* clip);
    // False only when the load failed; polls at most twice, never waits.
    bool AwaitLoading(SoundHandleInstance& instance);

    void Update();
    void UpdateChannels();
    void FlushDisposedSounds();
    void DisposeSound(SoundHandleInstance* instance);
    // Disposes the instance and every sibling opened for the same clip.
    void DynamicUnload(SoundHandleInstance* instance);

    // Clips whose audio data was loaded or unloaded at run time.
    void RegisterModifiedClip(AudioClip* clip);
    // Disposes the clip's sound and its siblings; the clip leaves the list.
    void UnloadDynamicClip(AudioClip* clip);
    // The clip is going away: it leaves the list.
    void ForgetClip(AudioClip* clip);
    const std::vector<AudioClip*>& GetModifiedClips() const { return m_ModifiedClips; }

    size_t GetLoadingCount() const { return m_Loading.size(); }
    size_t GetLoadedCount() const { return m_Loaded.size(); }
    size_t GetDisposedCount() const { return m_Disposed.size(); }
    size_t GetChannelCount() const { return m_Channels.size(); }

private:
    friend class SoundHandleInstance;
    friend class SoundChannelInstance;

    void ApplyLoopPoints(FMOD::Sound* sound, const SoundClipInfo* clip);
    void DestroyInstance(SoundHandleInstance* instance);
    void Unlist(SoundHandleInstance* instance);
    static void OnExitPlayMode();

    std::vector<SoundChannelInstance*> m_Channels;
    std::vector<SoundHandleInstance*> m_Loading;
    std::vector<SoundHandleInstance*> m_Loaded;
    std::vector<SoundHandleInstance*> m_Disposed;
    // Instances disposed while still loading: polled until their load ends,
    // then destroyed.
    std::vector<SoundHandleInstance*> m_DisposedLoading;
    std::vector<AudioClip*> m_ModifiedClips;
};

// The running kit's sound manager; null while the kit is not running.
SoundManager* GetSoundManager();
