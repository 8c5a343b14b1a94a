/*
 * Moves a compiled mixer description between its stored form and memory, and answers lookups on
 * it. TransferMixerConstant makes the record when it is missing and runs the Transfer methods,
 * whose call order is the stored order. A successful read shows only that the data did not run
 * out, so CheckMixerConstant has to pass before the record's indices are used without range tests.
 * The lookups go by name hash, GUID or position in a name buffer, and give -1 or null when nothing
 * matches. DestroyMixerConstant returns the memory to the allocator it came from.
 */
#include "Runtime/Audio/mixer/AudioMixerConstant.h"

#include <cstring>
#include <type_traits>

#include "Runtime/Animation/AnimationNameHash.h"
#include "Runtime/Animation/BlobTransfer.h"
#include "Runtime/Audio/mixer/MixerGUIDTransfer.h"

namespace audio::mixer
{
// ---- stored form

template<class TransferFunction>
void GroupConstant::Transfer(TransferFunction& transfer)
{
    // The call order is the stored field order: moving, adding or dropping a line changes the
    // layout that existing data was written in. Align pads after the flags, before whatever
    // follows the record.
    transfer.Transfer(parentConstantIndex, "parentConstantIndex");
    transfer.Transfer(volumeIndex, "volumeIndex");
    transfer.Transfer(pitchIndex, "pitchIndex");
    transfer.Transfer(mute, "mute");
    transfer.Transfer(solo, "solo");
    transfer.Transfer(bypassEffects, "bypassEffects");
    transfer.Align();
}

template<class TransferFunction>
void EffectConstant::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(type, "type");
    transfer.Transfer(groupConstantIndex, "groupConstantIndex");
    transfer.Transfer(sendTargetEffectIndex, "sendTargetEffectIndex");
    transfer.Transfer(wetMixLevelIndex, "wetMixLevelIndex");
    transfer.Transfer(prevEffectIndex, "prevEffectIndex");
    transfer.Transfer(bypass, "bypass");
    transfer.Align();
    // parameterCount is handed to the array call and not transferred as a named field, so count
    // and elements cannot be stored apart.
    galvrin::TransferBlobArray(transfer, parameterCount, parameterIndices, "parameterIndices");
}

template<class TransferFunction>
void SnapshotConstant::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(nameHash, "nameHash");
    galvrin::TransferBlobArray(transfer, valueCount, values, "values");
    // Types and indices are parallel lists with separate counts; CheckMixerConstant refuses a
    // snapshot whose two lists differ in length.
    galvrin::TransferBlobArray(transfer, transitionCount, transitionTypes, "transitionTypes");
    galvrin::TransferBlobArray(transfer, transitionIndexCount, transitionIndices, "transitionIndices");
}

template<class TransferFunction>
void AudioMixerConstant::Transfer(TransferFunction& transfer)
{
    galvrin::TransferBlobArray(transfer, groupCount, groups, "groups");
    galvrin::TransferBlobArray(transfer, groupGUIDCount, groupGUIDs, "groupGUIDs");
    galvrin::TransferBlobArray(transfer, effectCount, effects, "effects");
    galvrin::TransferBlobArray(transfer, effectGUIDCount, effectGUIDs, "effectGUIDs");
    transfer.Transfer(numSideChainBuffers, "numSideChainBuffers");
    galvrin::TransferBlobArray(transfer, snapshotCount, snapshots, "snapshots");
    galvrin::TransferBlobArray(transfer, snapshotGUIDCount, snapshotGUIDs, "snapshotGUIDs");
    // Name buffers are runs of characters of arbitrary length, so each of the three is followed by
    // Align before the next array.
    galvrin::TransferBlobArray(transfer, groupNameBufferSize, groupNameBuffer, "groupNameBuffer");
    transfer.Align();
    galvrin::TransferBlobArray(transfer, snapshotNameBufferSize, snapshotNameBuffer, "snapshotNameBuffer");
    transfer.Align();
    galvrin::TransferBlobArray(transfer, pluginEffectNameBufferSize, pluginEffectNameBuffer, "pluginEffectNameBuffer");
    transfer.Align();
    galvrin::TransferBlobArray(transfer, exposedCount, exposedParameterNames, "exposedParameterNames");
    galvrin::TransferBlobArray(transfer, exposedIndexCount, exposedParameterIndices, "exposedParameterIndices");
}

INSTANTIATE_TEMPLATE_TRANSFER(GroupConstant)
INSTANTIATE_TEMPLATE_TRANSFER(EffectConstant)
INSTANTIATE_TEMPLATE_TRANSFER(SnapshotConstant)
INSTANTIATE_TEMPLATE_TRANSFER(AudioMixerConstant)

// ---- operations

uint32_t MixerNameHash(const char* name)
{
    // Null and empty names share the hash 0, so a lookup with either one matches an entry whose
    // stored hash is 0.
    if (name == nullptr || *name == 0)
        return 0;
    return ComputeAnimationNameHash(name, std::strlen(name));
}

AudioMixerConstant* CreateEmptyMixerConstant(galvrin::memory::Allocator& allocator)
{
    return galvrin::memory::New<AudioMixerConstant>(allocator);
}

// Works from the inside out: the arrays of effects and snapshots are reached through their
// records, so they go first, then the outer arrays, then the record holding those pointers. The
// allocator must be the one the record and its arrays were made from.
void DestroyMixerConstant(AudioMixerConstant* constant, galvrin::memory::Allocator& allocator)
{
    if (constant == nullptr)
        return;
    using galvrin::memory::Delete;
    // The pointer is tested as well as the count because a record from a failed read may come here
    // without having passed CheckMixerConstant.
    for (uint32_t i = 0; constant->effects && i < constant->effectCount; ++i)
        Delete(allocator, constant->effects[i].parameterIndices.Get());
    for (uint32_t i = 0; constant->snapshots && i < constant->snapshotCount; ++i)
    {
        SnapshotConstant& snapshot = constant->snapshots[i];
        Delete(allocator, snapshot.values.Get());
        Delete(allocator, snapshot.transitionTypes.Get());
        Delete(allocator, snapshot.transitionIndices.Get());
    }
    void* arrays[] = {constant->groups.Get(),
                      constant->groupGUIDs.Get(),
                      constant->effects.Get(),
                      constant->effectGUIDs.Get(),
                      constant->snapshots.Get(),
                      constant->snapshotGUIDs.Get(),
                      constant->groupNameBuffer.Get(),
                      constant->snapshotNameBuffer.Get(),
                      constant->pluginEffectNameBuffer.Get(),
                      constant->exposedParameterNames.Get(),
                      constant->exposedParameterIndices.Get()};
    for (void* array : arrays)
        Delete(allocator, array);
    Delete(allocator, constant);
}

// Compares hashes only, never the names themselves; of two snapshots with the same hash the
// earlier one is found.
int FindSnapshotIndex(const AudioMixerConstant& constant, const char* name)
{
    const uint32_t hash = MixerNameHash(name);
    for (uint32_t i = 0; constant.snapshots && i < constant.snapshotCount; ++i)
        if (constant.snapshots[i].nameHash == hash)
            return static_cast<int>(i);
    return -1;
}

// exposedParameterNames holds hashes, not text. The result is a position in the exposed lists; the
// value it controls is exposedParameterIndices at that position.
int FindExposedParameterIndex(const AudioMixerConstant& constant, const char* name)
{
    const uint32_t hash = MixerNameHash(name);
    for (uint32_t i = 0; constant.exposedParameterNames && i < constant.exposedCount; ++i)
        if (constant.exposedParameterNames[i] == hash)
            return static_cast<int>(i);
    return -1;
}

int FindGroupIndexByGUID(const AudioMixerConstant& constant, const GUID& guid)
{
    // In a checked constant groupGUIDs is as long as groups, so the position found here also
    // indexes groups.
    for (uint32_t i = 0; constant.groupGUIDs && i < constant.groupGUIDCount; ++i)
        if (constant.groupGUIDs[i] == guid)
            return static_cast<int>(i);
    return -1;
}

// Walks from the start, one terminator at a time, so the cost grows with n. With the five bytes A
// 0 B C 0 and n = 1, the first pass moves at to 2 and the second returns buffer + 2; n = 2 reaches
// at = 5 and gives null. An empty name still counts as a name.
const char* GetNameInBuffer(const char* buffer, uint32_t size, uint32_t n)
{
    uint32_t at = 0;
    for (uint32_t skipped = 0; buffer != nullptr && at < size; ++skipped)
    {
        const void* end = std::memchr(buffer + at, 0, size - at);
        if (end == nullptr)
            return nullptr;  // an unterminated last name is no name
        if (skipped == n)
            return buffer + at;
        at = static_cast<uint32_t>(static_cast<const char*>(end) - buffer) + 1;
    }
    return nullptr;
}

const char* GetPluginEffectName(const AudioMixerConstant& constant, int32_t type)
{
    // Without this return a smaller type would make the difference negative, and the cast would
    // turn it into a huge name number.
    if (type < kEffectPluginBase)
        return nullptr;
    return GetNameInBuffer(constant.pluginEffectNameBuffer.Get(), constant.pluginEffectNameBufferSize,
                           static_cast<uint32_t>(type - kEffectPluginBase));
}

uint32_t GetValueCount(const AudioMixerConstant& constant)
{
    // The first snapshot speaks for the others, which holds once CheckMixerConstant has found
    // their counts equal.
    return constant.snapshots && constant.snapshotCount > 0 ? constant.snapshots[0].valueCount : 0;
}

namespace
{
// Always false, so a check can report and leave in one statement. The reasons passed in are string
// literals: the caller may keep the pointer and must not free it.
bool Fail(const char** what, const char* reason)
{
    if (what != nullptr)
        *what = reason;
    return false;
}

// A stored array: its pointer is set exactly when it has elements.
template<class T>
bool Whole(uint32_t count, const OffsetPtr<T>& elements)
{
    return (count == 0) == elements.IsNull();
}
}

// The order of the tests matters: arrays are shown to exist before a loop indexes them, and the
// value count is known before indices are compared with it. The first failure ends the check; on
// success what is left untouched.
bool CheckMixerConstant(const AudioMixerConstant& c, int (*isSideChainPlugin)(const char* name), const char** what)
{
    if (!Whole(c.groupCount, c.groups) || !Whole(c.effectCount, c.effects) || !Whole(c.snapshotCount, c.snapshots) ||
        !Whole(c.groupGUIDCount, c.groupGUIDs) || !Whole(c.effectGUIDCount, c.effectGUIDs) ||
        !Whole(c.snapshotGUIDCount, c.snapshotGUIDs) || !Whole(c.exposedCount, c.exposedParameterNames) ||
        !Whole(c.exposedIndexCount, c.exposedParameterIndices))
        return Fail(what, "an array without its elements");
    if (c.groupCount == 0 || c.snapshotCount == 0)
        return Fail(what, "no group or no snapshot");
    // Equal lengths let one index serve both a record and its identifier, or an exposed name and
    // its value index.
    if (c.groupGUIDCount != c.groupCount || c.effectGUIDCount != c.effectCount ||
        c.snapshotGUIDCount != c.snapshotCount || c.exposedIndexCount != c.exposedCount)
        return Fail(what, "an identifier array of another length than its records");
    const uint32_t values = GetValueCount(c);
    for (uint32_t i = 0; i < c.snapshotCount; ++i)
    {
        const SnapshotConstant& s = c.snapshots[i];
        // The snapshot's own arrays are tested here, before the loop below reads transitionIndices
        // up to transitionCount.
        if (s.valueCount != values || !Whole(s.valueCount, s.values) || !Whole(s.transitionCount, s.transitionTypes) ||
            !Whole(s.transitionIndexCount, s.transitionIndices) || s.transitionIndexCount != s.transitionCount)
            return Fail(what, "a snapshot of another shape");
        for (uint32_t k = 0; k < s.transitionCount; ++k)
            if (s.transitionIndices[k] >= values)
                return Fail(what, "a transition past the values");
    }
    for (uint32_t i = 0; i < c.groupCount; ++i)
    {
        // Group 0 must have parent -1; group 3 may name 0, 1 or 2, but not itself or a later
        // group. The negative test comes before the cast, which would otherwise hide the sign.
        const GroupConstant& g = c.groups[i];
        // Each parent an earlier group: a tree rooted at 0, walked upwards
        // in at most i steps.
        if (i == 0 ? g.parentConstantIndex != -1 : g.parentConstantIndex < 0 || static_cast<uint32_t>(g.parentConstantIndex) >= i)
            return Fail(what, "a group whose parent is not an earlier group");
        if (g.volumeIndex >= values || g.pitchIndex >= values)
            return Fail(what, "a group value past the values");
        // Names belong to groups by position, so the buffer needs at least groupCount terminated
        // names. A null buffer fails here too, which is why the name buffers are not among the
        // Whole tests.
        if (GetNameInBuffer(c.groupNameBuffer.Get(), c.groupNameBufferSize, i) == nullptr)
            return Fail(what, "a group without a name");
    }
    for (uint32_t i = 0; i < c.snapshotCount; ++i)
        if (GetNameInBuffer(c.snapshotNameBuffer.Get(), c.snapshotNameBufferSize, i) == nullptr)
            return Fail(what, "a snapshot without a name");
    uint32_t sideChains = 0;
    for (uint32_t i = 0; i < c.effectCount; ++i)
    {
        const EffectConstant& e = c.effects[i];
        // Type 0 lies between the negative built-in types and the DSP types that start at 1, and
        // belongs to neither.
        if (e.type == 0)
            return Fail(what, "an effect of type 0");
        if (e.groupConstantIndex >= c.groupCount)
            return Fail(what, "an effect of no group");
        // kNoIndex is larger than any valid index, so it has to be let through by name. The group
        // index above has no such exception: an effect must belong to a group.
        if (e.sendTargetEffectIndex != kNoIndex && e.sendTargetEffectIndex >= c.effectCount)
            return Fail(what, "a send to no effect");
        if (e.prevEffectIndex != kNoIndex && e.prevEffectIndex >= c.effectCount)
            return Fail(what, "a previous effect that is not there");
        if (e.wetMixLevelIndex != kNoIndex && e.wetMixLevelIndex >= values)
            return Fail(what, "a wet level past the values");
        if (!Whole(e.parameterCount, e.parameterIndices))
            return Fail(what, "an array without its elements");
        for (uint32_t k = 0; k < e.parameterCount; ++k)
            if (e.parameterIndices[k] >= values)
                return Fail(what, "a parameter past the values");
        // Null is normal for types below kEffectPluginBase and an error from there on. Past the
        // next test, a non-null plugin means a plug-in effect with a name to ask about.
        const char* plugin = GetPluginEffectName(c, e.type);
        if (e.type >= kEffectPluginBase && plugin == nullptr)
            return Fail(what, "a plug-in effect without a name");
        // Without a callback no plug-in is counted. One Duck Volume and one Receive already need
        // numSideChainBuffers of at least 2; spare buffers are accepted.
        if (e.type == kEffectDuckVolume || e.type == kEffectReceive ||
            (plugin != nullptr && isSideChainPlugin != nullptr && isSideChainPlugin(plugin) != 0))
            ++sideChains;
    }
    if (sideChains > c.numSideChainBuffers)
        return Fail(what, "fewer side-chain buffers than side-chain effects");
    for (uint32_t i = 0; i < c.exposedCount; ++i)
        if (c.exposedParameterIndices[i] >= values)
            return Fail(what, "an exposed parameter past the values");
    return true;
}
}

template<class TransferFunction>
bool TransferMixerConstant(audio::mixer::AudioMixerConstant*& constant, TransferFunction& transfer)
{
    using audio::mixer::AudioMixerConstant;
    // The branches are chosen at compile time, so calls that only some transfers offer, such as
    // GetCachedReader, are not instantiated for the rest.
    if constexpr (std::is_same_v<TransferFunction, PPtrVisitTransfer>)
        return true;  // it holds no object references
    else if constexpr (galvrin::kIsTypeTreeTransfer<TransferFunction>)
    {
        // Describing the layout needs only a default record; the caller's constant is neither read
        // nor created.
        AudioMixerConstant described;
        transfer.Transfer(described, "m_MixerConstant");
        return true;
    }
    else
    {
        galvrin::memory::Allocator* allocator = transfer.GetGalvrinAllocator();
        // This applies to writers as well: given an allocator, a null constant is replaced by an
        // empty record that the caller then owns.
        if (constant == nullptr && allocator != nullptr)
            constant = audio::mixer::CreateEmptyMixerConstant(*allocator);
        if (constant == nullptr)
        {
            if constexpr (TransferFunction::IsReading())
            {
                // With no record to read into, the failure is marked on the transfer as well as
                // returned.
                galvrin::MarkBlobReadFailed(transfer);
                return false;
            }
            else
            {
                // A writer can still go on: a default record on the stack keeps the field present
                // in the output, with empty arrays.
                AudioMixerConstant written;
                transfer.Transfer(written, "m_MixerConstant");
                return true;
            }
        }
        transfer.Transfer(*constant, "m_MixerConstant");
        // Only running past the end of the data is reported here; whether the contents make sense
        // is left to CheckMixerConstant.
        if constexpr (TransferFunction::IsReading())
            return !transfer.GetCachedReader().IsOutOfBounds();
        return true;
    }
}

// The template body is in this .cpp, so a transfer type used elsewhere needs its own line here or
// the program will not link.
template bool TransferMixerConstant(audio::mixer::AudioMixerConstant*&, StreamWriteTransfer&);
template bool TransferMixerConstant(audio::mixer::AudioMixerConstant*&, StreamReadTransfer&);
template bool TransferMixerConstant(audio::mixer::AudioMixerConstant*&, SwappedStreamReadTransfer&);
template bool TransferMixerConstant(audio::mixer::AudioMixerConstant*&, PPtrVisitTransfer&);
template bool TransferMixerConstant(audio::mixer::AudioMixerConstant*&, TypeTreeTransfer&);
template bool TransferMixerConstant(audio::mixer::AudioMixerConstant*&, ConvertingReadTransfer&);
