#pragma once
#include <atomic>
#include <cstdint>

#include "Platform/FMOD/fmod.h"
#include "Runtime/Audio/AudioEffect.h"

// The effects a mixer's runtime makes itself, as effect definitions that
// AudioEffectHolder::CreateDSP wraps in kit units: the group faders
// ("EmbeddedFader" and "VUFader"), the side-chain compressor "Duck Volume",
// and "Send" and "Receive", which carry a signal through a side-chain
// buffer. Their process callbacks run on the kit's mixer thread; what the
// main thread writes for them (target gains, flags, hold counters, wet
// levels) are relaxed atomics each callback reads once per block.
namespace audio::mixer
{
enum FaderFlags : uint32_t
{
    kFaderGainEnabled = 1,  // this fader applies the group's volume
    kFaderSuspendWatch = 4,  // measure the level and count the hold-off down
};

// One group's fader, owned by the runtime.
struct FaderState
{
    std::atomic<float> targetGain{0.0f};
    float currentGain = 0.0f;  // the mixer thread's own
    std::atomic<float> levelCoefficient{0.0f};
    std::atomic<float> level{0.0f};
    std::atomic<uint32_t> flags{0};
    // Samples to wait before the mixer may be suspended; -1 while suspended.
    std::atomic<int32_t> holdCounter{0};
};

// One effect of a running mixer.
struct MixerEffectRecord
{
    FMOD::DSP* dsp = nullptr;
    FMOD::DSPConnection* wetConnection = nullptr;
    FMOD::DSPConnection* dryConnection = nullptr;
    std::atomic<float> wetLevel{0.0f};  // linear
    float* sideChainBuffer = nullptr;
};

// The definitions (names as above; "Duck Volume" with its seven parameters).
const AudioEffectDefinition& GetEmbeddedFaderDefinition();
const AudioEffectDefinition& GetVUFaderDefinition();
const AudioEffectDefinition& GetDuckVolumeDefinition();
const AudioEffectDefinition& GetSendDefinition();
const AudioEffectDefinition& GetReceiveDefinition();
}
