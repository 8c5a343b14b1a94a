/*
 * Processes interleaved float blocks for the mixer's built-in effects and publishes each effect as
 * a shared static definition. What state->effectData points to depends on the effect: a FaderState
 * for the faders, a DuckState for Duck Volume, the mixer's effect record for Send. Only Duck
 * Volume creates and releases its own state here. Send adds into a side-chain buffer, which
 * Receive mixes into its signal and Duck Volume uses to steer its gain. Fader settings and the
 * send level are relaxed atomics, loaded once per block so that a change takes effect at a block
 * boundary.
 */
#include "Runtime/Audio/mixer/AudioMixerEffects.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"

namespace audio::mixer
{
namespace
{
// ---- faders

int32_t FaderProcess(AudioEffectState* state, float* input, float* output, uint32_t length, int32_t,
                     int32_t outChannels)
{
    // A null state passes the signal through. The input is read with the output's channel count,
    // so both buffers must have the same layout.
    FaderState* fader = static_cast<FaderState*>(state->effectData);
    const size_t channels = static_cast<size_t>(std::max(outChannels, 0));
    const size_t samples = static_cast<size_t>(length) * channels;
    if (fader == nullptr)
    {
        if (input != output)
            std::memmove(output, input, samples * sizeof(float));
        return 0;
    }
    const uint32_t flags = fader->flags.load(std::memory_order_relaxed);
    const float target = fader->targetGain.load(std::memory_order_relaxed);
    // A target within 0.001 of unity, such as 1.0005, counts as no gain and the block is only
    // copied. The buffers may be the same, in which case there is nothing to copy.
    if ((flags & kFaderGainEnabled) == 0 || std::fabs(target - 1.0f) < 0.001f)
    {
        if (input != output)
            std::memmove(output, input, samples * sizeof(float));
    }
    else
    {
        // Frame f at current + f x step, so that no rounding gathers over the
        // block; it ends on the target.
        const float from = fader->currentGain;
        // From 1 to 0 over 4 frames the step is -0.25 and the frames get 1, 0.75, 0.5 and 0.25;
        // the next block starts at 0. A length of 0 gives step 0 and leaves currentGain alone.
        const float step = length != 0 ? (target - from) / static_cast<float>(length) : 0.0f;
        if (channels == 2)
        {
            // The kit's stereo mix, two frames at a time in four lanes (the
            // -O2 vectoriser leaves this loop scalar). The lanes count frames
            // in floats, exact below 2^24, so each gain is the one the plain
            // loop after it gives; that loop takes the rest.
            typedef float Lanes __attribute__((vector_size(16)));
            const Lanes fromLanes = {from, from, from, from};
            const Lanes stepLanes = {step, step, step, step};
            const Lanes twoFrames = {2.0f, 2.0f, 2.0f, 2.0f};
            // One vector holds left and right of two neighbouring frames, so the first pair of
            // lanes counts frame 0 and the second frame 1.
            Lanes frames = {0.0f, 0.0f, 1.0f, 1.0f};
            // Rounded down to an even count: for 5 frames the lanes take 4 and the scalar loop the
            // last.
            const uint32_t paired = std::min<uint32_t>(length, 1u << 24) & ~1u;
            uint32_t f = 0;
            for (; f < paired; f += 2)
            {
                Lanes samples;
                // memcpy loads and stores the lanes without requiring the buffers to be 16-byte
                // aligned. The whole vector is read before it is written, so processing in place
                // works.
                std::memcpy(&samples, input + 2 * size_t(f), sizeof samples);
                samples *= fromLanes + stepLanes * frames;
                std::memcpy(output + 2 * size_t(f), &samples, sizeof samples);
                frames += twoFrames;
            }
            for (; f < length; ++f)
            {
                const float g = from + step * static_cast<float>(f);
                output[2 * size_t(f)] = input[2 * size_t(f)] * g;
                output[2 * size_t(f) + 1] = input[2 * size_t(f) + 1] * g;
            }
        }
        else
            for (uint32_t f = 0; f < length; ++f)
            {
                const float g = from + step * static_cast<float>(f);
                for (size_t c = 0; c < channels; ++c)
                    output[f * channels + c] = input[f * channels + c] * g;
            }
        fader->currentGain = length != 0 ? target : from;
    }
    if ((flags & kFaderSuspendWatch) != 0)
    {
        // The level is measured on the output, after the gain, and also when the gain stage only
        // copied.
        const float coefficient = fader->levelCoefficient.load(std::memory_order_relaxed);
        float level = fader->level.load(std::memory_order_relaxed);
        for (uint32_t f = 0; f < length; ++f)
        {
            float peak = 0.0f;
            for (size_t c = 0; c < channels; ++c)
                peak = std::max(peak, std::fabs(output[f * channels + c]));
            // Smooths the squared peak of the frame's loudest channel, so level is a power and not
            // an amplitude. From level 0, a peak of 0.5 with coefficient 0.1 gives 0.025. The tiny
            // constant keeps a silent level from sinking into denormals.
            level = level + (peak * peak - level) * coefficient + 1e-16f;
        }
        fader->level.store(level, std::memory_order_relaxed);
        // Reduced by the block, not below 0; -1 (suspended) stays.
        int32_t hold = fader->holdCounter.load(std::memory_order_relaxed);
        // The exchange loop keeps a value stored meanwhile by another thread from being
        // overwritten: a failed exchange reloads hold and tries again. A hold of 3000 becomes 1976
        // after 1024 frames; 1000 becomes 0.
        while (hold > 0 && !fader->holdCounter.compare_exchange_weak(
                               hold, std::max<int32_t>(0, hold - static_cast<int32_t>(std::min<uint32_t>(length, INT32_MAX))),
                               std::memory_order_relaxed))
        {
        }
    }
    return 0;
}

// ---- Duck Volume

struct DuckState
{
    // DuckSetFloat writes by index counted from threshold, so the seven parameters must stay
    // adjacent and in the order of the parameter table in GetDuckVolumeDefinition.
    float envelope, gain;
    float threshold, ratio, attackTime, releaseTime, makeupGain, knee, sidechainMix;
};

int32_t DuckCreate(AudioEffectState* state)
{
    void* memory = ORVEX_MALLOC_ALIGNED(kMemAudio, sizeof(DuckState), 16);
    // Parameters start at 0, not at the defaults of the definition; ratio in particular must be
    // set before DuckProcess divides by it. When the allocation fails effectData is null, and the
    // other callbacks accept that.
    if (memory != nullptr)
        std::memset(memory, 0, sizeof(DuckState));
    state->effectData = memory;
    return 0;
}

int32_t DuckRelease(AudioEffectState* state)
{
    if (state->effectData != nullptr)
        ORVEX_FREE(kMemAudio, state->effectData);
    state->effectData = nullptr;
    return 0;
}

int32_t DuckSetFloat(AudioEffectState* state, int32_t index, float value)
{
    DuckState* duck = static_cast<DuckState*>(state->effectData);
    // An index outside 0 to 6 is ignored. The value is stored as given, without clamping to the
    // parameter's range.
    if (duck == nullptr || index < 0 || index > 6)
        return 0;
    (&duck->threshold)[index] = value;
    return 0;
}

// 1 - base^(1 / (time x rate x channels)), or 1 when that product is not positive.
float Coefficient(float time, float rate, int32_t channels)
{
    // The envelope moves once per interleaved sample, hence the channel count. For 0.1 s at 48000
    // Hz in stereo the product is 9600, and after that many samples about 1% of a step remains. A
    // result of 1 makes the envelope follow at once.
    const float product = time * rate * static_cast<float>(channels);
    if (!(product > 0.0f))
        return 1.0f;
    float base;
    const uint32_t bits = 0x3C23D700u;  // 0.00999999, a shade below 0.01
    std::memcpy(&base, &bits, sizeof base);
    return 1.0f - std::pow(base, 1.0f / product);
}

int32_t DuckProcess(AudioEffectState* state, float* input, float* output, uint32_t length, int32_t inChannels,
                    int32_t)
{
    DuckState* duck = static_cast<DuckState*>(state->effectData);
    const size_t samples = static_cast<size_t>(length) * static_cast<size_t>(std::max(inChannels, 0));
    if (duck == nullptr)
    {
        if (input != output)
            std::memmove(output, input, samples * sizeof(float));
        return 0;
    }
    const float rate = static_cast<float>(state->sampleRate);
    const float attack = Coefficient(duck->attackTime, rate, inChannels);
    const float release = Coefficient(duck->releaseTime, rate, inChannels);
    // Make-up gain scales amplitude, so 20 dB gives 10. The threshold and knee below are compared
    // with a squared signal and use 0.1 instead: a threshold of -10 dB gives an inverse of 10.
    const float makeup = std::pow(10.0f, 0.05f * duck->makeupGain);
    const float inverseThreshold = std::pow(10.0f, -0.1f * duck->threshold);
    const float kneeLow = std::pow(10.0f, -0.1f * duck->knee);
    const float kneeHigh = 1.0f / kneeLow;
    // With a knee of 0 both limits are 1 and the curved branch is never reached; the 1 only avoids
    // a division by zero.
    const float kneeWidth = duck->knee > 0.0f ? duck->knee : 1.0f;
    // The half turns a power ratio into an amplitude gain. Ratio 2 gives -0.25: at 10 dB over the
    // threshold r is 10 and the gain 10^-0.25, or -5 dB, leaving 5 dB over. A ratio below 1 gives
    // a positive slope and raises the signal instead.
    const float slope = 0.5f * (1.0f / duck->ratio - 1.0f);
    const float kneeFactor = slope * 0.025f / kneeWidth;
    const float mix = duck->sidechainMix;
    const float* side = state->sideChainBuffer;
    float envelope = duck->envelope, gain = duck->gain;
    for (size_t i = 0; i < samples; ++i)
    {
        const float x = input[i];
        const float s = side != nullptr ? side[i] : 0.0f;
        // Mix 0 listens to the input alone and mix 1 to the side chain alone. With no side-chain
        // buffer, mix 1 therefore detects silence.
        const float d = x + (s - x) * mix;
        const float p = d * d + 1e-11f;
        envelope += (p - envelope) * (p > envelope ? attack : release) + 1e-16f;
        const float r = inverseThreshold * envelope;
        if (r < kneeLow)
            gain = makeup;
        else if (r >= kneeHigh)
            gain = makeup * std::pow(r, slope);
        else
        {
            // t runs from 0 at the lower limit to twice the knee at the upper one. There the
            // exponent is slope x knee / 10, the same as in the branch above, so the curve joins
            // both sides without a jump.
            const float t = 10.0f * std::log10(r) + duck->knee;
            gain = makeup * std::pow(10.0f, kneeFactor * t * t);
        }
        output[i] = x * gain;
    }
    // The envelope has to carry over between blocks, or the detector would start afresh at each
    // one.
    duck->envelope = envelope;
    duck->gain = gain;
    return 0;
}

// ---- Send and Receive

int32_t SendProcess(AudioEffectState* state, float* input, float* output, uint32_t length, int32_t inChannels,
                    int32_t)
{
    const size_t samples = static_cast<size_t>(length) * static_cast<size_t>(std::max(inChannels, 0));
    const MixerEffectRecord* record = static_cast<const MixerEffectRecord*>(state->effectData);
    // The level comes from the effect's mixer record; without a record nothing is sent.
    const float wet = record != nullptr ? record->wetLevel.load(std::memory_order_relaxed) : 0.0f;
    float* side = state->sideChainBuffer;
    for (size_t i = 0; i < samples; ++i)
    {
        const float x = input[i];
        output[i] = x;
        // Adds instead of storing, so several sends can share one buffer, and does not clear it. A
        // sample of 0.4 at level 0.5 adds 0.2, while the direct signal passes unchanged.
        if (side != nullptr)
            side[i] += wet * x;
    }
    return 0;
}

int32_t ReceiveProcess(AudioEffectState* state, float* input, float* output, uint32_t length, int32_t inChannels,
                       int32_t)
{
    const size_t samples = static_cast<size_t>(length) * static_cast<size_t>(std::max(inChannels, 0));
    const float* side = state->sideChainBuffer;
    // Only reads the side chain, so what it hears depends on which sends have already run on that
    // buffer.
    for (size_t i = 0; i < samples; ++i)
        output[i] = input[i] + (side != nullptr ? side[i] : 0.0f);
    return 0;
}

AudioEffectDefinition Define(const char* name, AudioEffectProcessCallback process, uint64_t flags)
{
    AudioEffectDefinition d;
    // Zeroing leaves the callbacks and parameter fields not set here null or 0, which the
    // definitions without parameters rely on.
    std::memset(&d, 0, sizeof d);
    d.structSize = sizeof(AudioEffectDefinition);
    d.parameterSize = sizeof(AudioEffectParameterDefinition);
    d.flags = flags;
    std::strncpy(d.name, name, sizeof d.name);
    d.process = process;
    return d;
}

AudioEffectParameterDefinition Parameter(const char* name, const char* unit, const char* description, float minimum,
                                         float maximum, float defaultValue)
{
    AudioEffectParameterDefinition p;
    std::memset(&p, 0, sizeof p);
    std::strncpy(p.name, name, sizeof p.name);
    std::strncpy(p.unit, unit, sizeof p.unit);
    // The description is kept as a pointer, unlike the name and unit, so its text must outlive the
    // definition.
    p.description = description;
    p.minimum = minimum;
    p.maximum = maximum;
    p.defaultValue = defaultValue;
    return p;
}
}

const AudioEffectDefinition& GetEmbeddedFaderDefinition()
{
    static const AudioEffectDefinition d = Define("EmbeddedFader", &FaderProcess, 0);
    return d;
}

// Shares FaderProcess with the embedded fader and differs only in name; whether a fader applies
// gain or measures level is decided by the flags in its FaderState.
const AudioEffectDefinition& GetVUFaderDefinition()
{
    static const AudioEffectDefinition d = Define("VUFader", &FaderProcess, 0);
    return d;
}

const AudioEffectDefinition& GetDuckVolumeDefinition()
{
    // Static because the definition keeps a pointer to it. The order fixes the indices
    // DuckSetFloat receives: 0 is the threshold, 6 the side-chain mix.
    static AudioEffectParameterDefinition parameters[7] = {
        Parameter("Threshold", "dB", "Sidechain threshold above which ducking is applied", -80.0f, 0.0f, -10.0f),
        Parameter("Ratio", "%", "Ducking ratio", 0.2f, 10.0f, 2.0f),
        Parameter("Attack Time", "s", "Attack time for sidechain level detector", 0.0f, 10.0f, 0.1f),
        Parameter("Release Time", "s", "Release time for sidechain level detector", 0.0f, 10.0f, 0.3f),
        Parameter("Make-up Gain", "dB", "Make-up gain", -80.0f, 40.0f, 0.0f),
        Parameter("Knee", "dB", "Sharpness of compression curve knee", 0.0f, 50.0f, 10.0f),
        Parameter("Sidechain Mix", "%",
                  "Sidechain/source mix. If set to 100% the compressor detects level entirely from sidechain signal.",
                  0.0f, 1.0f, 1.0f),
    };
    // Built once, on the first call, after the table it points to; later calls return the same
    // object.
    static const AudioEffectDefinition d = [] {
        AudioEffectDefinition made = Define("Duck Volume", &DuckProcess, 1);
        made.parameterCount = 7;
        made.parameters = parameters;
        made.create = &DuckCreate;
        made.release = &DuckRelease;
        made.setFloatParameter = &DuckSetFloat;
        return made;
    }();
    return d;
}

const AudioEffectDefinition& GetSendDefinition()
{
    static const AudioEffectDefinition d = Define("Send", &SendProcess, 0);
    return d;
}

const AudioEffectDefinition& GetReceiveDefinition()
{
    static const AudioEffectDefinition d = Define("Receive", &ReceiveProcess, 1);
    return d;
}
}
