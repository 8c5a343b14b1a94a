#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Platform/FMOD/fmod.h"
#include "Platform/FMOD/fmod_headless.h"

// A kit system on the manual output, blocks of 256 frames.
inline FMOD::System* StartFuzzSoundKit()
{
    FMOD::Headless::DeviceConfig device;
    device.manual = true;
    FMOD::Headless::SetDeviceConfig(device);
    FMOD::System* system = nullptr;
    if (FMOD::System_Create(&system) != FMOD::FMOD_OK)
        std::abort();
    system->setDSPBufferSize(256, 2);
    if (system->init(16, 0, nullptr) != FMOD::FMOD_OK)
        std::abort();
    return system;
}

inline void StopFuzzSoundKit(FMOD::System* system)
{
    system->release();
    FMOD::Headless::SetDeviceConfig(FMOD::Headless::DeviceConfig());
}

// Mixes the blocks; whatever the data, the mix must stay finite.
inline void MixFiniteBlocks(FMOD::System* system, int blocks)
{
    std::vector<float> mixed;
    FMOD::Headless::MixBlocks(system, blocks, &mixed);
    for (float v : mixed)
        if (!(v == v) || v > 1e6f || v < -1e6f)
            std::abort();
}

// Sound data from bundles, resource files and downloads through the kit:
// opened from memory as the given type, every playable sound started, a few
// blocks mixed on the manual output; the mix must stay finite.
inline int FuzzSoundKitOpen(const uint8_t* data, size_t size, int suggestedType)
{
    FMOD::System* system = StartFuzzSoundKit();
    FMOD::FMOD_CREATESOUNDEXINFO info{};
    info.cbsize = sizeof info;
    info.length = static_cast<unsigned int>(size);
    info.suggestedsoundtype = suggestedType;
    FMOD::Sound* sound = nullptr;
    static const uint8_t kEmpty = 0;
    const char* bytes = reinterpret_cast<const char*>(size != 0 ? data : &kEmpty);
    if (system->createSound(bytes, FMOD::FMOD_OPENMEMORY | FMOD::FMOD_LOOP_NORMAL, &info, &sound) == FMOD::FMOD_OK)
    {
        std::vector<FMOD::Sound*> playable;
        int subSounds = 0;
        sound->getNumSubSounds(&subSounds);
        if (subSounds == 0)
            playable.push_back(sound);
        for (int i = 0; i < subSounds && i < 8; ++i)
        {
            FMOD::Sound* sub = nullptr;
            if (sound->getSubSound(i, &sub) == FMOD::FMOD_OK)
                playable.push_back(sub);
        }
        for (FMOD::Sound* s : playable)
        {
            FMOD::Channel* channel = nullptr;
            if (system->playSound(FMOD::FMOD_CHANNEL_FREE, s, false, &channel) == FMOD::FMOD_OK)
                channel->setFrequency(96000.0f);
        }
        MixFiniteBlocks(system, 4);
        system->update();
        sound->release();
    }
    StopFuzzSoundKit(system);
    return 0;
}
