#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "Platform/FMOD/fmod.h"
#include "Runtime/Audio/sound/SoundChannel.h"
#include "Runtime/Audio/sound/SoundHandle.h"
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/Files/StreamedResource.h"
#include "Runtime/Mono/ScriptingTypes.h"

class WWW;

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

// What a clip fed from a web request, a movie's decoded audio or script
// callbacks keeps beside the bank clip's fields.
struct AudioClipExtra
{
    int32_t audioType = 0;  // the kit's sound type
    int32_t format = 0;     // the kit's sound format of those samples
    // Movie audio waiting to be read, under the queue mutex.
    std::vector<uint8_t> queue;
    int32_t scriptFed = 0;
    int32_t lengthFrames = 0;
    bool stream = true;
    bool compressed = false;
    WWW* webStream = nullptr;  // one reference held
    bool needsWebOrMovie = false;
    void* movie = nullptr;
    // OrvexEngine.AudioClip's InvokePCMReaderCallback_Internal and
    // InvokePCMSetPositionCallback_Internal.
    ScriptingMethodPtr readMethod = nullptr;
    ScriptingMethodPtr setPositionMethod = nullptr;
};

// Guards every movie clip's queue of PCM bytes (the movie decoder fills it,
// the kit's stream thread empties it); taken alone.
std::recursive_mutex& GetAudioQueueMutex();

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

    // A clip that plays a web request's data (type 0: from the address) or a
    // movie's queued audio; false with the error logged when it cannot.
    bool InitWithWebStream(WWW* webStream, void* movie, bool stream, bool compressed, int audioType);
    // A clip whose float samples the managed object's reader callback makes:
    // channels x frequency, lengthFrames long; streamed or read whole.
    bool InitWithScriptCallbacks(int channels, int frequency, int lengthFrames, bool stream);
    // The movie decoder's side of the queue: appends PCM16 mono bytes.
    void QueueAudioData(const void* bytes, size_t count);
    // The first n queued bytes moved out to *destination; false (nothing
    // removed) while fewer are queued.
    bool GetQueuedAudioData(void** destination, unsigned int n);
    AudioClipExtra* GetExtra() const { return m_Extra; }
    // Made on demand.
    AudioClipExtra& GetOrCreateExtra();

    // The kit's callbacks of movie and script-fed sounds.
    static FMOD::FMOD_RESULT pcmread(FMOD::FMOD_SOUND* sound, void* data, unsigned int length);
    static FMOD::FMOD_RESULT ScriptPCMReadCallback(FMOD::FMOD_SOUND* sound, void* data, unsigned int length);
    static FMOD::FMOD_RESULT ScriptPCMSetPositionCallback(FMOD::FMOD_SOUND* sound, int subSound, unsigned int position,
                                                          FMOD::FMOD_TIMEUNIT unit);

    ~AudioClip() override;

private:
    // The clip lets go of its web request (the request forgets the clip).
    void ReleaseWebStream();

    AudioClipExtra* m_Extra = nullptr;
};

// Whether audio is disabled in the project's settings (or has no manager).
bool IsAudioDisabledForClips();

// The four file callbacks through which the kit reads a web request's data
// while it downloads; the file name is the request.
namespace WWWStream
{
FMOD::FMOD_RESULT Open(const char* name, int unicode, unsigned int* fileSize, void** handle, void** userData);
FMOD::FMOD_RESULT Close(void* handle, void* userData);
FMOD::FMOD_RESULT Read(void* handle, void* buffer, unsigned int size, unsigned int* bytesRead, void* userData);
FMOD::FMOD_RESULT Seek(void* handle, unsigned int position, void* userData);
}
