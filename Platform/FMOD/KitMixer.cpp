#include <algorithm>
#include <cmath>
#include <cstring>

#include "Platform/FMOD/KitInternal.h"

// The mix: once per block the output unit pulls its inputs through the
// graph. Channel units resample their sound (linear), group heads apply
// their group's volume, effect units run their read callbacks. A unit
// reached twice in one block (several outputs) is computed once.
namespace FMOD
{
namespace
{
struct MixContext
{
    SystemImpl* system;
    uint64_t startTick;
    unsigned int frames;
    std::vector<float> scratch;
};

// The loudest sample a group passes on: gains a mixer's stored values set
// may multiply without end, and one infinite sample would leave every
// filter after it silent for good. Anything beyond (a NaN too) is silence;
// a select the compiler vectorises.
constexpr float kMaxSample = 1e6f;
inline float Bounded(float v)
{
    return std::fabs(v) <= kMaxSample ? v : 0.0f;
}

// A group's gain with its parents' (what the channel's sound passes through).
float GroupGain(const ChannelGroupImpl* g)
{
    float gain = 1.0f;
    for (; g != nullptr; g = g->parent)
        gain *= g->mute ? 0.0f : g->volume * g->overrideVolume;
    return gain;
}

float GroupPitch(const ChannelGroupImpl* g)
{
    float pitch = 1.0f;
    for (; g != nullptr; g = g->parent)
        pitch *= g->pitch;
    return pitch;
}

// Makes sure a user stream's carry holds `needed` frames, asking its read
// callback for the rest; false when it could not give them all.
bool FillStream(ChannelImpl* c, uint64_t needed)
{
    SoundImpl* s = c->sound;
    const int ch = s->pcm.channels;
    const uint64_t have = c->streamCarry.size() / static_cast<size_t>(ch);
    if (have >= needed || s->pcmRead == nullptr)
        return have >= needed;
    const uint64_t want = needed - have;
    const size_t width = s->pcm.format == FMOD_SOUND_FORMAT_PCM16 ? 2 : 4;
    std::vector<uint8_t> raw(static_cast<size_t>(want) * width * static_cast<size_t>(ch));
    if (s->pcmRead(s, raw.data(), static_cast<unsigned int>(raw.size())) != FMOD_OK)
        return false;
    data::DecodedSound got;
    if (data::DecodeRaw(raw.data(), raw.size(), s->pcm.format, ch, std::max(s->pcm.rate, 1), got) != data::Result::kOk)
        return false;
    c->streamCarry.insert(c->streamCarry.end(), got.samples.begin(), got.samples.end());
    return true;
}

// The reverb send of a channel: where its signal also goes (null for none)
// and at what gain, after the channel's gain and its groups' (as the dry
// sound is heard), only while a reverb reaches the listener.
float* ReverbSend(MixContext& mix, const ChannelImpl* c, float& gain)
{
    gain = 0.0f;
    if (c->isVirtual || mix.system->reverbPresence <= 0.0f || c->reverb.Room <= -10000)
        return nullptr;
    gain = std::pow(10.0f, static_cast<float>(std::min(c->reverb.Room, 0)) / 2000.0f) * GroupGain(c->group);
    return gain > 0.0f ? mix.system->reverbSendNext.data() : nullptr;
}

// A unit played as a channel's sound: its read fills the block from silence.
void RenderGenerator(MixContext& mix, ChannelImpl* c, float* out, float connectionGain)
{
    DSPImpl* unit = c->generator;
    const uint64_t start = c->delay[FMOD_DELAYTYPE_DSPCLOCK_START];
    if (c->paused || c->isVirtual || start >= mix.startTick + mix.frames || !unit->active)
        return;
    const unsigned int first = start > mix.startTick ? static_cast<unsigned int>(start - mix.startTick) : 0;
    std::vector<float> made(static_cast<size_t>(mix.frames) * 2, 0.0f);
    if (!unit->bypass && unit->description.read != nullptr)
    {
        mix.scratch.assign(made.size(), 0.0f);
        unit->description.read(&unit->state, mix.scratch.data(), made.data(), mix.frames, 2, 2);
    }
    const float gain = c->mute ? 0.0f : c->volume * c->gain3D * connectionGain;
    const float pan = std::clamp(c->pan + c->pan3D * c->panLevel3D, -1.0f, 1.0f);
    const float left = gain * std::min(1.0f, 1.0f - pan);
    const float right = gain * std::min(1.0f, 1.0f + pan);
    float sendGain = 0.0f;
    float* send = ReverbSend(mix, c, sendGain);
    for (unsigned int i = first; i < mix.frames; ++i)
    {
        out[2 * i] += made[2 * i] * left;
        out[2 * i + 1] += made[2 * i + 1] * right;
        if (send != nullptr)
        {
            send[2 * i] += made[2 * i] * left * sendGain;
            send[2 * i + 1] += made[2 * i + 1] * right * sendGain;
        }
    }
}

void RenderChannel(MixContext& mix, ChannelImpl* c, float* out, float connectionGain = 1.0f)
{
    if (c->inUse && !c->ended && c->generator != nullptr)
    {
        RenderGenerator(mix, c, out, connectionGain);
        return;
    }
    SoundImpl* s = c->sound;
    if (!c->inUse || c->ended || s == nullptr || s->pcm.channels < 1)
        return;
    const int ch = s->pcm.channels;
    const bool stream = s->userStream;
    const float* samples = stream ? nullptr : s->pcm.samples.data();
    uint64_t frames = stream ? 0 : s->pcm.Frames();
    // A stream still downloading waits at its end for more, in silence.
    const bool growing = s->growing != nullptr;
    if (!stream && frames == 0)
    {
        if (!growing)
            c->ended = true;
        return;
    }
    // At most a million frames a sample (deep groups' pitches multiply):
    // positions stay far inside 64 bits.
    const double rawStep = static_cast<double>(c->frequency) * GroupPitch(c->group) * c->doppler3D /
                           static_cast<double>(mix.system->rate);
    const double step = rawStep > 1e6 ? 1e6 : rawStep >= 0.0 ? rawStep : 0.0;
    if (stream)
    {
        // Frames this block may read, plus one for the interpolation.
        const uint64_t needed = static_cast<uint64_t>(c->position + step * mix.frames) + 2;
        FillStream(c, needed);
        samples = c->streamCarry.data();
        frames = c->streamCarry.size() / static_cast<size_t>(ch);
    }
    const float gain = c->mute ? 0.0f : c->volume * c->gain3D * connectionGain;
    const float pan = std::clamp(c->pan + c->pan3D * c->panLevel3D, -1.0f, 1.0f);
    const float left = gain * std::min(1.0f, 1.0f - pan);
    const float right = gain * std::min(1.0f, 1.0f + pan);
    const bool audible = !c->isVirtual;
    float sendGain = 0.0f;
    float* send = ReverbSend(mix, c, sendGain);
    // A download loops only once it is whole: until then its end is where more comes.
    bool loops = !stream && !growing && (c->mode & FMOD_LOOP_NORMAL) != 0 && c->loopCount != 0;
    const uint64_t loopStart = std::min<uint64_t>(s->loopStart, frames - 1);
    const uint64_t loopEnd = std::clamp<uint64_t>(s->loopEnd, loopStart, frames - 1);
    // The part of the block the delays leave audible: from the start delay
    // to the end delay or the pause delay, whichever comes first.
    uint64_t* delay = c->delay;
    const uint64_t blockEnd = mix.startTick + mix.frames;
    unsigned int first = 0;
    if (delay[FMOD_DELAYTYPE_DSPCLOCK_START] > mix.startTick)
    {
        if (delay[FMOD_DELAYTYPE_DSPCLOCK_START] >= blockEnd)
            return;
        first = static_cast<unsigned int>(delay[FMOD_DELAYTYPE_DSPCLOCK_START] - mix.startTick);
    }
    unsigned int last = mix.frames;
    bool endsHere = false, pausesHere = false;
    if (delay[FMOD_DELAYTYPE_DSPCLOCK_END] != 0 && delay[FMOD_DELAYTYPE_DSPCLOCK_END] < blockEnd)
    {
        last = delay[FMOD_DELAYTYPE_DSPCLOCK_END] > mix.startTick
                   ? static_cast<unsigned int>(delay[FMOD_DELAYTYPE_DSPCLOCK_END] - mix.startTick)
                   : 0;
        endsHere = true;
    }
    if (delay[FMOD_DELAYTYPE_DSPCLOCK_PAUSE] != 0 && delay[FMOD_DELAYTYPE_DSPCLOCK_PAUSE] < blockEnd)
    {
        const unsigned int at = delay[FMOD_DELAYTYPE_DSPCLOCK_PAUSE] > mix.startTick
                                    ? static_cast<unsigned int>(delay[FMOD_DELAYTYPE_DSPCLOCK_PAUSE] - mix.startTick)
                                    : 0;
        if (at <= last)
        {
            last = at;
            endsHere = false;
            pausesHere = true;
        }
    }
    if (c->paused)
        last = first;
    const double frameCount = static_cast<double>(frames);
    const double wrapAt = static_cast<double>(loopEnd + 1);
    const double loopLength = static_cast<double>(loopEnd + 1 - loopStart);
    double position = c->position;
    for (unsigned int i = first; i < last; ++i)
    {
        const uint64_t index = static_cast<uint64_t>(position);
        if (index >= frames)
        {
            if (!stream && !growing)
                c->ended = true;
            break;
        }
        const float frac = static_cast<float>(position - static_cast<double>(index));
        uint64_t next = index + 1;
        if (next >= frames || (loops && index == loopEnd))
            next = loops && index == loopEnd ? loopStart : index;
        const float* a = samples + index * static_cast<uint64_t>(ch);
        const float* b = samples + next * static_cast<uint64_t>(ch);
        const float l = a[0] + (b[0] - a[0]) * frac;
        const float r = ch > 1 ? a[1] + (b[1] - a[1]) * frac : l;
        if (audible)
        {
            out[2 * i] += l * left;
            out[2 * i + 1] += r * right;
            if (send != nullptr)
            {
                send[2 * i] += l * left * sendGain;
                send[2 * i + 1] += r * right * sendGain;
            }
        }
        position += step;
        if (loops)
        {
            if (position >= wrapAt)
            {
                position -= loopLength;
                if (position < static_cast<double>(loopStart))
                    position = static_cast<double>(loopStart);
                if (c->loopCount > 0 && --c->loopCount == 0)
                    loops = false;
            }
        }
        else if (!stream && position >= frameCount)
        {
            if (growing)
                position = frameCount;  // resumes here once more has arrived
            else
                c->ended = true;
            break;
        }
    }
    c->position = position;
    if (endsHere)
        c->ended = true;
    if (pausesHere)
    {
        c->paused = true;
        delay[FMOD_DELAYTYPE_DSPCLOCK_PAUSE] = 0;
    }
    if (stream)
    {
        // Drop what was read; keep the frame the next block interpolates from.
        const uint64_t used = std::min<uint64_t>(static_cast<uint64_t>(c->position), frames);
        c->streamCarry.erase(c->streamCarry.begin(), c->streamCarry.begin() + static_cast<ptrdiff_t>(used * ch));
        c->position -= static_cast<double>(used);
    }
}

const std::vector<float>& Pull(MixContext& mix, DSPImpl* unit)
{
    const size_t values = static_cast<size_t>(mix.frames) * 2;
    if (unit->mixedBlock == mix.system->blockSerial)
        return unit->buffer;
    unit->mixedBlock = mix.system->blockSerial;
    unit->buffer.assign(values, 0.0f);
    if (!unit->active)
        return unit->buffer;
    if (unit == mix.system->sfxReverb)
    {
        // The global reverb hears the sends, not the graph.
        const float presence = mix.system->reverbPresence;
        if (presence > 0.0f && !unit->bypass && unit->description.read != nullptr &&
            mix.system->reverbSend.size() == values)
        {
            mix.scratch = mix.system->reverbSend;
            unit->description.read(&unit->state, mix.scratch.data(), unit->buffer.data(), mix.frames, 2, 2);
            for (float& v : unit->buffer)
                v *= presence;
        }
        return unit->buffer;
    }
    if (unit->kind == DSPKind::kChannelUnit)
    {
        if (unit->channel != nullptr)
            RenderChannel(mix, unit->channel, unit->buffer.data());
        return unit->buffer;
    }
    // Inputs may be added to while we walk them only by a cycle, which
    // reads this unit's partial buffer; the list itself does not change.
    for (size_t n = 0; n < unit->inputs.size(); ++n)
    {
        DSPConnectionImpl* c = unit->inputs[n];
        DSPImpl* input = c->input;
        if (input->kind == DSPKind::kChannelUnit && input->outputs.size() == 1 &&
            input->mixedBlock != mix.system->blockSerial)
        {
            // A channel read only here mixes straight into this buffer.
            input->mixedBlock = mix.system->blockSerial;
            if (input->active && input->channel != nullptr)
                RenderChannel(mix, input->channel, unit->buffer.data(), c->mix);
            continue;
        }
        const std::vector<float>& in = Pull(mix, input);
        if (&in == &unit->buffer)
            continue;
        for (size_t i = 0; i < values; ++i)
            unit->buffer[i] += in[i] * c->mix;
    }
    if (unit->kind == DSPKind::kGroupHead && unit->group != nullptr)
    {
        const ChannelGroupImpl* g = unit->group;
        const float gain = g->mute ? 0.0f : g->volume * g->overrideVolume;
        for (float& v : unit->buffer)
            v = Bounded(v * gain);
    }
    else if (unit->kind == DSPKind::kEffect && !unit->bypass && unit->description.read != nullptr)
    {
        mix.scratch = unit->buffer;
        unit->description.read(&unit->state, mix.scratch.data(), unit->buffer.data(), mix.frames, 2, 2);
    }
    return unit->buffer;
}
}

void SystemImpl::MixBlock(float* out)
{
    if (!initialised || outputUnit == nullptr)
        return;
    // Real voices: the most important playing channels (lowest priority
    // value, then the earliest made); the rest play on virtually.
    std::vector<ChannelImpl*> playing;
    for (ChannelImpl* c : channels)
        if (c->inUse && !c->ended)
            playing.push_back(c);
    std::stable_sort(playing.begin(), playing.end(),
                     [](const ChannelImpl* a, const ChannelImpl* b) { return a->priority < b->priority; });
    for (size_t i = 0; i < playing.size(); ++i)
        playing[i]->isVirtual = static_cast<int>(i) >= softwareChannels;
    MixContext mix{this, dspClock.load(), blockLength, {}};
    ++blockSerial;
    const size_t values = static_cast<size_t>(blockLength) * 2;
    if (reverbSend.size() != values)
        reverbSend.assign(values, 0.0f);
    reverbSendNext.assign(values, 0.0f);
    const std::vector<float>& result = Pull(mix, outputUnit);
    for (size_t i = 0; i < result.size(); ++i)
        out[i] = Bounded(result[i]);
    reverbSend.swap(reverbSendNext);
    // Virtual channels are not pulled through the graph when their group is
    // not reached (detached); they still advance here.
    for (ChannelImpl* c : playing)
        if (c->unit->mixedBlock != blockSerial)
        {
            c->unit->mixedBlock = blockSerial;
            std::vector<float> discard(static_cast<size_t>(blockLength) * 2, 0.0f);
            RenderChannel(mix, c, discard.data());
        }
    dspClock.fetch_add(blockLength);
}
}
