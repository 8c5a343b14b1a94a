/*
 * Presents effects defined by native plug-ins to FMOD as DSP units. A scan of the plug-ins yields
 * one holder per effect name, and the holder's wrapper builds an FMOD description whose callbacks
 * are the Wrapper functions below. A state block travels as the unit's user data; those functions
 * recover it, forward to the plug-in's callback if there is one and map its result. The wrapper is
 * reference counted by its holder and its states, so it outlasts whichever goes first.
 * WrapperRelease frees the state, after which nothing may use it.
 */
#include "Runtime/Audio/AudioEffect.h"

#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioTypes.h"
#include "Runtime/Player/RenderingPlugins.h"

namespace
{
using namespace FMOD;

// Fetches the state that CreateDSP attached to the unit as user data. Null user data, as after
// WrapperRelease has cleared it, gives FMOD_ERR_INVALID_HANDLE, so on FMOD_OK callers may
// dereference state without a test.
FMOD_RESULT StateOf(FMOD_DSP_STATE* kitState, AudioEffectState*& state)
{
    void* userData = nullptr;
    const FMOD_RESULT r = kitState->instance->getUserData(&userData);
    if (r != FMOD_OK)
        return r;
    state = static_cast<AudioEffectState*>(userData);
    return state == nullptr ? FMOD_ERR_INVALID_HANDLE : FMOD_OK;
}

// Plug-in callbacks report 0 for success. Any other value, 5 or -1 alike, becomes
// FMOD_ERR_UNSUPPORTED, so the plug-in's own code does not reach the kit.
FMOD_RESULT Mapped(int32_t result)
{
    return result == 0 ? FMOD_OK : FMOD_ERR_UNSUPPORTED;
}

// Runs before the create and process callbacks only; the other callbacks see the tick, sample rate
// and flags that the last of those calls left.
void FromClock(AudioEffectState* state)
{
    const AudioDSPClockRecord& clock = *state->hostData;
    // A mixer sets bit 4 (its group muted) from the main thread meanwhile.
    std::atomic_ref<uint32_t> flags(state->flags);
    const uint32_t fromClock = clock.flags.load(std::memory_order_relaxed) & 3u;
    // The loop replaces bits 0-1 and keeps the rest, even if another thread changes them in
    // between: a failed exchange reloads was, and the new value is worked out again. With flags 24
    // and clock bits 1 the result is 25.
    uint32_t was = flags.load(std::memory_order_relaxed);
    while (!flags.compare_exchange_weak(was, (was & ~3u) | fromClock, std::memory_order_relaxed))
    {
    }
    state->currentTick = clock.tick.load(std::memory_order_relaxed);
    state->sampleRate = clock.sampleRate.load(std::memory_order_relaxed);
}

// Takes a state out of its ring and leaves it linked to itself, so a second call no longer touches
// the old neighbours. For a state alone in its ring the writes only hit its own links.
void Unlink(AudioEffectState* state)
{
    if (state->previous != nullptr)
        state->previous->next = state->next;
    if (state->next != nullptr)
        state->next->previous = state->previous;
    state->previous = state->next = state;
}

FMOD_RESULT WrapperCreate(FMOD_DSP_STATE* kitState)
{
    AudioEffectState* state = nullptr;
    const FMOD_RESULT r = StateOf(kitState, state);
    if (r != FMOD_OK)
        return r;
    // Read before the plug-in's create, which then already finds the tick and the sample rate.
    FromClock(state);
    AudioEffectCallback create = state->wrapper->GetDefinition().create;
    const FMOD_RESULT result = create != nullptr ? Mapped(create(state)) : FMOD_OK;
    kitState->plugindata = state;
    return result;
}

FMOD_RESULT WrapperRelease(FMOD_DSP_STATE* kitState)
{
    AudioEffectState* state = nullptr;
    const FMOD_RESULT r = StateOf(kitState, state);
    if (r != FMOD_OK)
        return r;
    // Cleared first, so that a later callback on this unit fails in StateOf instead of reaching a
    // freed state.
    kitState->instance->setUserData(nullptr);
    // The plug-in's release needs both state and wrapper intact, so it precedes the cleanup. The
    // wrapper pointer lies in the state, so its reference is dropped before the state is freed. A
    // failing plug-in changes only the returned result.
    AudioEffectCallback release = state->wrapper->GetDefinition().release;
    const FMOD_RESULT result = release != nullptr ? Mapped(release(state)) : FMOD_OK;
    Unlink(state);
    state->wrapper->Release();
    ORVEX_FREE(kMemAudio, state);
    return result;
}

FMOD_RESULT WrapperReset(FMOD_DSP_STATE* kitState)
{
    AudioEffectState* state = nullptr;
    const FMOD_RESULT r = StateOf(kitState, state);
    if (r != FMOD_OK)
        return r;
    AudioEffectCallback reset = state->wrapper->GetDefinition().reset;
    return reset != nullptr ? Mapped(reset(state)) : FMOD_OK;
}

FMOD_RESULT WrapperRead(FMOD_DSP_STATE* kitState, float* input, float* output, unsigned int length, int inChannels,
                        int outChannels)
{
    AudioEffectState* state = nullptr;
    const FMOD_RESULT r = StateOf(kitState, state);
    if (r != FMOD_OK)
        return r;
    // Sets currentTick, which the gap test below compares with the tick of the block before.
    FromClock(state);
    // Both are needed: a buffer, and bit 3, which CreateDSP sets for effects declared as
    // side-chain targets.
    const bool sideChain = state->sideChainBuffer != nullptr &&
                           (std::atomic_ref<uint32_t>(state->flags).load(std::memory_order_relaxed) & 8u) != 0;
    bool zeroAfter = false;
    if (sideChain)
    {
        // A gap in the ticks means the buffer holds a stale block: clear it
        // first. Otherwise it holds this block's side chain: clear it after.
        if (state->currentTick - state->previousTick != length)
            std::memset(state->sideChainBuffer, 0, sizeof(float) * length * static_cast<size_t>(inChannels));
        else
            zeroAfter = true;
    }
    AudioEffectProcessCallback process = state->wrapper->GetDefinition().process;
    const FMOD_RESULT result =
        process != nullptr ? Mapped(process(state, input, output, length, inChannels, outChannels)) : FMOD_OK;
    if (zeroAfter)
        std::memset(state->sideChainBuffer, 0, sizeof(float) * length * static_cast<size_t>(inChannels));
    // Updated even when the plug-in fails, or the next block would look like a gap. With blocks of
    // 1024, ticks 4096 and 5120 are contiguous; 4096 and 6144 are not.
    state->previousTick = state->currentTick;
    return result;
}

FMOD_RESULT WrapperSetPosition(FMOD_DSP_STATE* kitState, unsigned int position)
{
    AudioEffectState* state = nullptr;
    const FMOD_RESULT r = StateOf(kitState, state);
    if (r != FMOD_OK)
        return r;
    AudioEffectSetPositionCallback f = state->wrapper->GetDefinition().setPosition;
    return f != nullptr ? Mapped(f(state, position)) : FMOD_OK;
}

// The index means the same on both sides, because the wrapper's constructor fills the kit's
// parameter list in the order of the plug-in's.
FMOD_RESULT WrapperSetParameter(FMOD_DSP_STATE* kitState, int index, float value)
{
    AudioEffectState* state = nullptr;
    const FMOD_RESULT r = StateOf(kitState, state);
    if (r != FMOD_OK)
        return r;
    AudioEffectSetFloatCallback f = state->wrapper->GetDefinition().setFloatParameter;
    return f != nullptr ? Mapped(f(state, index, value)) : FMOD_OK;
}

FMOD_RESULT WrapperGetParameter(FMOD_DSP_STATE* kitState, int index, float* value, char* text)
{
    AudioEffectState* state = nullptr;
    const FMOD_RESULT r = StateOf(kitState, state);
    if (r != FMOD_OK)
        return r;
    AudioEffectGetFloatCallback f = state->wrapper->GetDefinition().getFloatParameter;
    return f != nullptr ? Mapped(f(state, index, value, text)) : FMOD_OK;
}

// Returns a copy the caller must free with ORVEX_FREE under kMemAudio, or null for null. The
// length includes the terminator: "Gain" takes 5 bytes.
char* DuplicateText(const char* text)
{
    if (text == nullptr)
        return nullptr;
    const size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(ORVEX_MALLOC(kMemAudio, n));
    std::memcpy(copy, text, n);
    return copy;
}

// A name field of 32 bytes may lack its terminator: compare within it.
bool SameEffectName(const char* a, const char* b)
{
    return std::strncmp(a, b, 32) == 0;
}

// Owns the holders. Made by the first scan with audio enabled and destroyed by
// ReleaseAudioEffectDefinitions.
std::vector<AudioEffectHolder*>* g_Holders = nullptr;
}

// Builds the kit's description and deep copies the parameter table with its description texts, so
// neither depends on the plug-in's table afterwards. The callbacks are still the plug-in's own
// code.
AudioEffectWrapper::AudioEffectWrapper(const AudioEffectDefinition& definition) : m_Description{}, m_Definition(definition)
{
    // The kit's name is cut to 31 characters and a terminator, while m_Definition keeps all 32
    // bytes for comparing names.
    std::memcpy(m_Description.name, definition.name, 32);
    m_Description.name[31] = 0;
    m_Description.version = 0;
    m_Description.channels = 0;
    // A null table counts as no parameters whatever the definition claims, so the loops here and
    // in the destructor never index a null array.
    const uint32_t count = definition.parameters != nullptr ? definition.parameterCount : 0;
    m_Description.numparameters = static_cast<int>(count);
    m_Definition.parameterCount = count;
    m_Definition.parameters = nullptr;
    m_Description.paramdesc = nullptr;
    if (count > 0)
    {
        m_Definition.parameters = static_cast<AudioEffectParameterDefinition*>(
            ORVEX_MALLOC(kMemAudio, sizeof(AudioEffectParameterDefinition) * count));
        m_Description.paramdesc =
            static_cast<FMOD_DSP_PARAMETERDESC*>(ORVEX_MALLOC(kMemAudio, sizeof(FMOD_DSP_PARAMETERDESC) * count));
        for (uint32_t i = 0; i < count; ++i)
        {
            const AudioEffectParameterDefinition& p = definition.parameters[i];
            m_Definition.parameters[i] = p;
            FMOD_DSP_PARAMETERDESC& d = m_Description.paramdesc[i];
            d.min = p.minimum;
            d.max = p.maximum;
            d.defaultval = p.defaultValue;
            std::memcpy(d.name, p.name, 16);
            std::memcpy(d.label, p.unit, 16);
            d.name[15] = d.label[15] = 0;
            d.description = DuplicateText(p.description);
        }
    }
    m_Description.create = &WrapperCreate;
    m_Description.release = &WrapperRelease;
    m_Description.reset = &WrapperReset;
    m_Description.read = &WrapperRead;
    m_Description.setposition = &WrapperSetPosition;
    m_Description.setparameter = &WrapperSetParameter;
    m_Description.getparameter = &WrapperGetParameter;
}

AudioEffectWrapper::~AudioEffectWrapper()
{
    for (int i = 0; i < m_Description.numparameters; ++i)
        ORVEX_FREE(kMemAudio, const_cast<char*>(m_Description.paramdesc[i].description));
    if (m_Description.paramdesc != nullptr)
        ORVEX_FREE(kMemAudio, m_Description.paramdesc);
    if (m_Definition.parameters != nullptr)
        ORVEX_FREE(kMemAudio, m_Definition.parameters);
}

void AudioEffectWrapper::Release()
{
    // The count starts at 1 for the holder. With two units alive it is 3, and the wrapper goes
    // when the last of the three lets go; a caller must not touch it after its own release.
    if (--m_References == 0)
        ORVEX_DELETE(this, kMemAudio);
}

AudioEffectHolder::AudioEffectHolder(const AudioEffectDefinition& definition, bool keepInstances)
    : m_Wrapper(ORVEX_NEW(AudioEffectWrapper, kMemAudio)(definition))
{
    if (keepInstances)
    {
        // The sentinel is a state used only for its links. Pointing at itself means an empty ring,
        // so inserting and unlinking need no special case.
        m_Instances = static_cast<AudioEffectState*>(ORVEX_MALLOC(kMemAudio, sizeof(AudioEffectState)));
        std::memset(m_Instances, 0, sizeof(AudioEffectState));
        m_Instances->previous = m_Instances->next = m_Instances;
    }
}

AudioEffectHolder::~AudioEffectHolder()
{
    if (m_Instances != nullptr)
    {
        // Each release runs the release wrapper, which unlinks its state.
        while (m_Instances->next != m_Instances)
        {
            FMOD::DSP* dsp = m_Instances->next->dsp;
            // The state may be freed by the release, so afterwards only its address is compared.
            AudioEffectState* before = m_Instances->next;
            FMOD_CHECKED(dsp->release());
            if (m_Instances->next == before)
                Unlink(before);  // the kit refused: do not loop on it
        }
        ORVEX_FREE(kMemAudio, m_Instances);
    }
    // Drops the holder's reference only; a state still alive keeps the wrapper, and with it the
    // definition its callbacks read.
    m_Wrapper->Release();
}

FMOD::DSP* AudioEffectHolder::CreateDSP(FMOD::System* system, void* effectData, float* sideChainBuffer)
{
    if (system == nullptr)
        return nullptr;
    if (builtinType != 0)
        return nullptr;  // the kit's built-in effects come with the mixer's effects
    AudioEffectState* state = static_cast<AudioEffectState*>(ORVEX_MALLOC(kMemAudio, sizeof(AudioEffectState)));
    std::memset(state, 0, sizeof(AudioEffectState));
    state->structSize = 64;
    state->effectData = effectData;
    state->sideChainBuffer = sideChainBuffer;
    state->hostData = &GetAudioDSPClockRecord();
    // Bit 0 of the definition's flags turns into bit 3 of the state's, the one WrapperRead tests.
    state->flags = (m_Wrapper->GetDefinition().flags & 1u) != 0 ? 8u : 0u;
    state->wrapper = m_Wrapper;
    m_Wrapper->Retain();
    if (m_Instances != nullptr)
    {
        // Inserts right after the sentinel. The old first state must be relinked before
        // m_Instances->next is overwritten; in an empty ring that state is the sentinel itself.
        state->next = m_Instances->next;
        state->previous = m_Instances;
        m_Instances->next->previous = state;
        m_Instances->next = state;
    }
    else
        state->previous = state->next = state;
    // The description is shared by all units of this wrapper, so userdata is set anew just before
    // each creation, and calls on one holder must not overlap. The state must be complete by now,
    // since WrapperCreate reads its clock and wrapper pointers.
    m_Wrapper->GetDescription().userdata = state;
    FMOD::DSP* dsp = nullptr;
    if (system->createDSP(&m_Wrapper->GetDescription(), &dsp) == FMOD_OK && dsp != nullptr)
    {
        state->dsp = dsp;
        return dsp;
    }
    Unlink(state);
    m_Wrapper->Release();
    ORVEX_FREE(kMemAudio, state);
    return nullptr;
}

// Marks and sweeps: clears the marks, marks each holder whose name a plug-in still offers, adds
// holders for new names, then destroys the unmarked. The returned array is the vector's own
// storage, so it holds only until the next call or the final release.
AudioEffectHolder** GetAudioEffectDefinitions(int& count)
{
    count = 0;
    AudioManager* manager = GetAudioManagerPtr();
    if (manager == nullptr || manager->IsAudioDisabled())
        return nullptr;
    if (g_Holders == nullptr)
    {
        g_Holders = ORVEX_NEW(std::vector<AudioEffectHolder*>, kMemDynamicArray)();
        g_Holders->reserve(1024);
    }
    std::vector<AudioEffectHolder*>& holders = *g_Holders;
    // Built-in holders start out marked, as no plug-in would vouch for them.
    for (AudioEffectHolder* h : holders)
        h->present = h->builtinType != 0;
    const int plugins = GetRenderingPluginCount();
    for (int p = 0; p < plugins; ++p)
    {
        AudioEffectDefinition** definitions = nullptr;
        const int32_t n = GetRenderingPluginAudioEffectDefinitions(p, &definitions);
        for (int32_t i = 0; definitions != nullptr && i < n; ++i)
        {
            const AudioEffectDefinition* d = definitions[i];
            if (d == nullptr)
                continue;
            bool found = false;
            // The first definition with a name wins. A later one with the same name, from any
            // plug-in, only marks the existing holder, whose copy stays as it was.
            for (AudioEffectHolder* h : holders)
                if (SameEffectName(h->GetWrapper()->GetDefinition().name, d->name))
                {
                    h->present = true;
                    found = true;
                    break;
                }
            if (!found)
            {
                AudioEffectHolder* h = ORVEX_NEW(AudioEffectHolder, kMemAudio)(*d, true);
                h->present = true;
                holders.push_back(h);
            }
        }
    }
    for (size_t i = 0; i < holders.size();)
        if (!holders[i]->present)
        {
            // Destroying a holder also releases the units made through it. The last holder then
            // fills the gap and i stays, so that it is checked too: [A, B, C] without B becomes
            // [A, C], with C looked at next. The order of holders may thus change between calls.
            ORVEX_DELETE(holders[i], kMemAudio);
            holders[i] = holders.back();
            holders.pop_back();
        }
        else
            ++i;
    count = static_cast<int>(holders.size());
    return count > 0 ? holders.data() : nullptr;
}

void ReleaseAudioEffectDefinitions()
{
    if (g_Holders == nullptr)
        return;
    for (AudioEffectHolder* h : *g_Holders)
        ORVEX_DELETE(h, kMemAudio);
    ORVEX_DELETE(g_Holders, kMemDynamicArray);
    // Null again, so a later scan starts with a fresh list.
    g_Holders = nullptr;
}
