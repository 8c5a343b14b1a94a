#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "Platform/FMOD/fmod.h"

// Engine-side audio effects in the fixed layout native plug-ins hand over,
// turned into kit DSP descriptions whose callbacks are wrappers that fill an
// AudioEffectState from the DSP clock record.
struct AudioEffectState;
typedef int32_t (*AudioEffectCallback)(AudioEffectState* state);
typedef int32_t (*AudioEffectProcessCallback)(AudioEffectState* state, float* input, float* output, uint32_t length,
                                              int32_t inChannels, int32_t outChannels);
typedef int32_t (*AudioEffectSetPositionCallback)(AudioEffectState* state, uint32_t position);
typedef int32_t (*AudioEffectSetFloatCallback)(AudioEffectState* state, int32_t index, float value);
typedef int32_t (*AudioEffectGetFloatCallback)(AudioEffectState* state, int32_t index, float* value, char* text);

struct AudioEffectParameterDefinition
{
    char name[16];
    char unit[16];
    const char* description;
    float minimum;
    float maximum;
    float defaultValue;
    uint8_t unread[12];
};
static_assert(sizeof(AudioEffectParameterDefinition) == 64);

struct AudioEffectDefinition
{
    uint32_t structSize;     // 136
    uint32_t parameterSize;  // 64
    uint32_t unreadA, unreadB, unreadC;
    uint32_t parameterCount;
    uint64_t flags;  // bit 0: a side-chain target
    char name[32];
    AudioEffectCallback create;
    AudioEffectCallback release;
    AudioEffectCallback reset;
    AudioEffectProcessCallback process;
    AudioEffectSetPositionCallback setPosition;
    AudioEffectParameterDefinition* parameters;
    AudioEffectSetFloatCallback setFloatParameter;
    AudioEffectGetFloatCallback getFloatParameter;
    void* unreadCallback;
};
static_assert(sizeof(AudioEffectDefinition) == 136 && offsetof(AudioEffectDefinition, name) == 32 &&
              offsetof(AudioEffectDefinition, create) == 64 && offsetof(AudioEffectDefinition, unreadCallback) == 128);

class AudioEffectWrapper;
struct AudioDSPClockRecord;

// What an effect's callbacks see (the first 64 bytes), then the host's links.
struct AudioEffectState
{
    uint32_t structSize;  // 64
    uint32_t sampleRate;
    uint64_t currentTick;
    uint64_t previousTick;
    float* sideChainBuffer;
    void* effectData;
    uint32_t flags;  // bits 0-1 from the clock record, bit 3 a side-chain target
    uint32_t reserved;
    AudioDSPClockRecord* hostData;
    uint8_t pad[8];
    // Host only.
    AudioEffectState* previous;
    AudioEffectState* next;
    AudioEffectWrapper* wrapper;
    FMOD::DSP* dsp;
};
static_assert(offsetof(AudioEffectState, hostData) == 48 && offsetof(AudioEffectState, previous) == 64);

// A definition as the kit sees it: the kit's description with the wrapper
// callbacks and a copy of the definition (with its own parameter copies).
// Counted: each instance holds a reference, and the holder one.
class AudioEffectWrapper
{
public:
    explicit AudioEffectWrapper(const AudioEffectDefinition& definition);
    ~AudioEffectWrapper();
    AudioEffectWrapper(const AudioEffectWrapper&) = delete;
    AudioEffectWrapper& operator=(const AudioEffectWrapper&) = delete;

    void Retain() { ++m_References; }
    // Destroys the wrapper at 0.
    void Release();
    const AudioEffectDefinition& GetDefinition() const { return m_Definition; }
    FMOD::FMOD_DSP_DESCRIPTION& GetDescription() { return m_Description; }
    int32_t GetReferenceCount() const { return m_References; }

private:
    FMOD::FMOD_DSP_DESCRIPTION m_Description;
    AudioEffectDefinition m_Definition;
    int32_t m_References = 1;
};

// One definition offered to the kit: the wrapper, and the instances made
// through it when asked to keep them.
class AudioEffectHolder
{
public:
    AudioEffectHolder(const AudioEffectDefinition& definition, bool keepInstances);
    ~AudioEffectHolder();
    AudioEffectHolder(const AudioEffectHolder&) = delete;
    AudioEffectHolder& operator=(const AudioEffectHolder&) = delete;

    // A kit DSP whose state carries effectData and the side-chain buffer;
    // null when the kit refuses it.
    FMOD::DSP* CreateDSP(FMOD::System* system, void* effectData, float* sideChainBuffer);
    AudioEffectWrapper* GetWrapper() const { return m_Wrapper; }
    // The name's 32 bytes need no terminator.
    std::string GetName() const
    {
        const char* name = m_Wrapper->GetDefinition().name;
        return std::string(name, strnlen(name, sizeof m_Wrapper->GetDefinition().name));
    }
    bool present = false;
    int32_t builtinType = 0;

private:
    AudioEffectWrapper* m_Wrapper;
    AudioEffectState* m_Instances = nullptr;  // sentinel of the instance ring, or null
};

// The definitions the registered rendering plug-ins offer now, each once
// (main thread); null with count 0 while audio is disabled or none exist.
AudioEffectHolder** GetAudioEffectDefinitions(int& count);
// Destroys every holder (engine shutdown).
void ReleaseAudioEffectDefinitions();
