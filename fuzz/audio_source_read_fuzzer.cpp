// Audio sources, clips, filters and reverb zones come with scenes and
// bundles: byte 0 picks the class (bit 0: a clip; with bit 7 set one of the
// six filters or a reverb zone, bits 3-6) and the reader (native, swapped or
// converting, bits 1 and 2); the rest is the object's data. What reads is
// repaired and used as the engine would: a source's settings go to a playing
// source on a game object, a clip's load settings (on a bank of this
// harness's own, since a read path may name anything) open and play its
// sound, a filter's settings go to its kit unit in the chain a clip plays
// through, and a zone's reverb is heard by a clip played inside it and
// moved, on the kit's manual output, a few blocks mixed.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/FMOD/SoundData.h"
#include "Platform/FMOD/fmod_headless.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioFilter.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioModule.h"
#include "Runtime/Audio/AudioReverbZone.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Audio/sound/SoundManager.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Transform/Transform.h"
#include "fuzz/AudioFuzzing.h"
#include "fuzz/FuzzEngine.h"

namespace
{
const bool g_AudioRegistered = (RegisterAudioClasses(), true);

// One audio manager on a manual output for the whole run, and the bank the
// clips play.
struct AudioRig
{
    AudioManager* manager = nullptr;
    std::string bank;
};

AudioRig& Rig()
{
    static AudioRig rig = [] {
        AudioRig made;
        made.manager = StartFuzzAudioManager();
        FMOD::data::BankEntry a, b;
        a.samples = std::vector<float>(3000, 0.25f);
        b.channels = 2;
        b.samples = std::vector<float>(1000, -0.5f);
        const std::vector<uint8_t> bytes = FMOD::data::EncodeBank({a, b});
        // Below TMPDIR (a seed replay's private folder), named per process:
        // runs of several checkouts at once must not write one file.
        made.bank = (std::filesystem::temp_directory_path() /
                     ("audio_source_read_fuzzer-" + std::to_string(getpid()) + ".bank"))
                        .string();
        static std::string written;
        written = made.bank;
        std::atexit([] { std::remove(written.c_str()); });
        if (FILE* f = std::fopen(made.bank.c_str(), "wb"))
        {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return made;
    }();
    return rig;
}

void MixAndCheck()
{
    std::vector<float> mixed;
    FMOD::Headless::MixBlocks(Rig().manager->GetFMODSystem(), 3, &mixed);
    for (float v : mixed)
        if (!(v == v) || v > 1e6f || v < -1e6f)
            __builtin_trap();
    GetIAudio() != nullptr ? GetIAudio()->Update() : Rig().manager->Update();
}

void PlayInZone(const uint8_t* data, size_t size, orvex::test::Reader reader)
{
    AudioRig& rig = Rig();
    auto* stored = static_cast<AudioReverbZone*>(
        Object::Produce(AudioReverbZone::kClassID, 0, kMemBaseObject, kCreateDefault));
    orvex::test::ReadObjectBytesAsGiven(*stored, data, size, reader);
    stored->CheckConsistency();
    GameObject* owner = CreateGameObjectWithComponents("fuzzed zone", "Transform", "AudioReverbZone", nullptr);
    if (owner == nullptr)
        __builtin_trap();
    AudioReverbZone& zone = *owner->QueryComponent<AudioReverbZone>();
    zone.m_MinDistance = stored->m_MinDistance;
    zone.m_MaxDistance = stored->m_MaxDistance;
    zone.m_ReverbPreset = stored->m_ReverbPreset;
    zone.m_Room = stored->m_Room;
    zone.m_RoomHF = stored->m_RoomHF;
    zone.m_RoomLF = stored->m_RoomLF;
    zone.m_DecayTime = stored->m_DecayTime;
    zone.m_DecayHFRatio = stored->m_DecayHFRatio;
    zone.m_Reflections = stored->m_Reflections;
    zone.m_ReflectionsDelay = stored->m_ReflectionsDelay;
    zone.m_Reverb = stored->m_Reverb;
    zone.m_ReverbDelay = stored->m_ReverbDelay;
    zone.m_HFReference = stored->m_HFReference;
    zone.m_LFReference = stored->m_LFReference;
    zone.m_Diffusion = stored->m_Diffusion;
    zone.m_Density = stored->m_Density;
    zone.OnAfterLoad(0);
    AudioClip* clip = static_cast<AudioClip*>(Object::Produce(AudioClip::kClassID, 0, kMemBaseObject, kCreateDefault));
    clip->m_Resource.m_Source = rig.bank;
    clip->m_LoadType = 0;
    clip->OnAfterLoad(0);
    SoundChannel channel = clip->CreateChannel(false, 0);
    MixAndCheck();
    MixAndCheck();
    // Halfway out, then past the maximum distance (the blend fades, then resets).
    const float away = (stored->m_MinDistance + stored->m_MaxDistance) * 0.5f;
    owner->GetComponentTransform().SetPosition(Vector3f(away, 0, 0));
    MixAndCheck();
    owner->GetComponentTransform().SetPosition(Vector3f(stored->m_MaxDistance + 1.0f, 0, 0));
    MixAndCheck();
    if (SoundChannelInstance* instance = channel.GetInstance())
        instance->Stop();
    DestroyGameObjectHierarchy(*owner);
    DestroySingleObject(clip);
    DestroySingleObject(stored);
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    EnsureFuzzObjectModel(AudioSource::kClassID);
    AudioRig& rig = Rig();
    if (rig.manager->GetSoundManager() == nullptr)
        __builtin_trap();
    if ((data[0] & 0x80) != 0 && ((data[0] >> 3) & 15) % 7 == 6)
    {
        PlayInZone(data + 1, size - 1, orvex::test::kAllReaders[(data[0] >> 1) % 3]);
        return 0;
    }
    if ((data[0] & 0x80) != 0)
    {
        static const int kFilters[] = {AudioLowPassFilter::kClassID, AudioHighPassFilter::kClassID,
                                       AudioEchoFilter::kClassID,    AudioDistortionFilter::kClassID,
                                       AudioChorusFilter::kClassID,  AudioReverbFilter::kClassID};
        auto* filter = static_cast<AudioFilter*>(
            Object::Produce(kFilters[((data[0] >> 3) & 15) % 6], 0, kMemBaseObject, kCreateDefault));
        orvex::test::ReadObjectBytesAsGiven(*filter, data + 1, size - 1, orvex::test::kAllReaders[(data[0] >> 1) % 3]);
        filter->CheckConsistency();
        AudioClip* clip = static_cast<AudioClip*>(Object::Produce(AudioClip::kClassID, 0, kMemBaseObject, kCreateDefault));
        clip->m_Resource.m_Source = rig.bank;
        clip->m_LoadType = 0;
        clip->OnAfterLoad(0);
        SoundChannel channel = clip->CreateChannel(false, 0);
        if (FMOD::DSP* dsp = filter->GetDSP())
        {
            rig.manager->GetChannelGroup_FX_IgnoreVolume()->addDSP(dsp, nullptr);
            filter->Update();
            MixAndCheck();
            filter->Update();  // a reverb preset changes the fields on every update
            MixAndCheck();
        }
        if (SoundChannelInstance* instance = channel.GetInstance())
            instance->Stop();
        DestroySingleObject(filter);  // its unit leaves the chain
        DestroySingleObject(clip);
        return 0;
    }
    const bool isClip = (data[0] & 1) != 0;
    Object* object = Object::Produce(isClip ? AudioClip::kClassID : AudioSource::kClassID, 0, kMemBaseObject,
                                     kCreateDefault);
    orvex::test::ReadObjectBytesAsGiven(*object, data + 1, size - 1, orvex::test::kAllReaders[(data[0] >> 1) % 3]);
    object->CheckConsistency();
    if (isClip)
    {
        AudioClip& clip = *static_cast<AudioClip*>(object);
        clip.m_Resource.m_Source = rig.bank;
        clip.OnAfterLoad(0);
        SoundChannel channel = clip.CreateChannel(false, 0);
        MixAndCheck();
        if (SoundChannelInstance* instance = channel.GetInstance())
            instance->Stop();
        clip.UnloadAudioData();
    }
    else
    {
        AudioSource& stored = *static_cast<AudioSource*>(object);
        // A clip the harness knows, so that the stored settings play.
        AudioClip* clip = static_cast<AudioClip*>(Object::Produce(AudioClip::kClassID, 0, kMemBaseObject, kCreateDefault));
        clip->m_Resource.m_Source = rig.bank;
        clip->m_LoadType = 0;
        GameObject* owner = CreateGameObjectWithComponents("fuzzed source", "Transform", "AudioSource", nullptr);
        if (owner == nullptr)
            __builtin_trap();
        AudioSource& source = *owner->QueryComponent<AudioSource>();
        source.SetAudioClip(clip);
        source.SetVolume(stored.GetVolume());
        source.SetPitch(stored.GetPitch());
        source.SetLoop(stored.GetLoop());
        source.SetMute(stored.GetMute());
        source.SetMinDistance(stored.GetMinDistance());
        source.SetMaxDistance(stored.GetMaxDistance());
        source.m_BypassEffects = stored.m_BypassEffects;
        source.m_BypassListenerEffects = stored.m_BypassListenerEffects;
        source.m_RolloffCustomCurve = stored.m_RolloffCustomCurve;
        source.Play(0.0);
        MixAndCheck();
        (void)source.IsPlaying();
        source.Stop();
        DestroyGameObjectHierarchy(*owner);
        DestroySingleObject(clip);
    }
    DestroySingleObject(object);
    return 0;
}
