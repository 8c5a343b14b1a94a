// Audio mixers come with bundles: byte 0 picks the class (bits 0-1: a mixer,
// a group or a snapshot) and the reader (native, swapped or converting, bits
// 2-3); the rest is the object's data. A mixer's constant is checked as it
// is read; one that passes starts a runtime on the kit's manual output, is
// routed, takes a snapshot and an exposed value, updates and mixes a block
// with a source playing into each of its groups.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Platform/FMOD/SoundData.h"
#include "Platform/FMOD/fmod_headless.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioModule.h"
#include "Runtime/Audio/mixer/AudioMixer.h"
#include "Runtime/Audio/mixer/AudioMixerConstant.h"
#include "Runtime/Audio/mixer/AudioMixerRuntime.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "fuzz/AudioFuzzing.h"
#include "fuzz/FuzzEngine.h"
#include "fuzz/SoundKitFuzzing.h"

namespace
{
const bool g_MixerAudioRegistered = (RegisterAudioClasses(), true);

struct MixerRig
{
    AudioManager* manager = nullptr;
    FMOD::Sound* sound = nullptr;
    std::vector<uint8_t> bank;
};

MixerRig& MixerRigOnce()
{
    static MixerRig rig = [] {
        MixerRig made;
        made.manager = StartFuzzAudioManager();
        FMOD::data::BankEntry tone;
        tone.samples = std::vector<float>(2048, 0.25f);
        made.bank = FMOD::data::EncodeBank({tone});
        FMOD::FMOD_CREATESOUNDEXINFO info{};
        info.cbsize = sizeof info;
        info.length = static_cast<unsigned int>(made.bank.size());
        FMOD::Sound* banked = nullptr;
        if (FMOD::System* system = made.manager->GetFMODSystem())
            if (system->createSound(reinterpret_cast<const char*>(made.bank.data()),
                                    FMOD::FMOD_OPENMEMORY | FMOD::FMOD_LOOP_NORMAL, &info, &banked) == FMOD::FMOD_OK)
                banked->getSubSound(0, &made.sound);
        return made;
    }();
    return rig;
}

void UseMixer(AudioMixer& mixer)
{
    MixerRig& rig = MixerRigOnce();
    mixer.CheckConsistency();
    mixer.OnAfterLoad(0);
    const audio::mixer::AudioMixerConstant* constant = mixer.GetConstant();
    if (constant == nullptr || !mixer.EnsureRuntime())
        return;
    mixer.RouteOutput();
    FMOD::System* system = rig.manager->GetFMODSystem();
    std::vector<FMOD::Channel*> channels;
    for (uint32_t g = 0; g < constant->groupCount && g < 8 && rig.sound != nullptr; ++g)
    {
        FMOD::Channel* channel = nullptr;
        if (system->playSound(FMOD::FMOD_CHANNEL_FREE, rig.sound, false, &channel) != FMOD::FMOD_OK)
            break;
        channel->setChannelGroup(mixer.GetGroupChannelGroup(constant->groupGUIDs[g]));
        channels.push_back(channel);
    }
    if (constant->exposedCount > 0)
        audio::mixer::SetExposedOverride(*mixer.GetRuntime(), 0, -3.0f);
    audio::mixer::TransitionToSnapshotIndex(*mixer.GetRuntime(), static_cast<int>(constant->snapshotCount - 1), 0.5f);
    mixer.Update(0.25f);
    MixFiniteBlocks(system, 1);
    mixer.Update(0.25f);
    for (FMOD::Channel* channel : channels)
        channel->stop();
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    EnsureFuzzObjectModel(AudioMixer::kClassID);
    MixerRigOnce();
    static const int kClasses[] = {AudioMixer::kClassID, AudioMixerGroup::kClassID, AudioMixerSnapshot::kClassID};
    const int classID = kClasses[(data[0] & 3) % 3];
    const orvex::test::Reader reader = orvex::test::kAllReaders[((data[0] >> 2) & 3) % 3];
    Object* object = Object::Produce(classID, 0, kMemBaseObject, kCreateDefault);
    orvex::test::ReadObjectBytesAsGiven(*object, data + 1, size - 1, reader);
    if (classID == AudioMixer::kClassID)
        UseMixer(*static_cast<AudioMixer*>(object));
    else
    {
        object->CheckConsistency();
        object->OnAfterLoad((data[0] & 0x10) != 0 ? 4 : 0);
    }
    DestroySingleObject(object);
    return 0;
}
