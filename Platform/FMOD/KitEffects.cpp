// The kit's own effects: biquad low-pass and high-pass filters, a feedback
// echo, a soft-clipping distortion, a three-tap chorus and a delay-network
// reverb. Each is an ordinary effect unit whose
// description is built in; its state lives in the unit's plug-in data and is
// touched only under the system's mixer lock (parameters from the caller,
// reads from the mixer).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "Platform/FMOD/KitInternal.h"

namespace FMOD
{
namespace
{
struct Effect
{
    FMOD_DSP_TYPE type = FMOD_DSP_TYPE_UNKNOWN;
    double rate = 48000.0;
    static constexpr int kMaxParams = 14;
    float params[kMaxParams] = {};
    // Biquad coefficients (normalised by a0) and the per-channel history.
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1[2] = {}, x2[2] = {}, y1[2] = {}, y2[2] = {};
    // Echo: a stereo ring of the longest delay.
    std::vector<float> ring;
    size_t ringPos = 0;
    // Chorus: the modulation's phase in cycles.
    double phase = 0.0;
    // Reverb: four damped combs per side into two all-passes, after a
    // pre-delay; the early reflection is one tap of the pre-delay line.
    struct Comb
    {
        std::vector<float> line;
        size_t pos = 0;
        float damped = 0.0f;
    };
    Comb combs[2][4];
    Comb allpasses[2][2];
};

// Millibels to a gain (-10000 mB is silence).
float Gain(float millibels) { return millibels <= -10000.0f ? 0.0f : std::pow(10.0f, millibels / 2000.0f); }

Effect* EffectOf(FMOD_DSP_STATE* state) { return static_cast<Effect*>(state->plugindata); }

// Low-pass and high-pass from the usual bilinear-transform design with Q as
// the resonance; the cutoff stays below Nyquist whatever the mix rate.
void DesignBiquad(Effect& e)
{
    const double nyquist = e.rate * 0.5;
    const double cutoff = std::clamp(static_cast<double>(e.params[0]), 1.0, nyquist * 0.99);
    const double q = std::max(0.1, static_cast<double>(e.params[1]));
    const double w = 2.0 * std::numbers::pi * cutoff / e.rate;
    const double cw = std::cos(w), alpha = std::sin(w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    if (e.type == FMOD_DSP_TYPE_LOWPASS)
    {
        e.b0 = (1.0 - cw) * 0.5 / a0;
        e.b1 = (1.0 - cw) / a0;
    }
    else
    {
        e.b0 = (1.0 + cw) * 0.5 / a0;
        e.b1 = -(1.0 + cw) / a0;
    }
    e.b2 = e.b0;
    e.a1 = -2.0 * cw / a0;
    e.a2 = (1.0 - alpha) / a0;
}

FMOD_RESULT Create(FMOD_DSP_STATE* state, FMOD_DSP_TYPE type, const FMOD_DSP_PARAMETERDESC* desc, int count)
{
    Effect* e = new Effect();
    e->type = type;
    const DSPImpl* unit = static_cast<const DSPImpl*>(state->instance);
    e->rate = std::max(1000, unit->system->rate);
    for (int i = 0; i < count; ++i)
        e->params[i] = desc[i].defaultval;
    if (type == FMOD_DSP_TYPE_ECHO)
        e->ring.assign(static_cast<size_t>(std::ceil(e->rate * 5.0)) * 2, 0.0f);
    else if (type == FMOD_DSP_TYPE_CHORUS)
        e->ring.assign(static_cast<size_t>(std::ceil(e->rate * 0.25)) * 2, 0.0f);  // 100 ms x (1 + depth), with room
    else if (type == FMOD_DSP_TYPE_SFXREVERB)
    {
        // Pre-delay up to 0.3 s of reflections plus 0.1 s of reverb delay.
        e->ring.assign(static_cast<size_t>(std::ceil(e->rate * 0.41)) * 2, 0.0f);
        // Mutually prime lengths near 30-40 ms, the right side a little longer.
        static const double kComb[4] = {0.0297, 0.0371, 0.0411, 0.0437};
        static const double kAllpass[2] = {0.005, 0.0017};
        for (int side = 0; side < 2; ++side)
        {
            for (int k = 0; k < 4; ++k)
                e->combs[side][k].line.assign(static_cast<size_t>(e->rate * kComb[k]) + 23 * side + 1, 0.0f);
            for (int k = 0; k < 2; ++k)
                e->allpasses[side][k].line.assign(static_cast<size_t>(e->rate * kAllpass[k]) + 7 * side + 1, 0.0f);
        }
    }
    state->plugindata = e;
    if (type == FMOD_DSP_TYPE_LOWPASS || type == FMOD_DSP_TYPE_HIGHPASS)
        DesignBiquad(*e);
    return FMOD_OK;
}

FMOD_RESULT Release(FMOD_DSP_STATE* state)
{
    delete EffectOf(state);
    state->plugindata = nullptr;
    return FMOD_OK;
}

FMOD_RESULT Reset(FMOD_DSP_STATE* state)
{
    Effect* e = EffectOf(state);
    std::memset(e->x1, 0, sizeof e->x1);
    std::memset(e->x2, 0, sizeof e->x2);
    std::memset(e->y1, 0, sizeof e->y1);
    std::memset(e->y2, 0, sizeof e->y2);
    std::fill(e->ring.begin(), e->ring.end(), 0.0f);
    for (auto& side : e->combs)
        for (Effect::Comb& c : side)
            std::fill(c.line.begin(), c.line.end(), c.damped = 0.0f);
    for (auto& side : e->allpasses)
        for (Effect::Comb& c : side)
            std::fill(c.line.begin(), c.line.end(), 0.0f);
    return FMOD_OK;
}

FMOD_RESULT SetParameter(FMOD_DSP_STATE* state, int index, float value)
{
    Effect* e = EffectOf(state);
    if (index < 0 || index >= Effect::kMaxParams)
        return FMOD_ERR_INVALID_PARAM;
    e->params[index] = value;
    if (e->type == FMOD_DSP_TYPE_LOWPASS || e->type == FMOD_DSP_TYPE_HIGHPASS)
        DesignBiquad(*e);
    return FMOD_OK;
}

FMOD_RESULT ReadBiquad(FMOD_DSP_STATE* state, float* in, float* out, unsigned int length, int, int)
{
    Effect& e = *EffectOf(state);
    for (unsigned int f = 0; f < length; ++f)
        for (int c = 0; c < 2; ++c)
        {
            const double x = in[f * 2 + c];
            const double y = e.b0 * x + e.b1 * e.x1[c] + e.b2 * e.x2[c] - e.a1 * e.y1[c] - e.a2 * e.y2[c];
            e.x2[c] = e.x1[c];
            e.x1[c] = x;
            e.y2[c] = e.y1[c];
            // Flush denormals so a silent tail costs nothing.
            e.y1[c] = std::fabs(y) < 1e-25 ? 0.0 : y;
            out[f * 2 + c] = static_cast<float>(y);
        }
    return FMOD_OK;
}

// out = dry x in + wet x delayed, and the ring takes in + decay x delayed.
FMOD_RESULT ReadEcho(FMOD_DSP_STATE* state, float* in, float* out, unsigned int length, int, int)
{
    Effect& e = *EffectOf(state);
    const size_t frames = e.ring.size() / 2;
    const size_t delay = std::clamp<size_t>(static_cast<size_t>(std::lround(e.params[0] * 0.001 * e.rate)), 1, frames);
    const float decay = e.params[1], dry = e.params[3], wet = e.params[4];
    for (unsigned int f = 0; f < length; ++f)
    {
        const size_t read = (e.ringPos + frames - delay) % frames;
        for (int c = 0; c < 2; ++c)
        {
            const float x = in[f * 2 + c];
            const float d = e.ring[read * 2 + c];
            out[f * 2 + c] = dry * x + wet * d;
            e.ring[e.ringPos * 2 + c] = x + decay * d;
        }
        e.ringPos = (e.ringPos + 1) % frames;
    }
    return FMOD_OK;
}

// A smooth clip whose drive grows with the level; level 0 passes the sound.
FMOD_RESULT ReadDistortion(FMOD_DSP_STATE* state, float* in, float* out, unsigned int length, int, int)
{
    Effect& e = *EffectOf(state);
    const float level = std::clamp(e.params[0], 0.0f, 1.0f);
    if (level <= 0.0f)
    {
        std::copy(in, in + length * 2, out);
        return FMOD_OK;
    }
    const float drive = 1.0f + 49.0f * level;
    const float norm = 1.0f / std::tanh(drive);
    for (unsigned int i = 0; i < length * 2; ++i)
        out[i] = std::tanh(drive * std::clamp(in[i], -1.0f, 1.0f)) * norm;
    return FMOD_OK;
}

// Three taps of a delay swept by one sine at a third of a cycle apart; the
// sum feeds back into the line by the feedback level.
FMOD_RESULT ReadChorus(FMOD_DSP_STATE* state, float* in, float* out, unsigned int length, int, int)
{
    Effect& e = *EffectOf(state);
    const size_t frames = e.ring.size() / 2;
    const float dry = e.params[0], feedback = e.params[7];
    const double base = e.params[4] * 0.001 * e.rate, depth = e.params[6], step = e.params[5] / e.rate;
    for (unsigned int f = 0; f < length; ++f)
    {
        float taps[2] = {0.0f, 0.0f};
        for (int k = 0; k < 3; ++k)
        {
            const double delay = std::clamp(base * (1.0 + depth * std::sin(2.0 * std::numbers::pi * (e.phase + k / 3.0))),
                                            1.0, static_cast<double>(frames - 2));
            const double at = static_cast<double>(e.ringPos + frames) - delay;
            const size_t i0 = static_cast<size_t>(at) % frames, i1 = (i0 + 1) % frames;
            const float w = static_cast<float>(at - std::floor(at));
            for (int c = 0; c < 2; ++c)
                taps[c] += e.params[1 + k] * (e.ring[i0 * 2 + c] * (1.0f - w) + e.ring[i1 * 2 + c] * w);
        }
        for (int c = 0; c < 2; ++c)
        {
            const float x = in[f * 2 + c];
            out[f * 2 + c] = dry * x + taps[c];
            e.ring[e.ringPos * 2 + c] = x + feedback * taps[c] / 3.0f;
        }
        e.ringPos = (e.ringPos + 1) % frames;
        e.phase += step;
        e.phase -= std::floor(e.phase);
    }
    return FMOD_OK;
}

// A pre-delay line whose taps give the early reflection and the start of the
// late reverb; four damped feedback combs per side tuned for the decay time
// (a fall of 60 dB over it) and two all-passes for density. Levels follow
// the room, HF and reverb settings in millibels; the dry level scales what
// passes through.
FMOD_RESULT ReadReverb(FMOD_DSP_STATE* state, float* in, float* out, unsigned int length, int, int)
{
    Effect& e = *EffectOf(state);
    const float* p = e.params;
    const float dryGain = Gain(p[0]), room = Gain(p[1]);
    const float early = room * Gain(p[5]), late = room * Gain(p[7]);
    const double decay = std::max(0.1f, p[3]);
    // High frequencies decay by DecayHFRatio faster; RoomHF dims them at once.
    const float damping = std::clamp(1.0f - Gain(p[2]) * std::min(1.0f, p[4]), 0.0f, 0.95f);
    const float diffusion = 0.7f * std::clamp(p[9] / 100.0f, 0.0f, 1.0f);
    const size_t frames = e.ring.size() / 2;
    const size_t reflection = std::min(frames - 1, static_cast<size_t>(p[6] * e.rate));
    const size_t onset = std::min(frames - 1, reflection + static_cast<size_t>(p[8] * e.rate));
    float feedback[2][4];
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 4; ++k)
        {
            const double seconds = static_cast<double>(e.combs[c][k].line.size()) / e.rate;
            feedback[c][k] = static_cast<float>(std::pow(10.0, -3.0 * seconds / decay));
        }
    for (unsigned int f = 0; f < length; ++f)
    {
        for (int c = 0; c < 2; ++c)
            e.ring[e.ringPos * 2 + c] = in[f * 2 + c];
        for (int c = 0; c < 2; ++c)
        {
            const float x = in[f * 2 + c];
            const float reflected = e.ring[((e.ringPos + frames - reflection) % frames) * 2 + c];
            const float feed = e.ring[((e.ringPos + frames - onset) % frames) * 2 + c];
            float wet = 0.0f;
            for (int k = 0; k < 4; ++k)
            {
                Effect::Comb& comb = e.combs[c][k];
                const float y = comb.line[comb.pos];
                comb.damped = y * (1.0f - damping) + comb.damped * damping;
                comb.line[comb.pos] = feed + feedback[c][k] * comb.damped;
                comb.pos = (comb.pos + 1) % comb.line.size();
                wet += y;
            }
            wet *= 0.25f;
            for (Effect::Comb& pass : e.allpasses[c])
            {
                const float delayed = pass.line[pass.pos];
                const float v = wet + diffusion * delayed;
                pass.line[pass.pos] = std::fabs(v) < 1e-20f ? 0.0f : v;
                pass.pos = (pass.pos + 1) % pass.line.size();
                wet = delayed - diffusion * v;
            }
            out[f * 2 + c] = dryGain * x + early * reflected + late * wet;
        }
        e.ringPos = (e.ringPos + 1) % frames;
    }
    return FMOD_OK;
}

FMOD_DSP_PARAMETERDESC kFilterParams[] = {
    {10.0f, 22000.0f, 5000.0f, "Cutoff freq", "hz", "The cutoff frequency"},
    {1.0f, 10.0f, 1.0f, "Resonance", "", "The resonance Q"},
};
FMOD_DSP_PARAMETERDESC kEchoParams[] = {
    {10.0f, 5000.0f, 500.0f, "Delay", "ms", "The echo delay"},
    {0.0f, 1.0f, 0.5f, "Decay", "%", "The echo decay per repeat"},
    {0.0f, 16.0f, 0.0f, "Max channels", "channels", "Channels allocated (0: as the input)"},
    {0.0f, 1.0f, 1.0f, "Drymix", "", "The original sound's level"},
    {0.0f, 1.0f, 1.0f, "Wetmix", "", "The echo's level"},
};
FMOD_DSP_PARAMETERDESC kDistortionParams[] = {
    {0.0f, 1.0f, 0.5f, "Level", "", "The distortion level"},
};
FMOD_DSP_PARAMETERDESC kChorusParams[] = {
    {0.0f, 1.0f, 0.5f, "Dry mix", "", "The original sound's level"},
    {0.0f, 1.0f, 0.5f, "Wet mix tap 1", "", "The first tap's level"},
    {0.0f, 1.0f, 0.5f, "Wet mix tap 2", "", "The second tap's level"},
    {0.0f, 1.0f, 0.5f, "Wet mix tap 3", "", "The third tap's level"},
    {0.1f, 100.0f, 40.0f, "Delay", "ms", "The taps' delay"},
    {0.0f, 20.0f, 0.8f, "Rate", "hz", "The modulation rate"},
    {0.0f, 1.0f, 0.03f, "Depth", "", "The modulation depth"},
    {0.0f, 1.0f, 0.0f, "Feedback", "", "The wet sound fed back"},
};
FMOD_DSP_PARAMETERDESC kReverbParams[] = {
    {-10000.0f, 0.0f, 0.0f, "Dry Level", "mB", "The original sound's level"},
    {-10000.0f, 0.0f, -10000.0f, "Room", "mB", "The room effect's level"},
    {-10000.0f, 0.0f, 0.0f, "Room HF", "mB", "The room effect's high-frequency level"},
    {0.1f, 20.0f, 1.0f, "Decay Time", "s", "The late reverb's decay time"},
    {0.1f, 2.0f, 0.5f, "Decay HF Ratio", "", "High- to low-frequency decay time"},
    {-10000.0f, 1000.0f, -10000.0f, "Reflections", "mB", "The early reflection's level"},
    {0.0f, 0.3f, 0.02f, "Reflect Delay", "s", "The early reflection's delay"},
    {-10000.0f, 2000.0f, 0.0f, "Reverb", "mB", "The late reverb's level"},
    {0.0f, 0.1f, 0.04f, "Reverb Delay", "s", "The late reverb's delay after the reflection"},
    {0.0f, 100.0f, 100.0f, "Diffusion", "%", "The echo density of the late reverb"},
    {0.0f, 100.0f, 100.0f, "Density", "%", "The modal density of the late reverb"},
    {20.0f, 20000.0f, 5000.0f, "HF Reference", "hz", "The high-frequency reference"},
    {-10000.0f, 0.0f, 0.0f, "Room LF", "mB", "The room effect's low-frequency level"},
    {20.0f, 1000.0f, 250.0f, "LF Reference", "hz", "The low-frequency reference"},
};

template<FMOD_DSP_TYPE Type, FMOD_DSP_PARAMETERDESC* Params, int Count>
FMOD_RESULT CreateOf(FMOD_DSP_STATE* state)
{
    return Create(state, Type, Params, Count);
}

template<FMOD_DSP_TYPE Type, FMOD_DSP_PARAMETERDESC* Params, int Count>
FMOD_DSP_DESCRIPTION Describe(const char* name, FMOD_DSP_READCALLBACK read)
{
    FMOD_DSP_DESCRIPTION d{};
    std::snprintf(d.name, sizeof d.name, "%s", name);
    d.version = 0x00010000;
    d.create = &CreateOf<Type, Params, Count>;
    d.release = &Release;
    d.reset = &Reset;
    d.read = read;
    d.numparameters = Count;
    d.paramdesc = Params;
    d.setparameter = &SetParameter;
    return d;
}
}

FMOD_DSP_DESCRIPTION kit::DescribeEffect(FMOD_DSP_TYPE type)
{
    switch (type)
    {
    case FMOD_DSP_TYPE_LOWPASS:
        return Describe<FMOD_DSP_TYPE_LOWPASS, kFilterParams, 2>("Lowpass", &ReadBiquad);
    case FMOD_DSP_TYPE_HIGHPASS:
        return Describe<FMOD_DSP_TYPE_HIGHPASS, kFilterParams, 2>("Highpass", &ReadBiquad);
    case FMOD_DSP_TYPE_ECHO:
        return Describe<FMOD_DSP_TYPE_ECHO, kEchoParams, 5>("Echo", &ReadEcho);
    case FMOD_DSP_TYPE_DISTORTION:
        return Describe<FMOD_DSP_TYPE_DISTORTION, kDistortionParams, 1>("Distortion", &ReadDistortion);
    case FMOD_DSP_TYPE_CHORUS:
        return Describe<FMOD_DSP_TYPE_CHORUS, kChorusParams, 8>("Chorus", &ReadChorus);
    case FMOD_DSP_TYPE_SFXREVERB:
        return Describe<FMOD_DSP_TYPE_SFXREVERB, kReverbParams, 14>("SFX Reverb", &ReadReverb);
    case FMOD_DSP_TYPE_MIXER:
    {
        // No read: the unit passes the sum of its inputs on.
        FMOD_DSP_DESCRIPTION d{};
        std::snprintf(d.name, sizeof d.name, "%s", "Mixer Unit");
        d.version = 0x00010000;
        return d;
    }
    default:
        return FMOD_DSP_DESCRIPTION{};
    }
}

FMOD_RESULT System::createDSPByType(FMOD_DSP_TYPE type, DSP** dsp)
{
    if (dsp == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *dsp = nullptr;
    const FMOD_DSP_DESCRIPTION d = kit::DescribeEffect(type);
    if (d.name[0] == 0)
        return FMOD_ERR_UNSUPPORTED;
    // createDSP copies the description and takes the lock.
    return createDSP(&d, dsp);
}

void kit::BlendReverbs(SystemImpl* s)
{
    DSPImpl* unit = s->sfxReverb;
    if (unit == nullptr || unit->state.plugindata == nullptr)
        return;
    // Each active reverb weighs 1 inside its minimum distance, none past its
    // maximum, linearly between; the blend is the weighted mean of their
    // properties, heard at the summed weight (at most 1).
    double weights = 0.0;
    double values[14] = {};
    for (const ReverbImpl* r : s->reverbs)
    {
        if (!r->active)
            continue;
        const double dx = r->position.x - s->listenerPos.x, dy = r->position.y - s->listenerPos.y,
                     dz = r->position.z - s->listenerPos.z;
        const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
        const double w = d <= r->minDistance ? 1.0
                         : d >= r->maxDistance ? 0.0
                                              : (r->maxDistance - d) / (r->maxDistance - r->minDistance);
        if (!(w > 0.0))
            continue;
        const FMOD_REVERB_PROPERTIES& p = r->properties;
        const double v[14] = {-10000.0,          static_cast<double>(p.Room), static_cast<double>(p.RoomHF),
                              p.DecayTime,       p.DecayHFRatio,              static_cast<double>(p.Reflections),
                              p.ReflectionsDelay, static_cast<double>(p.Reverb), p.ReverbDelay,
                              p.Diffusion,       p.Density,                   p.HFReference,
                              static_cast<double>(p.RoomLF), p.LFReference};
        for (int i = 0; i < 14; ++i)
            values[i] += w * v[i];
        weights += w;
    }
    const float presence = static_cast<float>(std::min(1.0, weights));
    if (presence <= 0.0f)
    {
        // Nothing heard: the tail of a reverb left behind does not come back.
        if (s->reverbPresence > 0.0f)
            Reset(&unit->state);
        s->reverbPresence = 0.0f;
        return;
    }
    for (int i = 0; i < 14; ++i)
    {
        const FMOD_DSP_PARAMETERDESC& d = kReverbParams[i];
        const float v = std::clamp(static_cast<float>(values[i] / weights), d.min, d.max);
        unit->parameters[static_cast<size_t>(i)] = v;
        SetParameter(&unit->state, i, v);
    }
    s->reverbPresence = presence;
}
}
