#pragma once
#include <cstdint>

#include "Platform/FMOD/fmod.h"
#include "Runtime/Animation/GalvrinMemory.h"
#include "Runtime/Audio/mixer/AudioMixerConstant.h"
#include "Runtime/Audio/mixer/AudioMixerEffects.h"

// A started mixer: one kit channel group per mixer group under a private
// muted "MuteGroup" until the mixer is routed, each group's effect units and
// fader, the side-chain buffers of sends and receives, and the mixer values
// moving towards the target snapshot. Each frame's update pushes only the
// values that changed (group volume and pitch, wet levels, parameters,
// bypass) and suspends the mixer while nothing plays through it and its
// level is low. Main thread only; the kit's mixer thread runs the effects'
// callbacks over the fader states and effect records.
namespace audio::mixer
{
struct AudioMixerRuntime
{
    const AudioMixerConstant* constant = nullptr;
    FMOD::ChannelGroup** groupChannelGroups = nullptr;
    FMOD::DSP** groupFaderDSPs = nullptr;
    FaderState* embeddedFaders = nullptr;
    FaderState* vuFaders = nullptr;
    MixerEffectRecord* effects = nullptr;
    uint32_t valueCount = 0;
    float* fromValues = nullptr;
    float* currentValues = nullptr;
    float* appliedValues = nullptr;
    uint8_t* changed = nullptr;
    float* exposedOverrides = nullptr;  // -infinity: none
    float transitionProgress = 1.0f;
    float transitionTime = 0.0f;
    int32_t targetSnapshot = 0;
    uint8_t* groupMuted = nullptr;
    FMOD::ChannelGroup* muteGroup = nullptr;
    float* sideChainMemory = nullptr;
    int sampleRate = 48000;
    bool suspended = false;  // as SetSuspended last left the master head
};

// 2^x approximated: exact at whole x, the power of two built from its bits.
float FastExp2(float x);
// 10^x through FastExp2 (with the mixer's own factor, a little above log2 10).
float FastPow10(float x);
// -80 dB or less is silence.
float DecibelsToGain(float decibels);

// Null when the record or its arrays cannot be had. The constant must have
// passed CheckMixerConstant.
AudioMixerRuntime* CreateAudioMixerRuntime(const AudioMixerConstant& constant, FMOD::System* system,
                                           galvrin::memory::Allocator& allocator, int startSnapshot,
                                           bool enableSuspend);
void UpdateAudioMixerRuntime(const AudioMixerConstant& constant, AudioMixerRuntime& runtime, FMOD::System* system,
                             float deltaTime, float suspendThreshold);
void DestroyAudioMixerRuntime(AudioMixerRuntime* runtime, const AudioMixerConstant& constant, FMOD::System* system,
                              galvrin::memory::Allocator& allocator);

void TransitionToSnapshotIndex(AudioMixerRuntime& runtime, int snapshot, float time);
void SetExposedOverride(AudioMixerRuntime& runtime, int exposed, float value);
void ClearExposedOverride(AudioMixerRuntime& runtime, int exposed);
void ClearAllExposedOverrides(const AudioMixerConstant& constant, AudioMixerRuntime& runtime);
// Every group's muted state from the mute and solo flags.
void EvaluateMuteSolo(const AudioMixerConstant& constant, AudioMixerRuntime& runtime);
void SetGroupMuted(const AudioMixerConstant& constant, AudioMixerRuntime& runtime, int group, bool muted);
// The group's channel group (the mute group while it is muted); null for an
// unknown identifier.
FMOD::ChannelGroup* GetGroupChannelGroup(const AudioMixerConstant& constant, const AudioMixerRuntime& runtime,
                                         const GUID& group);
// The parent adopts the mixer's master group.
void AttachMixerOutput(AudioMixerRuntime& runtime, FMOD::ChannelGroup* parent);
void ApplyEffectBypass(const AudioMixerConstant& constant, AudioMixerRuntime& runtime);
void SetSuspended(AudioMixerRuntime& runtime, bool suspend);
bool IsAnyChannelPlaying(FMOD::ChannelGroup* group);
}
