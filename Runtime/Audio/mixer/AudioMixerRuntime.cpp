/*
 * Builds a playing mixer from its constant data as a graph of kit channel groups and effect units,
 * then keeps that graph in step with a table of float values. Creation links groups, effect units,
 * faders and wet/dry connections in a fixed order and ends with a first update that pushes the
 * start snapshot. After that, the transition and override calls only change stored state; the next
 * update blends the values, compares them with what was last pushed and sends the differences to
 * the kit or to the fader states. Muting works apart from the values: it picks the channel group
 * handed out for a mixer group and sets a flag in its plug-ins. The constant is kept by pointer,
 * so it must outlive the runtime.
 */
#include "Runtime/Audio/mixer/AudioMixerRuntime.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include "Runtime/Audio/AudioEffect.h"
#include "Runtime/Audio/AudioTypes.h"
#include "Runtime/Logging/LogAssert.h"

namespace audio::mixer
{
namespace
{
// Serves as two sentinels: an exposed parameter without an override, and an applied value that has
// not been pushed yet. It equals no finite value, so a plain comparison is enough in both uses.
constexpr float kNoOverride = -std::numeric_limits<float>::infinity();

// Every kit call's result is tested; a failure is printed and the work goes on.
bool Checked(FMOD::FMOD_RESULT result, int line)
{
    if (result == FMOD::FMOD_OK)
        return true;
    PrintConsole("FMOD error in %s line %d: code=%s (%d)\n", "Runtime/Audio/mixer/audiomixerruntime", line,
                 GetFMODErrorText(result), result);
    return false;
}
// A macro so that __LINE__ names the line of the failing call and not a line inside Checked.
#define MIXER_CHECKED(call) Checked((call), __LINE__)

template<class T>
T* Array(galvrin::memory::Allocator& allocator, uint64_t count)
{
    // A zero count gives null without allocating, so the caller must not take null for a failure
    // when the count is zero.
    return count != 0 ? galvrin::memory::NewArray<T>(allocator, count) : nullptr;
}

float FloatFromBits(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The value moving from `from` to `to` along the curve at progress t.
float Blend(uint32_t curve, float from, float to, float t)
{
    // Equal ends return at once, whatever the curve number; an unknown curve gives 0 only when the
    // ends differ.
    if (from == to)
        return to;
    switch (curve)
    {
        case 0:
            return from + t * (to - from);
        case 1:
        {
            // Eases in and out. At t = 0.25 the weight is 3 * 0.0625 - 2 * 0.015625 = 0.15625, so
            // a move from -80 to 0 stands at -67.5.
            const float u = std::max(t, 0.0f);
            return from + (3.0f * u * u - 2.0f * u * u * u) * (to - from);
        }
        case 2:
            return from + t * t * (to - from);
        case 3:
            return from + std::sqrt(std::max(t, 0.0f)) * (to - from);
        case 4:
            // Jumps as soon as the transition has made any real progress, while the next curve
            // holds the old value until progress reaches 1.
            return t > FloatFromBits(0x3089705Fu) ? to : from;  // 1e-9
        case 5:
            return t >= 1.0f ? to : from;
        default:
            return 0.0f;
    }
}

// The head unit of a group's channel group.
FMOD::DSP* HeadOf(FMOD::ChannelGroup* group)
{
    FMOD::DSP* head = nullptr;
    if (group == nullptr || !MIXER_CHECKED(group->getDSPHead(&head)))
        return nullptr;
    return head;
}

// data is the fader state or effect record that the unit's callbacks work on, so it must stay at
// its address until the unit is released.
FMOD::DSP* MakeBuiltin(FMOD::System* system, const AudioEffectDefinition& definition, void* data, float* sideChain)
{
    // The instance keeps the definition; the holder is not needed after.
    AudioEffectHolder holder(definition, false);
    return holder.CreateDSP(system, data, sideChain);
}

// Bit 0 of the definition's flags marks a plug-in that is given a side-chain buffer of its own.
bool IsSideChainPlugin(const AudioEffectHolder* holder)
{
    return holder != nullptr && (holder->GetWrapper()->GetDefinition().flags & 1u) != 0;
}

// The registered plug-in of that name, or null.
AudioEffectHolder* FindPlugin(const char* name)
{
    // The list is searched afresh on each call and the first match wins. A null name skips the
    // loop and finds nothing.
    int count = 0;
    AudioEffectHolder** holders = GetAudioEffectDefinitions(count);
    for (int i = 0; name != nullptr && i < count; ++i)
        if (holders[i] != nullptr && holders[i]->GetName() == name)
            return holders[i];
    return nullptr;
}

// Separates wanting a bypass from being allowed one. Types of 0 and above follow the wet level and
// both bypass flags. Among the negative types only a send can be bypassed, and only at wet 0, so a
// bypass flag on a group leaves its faders, receives and compressors running.
bool WantsBypass(const AudioMixerConstant& c, uint32_t effect, float wet)
{
    const EffectConstant& e = c.effects[effect];
    const bool wanted = wet == 0.0f || c.groups[e.groupConstantIndex].bypassEffects || e.bypass;
    const bool can = e.type >= 0 || (wet == 0.0f && e.type == kEffectSend);
    return wanted && can;
}

// Reads the kit's state first and writes only on a difference; if the read fails, the unit is left
// as it is.
void SetBypassIfChanged(FMOD::DSP* dsp, bool bypass)
{
    bool current = !bypass;
    if (MIXER_CHECKED(dsp->getBypass(&current)) && current != bypass)
        MIXER_CHECKED(dsp->setBypass(bypass));
}
}

float FastExp2(float x)
{
    // Held at -127 below (NaN too) and at 127 above: stored values reach here,
    // and the exponent bits must stay a float's.
    const float clamped = !(x >= -127.0f) ? -127.0f : std::min(x, 127.0f);
    // The cast truncates towards zero, so a negative fraction needs one step down to keep f within
    // 0 ... 1. For x = -1.5, i goes from -1 to -2 and f is 0.5.
    int32_t i = static_cast<int32_t>(clamped);
    if (static_cast<float>(i) > clamped)
        --i;
    const float f = clamped - static_cast<float>(i);
    // 2^i from its exponent bits (i + 127 stays within 0 ... 254 for x < 128).
    const uint32_t exponent = static_cast<uint32_t>(std::clamp(i + 127, 0, 254)) << 23;
    // The quadratic stands in for 2^f and meets 1 and 2 at the ends, so neighbouring powers join
    // without a step. For x = -1.5 it gives about 1.4206 * 0.25 = 0.355, against a true 0.3536. At
    // the lower clamp the exponent bits are all zero and the result is exactly 0.
    return (1.0f + 0.6822701f * f + 0.31772992f * f * f) * FloatFromBits(exponent);
}

float FastPow10(float x)
{
    return FastExp2(FloatFromBits(0x4054ABF7u) * x);  // 3.322996
}

float DecibelsToGain(float decibels)
{
    // The factor 0.05 turns decibels into a power of ten for amplitude: -20 dB becomes 10^-1,
    // about 0.1005 with this approximation. The cut at -80 dB gives an exact 0, which WantsBypass
    // tests for.
    return decibels <= -80.0f ? 0.0f : FastPow10(0.05f * decibels);
}

// Only missing input or a failed allocation of the record and its main arrays gives null. Kit
// calls that fail later leave null entries behind, which is why the other functions test units and
// groups before using them.
AudioMixerRuntime* CreateAudioMixerRuntime(const AudioMixerConstant& c, FMOD::System* system,
                                           galvrin::memory::Allocator& allocator, int startSnapshot,
                                           bool enableSuspend)
{
    if (system == nullptr || c.groupCount == 0 || c.snapshotCount == 0)
        return nullptr;
    // 1. The start snapshot within the table.
    startSnapshot = std::clamp(startSnapshot, 0, static_cast<int>(c.snapshotCount) - 1);
    // 2. The record and its arrays.
    AudioMixerRuntime* r = galvrin::memory::New<AudioMixerRuntime>(allocator);
    if (r == nullptr)
        return nullptr;
    // Kept by pointer, not copied; SetExposedOverride reads the exposed count through it.
    r->constant = &c;
    r->groupChannelGroups = Array<FMOD::ChannelGroup*>(allocator, c.groupCount);
    r->groupFaderDSPs = Array<FMOD::DSP*>(allocator, c.groupCount);
    r->embeddedFaders = Array<FaderState>(allocator, c.groupCount);
    r->vuFaders = Array<FaderState>(allocator, c.groupCount);
    r->effects = Array<MixerEffectRecord>(allocator, c.effectCount);
    r->groupMuted = Array<uint8_t>(allocator, c.groupCount);
    r->valueCount = GetValueCount(c);
    r->fromValues = Array<float>(allocator, r->valueCount);
    r->currentValues = Array<float>(allocator, r->valueCount);
    r->appliedValues = Array<float>(allocator, r->valueCount);
    r->changed = Array<uint8_t>(allocator, r->valueCount);
    r->exposedOverrides = Array<float>(allocator, c.exposedCount);
    // Arrays whose count may be zero are allowed to be null in that case; the group arrays are
    // not, since a mixer without groups was turned away above.
    const bool made = r->groupChannelGroups && r->groupFaderDSPs && r->embeddedFaders && r->vuFaders &&
                      (r->effects || c.effectCount == 0) && r->groupMuted &&
                      (r->valueCount == 0 || (r->fromValues && r->currentValues && r->appliedValues && r->changed)) &&
                      (r->exposedOverrides || c.exposedCount == 0);
    if (!made)
    {
        // No kit object exists yet, so there is no system to pass. The destroy function copes with
        // arrays that were not made.
        DestroyAudioMixerRuntime(r, c, nullptr, allocator);
        return nullptr;
    }
    // 3. The mute group; the kit's format and block length.
    if (MIXER_CHECKED(system->createChannelGroup("MuteGroup", &r->muteGroup)))
        MIXER_CHECKED(r->muteGroup->setMute(true));
    int rate = 0, channels = 0;
    if (!MIXER_CHECKED(system->getSoftwareFormat(&rate, nullptr, &channels, nullptr, nullptr, nullptr)))
    {
        rate = 48000;
        channels = 8;
    }
    r->sampleRate = rate;
    unsigned int blockLength = 0;
    // With a block length of 0 no side-chain memory is made: sends then get no unit, while
    // receives and compressors are created with a null buffer.
    if (!MIXER_CHECKED(system->getDSPBufferSize(&blockLength, nullptr)))
        blockLength = 0;
    // The level the suspension watches follows the output with a 0.1 s time constant.
    const float coefficient = rate > 0 ? 1.0f - std::exp(-1.0f / (0.1f * static_cast<float>(rate))) : 0.0f;
    // 4. The groups' channel groups: the master under the mute group, the
    // others under their parents.
    for (uint32_t g = 0; g < c.groupCount; ++g)
    {
        // Each group starts with its gain on the VU fader. An embedded fader among the effects
        // takes the flag over later, so exactly one of the pair carries it, and both step 7 and
        // the update choose by that flag.
        r->vuFaders[g].flags.store(kFaderGainEnabled, std::memory_order_relaxed);
        r->vuFaders[g].levelCoefficient.store(coefficient, std::memory_order_relaxed);
        r->embeddedFaders[g].levelCoefficient.store(coefficient, std::memory_order_relaxed);
        const char* name = GetNameInBuffer(c.groupNameBuffer.Get(), c.groupNameBufferSize, g);
        if (!MIXER_CHECKED(system->createChannelGroup(name != nullptr ? name : "", &r->groupChannelGroups[g])))
            r->groupChannelGroups[g] = nullptr;
    }
    if (r->muteGroup != nullptr && r->groupChannelGroups[0] != nullptr)
        MIXER_CHECKED(r->muteGroup->addGroup(r->groupChannelGroups[0]));
    // A second loop, because a group can only be attached once its parent's channel group exists.
    // Group 0 is the master and has no parent here.
    for (uint32_t g = 1; g < c.groupCount; ++g)
    {
        FMOD::ChannelGroup* parent = r->groupChannelGroups[c.groups[g].parentConstantIndex];
        if (parent != nullptr && r->groupChannelGroups[g] != nullptr)
            MIXER_CHECKED(parent->addGroup(r->groupChannelGroups[g]));
    }
    // 5. Side-chain buffers: one block of the kit's block length x its
    // output channels for every effect that takes one. Only those are made:
    // the stored buffer count is an upper bound that a file may inflate.
    const uint64_t bufferFloats = static_cast<uint64_t>(blockLength) * static_cast<uint64_t>(std::max(channels, 0));
    auto takesSideChain = [&c](const EffectConstant& e) {
        return e.type == kEffectDuckVolume || e.type == kEffectReceive ||
               (e.type >= kEffectPluginBase && IsSideChainPlugin(FindPlugin(GetPluginEffectName(c, e.type))));
    };
    uint32_t targets = 0;
    for (uint32_t i = 0; i < c.effectCount; ++i)
        targets += takesSideChain(c.effects[i]) ? 1 : 0;
    // When the stored count is smaller than the number of takers, the later ones in effect order
    // go without a buffer.
    targets = std::min(targets, c.numSideChainBuffers);
    r->sideChainMemory = Array<float>(allocator, bufferFloats * targets);
    // Buffers are handed out before any unit is made, because a send may come earlier in the
    // effect order than the effect it feeds and needs that effect's buffer by then. With blocks of
    // 1024 samples, 2 channels and 3 targets, the memory is 6144 floats and the third buffer
    // starts at 4096.
    uint32_t nextBuffer = 0;
    for (uint32_t i = 0; i < c.effectCount && r->sideChainMemory != nullptr; ++i)
        if (takesSideChain(c.effects[i]) && nextBuffer < targets)
            r->effects[i].sideChainBuffer = r->sideChainMemory + bufferFloats * nextBuffer++;
    // 6. The effects' units, in effect order.
    for (uint32_t i = 0; i < c.effectCount; ++i)
    {
        const EffectConstant& e = c.effects[i];
        MixerEffectRecord& record = r->effects[i];
        FMOD::ChannelGroup* group = r->groupChannelGroups[e.groupConstantIndex];
        FMOD::DSP* dsp = nullptr;
        bool reported = false;
        int32_t kitType = 0;
        if (e.type == kEffectDuckVolume)
            dsp = MakeBuiltin(system, GetDuckVolumeDefinition(), &record, record.sideChainBuffer);
        else if (e.type == kEffectReceive)
            dsp = MakeBuiltin(system, GetReceiveDefinition(), &record, record.sideChainBuffer);
        else if (e.type == kEffectSend)
        {
            if (e.sendTargetEffectIndex == kNoIndex || r->effects[e.sendTargetEffectIndex].sideChainBuffer == nullptr)
                continue;  // a send to no side-chain target: no unit, no message
            // The send shares its target's buffer instead of owning one; this is the whole link
            // between the two units.
            record.sideChainBuffer = r->effects[e.sendTargetEffectIndex].sideChainBuffer;
            dsp = MakeBuiltin(system, GetSendDefinition(), &record, record.sideChainBuffer);
        }
        else if (e.type == kEffectEmbeddedFader)
        {
            const uint32_t g = e.groupConstantIndex;
            dsp = MakeBuiltin(system, GetEmbeddedFaderDefinition(), &r->embeddedFaders[g], nullptr);
            // Moves the group's gain to this fader. With both flags set, the volume would be
            // applied twice.
            r->embeddedFaders[g].flags.fetch_or(kFaderGainEnabled, std::memory_order_relaxed);
            r->vuFaders[g].flags.fetch_and(~uint32_t{kFaderGainEnabled}, std::memory_order_relaxed);
        }
        else
        {
            // 0 selects the plug-in path below; other values go straight to the kit as its unit
            // type, with 1 used for the negative types that end up in this branch.
            kitType = e.type < 0 ? 1 : e.type < kEffectPluginBase ? e.type : 0;
            if (kitType != 0)
            {
                if (!MIXER_CHECKED(system->createDSPByType(static_cast<FMOD::FMOD_DSP_TYPE>(kitType), &dsp)))
                {
                    dsp = nullptr;
                    ORVEX_LOG_ERROR("Could not initialise internal audio effect");
                }
            }
            else
            {
                const char* name = GetPluginEffectName(c, e.type);
                AudioEffectHolder* plugin = FindPlugin(name);
                if (plugin != nullptr)
                    dsp = plugin->CreateDSP(system, nullptr, record.sideChainBuffer);
                if (dsp == nullptr)
                {
                    const std::string shown = plugin != nullptr ? plugin->GetName() : std::string(name ? name : "");
                    ORVEX_LOG_ERROR_FORMAT("Audio effect %s could not be found. Check that the project contains the "
                                           "correct native audio plugin libraries and that the importer settings are "
                                           "set up correctly.",
                                           shown.c_str());
                    // A plug-in that was not found has had its message, so the general one below
                    // is held back. One that was found but made no unit gets both.
                    reported = plugin == nullptr;
                }
            }
            if (dsp != nullptr && group != nullptr)
                MIXER_CHECKED(group->addDSP(dsp, nullptr));
        }
        // Only the units from MakeBuiltin are added here; the plain unit is left out because the
        // branch above has already added it. Bypass is set before the unit joins the chain and
        // lifted in step 10, once the graph and its values are complete.
        if (dsp != nullptr && e.type < 0 && e.type >= kEffectDuckVolume && e.type != kEffectPlainUnit)
        {
            MIXER_CHECKED(dsp->setBypass(true));
            if (group != nullptr)
                MIXER_CHECKED(group->addDSP(dsp, nullptr));
        }
        if (dsp == nullptr && !reported)
            ORVEX_LOG_ERROR_FORMAT(
                "AudioMixer: Instantiation of DSP effect of type %d failed. The target platform does not seem to "
                "support it.\n",
                kitType);
        record.dsp = dsp;
    }
    // 7. A fader after the effects of every group whose volume it applies.
    for (uint32_t g = 0; g < c.groupCount; ++g)
    {
        // Groups with an embedded fader are passed over, and their groupFaderDSPs entry stays
        // unused.
        if ((r->vuFaders[g].flags.load(std::memory_order_relaxed) & kFaderGainEnabled) == 0)
            continue;
        FMOD::DSP* fader = MakeBuiltin(system, GetVUFaderDefinition(), &r->vuFaders[g], nullptr);
        r->groupFaderDSPs[g] = fader;
        if (fader != nullptr)
        {
            MIXER_CHECKED(fader->setBypass(true));
            if (r->groupChannelGroups[g] != nullptr)
                MIXER_CHECKED(r->groupChannelGroups[g]->addDSP(fader, nullptr));
        }
    }
    // 8. Wet against dry: an effect with a wet level gets a straight path
    // from what it reads to what reads it.
    for (uint32_t i = 0; i < c.effectCount; ++i)
    {
        const EffectConstant& e = c.effects[i];
        MixerEffectRecord& record = r->effects[i];
        record.wetConnection = record.dryConnection = nullptr;
        record.wetLevel.store(record.dsp != nullptr ? 1.0f : 0.0f, std::memory_order_relaxed);
        // The three side-chain effects get no parallel path; for them the wet level reaches the
        // callback only through the record.
        if (record.dsp == nullptr || e.wetMixLevelIndex == kNoIndex || e.type == kEffectDuckVolume ||
            e.type == kEffectReceive || e.type == kEffectSend)
            continue;
        FMOD::DSP* output = nullptr;
        FMOD::DSP* input = nullptr;
        // Runs after all units are in their chains, since the neighbours asked for here would
        // change with later insertions. If any call fails, the dry connection stays null and the
        // update sets only the wet mix.
        if (MIXER_CHECKED(record.dsp->getOutput(0, &output, &record.wetConnection)) &&
            MIXER_CHECKED(record.dsp->getInput(0, &input, nullptr)))
            MIXER_CHECKED(output->addInput(input, &record.dryConnection));
    }
    // 9. The values: everything pushed by the first update.
    r->targetSnapshot = startSnapshot;
    // Snapshot 0 only fills the arrays with defined values. With progress at 1, the first update
    // lands on the start snapshot wherever the values came from.
    const SnapshotConstant& first = c.snapshots[0];
    for (uint32_t v = 0; v < r->valueCount; ++v)
    {
        r->appliedValues[v] = kNoOverride;
        r->fromValues[v] = first.values[v];
        r->currentValues[v] = first.values[v];
    }
    for (uint32_t x = 0; x < c.exposedCount; ++x)
        r->exposedOverrides[x] = kNoOverride;
    r->transitionProgress = 1.0f;
    r->transitionTime = 0.0f;
    // 10. Every unit un-bypassed.
    for (uint32_t i = 0; i < c.effectCount; ++i)
        if (r->effects[i].dsp != nullptr)
            MIXER_CHECKED(r->effects[i].dsp->setBypass(false));
    for (uint32_t g = 0; g < c.groupCount; ++g)
        if (r->groupFaderDSPs[g] != nullptr)
            MIXER_CHECKED(r->groupFaderDSPs[g]->setBypass(false));
    // 11, 12.
    if (enableSuspend)
        r->vuFaders[0].flags.fetch_or(kFaderSuspendWatch, std::memory_order_relaxed);
    // A time of 0 and a progress of 1 put the start snapshot in force at once. The threshold of
    // 10000 lies far above the initial level of 0, so a watched mixer with no channel playing
    // begins suspended.
    UpdateAudioMixerRuntime(c, *r, system, 0.0f, 10000.0f);
    return r;
}

// The steps depend on their order: blend, override, compare, push, then remember what was pushed.
void UpdateAudioMixerRuntime(const AudioMixerConstant& c, AudioMixerRuntime& r, FMOD::System* system,
                             float deltaTime, float suspendThreshold)
{
    // 1. Progress.
    if (r.transitionTime <= 0.0f)
        r.transitionProgress = 1.0f;
    else
        r.transitionProgress += deltaTime / r.transitionTime;
    r.transitionProgress = std::min(r.transitionProgress, 1.0f);
    const float t = r.transitionProgress;
    // 2. Towards the target snapshot: its default curve, then its list.
    const SnapshotConstant& target = c.snapshots[std::clamp<int32_t>(r.targetSnapshot, 0, c.snapshotCount - 1)];
    for (uint32_t v = 0; v < r.valueCount; ++v)
        r.currentValues[v] = Blend(target.transitionType, r.fromValues[v], target.values[v], t);
    // Values in the snapshot's list are blended again from the same start with their own curve,
    // replacing the default result. This must follow the loop above.
    for (uint32_t k = 0; k < target.transitionCount; ++k)
    {
        const uint32_t v = target.transitionIndices[k];
        r.currentValues[v] = Blend(target.transitionTypes[k], r.fromValues[v], target.values[v], t);
    }
    // 3. Overrides.
    for (uint32_t x = 0; x < c.exposedCount; ++x)
        if (r.exposedOverrides[x] != kNoOverride)
            r.currentValues[c.exposedParameterIndices[x]] = r.exposedOverrides[x];
    // 4. What changed since the last push.
    for (uint32_t v = 0; v < r.valueCount; ++v)
        r.changed[v] = r.appliedValues[v] != r.currentValues[v] ? 1 : 0;
    // 5. Groups.
    for (uint32_t g = 0; g < c.groupCount; ++g)
    {
        const GroupConstant& group = c.groups[g];
        FMOD::ChannelGroup* channelGroup = r.groupChannelGroups[g];
        if (r.changed[group.volumeIndex])
        {
            const float gain = DecibelsToGain(r.currentValues[group.volumeIndex]);
            FaderState& fader = (r.embeddedFaders[g].flags.load(std::memory_order_relaxed) & kFaderGainEnabled) != 0
                                    ? r.embeddedFaders[g]
                                    : r.vuFaders[g];
            // The fader alone applies it, ramped over its next block: the
            // group's second volume factor as well would apply it twice.
            fader.targetGain.store(gain, std::memory_order_relaxed);
        }
        if (r.changed[group.pitchIndex] && channelGroup != nullptr)
            MIXER_CHECKED(channelGroup->setPitch(r.currentValues[group.pitchIndex]));
    }
    // 6. Effects.
    for (uint32_t i = 0; i < c.effectCount; ++i)
    {
        const EffectConstant& e = c.effects[i];
        MixerEffectRecord& record = r.effects[i];
        if (record.dsp == nullptr)
            continue;
        // Bypass is looked at again only when the wet level moves. A changed bypass flag in the
        // constant takes effect through ApplyEffectBypass.
        if (e.wetMixLevelIndex != kNoIndex && r.changed[e.wetMixLevelIndex])
        {
            const float wet = DecibelsToGain(r.currentValues[e.wetMixLevelIndex]);
            record.wetLevel.store(wet, std::memory_order_relaxed);
            if (record.wetConnection != nullptr)
            {
                // The two mixes add up to 1: a wet level of -6 dB gives about 0.501 wet and 0.499
                // dry.
                MIXER_CHECKED(record.wetConnection->setMix(wet));
                // The dry path's second factor D is 1.
                if (record.dryConnection != nullptr)
                    MIXER_CHECKED(record.dryConnection->setMix(1.0f - wet));
            }
            SetBypassIfChanged(record.dsp, WantsBypass(c, i, wet));
        }
        // k is the unit's own parameter number, while v is the place of its value in the shared
        // table.
        for (uint32_t k = 0; k < e.parameterCount; ++k)
        {
            const uint32_t v = e.parameterIndices[k];
            if (r.changed[v])
                MIXER_CHECKED(record.dsp->setParameter(static_cast<int>(k), r.currentValues[v]));
        }
    }
    // 7.
    std::copy(r.currentValues, r.currentValues + r.valueCount, r.appliedValues);
    // 8. Suspension. The walk of the groups is skipped when its answer can
    // change nothing (an awake mixer that no one watches) or is known (no
    // channel anywhere, none under the master).
    const bool watched = (r.vuFaders[0].flags.load(std::memory_order_relaxed) & kFaderSuspendWatch) != 0;
    // If the count cannot be had, one channel is assumed, which leaves the decision to the walk of
    // the groups.
    int playing = 1;
    if (system != nullptr && system->getChannelsPlaying(&playing) != FMOD::FMOD_OK)
        playing = 1;
    // Called on each update while something plays, not just on waking, because on an active mixer
    // this call also refills the hold counter.
    if ((watched || r.suspended) && playing > 0 && IsAnyChannelPlaying(r.groupChannelGroups[0]))
        SetSuspended(r, false);
    else
    {
        FaderState& master = r.vuFaders[0];
        // An unwatched mixer can arrive here with channels still playing, and this flag test is
        // what keeps it awake. The counter must be exactly 0: while positive the hold-off still
        // runs, and the -1 stored below stops a second suspension.
        if ((master.flags.load(std::memory_order_relaxed) & kFaderSuspendWatch) != 0 &&
            master.level.load(std::memory_order_relaxed) < suspendThreshold &&
            master.holdCounter.load(std::memory_order_relaxed) == 0)
        {
            master.holdCounter.store(-1, std::memory_order_relaxed);
            SetSuspended(r, true);
        }
    }
}

void DestroyAudioMixerRuntime(AudioMixerRuntime* r, const AudioMixerConstant& c, FMOD::System* system,
                              galvrin::memory::Allocator& allocator)
{
    if (r == nullptr)
        return;
    // Units are released before the memory they use: the callbacks work on the fader states,
    // effect records and side-chain buffers, so those arrays are freed only after the releases and
    // one system update. The constant stays with the caller.
    for (uint32_t i = 0; r->effects != nullptr && i < c.effectCount; ++i)
        if (r->effects[i].dsp != nullptr)
            MIXER_CHECKED(r->effects[i].dsp->release());
    for (uint32_t g = 0; g < c.groupCount; ++g)
    {
        if (r->groupFaderDSPs != nullptr && r->groupFaderDSPs[g] != nullptr)
            MIXER_CHECKED(r->groupFaderDSPs[g]->release());
        if (r->groupChannelGroups != nullptr && r->groupChannelGroups[g] != nullptr)
            MIXER_CHECKED(r->groupChannelGroups[g]->release());
    }
    if (r->muteGroup != nullptr)
        MIXER_CHECKED(r->muteGroup->release());
    if (system != nullptr)
        MIXER_CHECKED(system->update());
    void* arrays[] = {r->groupChannelGroups, r->groupFaderDSPs, r->embeddedFaders, r->vuFaders,
                      r->effects,            r->fromValues,     r->currentValues,  r->appliedValues,
                      r->changed,            r->exposedOverrides, r->groupMuted,   r->sideChainMemory};
    for (void* array : arrays)
        galvrin::memory::Delete(allocator, array);
    galvrin::memory::Delete(allocator, r);
}

void TransitionToSnapshotIndex(AudioMixerRuntime& r, int snapshot, float time)
{
    // A new target starts from the values of the last update, overrides included, so an
    // interrupted move does not jump: halfway from -40 to 0 on a linear curve, the next one begins
    // at -20. Naming the current target again keeps the progress and only changes the speed of
    // what remains.
    if (snapshot != r.targetSnapshot)
    {
        std::copy(r.currentValues, r.currentValues + r.valueCount, r.fromValues);
        r.transitionProgress = 0.0f;
        r.targetSnapshot = snapshot;
    }
    r.transitionTime = time;
}

void SetExposedOverride(AudioMixerRuntime& r, int exposed, float value)
{
    // An index out of range is ignored. The value reaches the kit at the next update, and passing
    // -infinity is the same as clearing.
    if (exposed >= 0 && r.exposedOverrides != nullptr && static_cast<uint32_t>(exposed) < r.constant->exposedCount)
        r.exposedOverrides[exposed] = value;
}

void ClearExposedOverride(AudioMixerRuntime& r, int exposed)
{
    SetExposedOverride(r, exposed, kNoOverride);
}

void ClearAllExposedOverrides(const AudioMixerConstant& c, AudioMixerRuntime& r)
{
    for (uint32_t x = 0; x < c.exposedCount; ++x)
        r.exposedOverrides[x] = kNoOverride;
}

void EvaluateMuteSolo(const AudioMixerConstant& c, AudioMixerRuntime& r)
{
    bool anySolo = false;
    for (uint32_t g = 0; g < c.groupCount; ++g)
        anySolo = anySolo || c.groups[g].solo;
    // Any solo in the mixer makes the mute flags irrelevant. With groups 0 > 1 > 2 and solo on 1,
    // groups 1 and 2 are heard and 0 counts as muted. That does not silence its children, because
    // the muted state leaves the channel groups themselves alone.
    for (uint32_t g = 0; g < c.groupCount; ++g)
    {
        // Parents come before their children: the walk up ends at the master.
        bool flagged = false;
        for (int32_t at = static_cast<int32_t>(g); at >= 0 && !flagged; at = c.groups[at].parentConstantIndex)
            flagged = anySolo ? c.groups[at].solo : c.groups[at].mute;
        SetGroupMuted(c, r, static_cast<int>(g), anySolo ? !flagged : flagged);
    }
}

void SetGroupMuted(const AudioMixerConstant& c, AudioMixerRuntime& r, int group, bool muted)
{
    if (group < 0 || static_cast<uint32_t>(group) >= c.groupCount)
        return;
    // Applies to this one group; children are not touched, and EvaluateMuteSolo works out the
    // inherited state.
    r.groupMuted[group] = muted ? 1 : 0;
    for (uint32_t i = 0; i < c.effectCount; ++i)
    {
        const EffectConstant& e = c.effects[i];
        if (e.groupConstantIndex != static_cast<uint32_t>(group) || e.type < 0 || r.effects[i].dsp == nullptr)
            continue;
        void* userData = nullptr;
        if (!MIXER_CHECKED(r.effects[i].dsp->getUserData(&userData)) || userData == nullptr)
            continue;
        // A plug-in's state (the kit's own effects carry none): bit 4, its group is silent.
        std::atomic_ref<uint32_t> flags(static_cast<AudioEffectState*>(userData)->flags);
        if (muted)
            flags.fetch_or(4u, std::memory_order_relaxed);
        else
            flags.fetch_and(~4u, std::memory_order_relaxed);
    }
}

FMOD::ChannelGroup* GetGroupChannelGroup(const AudioMixerConstant& c, const AudioMixerRuntime& r, const GUID& guid)
{
    const int g = FindGroupIndexByGUID(c, guid);
    if (g < 0)
        return nullptr;
    // The answer holds only for the current muted state, so it should be asked for again after a
    // mute or solo change.
    return r.groupMuted[g] != 0 ? r.muteGroup : r.groupChannelGroups[g];
}

void AttachMixerOutput(AudioMixerRuntime& r, FMOD::ChannelGroup* parent)
{
    // Until this call the master sits under the muted group, so the mixer runs without being
    // heard.
    if (parent != nullptr && r.groupChannelGroups[0] != nullptr)
        MIXER_CHECKED(parent->addGroup(r.groupChannelGroups[0]));
}

// Puts the bypass flags of the constant into force for all units, using the last stored wet level.
// An effect without a wet level index keeps the level 1 from creation, so only the flags decide
// for it.
void ApplyEffectBypass(const AudioMixerConstant& c, AudioMixerRuntime& r)
{
    for (uint32_t i = 0; i < c.effectCount; ++i)
        if (r.effects[i].dsp != nullptr)
            MIXER_CHECKED(r.effects[i].dsp->setBypass(
                WantsBypass(c, i, r.effects[i].wetLevel.load(std::memory_order_relaxed))));
}

void SetSuspended(AudioMixerRuntime& r, bool suspend)
{
    FMOD::DSP* head = HeadOf(r.groupChannelGroups[0]);
    if (head == nullptr)
        return;
    // Refills the hold-off with one second of samples, but only when the head is already active.
    // On waking, the head becomes active in this call and the counter is filled by the next update
    // that finds a channel playing.
    bool active = false;
    if (MIXER_CHECKED(head->getActive(&active)) && active && !suspend)
        r.vuFaders[0].holdCounter.store(r.sampleRate, std::memory_order_relaxed);
    // The flag changes only when the kit accepted the call, so it keeps matching the head's real
    // state.
    if (MIXER_CHECKED(head->setActive(!suspend)))
        r.suspended = suspend;
}

// Searches depth first and stops at the first playing channel. A kit call that fails counts as
// nothing playing. Starting from the master, it does not see channels placed directly in the mute
// group, so those do not keep the mixer awake.
bool IsAnyChannelPlaying(FMOD::ChannelGroup* group)
{
    if (group == nullptr)
        return false;
    int channels = 0;
    if (group->getNumChannels(&channels) == FMOD::FMOD_OK)
        for (int i = 0; i < channels; ++i)
        {
            FMOD::Channel* channel = nullptr;
            bool playing = false;
            if (group->getChannel(i, &channel) == FMOD::FMOD_OK && channel != nullptr &&
                channel->isPlaying(&playing) == FMOD::FMOD_OK && playing)
                return true;
        }
    int groups = 0;
    if (group->getNumGroups(&groups) == FMOD::FMOD_OK)
        for (int i = 0; i < groups; ++i)
        {
            FMOD::ChannelGroup* child = nullptr;
            if (group->getGroup(i, &child) == FMOD::FMOD_OK && IsAnyChannelPlaying(child))
                return true;
        }
    return false;
}
}
