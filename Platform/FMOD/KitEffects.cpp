// The kit's own effects: biquad low-pass and high-pass filters, a feedback
// echo and a soft-clipping distortion. Each is an ordinary effect unit whose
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
    float params[5] = {};
    // Biquad coefficients (normalised by a0) and the per-channel history.
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1[2] = {}, x2[2] = {}, y1[2] = {}, y2[2] = {};
    // Echo: a stereo ring of the longest delay.
    std::vector<float> ring;
    size_t ringPos = 0;
};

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
    return FMOD_OK;
}

FMOD_RESULT SetParameter(FMOD_DSP_STATE* state, int index, float value)
{
    Effect* e = EffectOf(state);
    if (index < 0 || index >= 5)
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

FMOD_RESULT System::createDSPByType(FMOD_DSP_TYPE type, DSP** dsp)
{
    if (dsp == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *dsp = nullptr;
    FMOD_DSP_DESCRIPTION d{};
    switch (type)
    {
    case FMOD_DSP_TYPE_LOWPASS:
        d = Describe<FMOD_DSP_TYPE_LOWPASS, kFilterParams, 2>("Lowpass", &ReadBiquad);
        break;
    case FMOD_DSP_TYPE_HIGHPASS:
        d = Describe<FMOD_DSP_TYPE_HIGHPASS, kFilterParams, 2>("Highpass", &ReadBiquad);
        break;
    case FMOD_DSP_TYPE_ECHO:
        d = Describe<FMOD_DSP_TYPE_ECHO, kEchoParams, 5>("Echo", &ReadEcho);
        break;
    case FMOD_DSP_TYPE_DISTORTION:
        d = Describe<FMOD_DSP_TYPE_DISTORTION, kDistortionParams, 1>("Distortion", &ReadDistortion);
        break;
    default:
        return FMOD_ERR_UNSUPPORTED;
    }
    // createDSP copies the description and takes the lock.
    return createDSP(&d, dsp);
}
}
