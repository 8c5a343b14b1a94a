/*
 * Connects the engine's IAudio interface to the audio manager, the video textures, the script
 * filters and clip creation. RegisterAudioClasses comes first and hands over
 * RegisterAudioModuleCallbacks, which in turn lists AudioModuleInit and AudioModuleCleanup; init
 * publishes the module object through SetIAudio and cleanup withdraws it. Calls meant for the
 * manager look it up afresh through GetAudioManagerPtr, so they may arrive before the project
 * settings have made it. The state kept here is the g_AudioModule pointer alone.
 */
#include "Runtime/Audio/AudioModule.h"

#include <cstring>
#include <new>
#include <string>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioCustomFilter.h"
#include "Runtime/Audio/AudioFilter.h"
#include "Runtime/Audio/AudioListener.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioReverbZone.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Audio/AudioTypes.h"
#include "Runtime/Audio/mixer/AudioMixer.h"
#include "Runtime/Audio/sound/SoundManager.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/RuntimeModuleCallbacks.h"
#include "Runtime/Utilities/Word.h"
#include "Runtime/Video/BaseVideoTexture.h"

// RegisterAudioClasses takes the addresses of these functions; a class added to its list needs its
// declaration here too.
void RegisterClass_AudioManager();
void RegisterClass_SampleClip();
void RegisterClass_AudioClip();
void RegisterClass_AudioBehaviour();
void RegisterClass_AudioSource();
void RegisterClass_AudioListener();
void RegisterClass_AudioFilter();
void RegisterClass_AudioReverbFilter();
void RegisterClass_AudioReverbZone();
void RegisterClass_AudioMixer();
void RegisterClass_AudioMixerGroup();
void RegisterClass_AudioMixerSnapshot();
void RegisterClass_AudioChorusFilter();
void RegisterClass_AudioHighPassFilter();
void RegisterClass_AudioEchoFilter();
void RegisterClass_AudioLowPassFilter();
void RegisterClass_AudioDistortionFilter();
void RegisterClass_BaseVideoTexture();
void RegisterClass_WebCamTexture();

namespace
{
// The module object this module made: cleanup frees only it.
AudioModule* g_AudioModule = nullptr;
}

void AudioModule::SetListenerPause(bool paused)
{
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->SetListenerPause(paused);
}

void AudioModule::SetPause(bool paused)
{
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->SetPause(paused);
}

void AudioModule::FixedUpdate()
{
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->FixedUpdate();
}

void AudioModule::Update()
{
    AudioManager* manager = GetAudioManagerPtr();
    if (manager == nullptr)
        return;
    manager->Update();
    // Read after the manager's update, so a sound manager that the update makes or drops is seen
    // as it now stands.
    if (SoundManager* sounds = manager->GetSoundManager())
        sounds->Update();
}

// The video texture calls go straight to the video texture functions and do not look for an audio
// manager, so they run without one too.
void AudioModule::StopVideoTextures()
{
    StopAllVideoTextures();
}

void AudioModule::UpdateVideoTextures()
{
    UpdateAllVideoTextures();
}

void AudioModule::SuspendVideoTextures()
{
    PauseAllVideoTextures();
}

void AudioModule::VideoTextureHookA()
{
    RunVideoTextureUnloadHooks();
}

void AudioModule::VideoTextureHookB()
{
    RunVideoTextureUploadHooks();
}

// Returns either a clip fully set up from the stream or null, so a caller has no half-made clip to
// deal with.
AudioClip* AudioModule::CreateAudioClipFromWWW(WWW& stream, bool streaming, bool compressed, int audioType)
{
    AudioClip* clip = static_cast<AudioClip*>(
        Object::Produce(AudioClip::kClassID, 0, kMemBaseObject, kCreateDefault));
    if (clip == nullptr)
        return nullptr;
    // The extra data is put back to its defaults before the stream is attached; doing it
    // afterwards would wipe what the set-up stored there.
    clip->GetOrCreateExtra() = AudioClipExtra();
    if (clip->InitWithWebStream(&stream, nullptr, streaming, compressed, audioType))
        return clip;
    // The caller gets null and could not free the failed clip, so it is destroyed here.
    DestroySingleObject(clip);
    return nullptr;
}

// Judges by the text after the last dot: "music/track.WAV" gives "wav", type 20, true. A dot
// before the last slash belongs to a folder, so "a.b/track" (dot at 1, slash at 3) has no
// extension and gives false, as does "track.", whose empty extension matches no type.
bool AudioModule::IsFormatSupportedByFileName(const char* fileName)
{
    if (fileName == nullptr)
        return false;
    const std::string name = fileName;
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    const int type = GetAudioTypeFromExtension(ToLowerASCII(name.substr(dot + 1)).c_str());
    // Ogg Vorbis has a type in the table, yet the answer for it is false.
    return type != 0 && type != FMOD::FMOD_SOUND_TYPE_OGGVORBIS;
}

FMOD::DSP* AudioModule::GetOrCreateCustomFilterDSP(AudioCustomFilter* filter)
{
    return filter != nullptr ? filter->GetOrCreateDSP() : nullptr;
}

AudioCustomFilter* AudioModule::CreateCustomFilter(MonoBehaviour* behaviour)
{
    return ORVEX_NEW(AudioCustomFilter, kMemAudio)(behaviour);
}

// Must free with the label CreateCustomFilter allocated with, kMemAudio; null is ignored.
void AudioModule::DestroyCustomFilter(AudioCustomFilter* filter)
{
    if (filter != nullptr)
        ORVEX_DELETE(filter, kMemAudio);
}

// Unlike GetOrCreateCustomFilterDSP, this asks for the filter's existing unit and does not request
// a new one.
FMOD::DSP* AudioModule::GetCustomFilterDSP(AudioCustomFilter* filter)
{
    return filter != nullptr ? filter->GetDSP() : nullptr;
}

void AudioModule::SetDSPBypass(FMOD::DSP* dsp, bool bypass)
{
    // A script filter's unit is switched through its filter, which keeps the script side informed;
    // other units are switched directly in the kit.
    if (AudioCustomFilter* filter = AudioCustomFilter::FromDSP(dsp))
        filter->SetBypass(bypass);
    else if (dsp != nullptr)
        FMOD_CHECKED(dsp->setBypass(bypass));
}

void AudioModule::ApplySettings(int mode)
{
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->OnAfterLoad(mode);
}

int GetAudioTypeFromExtension(const char* extension)
{
    struct Entry
    {
        const char* extension;
        int type;
    };
    static const Entry kTypes[] = {{"ogg", 14}, {"mp2", 13}, {"mp3", 13}, {"wav", 20},
                                   {"it", 10},  {"xm", 21},  {"s3m", 17}, {"mod", 12}};
    if (extension == nullptr)
        return 0;
    // Lower-casing here lets "MP3" match "mp3" and give 13. The extension comes without its dot:
    // ".mp3" matches nothing and gives 0.
    const std::string lowered = ToLowerASCII(extension);
    for (const Entry& e : kTypes)
        if (lowered == e.extension)
            return e.type;
    return 0;
}

void RegisterAudioModuleCallbacks(RuntimeModuleCallbacks& callbacks)
{
    callbacks.Register(&AudioModuleInit, &AudioModuleCleanup);
}

void AudioModuleInit()
{
    // A repeated init keeps the existing object and just publishes it again.
    if (g_AudioModule == nullptr)
        g_AudioModule = new (NewWithLabel(sizeof(AudioModule), kMemAudio, true, 16, "", __LINE__)) AudioModule();
    SetIAudio(g_AudioModule);
}

void AudioModuleCleanup()
{
    if (g_AudioModule == nullptr)
        return;
    // Withdrawn before the delete so that the interface does not point at freed memory, and left
    // alone if another implementation has been set since.
    if (GetIAudio() == g_AudioModule)
        SetIAudio(nullptr);
    ORVEX_DELETE(g_AudioModule, kMemAudio);
    // Makes a second cleanup return early and lets a later init build a new module.
    g_AudioModule = nullptr;
}

// Pairs a class ID with the function that registers that class; a mismatched pair would put the
// wrong class in the placeholder's place.
void RegisterAudioClasses()
{
    ReplacePlaceholderClass(AudioManager::kClassID, &RegisterClass_AudioManager);
    ReplacePlaceholderClass(AudioClip::kClassID, &RegisterClass_AudioClip);
    ReplacePlaceholderClass(SampleClip::kClassID, &RegisterClass_SampleClip);
    ReplacePlaceholderClass(AudioSource::kClassID, &RegisterClass_AudioSource);
    ReplacePlaceholderClass(AudioBehaviour::kClassID, &RegisterClass_AudioBehaviour);
    ReplacePlaceholderClass(AudioListener::kClassID, &RegisterClass_AudioListener);
    ReplacePlaceholderClass(AudioFilter::kClassID, &RegisterClass_AudioFilter);
    ReplacePlaceholderClass(AudioReverbFilter::kClassID, &RegisterClass_AudioReverbFilter);
    ReplacePlaceholderClass(AudioChorusFilter::kClassID, &RegisterClass_AudioChorusFilter);
    ReplacePlaceholderClass(AudioReverbZone::kClassID, &RegisterClass_AudioReverbZone);
    ReplacePlaceholderClass(AudioHighPassFilter::kClassID, &RegisterClass_AudioHighPassFilter);
    ReplacePlaceholderClass(AudioEchoFilter::kClassID, &RegisterClass_AudioEchoFilter);
    ReplacePlaceholderClass(AudioLowPassFilter::kClassID, &RegisterClass_AudioLowPassFilter);
    ReplacePlaceholderClass(AudioDistortionFilter::kClassID, &RegisterClass_AudioDistortionFilter);
    ReplacePlaceholderClass(AudioMixer::kClassID, &RegisterClass_AudioMixer);
    ReplacePlaceholderClass(AudioMixerGroup::kClassID, &RegisterClass_AudioMixerGroup);
    ReplacePlaceholderClass(AudioMixerSnapshot::kClassID, &RegisterClass_AudioMixerSnapshot);
    ReplacePlaceholderClass(BaseVideoTexture::kClassID, &RegisterClass_BaseVideoTexture);
    ReplacePlaceholderClass(158, &RegisterClass_WebCamTexture);
    // Passes on the function without calling it: the module object is made later, when the listed
    // init callback runs.
    SetAudioModuleRegistration(&RegisterAudioModuleCallbacks);
}
