#pragma once
#include <cstddef>
#include <cstdint>

#include "Runtime/Animation/GalvrinMemory.h"
#include "Runtime/Animation/OffsetPtr.h"
#include "Runtime/Utilities/GUID.h"

// The compiled description of one audio mixer: its groups (group 0 the
// master), every group's effects in one array, the snapshots (each a whole
// array of mixer values: group volumes and effect wet levels in decibels,
// pitches as ratios, effect parameters in their own units), the exposed
// parameters and the names the runtime needs. Groups, effects, transitions
// and exposed parameters name values by their index into a snapshot's value
// array. One record and one block per array, all from the owning mixer's
// allocator; read-only once loaded. Arrays are (count, OffsetPtr).
namespace audio::mixer
{
// A value or effect index that names nothing.
constexpr uint32_t kNoIndex = 0xFFFFFFFFu;

// Effect types below 1 that the runtime builds itself; 1 ... 999 are the
// kit's own DSP types; 1000 and above plug-in effects (name type - 1000).
enum EffectType : int32_t
{
    kEffectDuckVolume = -5,
    kEffectReceive = -4,
    kEffectSend = -3,
    kEffectEmbeddedFader = -2,
    kEffectPlainUnit = -1,
    kEffectPluginBase = 1000,
};

struct GroupConstant
{
    int32_t parentConstantIndex = -1;
    uint32_t volumeIndex = 0;
    uint32_t pitchIndex = 0;
    bool mute = false;
    bool solo = false;
    bool bypassEffects = false;

    GALVRIN_BLOB_RECORD(GroupConstant, 16)
};

struct EffectConstant
{
    int32_t type = -1;
    uint32_t groupConstantIndex = kNoIndex;
    uint32_t sendTargetEffectIndex = kNoIndex;
    uint32_t wetMixLevelIndex = kNoIndex;
    uint32_t prevEffectIndex = kNoIndex;
    bool bypass = false;
    uint32_t parameterCount = 0;
    OffsetPtr<uint32_t> parameterIndices;

    GALVRIN_BLOB_RECORD(EffectConstant, 28)
};

struct SnapshotConstant
{
    uint32_t nameHash = 0;
    uint32_t valueCount = 0;
    OffsetPtr<float> values;
    // Not stored: values the transition list does not name move linearly.
    uint32_t transitionType = 0;
    uint32_t transitionCount = 0;
    OffsetPtr<uint32_t> transitionTypes;
    uint32_t transitionIndexCount = 0;
    OffsetPtr<uint32_t> transitionIndices;

    GALVRIN_BLOB_RECORD(SnapshotConstant, 16)
};

struct AudioMixerConstant
{
    uint32_t groupCount = 0;
    OffsetPtr<GroupConstant> groups;
    // On disk each record array and its identifiers are separate vectors:
    // their counts are kept apart here and the check holds them equal.
    uint32_t groupGUIDCount = 0;
    OffsetPtr<GUID> groupGUIDs;
    uint32_t effectCount = 0;
    OffsetPtr<EffectConstant> effects;
    uint32_t effectGUIDCount = 0;
    OffsetPtr<GUID> effectGUIDs;
    uint32_t numSideChainBuffers = 0;
    uint32_t snapshotCount = 0;
    OffsetPtr<SnapshotConstant> snapshots;
    uint32_t snapshotGUIDCount = 0;
    OffsetPtr<GUID> snapshotGUIDs;
    uint32_t groupNameBufferSize = 0;
    OffsetPtr<char> groupNameBuffer;
    uint32_t snapshotNameBufferSize = 0;
    OffsetPtr<char> snapshotNameBuffer;
    uint32_t pluginEffectNameBufferSize = 0;
    OffsetPtr<char> pluginEffectNameBuffer;
    uint32_t exposedCount = 0;
    OffsetPtr<uint32_t> exposedParameterNames;
    uint32_t exposedIndexCount = 0;
    OffsetPtr<uint32_t> exposedParameterIndices;

    GALVRIN_BLOB_RECORD(AudioMixerConstant, 48)
};

// The name hash of snapshots and exposed parameters: zlib's CRC-32 of the
// bytes up to the terminating zero (0 for an empty name).
uint32_t MixerNameHash(const char* name);

// A record with every count and pointer zero; null when it cannot be had.
AudioMixerConstant* CreateEmptyMixerConstant(galvrin::memory::Allocator& allocator);
// Returns every array (each effect's parameters and each snapshot's three
// arrays too) and the record; null does nothing.
void DestroyMixerConstant(AudioMixerConstant* constant, galvrin::memory::Allocator& allocator);

// The first snapshot or exposed parameter of the name's hash, or -1.
int FindSnapshotIndex(const AudioMixerConstant& constant, const char* name);
int FindExposedParameterIndex(const AudioMixerConstant& constant, const char* name);
// The first group of that identifier, or -1.
int FindGroupIndexByGUID(const AudioMixerConstant& constant, const GUID& guid);
// Name (type - 1000) of the plug-in name buffer; null past its names.
const char* GetPluginEffectName(const AudioMixerConstant& constant, int32_t type);
// Name n of a buffer of NUL-terminated names; null past them.
const char* GetNameInBuffer(const char* buffer, uint32_t size, uint32_t n);
// The runtime's value count: the first snapshot's (0 without one).
uint32_t GetValueCount(const AudioMixerConstant& constant);

// What a loaded constant must hold before a runtime may be built from it
// (nothing else verifies what a file gives): GUID arrays as long as their
// records, value indices below the value count, every snapshot of that
// count, each parent an earlier group (rooted at 0), names in every buffer
// for every group and snapshot and plug-in type, effect group and send
// indices in range, enough side-chain buffers, at least one group and one
// snapshot. False with a short reason in what.
bool CheckMixerConstant(const AudioMixerConstant& constant, int (*isSideChainPlugin)(const char* name),
                        const char** what = nullptr);
}

// The mixer's stored constant ("m_MixerConstant") through every transfer,
// with the transfer's allocator: readers make a missing record and each
// array they read from it (a failed read leaves what it made for the caller
// to destroy). False when a reader left the data.
template<class TransferFunction>
bool TransferMixerConstant(audio::mixer::AudioMixerConstant*& constant, TransferFunction& transfer);
